// Local edits the sync program must never lose, end to end against the test server: an
// edit made right after the program wrote the same file, new items in a folder renamed
// just after, and names the records cannot carry. Every case ends with the local folder
// equal to the server's tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneWorld.h"
#include "support/sandbox.h"
#include "support/synclogcapture.h"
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

// One step of the user's right after an operation of the program's: a file saved at `path`
// (its content "saved <path>"), or, with `from`, the file at `from` moved there.
struct UserStep {
    int gapMs;  // after the step before (the first step is taken at once, inside the hold)
    std::string path;
    std::string from;
};

// The user's steps after the program's first operation that `ours` names. The first step
// is taken while the program's commit-to-local thread is held right after the operation,
// and the thread is held until the watch's report of it is queued; the others follow on
// a thread of their own at their gaps (the timing a case reproduces). `otherRoad` (may be
// empty) names an operation by which the program reached the same end another way (the
// case's premise did not hold): OtherRoad() tells whether it came before any of `ours`.
class UserRightAfter {
public:
    UserRightAfter(OrvaneWorld& world, std::function<bool(const SyncOperation&)> ours, std::vector<UserStep> steps,
                   std::function<bool(const SyncOperation&)> otherRoad = {})
        : world_(world), steps_(std::move(steps)) {
        world.SetAfterLocalOperation([this, ours = std::move(ours), otherRoad = std::move(otherRoad)](
                                         const SyncOperation& op) {
            if (!ours(op)) {
                if (otherRoad && otherRoad(op) && !matched_) otherRoad_ = true;
                return;
            }
            if (otherRoad_ || matched_.exchange(true)) return;
            Take(steps_.front());
            reported_ = testsupport::WaitUntil([&] { return Queued(steps_.front().path); }, seconds(60));
            later_ = std::thread([this] {
                for (std::size_t i = 1; i < steps_.size(); ++i) {
                    Gap(milliseconds(steps_[i].gapMs));
                    Take(steps_[i]);
                }
                allTaken_ = true;
            });
        });
    }
    UserRightAfter(const UserRightAfter&) = delete;
    UserRightAfter& operator=(const UserRightAfter&) = delete;
    ~UserRightAfter() { Join(); }

    bool Matched() const { return matched_; }
    bool OtherRoad() const { return otherRoad_; }
    bool Reported() const { return reported_; }
    bool AllTaken() const { return allTaken_; }
    const std::vector<UserStep>& Steps() const { return steps_; }
    void Join() {
        if (matched_) testsupport::WaitUntil([&] { return allTaken_.load(); }, seconds(60));
        if (later_.joinable()) later_.join();
    }

private:
    void Take(const UserStep& step) {
        if (step.from.empty()) world_.Local().Write(step.path, "saved " + step.path);
        else world_.Local().Rename(step.from, step.path);
    }
    bool Queued(const std::string& path) {
        const std::string key = SyncOperation::CanonicalPath(path);
        COrvaneApp* app = world_.App();
        std::lock_guard<std::mutex> queue(app->changeListLock);
        for (const LocalChangeRecord& change : app->localChanges) {
            if (SyncOperation::CanonicalPath(change.path) == key) return true;
            if (!change.newPath.empty() && SyncOperation::CanonicalPath(change.newPath) == key) return true;
        }
        return false;
    }

    OrvaneWorld& world_;
    std::vector<UserStep> steps_;
    std::atomic<bool> matched_{false};
    std::atomic<bool> otherRoad_{false};
    std::atomic<bool> reported_{false};
    std::atomic<bool> allTaken_{false};
    std::thread later_;
};

// The program's log lines of its operations and of the reports it dropped as its own.
std::string OperationsAndDrops(LogCapture& log) {
    std::string out;
    for (const std::string& line : log.Lines()) {
        if (line.find("operation") != std::string::npos || line.find("Own change") != std::string::npos) {
            out += line + "\n";
        }
    }
    return out;
}

// Holds the program's next inventory while `change` changes the sides, so that the
// inventory sees the change whole. Every listing asked meanwhile is held (a local change
// breaks the inventory under way off, and the program asks again at once): each answers
// only once the whole change is made.
void DuringOneInventory(OrvaneWorld& world, const std::function<void()>& change) {
    testserver::Fault hold;
    hold.route = "allChildNodes";
    hold.kind = testserver::FaultKind::Delay;
    hold.delay = seconds(60);
    hold.count = testserver::kEveryRequest;
    world.Server().InjectFault(hold);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Server().InFlight("allChildNodes") >= 1; }, seconds(60)));
    change();
    world.Server().ClearFaults();
    world.Server().ReleaseDelays();
}

// Waits until every step of the user's is on the server (a moved file at its new place
// only) and both sides are in step, the tray saying so. A file of the user's only local
// (or moved locally, still at its old place on the server) at two cycle ends in a row with
// the tray "in step" both times was left out of the cycle (one cycle end may come between
// a step and its report): `claimed` names it.
bool UserStepsReachTheServer(OrvaneWorld& world, const UserRightAfter& user, std::string& claimed) {
    std::set<std::string> behindInStep;
    return world.WaitCycleEnd(
        [&] {
            const TreeImage local = world.Local().Image();
            const TreeImage remote = world.Remote().Image();
            const bool inStep = world.TrayShowsInSync();
            std::set<std::string> now;
            for (const UserStep& step : user.Steps()) {
                const bool onlyLocal = local.count(step.path) != 0 && remote.count(step.path) == 0;
                const bool leftBehind = !step.from.empty() && local.count(step.from) == 0 && remote.count(step.from) != 0;
                if ((onlyLocal || leftBehind) && inStep) now.insert(step.path);
            }
            for (const std::string& path : now) {
                if (behindInStep.count(path) != 0 && claimed.empty()) {
                    claimed = path + " only local while " + world.DescribeTray();
                }
            }
            behindInStep = std::move(now);
            if (user.OtherRoad() && !user.Matched()) return true;  // the case's premise did not hold
            if (!user.AllTaken()) return false;
            for (const UserStep& step : user.Steps()) {
                if (remote.count(step.path) == 0 || (!step.from.empty() && remote.count(step.from) != 0)) return false;
            }
            return local == remote && inStep;
        },
        seconds(60));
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

// The user changes a file the program has just downloaded, right after the download
// (within the moments the program takes the watcher's reports of that file for its own),
// keeping its size and putting its modification time back (a rewrite followed by
// `touch -r`, as `cp -p` of another file onto it does): the change reaches the server,
// whether the watch reports it (the echo filter judges it by the file's change time, which
// the program noted after its own rename) or loses it (the interval rescan reads the file
// again on its change time). The program's own download is still not sent back.
TEST(OrvaneLocalEdits, AnEditThatPutsTheTimeBackReachesTheServer) {
    struct Case {
        const char* what;
        bool watchLoses;
        std::uint32_t rescanMs;
    };
    const Case cases[] = {
        {"reported by the watch", false, 0},
        {"lost by the watch, found by the rescan", true, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneWorld world({{"/b.txt", "server v1"}}, {});
        world.SetLocalRescanMs(c.rescanMs);
        std::atomic<bool> losing{false};
        std::atomic<int> lost{0};
        world.LoseWatchReports([&](const std::string& path) {
            const bool lose = losing && path == "\\b.txt";
            if (lose) ++lost;
            return lose;
        });
        // The edit, taken on the program's commit-to-local thread held right after its
        // download of the file.
        std::atomic<bool> armed{false};
        std::atomic<bool> edited{false};
        std::string failure;
        world.SetAfterLocalOperation([&](const SyncOperation& op) {
            if (!armed || op.opCode != 2 || op.path1 != SyncOperation::CanonicalPath("/b.txt") ||
                edited.exchange(true)) {
                return;
            }
            losing = c.watchLoses;
            const fs::path file = world.SyncFolder() / "b.txt";
            struct stat placed {};
            if (::lstat(file.c_str(), &placed) != 0) {
                failure = "the downloaded file is not there";
                return;
            }
            // An edit in a later tick of the file system's clock than the download (one in
            // the same tick, on a file system with coarse times, gets the same change time).
            testsupport::WaitUntil(
                [&] {
                    timespec now{};
                    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                    return now.tv_sec > placed.st_ctim.tv_sec ||
                           (now.tv_sec == placed.st_ctim.tv_sec && now.tv_nsec > placed.st_ctim.tv_nsec);
                },
                seconds(5));
            {
                std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
                out << "SERVER V2";  // the same size, in the same file
            }
            const timespec times[2] = {{0, UTIME_OMIT}, placed.st_mtim};
            struct stat after {};
            if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
                ::lstat(file.c_str(), &after) != 0 || after.st_size != placed.st_size ||
                after.st_mtim.tv_sec != placed.st_mtim.tv_sec || after.st_mtim.tv_nsec != placed.st_mtim.tv_nsec ||
                after.st_ino != placed.st_ino) {
                failure = "the edit did not keep the size, time and identity";
            }
        });
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << Describe(world);
        world.Server().ClearRequests();

        armed = true;
        world.Remote().Write("/b.txt", "server v2");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return edited.load(); }, seconds(60))) << Describe(world);
        ASSERT_TRUE(failure.empty()) << failure;
        if (c.watchLoses) {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return lost.load() >= 1; }, seconds(60)));
        }

        const TreeImage expected = {{"/b.txt", "file:SERVER V2"}};
        ASSERT_TRUE(world.WaitBothEqual(expected)) << Describe(world);
        ASSERT_TRUE(InSyncAfterInventories(world, 2)) << Describe(world);
        EXPECT_EQ(world.Local().Image(), expected);
        EXPECT_FALSE(AnyUploadCarries(world, "server v2"));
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
    // The user goes on saving after the copy, at the moments the fault was seen at.
    UserRightAfter user(
        world, [](const SyncOperation& op) { return op.opCode == 5 && op.path2 == SyncOperation::CanonicalPath("/G"); },
        {{0, "/G/at once.txt", ""},
         {150, "/G/150 ms.txt", ""},
         {200, "/G/sub/350 ms.txt", ""},
         {200, "/G/550 ms.txt", ""},
         {350, "/G/900 ms.txt", ""}});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    // The other client's copy, seen whole by the program's next inventory.
    DuringOneInventory(world, [&] {
        world.Remote().Write("/G/a.txt", "alpha");
        world.Remote().Write("/G/sub/b.txt", "beta");
    });

    std::string claimed;
    const bool settled = UserStepsReachTheServer(world, user, claimed);
    user.Join();
    ASSERT_TRUE(settled) << Describe(world) << "\n" << world.DescribeTray();
    EXPECT_TRUE(claimed.empty()) << claimed;
    EXPECT_TRUE(user.Matched()) << "the program never copied the folder itself";
    EXPECT_TRUE(user.Reported()) << "the file saved at once was never queued";
    EXPECT_TRUE(OrvaneWorld::FailedRows().empty());
    // The program's own copies are not uploaded again; each of the user's files once.
    EXPECT_FALSE(AnyUploadCarries(world, "alpha"));
    EXPECT_FALSE(AnyUploadCarries(world, "beta"));
    for (const UserStep& step : user.Steps()) {
        EXPECT_TRUE(AnyUploadCarries(world, "saved " + step.path)) << step.path;
    }
    EXPECT_EQ(world.Exit(), 0);
}

namespace {

// One case of UserStepsInAFolderTheProgramPlacedReachTheServer; false when its premise did
// not hold (the program placed the folder by another road), and nothing was checked.
bool RunPlacedFolderCase(const std::map<std::string, std::string>& seed,
                         const std::function<void(OrvaneWorld&)>& change, std::uint32_t code, const char* placedPath,
                         const std::vector<UserStep>& steps) {
    OrvaneWorld world(seed, seed);
    world.SetLocalRescanMs(0);
    const std::string placed = SyncOperation::CanonicalPath(placedPath);
    // The folder the operation placed: path1 of a folder made, path2 of a copy or move.
    const auto target = [](const SyncOperation& op) { return op.opCode == 1 ? op.path1 : op.path2; };
    const auto ours = [&](const SyncOperation& op) {
        if (op.kind != 0) return false;
        if (code == 0) return (op.opCode == 4 || op.opCode == 6) && op.path2 == placed;  // a move
        return op.opCode == code && target(op) == placed;
    };
    UserRightAfter user(world, ours, steps, [&](const SyncOperation& op) {
        return op.kind == 0 && op.opCode >= 1 && op.opCode != 2 && op.opCode != 3 && target(op) == placed;
    });
    EXPECT_TRUE(world.Start());
    if (::testing::Test::HasFailure()) return true;
    LogCapture log;  // after the start, which sets up the program's log
    EXPECT_TRUE(world.WaitInSync()) << Describe(world);
    if (::testing::Test::HasFailure()) return true;
    DuringOneInventory(world, [&] { change(world); });

    std::string claimed;
    const bool settled = UserStepsReachTheServer(world, user, claimed);
    user.Join();
    if (user.OtherRoad() && !user.Matched()) {
        EXPECT_EQ(world.Exit(), 0);
        return false;
    }
    EXPECT_TRUE(settled) << Describe(world) << "\n" << world.DescribeTray() << "\n" << OperationsAndDrops(log);
    EXPECT_TRUE(claimed.empty()) << claimed;
    EXPECT_TRUE(user.Matched()) << "the program never placed " << placedPath << " itself";
    EXPECT_TRUE(user.Reported()) << "the step taken at once was never queued";
    EXPECT_TRUE(OrvaneWorld::FailedRows().empty());
    const TreeImage remote = world.Remote().Image();
    for (const UserStep& step : user.Steps()) {
        const auto at = remote.find(step.path);
        const std::string content = step.from.empty() ? "saved " + step.path : seed.at(step.from);
        EXPECT_TRUE(at != remote.end() && at->second == "file:" + content) << step.path;
    }
    EXPECT_EQ(world.Exit(), 0);
    return true;
}

}  // namespace

// The other roads by which the program places a folder itself, each with the user's
// steps in that folder at once and within the first second after: every step reaches the
// server at the next cycle (the interval rescan is off), nothing is lost, and the tray is
// never "in step" while a step is only local.
//  - A folder moved on the server while a file inside it was renamed locally: the program
//    keeps both, making the server's new place and copying (or moving) the local files
//    into it.
//  - Another user's new empty folder on the server, seen with the user's own new empty
//    folder: the program makes the server's folder by copying the user's; the user moves
//    files into it (at once, and 47 ms after): each is at its new place on the server and
//    gone from its old one.
//  - A folder renamed on the server: the program moves the local folder.
//  - A new folder on the server: the program makes it.
TEST(OrvaneLocalEdits, UserStepsInAFolderTheProgramPlacedReachTheServer) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> seed;  // both sides
        std::function<void(OrvaneWorld&)> change;  // both sides, seen by one inventory
        std::uint32_t opCode;
        const char* placed;  // the folder the operation placed
        std::vector<UserStep> steps;
    };
    const Case cases[] = {
        {"a folder moved on the server, a file inside it renamed locally",
         {{"/S/notes/a.txt", "alpha"}, {"/S/notes/b.txt", "beta"}},
         [](OrvaneWorld& world) {
             world.Local().Rename("/S/notes/a.txt", "/S/notes/a2.txt");
             world.Remote().Rename("/S/notes", "/S/plan b");
         },
         1,
         "/S/plan b",
         {{0, "/S/plan b/at once.txt", ""}, {150, "/S/plan b/résumé 150 ms.txt", ""}, {400, "/S/plan b/550 ms.txt", ""}}},
        {"a new empty folder on the server matched with a new empty local folder",
         {{"/P/notes/", ""}, {"/P/x.txt", "x to move"}, {"/P/y.txt", "y to move"}},
         [](OrvaneWorld& world) {
             world.Local().Mkdir("/P/año nuevo");
             world.Remote().Mkdir("/P/notes/文件");
         },
         5,
         "/P/notes/文件",
         {{0, "/P/notes/文件/y.txt", "/P/y.txt"}, {47, "/P/notes/文件/x.txt", "/P/x.txt"}, {300, "/P/notes/文件/z.txt", ""}}},
        {"a folder renamed on the server",
         {{"/D/a.txt", "alpha"}},
         [](OrvaneWorld& world) { world.Remote().Rename("/D", "/E"); },
         0,
         "/E",
         {{0, "/E/at once.txt", ""}, {150, "/E/150 ms.txt", ""}, {400, "/E/550 ms.txt", ""}}},
        {"a new folder on the server",
         {{"/a.txt", "alpha"}},
         [](OrvaneWorld& world) { world.Remote().Write("/N/c.txt", "gamma"); },
         1,
         "/N",
         {{0, "/N/at once.txt", ""}, {150, "/N/150 ms.txt", ""}, {400, "/N/550 ms.txt", ""}}},
    };
    // The premise of a case is that the program places the folder by the case's operation:
    // both sides' changes must fall into one inventory. Where the machine's timing split
    // them (the program then reaches the same end by another road: a sound plan, but not
    // the one the case is about), the case is run again.
    constexpr int kTries = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int attempt = 1;; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            if (RunPlacedFolderCase(c.seed, c.change, c.opCode, c.placed, c.steps) || HasFailure()) break;
            if (attempt == kTries) {
                ADD_FAILURE() << "the changes of both sides never fell into one inventory in " << kTries
                              << " runs (the machine's timing), so the case was never tried";
                break;
            }
        }
    }
}

