// The sync program with items it cannot synchronise: two local names that differ only in
// case (files and folders), a local name that is not UTF-8, and server items whose local
// names a link or special file holds. The others go to the server as always; the tray
// (whose tooltip the headless tray also logs) does not say "in sync" but that some items
// are not synchronised, the failed list names each with why, and once the user removes or
// renames them the program is in sync again by itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/synclogcapture.h"
#include "support/wait.h"
#include "sync/common/FeedLists.h"
#include "sync/engine/FailReasons.h"

using namespace orvanetest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kDeadline = 60s;
// A name that is not UTF-8: Linux takes any bytes but '/' and NUL.
const std::string kNotText = std::string("/bad\xff\xfe name.txt");

std::string Describe(OrvaneWorld& world) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    std::string failed;
    for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) {
        failed += "\n  failed '" + item.Path + "' (" + item.Reason + ")";
    }
    return "tray icon " + std::to_string(tray.icon) + (tray.animating ? " (animating)" : "") + ", tooltip '" +
           tray.tooltipKey + "' / '" + tray.tooltipDetailKey + "'" + failed;
}

bool TraySaysNotSynced(OrvaneWorld& world) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    return tray.icon == 270 && !tray.animating && tray.tooltipKey == "Nuvet云盘 有项目未能同步" &&
           tray.tooltipDetailKey == "%d 个项目同步失败";
}

bool TrayShowsInSync(OrvaneWorld& world) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    return tray.icon == 252 && !tray.animating && tray.tooltipKey == "Nuvet云盘 同步成功";
}

// The failed list as "path reason" lines, sorted.
std::vector<std::string> FailedRows() {
    std::vector<std::string> rows;
    for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) rows.push_back(item.Path + " " + item.Reason);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string Row(const std::string& path, const char* reason) { return path + " " + reason; }

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace

TEST(OrvaneUnsynced, ItemsThatCannotBeSynchronisedAreNamedUntilTheyGo) {
    OrvaneWorld world({}, {{"/Case.txt", "upper"},
                           {"/case.txt", "lower, a different file"},
                           {"/Dir/one.txt", "1"},
                           {"/dir/two.txt", "22"},
                           {kNotText, "not text"},
                           {"/plain.txt", "plain"}});
    ASSERT_TRUE(world.Start());
    LogCapture log;

    // The first of each pair in byte order goes, and so does everything else; the tray
    // names the rest as not synchronised, never as in sync.
    const testsupport::TreeImage uploaded{{"/Case.txt", "file:upper"},
                                          {"/Dir", "folder"},
                                          {"/Dir/one.txt", "file:1"},
                                          {"/plain.txt", "file:plain"}};
    const std::vector<std::string> named{Row("/bad\xff\xfe name.txt", failreason::kNameUnsyncable),
                                         Row("/case.txt", failreason::kCaseTwin),
                                         Row("/dir", failreason::kCaseTwin)};
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] { return TraySaysNotSynced(world) && world.Remote().Image() == uploaded && FailedRows() == named; },
        kDeadline))
        << Describe(world) << "\n"
        << testsupport::DescribeDifference(uploaded, world.Remote().Image());
    EXPECT_FALSE(world.Window()->InStep());
    EXPECT_TRUE(Logged(log.Lines(), "tooltip 'Nuvet云盘 有项目未能同步'"));
    EXPECT_FALSE(Logged(log.Lines(), "tooltip 'Nuvet云盘 同步成功'")) << "never said to be in sync meanwhile";
    for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) {
        EXPECT_EQ(item.bLocal, 0u) << item.Path;  // uploads that did not happen
        EXPECT_EQ(item.bDelete, 0u) << item.Path;
        EXPECT_FALSE(item.Time.empty()) << item.Path;
        // A file shows its size on the disk.
        if (item.Path == "/case.txt") {
            EXPECT_EQ(item.Size, 23) << item.Path;
        }
    }

    // A later cycle (a change elsewhere, trees in agreement after it) names them again,
    // once each.
    world.Local().Write("/later.txt", "later");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] { return world.Remote().Image().count("/later.txt") != 0 && TraySaysNotSynced(world); }, kDeadline))
        << Describe(world);
    EXPECT_EQ(FailedRows(), named);

    // The user removes one twin, gives the other folder a name of its own and removes
    // the file whose name is not text: everything is in sync again, by itself.
    world.Local().Remove("/case.txt");
    world.Local().Rename("/dir", "/dir two");
    world.Local().Remove(kNotText);
    ASSERT_TRUE(world.WaitCycleEnd([&] { return TrayShowsInSync(world) && world.Window()->InStep(); }, kDeadline))
        << Describe(world);
    EXPECT_TRUE(FailedRows().empty()) << Describe(world);
    EXPECT_TRUE(testsupport::SameTrees(world.Local(), world.Remote()));
    EXPECT_EQ(world.Remote().Image().at("/dir two/two.txt"), "file:22");
    EXPECT_EQ(world.Remote().Image().at("/Case.txt"), "file:upper");
}

// An item that comes while the program runs is named as well, and a rename to a name the
// program can use lets it go to the server.
TEST(OrvaneUnsynced, AnItemMadeWhileRunningIsNamedAndGoesOnceRenamed) {
    OrvaneWorld world({}, {{"/Notes.txt", "first"}});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TrayShowsInSync(world); })) << Describe(world);

    world.Local().Write("/NOTES.txt", "second, clashing");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            return TraySaysNotSynced(world) &&
                   FailedRows() == std::vector<std::string>{Row("/NOTES.txt", failreason::kCaseTwin)};
        },
        kDeadline))
        << Describe(world);
    EXPECT_EQ(world.Remote().Image(), (testsupport::TreeImage{{"/Notes.txt", "file:first"}}));

    world.Local().Rename("/NOTES.txt", "/Notes 2.txt");
    ASSERT_TRUE(world.WaitCycleEnd([&] { return TrayShowsInSync(world) && world.Window()->InStep(); }, kDeadline))
        << Describe(world);
    EXPECT_TRUE(FailedRows().empty()) << Describe(world);
    EXPECT_EQ(world.Remote().Image(),
              (testsupport::TreeImage{{"/Notes.txt", "file:first"}, {"/Notes 2.txt", "file:second, clashing"}}));
}

// Two items whose names differ only in case, one listed and one not: the user removes
// one of them. The removal reaches the server, the other keeps its own name (listed and
// synchronised once it is the only one of its name), no conflict backup appears, and the
// tray never says "in sync" before the server holds what the folder holds. With two twins
// of the listed name, the first in byte order takes its place and the other is still
// named (the tray never says "in sync" while it is neither synchronised nor named); with
// the listed item removed on the server too while the program's removal is on its way, its
// twin goes to the server all the same and nothing is named.
TEST(OrvaneUnsynced, RemovingOneOfTwoCaseTwinsReachesTheServerAndKeepsTheOther) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> local;
        std::map<std::string, std::string> made;  // written once the program is in sync
        std::size_t named;                        // twins in the Failed tab before the removal
        std::string removed;
        // Another user removes it on the server too: kWhileSent while the program's delete
        // is on its way there; kFirst just before the local removal, so that the program
        // first hears of it at the commit run's look at the server.
        enum Server { kNo, kWhileSent, kFirst } serverToo;
        testsupport::TreeImage after;
        testsupport::TreeImage stillNamed;  // twins left local only, named in the Failed tab
    };
    const std::map<std::string, std::string> files{{"/Case.txt", "upper"}, {"/case.txt", "lower, another file"}};
    const std::map<std::string, std::string> folders{{"/Dir/one.txt", "1"}, {"/dir/two.txt", "22"}};
    const std::map<std::string, std::string> three{
        {"/REPORT.txt", "all upper"}, {"/Report.txt", "first upper"}, {"/report.txt", "all lower"}};
    const Case rows[] = {
        {"file twin, the listed one removed", files, {}, 1, "/Case.txt", Case::kNo,
         {{"/case.txt", "file:lower, another file"}}, {}},
        {"file twin, the twin removed", files, {}, 1, "/case.txt", Case::kNo, {{"/Case.txt", "file:upper"}}, {}},
        {"folder twin, the listed one removed", folders, {}, 1, "/Dir", Case::kNo,
         {{"/dir", "folder"}, {"/dir/two.txt", "file:22"}}, {}},
        {"folder twin, the twin removed", folders, {}, 1, "/dir", Case::kNo, {{"/Dir", "folder"}, {"/Dir/one.txt", "file:1"}}, {}},
        {"two file twins found by the scan, the listed one removed", three, {}, 2, "/REPORT.txt", Case::kNo,
         {{"/Report.txt", "file:first upper"}}, {{"/report.txt", "file:all lower"}}},
        {"two file twins made while running, the listed one removed", {{"/Report.txt", "listed"}},
         {{"/report.txt", "all lower"}, {"/REPORT.txt", "all upper"}}, 2, "/Report.txt", Case::kNo,
         {{"/REPORT.txt", "file:all upper"}}, {{"/report.txt", "file:all lower"}}},
        {"file twin, the listed one removed on both sides", files, {}, 1, "/Case.txt", Case::kWhileSent,
         {{"/case.txt", "file:lower, another file"}}, {}},
        {"folder twin, the listed one removed on both sides", folders, {}, 1, "/Dir", Case::kWhileSent,
         {{"/dir", "folder"}, {"/dir/two.txt", "file:22"}}, {}},
        // The commit run's look finds the item gone on both sides and takes the twin in:
        // it goes up in that run, digested, never failed at every poll.
        {"file twin, the listed one removed on the server first",
         {{"/Report.txt", "the synchronised report"}, {"/report.txt", "the local twin"}}, {}, 1, "/Report.txt",
         Case::kFirst, {{"/report.txt", "file:the local twin"}}, {}},
        {"folder twin, the listed one removed on the server first", folders, {}, 1, "/Dir", Case::kFirst,
         {{"/dir", "folder"}, {"/dir/two.txt", "file:22"}}, {}},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(row.name);
        OrvaneWorld world({}, row.local);
        // The server's removal is first seen by the commit run's look, not by a poll.
        if (row.serverToo == Case::kFirst) world.SetServerPollMs(3600 * 1000);
        ASSERT_TRUE(world.Start());
        if (!row.made.empty()) {
            ASSERT_TRUE(world.WaitInSync()) << Describe(world);
            for (const auto& [path, content] : row.made) world.Local().Write(path, content);
        }
        ASSERT_TRUE(
            world.WaitCycleEnd([&] { return TraySaysNotSynced(world) && FailedRows().size() == row.named; }, kDeadline))
            << Describe(world);

        if (row.serverToo == Case::kFirst) {
            world.Server().Remove(kAccount, row.removed, true);
            world.Local().Remove(row.removed);
        } else if (row.serverToo == Case::kWhileSent) {
            // The program's delete waits at the server while another user deletes the item
            // for good: the call finds nothing left to delete.
            testserver::Fault hold;
            hold.route = "delete";
            hold.kind = testserver::FaultKind::Delay;
            hold.delay = kDeadline;
            world.Server().InjectFault(hold);
            world.Local().Remove(row.removed);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Server().InFlight("delete") == 1; }, kDeadline))
                << Describe(world);
            world.Server().Remove(kAccount, row.removed, true);
            world.Server().ReleaseDelays();
        } else {
            world.Local().Remove(row.removed);
        }
        std::vector<std::string> named;
        testsupport::TreeImage localAfter = row.after;
        for (const auto& [path, content] : row.stillNamed) {
            named.push_back(Row(path, failreason::kCaseTwin));
            localAfter[path] = content;
        }
        std::string wrongTray;
        const auto settled = [&] {
            const testsupport::TreeImage remote = world.Remote().Image();
            if (TrayShowsInSync(world) && (remote != row.after || !named.empty()) && wrongTray.empty()) {
                wrongTray = "the tray said in sync while the server held " +
                            testsupport::DescribeDifference(row.after, remote) + " and the Failed tab named " +
                            std::to_string(FailedRows().size()) + " items";
            }
            const bool trayRight = named.empty() ? TrayShowsInSync(world) && world.Window()->InStep()
                                                 : TraySaysNotSynced(world);
            return trayRight && remote == row.after && FailedRows() == named;
        };
        ASSERT_TRUE(world.WaitCycleEnd(settled, kDeadline))
            << Describe(world) << "\n"
            << testsupport::DescribeDifference(row.after, world.Remote().Image());
        EXPECT_TRUE(wrongTray.empty()) << wrongTray;
        EXPECT_EQ(world.Local().Image(), localAfter);
        if (!named.empty()) {
            // A later cycle names the twin left over again, and still never says in sync.
            world.Local().Write("/later.txt", "later");
            testsupport::TreeImage withLater = row.after;
            withLater["/later.txt"] = "file:later";
            ASSERT_TRUE(world.WaitCycleEnd(
                [&] { return world.Remote().Image() == withLater && TraySaysNotSynced(world) && FailedRows() == named; },
                kDeadline))
                << Describe(world);
            EXPECT_TRUE(wrongTray.empty()) << wrongTray;
        }
    }
}

// Server items whose local names a link to a folder elsewhere, a link to a file elsewhere
// and a FIFO hold: none of them comes down (nothing is written through the links or over
// them, nothing is deleted on either side), the Failed tab names each server item once
// (a folder stands for what it holds), and the tray never says "in sync"; later polls keep
// it so without asking the server for them. Once the user removes the links and the FIFO
// the items come down and the program is in sync by itself; a file replaced by a link
// later is named in the same way and stays on the server.
TEST(OrvaneUnsynced, AServerItemWhoseLocalNameALinkHoldsIsNamedUntilTheLinkGoes) {
    OrvaneWorld world({{"/inner/a.txt", "the server's a"},
                       {"/inner/deep/b.txt", "the server's b"},
                       {"/f.lnk", "the server's file"},
                       {"/pipe", "the server's pipe.txt"},
                       {"/plain.txt", "plain"}});
    const testsupport::TreeImage serverBefore = world.Remote().Image();
    const fs::path sync = world.SyncFolder();
    const fs::path elsewhere = world.Box().Dir("elsewhere");
    testsupport::WriteFile(elsewhere / "own.txt", "the linked folder's own");
    const testsupport::LocalSide elsewhereSide(elsewhere);
    const testsupport::TreeImage elsewhereBefore = elsewhereSide.Image();
    const fs::path target = world.Box().Root() / "target.txt";
    testsupport::WriteFile(target, "the linked file's own");
    fs::create_directory_symlink(elsewhere, sync / "inner");
    fs::create_symlink(target, sync / "f.lnk");
    ASSERT_EQ(mkfifo((sync / "pipe").c_str(), 0600), 0);
    const auto untouched = [&] {
        EXPECT_TRUE(fs::is_symlink(sync / "inner"));
        EXPECT_EQ(fs::read_symlink(sync / "inner"), elsewhere);
        EXPECT_EQ(elsewhereSide.Image(), elsewhereBefore) << "nothing is written through the link";
        EXPECT_TRUE(fs::is_symlink(sync / "f.lnk"));
        EXPECT_EQ(fs::read_symlink(sync / "f.lnk"), target);
        EXPECT_EQ(testsupport::ReadFile(target), "the linked file's own");
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(sync / "pipe")));
        EXPECT_EQ(world.Remote().Image(), serverBefore) << "nothing on the server is touched";
    };
    ASSERT_TRUE(world.Start());
    LogCapture log;

    const std::vector<std::string> named{Row("/f.lnk", failreason::kLinkInPlace),
                                         Row("/inner", failreason::kLinkInPlace),
                                         Row("/pipe", failreason::kLinkInPlace)};
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] { return TraySaysNotSynced(world) && FailedRows() == named && fs::exists(sync / "plain.txt"); },
        kDeadline))
        << Describe(world);
    EXPECT_FALSE(world.Window()->InStep());
    for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) {
        EXPECT_EQ(item.bLocal, 1u) << item.Path;  // downloads that did not happen
        EXPECT_EQ(item.bDelete, 0u) << item.Path;
        // A file shows its size on the server; the folder none.
        EXPECT_EQ(item.Size, item.Path == "/f.lnk" ? 17 : item.Path == "/pipe" ? 21 : 0) << item.Path;
    }
    untouched();

    // The polls that follow end cycles of their own: each names them again, and none asks
    // the server for them.
    int ends = 0;
    ASSERT_TRUE(world.WaitCycleEnd([&] { return ++ends > 3; }, kDeadline));
    EXPECT_TRUE(TraySaysNotSynced(world)) << Describe(world);
    EXPECT_EQ(FailedRows(), named);
    EXPECT_FALSE(world.Window()->InStep());
    EXPECT_EQ(world.Server().Requests("content").size(), 1u) << "only plain.txt came down";
    EXPECT_FALSE(Logged(log.Lines(), "tooltip 'Nuvet云盘 同步成功'")) << "never said to be in sync meanwhile";
    untouched();

    // The user removes the links and the FIFO: the server's items come down in the cycle
    // that takes the removals in, which never ends "in sync" without them.
    fs::remove(sync / "inner");
    fs::remove(sync / "f.lnk");
    fs::remove(sync / "pipe");
    std::string wrongTray;
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const bool inSync = TrayShowsInSync(world);
            const testsupport::TreeImage local = world.Local().Image();
            if (inSync && local != serverBefore && wrongTray.empty()) {
                wrongTray = "the tray said in sync while the folder lacked\n" +
                            testsupport::DescribeDifference(local, serverBefore);
            }
            return inSync && world.Window()->InStep() && FailedRows().empty() && local == serverBefore;
        },
        kDeadline))
        << Describe(world) << "\n"
        << testsupport::DescribeDifference(world.Local().Image(), serverBefore);
    EXPECT_TRUE(wrongTray.empty()) << wrongTray;
    EXPECT_EQ(world.Remote().Image(), serverBefore);
    EXPECT_EQ(elsewhereSide.Image(), elsewhereBefore);
    EXPECT_EQ(testsupport::ReadFile(target), "the linked file's own");

    // A synchronised file replaced by a link: named again, deleted on neither side.
    fs::remove(sync / "f.lnk");
    fs::create_symlink(target, sync / "f.lnk");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            return TraySaysNotSynced(world) &&
                   FailedRows() == std::vector<std::string>{Row("/f.lnk", failreason::kLinkInPlace)};
        },
        kDeadline))
        << Describe(world);
    EXPECT_EQ(world.Remote().Image(), serverBefore);
    EXPECT_EQ(fs::read_symlink(sync / "f.lnk"), target);
    EXPECT_EQ(testsupport::ReadFile(target), "the linked file's own");
    fs::remove(sync / "f.lnk");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] { return TrayShowsInSync(world) && world.Window()->InStep() && world.Local().Image() == serverBefore; },
        kDeadline))
        << Describe(world);
}
