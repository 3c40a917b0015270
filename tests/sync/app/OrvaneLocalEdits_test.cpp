// Local edits the sync program must never lose, end to end against the test server: an
// edit made right after the program wrote the same file, new items in a folder renamed
// just after, and names the records cannot carry. Every case ends with the local folder
// equal to the server's tree.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneWorld.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "sync/common/FeedLists.h"
#include "sync/engine/FailReasons.h"

using namespace orvanetest;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::string Describe(OrvaneWorld& world) {
    return testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image());
}

// A gap between two steps of the user (the timing a case reproduces), not a wait.
void Gap(milliseconds gap) { std::this_thread::sleep_for(gap); }

// Both sides hold `path` and every other item only as a conflict backup beside it, with
// the contents `versions` between them: nothing of either version was lost.
bool BothVersionsKept(OrvaneWorld& world, const std::string& path, const std::set<std::string>& versions) {
    const TreeImage local = world.Local().Image();
    if (local != world.Remote().Image() || local.count(path) == 0) return false;
    std::set<std::string> seen;
    for (const auto& [item, value] : local) {
        if (value == "folder") continue;
        if (item != path && item.find("冲突备份") == std::string::npos) return false;
        seen.insert(value);
    }
    return seen == versions;
}

// The local image without the items whose names hold '\\' (they take no part).
TreeImage SyncableImage(const TreeImage& image) {
    TreeImage out;
    for (const auto& [path, value] : image) {
        if (path.find('\\') == std::string::npos) out.emplace(path, value);
    }
    return out;
}

bool AnyUploadCarries(OrvaneWorld& world, const std::string& content) {
    for (const testserver::LoggedRequest& request : world.Server().Requests("upload")) {
        for (const testserver::LoggedPart& part : request.parts) {
            if (part.name == "Filedata" && part.content == content) return true;
        }
    }
    return false;
}

// Waits until the program is idle after a successful commit run and the server holds the
// local tree (less the items whose names hold '\\').
// In step, or as far as it can be: everything else is synchronised, and each local name
// holding '\\' (which cannot be) is named as not synchronised, with the tray saying so.
bool WaitInStep(OrvaneWorld& world) {
    return world.WaitCycleEnd(
        [&] {
            COrvaneDlg* window = world.Window();
            const TreeImage local = world.Local().Image();
            if (window == nullptr || SyncableImage(local) != world.Remote().Image()) return false;
            std::vector<std::string> unsynced;
            for (const auto& [path, value] : local) {
                if (path.find('\\') != std::string::npos) unsynced.push_back(path);
            }
            if (unsynced.empty()) return window->CommitState() == 2;
            std::vector<std::string> named;
            for (const SyncDoneItem& row : CStateDoneFailedPage::Snapshot()) {
                if (row.Reason == failreason::kNameUnsyncable) named.push_back(row.Path);
            }
            return window->CommitState() == 0 && !window->InStep() && named == unsynced &&
                   world.Tray().Snapshot().tooltipKey == "Nuvet云盘 有项目未能同步";
        },
        seconds(60));
}

// Waits until the server was listed `count` more times and both sides are in step.
bool InSyncAfterInventories(OrvaneWorld& world, std::size_t count) {
    const std::size_t listed = world.Server().Requests("allChildNodes").size();
    return testsupport::WaitUntil(
               [&] { return world.Server().Requests("allChildNodes").size() >= listed + count; }, seconds(60)) &&
           WaitInStep(world);
}

}  // namespace

// The echo filter, end to end: the program's own download is not taken for a local edit,
// and the user's edit of that file is kept however soon after the download it comes.
TEST(OrvaneLocalEdits, EditsRightAfterTheProgramWroteTheFileAreKept) {
    enum class Step { None, WriteAfter, SaveByRenameAfter };
    struct Case {
        const char* what;
        Step step;
        const char* expected;  // the file's content on both sides in the end
    };
    const Case cases[] = {
        {"own write", Step::None, "server v2"},
        {"user write 100 ms after", Step::WriteAfter, "user v3"},
        {"user save by rename into place 100 ms after", Step::SaveByRenameAfter, "user v3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneWorld world({{"/b.txt", "server v1"}}, {});
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << Describe(world);
        world.Server().ClearRequests();

        world.Remote().Write("/b.txt", "server v2");
        ASSERT_TRUE(world.WaitCycleEnd([&] { return world.Local().Image()["/b.txt"] == "file:server v2"; },
                                           seconds(60)))
            << Describe(world);
        switch (c.step) {
            case Step::None:
                break;
            case Step::WriteAfter:
                Gap(milliseconds(100));
                world.Local().Write("/b.txt", "user v3");
                break;
            case Step::SaveByRenameAfter:
                Gap(milliseconds(100));
                world.Local().Write("/b.txt.new", "user v3");
                world.Local().Rename("/b.txt.new", "/b.txt");
                break;
        }
        const TreeImage expected = {{"/b.txt", std::string("file:") + c.expected}};
        ASSERT_TRUE(world.WaitBothEqual(expected)) << Describe(world);
        // Still so after further inventories: nothing undone, nothing sent back and forth.
        ASSERT_TRUE(InSyncAfterInventories(world, 2)) << Describe(world);
        EXPECT_EQ(world.Local().Image(), expected);
        if (c.step == Step::None) {
            EXPECT_TRUE(world.Server().Requests("upload").empty());
        }
        EXPECT_EQ(world.Exit(), 0);
    }
}

// Another user moves a file into a new folder on the server (the folder it left keeps
// another file, so the folder is not taken for a copy): the program makes the folder here
// and goes on to move its own copy of the file into it. At that moment the local user
// moves a file of their own into the new folder (the program is held right after its mkdir
// until the watcher has reported the user's move). That file reaches the server, nothing
// is lost on either side, and the tray says "in sync" only once both sides agree.
TEST(OrvaneLocalEdits, AFileMovedIntoAFolderTheProgramJustMadeReachesTheServer) {
    OrvaneWorld world(
        {{"/src/y.txt", "the server's file"}, {"/src/z.txt", "stays"}, {"/old/x.txt", "the user's file"}}, {});
    std::atomic<bool> held{false};
    std::atomic<bool> reported{false};
    world.SetAfterLocalOperation([&](const SyncOperation& op) {
        if (op.opCode != 1 || op.path1 != SyncOperation::CanonicalPath("/dst") || held.exchange(true)) return;
        world.Local().Rename("/old/x.txt", "/dst/x.txt");
        COrvaneApp* app = world.App();
        reported = testsupport::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> queue(app->changeListLock);
                for (const LocalChangeRecord& change : app->localChanges) {
                    if (change.kind == kLocalAdded && change.pathKey == "\\dst\\x.txt") return true;
                }
                return false;
            },
            seconds(60));
    });
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    world.Remote().Mkdir("/dst");
    world.Remote().Rename("/src/y.txt", "/dst/y.txt");
    const TreeImage expected = {{"/dst", "folder"},
                                {"/dst/x.txt", "file:the user's file"},
                                {"/dst/y.txt", "file:the server's file"},
                                {"/old", "folder"},
                                {"/src", "folder"},
                                {"/src/z.txt", "file:stays"}};
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            return world.Local().Image() == expected && world.Remote().Image() == expected &&
                   world.TrayShowsInSync() && world.Window()->InStep();
        },
        seconds(60)))
        << Describe(world) << "\n"
        << world.DescribeTray() << "\nlocal " << testing::PrintToString(world.Local().Image());
    EXPECT_TRUE(held) << "the program never made the folder itself";
    EXPECT_TRUE(reported) << "the watcher never reported the user's move";
    EXPECT_TRUE(OrvaneWorld::FailedRows().empty());
    // Still so after further inventories: the file is in the trees, not only on the server.
    ASSERT_TRUE(InSyncAfterInventories(world, 2)) << Describe(world);
    EXPECT_EQ(world.Remote().Image(), expected);
    EXPECT_EQ(world.Exit(), 0);
}

// A user's edit while the program downloads a newer server version of the same file: the
// download does not overwrite it; both versions are kept.
TEST(OrvaneLocalEdits, EditDuringADownloadKeepsBothVersions) {
    OrvaneWorld world({{"/b.txt", "server v1"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    testserver::Fault hold;
    hold.route = "content";
    hold.kind = testserver::FaultKind::Delay;
    hold.delay = seconds(60);
    world.Server().InjectFault(hold);
    world.Remote().Write("/b.txt", "server v2");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Server().InFlight("content") == 1; }, seconds(60)));
    world.Local().Write("/b.txt", "user v2");
    world.Server().ReleaseDelays();

    ASSERT_TRUE(world.WaitCycleEnd(
        [&] { return BothVersionsKept(world, "/b.txt", {"file:server v2", "file:user v2"}); }, seconds(60)))
        << Describe(world);
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_EQ(world.Exit(), 0);
}

// mkdir A/new; echo x > A/new/f.txt; mv A B, quickly or slowly: the new items reach the
// server under B with the rest of the folder.
TEST(OrvaneLocalEdits, NewItemsInAFolderRenamedJustAfterReachTheServer) {
    for (const milliseconds gap : {milliseconds(50), milliseconds(600)}) {
        SCOPED_TRACE("steps " + std::to_string(gap.count()) + " ms apart");
        OrvaneWorld world({{"/A/k.txt", "k"}}, {});
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << Describe(world);

        world.Local().Mkdir("/A/new");
        Gap(gap);
        world.Local().Write("/A/new/f.txt", "x");
        Gap(gap);
        world.Local().Rename("/A", "/B");

        const TreeImage expected = {
            {"/B", "folder"}, {"/B/k.txt", "file:k"}, {"/B/new", "folder"}, {"/B/new/f.txt", "file:x"}};
        ASSERT_TRUE(world.WaitBothEqual(expected)) << Describe(world);
        ASSERT_TRUE(InSyncAfterInventories(world, 2)) << Describe(world);
        EXPECT_EQ(world.Remote().Image(), expected);
        EXPECT_EQ(world.Exit(), 0);
    }
}

// "sub\inner.txt" is a legal name here, but not a path: it is never uploaded, never taken
// for "sub/inner.txt" (whose changes go both ways as usual), and its removal deletes
// nothing on the server. Whether the scan meets it at start or the watcher reports it.
TEST(OrvaneLocalEdits, NameHoldingABackslashNeverMapsOntoAnotherItem) {
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "there at start" : "made while running");
        std::map<std::string, std::string> localSeed = {{"/sub/inner.txt", "real"}};
        if (atStart) localSeed["/sub\\inner.txt"] = "odd";
        OrvaneWorld world({{"/sub/inner.txt", "real"}}, localSeed);
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(WaitInStep(world)) << Describe(world);
        if (!atStart) world.Local().Write("/sub\\inner.txt", "odd");
        const auto expect = [&](const TreeImage& expected) {
            return world.WaitCycleEnd(
                       [&] {
                           return world.Remote().Image() == expected &&
                                  SyncableImage(world.Local().Image()) == expected;
                       },
                       seconds(60)) &&
                   InSyncAfterInventories(world, 2) && world.Remote().Image() == expected &&
                   world.Local().Image()["/sub\\inner.txt"] == "file:odd";
        };

        // The real file's changes go both ways.
        world.Local().Write("/sub/inner.txt", "real, edited");
        ASSERT_TRUE(expect({{"/sub", "folder"}, {"/sub/inner.txt", "file:real, edited"}})) << Describe(world);
        world.Remote().Write("/sub/inner.txt", "real, edited on the server");
        ASSERT_TRUE(expect({{"/sub", "folder"}, {"/sub/inner.txt", "file:real, edited on the server"}}))
            << Describe(world);

        // Renamed to a name that can be synchronised, it is a new item there; the real
        // file stays where it is.
        world.Local().Rename("/sub\\inner.txt", "/x.txt");
        ASSERT_TRUE(world.WaitCycleEnd([&] { return world.Remote().Image()["/x.txt"] == "file:odd"; },
                                           seconds(60)))
            << Describe(world);
        ASSERT_TRUE(InSyncAfterInventories(world, 2)) << Describe(world);
        EXPECT_EQ(world.Remote().Image()["/sub/inner.txt"], "file:real, edited on the server");
        world.Local().Remove("/x.txt");
        world.Local().Write("/sub\\inner.txt", "odd");
        const TreeImage real = {{"/sub", "folder"}, {"/sub/inner.txt", "file:real, edited on the server"}};
        ASSERT_TRUE(expect(real)) << Describe(world);

        // The odd file's removal is not the real file's; the real file's removal is, also
        // when it happened while the program was not running.
        world.Server().ClearRequests();
        world.Local().Remove("/sub\\inner.txt");
        ASSERT_TRUE(InSyncAfterInventories(world, 2)) << Describe(world);
        EXPECT_TRUE(world.Server().Requests("delete").empty());
        EXPECT_EQ(world.Remote().Image(), real);
        world.Local().Write("/sub\\inner.txt", "odd");
        EXPECT_EQ(world.Exit(), 0);
        world.Local().Remove("/sub/inner.txt");
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(expect({{"/sub", "folder"}})) << Describe(world);
        EXPECT_FALSE(AnyUploadCarries(world, "odd"));
        EXPECT_EQ(world.Exit(), 0);
    }
}

// A net under the watch: local changes whose reports the watch lost (an edit that keeps
// the file's size, a new file, a removal) reach the server by the rescan of the sync
// folder at intervals (a second and a half here), and the tray is in step after it.
// Without the rescan the same lost changes stay local: the reports really were lost.
TEST(OrvaneLocalEdits, ChangesTheWatchLostReachTheServerByTheRescan) {
    for (const std::uint32_t rescanMs : {0u, 1500u}) {
        SCOPED_TRACE("rescan every " + std::to_string(rescanMs) + " ms");
        const std::map<std::string, std::string> seed = {
            {"/a.txt", "aaa"}, {"/docs/b.txt", "bbb"}, {"/docs/gone.txt", "gone"}};
        OrvaneWorld world(seed, {});
        world.SetLocalRescanMs(rescanMs);
        std::atomic<bool> losing{false};
        std::atomic<int> lost{0};
        world.LoseWatchReports([&](const std::string& path) {
            const bool lose = losing && (path == "\\a.txt" || path == "\\docs" || path == "\\docs\\new.txt" ||
                                         path == "\\docs\\gone.txt");
            if (lose) ++lost;
            return lose;
        });
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << Describe(world);

        losing = true;
        world.Local().Write("/a.txt", "AAA");
        world.Local().Write("/docs/new.txt", "new");
        world.Local().Remove("/docs/gone.txt");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return lost.load() >= 3; }, seconds(60))) << lost.load();

        const TreeImage before = {{"/a.txt", "file:aaa"},
                                  {"/docs", "folder"},
                                  {"/docs/b.txt", "file:bbb"},
                                  {"/docs/gone.txt", "file:gone"}};
        const TreeImage after = {
            {"/a.txt", "file:AAA"}, {"/docs", "folder"}, {"/docs/b.txt", "file:bbb"}, {"/docs/new.txt", "file:new"}};
        if (rescanMs == 0) {
            const std::size_t listed = world.Server().Requests("allChildNodes").size();
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return world.Server().Requests("allChildNodes").size() >= listed + 4; }, seconds(60)));
            EXPECT_EQ(world.Remote().Image(), before);
        } else {
            ASSERT_TRUE(world.WaitCycleEnd([&] { return world.Remote().Image() == after; }, seconds(60)))
                << Describe(world);
            ASSERT_TRUE(world.WaitInSync()) << Describe(world);
            EXPECT_TRUE(world.WaitCycleEnd([&] { return world.TrayShowsInSync(); }, seconds(60))) << world.DescribeTray();
            EXPECT_TRUE(OrvaneWorld::FailedRows().empty());
        }
        EXPECT_EQ(world.Local().Image(), after);
        EXPECT_EQ(world.Exit(), 0);
    }
}

// Another client copies the folder /F to /G on the server. /G's content equals the local
// /F, so the program makes the local /G by copying the local folder. The user saves files
// into the local /G at once (while the copy is still the program's operation) and through
// the first second after: each is the user's, reaches the server at the next cycle (the
// interval rescan is off), and the tray never says "in step" while one is only local. The
// program's own copies are not uploaded.
TEST(OrvaneLocalEdits, FilesSavedIntoAFolderTheProgramCopiedReachTheServer) {
    OrvaneWorld world({{"/F/a.txt", "alpha"}, {"/F/sub/b.txt", "beta"}}, {});
    world.SetLocalRescanMs(0);
    std::atomic<bool> copied{false};
    std::atomic<bool> reported{false};
    std::atomic<bool> allSaved{false};
    std::thread later;
    world.SetAfterLocalOperation([&](const SyncOperation& op) {
        if (op.opCode != 5 || op.path2 != SyncOperation::CanonicalPath("/G") || copied.exchange(true)) return;
        world.Local().Write("/G/at once.txt", "saved at once");
        COrvaneApp* app = world.App();
        reported = testsupport::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> queue(app->changeListLock);
                for (const LocalChangeRecord& change : app->localChanges) {
                    if (change.pathKey == "\\g\\at once.txt") return true;
                }
                return false;
            },
            seconds(60));
        // The user goes on saving after the copy, at the moments the fault was seen at.
        later = std::thread([&world, &allSaved] {
            const std::pair<int, const char*> saves[] = {
                {150, "/G/150 ms.txt"}, {200, "/G/sub/350 ms.txt"}, {200, "/G/550 ms.txt"}, {350, "/G/900 ms.txt"}};
            for (const auto& [gap, path] : saves) {
                Gap(milliseconds(gap));
                world.Local().Write(path, std::string("saved ") + path);
            }
            allSaved = true;
        });
    });
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    // The other client's copy, seen whole by the program's next inventory.
    testserver::Fault hold;
    hold.route = "allChildNodes";
    hold.kind = testserver::FaultKind::Delay;
    hold.delay = seconds(60);
    world.Server().InjectFault(hold);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Server().InFlight("allChildNodes") >= 1; }, seconds(60)));
    world.Remote().Write("/G/a.txt", "alpha");
    world.Remote().Write("/G/sub/b.txt", "beta");
    world.Server().ClearFaults();
    world.Server().ReleaseDelays();

    const std::vector<std::string> saved = {"/G/at once.txt", "/G/150 ms.txt", "/G/sub/350 ms.txt", "/G/550 ms.txt",
                                            "/G/900 ms.txt"};
    // A file only local at two cycle ends in a row with the tray "in step" both times was
    // left out of the cycle (one cycle end may come between a save and its report).
    std::set<std::string> onlyLocalInStep;
    std::string claimed;
    const bool settled = world.WaitCycleEnd(
        [&] {
            const TreeImage local = world.Local().Image();
            const TreeImage remote = world.Remote().Image();
            const bool inStep = world.TrayShowsInSync();
            std::set<std::string> now;
            for (const std::string& path : saved) {
                if (local.count(path) != 0 && remote.count(path) == 0 && inStep) now.insert(path);
            }
            for (const std::string& path : now) {
                if (onlyLocalInStep.count(path) != 0 && claimed.empty()) {
                    claimed = path + " only local while " + world.DescribeTray();
                }
            }
            onlyLocalInStep = std::move(now);
            if (!allSaved) return false;
            for (const std::string& path : saved) {
                if (remote.count(path) == 0) return false;
            }
            return local == remote && inStep;
        },
        seconds(60));
    if (copied) {
        testsupport::WaitUntil([&] { return allSaved.load(); }, seconds(60));
        if (later.joinable()) later.join();
    }
    ASSERT_TRUE(settled) << Describe(world) << "\n" << world.DescribeTray();
    EXPECT_TRUE(claimed.empty()) << claimed;
    EXPECT_TRUE(copied) << "the program never copied the folder itself";
    EXPECT_TRUE(reported) << "the file saved at once was never queued";
    EXPECT_TRUE(OrvaneWorld::FailedRows().empty());
    // The program's own copies are not uploaded again; each of the user's files once.
    EXPECT_FALSE(AnyUploadCarries(world, "alpha"));
    EXPECT_FALSE(AnyUploadCarries(world, "beta"));
    for (const std::string& path : saved) {
        EXPECT_TRUE(AnyUploadCarries(world, path == "/G/at once.txt" ? "saved at once" : "saved " + path)) << path;
    }
    EXPECT_EQ(world.Exit(), 0);
}
