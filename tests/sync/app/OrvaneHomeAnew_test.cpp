// A server that names a new home at each login, as one a security review measured did (the
// whole folder again at every login: 30 uploads, three times the folder's size, in five
// minutes): its new homes hold a welcome file, or are empty (the program in step with the
// first one before the next login names another). The first home made
// anew gets the files once and the user is told; every home made anew soon after it holds
// them where nobody can be asked, and asks about them once on a desktop (the question left
// open). Over several logins each file goes up at most once, and nothing is deleted on
// either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

enum class Anew { kWithAWelcomeFile, kEmptyInStepBetween };

struct AnewRow {
    const char* name;
    Anew anew;
    bool desktop;  // the shell can ask
};

void PrintTo(const AnewRow& row, std::ostream* os) { *os << row.name; }

std::string Describe(OrvaneWorld& world) { return world.DescribeTrayAndSides(); }

class HomeMadeAnewAtEachLogin : public ::testing::TestWithParam<AnewRow> {};

TEST_P(HomeMadeAnewAtEachLogin, TheFilesGoUpOnceAndTheUserIsToldOrAskedOnce) {
    const AnewRow& row = GetParam();
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/c.txt", "c"}}, {});
    world.Shell().SetCanAsk(row.desktop);
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    const testsupport::TreeImage before = world.Local().Image();
    testserver::TestServer& server = world.Server();
    server.ClearRequests();

    // The name of every file each upload carried (its last part, as the program sends it).
    const auto uploads = [&server] { return UploadsByName(server); };
    server.SetSessionQuirk(row.anew == Anew::kWithAWelcomeFile
                               ? testserver::SessionQuirk::LoginMakesHomeAnewWithAWelcomeFile
                               : testserver::SessionQuirk::LoginMakesHomeAnew);
    server.DropSessions();

    // The first home made anew gets the files (and, where the server answers every call,
    // a listing shows them there: the program is in step).
    ASSERT_TRUE(testsupport::WaitUntil([&] { return uploads().size() >= 3; }, kSettle)) << Describe(world);
    if (row.anew == Anew::kEmptyInStepBetween) {
        ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    }
    // Five logins more, each to a home made anew: the server ends the program's session
    // (as the one with a welcome file does itself after the session sent something), and
    // the program lists each new home.
    // The routes and statuses the server answered after the request numbered `mark`.
    const auto routesSince = [&server](std::uint64_t mark) {
        std::string routes;
        for (const testserver::LoggedRequest& request : server.Requests()) {
            if (request.seq > mark) routes += request.route + ":" + std::to_string(request.status) + " ";
        }
        return routes;
    };
    for (int login = 0; login < 5; ++login) {
        const std::uint64_t mark = server.LatestRequest();
        ASSERT_TRUE(EndSessionUntilListedAfterALogin(server, mark, 2, kSettle))
            << "login " << login << "\n" << Describe(world) << "\nsince: " << routesSince(mark);
    }

    const std::string routes = routesSince(0);
    const std::map<std::string, int> sent = uploads();
    for (const auto& [file, count] : sent) EXPECT_EQ(count, 1) << file << "\n" << routes;
    EXPECT_EQ(sent.size(), 3u) << testing::PrintToString(sent) << "\n" << routes;
    EXPECT_TRUE(server.Requests("delete").empty());

    const std::vector<std::string> boxes = world.Shell().Boxes();
    const auto told = [&boxes](std::string_view notice) {
        return std::count(boxes.begin(), boxes.end(), "提示: " + std::string(notice));
    };
    EXPECT_EQ(told(orvane::kHomeMadeAnewNotice), 1) << testing::PrintToString(boxes);
    EXPECT_EQ(told(orvane::kServerContentsLostNotice), 0) << testing::PrintToString(boxes);
    const std::vector<std::string> questions = world.Shell().Questions();
    EXPECT_EQ(questions.size(), row.desktop ? 1u : 0u) << testing::PrintToString(questions);
    EXPECT_FALSE(world.TrayShowsInSync()) << Describe(world);

    // Every local file stays as it was (a welcome file may have come down beside them).
    EXPECT_EQ(ItemsNotKept(before, world.Local().Image()), "");
    server.SetSessionQuirk(testserver::SessionQuirk::None);
    EXPECT_EQ(world.Exit(), 0);
}

const AnewRow kAnewRows[] = {
    {"welcome_file", Anew::kWithAWelcomeFile, false},
    {"empty_in_step_between", Anew::kEmptyInStepBetween, false},
    {"welcome_file_on_a_desktop", Anew::kWithAWelcomeFile, true},
    {"empty_in_step_between_on_a_desktop", Anew::kEmptyInStepBetween, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, HomeMadeAnewAtEachLogin, ::testing::ValuesIn(kAnewRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
