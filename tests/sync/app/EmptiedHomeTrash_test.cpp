// "Move to trash" after the question about an emptied home: one trash entry per top item
// the answer covers, and nothing outside the folder the state was made in, also when the
// folder or a folder below it was replaced by a link to another tree while the question
// waited.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/filefacts.h"
#include "support/sandbox.h"
#include "sync/app/EmptiedHomeTrash.h"
#include "sync/engine/EngineFs.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    testsupport::WriteFile(file, text);
}

enum class Meanwhile { kNothing, kNewItemInAFolder, kFolderReplacedByLink, kSubfolderReplacedByLink, kOtherFolder };

struct TrashRow {
    const char* name;
    Meanwhile meanwhile;
    std::vector<std::string> moved;  // record paths, as handed to the trash
};

void PrintTo(const TrashRow& row, std::ostream* os) { *os << row.name; }

class EmptiedHomeTrash : public ::testing::TestWithParam<TrashRow> {};

TEST_P(EmptiedHomeTrash, OneEntryPerTopItemAndNothingOutsideTheStatesFolder) {
    const TrashRow& row = GetParam();
    testsupport::Sandbox box;
    const fs::path sync = box.Root() / "Sync";
    const fs::path other = box.Root() / "other";
    const fs::path trash = box.Root() / "trash";
    fs::create_directories(trash);
    for (const fs::path& root : {sync, other}) {
        Write(root / "a.txt", "a");
        Write(root / "sub" / "b.txt", "b");
        Write(root / "sub" / "deep" / "c.txt", "c");
    }
    const auto identity = plat::fs::IdentityOf(sync.string());
    ASSERT_TRUE(identity.has_value());
    // What the question covers: the state's items, files first, folders deepest first.
    const std::vector<std::string> covered = {"/a.txt", "/sub/b.txt", "/sub/deep/c.txt", "/sub/deep", "/sub"};

    switch (row.meanwhile) {
        case Meanwhile::kNothing:
            break;
        case Meanwhile::kNewItemInAFolder:
            Write(sync / "sub" / "new.txt", "made while the question waited");
            break;
        case Meanwhile::kFolderReplacedByLink:
            fs::rename(sync, box.Root() / "Sync.old");
            fs::create_directory_symlink(other, sync);
            break;
        case Meanwhile::kSubfolderReplacedByLink:
            fs::rename(sync / "sub", box.Root() / "sub.old");
            fs::create_directory_symlink(other / "sub", sync / "sub");
            break;
        case Meanwhile::kOtherFolder:
            fs::rename(sync, box.Root() / "Sync.old");
            fs::copy(other, sync, fs::copy_options::recursive);
            break;
    }

    DiskEngineFs disk;
    disk.SetRoot(sync.u16string(), identity);
    std::vector<std::string> handed;
    const emptiedhome::TrashOutcome outcome =
        emptiedhome::MoveCoveredToTrash(disk, covered, [&](const std::string& item) {
            handed.push_back(item);
            std::error_code error;
            fs::rename(item, trash / fs::path(item).filename(), error);
            return !error;
        });
    std::vector<std::string> moved = outcome.moved;
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, row.moved);
    ASSERT_EQ(handed.size(), row.moved.size());
    for (const std::string& item : handed) {
        EXPECT_EQ(item.rfind(sync.string() + "/", 0), 0u) << item;
        EXPECT_EQ(item.find((box.Root() / "other").string()), std::string::npos) << item;
    }
    // The other tree is untouched, whatever was put at the folder's place.
    for (const char* file : {"a.txt", "sub/b.txt", "sub/deep/c.txt"}) EXPECT_TRUE(fs::exists(other / file)) << file;
    // A folder goes with its contents, as one entry.
    if (std::find(row.moved.begin(), row.moved.end(), "/sub") != row.moved.end()) {
        EXPECT_TRUE(fs::exists(trash / "sub" / "deep" / "c.txt"));
    }
    if (row.meanwhile == Meanwhile::kNewItemInAFolder) {
        EXPECT_TRUE(fs::exists(sync / "sub" / "new.txt"));
        EXPECT_TRUE(fs::exists(trash / "deep" / "c.txt"));
    }
}

const TrashRow kTrashRows[] = {
    {"every_item_covered", Meanwhile::kNothing, {"/a.txt", "/sub"}},
    {"a_folder_holds_a_new_item", Meanwhile::kNewItemInAFolder, {"/a.txt", "/sub/b.txt", "/sub/deep"}},
    {"sync_folder_replaced_by_a_link", Meanwhile::kFolderReplacedByLink, {}},
    {"subfolder_replaced_by_a_link", Meanwhile::kSubfolderReplacedByLink, {"/a.txt"}},
    {"another_folder_at_the_place", Meanwhile::kOtherFolder, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, EmptiedHomeTrash, ::testing::ValuesIn(kTrashRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
