/*
 * Calls a check function on its own thread once per period until stopped. Start does nothing while
 * a thread is running. Stop takes the thread out under the mutex, requests the stop and joins
 * outside the lock, because Run takes the mutex back after each check. Run holds the mutex only
 * while waiting.
 */
#include "client/ui/HttpWatchdog.h"

HttpWatchdog::HttpWatchdog(std::function<void()> check, std::chrono::milliseconds period)
    : check_(std::move(check)), period_(period) {}

HttpWatchdog::~HttpWatchdog() { Stop(); }

void HttpWatchdog::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void HttpWatchdog::Stop() {
    std::jthread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = std::move(thread_);
    }
    thread.request_stop();  // wakes the wait in Run
    if (thread.joinable()) thread.join();
}

bool HttpWatchdog::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.joinable();
}

void HttpWatchdog::Run(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Steady clock: a change of the wall clock neither skips nor repeats a check.
        const auto due = std::chrono::steady_clock::now() + period_;
        // The predicate is always false, so only a stop request or the deadline ends the wait.
        wake_.wait_until(lock, stop, due, [] { return false; });
        if (stop.stop_requested()) return;
        lock.unlock();
        check_();
        lock.lock();
    }
}
