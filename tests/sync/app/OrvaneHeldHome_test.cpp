// The files of a home found anew held (where nobody can be asked) or asked about (on a
// desktop), while the user edits, deletes and renames them, and each way the hold ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/synclogcapture.h"
#include "support/wait.h"

using namespace orvanetest;
using namespace std::chrono_literals;

namespace {

// How long the program may take, under load, for what a few polls settle.
constexpr auto kSettle = 90s;

std::string Describe(OrvaneWorld& world) { return world.DescribeTrayAndSides(); }

// A hold keeps what the user does, and every way it ends carries it out. The server names
// a new home (the files are put back to it), then, while an edit of a.txt waits to go up,
// another new home soon after (the first one kept aside): the files are held where nobody
// can be asked and asked about on a desktop. Meanwhile the user edits d.txt, deletes
// c.txt and renames b.txt to b2.txt: nothing of the held files goes either way. The hold
// ends: the first home comes back and the next poll's listing of the same session shows
// it (no login), or the client logs in again, or the program starts again, or the user
// answers "Keep" (the new home stays). Then every edit is on the server, the delete and
// the rename are carried out, no conflict copy is made and no local file is replaced.
enum class HoldEnd { kListingWithoutALogin, kLogin, kRestart, kKeep };

struct HeldRow {
    const char* name;
    bool desktop;
    HoldEnd end;
};

void PrintTo(const HeldRow& row, std::ostream* os) { *os << row.name; }

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class HeldHomeEnds : public ::testing::TestWithParam<HeldRow> {};

TEST_P(HeldHomeEnds, EveryEditGoesUpEveryDeleteAndRenameIsCarriedOutAndNothingIsCopied) {
    const HeldRow& row = GetParam();
    OrvaneWorld world({}, {{"/a.txt", "a"}, {"/b.txt", "b"}, {"/c.txt", "c"}, {"/d.txt", "d"}, {"/e.txt", "e"}});
    world.Shell().SetCanAsk(row.desktop);
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testserver::TestServer& server = world.Server();
    server.SetHomesAside(true);

    // The first home made anew: the files go up to it.
    const TreeImage seeded = world.Local().Image();
    server.RecreateHome(kAccount);
    ASSERT_TRUE(world.WaitBothEqual(seeded, kSettle)) << Describe(world);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);

    // Paused, a.txt is edited and the server names another new home: the run that would
    // send the edit meets the new home, which holds the files (a question on a desktop).
    ASSERT_TRUE(world.SendByte(5));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.App()->SuspendEvent().IsSet(); }));
    world.Local().Write("/a.txt", "a edited before the hold");
    server.RecreateHome(kAccount);
    server.ClearRequests();
    LogCapture log;
    ASSERT_TRUE(world.SendByte(6));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.App()->emptyHome.Holding(); }, kSettle)) << Describe(world);
    if (row.desktop) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Shell().Questions().size() == 1; }, kSettle));
    }

    // Meanwhile the user edits, deletes and renames held files: nothing of them goes
    // either way (a held file keeps no work under its new name either).
    world.Local().Write("/d.txt", "d edited while held");
    world.Local().Remove("/c.txt");
    world.Local().Rename("/b.txt", "/b2.txt");
    const auto taken = [&] {
        COrvaneApp& app = *world.App();
        {
            std::lock_guard<std::mutex> queue(app.changeListLock);
            if (!app.localChanges.empty()) return false;
        }
        plat::MutexHolder trees(app.treeLock);
        const FileNode* d = FindFileNodeByPath(&app.DriverTree, 2, "/d.txt");
        return FindFileNodeByPath(&app.DriverTree, 2, "/b2.txt") != nullptr &&
               FindFileNodeByPath(&app.DriverTree, 2, "/c.txt") == nullptr && d != nullptr &&
               d->data->size == std::string("d edited while held").size() && !d->data->checksum.empty();
    };
    ASSERT_TRUE(world.WaitCycleEnd(taken, kSettle)) << Describe(world);
    const std::size_t listed = server.Requests("allChildNodes").size();
    ASSERT_TRUE(world.WaitCycleEnd([&] { return server.Requests("allChildNodes").size() >= listed + 2; }, kSettle))
        << Describe(world);
    EXPECT_TRUE(world.App()->emptyHome.Holding());
    EXPECT_TRUE(server.Requests("upload").empty()) << testing::PrintToString(UploadsByName(server));
    EXPECT_TRUE(server.Requests("delete").empty());
    const TreeImage expected = {{"/a.txt", "file:a edited before the hold"},
                                {"/b2.txt", "file:b"},
                                {"/d.txt", "file:d edited while held"},
                                {"/e.txt", "file:e"}};
    EXPECT_EQ(world.Local().Image(), expected);

    switch (row.end) {
        case HoldEnd::kListingWithoutALogin:
            server.BringBackHomeSetAside(kAccount);
            break;
        case HoldEnd::kLogin:
            server.BringBackHomeSetAside(kAccount);
            ASSERT_TRUE(world.Login());
            break;
        case HoldEnd::kRestart:
            ASSERT_EQ(world.Exit(), 0);
            server.BringBackHomeSetAside(kAccount);
            ASSERT_TRUE(world.Start());
            break;
        case HoldEnd::kKeep:
            ASSERT_TRUE(world.Shell().Answer(1));
            break;
    }
    // Exactly the user's files on both sides: no conflict copy, nothing deleted or renamed
    // back, every edit up.
    ASSERT_TRUE(world.WaitBothEqual(expected, kSettle)) << Describe(world);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    EXPECT_FALSE(world.App()->emptyHome.Holding());
    // The tray says so: no question waits (a box a listing made moot included).
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); }, kSettle)) << Describe(world);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_FALSE(Logged(lines, "ThreadOfHome: operation 2 ")) << "a local file replaced by a download";
    EXPECT_FALSE(Logged(lines, "冲突备份")) << "a conflict copy";
    EXPECT_EQ(world.Exit(), 0);
}

const HeldRow kHeldRows[] = {
    {"held_ended_by_a_listing_without_a_login", false, HoldEnd::kListingWithoutALogin},
    {"held_ended_by_a_login", false, HoldEnd::kLogin},
    {"held_ended_by_a_restart", false, HoldEnd::kRestart},
    {"asked_ended_by_a_listing_without_a_login_on_a_desktop", true, HoldEnd::kListingWithoutALogin},
    {"asked_ended_by_a_login_on_a_desktop", true, HoldEnd::kLogin},
    {"asked_ended_by_a_restart_on_a_desktop", true, HoldEnd::kRestart},
    {"asked_answered_keep_on_a_desktop", true, HoldEnd::kKeep},
};

INSTANTIATE_TEST_SUITE_P(Rows, HeldHomeEnds, ::testing::ValuesIn(kHeldRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
