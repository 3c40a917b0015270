/*
 * Tests of the plat waitables: events built as Event(manual reset, initially set), a recursive
 * mutex that tracks its owner, and WaitAny, which takes a list of waitables and returns the index
 * of the one it obtained, kWaitTimeout or kWaitFailed. Cross-thread tests have a waiter thread
 * store its outcome in an atomic, and the main thread polls that atomic with WaitUntil.
 */
#include "platform/waitable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait.h"

namespace {

using plat::Event;
using plat::kInfinite;
using plat::kWaitFailed;
using plat::kWaitTimeout;
using plat::WaitableMutex;
using plat::WaitAny;
using testsupport::WaitUntil;

// Waiters store the WaitAny result here, and the main thread polls until it changes. The value
// differs from the indexes the tests expect (0 and 1), so it stands for "not returned yet".
constexpr std::uint32_t kNoResult = 12345;

TEST(WaitableTest, BadListsFail) {
    Event e(true, true);
    // An empty list, or one with any null entry, fails at once, even with kInfinite, instead of
    // blocking.
    EXPECT_EQ(WaitAny(std::span<plat::Waitable* const>(), 0), kWaitFailed);
    EXPECT_EQ(WaitAny({&e, nullptr}, 0), kWaitFailed);
    EXPECT_EQ(WaitAny({nullptr}, kInfinite), kWaitFailed);
}

TEST(WaitableTest, PollsAndFirstObtainableWins) {
    Event a(true, false), b(true, false), c(true, false);
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), kWaitTimeout);
    c.Set();
    // The lowest set index wins. With only c set the result is 2; with b and c set it is 1; with
    // all three set it is 0. The events are manual reset, so each earlier Set stays in force.
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 2u);
    b.Set();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 1u);
    a.Set();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 0u);
    // Manual reset: still set after being obtained.
    EXPECT_TRUE(a.IsSet());
    a.Reset();
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(a.Wait(0));
}

TEST(WaitableTest, AutoResetEventIsConsumedOnce) {
    Event e(false, true);
    Event other(true, false);
    // Only e (index 1) is set, so it is obtained, and being auto reset, taking it clears it.
    EXPECT_EQ(WaitAny({&other, &e}, 0), 1u);
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(WaitAny({&other, &e}, 0), kWaitTimeout);
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
}

TEST(WaitableTest, TimeoutWaitsAtLeastTheGivenTime) {
    Event e(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitAny({&e}, 50), kWaitTimeout);
    // steady_clock keeps the elapsed-time check apart from wall-clock changes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(WaitableTest, SetFromAnotherThreadWakesTheWaiter) {
    Event quit(true, false), work(true, false);
    std::atomic<std::uint32_t> result{kNoResult};
    // The waiter may start waiting before or after work.Set(). Because work is manual reset and
    // stays set, the result is 1 either way.
    std::thread waiter([&] { result = WaitAny({&quit, &work}, kInfinite); });
    work.Set();
    EXPECT_TRUE(WaitUntil([&] { return result.load() != kNoResult; }));
    waiter.join();
    EXPECT_EQ(result.load(), 1u);
}

TEST(WaitableTest, AutoResetWakesExactlyOneWaiterPerSet) {
    // The event is auto reset and starts clear, so both threads block until the first Set.
    Event e(false, false);
    std::atomic<int> woken{0};
    std::thread t1([&] { if (e.Wait(kInfinite)) ++woken; });
    std::thread t2([&] { if (e.Wait(kInfinite)) ++woken; });
    e.Set();
    EXPECT_TRUE(WaitUntil([&] { return woken.load() == 1; }));
    EXPECT_FALSE(e.IsSet());
    // The other waiter stays blocked until the next Set.
    EXPECT_FALSE(WaitUntil([&] { return woken.load() == 2; }, std::chrono::milliseconds(50)));
    e.Set();
    EXPECT_TRUE(WaitUntil([&] { return woken.load() == 2; }));
    t1.join();
    t2.join();
    EXPECT_FALSE(e.IsSet());
}

// A Set of an event that is already set wakes nobody; the Set that follows a take or a
// Reset must still wake the waiter, round after round.
TEST(WaitableTest, SetOfASetEventNeverHidesTheNextSet) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        Event e(manual, false), quit(true, false);
        std::atomic<int> taken{0};
        std::thread waiter([&] {
            // The loop ends when quit (index 0) is obtained. For the manual event the waiter
            // itself resets it, so that the next Set has to wake it again.
            while (WaitAny({&quit, &e}, kInfinite) == 1) {
                if (manual) e.Reset();
                ++taken;
            }
        });
        constexpr int kRounds = 200;
        for (int round = 1; round <= kRounds; ++round) {
            e.Set();
            e.Set();
            // Each round waits for its own take, so a Set that gets lost shows up as a timeout in
            // that round.
            const bool woken = WaitUntil([&] { return taken.load() >= round; });
            EXPECT_TRUE(woken) << "round " << round;
            // This stops after the first lost round rather than waiting out the deadline of every
            // remaining round.
            if (!woken) break;
        }
        quit.Set();
        waiter.join();
        // The second Set of a round counts only when the waiter took the first before it.
        EXPECT_LE(taken.load(), 2 * kRounds);
    }
}

TEST(WaitableTest, MutexIsRecursiveAndOwnerTracked) {
    WaitableMutex m;
    EXPECT_FALSE(m.OwnedByCurrentThread());
    m.Lock();
    // The owner's TryLock succeeds because the mutex is recursive; it now holds two locks.
    EXPECT_TRUE(m.TryLock());
    EXPECT_TRUE(m.OwnedByCurrentThread());
    auto otherTry = [&] {
        bool got = false;
        std::thread t([&] {
            got = m.TryLock();
            if (got) m.Unlock();
        });
        t.join();
        return got;
    };
    EXPECT_FALSE(otherTry());
    // One lock is left, so the current thread still owns the mutex and other threads still fail.
    m.Unlock();
    EXPECT_TRUE(m.OwnedByCurrentThread());
    EXPECT_FALSE(otherTry());
    // A thread that does not own the mutex cannot release it.
    std::thread([&] { m.Unlock(); }).join();
    EXPECT_TRUE(m.OwnedByCurrentThread());
    m.Unlock();
    EXPECT_FALSE(m.OwnedByCurrentThread());
    // The last Unlock drops the count to zero, so another thread can take the mutex.
    EXPECT_TRUE(otherTry());
    m.Unlock();  // unlocking a free mutex changes nothing
    EXPECT_TRUE(otherTry());
}

TEST(WaitableTest, WaitAnyHandsMutexOwnershipOver) {
    WaitableMutex m;
    Event quit(true, false);
    std::atomic<std::uint32_t> result{kNoResult};
    std::atomic<bool> ownedInThread{false};
    Event release(true, false);
    m.Lock();
    std::thread t([&] {
        // This blocks while the main thread holds m; once it is obtained, the result is 1 and this
        // thread is the owner.
        result = WaitAny({&quit, &m}, kInfinite);
        ownedInThread = m.OwnedByCurrentThread();
        release.Wait(kInfinite);
        m.Unlock();
    });
    EXPECT_FALSE(WaitUntil([&] { return result.load() != kNoResult; }, std::chrono::milliseconds(50)));
    m.Unlock();
    EXPECT_TRUE(WaitUntil([&] { return result.load() != kNoResult; }));
    EXPECT_EQ(result.load(), 1u);
    EXPECT_TRUE(ownedInThread.load());
    // The waiter keeps m until release is set, so the main thread's TryLock fails.
    EXPECT_FALSE(m.TryLock());
    release.Set();
    t.join();
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
}

TEST(WaitableTest, MutexHolderReleasesOnScopeExit) {
    WaitableMutex m;
    {
        plat::MutexHolder hold(m);
        EXPECT_TRUE(m.OwnedByCurrentThread());
    }
    EXPECT_FALSE(m.OwnedByCurrentThread());
}

TEST(WaitableTest, ContendedMutexKeepsCountsExact) {
    WaitableMutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                plat::MutexHolder hold(m);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads each add 2000, so any lost update would leave the total below 8000.
    EXPECT_EQ(counter, 8000);
}

}  // namespace
