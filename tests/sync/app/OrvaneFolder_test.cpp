// The sync program with a sync folder it cannot use: a file in the folder's place, a
// folder it may not read, a folder moved away while it runs, another folder (or a link to
// one) put in its place. The tray says that the sync folder cannot be used (never
// "syncing" meanwhile), the failed list names the folder, nothing on the server is
// touched, and once the folder can be used again (or is chosen again) the program is in
// sync by itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "sync/app/OrvaneDlg.h"
#include "sync/app/PhaseDriver.h"
#include "sync/app/UserRoutine.h"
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

// Swaps what stands at `a` and at `b` in one step (both stay on the same file system).
bool ExchangePlaces(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    ADD_FAILURE() << "cannot exchange " << a << " and " << b << ": " << std::strerror(errno);
    return false;
}

// The tray says that the sync folder cannot be used, and the failed list names the folder.
bool ShownAsUnusable(OrvaneWorld& world) {
    const std::vector<std::string> folderRow{std::string("/ ") + failreason::kSyncFolderUnreadable};
    return TraySaysFolderUnusable(world) && world.FailedRows() == folderRow;
}

// The tray says that another folder stands at the sync folder's place, and how to go on;
// the failed list names the folder with that reason.
bool ShownAsReplaced(OrvaneWorld& world) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    const std::vector<std::string> folderRow{std::string("/ ") + failreason::kSyncFolderReplaced};
    return tray.icon == 270 && !tray.animating && tray.tooltipKey == "Nuvet云盘 同步文件夹的位置上是另一个文件夹" &&
           tray.tooltipDetailKey == phase::kFolderReplacedWayOut && world.FailedRows() == folderRow;
}

// How often the program showed the box about another folder at the sync folder's place,
// and the one about a folder that cannot be scanned.
std::size_t BoxesShown(OrvaneWorld& world, std::string_view text) {
    const std::vector<std::string> boxes = world.Shell().Boxes();
    return static_cast<std::size_t>(std::count(boxes.begin(), boxes.end(), "提示: " + std::string(text)));
}

// The names at the top of the synchronised state as Tracer.txt holds it now.
std::vector<std::string> TracerNames(OrvaneWorld& world) {
    FileNode tree(SyncFileInfo("Tracer"));
    UserRoutine::LoadTreeFile(tree, world.TracerFile().string(), "Tracer");
    std::vector<std::string> names;
    for (const auto& child : tree.children) names.push_back(child->data->name);
    std::sort(names.begin(), names.end());
    return names;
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
// synchronised, watched or saved as the state. No item of the server is deleted for lack
// of it, none of its own files is uploaded, and a delete on the server meanwhile removes
// nothing in it; the program says that another folder stands at the folder's place and
// how to go on. Once the user chooses a folder again (the same path, or the link's folder)
// it is synchronised as at a first synchronisation: nothing is deleted on either side.
// Once the other folder is removed and the synchronised one put back, the state goes on
// as it was: the server's delete meanwhile is carried out, nothing comes back.
TEST(OrvaneFolder, AnotherFolderPutInTheFoldersPlaceIsNotSynchronisedUntilChosen) {
    struct Swap {
        const char* what;
        bool link;     // a link to the other folder, else the other folder itself
        bool putBack;  // the other folder removed and the synchronised one put back, else chosen
    };
    for (const Swap swap : {Swap{"a link to another folder", true, false}, Swap{"another real folder", false, false},
                            Swap{"another folder removed, the synchronised one put back", false, true}}) {
        SCOPED_TRACE(swap.what);
        const std::map<std::string, std::string> seed =
            swap.putBack ? std::map<std::string, std::string>{{"/a.txt", "a"}, {"/b.txt", "b"}, {"/c.txt", "c"}}
                         : std::map<std::string, std::string>{{"/server.txt", "on the server"},
                                                              {"/docs/a.txt", "a"},
                                                              {"/gone.txt", "deleted on the server"}};
        const std::string deleted = swap.putBack ? "/b.txt" : "/gone.txt";
        OrvaneWorld world(seed);
        const fs::path folder = world.SyncFolder();
        ASSERT_TRUE(world.Start());
        LogCapture log;  // after the start, which sets up the program's log
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
        const TreeImage synchronised = world.Local().Image();
        const std::vector<std::string> state = TracerNames(world);
        ASSERT_FALSE(state.empty());

        const fs::path other = world.Box().Root() / "other";
        testsupport::LocalSide otherSide(other);
        otherSide.Write("/own.txt", "the other folder's own");
        otherSide.Write(deleted, "the other folder's " + deleted.substr(1));
        otherSide.Write("/docs/b.txt", "b");
        const TreeImage otherBefore = otherSide.Image();
        const fs::path aside = folder.string() + "-aside";
        // The other folder (or the link) takes the folder's place in one step, as a user's
        // rename over it would: no moment shows the path empty (a missing folder is a
        // folder that cannot be read, told by another box).
        const fs::path incoming = folder.string() + "-incoming";
        if (swap.link) {
            fs::create_directory_symlink(other, incoming);
        } else {
            fs::rename(other, incoming);
        }
        ASSERT_TRUE(ExchangePlaces(incoming, folder));
        fs::rename(incoming, aside);
        if (!swap.link) otherSide.SetRoot(folder);
        world.Remote().Remove(deleted);
        const TreeImage serverBefore = world.Remote().Image();

        LoggedLines logged(log);
        const std::string looked = "the sync folder cannot be used";
        ASSERT_TRUE(world.WaitCycleEnd([&] { return ShownAsReplaced(world); }, kDeadline)) << world.DescribeTray();
        const std::size_t looks = logged.With(looked);
        ASSERT_TRUE(world.WaitCycleEnd([&] { return logged.With(looked) >= looks + 2; }, kDeadline))
            << "the folder is looked at again";
        EXPECT_TRUE(ShownAsReplaced(world)) << world.DescribeTray();
        EXPECT_GE(logged.With("is not the folder that was synchronised"), 1u);
        EXPECT_FALSE(world.Window()->InStep());
        EXPECT_EQ(world.Remote().Image(), serverBefore) << "nothing on the server is touched";
        EXPECT_EQ(otherSide.Image(), otherBefore) << "nothing in the other folder is touched";
        EXPECT_EQ(testsupport::LocalSide(aside).Image(), synchronised) << "nor in the folder set aside";
        EXPECT_EQ(TracerNames(world), state) << "the synchronised state is kept";
        EXPECT_EQ(BoxesShown(world, orvane::kFolderReplacedNotice), 1u) << "the box says what happened, once";
        EXPECT_EQ(BoxesShown(world, "同步目录文件扫描/更新失败！"), 0u);

        if (swap.putBack) {
            // The other folder goes: nothing of it was watched, so nothing of its removal
            // reaches a cycle, and the state stays as it was.
            fs::remove_all(folder);
            ASSERT_TRUE(world.WaitCycleEnd([&] { return ShownAsUnusable(world); }, kDeadline)) << world.DescribeTray();
            const std::size_t gone = logged.With(looked);
            ASSERT_TRUE(world.WaitCycleEnd([&] { return logged.With(looked) >= gone + 2; }, kDeadline));
            EXPECT_EQ(logged.With("Sync folder is empty while the synchronised state is not"), 0u);
            EXPECT_EQ(TracerNames(world), state) << "the synchronised state is kept";
            EXPECT_EQ(world.Remote().Image(), serverBefore);

            // The synchronised folder is back: the state goes on, the server's delete is
            // carried out locally, and nothing is uploaded again.
            fs::rename(aside, folder);
            const TreeImage carriedOut = {{"/a.txt", "file:a"}, {"/c.txt", "file:c"}};
            ASSERT_TRUE(world.WaitBothEqual(carriedOut)) << world.DescribeTray();
            ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
            EXPECT_EQ(world.Remote().Image(), serverBefore) << "b.txt is not uploaded again";
            EXPECT_TRUE(world.FailedRows().empty()) << world.DescribeTray();
            EXPECT_EQ(TracerNames(world), (std::vector<std::string>{"a.txt", "c.txt"}));
            EXPECT_EQ(world.Exit(), 0);
            continue;
        }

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
        ASSERT_TRUE(world.WaitBothEqual(united))
            << world.DescribeTray() << "\n"
            << testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image()) << "local side:"
            << [&] {
                   std::string items;
                   for (const auto& [path, what] : world.Local().Image()) items += " " + path + "=" + what;
                   return items;
               }();
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
        EXPECT_TRUE(world.FailedRows().empty()) << world.DescribeTray();
        EXPECT_EQ(testsupport::LocalSide(aside).Image(), synchronised);
        EXPECT_EQ(world.Exit(), 0);
    }
}

namespace {

// Tracer.txt's root values that name the sync folder, changed by `edit` (name -> value;
// an empty value removes the name).
void EditRecordedFolder(const fs::path& tracer, const std::map<std::string, std::string>& edit) {
    std::string text = testsupport::ReadFile(tracer);
    const std::size_t root = text.find("<Orvane");
    ASSERT_NE(root, std::string::npos);
    const std::size_t end = text.find('>', root);
    std::string element = text.substr(root, end - root);
    for (const auto& [name, value] : edit) {
        const std::size_t at = element.find(" " + name + "=\"");
        if (at != std::string::npos) {
            const std::size_t close = element.find('"', at + name.size() + 3);
            element.erase(at, close + 1 - at);
        }
        if (!value.empty()) element += " " + name + "=\"" + value + "\"";
    }
    text.replace(root, end - root, element);
    testsupport::WriteFile(tracer, text);
}

// A decimal value of Tracer.txt's root, or 0.
std::uint64_t RecordedValue(const fs::path& tracer, const std::string& name) {
    const std::string text = testsupport::ReadFile(tracer);
    const std::size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos || at > text.find('>', text.find("<Orvane"))) return 0;
    return std::stoull(text.substr(at + name.size() + 3));
}

}  // namespace

// The state names the folder it was made in. The same folder is recognised whatever
// number its device has now (a disk attached as another loop or mapper device, a mount
// numbered anew at a boot) and as the last version recorded it; the state then goes on:
// a delete on the server while the program was stopped is carried out. A folder that is
// really another one is told as such, and nothing is done in it or on the server.
TEST(OrvaneFolder, TheSyncFolderIsKnownByWhatStaysWithIt) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> edit;  // of the recorded folder; "+1": one more than recorded
        bool same;
    };
    const Row rows[] = {
        {"as the last version recorded it", {{"FolderFileSystem", ""}, {"FolderBorn", ""}, {"FolderBornNs", ""}}, true},
        {"on a device numbered anew", {{"FolderDevice", "+1"}}, true},
        {"on a device numbered anew, no birth time recorded",
         {{"FolderDevice", "+1"}, {"FolderBorn", ""}, {"FolderBornNs", ""}},
         true},
        {"another folder on the same device", {{"FolderInode", "+1"}}, false},
        {"another folder of the same inode number, born later", {{"FolderBorn", "+1"}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OrvaneWorld world(std::map<std::string, std::string>{{"/a.txt", "a"}, {"/b.txt", "b"}});
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
        ASSERT_EQ(world.Exit(), 0);
        ASSERT_NE(RecordedValue(world.TracerFile(), "FolderBorn"), 0u) << "this file system keeps birth times";
        ASSERT_NE(RecordedValue(world.TracerFile(), "FolderFileSystem"), 0u);
        std::map<std::string, std::string> edit = row.edit;
        for (auto& [name, value] : edit) {
            if (value == "+1") value = std::to_string(RecordedValue(world.TracerFile(), name) + 1);
        }
        EditRecordedFolder(world.TracerFile(), edit);
        world.Remote().Remove("/b.txt");
        const TreeImage serverBefore = world.Remote().Image();

        ASSERT_TRUE(world.Start());
        LogCapture log;
        LoggedLines logged(log);
        if (row.same) {
            ASSERT_TRUE(world.WaitBothEqual({{"/a.txt", "file:a"}})) << world.DescribeTray();
            ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
            EXPECT_EQ(logged.With("is not the folder that was synchronised"), 0u);
            ASSERT_EQ(world.Exit(), 0);
            // The state now records the folder as it is found, with what stays with it.
            EXPECT_NE(RecordedValue(world.TracerFile(), "FolderBorn"), 0u);
            struct stat st;
            ASSERT_EQ(::lstat(world.SyncFolder().c_str(), &st), 0);
            EXPECT_EQ(RecordedValue(world.TracerFile(), "FolderDevice"), st.st_dev);
            continue;
        }
        ASSERT_TRUE(world.WaitCycleEnd([&] { return ShownAsReplaced(world); }, kDeadline)) << world.DescribeTray();
        EXPECT_EQ(world.Remote().Image(), serverBefore) << "nothing on the server is touched";
        EXPECT_EQ(world.Local().Image(), (TreeImage{{"/a.txt", "file:a"}, {"/b.txt", "file:b"}}))
            << "nothing in the folder is touched";
        EXPECT_EQ(TracerNames(world), (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(world.Exit(), 0);
    }
}

// A link put at the sync folder's path while the program was stopped leads to another
// folder: the sync folder is the folder its path leads to, and that one is known by the
// identity the state records. A state that records it tells the other folder as another
// folder at the folder's place, with the same box: the account keeps its folder (UserInfo.txt
// unchanged), its state is kept, and nothing is downloaded anywhere. A state that records
// no identity (written before it was kept, or by hand) cannot tell: its first cycle is a
// first synchronisation, which deletes nothing on either side (the server's items come
// down beside the other folder's own, whose files stay as they were), and the state then
// records the folder.
TEST(OrvaneFolder, ALinkAtTheFoldersPathAtStartIsAnotherFolder) {
    struct Row {
        const char* what;
        bool identityRecorded;
    };
    for (const Row row : {Row{"a state that records its folder", true}, Row{"a state that records no folder", false}}) {
        SCOPED_TRACE(row.what);
        OrvaneWorld world(std::map<std::string, std::string>{{"/a.txt", "a"}, {"/docs/b.txt", "b"}});
        const fs::path folder = world.SyncFolder();
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
        ASSERT_EQ(world.Exit(), 0);
        const std::string userInfo = testsupport::ReadFile(world.DataFolder() / "UserInfo.txt");
        const std::vector<std::string> state = TracerNames(world);
        if (!row.identityRecorded) {
            EditRecordedFolder(world.TracerFile(), {{"FolderDevice", ""},
                                                    {"FolderInode", ""},
                                                    {"FolderFileSystem", ""},
                                                    {"FolderBorn", ""},
                                                    {"FolderBornNs", ""}});
            ASSERT_EQ(RecordedValue(world.TracerFile(), "FolderInode"), 0u);
        }

        const fs::path other = world.Box().Root() / "elsewhere";
        testsupport::LocalSide otherSide(other);
        otherSide.Write("/theirs.txt", "not the user's sync folder");
        otherSide.Write("/docs/theirs-too.txt", "the other folder's own too");
        const TreeImage otherBefore = otherSide.Image();
        fs::rename(folder, folder.string() + "-aside");
        fs::create_directory_symlink(other, folder);
        const TreeImage serverBefore = world.Remote().Image();

        ASSERT_TRUE(world.Start());
        if (!row.identityRecorded) {
            // A first synchronisation: nothing deleted on either side.
            ASSERT_TRUE(world.WaitCycleEnd(
                [&] {
                    const TreeImage server = world.Remote().Image();
                    return server.count("/theirs.txt") != 0 && otherSide.Image().count("/a.txt") != 0;
                },
                kDeadline))
                << world.DescribeTray();
            ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
            const TreeImage server = world.Remote().Image();
            for (const auto& [path, what] : serverBefore) {
                EXPECT_EQ(server.count(path), 1u) << path << " is not deleted on the server";
            }
            const TreeImage otherAfter = otherSide.Image();
            for (const auto& [path, what] : otherBefore) {
                const auto it = otherAfter.find(path);
                EXPECT_TRUE(it != otherAfter.end() && it->second == what) << path << " of the other folder stays";
            }
            EXPECT_EQ(BoxesShown(world, orvane::kFolderReplacedNotice), 0u);
            EXPECT_TRUE(fs::is_symlink(folder));
            EXPECT_EQ(world.Exit(), 0);
            // The state now records the folder the link leads to.
            struct stat st;
            ASSERT_EQ(::stat(other.c_str(), &st), 0);
            EXPECT_EQ(RecordedValue(world.TracerFile(), "FolderInode"), st.st_ino);
            continue;
        }
        ASSERT_TRUE(world.WaitCycleEnd([&] { return ShownAsReplaced(world); }, kDeadline)) << world.DescribeTray();
        EXPECT_EQ(BoxesShown(world, orvane::kFolderReplacedNotice), 1u);
        EXPECT_EQ(world.Remote().Image(), serverBefore);
        EXPECT_EQ(otherSide.Image(), otherBefore) << "nothing is downloaded through the link";
        EXPECT_TRUE(fs::is_symlink(folder));
        EXPECT_EQ(testsupport::ReadFile(world.DataFolder() / "UserInfo.txt"), userInfo)
            << "the account keeps its folder";
        EXPECT_EQ(TracerNames(world), state);
        EXPECT_EQ(world.Exit(), 0);
        EXPECT_EQ(otherSide.Image(), otherBefore);
        EXPECT_EQ(testsupport::ReadFile(world.DataFolder() / "UserInfo.txt"), userInfo);
    }
}

// A user who keeps the sync folder on another disk: a link at the folder's path at the first
// login. The sync folder is the folder the link leads to: the server's files arrive there
// (with the folders made for them), the local file goes up, and nothing fails; the account
// keeps the path with the link. After a restart the same folder goes on with its state: a
// delete on the server while the program was stopped is carried out there, and new files on
// both sides reach the other side.
TEST(OrvaneFolder, AFirstLoginOntoALinkedFolderSynchronisesTheFolderItLeadsTo) {
    OrvaneWorld world(std::map<std::string, std::string>{{"/server.txt", "on the server"}, {"/docs/a.txt", "a"}});
    const fs::path link = world.SyncFolder();
    const fs::path real = world.Box().Root() / "disk" / "Cloud";
    fs::create_directories(real);
    fs::remove(link);
    fs::create_directory_symlink(real, link);
    world.UseSyncFolder(real);
    world.Local().Write("/local.txt", "made locally");

    ASSERT_TRUE(world.Start());
    LogCapture log;
    LoggedLines logged(log);
    const TreeImage united = {{"/server.txt", "file:on the server"},
                              {"/docs", "folder"},
                              {"/docs/a.txt", "file:a"},
                              {"/local.txt", "file:made locally"}};
    ASSERT_TRUE(world.WaitBothEqual(united)) << world.DescribeTray();
    ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
    EXPECT_TRUE(world.FailedRows().empty()) << world.DescribeTray();
    EXPECT_EQ(logged.With("Create Directory failed"), 0u);
    EXPECT_EQ(BoxesShown(world, "下载文件失败！"), 0u);
    EXPECT_TRUE(fs::is_symlink(link)) << "the link is left as it is";
    EXPECT_NE(testsupport::ReadFile(world.DataFolder() / "UserInfo.txt").find(link.string()), std::string::npos)
        << "the account keeps its path";
    ASSERT_EQ(world.Exit(), 0);
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(RecordedValue(world.TracerFile(), "FolderInode"), st.st_ino) << "the state records the real folder";

    world.Remote().Remove("/docs/a.txt");
    world.Remote().Write("/later.txt", "later on the server");
    world.Local().Write("/local2.txt", "later locally");
    ASSERT_TRUE(world.Start());
    const TreeImage after = {{"/server.txt", "file:on the server"},
                             {"/docs", "folder"},
                             {"/later.txt", "file:later on the server"},
                             {"/local.txt", "file:made locally"},
                             {"/local2.txt", "file:later locally"}};
    ASSERT_TRUE(world.WaitBothEqual(after)) << world.DescribeTray();
    ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
    EXPECT_TRUE(world.FailedRows().empty()) << world.DescribeTray();
    EXPECT_EQ(logged.With("Create Directory failed"), 0u);
    EXPECT_EQ(logged.With("is not the folder that was synchronised"), 0u);
    EXPECT_EQ(world.Exit(), 0);
}

// The synchronised folder replaced while the program was offline, with no poll to look at
// the path first: when the network comes back the server's listing (a file deleted there
// meanwhile) reaches a build at once. No run starts on it: nothing is deleted or uploaded
// and no failed item appears; the path is looked at at once and told as another folder at
// the folder's place.
TEST(OrvaneFolder, AServerChangeBeforeTheFolderIsLookedAtRunsNothing) {
    OrvaneWorld world(std::map<std::string, std::string>{{"/a.txt", "a"}, {"/b.txt", "b"}});
    world.SetServerPollMs(3600 * 1000);
    const fs::path folder = world.SyncFolder();
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
    const TreeImage synchronised = world.Local().Image();
    const std::vector<std::string> state = TracerNames(world);

    world.SetNetwork(false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Tray().Snapshot().tooltipKey == "Nuvet云盘 离线状态"; }));
    const fs::path aside = folder.string() + "-aside";
    fs::rename(folder, aside);
    testsupport::LocalSide otherSide(folder);
    otherSide.Write("/theirs.txt", "the other folder's own");
    otherSide.Write("/b.txt", "the other folder's b.txt");
    const TreeImage otherBefore = otherSide.Image();
    world.Remote().Remove("/b.txt");
    const TreeImage serverBefore = world.Remote().Image();
    world.SetNetwork(true);

    ASSERT_TRUE(world.WaitCycleEnd([&] { return ShownAsReplaced(world); }, kDeadline)) << world.DescribeTray();
    EXPECT_EQ(world.Remote().Image(), serverBefore) << "nothing is uploaded";
    EXPECT_EQ(otherSide.Image(), otherBefore) << "nothing in the other folder is deleted";
    EXPECT_EQ(testsupport::LocalSide(aside).Image(), synchronised);
    EXPECT_EQ(TracerNames(world), state);
    EXPECT_EQ(BoxesShown(world, orvane::kFolderReplacedNotice), 1u);
    EXPECT_EQ(world.Exit(), 0);
    EXPECT_EQ(TracerNames(world), state);
}

// Two saved accounts whose paths lead to one folder (the other account's path a link to
// this account's folder): at the start the account that logs in is told, with the box of
// the folder choice that names the other account, and synchronises into the folder it
// chooses then. Nothing of the other account's folder reaches this account, nothing of this
// account reaches that folder; at the next start the account goes on in its own folder.
TEST(OrvaneFolder, TwoAccountsWhosePathsLeadToOneFolderNeverShareIt) {
    OrvaneWorld world(std::map<std::string, std::string>{{"/demo.txt", "demo's own"}},
                      std::map<std::string, std::string>{{"/alice.txt", "alice's own"}});
    const fs::path shared = world.SyncFolder();
    const fs::path aliceLink = world.Box().Root() / "alice-cloud";
    fs::create_directory_symlink(shared, aliceLink);
    CurrentUser alice;
    alice.UserName = "alice";
    alice.Path = aliceLink.string();
    CurrentUser demo;
    demo.UserName = kAccount;
    demo.Path = shared.string();
    fs::create_directories(world.DataFolder());
    ASSERT_TRUE(UserRoutine::SaveUserInfoList((world.DataFolder() / "UserInfo.txt").string(), "存储历史用户文件",
                                              {alice, demo}));
    const fs::path own = world.Box().Root() / "demo-cloud";
    world.ChooseAtLogin(own);
    const TreeImage sharedBefore = world.Local().Image();
    const std::string box = "警告提示: 当前目录已经被alice占用，请重新选择目录";

    ASSERT_TRUE(world.Start());
    world.UseSyncFolder(own);
    ASSERT_TRUE(world.WaitBothEqual({{"/demo.txt", "file:demo's own"}})) << world.DescribeTray();
    ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
    std::vector<std::string> boxes = world.Shell().Boxes();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), box), 1);
    EXPECT_EQ(testsupport::LocalSide(shared).Image(), sharedBefore) << "nothing reaches the other account's folder";
    EXPECT_EQ(world.Remote().Image().count("/alice.txt"), 0u) << "nothing of it reaches this account";
    ASSERT_EQ(world.Exit(), 0);
    std::vector<CurrentUser> saved;
    ASSERT_TRUE(UserRoutine::LoadUserInfoList((world.DataFolder() / "UserInfo.txt").string(), saved));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].UserName, "alice");
    EXPECT_EQ(saved[0].Path, aliceLink.string()) << "the other account keeps its folder";
    EXPECT_EQ(saved[1].Path, own.string());

    world.Remote().Write("/later.txt", "later");
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitBothEqual({{"/demo.txt", "file:demo's own"}, {"/later.txt", "file:later"}}))
        << world.DescribeTray();
    ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
    boxes = world.Shell().Boxes();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), box), 1) << "asked once";
    EXPECT_EQ(testsupport::LocalSide(shared).Image(), sharedBefore);
    EXPECT_EQ(world.Exit(), 0);
}

// The sync folder moves while the program runs and its path is turned to the new place: the
// path leads to the same folder (the one the state was made in), so the program follows it
// without telling of a failure, logs what happened, and files made on either side keep
// reaching the other. Two ways: the folder a link leads to moves, and the link is turned
// just after the program looked at the path (to nothing) and before its scan lists the
// folder, so that the scan finds the folder gone where the path leads to it again; or the
// folder moves and a link to its new place takes its path, in one step.
TEST(OrvaneFolder, APathTurnedToTheFoldersNewPlaceIsFollowedWithoutAFailure) {
    struct Row {
        const char* what;
        bool linkedBefore;  // the path is a link to the folder from the start
    };
    for (const Row row : {Row{"the link turned as the scan begins", true},
                          Row{"a link put at the folder's path in one step", false}}) {
        SCOPED_TRACE(row.what);
        OrvaneWorld world(std::map<std::string, std::string>{{"/server.txt", "on the server"}});
        const fs::path path = world.SyncFolder();
        const fs::path real = row.linkedBefore ? world.Box().Root() / "disk-a" / "Cloud" : path;
        const fs::path moved = world.Box().Root() / "disk-b" / "Cloud";
        fs::create_directories(moved.parent_path());
        if (row.linkedBefore) {
            fs::create_directories(real);
            fs::remove_all(path);
            fs::create_directory_symlink(real, path);
            world.UseSyncFolder(real);
        }
        world.Local().Write("/local.txt", "made locally");
        // The link is turned once, as the first full scan after the folder moved begins (the
        // program's thread may run the hook until the world ends: it holds what it uses).
        const auto armed = std::make_shared<std::atomic<bool>>(false);
        const auto turns = std::make_shared<std::atomic<int>>(0);
        world.SetBeforeFolderScan([armed, turns, path, moved] {
            if (!armed->load() || !fs::exists(moved) || !armed->exchange(false)) return;
            const fs::path turned = path.string() + "-turned";
            fs::create_directory_symlink(moved, turned);
            fs::rename(turned, path);
            ++*turns;
        });
        ASSERT_TRUE(world.Start());
        LogCapture log;
        LoggedLines logged(log);
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();

        if (row.linkedBefore) {
            *armed = true;
            fs::rename(real, moved);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return turns->load() == 1; })) << "the folder is looked at again";
        } else {
            // A link that names its own place, exchanged with the folder: the folder is then
            // at that place, and the link at the folder's path leads there.
            fs::create_directory_symlink(moved, moved);
            ASSERT_TRUE(ExchangePlaces(path, moved));
        }
        world.UseSyncFolder(moved);
        world.Local().Write("/after-move.txt", "made after the move");
        world.Remote().Write("/from-server.txt", "made on the server after the move");
        const TreeImage expected = {{"/server.txt", "file:on the server"},
                                    {"/local.txt", "file:made locally"},
                                    {"/after-move.txt", "file:made after the move"},
                                    {"/from-server.txt", "file:made on the server after the move"}};
        ASSERT_TRUE(world.WaitBothEqual(expected)) << world.DescribeTray();
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
        EXPECT_TRUE(world.FailedRows().empty()) << world.DescribeTray();
        EXPECT_EQ(BoxesShown(world, "同步目录文件扫描/更新失败！"), 0u);
        EXPECT_EQ(BoxesShown(world, orvane::kFolderReplacedNotice), 0u);
        EXPECT_EQ(logged.With("the sync folder cannot be used"), 0u);
        EXPECT_GE(logged.With("the sync folder's path now leads to '" + fs::canonical(moved).string() + "'"), 1u);
        if (!row.linkedBefore) {
            // Never a moment without the folder at the end of the path.
            EXPECT_EQ(logged.With("the sync folder cannot be listed"), 0u);
        }
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(world.Exit(), 0);
    }
}
