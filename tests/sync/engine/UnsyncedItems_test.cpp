// The local items the program cannot synchronise, on the real disk: the Failed tab's row
// of each (why, and a file's size as the disk holds it) and which of them went without a
// watch telling it. Items are recorded as the local scan records them.
#include "sync/engine/UnsyncedItems.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "sync/common/unicode.h"
#include "sync/engine/FailReasons.h"

namespace {

namespace fs = std::filesystem;

// A name that is not UTF-8: Linux takes any bytes but '/' and NUL.
const std::string kNotText = "bad\xff\xfe name.txt";

// A path below the sync folder longer than any path the program handles.
std::string TooLongPath() {
    std::string path;
    for (int i = 0; i < 170; ++i) path += "/" + std::string(200, 'd');
    return path + "/deep.txt";
}

// Writes a file below the sync folder (its path as the disk spells it), with its folders.
void Put(const fs::path& root, const std::string& path, const std::string& content) {
    testsupport::WriteFile(root / path.substr(1), content);
}

class UnsyncedItems : public ::testing::Test {
protected:
    UnsyncedItems() : root(box.Dir("sync")), disk(root.string()) {}
    // Records the item as the scan does: a name holding '\\' covers that item only.
    void Record(const std::string& path, UnknownKind kind) { unknown.Add(LocalUnknownSet::DiskPath(path), kind); }

    testsupport::Sandbox box;
    fs::path root;
    DiskEngineFs disk;
    LocalUnknownSet unknown;
};

// One item per case, alone in the sync folder: its one row says why it is not
// synchronised, and a file shows its size on the disk; a folder, or what cannot be looked
// at, none.
TEST_F(UnsyncedItems, EachItemHasOneRowWithWhyAndAFilesSize) {
    const fs::path outside = box.Dir("outside");
    testsupport::WriteFile(outside / "twin.txt", "a file outside the sync folder");
    const struct {
        const char* name;
        std::function<void(const fs::path& root)> lay;  // the disk
        std::string path;                         // the item, as the disk spells it
        UnknownKind kind;
        const char* reason;
        std::int64_t size;
    } cases[] = {
        {"name refused (not text)", [](const fs::path& root) { Put(root, "/" + kNotText, "not text"); }, "/" + kNotText,
         UnknownKind::kNameRefused, failreason::kNameUnsyncable, 8},
        {"name holding a backslash shows its own size, never that of the item it reads as",
         [](const fs::path& root) {
             Put(root, "/sub/inner.txt", "real");
             Put(root, "/sub\\inner.txt", "the odd one");
         },
         "/sub\\inner.txt", UnknownKind::kNameRefused, failreason::kNameUnsyncable, 11},
        {"name refused inside a folder",
         [](const fs::path& root) { Put(root, "/docs/" + kNotText, "inside"); }, "/docs/" + kNotText,
         UnknownKind::kNameRefused, failreason::kNameUnsyncable, 6},
        {"case clash of a file",
         [](const fs::path& root) {
             Put(root, "/Case.txt", "upper");
             Put(root, "/case.txt", "lower, a different file");
         },
         "/case.txt", UnknownKind::kCaseClash, failreason::kCaseTwin, 23},
        {"case clash of a folder: a folder has no size",
         [](const fs::path& root) {
             Put(root, "/Dir/one.txt", "1");
             Put(root, "/dir/two.txt", "22");
         },
         "/dir", UnknownKind::kCaseClash, failreason::kCaseTwin, 0},
        {"unlistable folder",
         [](const fs::path& root) {
             Put(root, "/locked/secret.txt", "s");
             fs::permissions(root / "locked", fs::perms::none);
         },
         "/locked", UnknownKind::kUnlistable, failreason::kFolderUnreadable, 0},
        {"item gone since it was recorded: still named, no size", [](const fs::path&) {}, "/gone.txt",
         UnknownKind::kCaseClash, failreason::kCaseTwin, 0},
        {"path too long: never looked at", [](const fs::path&) {}, TooLongPath(), UnknownKind::kPathTooLong,
         failreason::kPathTooLong, 0},
        {"the sync folder itself", [](const fs::path& root) { Put(root, "/a.txt", "a"); }, "/",
         UnknownKind::kWholeFolder, failreason::kSyncFolderUnreadable, 0},
        {"another folder at the sync folder's place", [](const fs::path& root) { Put(root, "/a.txt", "a"); }, "/",
         UnknownKind::kOtherFolder, failreason::kSyncFolderReplaced, 0},
        {"a link on the way: nothing is read through it",
         [&outside](const fs::path& root) { fs::create_directory_symlink(outside, root / "out"); }, "/out/twin.txt",
         UnknownKind::kCaseClash, failreason::kCaseTwin, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        unknown.Clear();
        c.lay(root);
        Record(c.path, c.kind);
        const std::vector<SyncDoneItem> rows = unsynced::FailedRows(unknown, disk);
        if (fs::exists(root / "locked")) fs::permissions(root / "locked", fs::perms::owner_all);
        ASSERT_EQ(rows.size(), 1u);
        const SyncDoneItem& row = rows[0];
        EXPECT_EQ(row.Path, c.path);
        EXPECT_EQ(row.File, c.path.substr(c.path.rfind('/') + 1));
        EXPECT_EQ(row.Reason, c.reason);
        EXPECT_EQ(row.ReasonCode, 0);
        EXPECT_EQ(row.Size, c.size);
        EXPECT_EQ(row.bLocal, 0u);  // an upload that did not happen
        EXPECT_EQ(row.bDelete, 0u);
        EXPECT_FALSE(row.Time.empty());
        EXPECT_EQ(row.Origin, FailedRowOrigin::kUnsyncedItem);
        EXPECT_TRUE(unsynced::IsUnsyncedRow(row));
    }
}

// The rows come oldest first (the page shows the newest at its top, so it reads in the
// order of the items' keys), one per item the program cannot synchronise: not for a link or special file, nor
// for what lies inside a folder that has a row of its own. A commit run's row is not one.
TEST_F(UnsyncedItems, RowsComeInPathOrderForWhatCannotBeSynchronisedOnly) {
    Put(root, "/b.txt", "b");
    Put(root, "/B.txt", "B");
    Put(root, "/dir/x.txt", "x");
    Put(root, "/Dir/y.txt", "y");
    Put(root, "/Dir/" + kNotText, "t");
    fs::create_symlink(root / "b.txt", root / "link");
    Record("/b.txt", UnknownKind::kCaseClash);
    Record("/dir", UnknownKind::kCaseClash);
    Record("/dir/x.txt", UnknownKind::kCaseClash);  // inside a folder that has its row
    Record("/Dir/" + kNotText, UnknownKind::kNameRefused);
    Record("/link", UnknownKind::kLinkOrSpecial);
    std::vector<std::string> paths;
    for (const SyncDoneItem& row : unsynced::FailedRows(unknown, disk)) paths.push_back(row.Path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/Dir/" + kNotText, "/dir", "/b.txt"}));

    SyncDoneItem commitRow;
    commitRow.Path = "/b.txt";
    commitRow.Reason = failreason::kCaseTwin;  // even with a reason these rows give
    EXPECT_FALSE(unsynced::IsUnsyncedRow(commitRow));
}

// The server items that local links or special files hold: the item at each one's path,
// its name matched ignoring case, a folder standing for what it holds; none for a link
// whose name the server does not hold (or holds below a file), for a name never
// synchronised by rule, nor below a folder that has a row of its own. Their rows are
// downloads that did not happen, with the server's spelling and a file's size on the
// server, in path order among the local items' rows.
TEST_F(UnsyncedItems, ServerItemsThatLinksHoldAreDownloadsThatDidNotHappen) {
    FileNode server{SyncFileInfo("Server")};
    const auto add = [](FileNode* parent, std::uint32_t isFile, std::uint64_t size, const std::string& name) {
        return parent->InsertChild(SyncFileInfo(isFile, 0, size, name)).Node();
    };
    FileNode* inner = add(&server, 0, 0, "inner");
    add(inner, 1, 5, "a.txt");
    add(add(inner, 0, 0, "deep"), 1, 6, "b.txt");
    add(&server, 1, 17, "F.lnk");
    add(&server, 1, 3, "x.tmp");
    add(add(&server, 0, 0, "dir"), 1, 1, "x");
    add(&server, 1, 4, "file");
    add(&server, 1, 9, "local.txt");
    Record("/inner", UnknownKind::kLinkOrSpecial);           // a link to a folder elsewhere
    Record("/f.lnk", UnknownKind::kLinkOrSpecial);           // a FIFO, say: named in the server's spelling
    Record("/mine", UnknownKind::kLinkOrSpecial);            // the server has no such item
    Record("/x.tmp", UnknownKind::kLinkOrSpecial);           // never synchronised by rule
    Record("/file/below", UnknownKind::kLinkOrSpecial);      // below a server file
    Record("/dir", UnknownKind::kCaseClash);                 // a folder with a row of its own
    Record("/dir/x", UnknownKind::kLinkOrSpecial);           // ... stands for what it holds
    Record("/local.txt", UnknownKind::kCaseClash);           // a local item's row beside them

    const std::vector<unsynced::HeldServerItem> held = unsynced::HeldServerItems(unknown, server);
    EXPECT_EQ(held, (std::vector<unsynced::HeldServerItem>{{"/F.lnk", true, 17}, {"/inner", false, 0}}));

    const std::vector<SyncDoneItem> rows = unsynced::FailedRows(unknown, disk, held);
    std::vector<std::string> paths;
    for (const SyncDoneItem& row : rows) paths.push_back(row.Path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/local.txt", "/inner", "/F.lnk", "/dir"}));
    for (const SyncDoneItem& row : rows) {
        SCOPED_TRACE(row.Path);
        const bool isHeld = row.Path == "/inner" || row.Path == "/F.lnk";
        EXPECT_EQ(row.bLocal, isHeld ? 1u : 0u);
        EXPECT_EQ(row.bDelete, 0u);
        EXPECT_EQ(row.Reason, isHeld ? failreason::kLinkInPlace : failreason::kCaseTwin);
        EXPECT_EQ(row.Size, row.Path == "/F.lnk" ? 17 : 0);
        EXPECT_EQ(row.File, row.Path.substr(1));
        EXPECT_FALSE(row.Time.empty());
        EXPECT_TRUE(unsynced::IsUnsyncedRow(row));
    }

    // Nothing held once the links are gone; and the whole folder's row stands for them all.
    Record("/", UnknownKind::kWholeFolder);
    EXPECT_TRUE(unsynced::HeldServerItems(unknown, server).empty());
    unknown.Clear();
    EXPECT_TRUE(unsynced::HeldServerItems(unknown, server).empty());
}

// Which recorded items are gone: only those whose names are not text (no watch reports
// their going), only when nothing is at their place, never when the place cannot be looked
// at.
TEST_F(UnsyncedItems, GoneAreTheUntextualItemsNothingStandsForAnyMore) {
    const fs::path outside = box.Dir("outside");
    const struct {
        const char* name;
        std::function<void(const fs::path& root)> lay;  // the disk after the item was recorded
        std::string path;
        UnknownKind kind;
        bool gone;
    } cases[] = {
        {"a file whose name is not text, still there",
         [](const fs::path& root) { Put(root, "/" + kNotText, "x"); }, "/" + kNotText, UnknownKind::kNameRefused, false},
        {"a file whose name is not text, removed", [](const fs::path&) {}, "/" + kNotText,
         UnknownKind::kNameRefused, true},
        {"a folder whose name is not text, still there",
         [](const fs::path& root) { fs::create_directories(root / "dir\xff"); }, "/dir\xff",
         UnknownKind::kNameRefused, false},
        {"inside a folder, removed", [](const fs::path& root) { fs::create_directories(root / "docs"); },
         "/docs/" + kNotText, UnknownKind::kNameRefused, true},
        {"a link now stands at its place", [](const fs::path& root) { fs::create_symlink("nowhere", root / kNotText); },
         "/" + kNotText, UnknownKind::kNameRefused, false},
        {"the folder above is a link now: its place cannot be looked at",
         [&outside](const fs::path& root) { fs::create_directory_symlink(outside, root / "docs"); },
         "/docs/" + kNotText, UnknownKind::kNameRefused, false},
        {"a text name removed: the watch reports it", [](const fs::path&) {}, "/case.txt", UnknownKind::kCaseClash,
         false},
        {"a name that is not text and holds a backslash: no record path carries it", [](const fs::path&) {},
         "/odd\\\xff", UnknownKind::kNameRefused, false},
        {"the sync folder itself", [](const fs::path& root) { fs::remove_all(root); }, "/", UnknownKind::kWholeFolder,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        unknown.Clear();
        Record(c.path, c.kind);
        c.lay(root);
        const std::vector<std::string> gone = unsynced::GoneUntextualItems(unknown, disk);
        EXPECT_EQ(gone, c.gone ? std::vector<std::string>{c.path} : std::vector<std::string>{})
            << EscapeForLog(c.path);
    }
}

}  // namespace
