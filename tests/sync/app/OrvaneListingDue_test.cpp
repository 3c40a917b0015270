// While the program is logged in and not paused, a server listing is always running, owed
// or due within one poll period, whatever order the login, a pause, a resume, local changes
// and failed listings (refused, cut short, timed out, broken off) come in: a file the
// server gets afterwards is local within two poll periods, and both sides end up equal.
//
// The program's clock is the test's own (it starts at sixty days of uptime): the poll
// period is measured on it, and it moves only while the program is quiet, so a loaded
// machine neither stretches nor shrinks a period. The login call is held at the test
// server while the test pauses and resumes the program.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/wait.h"
#include "sync/net/WebCloud.h"

using namespace orvanetest;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kPollMs = 20000;
constexpr std::uint64_t kClockStartMs = 60ull * 24 * 3600 * 1000;
constexpr auto kHeld = std::chrono::minutes(5);  // a call the server holds waits this long at most

enum class Act {
    Pause,
    Resume,
    AnswerLogin,        // the server answers the held login (the first listing follows)
    HoldListing,        // the next listing waits at the server
    RefuseListing,      // the next listing is refused (a server error)
    RefuseSession,      // the next listing is refused with 403: the session ends
    CutListing,         // the next listing's reply is cut short
    TimeOutListing,     // the next listing gets no reply within the program's time limit
    InventoryEnded,     // waits until the login is answered and the inventory is idle
    BreakByLocalChange, // a local file is written while the listing is held: the listing breaks off
    BreakByPause,       // a pause while the listing is held: the listing breaks off
    LocalChange,        // a local file is written
};

const char* Name(Act act) {
    static const char* const names[] = {"pause",          "resume",         "answer login",   "hold listing",
                                        "refuse listing", "refuse session", "cut listing",    "time out listing",
                                        "inventory ended", "break by local change", "break by pause",
                                        "local change"};
    return names[static_cast<int>(act)];
}

struct Order {
    const char* name;
    std::vector<Act> acts;
};

std::ostream& operator<<(std::ostream& out, const Order& order) {
    out << order.name << ":";
    for (const Act act : order.acts) out << " " << Name(act) << ";";
    return out;
}

class ListingDue : public ::testing::TestWithParam<Order> {
protected:
    ListingDue() : world_({{"/s.txt", "on the server"}}, {{"/l.txt", "made locally"}}) {
        clock_ = std::make_shared<plat::ManualMessageClock>(kClockStartMs);
        world_.UseClock(clock_);
        world_.SetServerPollMs(static_cast<std::uint32_t>(kPollMs));
    }

    std::string Describe() {
        return world_.DescribeTray() + "\n" +
               testsupport::DescribeDifference(world_.Local().Image(), world_.Remote().Image());
    }

    testserver::TestServer& Server() { return world_.Server(); }

    // Holds the next call of `route` at the server.
    void HoldNext(const char* route) {
        testserver::Fault hold;
        hold.route = route;
        hold.kind = testserver::FaultKind::Delay;
        hold.delay = kHeld;
        Server().InjectFault(hold);
    }

    void SendPause(bool pause) {
        ASSERT_TRUE(world_.SendByte(pause ? 5 : 6));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return world_.Window()->paused.load() == (pause ? 1u : 0u); }));
        ASSERT_TRUE(world_.WaitWindowHandled());
    }

    // Writes a local file once the sync folder is watched (its first scan is done).
    void WriteLocal() {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return world_.Window()->localListingState.load() == 2; }, 60s))
            << Describe();
        world_.Local().Write("/local change " + std::to_string(++localChanges_) + ".txt", "changed locally");
    }

    void WaitListingHeld() {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().InFlight("allChildNodes") == 1; }, 60s))
            << "the listing is not held at the server\n" << Describe();
    }

    // The listing held at the server ends at the program's side; then the server lets it go.
    void WaitListingBrokenOff() {
        const bool idle = testsupport::WaitUntil([&] { return world_.InventoryIdle(); }, 60s);
        Server().ReleaseDelays();
        ASSERT_TRUE(idle) << "the held listing was not broken off\n" << Describe();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().InFlight("allChildNodes") == 0; }));
    }

    void Carry(Act act) {
        switch (act) {
            case Act::Pause: SendPause(true); break;
            case Act::Resume: SendPause(false); break;
            case Act::AnswerLogin:
                ASSERT_EQ(Server().InFlight("login"), 1) << "the login is no longer held";
                Server().ReleaseDelays();
                ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().InFlight("login") == 0; }));
                break;
            case Act::HoldListing: HoldNext("allChildNodes"); break;
            case Act::RefuseListing:
            case Act::RefuseSession: {
                testserver::Fault refuse;
                refuse.route = "allChildNodes";
                refuse.status = act == Act::RefuseListing ? 500 : 403;
                Server().InjectFault(refuse);
                break;
            }
            case Act::CutListing: {
                testserver::Fault cut;
                cut.route = "allChildNodes";
                cut.kind = testserver::FaultKind::CutBody;
                cut.bytes = 10;
                Server().InjectFault(cut);
                break;
            }
            case Act::TimeOutListing: {
                HoldNext("allChildNodes");
                HttpTimeouts quick;
                quick.receive = 1000;
                world_.App()->WebCloud().SetTimeouts(quick);
                timeoutsShortened_ = true;
                break;
            }
            case Act::InventoryEnded: {
                const bool ended = testsupport::WaitUntil(
                    [&] { return Server().InFlight("login") == 0 && world_.InventoryIdle(); }, 60s);
                // A listing that timed out is still held at the server: it goes now.
                Server().ReleaseDelays();
                if (timeoutsShortened_) {
                    world_.App()->WebCloud().SetTimeouts(HttpTimeouts{});
                    timeoutsShortened_ = false;
                }
                ASSERT_TRUE(ended) << Describe();
                ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().InFlight("allChildNodes") == 0; }));
                break;
            }
            case Act::BreakByLocalChange:
                WaitListingHeld();
                WriteLocal();
                WaitListingBrokenOff();
                break;
            case Act::BreakByPause:
                WaitListingHeld();
                SendPause(true);
                WaitListingBrokenOff();
                break;
            case Act::LocalChange: WriteLocal(); break;
        }
    }

    OrvaneWorld world_;
    std::shared_ptr<plat::ManualMessageClock> clock_;
    int localChanges_ = 0;
    bool timeoutsShortened_ = false;
};

TEST_P(ListingDue, AFileTheServerGetsAfterwardsIsLocalWithinTwoPollPeriods) {
    const Order& order = GetParam();
    // The login is held at the server until the order answers it.
    HoldNext("login");
    ASSERT_TRUE(world_.Start());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Server().InFlight("login") == 1; }, 60s)) << Describe();
    for (const Act act : order.acts) {
        ASSERT_NO_FATAL_FAILURE(Carry(act)) << "at " << Name(act);
    }
    // Whatever the order left paused goes on: a resume is the user's.
    if (world_.Window()->paused.load() != 0) SendPause(false);
    ASSERT_TRUE(world_.WaitQuiet()) << Describe();

    world_.Remote().Write("/added later.txt", "from the server");
    const auto bothHaveIt = [&] {
        const TreeImage local = world_.Local().Image();
        const auto added = local.find("/added later.txt");
        return added != local.end() && added->second == "file:from the server" && local == world_.Remote().Image();
    };
    const OrvaneWorld::Advanced advanced = world_.AdvanceClock(2 * kPollMs, bothHaveIt);
    ASSERT_NE(advanced, OrvaneWorld::Advanced::NotQuiet) << "the program did not become quiet\n" << Describe();
    EXPECT_EQ(advanced, OrvaneWorld::Advanced::Held) << "not local within two poll periods\n" << Describe();
    EXPECT_EQ(world_.Local().Image().count("/s.txt"), 1u) << Describe();
    EXPECT_EQ(world_.Remote().Image().count("/l.txt"), 1u) << Describe();
    EXPECT_EQ(world_.Exit(), 0);
}

using A = Act;
const Order kOrders[] = {
    {"PauseAndResumeDuringTheLoginThenTheFirstListingBrokenOffByALocalChange",
     {A::Pause, A::Resume, A::HoldListing, A::AnswerLogin, A::BreakByLocalChange}},
    {"PauseDuringTheLoginAnsweredWhilePaused", {A::Pause, A::AnswerLogin, A::InventoryEnded, A::Resume}},
    {"LocalChangeWhilePausedDuringTheLogin",
     {A::Pause, A::AnswerLogin, A::InventoryEnded, A::LocalChange, A::Resume}},
    {"TheFirstListingBrokenOffByAPause", {A::HoldListing, A::AnswerLogin, A::BreakByPause, A::Resume}},
    {"TheFirstListingBrokenOffByAPauseThenALocalChange",
     {A::HoldListing, A::AnswerLogin, A::BreakByPause, A::LocalChange, A::Resume}},
    {"TheFirstListingBrokenOffByALocalChangeThenPauseAndResume",
     {A::HoldListing, A::AnswerLogin, A::BreakByLocalChange, A::Pause, A::Resume}},
    {"PauseAndResumeDuringTheLoginThenTheFirstListingRefused",
     {A::Pause, A::Resume, A::RefuseListing, A::AnswerLogin, A::InventoryEnded}},
    {"PauseAndResumeDuringTheLoginThenTheFirstListingCut",
     {A::Pause, A::Resume, A::CutListing, A::AnswerLogin, A::InventoryEnded}},
    {"PauseAndResumeDuringTheLoginThenTheFirstListingTimedOut",
     {A::Pause, A::Resume, A::TimeOutListing, A::AnswerLogin, A::InventoryEnded}},
    {"TheFirstListingRefusedThenALocalChange", {A::RefuseListing, A::AnswerLogin, A::InventoryEnded, A::LocalChange}},
    {"TheFirstListingEndsTheSessionThenPauseAndResume",
     {A::RefuseSession, A::AnswerLogin, A::InventoryEnded, A::Pause, A::Resume}},
    {"TheFirstListingCutThenPausedWithALocalChange",
     {A::CutListing, A::AnswerLogin, A::InventoryEnded, A::Pause, A::LocalChange, A::Resume}},
    {"TheFirstListingTimedOutThenALocalChange",
     {A::TimeOutListing, A::AnswerLogin, A::InventoryEnded, A::LocalChange}},
};

INSTANTIATE_TEST_SUITE_P(EveryOrder, ListingDue, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

}  // namespace
