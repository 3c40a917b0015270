/*
 * Builds one item per CA file case below a folder, and runs a thread that frees a reader stuck
 * opening a FIFO. FifoDeadline's constructor starts Run, which waits out the deadline unless the
 * destructor sets stopping_ first. After that, Run opens the FIFO's write end every 50 ms until
 * stopped. stopping_ and freed_ are shared under mutex_, and changed_ wakes Run when it must stop.
 */
#include "support/cafiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace testsupport {

std::vector<CaFileCase> CaFileCases(const std::filesystem::path& folder, const std::string& pem,
                                    std::uint64_t ceiling) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path regular = folder / "ca.pem";
    WriteFile(regular, pem);
    const std::filesystem::path fifo = folder / "fifo.pem";
    // A failed mkfifo only marks the test failed; the case is still returned.
    if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO at " << fifo;
    const std::filesystem::path directory = folder / "folder.pem";
    std::filesystem::create_directories(directory);
    const std::filesystem::path large = folder / "large.pem";
    WriteFile(large, pem);
    // Example: a ceiling of 1048576 gives a 1048577-byte file, and the reason reads "larger than 1
    // MiB".
    std::filesystem::resize_file(large, ceiling + 1);
    std::filesystem::path unreadable = folder / "unreadable.pem";
    WriteFile(unreadable, pem);
    ::chmod(unreadable.c_str(), 0);
    if (::access(unreadable.c_str(), R_OK) == 0) unreadable = "/proc/self/mem";  // its read fails

    std::vector<CaFileCase> cases = {
        {"regular ok", regular.string(), true, ""},
        {"FIFO", fifo.string(), false, "it is not a regular file", true},
        {"folder", directory.string(), false, "it is not a regular file"},
        {"missing", (folder / "missing.pem").string(), false, "it does not exist"},
        {"too large", large.string(), false, "it is larger than " + std::to_string(ceiling >> 20) + " MiB"},
        {"unreadable", unreadable.string(), false, "it cannot be read"},
    };
    return cases;
}

FifoDeadline::FifoDeadline(std::string path, std::chrono::milliseconds deadline) : path_(std::move(path)) {
    // The thread starts only in the body, after path_ and both flags exist, because Run reads them
    // at once.
    thread_ = std::thread([this, deadline] { Run(deadline); });
}

FifoDeadline::~FifoDeadline() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Setting the flag under the mutex means Run cannot miss it between its predicate check
        // and its wait.
        stopping_ = true;
    }
    changed_.notify_all();
    // Joining before the members are destroyed keeps Run from touching freed state.
    thread_.join();
}

bool FifoDeadline::Freed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return freed_;
}

void FifoDeadline::Run(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate returns true when the destructor came before the deadline, so nothing is
    // opened.
    if (changed_.wait_for(hold, deadline, [this] { return stopping_; })) return;
    // A reader waits in its open: the write end lets it through, and closing it at once
    // gives the reader an end of file. Another open may follow; it is freed the same way.
    while (!stopping_) {
        // With O_NONBLOCK, opening the write end fails at once while no reader waits, instead of
        // blocking the loop.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            freed_ = true;
        }
        // The wait releases the mutex, so the destructor can set stopping_ between attempts.
        changed_.wait_for(hold, std::chrono::milliseconds(50), [this] { return stopping_; });
    }
}

}  // namespace testsupport
