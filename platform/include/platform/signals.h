#pragma once
// How a program ends on a signal: SIGINT and SIGTERM ask it to end as its own exit does,
// on a thread that takes them, never inside a signal handler.
//
// main calls BlockExitSignals first, before any thread is started: every thread started
// afterwards inherits the blocked signals, so none of them is interrupted by one. Then an
// ExitSignalThread takes each SIGINT and SIGTERM and calls its handler on that thread.
// Stop (or the destructor) wakes the thread with SIGUSR1 and joins it; a SIGUSR1 from
// elsewhere is taken and dropped.
#include <functional>
#include <thread>

namespace plat {

// Ignores SIGPIPE (a write to a closed link fails instead of ending the program) and
// blocks SIGINT, SIGTERM and SIGUSR1 in the calling thread.
void BlockExitSignals();

class ExitSignalThread {
public:
    // Starts the thread; `onSignal` runs on it once per SIGINT or SIGTERM taken.
    explicit ExitSignalThread(std::function<void()> onSignal);
    ~ExitSignalThread();  // Stop()
    ExitSignalThread(const ExitSignalThread&) = delete;
    ExitSignalThread& operator=(const ExitSignalThread&) = delete;

    // Wakes the thread and joins it; a handler that runs is finished first.
    void Stop();

private:
    std::function<void()> onSignal_;
    std::jthread thread_;
};

}  // namespace plat
