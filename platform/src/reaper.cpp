/*
 * Add opens a pidfd for each child under lock_, starts the one thread on first use and wakes it
 * through an eventfd counter. Run moves newly added children into its own list, reaps those that
 * have ended with non-blocking waitpid, then sleeps in poll until a pidfd or the wake-up
 * descriptor is ready. The destructor sets stop_, wakes and joins the thread, then closes the
 * pidfds handed back to added_.
 */
#include "reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace plat {

Reaper& Reaper::Instance() {
    static Reaper reaper;
    return reaper;
}

// If eventfd fails, wake_ stays -1: Wake does nothing and Run falls back to looking every 50 ms.
Reaper::Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Reaper::Add(int pid) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stop_) return;
    // A pidfd is always close-on-exec.
    added_.push_back(Child{pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))});
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    Wake();
}

Reaper::~Reaper() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // stop_ is set under the lock, so Run sees it at its next lock; the join below runs
        // unlocked because Run takes lock_ to finish.
        stop_ = true;
        Wake();
    }
    if (thread_.joinable()) thread_.join();
    // After the join, added_ holds the children Run handed back plus any it never took.
    for (const Child& child : added_)
        if (child.pidfd >= 0) ::close(child.pidfd);
    if (wake_ >= 0) ::close(wake_);
}

void Reaper::Wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    // Each write adds to the counter; the wake-up only needs it non-zero.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void Reaper::Run() {
    std::vector<Child> children;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_) break;
            children.insert(children.end(), added_.begin(), added_.end());
            added_.clear();
        }
        // Reap every child that has ended (or is no child of ours any more).
        std::erase_if(children, [](const Child& child) {
            int status = 0;
            pid_t r = 0;
            do {
                r = ::waitpid(child.pid, &status, WNOHANG);
            } while (r < 0 && errno == EINTR);
            // Still running. A negative result (no such child) removes the entry too.
            if (r == 0) return false;
            if (child.pidfd >= 0) ::close(child.pidfd);
            return true;
        });
        std::vector<pollfd> watched;
        if (wake_ >= 0) watched.push_back({wake_, POLLIN, 0});
        bool polling = wake_ < 0;
        for (const Child& child : children) {
            if (child.pidfd >= 0)
                watched.push_back({child.pidfd, POLLIN, 0});
            else
                polling = true;
        }
        const int timeout = polling ? 50 : -1;
        // Reading resets the eventfd counter so the next poll blocks again; a ready pidfd is
        // handled by the waitpid at the loop's top.
        if (::poll(watched.data(), watched.size(), timeout) > 0 && wake_ >= 0 && (watched[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
        }
    }
    // Stopped: the children not yet reaped are left to the system.
    std::lock_guard<std::mutex> hold(lock_);
    // Handed back so the destructor closes their pidfds.
    added_.insert(added_.end(), children.begin(), children.end());
}

}  // namespace plat
