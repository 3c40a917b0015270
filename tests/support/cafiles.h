#pragma once
// The kinds of item a CA file setting may name, for the tests of both programs and of
// their HTTP layer: a usable PEM file and every kind that must be refused at once, a
// FIFO among them (which a reader that opens it plainly waits on for ever). A FifoDeadline
// frees such a reader after a deadline, so a test of a hang fails instead of hanging.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct CaFileCase {
    const char* name;
    std::string path;
    bool usable;
    std::string reason;  // how the refusal says why: "it is not a regular file"
    bool fifo = false;
};

// Makes the items below `folder`: "regular ok" (holding `pem`), "FIFO", "folder",
// "missing", "too large" (a sparse file one byte past `ceiling`) and "unreadable" (a file
// without read permission; where this user reads it all the same, as root does, a
// regular file whose read fails).
std::vector<CaFileCase> CaFileCases(const std::filesystem::path& folder, const std::string& pem,
                                    std::uint64_t ceiling);

// While it lives, a reader still waiting to open the FIFO at `path` `deadline` after the
// start is freed: the other end is opened (and at once closed) until the guard ends.
// Freed() tells that it had to.
class FifoDeadline {
public:
    FifoDeadline(std::string path, std::chrono::milliseconds deadline);
    ~FifoDeadline();
    FifoDeadline(const FifoDeadline&) = delete;
    FifoDeadline& operator=(const FifoDeadline&) = delete;

    bool Freed() const;

private:
    void Run(std::chrono::milliseconds deadline);

    std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool freed_ = false;
    std::thread thread_;
};

}  // namespace testsupport
