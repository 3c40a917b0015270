// The exit signals: SIGINT and SIGTERM, blocked in every thread, are taken one by one on
// the signal thread and reach its handler there; SIGPIPE is ignored; Stop ends the thread
// at once, also before it has reached its wait.
#include "platform/signals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/wait.h"

using testsupport::WaitUntil;

namespace {

TEST(ExitSignals, BlockedAndSigpipeIgnored) {
    plat::BlockExitSignals();
    sigset_t blocked;
    sigemptyset(&blocked);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) EXPECT_EQ(sigismember(&blocked, signal), 1) << signal;
    struct sigaction pipe {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
}

TEST(ExitSignals, EachSignalReachesTheHandlerOnTheSignalThread) {
    plat::BlockExitSignals();
    std::atomic<int> taken{0};
    std::atomic<bool> onThisThread{false};
    const std::thread::id self = std::this_thread::get_id();
    plat::ExitSignalThread signals([&] {
        if (std::this_thread::get_id() == self) onThisThread = true;
        ++taken;
    });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return taken.load() == 1; }));
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_TRUE(WaitUntil([&] { return taken.load() == 2; }));
    // A SIGUSR1 from another program neither reaches the handler nor ends the thread.
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return taken.load() == 3; })) << "the thread goes on after each signal";
    signals.Stop();
    EXPECT_EQ(taken.load(), 3);
    EXPECT_FALSE(onThisThread.load());
}

TEST(ExitSignals, StopEndsTheThreadAtAnyMoment) {
    plat::BlockExitSignals();
    // Stopped at once (often before the thread waits), by the destructor, and twice.
    for (int i = 0; i < 50; ++i) {
        plat::ExitSignalThread signals([] {});
        if (i % 2 == 0) signals.Stop();
    }
    plat::ExitSignalThread twice([] {});
    twice.Stop();
    twice.Stop();
}

}  // namespace
