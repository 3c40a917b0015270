// The sync program when the server comes back from a restart without the account's
// files: the test server is stopped, the account changed as such a server shows it, and
// started again on the same port. A home folder made anew (another reference) or the same
// home emptied is the server's loss: every local file stays and goes up again, together
// with a file made after the change, and every later request goes to the home the server
// names now. A delete of one folder among several is still a delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/synclogcapture.h"
#include "support/wait.h"

using namespace orvanetest;
using namespace std::chrono_literals;

namespace {

// How long the program may take, under load, to put a lost home's files back.
constexpr auto kSettle = 90s;

enum class Change { kHomeMadeAnew, kHomeMadeAnewHoldingAFile, kHomeEmptied, kFolderDeleted };

struct LossRow {
    const char* name;
    Change change;
};

void PrintTo(const LossRow& row, std::ostream* os) { *os << row.name; }

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string Describe(OrvaneWorld& world) {
    return world.DescribeTray() + "\n" + testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image());
}

class ServerLoss : public ::testing::TestWithParam<LossRow> {};

TEST_P(ServerLoss, EveryLocalFileStaysAndGoesBackUnlessTheServerDeletedSomeItems) {
    const LossRow& row = GetParam();
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/sub/deep/c.txt", "c"}, {"/other/d.txt", "d"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    world.Local().Write("/local.txt", "made locally");
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    ASSERT_TRUE(world.Server().Find(kAccount, "/local.txt").has_value());

    testsupport::TreeImage expected = world.Local().Image();
    const std::string oldHome = world.Server().Account(kAccount).homeRef;
    LogCapture log;
    testserver::TestServer& server = world.Server();
    server.Stop();
    switch (row.change) {
        case Change::kHomeMadeAnew:
            server.RecreateHome(kAccount);
            break;
        case Change::kHomeMadeAnewHoldingAFile:
            server.RecreateHome(kAccount);
            server.PutFile(kAccount, "/sub/on the new home.txt", "put there by another user");
            expected["/sub/on the new home.txt"] = "file:put there by another user";
            break;
        case Change::kHomeEmptied:
            for (const testserver::TreeEntry& item : server.Tree(kAccount)) {
                if (item.path.find('/', 1) == std::string::npos) server.Remove(kAccount, item.path, true);
            }
            break;
        case Change::kFolderDeleted:
            server.Remove(kAccount, "/sub");
            for (auto it = expected.begin(); it != expected.end();) {
                it = it->first == "/sub" || it->first.rfind("/sub/", 0) == 0 ? expected.erase(it) : std::next(it);
            }
            break;
    }
    server.Start();
    server.ClearRequests();
    const std::string home = server.Account(kAccount).homeRef;
    ASSERT_EQ(home == oldHome, row.change == Change::kHomeEmptied || row.change == Change::kFolderDeleted);

    world.Local().Write("/after.txt", "made after the change");
    expected["/after.txt"] = "file:made after the change";
    ASSERT_TRUE(world.WaitBothEqual(expected, kSettle)) << Describe(world);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);

    // Every request went to the home the server names now: nothing was refused as gone.
    for (const testserver::LoggedRequest& request : server.Requests()) {
        EXPECT_NE(request.status, 404) << request.route << " " << request.path;
        for (const testserver::LoggedPart& part : request.parts) {
            if (part.name == "destination" && home != oldHome) {
                EXPECT_NE(part.content, oldHome) << "the old home";
            }
        }
    }
    const std::vector<std::string> lines = log.Lines();
    const bool lost = row.change != Change::kFolderDeleted;
    EXPECT_EQ(Logged(lines, "ThreadOfHome: operation 3 "), !lost) << "a local delete";
    if (!lost) {
        EXPECT_TRUE(Logged(lines, "ThreadOfHome: operation 3 '/sub'"));
    }
    // Only an emptied home tells the user: the tray's second line while the files go up,
    // a notice and the log.
    const bool told = row.change == Change::kHomeEmptied;
    const std::vector<std::string> boxes = world.Shell().Boxes();
    const std::string notice = "提示: " + std::string(orvane::kServerContentsLostNotice);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), notice), told ? 1 : 0);
    EXPECT_EQ(Logged(lines, "/ '" + std::string(orvane::kServerContentsLostTray) + "'"), told);
    EXPECT_EQ(Logged(lines, "the server no longer shows the sync folder's contents"), told);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); })) << Describe(world);
    EXPECT_EQ(world.Exit(), 0);
}

const LossRow kRows[] = {
    {"home_made_anew_after_a_restart", Change::kHomeMadeAnew},
    {"home_made_anew_holding_a_file", Change::kHomeMadeAnewHoldingAFile},
    {"same_home_emptied", Change::kHomeEmptied},
    {"one_folder_among_several_deleted", Change::kFolderDeleted},
};

INSTANTIATE_TEST_SUITE_P(Rows, ServerLoss, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The synchronised state keeps the home it was made against: a home made anew while the
// program was not running, holding another user's file by the time it starts, is not
// taken as the server's delete of every synchronised item.
TEST(ServerLossWhileNotRunning, AHomeMadeAnewMeanwhileIsSynchronisedAsAtAFirstSynchronisation) {
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}}, {{"/local.txt", "made locally"}});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testsupport::TreeImage expected = world.Local().Image();
    EXPECT_EQ(expected.size(), 4u);
    ASSERT_EQ(world.Exit(), 0);
    const std::string oldHome = world.Server().Account(kAccount).homeRef;
    EXPECT_NE(testsupport::ReadFile(world.TracerFile()).find("<Orvane N=\"" + oldHome + "\" "), std::string::npos);

    world.Server().RecreateHome(kAccount);
    world.Server().PutFile(kAccount, "/new.txt", "put there by another user");
    expected["/new.txt"] = "file:put there by another user";
    const std::string home = world.Server().Account(kAccount).homeRef;
    LogCapture log;
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitBothEqual(expected, kSettle)) << Describe(world);
    EXPECT_FALSE(Logged(log.Lines(), "ThreadOfHome: operation 3 ")) << "a local delete";
    EXPECT_EQ(world.Exit(), 0);
    EXPECT_NE(testsupport::ReadFile(world.TracerFile()).find("<Orvane N=\"" + home + "\" "), std::string::npos);
}

}  // namespace
