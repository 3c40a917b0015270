// What the sync engine does when the disk fails it: one table, one row per fault and the
// place it strikes. Each row runs a cycle as the program does (scan, hash pass,
// reconciliation with the conflict renames, move and copy matching, the commit-to-local
// run) on the fake disk (FakeDisk.h), with the fault injected, and says what must hold.
#include <cerrno>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CommitTestSupport.h"
#include "ReconcileWorld.h"
#include "sync/common/FolderDigest.h"
#include "sync/engine/FailReasons.h"
#include "sync/engine/Reconcile.h"
#include "sync/engine/ThreadOfDriver.h"
#include "sync/engine/ThreadOfHome.h"
#include "sync/net/WinHttpClient.h"

namespace {

using enginetest::FakeFs;

const auto* const kQuitEnvironment = ::testing::AddGlobalTestEnvironment(new committest::QuitEventEnvironment);

// How far a row's cycle runs.
enum class Until { Build, Commit };

// One cycle of the engine on the fake disk. Trees are written in the notation of
// ReconcileWorld.h, where a file's text after '=' is its content; the listings carry the
// digests of those contents (as the scan's hash pass and the server give them), and the
// server's items are downloadable under the reference "ref:<path>".
class Cycle {
public:
    Cycle() {
        app.syncFolder = u"/sync";
        app.mainWindow = &window;
        app.ServerTree.data->nodeRef = "ref:home";
        g_bNetworkUp = true;
        driver.SetFs(&disk);
        driver.app = &app;
        driver.tree = &app.DriverTree;
    }

    void Lay(const std::string& local, const std::string& tracer, const std::string& server) {
        FileNode onDisk(SyncFileInfo("Disk"));
        enginetest::AddItems(onDisk, local);
        for (FileNode* node : onDisk.Preorder()) {
            if (node->data->isFile != 0) {
                disk.PutFile(disk.root + NodePath(node, 2), node->data->checksum);
            } else {
                disk.PutFolder(disk.root + NodePath(node, 2));
            }
        }
        Digested(app.TracerTree, tracer, false);
        Digested(app.ServerTree, server, true);
    }

    // The scan and the hash pass of the local scan thread.
    void ScanAndHash() {
        scanned = driver.ScanOnRunHandler();
        hashed = driver.HashOnRunHandler(&driver);
    }

    // The reconciliation: the build (with its conflict renames), then the matching of
    // moves and copies.
    void Reconcile() {
        enginetest::FakeClock clock;
        Reconciler rc(disk, clock);
        rc.unknown = &app.driverUnknown;
        rc.announce = &app.homeOperation;
        built = rc.BuildCycle(&app.DriverTree, &app.ServerTree, &app.TracerTree, &app.UniformTree);
        BaseFunc::ComputeFolderChecksum(&app.DriverTree);
        BaseFunc::ComputeFolderChecksum(&app.ServerTree);
        rc.ClearDuties(&app.UniformTree);
        rc.MatchPass(&app.UniformTree, 1);
        rc.MatchPass(&app.UniformTree, 2);
        plan = enginetest::DumpPlan(app.UniformTree);
        announced = app.homeOperation.Snapshot();
    }

    // One run of the commit-to-local thread.
    void CommitToLocal() {
        CThreadOfHome home(&app, &window);
        home.SetLocalFs(&disk);
        home.SetServerOps(&ops);
        home.itemPauseMs = 0;
        home.Start();
        home.PostCommand(THREAD_CMD_RUN);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !window.Of(WM_SIGMA_CONFORM).empty(); }));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return home.doneEvent.IsSet(); }));
        std::uint32_t code = 0;
        home.Stop(code);
        report = window.Of(WM_SIGMA_CONFORM).back();
        for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) failed[item.Path] = item.Reason;
    }

    // The Driver record at a path ("/a/b"), or null.
    const SyncFileInfo* Local(const std::string& path) {
        const FileNode* node = FindFileNodeByPath(&app.DriverTree, 2, path);
        return node == nullptr ? nullptr : node->data.get();
    }
    // The unified record at a path (which must be there).
    const SyncTaskInfo& Record(const std::string& path) {
        static const SyncTaskInfo kNone;
        const TaskNode* node = FindNodeByPath(&app.UniformTree, 2, path);
        EXPECT_NE(node, nullptr) << path;
        return node == nullptr ? kNone : *node->data;
    }
    bool OnDisk(const std::string& path) { return disk.Has(disk.root + path); }
    // Temporary files of downloads left on the disk.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> found;
        for (const auto& [path, entry] : disk.disk) {
            if (enginetest::Name(path).rfind(".dravik-", 0) == 0) found.push_back(path);
        }
        return found;
    }
    std::string Content(const std::string& path) { return disk.Content(disk.root + path); }

    FakeFs disk;
    SyncApp app;
    committest::RecordingWindow window;
    committest::FakeServerOps ops;
    CThreadOfDriver driver{&app, &app.DriverTree};
    testsupport::EmptyFeedLists feeds;
    bool scanned = false;
    bool hashed = false;
    bool built = false;
    std::string plan;
    SyncOperation announced;  // the commit-to-local operation record after the reconciliation
    committest::Message report;
    std::map<std::string, std::string> failed;  // path -> reason of the failed rows

private:
    void Digested(FileNode& into, const std::string& spec, bool server) {
        enginetest::AddItems(into, spec);
        for (FileNode* node : into.Preorder()) {
            SyncFileInfo& r = *node->data;
            // The server's items and the state's records of them carry the same references.
            r.nodeRef = "ref:" + NodePath(node, 2);
            if (server) ops.contents[r.nodeRef] = r.checksum;
            if (r.isFile != 0) r.checksum = FakeFs::DigestOf(r.checksum);
        }
    }
};

struct FaultRow {
    const char* name;
    const char* local;   // the sync folder on disk
    const char* tracer;  // the last synchronised state
    const char* server;  // the server's listing
    std::function<void(Cycle&)> fault;
    Until until;
    const char* must;
    std::function<void(Cycle&)> check;
    // After the reconciliation, before the commit run (what the user does meanwhile).
    std::function<void(Cycle&)> meanwhile = {};
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

// The unified record's work at a path ("aXtY", with " move"/" copy"), "" when absent.
std::string Work(const std::string& plan, const std::string& path) {
    const std::string key = path + ":";
    for (std::size_t at = plan.find(key); at != std::string::npos; at = plan.find(key, at + 1)) {
        if (at != 0 && plan[at - 1] != ' ') continue;
        const std::size_t end = plan.find(" /", at);
        return plan.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    return {};
}

// The file "/a.txt" is removed just before the hash pass reads it.
void VanishBeforeDigest(Cycle& c) {
    c.driver.beforeDigest = [&c](const std::string& path) {
        if (path == "/a.txt") c.disk.Remove("/sync/a.txt");
    };
}

const FaultRow kRows[] = {
    {"UnreadableFolder",
     "docs/a.txt=A docs/b.txt=B k=K",
     "docs/ docs/a.txt=A docs/b.txt=B k=K",
     "docs/ docs/a.txt=A docs/b.txt=B k=K",
     [](Cycle& c) { c.disk.unlistable.insert("/sync/docs"); },
     Until::Commit,
     "the scan goes on around a folder it cannot list and records it as unknown: nothing in it is deleted on "
     "the server, downloaded over or touched on disk",
     [](Cycle& c) {
         EXPECT_TRUE(c.scanned);
         EXPECT_TRUE(c.app.driverUnknown.Covers("/docs/a.txt"));
         // The user is told: the folder is an item that is not synchronised.
         EXPECT_EQ(c.app.driverUnknown.NotSynced(),
                   (std::vector<LocalUnknownSet::Item>{{"/docs", UnknownKind::kUnlistable}}));
         EXPECT_NE(c.Local("/k"), nullptr);
         for (const char* path : {"/docs", "/docs/a.txt", "/docs/b.txt"}) {
             const std::string work = Work(c.plan, path);
             EXPECT_TRUE(work.empty() || work.rfind("a0", 0) == 0) << path << " " << work;
         }
         EXPECT_EQ(c.Content("/docs/a.txt"), "A");
         EXPECT_EQ(c.Content("/docs/b.txt"), "B");
         EXPECT_TRUE(c.ops.Calls().empty());
     }},
    {"UnreadableFolderTheServerDeleted",
     "docs/a.txt=A k=K",
     "docs/ docs/a.txt=A k=K",
     "k=K",
     [](Cycle& c) { c.disk.unlistable.insert("/sync/docs"); },
     Until::Commit,
     "a server delete never reaches into a folder the scan could not read: the folder and its files stay",
     [](Cycle& c) {
         EXPECT_TRUE(c.app.driverUnknown.Covers("/docs"));
         EXPECT_EQ(c.Content("/docs/a.txt"), "A");
     }},
    {"FullDiskCopy",
     "a.txt=A k=K",
     "a.txt=A k=K",
     "a.txt=A b.txt=A k=K",
     [](Cycle& c) { c.disk.writeError = ENOSPC; },
     Until::Commit,
     "a copy onto a full disk leaves no file at its place, no record of one, and fails as 'disk full'",
     [](Cycle& c) {
         EXPECT_EQ(Work(c.plan, "/b.txt"), "a2t1 copy");
         EXPECT_FALSE(c.OnDisk("/b.txt"));
         EXPECT_EQ(c.Local("/b.txt"), nullptr);
         EXPECT_EQ(c.Content("/a.txt"), "A");
         EXPECT_EQ(c.failed["/b.txt"], failreason::kDiskFull);
         EXPECT_EQ(c.report.wParam, 1u) << "the run reports a failure";
     }},
    {"FullDiskNewFolder",
     "k=K",
     "k=K",
     "d/ k=K",
     [](Cycle& c) { c.disk.writeError = ENOSPC; },
     Until::Commit,
     "a folder that cannot be made is not recorded and fails as 'disk full'",
     [](Cycle& c) {
         EXPECT_EQ(Work(c.plan, "/d/"), "a2t1");
         EXPECT_FALSE(c.OnDisk("/d"));
         EXPECT_EQ(c.Local("/d"), nullptr);
         EXPECT_EQ(c.failed["/d"], failreason::kDiskFull);
         EXPECT_EQ(c.report.wParam, 1u);
     }},
    {"FullDiskDownload",
     "a.txt=A",
     "a.txt=A",
     "a.txt=C",
     [](Cycle& c) { c.disk.writeError = ENOSPC; },
     Until::Commit,
     "a download onto a full disk leaves the local file and its record as they were, keeps its work for the "
     "next cycle and fails as 'disk full'",
     [](Cycle& c) {
         EXPECT_EQ(Work(c.plan, "/a.txt"), "a2t2");
         EXPECT_EQ(c.Content("/a.txt"), "A");
         ASSERT_NE(c.Local("/a.txt"), nullptr);
         EXPECT_EQ(c.Local("/a.txt")->checksum, FakeFs::DigestOf("A"));
         EXPECT_EQ(c.Record("/a.txt").task, 2u);
         EXPECT_EQ(c.failed["/a.txt"], failreason::kDiskFull);
         EXPECT_TRUE(c.Leftovers().empty());
         EXPECT_EQ(c.report.wParam, 1u);
     }},
    {"CrossDevicePlacingADownload",
     "a.txt=A",
     "a.txt=A",
     "a.txt=C",
     [](Cycle& c) { c.disk.placeError = EXDEV; },
     Until::Commit,
     "a downloaded file the disk will not rename into place leaves the local file and its record as they "
     "were, no temporary file, and fails as 'cannot replace'",
     [](Cycle& c) {
         EXPECT_EQ(c.ops.Ops(), std::vector<std::string>{"download"});
         EXPECT_EQ(c.Content("/a.txt"), "A");
         EXPECT_EQ(c.Local("/a.txt")->checksum, FakeFs::DigestOf("A"));
         EXPECT_EQ(c.Record("/a.txt").task, 2u);
         EXPECT_TRUE(c.Leftovers().empty());
         EXPECT_EQ(c.failed["/a.txt"], failreason::kCannotReplace);
         EXPECT_EQ(c.report.wParam, 1u);
     }},
    {"FolderInTheWayOfADownload",
     "k=K",
     "k=K",
     "a.txt=C k=K",
     [](Cycle& c) {
         c.ops.duringDownload = [&c](const std::string&) {
             c.disk.PutFolder("/sync/a.txt");
             c.disk.PutFile("/sync/a.txt/in.txt", "kept");
         };
     },
     Until::Commit,
     "a folder made at a download's place while it came in is set aside under a backup name with what it "
     "holds, and the file takes its place",
     [](Cycle& c) {
         EXPECT_EQ(c.Content("/a.txt"), "C");
         std::vector<std::string> kept;
         for (const auto& [path, entry] : c.disk.disk) {
             if (enginetest::Name(path) == "in.txt") kept.push_back(enginetest::ParentPath(path));
         }
         ASSERT_EQ(kept.size(), 1u);
         EXPECT_EQ(enginetest::Name(kept[0]).rfind("a.txt.冲突备份.", 0), 0u) << kept[0];
         EXPECT_TRUE(c.Leftovers().empty());
         EXPECT_TRUE(c.failed.empty());
     }},
    {"FileChangedDuringADownload",
     "a.txt=A",
     "a.txt=A",
     "a.txt=C",
     [](Cycle& c) {
         c.ops.duringDownload = [&c](const std::string&) { c.disk.PutFile("/sync/a.txt", "user's edit"); };
     },
     Until::Commit,
     "a local file written while its download came in is kept, the download is not put in place, and the item "
     "fails as 'changed during synchronisation'",
     [](Cycle& c) {
         EXPECT_EQ(c.Content("/a.txt"), "user's edit");
         EXPECT_TRUE(c.Leftovers().empty());
         EXPECT_EQ(c.failed["/a.txt"], failreason::kItemChanged);
         EXPECT_EQ(c.report.wParam, 1u);
     }},
    {"CrossDeviceMove",
     "d1/a.txt=A d2/",
     "d1/ d1/a.txt=A d2/",
     "d1/ d2/ d2/a.txt=A",
     [](Cycle& c) { c.disk.moveError = EXDEV; },
     Until::Commit,
     "a move the disk refuses fails and loses nothing: the content stays on disk and the run reports the "
     "failure",
     [](Cycle& c) {
         EXPECT_EQ(Work(c.plan, "/d2/a.txt"), "a2t1 move");
         EXPECT_EQ(c.failed["/d2/a.txt"], failreason::kDiskFailed);
         EXPECT_TRUE(c.Content("/d1/a.txt") == "A" || c.Content("/d2/a.txt") == "A");

         EXPECT_EQ(c.report.wParam, 1u);
     }},
    {"CrossDeviceConflictBackup",
     "a.txt=B k=K",
     "a.txt=A k=K",
     "a.txt=C k=K",
     [](Cycle& c) { c.disk.moveError = EXDEV; },
     Until::Commit,
     "when the local version of a conflict cannot be renamed to its backup name, it keeps its name and "
     "content: it is neither downloaded over nor taken into the synchronised state",
     [](Cycle& c) {
         EXPECT_EQ(c.plan, "/a.txt:a0t2 /k:a0t0");
         EXPECT_FALSE(BelongsToSavedState(c.Record("/a.txt")));
         EXPECT_TRUE(BelongsToSavedState(c.Record("/k")));
         EXPECT_EQ(c.Content("/a.txt"), "B");
         EXPECT_EQ(c.announced.opCode, 6u);
         EXPECT_EQ(c.announced.state, 2u) << "the announced rename is closed";
         EXPECT_TRUE(c.ops.Calls().empty());
     }},
    {"CrossDeviceBackupBeforeADownload",
     "a.txt=A",
     "a.txt=A",
     "a.txt=C",
     [](Cycle& c) { c.disk.moveError = EXDEV; },
     Until::Commit,
     "a file the user changed after the scan, which cannot be set aside before the download, is kept as it is: "
     "the download is not made and the item fails as 'local file changed'",
     [](Cycle& c) {
         EXPECT_EQ(c.Content("/a.txt"), "user's edit");
         EXPECT_TRUE(c.ops.Calls().empty());
         EXPECT_EQ(c.failed["/a.txt"], failreason::kLocalChanged);
     },
     [](Cycle& c) { c.disk.PutFile("/sync/a.txt", "user's edit"); }},
    {"NewFileVanishesBeforeItsDigest",
     "a.txt=A k=K",
     "k=K",
     "k=K",
     VanishBeforeDigest,
     Until::Build,
     "a file gone between the listing and its digest fails the hash pass and keeps no checksum (never the "
     "empty file's, so no empty content goes up for it); the other files are digested",
     [](Cycle& c) {
         EXPECT_TRUE(c.scanned);
         EXPECT_FALSE(c.hashed);
         ASSERT_NE(c.Local("/a.txt"), nullptr);
         EXPECT_EQ(c.Local("/a.txt")->checksum, "");
         EXPECT_EQ(c.Local("/k")->checksum, FakeFs::DigestOf("K"));
     }},
    {"SynchronisedFileVanishesBeforeItsDigest",
     "a.txt=A k=K",
     "a.txt=A k=K",
     "a.txt=A k=K",
     VanishBeforeDigest,
     Until::Build,
     "a synchronised file gone before its digest is not judged without one: nothing is deleted on the server "
     "or uploaded for it, and it does not count as in step",
     [](Cycle& c) {
         EXPECT_FALSE(c.hashed);
         EXPECT_EQ(c.Local("/a.txt")->checksum, "");
         EXPECT_EQ(Work(c.plan, "/a.txt"), "a0t0");
         EXPECT_NE(c.Record("/a.txt").flag, 1u);
     }},
};

class DiskFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(DiskFaults, EngineKeepsWhatItMust) {
    const FaultRow& row = GetParam();
    SCOPED_TRACE(row.must);
    Cycle c;
    c.Lay(row.local, row.tracer, row.server);
    row.fault(c);
    c.ScanAndHash();
    c.Reconcile();
    ASSERT_TRUE(c.built);
    if (row.until == Until::Commit) {
        if (row.meanwhile) row.meanwhile(c);
        c.CommitToLocal();
        EXPECT_EQ(c.app.failedCommitRows.load(), CStateDoneFailedPage::Snapshot().size())
            << "the run's report counts every failed row it listed";
    }
    row.check(c);
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// The synchronised state as the program writes it when it exits (or ends a cycle) and
// reads it back at the next start: every record the state keeps (SavedStatePartner), with
// that item's values and the server item's reference.
void SaveStateBelow(const TaskNode& from, FileNode& into) {
    for (const auto& child : from.children) {
        const SyncTaskInfo& task = *child->data;
        const FileNode* partner = SavedStatePartner(task);
        if (partner == nullptr) continue;
        SyncFileInfo item(task.kind, 0, partner->data->size, task.name);
        if (task.kind == 1) item.checksum = partner->data->checksum;
        if (task.serverPartner != nullptr) item.nodeRef = task.serverPartner->data->nodeRef;
        FileNode* saved = into.InsertChild(item).Node();
        ASSERT_NE(saved, nullptr) << task.name;
        if (task.kind == 0) SaveStateBelow(*child, *saved);
    }
}

// Both sides changed a file; between the scan and the conflict's set-aside the user moved
// the local file away, so the set-aside rename fails and the record stays undecided. The
// program exits and saves its state; the next start scans the moved file at its new place.
// The server's version was never on the local side: the saved state must not hold it as
// synchronised, or the next cycle reads the user's move as a local delete of it and deletes
// it on the server. It is downloaded instead, and the local version goes up at its new place.
TEST(ConflictSetAside, AFileMovedBeforeItsSetAsideLeavesTheServerVersionUnsynchronised) {
    Cycle c;
    c.Lay("图片/数据.csv=LOCAL docs/keep.txt=K", "图片/数据.csv=OLD docs/keep.txt=K",
          "图片/数据.csv=SERVER docs/keep.txt=K");
    c.ScanAndHash();
    ASSERT_TRUE(c.hashed);
    // The user's move, after the scan listed the file and before the set-aside.
    c.disk.PutFolder(c.disk.root + "/docs/new");
    ASSERT_TRUE(c.disk.MoveItem(c.disk.root + "/图片/数据.csv", c.disk.root + "/docs/new/数据 moved.csv"));
    c.Reconcile();
    ASSERT_TRUE(c.built);
    EXPECT_EQ(Work(c.plan, "/图片/数据.csv"), "a0t2") << "the set-aside failed: undecided";
    EXPECT_EQ(c.announced.opCode, 6u) << "the set-aside was tried";
    EXPECT_FALSE(BelongsToSavedState(c.Record("/图片/数据.csv")));
    EXPECT_EQ(SavedStatePartner(c.Record("/图片/数据.csv")), nullptr);
    ASSERT_NE(SavedStatePartner(c.Record("/docs/keep.txt")), nullptr) << "what is in step stays in the state";

    // Exit: the state is saved. The next start loads it.
    FileNode saved(SyncFileInfo("Tracer"));
    SaveStateBelow(c.app.UniformTree, saved);
    EXPECT_EQ(FindFileNodeByPath(&saved, 2, "/图片/数据.csv"), nullptr)
        << "the server's version the local side never had is not recorded as synchronised";
    ASSERT_NE(FindFileNodeByPath(&saved, 2, "/docs/keep.txt"), nullptr);
    c.app.TracerTree.DeleteChildren();
    SaveStateBelow(c.app.UniformTree, c.app.TracerTree);
    c.app.DriverTree.DeleteChildren();
    c.app.UniformTree.DeleteChildren();

    // The next cycle: the local file is at its new place; the server still holds its version.
    c.ScanAndHash();
    ASSERT_TRUE(c.hashed);
    c.Reconcile();
    ASSERT_TRUE(c.built);
    EXPECT_EQ(Work(c.plan, "/图片/数据.csv"), "a2t1") << "the server's version comes down, never deleted: " << c.plan;
    EXPECT_EQ(Work(c.plan, "/docs/new/数据 moved.csv"), "a1t1") << c.plan;
    EXPECT_EQ(Work(c.plan, "/docs/keep.txt"), "a0t0");
    c.CommitToLocal();
    EXPECT_EQ(c.Content("/图片/数据.csv"), "SERVER");
    EXPECT_EQ(c.Content("/docs/new/数据 moved.csv"), "LOCAL");
    EXPECT_TRUE(c.failed.empty());
}

}  // namespace

namespace {

// The same, while the program runs on: the watcher's report of the user's move comes after
// the failed set-aside and is applied to the undecided record. The server's version is
// never deleted: it comes down under the old name, and the moved file goes up.
TEST(ConflictSetAside, TheReportOfTheMoveNeverTurnsTheServerVersionIntoADelete) {
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted batch" : "as reported");
        enginetest::World w("a.txt=O", "a.txt=L", "a.txt=S");
        ASSERT_TRUE(w.fs.MoveItem(w.fs.root + "/a.txt", w.fs.root + "/b.txt"));
        ASSERT_TRUE(w.Build());
        EXPECT_EQ(w.Plan(), "/a.txt:a0t2");
        EXPECT_FALSE(BelongsToSavedState(w.Record("a.txt")));
        w.Apply({enginetest::Change(kLocalRenamed, "a.txt", 0, "b.txt")}, sorted);
        w.Hash();
        EXPECT_EQ(w.Plan(), "/a.txt:a2t1 /b.txt:a1t1");
    }
}

}  // namespace
