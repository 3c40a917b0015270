#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <utility>

namespace plat {
namespace {

// The signals the thread takes: the two that end the program and its own wake-up.
sigset_t ExitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

void BlockExitSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = ExitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ExitSignalThread::ExitSignalThread(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    thread_ = std::jthread([this](std::stop_token stop) {
        const sigset_t set = ExitSignals();
        while (!stop.stop_requested()) {
            int received = 0;
            if (sigwait(&set, &received) != 0) continue;
            // The wake-up of Stop; one sent from elsewhere is dropped, and the signals that
            // end the program keep being taken.
            if (received == SIGUSR1) continue;
            if (onSignal_) onSignal_();
        }
    });
}

ExitSignalThread::~ExitSignalThread() { Stop(); }

void ExitSignalThread::Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    // The wake-up stays pending until the thread's sigwait takes it, even when the thread
    // has not reached its wait yet.
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

}  // namespace plat
