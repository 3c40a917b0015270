// A server that names a new home at each login, and the program started again and again,
// as a desktop session starts it at each of the user's logins: within the hour of its
// put-back every start's new home holds the files (each goes up once in all), and the
// user hears of the hold once; a run that the hour ends in puts them back once more, says
// so, and holds the homes made anew after that again. The program's wall clock is the
// test's; its steady clock is the machine's, at whatever uptime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/wait.h"

using namespace orvanetest;
using namespace std::chrono_literals;

namespace {

// How long the program may take, under load, for what a few polls settle.
constexpr auto kSettle = 90s;

std::string Describe(OrvaneWorld& world) { return world.DescribeTrayAndSides(); }

// A day some time in the future, by the wall clock the program is given: the tests pass
// whatever the machine's clock says.
constexpr std::int64_t kPutBackDay = 1790000000000;
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

// How often each notice of the home and its hold was shown.
struct Told {
    int madeAnew = 0;
    int madeAnewAgain = 0;
    int heldForNewHome = 0;
    int contentsLost = 0;
};

Told Notices(OrvaneWorld& world) {
    const std::vector<std::string> boxes = world.Shell().Boxes();
    const auto count = [&boxes](std::string_view notice) {
        const std::string shown = "提示: " + std::string(notice);
        return static_cast<int>(std::count_if(boxes.begin(), boxes.end(), [&](const std::string& box) {
            // The hold's notice carries its counts: only its opening is the same each time.
            return box.compare(0, std::min(box.size(), shown.find("%s")), shown, 0, shown.find("%s")) == 0;
        }));
    };
    return Told{count(orvane::kHomeMadeAnewNotice), count(orvane::kHomeMadeAnewAgainNotice),
                count(orvane::kItemsHeldForNewHomeNotice), count(orvane::kServerContentsLostNotice)};
}

std::string Describe(const Told& told) {
    return "made anew " + std::to_string(told.madeAnew) + ", again " + std::to_string(told.madeAnewAgain) +
           ", held " + std::to_string(told.heldForNewHome) + ", contents lost " + std::to_string(told.contentsLost);
}

// Each of the three files went up `times` times in all, and nothing was deleted on the
// server.
void ExpectEachFileUp(testserver::TestServer& server, int times) {
    const std::map<std::string, int> sent = UploadsByName(server);
    for (const auto& [file, count] : sent) EXPECT_EQ(count, times) << file;
    EXPECT_EQ(sent.size(), 3u) << testing::PrintToString(sent);
    EXPECT_TRUE(server.Requests("delete").empty());
}

// The first run: the server starts naming a new home at each login, and the first home
// made anew gets the files once (the user is told). Ends with the program exited.
void PutBackInAFirstRun(OrvaneWorld& world, testserver::SessionQuirk quirk) {
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testserver::TestServer& server = world.Server();
    server.ClearRequests();
    server.SetSessionQuirk(quirk);
    server.DropSessions();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return UploadsByName(server).size() >= 3; }, kSettle))
        << Describe(world);
    // What the put-back must leave for the next start is kept once it went up.
    const std::filesystem::path kept = world.DataFolder() / kAccount / "EmptiedCloud.txt";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(kept); }, kSettle));
    if (quirk == testserver::SessionQuirk::LoginMakesHomeAnew) {
        ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    }
    ASSERT_EQ(world.Exit(), 0);
}

struct RestartRow {
    const char* name;
    testserver::SessionQuirk quirk;
};

void PrintTo(const RestartRow& row, std::ostream* os) { *os << row.name; }

class HomeMadeAnewAtEachStart : public ::testing::TestWithParam<RestartRow> {};

// Two restarts 45 s apart within the hour of the put-back, each to a home made anew: each
// file went up once in all, nothing was deleted, and the hold was told of once (after it
// had stood a poll period), whatever the uptime.
TEST_P(HomeMadeAnewAtEachStart, TheFilesGoUpOnceAndTheHoldIsToldOnce) {
    const RestartRow& row = GetParam();
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/c.txt", "c"}}, {});
    std::atomic<std::int64_t> wall{kPutBackDay};
    world.SetWallClock([&wall] { return wall.load(); });
    const testsupport::TreeImage before = world.Local().Image();
    ASSERT_NO_FATAL_FAILURE(PutBackInAFirstRun(world, row.quirk));
    testserver::TestServer& server = world.Server();

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("restart " + std::to_string(start + 1));
        wall += 45 * kSecond;
        const std::uint64_t mark = server.LatestRequest();
        ASSERT_TRUE(world.Start());
        // The new home was listed and held for a poll period and more: the user hears of
        // the hold (the first time only).
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return ListedAfterALogin(server, mark) >= 4 && (start > 0 || Notices(world).heldForNewHome > 0); },
            kSettle))
            << Describe(Notices(world)) << "\n" << Describe(world);
        EXPECT_FALSE(world.TrayShowsInSync()) << Describe(world);
        ASSERT_EQ(world.Exit(), 0);
    }

    ExpectEachFileUp(server, 1);
    const Told told = Notices(world);
    EXPECT_EQ(told.madeAnew, 1) << Describe(told);
    EXPECT_EQ(told.heldForNewHome, 1) << Describe(told);
    EXPECT_EQ(told.madeAnewAgain, 0) << Describe(told);
    EXPECT_EQ(told.contentsLost, 0) << Describe(told);
    EXPECT_EQ(ItemsNotKept(before, world.Local().Image()), "");
    server.SetSessionQuirk(testserver::SessionQuirk::None);
}

const RestartRow kRestartRows[] = {
    {"empty_homes", testserver::SessionQuirk::LoginMakesHomeAnew},
    {"welcome_file", testserver::SessionQuirk::LoginMakesHomeAnewWithAWelcomeFile},
};

INSTANTIATE_TEST_SUITE_P(Rows, HomeMadeAnewAtEachStart, ::testing::ValuesIn(kRestartRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The program starts 40 s before the hour of the put-back ends (by the wall clock), and the
// server goes on naming new homes: the homes of the hour's end are held, the hold ends with
// the hour (at a poll of its own), the files go up once more to the home listed then and
// the user is told so, and the homes made anew after that are held again. The sessions are
// ended only while the program sends nothing: a put-back cut short by a lost session goes
// on to the next home, which is another matter.
TEST(HomeMadeAnewPastTheHour, TheHoldEndsWithTheHourAndTheUserIsTold) {
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/c.txt", "c"}}, {});
    std::atomic<std::int64_t> wall{kPutBackDay};
    world.SetWallClock([&wall] { return wall.load(); });
    ASSERT_NO_FATAL_FAILURE(PutBackInAFirstRun(world, testserver::SessionQuirk::LoginMakesHomeAnew));
    testserver::TestServer& server = world.Server();
    const auto everyFileTwice = [&] {
        const std::map<std::string, int> sent = UploadsByName(server);
        return sent.size() == 3 && std::all_of(sent.begin(), sent.end(), [](const auto& f) { return f.second >= 2; });
    };
    // A login to a home made anew, and two listings of it.
    const auto newHome = [&server, &world](const char* what) {
        ASSERT_TRUE(EndSessionUntilListedAfterALogin(server, server.LatestRequest(), 2, kSettle))
            << what << "\n" << Describe(world);
    };

    wall = kPutBackDay + 60 * kMinute - 40 * kSecond;
    const std::uint64_t mark = server.LatestRequest();
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ListedAfterALogin(server, mark) >= 2; }, kSettle))
        << Describe(world);
    ASSERT_NO_FATAL_FAILURE(newHome("a home made anew while the hour runs"));
    EXPECT_EQ(UploadsByName(server).size(), 3u) << "each file went up once, in the first run";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return everyFileTwice() && Notices(world).madeAnewAgain > 0; },
                                       std::chrono::seconds(150)))
        << testing::PrintToString(UploadsByName(server)) << "\n" << Describe(Notices(world)) << "\n"
        << Describe(world);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    for (const char* what : {"a home made anew after the hour", "another", "and another"}) {
        ASSERT_NO_FATAL_FAILURE(newHome(what));
    }

    ExpectEachFileUp(server, 2);
    const Told told = Notices(world);
    EXPECT_EQ(told.madeAnew, 1) << Describe(told);
    EXPECT_EQ(told.madeAnewAgain, 1) << Describe(told);
    EXPECT_EQ(told.heldForNewHome, 1) << Describe(told);
    EXPECT_EQ(told.contentsLost, 0) << Describe(told);
    EXPECT_FALSE(world.TrayShowsInSync()) << Describe(world);
    server.SetSessionQuirk(testserver::SessionQuirk::None);
    EXPECT_EQ(world.Exit(), 0);
}

}  // namespace
