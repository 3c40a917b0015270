// How many logins again a cycle of calls may make: one per cycle, whatever the failures
// look like; a cycle begins with a listing or a run once a poll period has passed since the
// last one began (without a period: every listing, and a run that follows another run);
// after a renewal that named another home folder, its cycle (the inventory's own login at
// once falls in it) and the next one renew nothing.
#include "sync/net/RenewalAllowance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::uint64_t kPeriod = 60000;

// Plays a day of the program: 'L' the inventory's listing begins, 'R' a commit run begins,
// 'x' a call meets 401 and asks to renew, 'H' the renewal just taken named another home,
// 'p' a poll period passes, '.' a tenth of one. The renewals granted, one letter per 'x':
// 'y' granted, 'n' refused; a refusal told to the log ("h", once a cycle) follows its 'n'.
std::string Play(const std::string& steps, std::uint64_t period) {
    RenewalAllowance allowance;
    allowance.SetPeriod(period);
    std::uint64_t now = 1000000;
    std::string granted;
    for (const char step : steps) {
        switch (step) {
            case 'L': allowance.ListingBegins(now); break;
            case 'R': allowance.RunBegins(now); break;
            case 'x':
                if (allowance.Take()) {
                    granted += 'y';
                } else {
                    granted += allowance.FirstHold() ? "nh" : "n";
                }
                break;
            case 'H': allowance.HomeRefused(); break;
            case 'p': now += kPeriod; break;
            case '.': now += kPeriod / 10; break;
            default: ADD_FAILURE() << "no step '" << step << "'";
        }
    }
    return granted;
}

}  // namespace

TEST(RenewalAllowance, OneRenewalPerPollPeriod) {
    const struct Case {
        const char* name;
        const char* steps;
        const char* granted;
    } cases[] = {
        // A server that lets only the first call after each login through: the listing's
        // renewal is the cycle's one, and the look and the uploads of the run after it
        // fail; the next poll renews once more.
        {"the first call after each login only", "LxRxxxxpLxRxxx", "ynhnnnynhnn"},
        // Runs that local changes start every few seconds share the poll's one renewal,
        // and the hold is told once.
        {"runs a local change starts within a poll period", "LRx.Rx.Rx.Rx.Rx", "ynhnnn"},
        {"a run a poll period after the cycle began", "LRx.Rxp.Rx.Rx", "ynhynh"},
        {"a run begins a cycle once a period has passed, not at every run after",
         "LRxp.Rx.Rx", "yynh"},
        {"a listing alone", "LxxpLx", "ynhy"},
        // A poll soon after a run that began a cycle shares it.
        {"a listing soon after a run's cycle", "LxpRx.Lx", "yynh"},
        // A renewal that named another home: the inventory logs in and lists at once, and
        // that cycle and the next poll's renew nothing; the one after it does.
        {"another home at a renewal", "LRxHLxpLxRxpLxRx", "ynhnhnynh"},
        {"another home, then runs", "LRxHRx.Rxp.Rxp.Rx", "ynhnnhy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Play(c.steps, kPeriod), c.granted) << c.name;
    }
}

TEST(RenewalAllowance, WithoutAPeriodEveryRunAfterARunIsACycle) {
    EXPECT_EQ(Play("LRxxRxxRx", 0), "ynhynhy");
    EXPECT_EQ(Play("LxxLx", 0), "ynhy");
}
