// The sync program with a sync folder it cannot use: a file in the folder's place, a
// folder it may not read, a folder moved away while it runs, another folder (or a link to
// one) put in its place. The tray says that the sync folder cannot be used (never
// "syncing" meanwhile), the failed list names the folder, nothing on the server is
// touched, and once the folder can be used again (or is chosen again) the program is in
// sync by itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "platform/text.h"
#include "support/folderpermissions.h"
#include "support/synclogcapture.h"
#include "support/twosides.h"
#include "support/wait.h"
#include "sync/engine/FailReasons.h"

using namespace orvanetest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto kDeadline = 60s;

bool TraySaysFolderUnusable(OrvaneWorld& world) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    return tray.icon == 270 && !tray.animating && tray.tooltipKey == "Nuvet云盘 同步文件夹无法使用" &&
           tray.tooltipDetailKey == failreason::kSyncFolderUnreadable;
}

// The tray says that the sync folder cannot be used, and the failed list names the folder.
bool ShownAsUnusable(OrvaneWorld& world) {
    const std::vector<std::string> folderRow{std::string("/ ") + failreason::kSyncFolderUnreadable};
    return TraySaysFolderUnusable(world) && world.FailedRows() == folderRow;
}

// The program's log lines so far, gathered from the capture whenever they are counted.
class LoggedLines {
public:
    explicit LoggedLines(LogCapture& log) : log_(log) {}
    // How many lines so far hold `text`.
    std::size_t With(const std::string& text) {
        const std::vector<std::string> more = log_.Lines();
        lines_.insert(lines_.end(), more.begin(), more.end());
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    LogCapture& log_;
    std::vector<std::string> lines_;
};

struct Case {
    const char* what;
    bool needsPermissions;  // the program must be held to the folders' permissions
    bool afterFirstSync;    // the folder becomes unusable while the program runs
    std::function<void(const fs::path& folder)> spoil;
    std::function<void(const fs::path& folder)> mend;
};

}  // namespace

TEST(OrvaneFolder, AFolderThatCannotBeUsedIsShownAsSuchUntilItCanBe) {
    const Case cases[] = {
        {"a file in the folder's place", false, false,
         [](const fs::path& folder) {
             fs::remove_all(folder);
             testsupport::WriteFile(folder, "not a folder");
         },
         [](const fs::path& folder) {
             fs::remove(folder);
             fs::create_directories(folder);
         }},
        {"a folder the program may not read", true, false,
         [](const fs::path& folder) { ::chmod(folder.c_str(), 0); },
         [](const fs::path& folder) { ::chmod(folder.c_str(), 0755); }},
        {"the folder made unreadable while the program runs", true, true,
         [](const fs::path& folder) { ::chmod(folder.c_str(), 0); },
         [](const fs::path& folder) { ::chmod(folder.c_str(), 0755); }},
        {"the folder moved away while the program runs", false, true,
         [](const fs::path& folder) { fs::rename(folder, folder.string() + "-away"); },
         [](const fs::path& folder) { fs::rename(folder.string() + "-away", folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<testsupport::FolderPermissionsHold> permissions;
        if (c.needsPermissions) {
            permissions.emplace();
            if (!permissions->Held()) {
                std::cout << "[ skipped case ] " << c.what << ": root may read every folder here" << std::endl;
                continue;
            }
        }
        OrvaneWorld world(std::map<std::string, std::string>{{"/server.txt", "on the server"}, {"/docs/a.txt", "a"}});
        const fs::path folder = world.SyncFolder();
        // The sandbox can be removed whatever fails: the folder is readable again first.
        const std::shared_ptr<void> readable(nullptr, [&](void*) { ::chmod(folder.c_str(), 0755); });
        const testsupport::TreeImage serverBefore = world.Remote().Image();
        if (!c.afterFirstSync) c.spoil(folder);
        ASSERT_TRUE(world.Start());
        LogCapture log;  // after the start, which sets up the program's log
        if (c.afterFirstSync) {
            ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
            c.spoil(folder);
        }

        // Shown as a folder that cannot be used, with the folder in the failed list, and so
        // it stays while the program looks at it again at each poll: the tray never says
        // "syncing" meanwhile.
        LoggedLines logged(log);
        const std::string syncing = "tooltip 'Nuvet云盘 正在同步...'";
        const std::string looked = "the sync folder cannot be used";
        ASSERT_TRUE(world.WaitCycleEnd([&] { return ShownAsUnusable(world); }, kDeadline)) << world.DescribeTray();
        const std::size_t syncingBefore = logged.With(syncing);
        const std::size_t looks = logged.With(looked);
        ASSERT_TRUE(world.WaitCycleEnd([&] { return logged.With(looked) >= looks + 2; }, kDeadline))
            << "the folder is looked at again";
        EXPECT_TRUE(ShownAsUnusable(world)) << world.DescribeTray();
        EXPECT_EQ(logged.With(syncing), syncingBefore);
        EXPECT_FALSE(world.Window()->InStep());
        EXPECT_EQ(world.Remote().Image(), serverBefore) << "nothing on the server is touched";
        const std::vector<std::string> boxes = world.Shell().Boxes();
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "提示: 同步目录文件扫描/更新失败！"), 1)
            << "the box is shown once";

        // The folder can be used again: the next poll lists it, and the program is in sync.
        c.mend(folder);
        ASSERT_TRUE(world.WaitCycleEnd([&] { return world.TrayShowsInSync() && world.Window()->InStep(); }, kDeadline))
            << world.DescribeTray();
        EXPECT_TRUE(world.FailedRows().empty()) << world.DescribeTray();
        EXPECT_TRUE(testsupport::SameTrees(world.Local(), world.Remote()));
        EXPECT_EQ(world.Remote().Image(), serverBefore);
        EXPECT_EQ(world.Exit(), 0);
    }
}

// Another folder put in the sync folder's place while the program runs, as a link to it or
// as a real folder, after the synchronised folder was renamed aside: nothing of it is
// synchronised. No item of the server is deleted for lack of it, none of its own files is
// uploaded, and a delete on the server meanwhile removes nothing in it; the program says
// that the sync folder cannot be used. Once the user chooses a folder again (the same path,
// or the link's folder) it is synchronised as at a first synchronisation: nothing is
// deleted on either side.
TEST(OrvaneFolder, AnotherFolderPutInTheFoldersPlaceIsNotSynchronisedUntilChosen) {
    struct Swap {
        const char* what;
        bool link;  // a link to the other folder, else the other folder itself
    };
    for (const Swap swap : {Swap{"a link to another folder", true}, Swap{"another real folder", false}}) {
        SCOPED_TRACE(swap.what);
        OrvaneWorld world(std::map<std::string, std::string>{
            {"/server.txt", "on the server"}, {"/docs/a.txt", "a"}, {"/gone.txt", "deleted on the server"}});
        const fs::path folder = world.SyncFolder();
        ASSERT_TRUE(world.Start());
        LogCapture log;  // after the start, which sets up the program's log
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
        const TreeImage synchronised = world.Local().Image();

        const fs::path other = world.Box().Root() / "other";
        testsupport::LocalSide otherSide(other);
        otherSide.Write("/own.txt", "the other folder's own");
        otherSide.Write("/gone.txt", "the other folder's gone.txt");
        otherSide.Write("/docs/b.txt", "b");
        const TreeImage otherBefore = otherSide.Image();
        const fs::path aside = folder.string() + "-aside";
        fs::rename(folder, aside);
        if (swap.link) {
            fs::create_directory_symlink(other, folder);
        } else {
            fs::rename(other, folder);
            otherSide.SetRoot(folder);
        }
        world.Remote().Remove("/gone.txt");
        const TreeImage serverBefore = world.Remote().Image();

        LoggedLines logged(log);
        const std::string looked = "the sync folder cannot be used";
        ASSERT_TRUE(world.WaitCycleEnd([&] { return ShownAsUnusable(world); }, kDeadline)) << world.DescribeTray();
        const std::size_t looks = logged.With(looked);
        ASSERT_TRUE(world.WaitCycleEnd([&] { return logged.With(looked) >= looks + 2; }, kDeadline))
            << "the folder is looked at again";
        EXPECT_TRUE(ShownAsUnusable(world)) << world.DescribeTray();
        EXPECT_GE(logged.With("is not the folder that was synchronised"), 1u);
        EXPECT_FALSE(world.Window()->InStep());
        EXPECT_EQ(world.Remote().Image(), serverBefore) << "nothing on the server is touched";
        EXPECT_EQ(otherSide.Image(), otherBefore) << "nothing in the other folder is touched";
        EXPECT_EQ(testsupport::LocalSide(aside).Image(), synchronised) << "nor in the folder set aside";

        // The user chooses the folder again: synchronised as at a first synchronisation.
        const fs::path chosen = swap.link ? other : folder;
        world.Shell().QueueFolderChoice(plat::ToUtf16(chosen.string()));
        ASSERT_TRUE(world.SendByte(7));
        world.UseSyncFolder(chosen);
        const TreeImage united = {{"/server.txt", "file:on the server"},
                                  {"/docs", "folder"},
                                  {"/docs/a.txt", "file:a"},
                                  {"/docs/b.txt", "file:b"},
                                  {"/own.txt", "file:the other folder's own"},
                                  {"/gone.txt", "file:the other folder's gone.txt"}};
        ASSERT_TRUE(world.WaitBothEqual(united)) << world.DescribeTray();
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
        EXPECT_TRUE(world.FailedRows().empty()) << world.DescribeTray();
        EXPECT_EQ(testsupport::LocalSide(aside).Image(), synchronised);
        EXPECT_EQ(world.Exit(), 0);
    }
}
