// Local change recording without a window: the watcher's reports as they reach the change
// queue, the program's own echoes, and what a change tells the commit threads.
#include "sync/app/LocalChangeRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/synclogcapture.h"
#include "support/wait.h"
#include "sync/engine/ThreadOfAway.h"
#include "sync/app/LocalChangeFilter.h"
#include "sync/engine/EngineTransferDisk.h"
#include "sync/engine/PlacedCopy.h"
#include "sync/net/DownloadLanding.h"
#include "sync/engine/ThreadOfHome.h"
#include "sync/engine/ThreadOfServer.h"

namespace {

const std::u16string kFolder = u"/home/u/Sync";

// Operation records hold canonical paths, as the commit threads write them.
SyncOperation Op(std::uint32_t state, std::uint32_t code, const std::string& path) {
    SyncOperation op;
    op.kind = 1;  // a file
    op.state = state;
    op.opCode = code;
    op.path1 = SyncOperation::CanonicalPath(path);
    return op;
}

// The application's shared state with a recorder over it; the hooks count their calls.
// Every time in it is on the test's clock: the recorder's and the operation records'.
struct Recording {
    SyncApp app;
    std::mutex slots;
    int timerArmed = 0;
    int replaceAsked = 0;
    std::uint64_t now = 1000000;
    LocalChangeRecorder recorder{app, slots,
                                 LocalChangeRecorder::Hooks{[] { return kFolder; }, [this] { ++timerArmed; },
                                                            [this] { ++replaceAsked; }, {}, {},
                                                            [this] { return now; }}};

    std::vector<LocalChangeRecord> Queue() {
        std::lock_guard<std::mutex> hold(app.changeListLock);
        return {app.localChanges.begin(), app.localChanges.end()};
    }
};

struct Report {
    std::uint32_t kind;
    std::u16string path;
    std::u16string newPath;
};

void Deliver(LocalChangeRecorder& recorder, const Report& r) {
    switch (r.kind) {
        case kLocalAdded: recorder.On_FileAdded(r.path); break;
        case kLocalRemoved: recorder.On_FileRemoved(r.path); break;
        case kLocalModified: recorder.On_FileModified(r.path); break;
        case kLocalRenamed: recorder.On_FileNameChanged(r.path, r.newPath); break;
        default: FAIL() << "no such report";
    }
}

}  // namespace

TEST(LocalChangeRecorderTest, ReportsBecomeRecordsRelativeToTheSyncFolder) {
    struct Case {
        const char* what;
        Report report;
        const char* path;
        const char* pathKey;
        const char* newPath;
        const char* newPathKey;
    };
    const Case cases[] = {
        {"added", {kLocalAdded, u"/home/u/Sync/Docs/A.txt", {}}, "\\Docs\\A.txt", "\\docs\\a.txt", "", ""},
        {"removed", {kLocalRemoved, u"/home/u/Sync/x", {}}, "\\x", "\\x", "", ""},
        {"modified", {kLocalModified, u"/home/u/Sync/d/\u6587.txt", {}}, "\\d\\\xe6\x96\x87.txt",
         "\\d\\\xe6\x96\x87.txt", "", ""},
        {"renamed", {kLocalRenamed, u"/home/u/Sync/a/Old", u"/home/u/Sync/a/New"}, "\\a\\Old", "\\a\\old",
         "\\a\\New", "\\a\\new"},
    };
    for (const Case& c : cases) {
        Recording r;
        Deliver(r.recorder, c.report);
        const auto queue = r.Queue();
        ASSERT_EQ(queue.size(), 1u) << c.what;
        EXPECT_EQ(queue[0].kind, c.report.kind) << c.what;
        EXPECT_EQ(queue[0].path, c.path) << c.what;
        EXPECT_EQ(queue[0].pathKey, c.pathKey) << c.what;
        EXPECT_EQ(queue[0].newPath, c.newPath) << c.what;
        EXPECT_EQ(queue[0].newPathKey, c.newPathKey) << c.what;
        EXPECT_EQ(queue[0].time, r.now) << c.what << ": queued at the recorder's clock";
        EXPECT_EQ(r.timerArmed, 1) << c.what << ": the debounce timer takes the queue up";
        EXPECT_EQ(r.replaceAsked, 0) << c.what;
    }
}

TEST(LocalChangeRecorderTest, ChangesOutsideTheFolderOrNotTextAreNeverQueued) {
    const std::u16string loneSurrogate = kFolder + u"/a" + std::u16string(1, char16_t(0xD800));
    const Report reports[] = {
        {kLocalModified, kFolder, {}},                        // the folder itself
        {kLocalAdded, u"/home/u/Sync2/a", {}},                // a sibling with a longer name
        {kLocalAdded, u"/home/u/a", {}},                      // above the folder
        {kLocalAdded, loneSurrogate, {}},                     // a name that is not text
        {kLocalRenamed, u"/home/u/Sync/a", u"/home/u/b"},     // renamed out of the folder
        {kLocalRenamed, u"/home/u/Sync/a", loneSurrogate},    // renamed to a name that is not text
    };
    for (const Report& report : reports) {
        Recording r;
        Deliver(r.recorder, report);
        EXPECT_TRUE(r.Queue().empty()) << report.kind;
        EXPECT_EQ(r.timerArmed, 0) << report.kind;
    }
}

// A name holding '\\' is legal here but is the records' separator: the item is unknown,
// never queued under a path that would name another item ("sub\\inner.txt" is not
// "inner.txt" in "sub"), and a rename to or from such a name queues only the other name.
TEST(LocalChangeRecorderTest, NamesHoldingABackslashAreUnknownNeverQueued) {
    struct Case {
        const char* what;
        std::vector<Report> reports;
        std::vector<std::string> queued;   // "kind:path" of the queued records
        std::vector<std::string> unknown;  // disk paths the unknown set covers afterwards
        int logLines;                      // "kept out" lines
    };
    const std::u16string odd = kFolder + u"/sub\\inner.txt";
    const Case cases[] = {
        {"added then modified",
         {{kLocalAdded, odd, {}}, {kLocalModified, odd, {}}, {kLocalModified, odd, {}}},
         {},
         {"/sub\\inner.txt"},
         1},
        {"an item inside such a folder",
         {{kLocalAdded, kFolder + u"/x\\y", {}}, {kLocalAdded, kFolder + u"/x\\y/f.txt", {}}},
         {},
         {"/x\\y", "/x\\y/f.txt"},
         1},
        {"added then removed", {{kLocalAdded, odd, {}}, {kLocalRemoved, odd, {}}}, {}, {}, 1},
        {"renamed to such a name", {{kLocalRenamed, kFolder + u"/a.txt", kFolder + u"/a\\b.txt"}},
         {"2:\\a.txt"}, {"/a\\b.txt"}, 1},
        {"renamed away from such a name",
         {{kLocalAdded, odd, {}}, {kLocalRenamed, odd, kFolder + u"/sub/inner.txt"}},
         {"1:\\sub\\inner.txt"}, {}, 1},
        {"renamed between two such names",
         {{kLocalAdded, odd, {}}, {kLocalRenamed, odd, kFolder + u"/c\\d"}}, {}, {"/c\\d"}, 1},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Recording r;
        for (const Report& report : c.reports) Deliver(r.recorder, report);
        std::vector<std::string> queued;
        for (const LocalChangeRecord& change : r.Queue()) {
            queued.push_back(std::to_string(change.kind) + ":" + change.path);
            EXPECT_TRUE(change.newPath.empty()) << c.what;
        }
        EXPECT_EQ(queued, c.queued) << c.what;
        std::vector<std::string> covered;
        for (const char* path : {"/sub\\inner.txt", "/x\\y", "/x\\y/f.txt", "/a\\b.txt", "/c\\d"}) {
            if (r.app.driverUnknown.Covers(LocalUnknownSet::DiskPath(path))) covered.push_back(path);
        }
        std::vector<std::string> expected(c.unknown.begin(), c.unknown.end());
        std::sort(expected.begin(), expected.end());
        std::sort(covered.begin(), covered.end());
        EXPECT_EQ(covered, expected) << c.what;
        // Never taken for the item its name would read as in a record path.
        for (const char* other : {"\\sub\\inner.txt", "/sub/inner.txt", "\\sub", "\\a\\b.txt", "\\x\\y"}) {
            EXPECT_FALSE(r.app.driverUnknown.Covers(other)) << c.what << ": " << other;
        }
        int lines = 0;
        for (const std::string& line : log.Lines()) lines += line.find("kept out") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lines, c.logLines) << c.what;
    }
}

// A real sync folder under the recorder, and a clock the test sets: the echo filter looks
// at the disk for every report the program's operations could have caused.
struct OnDisk {
    OnDisk()
        : root(std::filesystem::temp_directory_path() /
               ("echo-recorder-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))),
          folder(root.u16string()),
          recorder{app, slots,
                   LocalChangeRecorder::Hooks{[this] { return folder; }, [] {}, [] {}, {}, {},
                                              [this] { return now; }}} {
        std::filesystem::create_directories(root);
        disk.SetRoot(root.string());
    }
    ~OnDisk() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path At(const std::string& relative) const { return root / relative.substr(1); }
    void Write(const std::string& relative, const std::string& content) {
        std::filesystem::create_directories(At(relative).parent_path());
        std::ofstream(At(relative), std::ios::binary | std::ios::trunc) << content;
    }
    void Report(std::uint32_t kind, const std::string& relative, const std::string& newRelative = {}) {
        Deliver(recorder, {kind, (root.string() + relative.substr(0)).empty() ? u"" : Full(relative),
                           newRelative.empty() ? std::u16string() : Full(newRelative)});
    }
    std::u16string Full(const std::string& relative) const { return (root / relative.substr(1)).u16string(); }
    // The operation under way, as the commit-to-local thread announces it.
    void Begin(std::uint32_t kind, std::uint32_t code, const std::string& p1, const std::string& p2 = {}) {
        SyncOperation op = Op(1, code, p1);
        op.kind = kind;
        op.path2 = SyncOperation::CanonicalPath(p2);
        app.homeOperation.Set(op, now);
    }
    void End() {
        app.homeOperation.Update([this](SyncOperation& op) {
            op.state = 2;
            op.endMs = now;
        });
    }
    void NoteFile(const std::string& relative) {
        DiskStamp stamp;
        ASSERT_TRUE(disk.Stamp(relative, stamp)) << relative;
        app.homeOperation.Place(relative, stamp);
    }
    std::vector<std::string> Queued() {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> hold(app.changeListLock);
        for (const LocalChangeRecord& c : app.localChanges) {
            out.push_back(std::to_string(c.kind) + (c.newPath.empty() ? c.path : c.path + ">" + c.newPath));
        }
        return out;
    }

    static inline int counter = 0;
    std::filesystem::path root;
    std::u16string folder;
    SyncApp app;
    std::mutex slots;
    std::uint64_t now = 1000000;
    DiskEngineFs disk;
    LocalChangeRecorder recorder;
};

std::string Q(std::uint32_t kind, const std::string& path) { return std::to_string(kind) + path; }

TEST(LocalChangeRecorderTest, TheProgramsOwnDownloadIsDroppedAndTheUsersEditKept) {
    OnDisk d;
    d.Write("/a.txt", "downloaded");
    d.Begin(1, 2, "\\a.txt");  // a download being put in place
    d.NoteFile("/a.txt");
    d.Report(kLocalModified, "/a.txt");
    EXPECT_TRUE(d.Queued().empty());

    d.Write("/b.txt", "mine");
    d.Report(kLocalModified, "/b.txt");
    // The user writes the downloaded file at once: its stamp is no longer the program's.
    d.Write("/a.txt", "the user's words");
    d.Report(kLocalModified, "/a.txt");
    EXPECT_EQ(d.Queued(), (std::vector<std::string>{Q(kLocalModified, "\\b.txt"), Q(kLocalModified, "\\a.txt")}));
}

namespace {

// The file system's clock (which stamps a file's change time) has moved past the stamp's
// change time: what changes the file from now on gets a later one. Right away on file
// systems with fine change times, after a tick (a few ms) on those with coarse ones.
bool ClockPast(const DiskStamp& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec > stamp.changedSeconds ||
           (now.tv_sec == stamp.changedSeconds && now.tv_nsec > stamp.changedNanoseconds);
}

// Puts the file's modification time back to `stamp`'s, as `touch -r` or `cp -p` do.
void PutTimeBack(const std::filesystem::path& file, const DiskStamp& stamp) {
    const timespec times[2] = {{0, UTIME_OMIT}, {stamp.modifiedSeconds, stamp.modifiedNanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

// The program downloads a file and puts it in place by a rename; the watcher's reports of
// that are its own. Then the user changes the file in ways that keep its size and put its
// modification time back (a rewrite of the same size, `cp -p` of another file onto it,
// `touch -r`, a change of permissions alone): each is the user's, however soon it comes
// within the echo window, and is queued.
TEST(LocalChangeRecorderTest, AnEditThatPutsTheTimeBackIsTheUsers) {
    struct Case {
        const char* what;
        std::function<void(OnDisk&, const DiskStamp&)> edit;
    };
    const Case cases[] = {
        {"same-size rewrite, time put back",
         [](OnDisk& d, const DiskStamp& placed) {
             {
                 std::ofstream out(d.At("/a.txt"), std::ios::binary | std::ios::in | std::ios::out);
                 out << "SERVER";  // same size, same file
             }
             PutTimeBack(d.At("/a.txt"), placed);
         }},
        {"another file copied onto it keeping its time (cp -p)",
         [](OnDisk& d, const DiskStamp& placed) {
             d.Write("/other.txt", "user's");
             PutTimeBack(d.At("/other.txt"), placed);
             std::filesystem::copy_file(d.At("/other.txt"), d.At("/a.txt"),
                                        std::filesystem::copy_options::overwrite_existing);
             PutTimeBack(d.At("/a.txt"), placed);
         }},
        {"the time alone set to its own (touch -r)",
         [](OnDisk& d, const DiskStamp& placed) { PutTimeBack(d.At("/a.txt"), placed); }},
        {"permissions alone",
         [](OnDisk& d, const DiskStamp&) {
             std::filesystem::permissions(d.At("/a.txt"), std::filesystem::perms::owner_exec,
                                          std::filesystem::perm_options::add);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnDisk d;
        d.Write("/a.txt", "before");
        d.Begin(1, 2, "\\a.txt");  // a download over the file
        EngineTransferDisk transfer(d.disk);
        DownloadLanding landing(transfer, "/a.txt");
        ASSERT_TRUE(landing.Begin());
        ASSERT_TRUE(landing.File().Write("server", 6));
        ASSERT_TRUE(landing.File().Finish());
        ASSERT_TRUE(landing.Land(&d.app.homeOperation));
        const DiskStamp placed = d.app.homeOperation.Snapshot().placed;
        DiskStamp now;
        ASSERT_TRUE(d.disk.Stamp("/a.txt", now));
        ASSERT_EQ(now, placed) << "the note is the file as the rename left it";

        // The watcher's reports of the download: its own.
        d.Report(kLocalModified, "/a.txt");
        d.Report(kLocalRenamed, "/.dravik-00000001.tmp", "/a.txt");
        EXPECT_TRUE(d.Queued().empty()) << "the program's own placement was queued";

        // The user's change, within the echo window, once the file system's clock is past
        // the placement (an edit in the same tick as it gets the same change time).
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ClockPast(placed); }, std::chrono::seconds(5)));
        c.edit(d, placed);
        DiskStamp edited;
        ASSERT_TRUE(d.disk.Stamp("/a.txt", edited));
        EXPECT_EQ(edited.size, placed.size);
        EXPECT_EQ(edited.modifiedSeconds, placed.modifiedSeconds);
        EXPECT_EQ(edited.modifiedNanoseconds, placed.modifiedNanoseconds);
        d.now += localchange::kEchoWindowMs / 2;
        d.Report(kLocalModified, "/a.txt");
        EXPECT_EQ(d.Queued(), std::vector<std::string>{Q(kLocalModified, "\\a.txt")});
    }
}

// The program made a folder and went on at once: a file of its own moved into the folder,
// then a download elsewhere. The watcher's reports come only now. Those of the program's
// recent operations are dropped; the user's file moved into the new folder meanwhile (found
// there when the watcher listed it, its old name removed) is kept.
TEST(LocalChangeRecorderTest, TheProgramsRecentOperationsAreToldFromTheUsersChanges) {
    OnDisk d;
    d.Begin(0, 1, "\\New");
    std::filesystem::create_directories(d.At("/New"));
    DiskStamp identity;
    ASSERT_EQ(d.disk.Look("/New", identity), EngineFs::Kind::Folder);
    d.app.homeOperation.PlaceItems()->Note("\\New", PlacedItem::Folder(identity.device, identity.inode));
    d.Write("/src/y.txt", "moved");
    d.Begin(1, 4, "\\src\\y.txt", "\\New\\y.txt");
    {
        // The move is noted as the rename left it (the rename sets the change time).
        const std::unique_lock<std::mutex> placing = d.app.homeOperation.Placing();
        std::filesystem::rename(d.At("/src/y.txt"), d.At("/New/y.txt"));
        d.NoteFile("/New/y.txt");
    }
    d.Write("/elsewhere.txt", "downloaded");
    d.Begin(1, 1, "\\elsewhere.txt");
    d.NoteFile("/elsewhere.txt");
    // An operation that was only recorded touched nothing: it speaks for no report.
    d.app.homeOperation.Set(Op(0, 3, "\\mine.txt"), d.now);
    d.app.homeOperation.Set(Op(1, 2, "\\other.txt"), d.now);
    d.Write("/New/x.txt", "the user's");

    d.Report(kLocalAdded, "/New");            // the program's folder, reported late
    d.Report(kLocalAdded, "/New/x.txt");      // the user's file, found in it
    d.Report(kLocalAdded, "/New/y.txt");      // the program's move
    d.Report(kLocalRemoved, "/src/y.txt");    // the program's move
    d.Report(kLocalModified, "/src");         // the folder the program's move left
    d.Report(kLocalRemoved, "/old/x.txt");    // the user's move, its old name
    d.Report(kLocalAdded, "/elsewhere.txt");  // the program's download
    d.Report(kLocalRemoved, "/mine.txt");     // the user's, not the program's
    EXPECT_EQ(d.Queued(), (std::vector<std::string>{Q(kLocalAdded, "\\New\\x.txt"), Q(kLocalRemoved, "\\old\\x.txt"),
                                                    Q(kLocalRemoved, "\\mine.txt")}));
}

// The program copies a folder; the user works in the copy at once and through the moments
// after. Every report of the program's own copies is dropped (the disk shows each item as
// the copy noted it); every change of the user's is queued, whenever it comes: a file made
// below the copy at 0, 100, 300, 500 and 600 ms after the copy ended, one made while the
// copy ran, a copied file edited within the window, and a copied folder the user replaced.
TEST(LocalChangeRecorderTest, AFolderCopyDropsOnlyItsOwnItemsAndKeepsEveryUserChangeInIt) {
    OnDisk d;
    d.Write("/F/a.txt", "alpha");
    d.Write("/F/b.txt", "beta");
    d.Write("/F/sub/c.txt", "gamma");
    d.Write("/F/sub2/d.txt", "delta");
    d.Begin(0, 5, "\\F", "\\G");
    const std::shared_ptr<PlacedItems> items = d.app.homeOperation.PlaceItems();
    std::vector<std::string> placed;
    ASSERT_TRUE(CopyTreeNoting(
        d.disk, "/F", "/G",
        [&](const std::string& path, const PlacedItem& item) {
            items->Note(path, item);
            placed.push_back(path);
        },
        &d.app.homeOperation));
    EXPECT_EQ(d.disk.KindOf("/G/sub/c.txt"), EngineFs::Kind::File);
    // Reports that come while the copy is still under way.
    d.Report(kLocalAdded, "/G");
    d.Report(kLocalAdded, "/G/a.txt");
    d.Write("/G/during.txt", "made while the copy ran");
    d.Report(kLocalAdded, "/G/during.txt");
    d.End();
    const std::uint64_t end = d.now;

    std::vector<std::string> expected{Q(kLocalAdded, "\\G\\during.txt")};
    struct Step {
        std::uint64_t afterMs;
        const char* path;  // a user's file made now, or an edit of a copied one ("edit")
    } const steps[] = {
        {0, "/G/u0.txt"},   {100, "/G/sub/u100.txt"}, {200, "edit"},
        {300, "/G/u300.txt"}, {500, "/G/u500.txt"},   {600, "/G/u600.txt"},
    };
    for (const Step& step : steps) {
        d.now = end + step.afterMs;
        if (std::string(step.path) == "edit") {
            // The user saves over a copied file within the window: same size, new time.
            d.Write("/G/b.txt", "BETA");
            d.Report(kLocalModified, "/G/b.txt");
            expected.push_back(Q(kLocalModified, "\\G\\b.txt"));
        } else {
            d.Write(step.path, std::string("the user's ") + step.path);
            d.Report(kLocalAdded, step.path);
            d.Report(kLocalModified, step.path);
            std::string record = step.path;
            std::replace(record.begin(), record.end(), '/', '\\');
            expected.push_back(Q(kLocalAdded, record));
            expected.push_back(Q(kLocalModified, record));
        }
        // The watcher's late reports of the program's own copies, beside the user's, while
        // they are still expected (later ones are kept, and the intake finds them unchanged).
        if (step.afterMs > localchange::kEchoWindowMs) continue;
        d.Report(kLocalAdded, "/G/sub");
        d.Report(kLocalAdded, "/G/sub/c.txt");
        d.Report(kLocalModified, "/G/sub/c.txt");
        d.Report(kLocalModified, "/G");
    }
    // A copied folder the user removed and made again within the window is the user's.
    d.now = end + 400;
    std::filesystem::remove_all(d.At("/G/sub2"));
    d.Report(kLocalRemoved, "/G/sub2/d.txt");
    d.Report(kLocalRemoved, "/G/sub2");
    std::filesystem::create_directories(d.At("/G/sub2"));  // may get the identity back
    d.Report(kLocalAdded, "/G/sub2");
    expected.push_back(Q(kLocalRemoved, "\\G\\sub2\\d.txt"));
    expected.push_back(Q(kLocalRemoved, "\\G\\sub2"));
    expected.push_back(Q(kLocalAdded, "\\G\\sub2"));
    // A copied file renamed into place from its temporary name.
    d.Report(kLocalRenamed, "/G/.dravik-00000001.tmp", "/G/a.txt");

    EXPECT_EQ(d.Queued(), expected);
    // Every item the copy placed was noted (folders twice: before and once made).
    for (const char* item : {"/G", "/G/a.txt", "/G/b.txt", "/G/sub", "/G/sub/c.txt", "/G/sub2", "/G/sub2/d.txt"}) {
        EXPECT_NE(std::find(placed.begin(), placed.end(), item), placed.end()) << item;
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(d.At("/G"))) {
        EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".txt") << entry.path();
    }
}

// The slot keeps a bounded number of the operations before the current one, newest first;
// one still under way when the next is set ends then, at the time its caller gives.
TEST(LocalChangeRecorderTest, TheSlotKeepsABoundedRecordOfRecentOperations) {
    SyncOperationSlot slot;
    for (std::size_t i = 0; i < SyncOperationSlot::kRecentCount + 10; ++i) {
        slot.Set(Op(1, 1, "\\f" + std::to_string(i)), 100 + i);
    }
    const std::vector<SyncOperation> recent = slot.Recent();
    ASSERT_EQ(recent.size(), SyncOperationSlot::kRecentCount + 1);
    EXPECT_EQ(recent.front().path1, "\\f" + std::to_string(SyncOperationSlot::kRecentCount + 9));
    EXPECT_EQ(recent.front().state, 1u);
    EXPECT_EQ(recent[1].path1, "\\f" + std::to_string(SyncOperationSlot::kRecentCount + 8));
    EXPECT_EQ(recent[1].state, 2u);
    EXPECT_EQ(recent[1].endMs, 100 + SyncOperationSlot::kRecentCount + 9);
    EXPECT_EQ(recent.back().path1, "\\f9");
}

// A removal forgets the notes of the item and of everything below it, at whole
// components, and no other: not a name that only begins with it.
TEST(LocalChangeRecorderTest, ARemovalForgetsTheNotesAtOrBelowItAlone) {
    const char* const noted[] = {"\\a", "\\a\\x", "\\a\\x\\y.txt", "\\a b", "\\a b\\z", "\\ab",
                                 "\\a]",  "\\a]x", "\\a.txt",   "\\b\\a"};
    struct Case {
        const char* removed;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"/A", {"\\a b", "\\a b\\z", "\\ab", "\\a]", "\\a]x", "\\a.txt", "\\b\\a"}},
        {"\\a\\x", {"\\a", "\\a b", "\\a b\\z", "\\ab", "\\a]", "\\a]x", "\\a.txt", "\\b\\a"}},
        {"\\a b", {"\\a", "\\a\\x", "\\a\\x\\y.txt", "\\ab", "\\a]", "\\a]x", "\\a.txt", "\\b\\a"}},
        {"\\c", {"\\a", "\\a\\x", "\\a\\x\\y.txt", "\\a b", "\\a b\\z", "\\ab", "\\a]", "\\a]x",
                 "\\a.txt", "\\b\\a"}},
    };
    for (const Case& c : cases) {
        PlacedItems items;
        for (const char* path : noted) items.Note(path, PlacedItem::Folder(1, 2));
        items.ForgetAtOrBelow(c.removed);
        std::vector<std::string> left;
        for (const char* path : noted) {
            if (items.Find(path)) left.push_back(path);
        }
        EXPECT_EQ(left, c.left) << c.removed;
    }
}

// The slot keeps no clock: an operation is kept for kRecentKeepMs after its end on the
// caller's clock, whatever the machine's clock reads (a machine just started, or up for
// months).
TEST(LocalChangeRecorderTest, TheSlotKeepsOperationsByItsCallersClock) {
    for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{30000}, std::uint64_t{5184000000}}) {
        SCOPED_TRACE(start);
        SyncOperationSlot slot;
        slot.Set(Op(1, 1, "\\a"), start);
        slot.Set(Op(1, 1, "\\b"), start + 10);  // \a ends now
        slot.Set(Op(1, 1, "\\c"), start + 10 + SyncOperationSlot::kRecentKeepMs);
        ASSERT_EQ(slot.Recent().size(), 3u) << "\\a is still kept at the end of its time";
        slot.Set(Op(1, 1, "\\d"), start + 11 + SyncOperationSlot::kRecentKeepMs);
        const std::vector<SyncOperation> recent = slot.Recent();
        ASSERT_EQ(recent.size(), 3u) << "\\a is gone once its time is over";
        EXPECT_EQ(recent.back().path1, "\\b");
        EXPECT_EQ(recent.back().endMs, start + 10 + SyncOperationSlot::kRecentKeepMs);
    }
}

// The commit threads exist but do not run: the recorder only sets their events.
struct WithWorkers : Recording {
    WithWorkers() {
        app.serverThread = &server;
        app.homeThread = &home;
        app.awayThread = &away;
    }
    CThreadOfServer server{&app, &app.WaiterTree};
    CThreadOfHome home{&app, nullptr};
    CThreadOfAway away{&app, nullptr};
};

TEST(LocalChangeRecorderTest, AChangeBreaksOffTheInventoryAndAbortsTheCommitSteps) {
    WithWorkers w;
    w.recorder.On_FileAdded(u"/home/u/Sync/c.txt");
    EXPECT_TRUE(w.server.breakEvent.IsSet());
    EXPECT_TRUE(w.home.abortEvent.IsSet());
    EXPECT_TRUE(w.away.abortEvent.IsSet());
    // Neither thread holds that item: both keep their run.
    EXPECT_FALSE(w.home.breakEvent.IsSet());
    EXPECT_FALSE(w.away.breakEvent.IsSet());
    EXPECT_EQ(w.replaceAsked, 0);
    EXPECT_EQ(w.Queue().size(), 1u);
}

TEST(LocalChangeRecorderTest, AChangeThatMeetsARecordedUploadReleasesItOnceUntilServed) {
    WithWorkers w;
    w.app.awayOperation.Set(Op(0, 1, "\\a\\b.txt"), w.now);  // an upload recorded, not sent yet
    w.recorder.On_FileRemoved(u"/home/u/Sync/a");
    EXPECT_TRUE(w.away.breakEvent.IsSet());
    EXPECT_FALSE(w.home.breakEvent.IsSet());
    EXPECT_EQ(w.replaceAsked, 1);
    // The change itself is not lost: the cycle applies it.
    ASSERT_EQ(w.Queue().size(), 1u);
    EXPECT_EQ(w.Queue()[0].path, "\\a");

    // The window has not served the request yet: it is not asked again.
    w.recorder.On_FileModified(u"/home/u/Sync/a/b.txt");
    EXPECT_EQ(w.replaceAsked, 1);
    w.recorder.AwayReplaceServed();
    w.recorder.On_FileModified(u"/home/u/Sync/a/b.txt");
    EXPECT_EQ(w.replaceAsked, 2);
    EXPECT_EQ(w.Queue().size(), 3u);
}
