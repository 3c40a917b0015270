// The spacing of server rescans: the first at once, then gaps that double from one poll
// period up to a ceiling, and a fresh start once a listing was taken.
#include "sync/app/RescanPacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint64_t kPoll = 1000;

// The times (ms) among `asks` at which a rescan is let through.
std::vector<std::uint64_t> LetThrough(RescanPacer& pacer, const std::vector<std::uint64_t>& asks) {
    std::vector<std::uint64_t> taken;
    for (const std::uint64_t at : asks) {
        if (pacer.Take(at)) taken.push_back(at);
    }
    return taken;
}

}  // namespace

TEST(RescanPacer, RescansAskedForAtEveryPollAreSpacedByGapsThatDoubleUpToTheCeiling) {
    RescanPacer pacer;
    pacer.SetGaps(kPoll, 4 * kPoll);
    std::vector<std::uint64_t> everyPoll;
    for (std::uint64_t t = 0; t <= 20 * kPoll; t += kPoll) everyPoll.push_back(t);
    // Gaps of 1, 2, 4, 4, 4... polls.
    EXPECT_EQ(LetThrough(pacer, everyPoll),
              (std::vector<std::uint64_t>{0, 1000, 3000, 7000, 11000, 15000, 19000}));
}

TEST(RescanPacer, TwoRescansNeverFollowEachOtherAtOnce) {
    RescanPacer pacer;
    pacer.SetGaps(kPoll, 8 * kPoll);
    EXPECT_TRUE(pacer.Take(5000));
    // Asked again at once (a look that finds the home empty right after the new listing)
    // and just before the gap ends: held back, and told how long is left.
    EXPECT_FALSE(pacer.Take(5000));
    EXPECT_EQ(pacer.WaitLeft(5000), kPoll);
    EXPECT_FALSE(pacer.Take(5999));
    EXPECT_EQ(pacer.WaitLeft(5999), 1u);
    EXPECT_EQ(pacer.WaitLeft(6000), 0u);
    EXPECT_TRUE(pacer.Take(6000));
    EXPECT_FALSE(pacer.Take(7999));
    EXPECT_TRUE(pacer.Take(8000));
}

TEST(RescanPacer, AListingTakenStartsTheBackOffAfresh) {
    RescanPacer pacer;
    pacer.SetGaps(kPoll, 8 * kPoll);
    EXPECT_EQ(LetThrough(pacer, {0, 1000, 3000, 7000}), (std::vector<std::uint64_t>{0, 1000, 3000, 7000}));
    EXPECT_FALSE(pacer.Take(8000));
    pacer.Reset();
    EXPECT_TRUE(pacer.Take(8000));  // at once
    EXPECT_FALSE(pacer.Take(8500));
    EXPECT_TRUE(pacer.Take(9000));  // and the gap starts again at one poll
}

TEST(RescanPacer, AShorterPollPeriodTakesEffectAtTheNextGap) {
    RescanPacer pacer;
    pacer.SetGaps(60000, 8 * 60000);
    EXPECT_TRUE(pacer.Take(0));
    pacer.SetGaps(kPoll, 8 * kPoll);
    // The gap already under way stands; the one after it follows the new period.
    EXPECT_FALSE(pacer.Take(30000));
    EXPECT_TRUE(pacer.Take(60000));
    EXPECT_FALSE(pacer.Take(60000 + 7999));
    EXPECT_TRUE(pacer.Take(60000 + 8000));
}
