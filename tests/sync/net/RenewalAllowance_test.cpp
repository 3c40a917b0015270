// How many logins again a cycle of calls may make: one per cycle, whatever the failures
// look like; a cycle is the inventory's listing with the run after it, or a run that
// follows another run; after a renewal that named another home folder, the cycle of the
// inventory's next login renews nothing.
#include "sync/net/RenewalAllowance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plays a day of the program: 'L' the inventory's listing begins, 'R' a commit run begins,
// 'x' a call meets 401 and asks to renew, 'H' the renewal just taken named another home.
// The renewals granted, one letter per 'x': 'y' granted, 'n' refused.
std::string Play(const std::string& steps) {
    RenewalAllowance allowance;
    std::string granted;
    for (const char step : steps) {
        switch (step) {
            case 'L': allowance.ListingBegins(); break;
            case 'R': allowance.RunBegins(); break;
            case 'x': granted += allowance.Take() ? 'y' : 'n'; break;
            case 'H': allowance.HomeRefused(); break;
            default: ADD_FAILURE() << "no step '" << step << "'";
        }
    }
    return granted;
}

}  // namespace

TEST(RenewalAllowance, OneRenewalPerCycle) {
    const struct Case {
        const char* name;
        const char* steps;
        const char* granted;
    } cases[] = {
        // A server that lets only the first call after each login through: the listing's
        // renewal is the cycle's one, and the look and the uploads of the run after it
        // fail; the next poll renews once more.
        {"the first call after each login only", "LxRxxxxLxRxxx", "ynnnnynnn"},
        // The first run after the program's login renews once; a run that a local change
        // starts before the next poll is a cycle of its own.
        {"runs without a listing between them", "LRxxRxxRx", "ynyny"},
        {"a listing alone", "LxxLx", "yny"},
        // A renewal that named another home: the inventory logs in at its next poll, and
        // that cycle (its listing and its run) renews nothing; the one after it does.
        {"another home at a renewal", "LRxHLxRxLxRx", "ynnyn"},
        {"another home, then runs without a listing", "LRxHRxRxLxLx", "ynnny"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Play(c.steps), c.granted) << c.name;
    }
}
