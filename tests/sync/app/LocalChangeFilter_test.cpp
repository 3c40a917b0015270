// The echo filter (ValidityCheck) and the conflict test (ConflictCheck) of local changes.
#include "sync/app/LocalChangeFilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace localchange;

namespace {

// Only kind, path and newPath are set, and every other field keeps its default. Paths are given as
// the watcher reports them, with backslashes and in their own case, and newPath stays empty except
// for renames.
LocalChangeRecord Change(std::uint32_t kind, const std::string& path, const std::string& newPath = {}) {
    LocalChangeRecord r;
    r.kind = kind;
    r.path = path;
    r.newPath = newPath;
    return r;
}

// Operation records hold canonical paths, as the commit threads write them.
SyncOperation Op(std::uint32_t kind, std::uint32_t state, std::uint32_t code, const std::string& p1,
                 const std::string& p2 = {}, std::uint64_t endMs = 0) {
    // Both paths go through CanonicalPath, so "\\Docs" in a case is compared in the same form the
    // rule sees from real records. An endMs of 0 is left on operations that the cases treat as
    // recorded (state 0) or under way (state 1). Only state 2 cases give an end time.
    SyncOperation op;
    op.kind = kind;
    op.state = state;
    op.opCode = code;
    op.path1 = SyncOperation::CanonicalPath(p1);
    op.path2 = SyncOperation::CanonicalPath(p2);
    op.endMs = endMs;
    return op;
}

// kFile and kFolder are the values put in op.kind. kNow is the clock passed to KeepChange, so an
// endMs of kNow - 400 means the operation ended 400 ms before the report.
constexpr std::uint32_t kFile = 1;
constexpr std::uint32_t kFolder = 0;
constexpr std::uint64_t kNow = 100000;

}  // namespace

// Key lowercases the path, turns backslashes into slashes, collapses doubled separators and drops
// a trailing one. AtOrBelow matches only at whole components, so "/ab" and "/a b/c" are not below
// "/a". An empty base matches nothing. A top-level key has an empty parent.
TEST(ChangeKeys, CanonicalKeysCompareAtWholeComponents) {
    EXPECT_EQ(Key("\\Docs\\A.TXT"), "/docs/a.txt");
    EXPECT_EQ(Key("/docs//a.txt/"), "/docs/a.txt");
    EXPECT_TRUE(AtOrBelow("/a/b", "/a"));
    EXPECT_TRUE(AtOrBelow("/a", "/a"));
    EXPECT_FALSE(AtOrBelow("/ab", "/a"));
    EXPECT_FALSE(AtOrBelow("/a b/c", "/a"));
    EXPECT_FALSE(AtOrBelow("/a", ""));
    EXPECT_EQ(ParentKey("/a/b/c"), "/a/b");
    EXPECT_EQ(ParentKey("/a"), "");
}

namespace {

// The stamp the operation noted for the file it placed, and the identity of a folder it
// made, moved or copied.
DiskStamp NotedStamp() {
    // Every file note and the AsPlaced disk item share this exact stamp. The rule therefore sees
    // an unchanged file unless a case alters one field.
    DiskStamp stamp;
    stamp.device = 1;
    stamp.inode = 42;
    stamp.size = 5;
    stamp.modifiedSeconds = 1000;
    return stamp;
}
// WithItems notes folders with this identity, and MadeFolder shows the same one. OtherFolder
// differs by one inode, so only the identity tells the two apart.
constexpr std::uint64_t kFolderInode = 77;

// What the disk shows at the report's path.
DiskItem Nothing() { return DiskItem{}; }
// The disk shows a file with exactly the noted stamp, which is the only file state the rule may
// take as the program's own.
DiskItem AsPlaced() { return DiskItem{DiskItem::Kind::File, NotedStamp()}; }
// Device and inode stay as noted while size and nanoseconds change. This is a write in place, so
// matching identity alone must not make the file an echo.
DiskItem Written() {
    DiskItem item = AsPlaced();
    item.stamp.size = 9;
    item.stamp.modifiedNanoseconds = 100000000;
    return item;
}
// A folder carries only device and inode. Its size and times stay zero, so for folders the
// comparison can rest only on identity.
DiskItem MadeFolder() {
    DiskItem item{DiskItem::Kind::Folder, {}};
    item.stamp.device = 1;
    item.stamp.inode = kFolderInode;
    return item;
}
DiskItem OtherFolder() {
    DiskItem item = MadeFolder();
    item.stamp.inode = kFolderInode + 1;
    return item;
}

// The operation with the one file it noted.
SyncOperation WithFile(SyncOperation op, const std::string& at) {
    // An operation carries at most one noted file. Its path is canonical like path1 and path2, so
    // a report in another case (e.g. "\\A.txt") still reaches it.
    op.placedPath = SyncOperation::CanonicalPath(at);
    op.placed = NotedStamp();
    return op;
}
// The operation with the items of a folder operation: folders (ending in '/') and files.
SyncOperation WithItems(SyncOperation op, std::initializer_list<std::string> items) {
    // A trailing '/' marks a folder and is stripped before noting. For example, "\\g/" notes "\\g"
    // as Folder(1, 77), while "\\copy\\x" is noted as a file with NotedStamp. An empty string is
    // noted as a file.
    op.placedItems = std::make_shared<PlacedItems>();
    for (const std::string& item : items) {
        if (!item.empty() && item.back() == '/') {
            op.placedItems->Note(item.substr(0, item.size() - 1), PlacedItem::Folder(1, kFolderInode));
        } else {
            op.placedItems->Note(item, PlacedItem::File(NotedStamp()));
        }
    }
    return op;
}

// Each call of the reader returns the same item whatever path it is given. A case thus fixes what
// the rule sees without saying which path the rule looks up.
DiskReader Shows(const DiskItem& item) {
    return [item](const std::string&) { return item; };
}

}  // namespace

// Each case pairs one report and one operation with the disk state at the path that decides. keep
// is true where the report must reach the queue as the user's.
TEST(EchoFilter, DropsOnlyWhatTheDiskShowsAsTheProgramsOwn) {
    struct Case {
        const char* what;
        LocalChangeRecord change;
        SyncOperation op;
        DiskItem disk;  // what is at the path the rule looks at
        bool keep;
    };
    // The two "finished" cases bracket the window: 400 ms after the end is still an echo, while
    // 600 ms is not. Cases with state 0 or without a note are kept even when the disk matches,
    // because nothing the program placed is known.
    const Case cases[] = {
        {"no operation", Change(kLocalModified, "\\a.txt"), SyncOperation{}, AsPlaced(), true},
        // A download writes nothing until its final rename: the user's edit meanwhile stays.
        {"edit during a download", Change(kLocalModified, "\\a.txt"), WithFile(Op(kFile, 0, 2, "\\a.txt"), "\\a.txt"),
         AsPlaced(), true},
        {"download put in place", Change(kLocalModified, "\\a.txt"), WithFile(Op(kFile, 1, 2, "\\a.txt"), "\\a.txt"),
         AsPlaced(), false},
        {"download not noted yet", Change(kLocalModified, "\\a.txt"), Op(kFile, 1, 2, "\\a.txt"), AsPlaced(), true},
        {"download renamed into place", Change(kLocalRenamed, "\\.dravik-1.tmp", "\\A.txt"),
         WithFile(Op(kFile, 1, 1, "\\a.txt"), "\\a.txt"), AsPlaced(), false},
        {"new download seen as added", Change(kLocalAdded, "\\New.txt"),
         WithFile(Op(kFile, 1, 1, "\\new.txt"), "\\new.txt"), AsPlaced(), false},
        {"finished 400 ms ago", Change(kLocalModified, "\\a.txt"),
         WithFile(Op(kFile, 2, 2, "\\a.txt", {}, kNow - 400), "\\a.txt"), AsPlaced(), false},
        {"finished 600 ms ago", Change(kLocalModified, "\\a.txt"),
         WithFile(Op(kFile, 2, 2, "\\a.txt", {}, kNow - 600), "\\a.txt"), AsPlaced(), true},
        // Another file is the user's, whatever the program writes.
        {"other file while downloading", Change(kLocalModified, "\\b.txt"),
         WithFile(Op(kFile, 1, 1, "\\a.txt"), "\\a.txt"), AsPlaced(), true},
        {"other file added", Change(kLocalAdded, "\\b.txt"), WithFile(Op(kFile, 1, 1, "\\a.txt"), "\\a.txt"),
         AsPlaced(), true},
        // The parent folder whose entries the operation changed, exactly, while a folder.
        {"parent folder", Change(kLocalModified, "\\Docs"), Op(kFile, 1, 1, "\\docs\\a.txt"), OtherFolder(), false},
        {"parent turned file", Change(kLocalModified, "\\Docs"), Op(kFile, 1, 1, "\\docs\\a.txt"), Written(), true},
        {"grandparent folder", Change(kLocalModified, "\\docs"), Op(kFile, 1, 1, "\\docs\\sub\\a.txt"), OtherFolder(),
         true},
        {"unrelated short folder", Change(kLocalModified, "\\abc"), Op(kFile, 1, 1, "\\xyz\\file"), OtherFolder(),
         true},
        {"folder with a prefix name", Change(kLocalModified, "\\do"), Op(kFile, 1, 1, "\\docs\\a.txt"), OtherFolder(),
         true},
        {"target's parent of a move", Change(kLocalModified, "\\dst"), Op(kFile, 1, 4, "\\src\\a", "\\dst\\a"),
         OtherFolder(), false},
        // Deletes: the item is gone.
        {"deleted file", Change(kLocalRemoved, "\\a.txt"), Op(kFile, 1, 3, "\\a.txt"), Nothing(), false},
        {"deleted file made again", Change(kLocalRemoved, "\\a.txt"), Op(kFile, 1, 3, "\\a.txt"), Written(), true},
        {"item below a deleted folder", Change(kLocalRemoved, "\\old\\x.txt"), Op(kFolder, 1, 3, "\\old"), Nothing(),
         false},
        {"folder with a longer name", Change(kLocalRemoved, "\\older\\x.txt"), Op(kFolder, 1, 3, "\\old"), Nothing(),
         true},
        {"below a deleted file's name", Change(kLocalRemoved, "\\a.txt\\x"), Op(kFile, 1, 3, "\\a.txt"), Nothing(),
         true},
        {"modified below a deleted folder", Change(kLocalModified, "\\old\\x"), Op(kFolder, 1, 3, "\\old"), Nothing(),
         false},
        {"modified below a folder kept", Change(kLocalModified, "\\old\\x"), Op(kFolder, 1, 3, "\\old"), Written(),
         true},
        // Moves and renames: the source is gone, the target is the item moved.
        {"move source removed", Change(kLocalRemoved, "\\src\\a"),
         WithFile(Op(kFile, 1, 4, "\\src\\a", "\\dst\\a"), "\\dst\\a"), Nothing(), false},
        {"move target added", Change(kLocalAdded, "\\dst\\a"),
         WithFile(Op(kFile, 1, 4, "\\src\\a", "\\dst\\a"), "\\dst\\a"), AsPlaced(), false},
        {"move target written", Change(kLocalAdded, "\\dst\\a"),
         WithFile(Op(kFile, 1, 4, "\\src\\a", "\\dst\\a"), "\\dst\\a"), Written(), true},
        {"move source added", Change(kLocalAdded, "\\src\\a"),
         WithFile(Op(kFile, 1, 4, "\\src\\a", "\\dst\\a"), "\\dst\\a"), AsPlaced(), true},
        {"own rename", Change(kLocalRenamed, "\\a", "\\b"), WithFile(Op(kFile, 1, 4, "\\a", "\\b"), "\\b"), AsPlaced(),
         false},
        {"own folder rename", Change(kLocalRenamed, "\\f", "\\g"), WithItems(Op(kFolder, 1, 6, "\\f", "\\g"), {"\\g/"}),
         MadeFolder(), false},
        {"another folder at the new name", Change(kLocalRenamed, "\\f", "\\g"),
         WithItems(Op(kFolder, 1, 6, "\\f", "\\g"), {"\\g/"}), OtherFolder(), true},
        {"rename to elsewhere", Change(kLocalRenamed, "\\a", "\\c"), WithFile(Op(kFile, 1, 4, "\\a", "\\b"), "\\b"),
         AsPlaced(), true},
        // Copies: only what the copy noted, as it noted it.
        {"copied file", Change(kLocalAdded, "\\copy.txt"),
         WithFile(Op(kFile, 1, 5, "\\a.txt", "\\copy.txt"), "\\copy.txt"), AsPlaced(), false},
        {"copied file renamed into place", Change(kLocalRenamed, "\\.dravik-2.tmp", "\\copy.txt"),
         WithFile(Op(kFile, 1, 5, "\\a.txt", "\\copy.txt"), "\\copy.txt"), AsPlaced(), false},
        {"inside a copied folder", Change(kLocalAdded, "\\copy\\x"),
         WithItems(Op(kFolder, 1, 5, "\\f", "\\copy"), {"\\copy/", "\\copy\\x"}), AsPlaced(), false},
        {"user's file in a copied folder", Change(kLocalAdded, "\\copy\\mine"),
         WithItems(Op(kFolder, 1, 5, "\\f", "\\copy"), {"\\copy/", "\\copy\\x"}), AsPlaced(), true},
        {"copied folder", Change(kLocalAdded, "\\copy"), WithItems(Op(kFolder, 1, 5, "\\f", "\\copy"), {"\\copy/"}),
         MadeFolder(), false},
        {"folder made again in its place", Change(kLocalAdded, "\\copy"),
         WithItems(Op(kFolder, 1, 5, "\\f", "\\copy"), {"\\copy/"}), OtherFolder(), true},
        {"copy source edited", Change(kLocalModified, "\\a.txt"),
         WithFile(Op(kFile, 1, 5, "\\a.txt", "\\copy.txt"), "\\copy.txt"), Written(), true},
        // Folders made.
        {"new folder", Change(kLocalAdded, "\\New"), WithItems(Op(kFolder, 1, 1, "\\new"), {"\\new/"}), MadeFolder(),
         false},
        {"new folder being made", Change(kLocalAdded, "\\New"), Op(kFolder, 1, 1, "\\new"), MadeFolder(), true},
        {"inside a new folder", Change(kLocalAdded, "\\new\\x"), WithItems(Op(kFolder, 1, 1, "\\new"), {"\\new/"}),
         AsPlaced(), true},
    };
    // Each case runs twice, once with the disk reader and once with none, and the streamed c.what
    // names the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(KeepChange(c.change, c.op, kNow, Shows(c.disk)), c.keep) << c.what;
        // Without a look at the disk nothing is proven, so nothing is dropped.
        EXPECT_TRUE(KeepChange(c.change, c.op, kNow)) << c.what;
    }
}

// Where the operation noted the file it placed, a report for that file is its echo only
// while the disk still shows the stamp the program left; the 500 ms window still bounds it.
TEST(EchoFilter, PlacedFileIsAnEchoOnlyWhileUnchanged) {
    // These are the same values NotedStamp gives. Keeping them local lets written and saved derive
    // from them, each differing in the field an edit by the user would change.
    DiskStamp placed;
    placed.device = 1;
    placed.inode = 42;
    placed.size = 5;
    placed.modifiedSeconds = 1000;
    DiskStamp written = placed;  // the user wrote it in place 100 ms later
    written.modifiedNanoseconds = 100000000;
    written.size = 9;
    DiskStamp saved = placed;  // the user's editor saved by renaming a new file over it
    saved.inode = 43;
    // Any stamp can be wrapped as a file on disk, so a case states which of the three variants the
    // disk shows.
    const auto file = [](const DiskStamp& stamp) { return DiskItem{DiskItem::Kind::File, stamp}; };
    // Like WithFile, this notes one file, but endMs can be set for ended operations. The note
    // always holds `placed`, so a case's disk stamp is compared against it.
    const auto placedOp = [&](std::uint32_t code, std::uint32_t state, const std::string& p1, const std::string& p2,
                              const std::string& at, std::uint64_t endMs = 0) {
        SyncOperation op = Op(kFile, state, code, p1, p2, endMs);
        op.placedPath = SyncOperation::CanonicalPath(at);
        op.placed = placed;
        return op;
    };
    struct Case {
        const char* what;
        LocalChangeRecord change;
        SyncOperation op;
        DiskItem disk;  // what is at the report's path now
        bool keep;
    };
    // The stamp decides only for the report at the noted path. The rename case is judged at its
    // new name, "\\B.txt", which canonicalizes to the noted "\\b.txt". "user write 600 ms after"
    // shows the stamp unchanged, yet the report is kept because the window is over.
    const Case cases[] = {
        {"own download renamed into place", Change(kLocalRenamed, "\\.dravik-1.tmp", "\\b.txt"),
         placedOp(2, 1, "\\b.txt", {}, "\\b.txt"), file(placed), false},
        {"own write reported late", Change(kLocalModified, "\\b.txt"),
         placedOp(2, 2, "\\b.txt", {}, "\\b.txt", kNow - 300),
         file(placed), false},
        {"user write 100 ms after", Change(kLocalModified, "\\b.txt"),
         placedOp(2, 2, "\\b.txt", {}, "\\b.txt", kNow - 100),
         file(written), true},
        {"user save by rename into place", Change(kLocalRenamed, "\\b.txt.part", "\\B.txt"),
         placedOp(1, 2, "\\b.txt", {}, "\\b.txt", kNow - 100), file(saved), true},
        {"user removed and re-created it", Change(kLocalAdded, "\\b.txt"),
         placedOp(1, 2, "\\b.txt", {}, "\\b.txt", kNow - 50),
         file(saved), true},
        {"file gone again", Change(kLocalModified, "\\b.txt"), placedOp(2, 2, "\\b.txt", {}, "\\b.txt", kNow - 50),
         Nothing(), true},
        {"own move target", Change(kLocalAdded, "\\dst\\a"),
         placedOp(4, 2, "\\src\\a", "\\dst\\a", "\\dst\\a", kNow - 10),
         file(placed), false},
        {"edited after the own move", Change(kLocalModified, "\\dst\\a"),
         placedOp(4, 2, "\\src\\a", "\\dst\\a", "\\dst\\a", kNow - 10), file(written), true},
        // Reports the stamp does not speak for are judged by their own proofs.
        {"parent folder of the placed file", Change(kLocalModified, "\\d"),
         placedOp(1, 2, "\\d\\b.txt", {}, "\\d\\b.txt", kNow - 10), MadeFolder(), false},
        {"own move source removed", Change(kLocalRemoved, "\\src\\a"),
         placedOp(4, 2, "\\src\\a", "\\dst\\a", "\\dst\\a", kNow - 10), Nothing(), false},
        {"user write 600 ms after", Change(kLocalModified, "\\b.txt"),
         placedOp(2, 2, "\\b.txt", {}, "\\b.txt", kNow - 600),
         file(placed), true},
    };
    // Unlike the first table, no case here is rerun without a reader, and the single check after
    // the loop covers that.
    for (const Case& c : cases) {
        EXPECT_EQ(KeepChange(c.change, c.op, kNow, Shows(c.disk)), c.keep) << c.what;
    }
    // Without a way to look at the disk, a report for the placed file is kept.
    EXPECT_TRUE(KeepChange(Change(kLocalModified, "\\b.txt"), placedOp(2, 1, "\\b.txt", {}, "\\b.txt"), kNow));
}

// Against the thread's recent operations: a report is dropped when one of them takes it
// for its echo, each only within its own window after its end.
TEST(EchoFilter, RecentOperationsEachSpeakForTheirOwnEchoes) {
    // The end times are 5, 300 and 600 ms before kNow. The first two are inside the window and the
    // last is past it, so "\\old" must be kept even though the disk shows its noted identity.
    SyncOperation made = WithItems(Op(kFolder, 2, 1, "\\new", {}, kNow - 5), {"\\new/"});
    SyncOperation moved = WithFile(Op(kFile, 2, 4, "\\src\\a", "\\new\\a", kNow - 300), "\\new\\a");
    SyncOperation old = WithItems(Op(kFolder, 2, 1, "\\old", {}, kNow - 600), {"\\old/"});
    // The current operation, still under way with endMs 0, comes first, followed by the ended ones
    // from newest to oldest. The list is in the order the slot's Recent returns it.
    const std::vector<SyncOperation> recent{WithFile(Op(kFile, 1, 2, "\\b.txt"), "\\b.txt"), made, moved, old};
    // "/new" and "/old" show the noted folder identity, and the two removed paths show nothing.
    // Every other path shows the noted file stamp, so "\\new\\x.txt" is kept only because no
    // operation noted that path.
    const DiskReader disk = [](const std::string& path) {
        const std::string key = Key(path);
        if (key == "/new" || key == "/old") return MadeFolder();
        if (key == "/src/a" || key == "/elsewhere/x.txt") return Nothing();
        return AsPlaced();  // a user's file may have any stamp: it was never noted
    };
    struct Case {
        const char* what;
        LocalChangeRecord change;
        bool keep;
    } const cases[] = {
        {"folder made before the current operation", Change(kLocalAdded, "\\New"), false},
        {"user's file in that folder", Change(kLocalAdded, "\\new\\x.txt"), true},
        {"move before it", Change(kLocalAdded, "\\new\\a"), false},
        {"move source", Change(kLocalRemoved, "\\src\\a"), false},
        {"current operation", Change(kLocalModified, "\\b.txt"), false},
        {"operation past its window", Change(kLocalAdded, "\\old"), true},
        {"user's removal elsewhere", Change(kLocalRemoved, "\\elsewhere\\x.txt"), true},
    };
    // The vector overload asks every operation in the list. One that takes the report as its echo
    // is enough to drop it.
    for (const Case& c : cases) EXPECT_EQ(KeepChange(c.change, recent, kNow, disk), c.keep) << c.what;
    // With no operations nothing can speak for a report, so it is kept even though the disk shows
    // the folder identity.
    EXPECT_TRUE(KeepChange(Change(kLocalAdded, "\\New"), std::vector<SyncOperation>{}, kNow, disk));
}

// A Conflict holds two flags, the first for the home operation and the second for the away one,
// and an empty SyncOperation stands for no operation on that side. Only state-0 operations give
// true here, while the same paths at state 1 give false.
TEST(ConflictTest, ChangesThatMeetARecordedOperation) {
    struct Case {
        const char* what;
        LocalChangeRecord change;
        SyncOperation home;
        SyncOperation away;
        Conflict expected;
    };
    // Matching is at whole components: removing "\\a" meets an upload below it, but removing "\\a
    // b" does not. An addition beside a new upload meets nothing, and a rename whose new name
    // differs from the upload's path only in case gives no conflict.
    const Case cases[] = {
        {"home download recorded", Change(kLocalModified, "\\A.txt"), Op(kFile, 0, 1, "\\a.txt"), {}, {true, false}},
        {"home download already sent", Change(kLocalModified, "\\a.txt"), Op(kFile, 1, 1, "\\a.txt"), {}, {false, false}},
        {"home, another path", Change(kLocalModified, "\\b.txt"), Op(kFile, 0, 1, "\\a.txt"), {}, {false, false}},
        {"folder of a recorded upload removed", Change(kLocalRemoved, "\\a"), {}, Op(kFile, 0, 1, "\\a\\b.txt"),
         {false, true}},
        {"folder with a prefix name removed", Change(kLocalRemoved, "\\a b"), {}, Op(kFile, 0, 1, "\\a\\b.txt"),
         {false, false}},
        {"upload sent already", Change(kLocalRemoved, "\\a"), {}, Op(kFile, 1, 1, "\\a\\b.txt"), {false, false}},
        {"added below a folder being deleted", Change(kLocalAdded, "\\d\\x"), {}, Op(kFolder, 0, 3, "\\d"),
         {false, true}},
        {"added beside a new upload", Change(kLocalAdded, "\\a\\c.txt"), {}, Op(kFile, 0, 1, "\\a\\b.txt"),
         {false, false}},
        {"file of an update edited again", Change(kLocalModified, "\\a.txt"), {}, Op(kFile, 0, 2, "\\a.txt"),
         {false, true}},
        {"move target's folder edited", Change(kLocalModified, "\\dst"), {}, Op(kFile, 0, 4, "\\src\\a", "\\dst\\a"),
         {false, true}},
        {"rename onto a file being deleted", Change(kLocalRenamed, "\\x", "\\a.txt"), {}, Op(kFile, 0, 3, "\\a.txt"),
         {false, true}},
        {"case-only rename", Change(kLocalRenamed, "\\a\\B", "\\a\\b"), {}, Op(kFile, 0, 1, "\\a\\b"), {false, false}},
        {"rename of the uploading folder", Change(kLocalRenamed, "\\a", "\\z"), {}, Op(kFile, 0, 1, "\\a\\b"),
         {false, true}},
        {"rename into a copy source", Change(kLocalRenamed, "\\q", "\\src\\q"), {}, Op(kFolder, 0, 5, "\\src", "\\dst"),
         {false, true}},
    };
    // Both operations are passed together, so each case also shows that an empty operation on the
    // other side raises nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(FindConflict(c.change, c.home, c.away), c.expected) << c.what;
    }
}
