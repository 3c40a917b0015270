#pragma once
// A child process a test started, ended when the test leaves the scope that owns it, also
// when an assertion returns early: no child outlives its test or keeps ctest's output
// pipe open after it. Only a child of this process that has not been reaped yet is
// touched, so a process that reuses an ended child's id is never hit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/wait.h"

namespace testsupport {

// Waits up to `timeout` for the child `pid` to end and reaps it: its exit code (128 + the
// signal that ended it), or -1 while it still runs.
inline int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    int code = -1;
    WaitUntil(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return code;
}

// A child that does nothing until it is killed (a process that merely holds an id); -1
// when none could be made. Hand it to a ChildGuard.
inline pid_t StartIdleChild() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) ::pause();
    }
    return pid;
}

class ChildGuard {
public:
    explicit ChildGuard(pid_t pid = 0) : pid_(pid) {}
    ~ChildGuard() { End(); }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

    // Takes over `pid` (ending the child held before).
    void Hold(pid_t pid) {
        End();
        pid_ = pid;
    }
    // The test reaps the child itself from here on.
    void Release() { pid_ = 0; }

    // Kills the child (and the process group it leads, if it leads one) and reaps it.
    void End() {
        const pid_t pid = pid_;
        pid_ = 0;
        if (pid <= 0) return;
        int status = 0;
        pid_t got;
        do got = ::waitpid(pid, &status, WNOHANG);
        while (got < 0 && errno == EINTR);
        if (got != 0) return;  // reaped just now, or not (or no longer) a child of ours
        if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        do got = ::waitpid(pid, &status, 0);
        while (got < 0 && errno == EINTR);
    }

private:
    pid_t pid_ = 0;
};

}  // namespace testsupport
