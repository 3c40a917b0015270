// The sync program end to end: the in-process test server, a fake client on the pipes,
// the program in a sandbox of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "SyncQueryTool.h"
#include "platform/text.h"
#include "support/child.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "shm/SharedMemory.h"
#include "shm/SyncValues.h"
#include "sync/app/SyncGlobals.h"
#include "sync/app/UserRoutine.h"
#include "sync/app/UserRoutine.h"
#include "sync/engine/SyncMessages.h"

using namespace orvanetest;
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

std::string Describe(OrvaneWorld& world) {
    std::string text = testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image());
    text += "local:\n";
    for (const auto& [path, value] : world.Local().Image()) text += "  " + path + " = " + value + "\n";
    return text;
}

// Another sync program of the user, in a process of its own (other_sync_program.cpp) with
// a sandbox of its own below `temp`, publishing in the table `table`. Killed when the
// object goes, unless it ended before.
class OtherSyncProgram {
public:
    OtherSyncProgram(const std::string& table, const fs::path& temp) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
        }
        env.push_back("TMPDIR=" + temp.string());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = OTHER_SYNC_PROGRAM_PATH;
        std::string name = table;
        char* argv[] = {program.data(), name.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
            guard_.Hold(pid);
            pid_ = pid;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~OtherSyncProgram() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
    }
    OtherSyncProgram(const OtherSyncProgram&) = delete;
    OtherSyncProgram& operator=(const OtherSyncProgram&) = delete;

    pid_t Pid() const { return pid_; }
    const std::u16string& Folder() const { return folder_; }

    // Waits for its line that it publishes; false when it did not come in time.
    bool WaitPublished(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (output_ < 0 || left.count() <= 0) return false;
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) return false;  // it ended
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string prefix = "published ";
        if (text.rfind(prefix, 0) != 0) return false;
        folder_ = plat::ToUtf16(text.substr(prefix.size(), text.find('\n') - prefix.size()));
        return true;
    }
    // Kills it (as a crash ends it) and reaps it.
    void Kill() { guard_.End(); }
    // Ends its input: its program ends as the client's exit byte asks. Its exit code; -1
    // when it did not end in time.
    int End(std::chrono::milliseconds timeout) {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        const int code = testsupport::WaitExit(pid_, timeout);
        if (code >= 0) guard_.Release();
        return code;
    }

private:
    testsupport::ChildGuard guard_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::u16string folder_;
};

}  // namespace

TEST(OrvaneSync, FirstSyncThenChangesBothWays) {
    OrvaneWorld world({{"/s1.txt", "server one"}, {"/sd/s2.txt", "server two"}, {"/shared/", ""}},
                      {{"/l1.txt", "local one"}, {"/ld/l2.txt", "local two"}});
    ASSERT_TRUE(world.Start());

    // The first sync of two disjoint trees: each side gets the other's items.
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    const TreeImage first = world.Local().Image();
    EXPECT_EQ(first.at("/s1.txt"), "file:server one");
    EXPECT_EQ(first.at("/sd/s2.txt"), "file:server two");
    EXPECT_EQ(first.at("/l1.txt"), "file:local one");
    EXPECT_EQ(first.at("/ld/l2.txt"), "file:local two");
    EXPECT_EQ(first.at("/shared"), "folder");
    EXPECT_TRUE(fs::exists(world.TracerFile()));

    // A local edit is uploaded.
    world.Local().Write("/l1.txt", "local one, edited");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const auto item = world.Server().Find(kAccount, "/l1.txt", true);
            return item && item->content == "local one, edited";
        },
        seconds(60)))
        << Describe(world);

    // A server edit is downloaded at the next inventory.
    world.Remote().Write("/s1.txt", "server one, edited");
    ASSERT_TRUE(world.WaitCycleEnd([&] { return world.Local().Image()["/s1.txt"] == "file:server one, edited"; },
                                       seconds(60)))
        << Describe(world);

    // Deletes both ways.
    world.Local().Remove("/ld");
    world.Remote().Remove("/sd/s2.txt");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const TreeImage local = world.Local().Image();
            return !world.Server().Find(kAccount, "/ld") && local.count("/sd/s2.txt") == 0 &&
                   local.count("/sd") == 1;
        },
        seconds(60)))
        << Describe(world);

    // A local rename becomes a move on the server: the item keeps its identity.
    const std::string ref = world.Server().Find(kAccount, "/l1.txt")->ref;
    world.Local().Rename("/l1.txt", "/renamed.txt");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const auto moved = world.Server().Find(kAccount, "/renamed.txt");
            return moved && !world.Server().Find(kAccount, "/l1.txt");
        },
        seconds(60)))
        << Describe(world);
    EXPECT_EQ(world.Server().Find(kAccount, "/renamed.txt")->ref, ref);
    // Into another folder under its name: a move.
    world.Local().Rename("/renamed.txt", "/shared/renamed.txt");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const auto moved = world.Server().Find(kAccount, "/shared/renamed.txt");
            return moved && !world.Server().Find(kAccount, "/renamed.txt");
        },
        seconds(60)))
        << Describe(world);
    EXPECT_EQ(world.Server().Find(kAccount, "/shared/renamed.txt")->ref, ref);
    EXPECT_FALSE(world.Server().Requests("move").empty());
    EXPECT_FALSE(world.Server().Requests("change").empty());

    // A rename and a new folder on the server reach the sync folder.
    world.Remote().Rename("/s1.txt", "/sd/s1 moved.txt");
    world.Remote().Mkdir("/made/on server");
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const TreeImage local = world.Local().Image();
            return local.count("/s1.txt") == 0 && local.count("/sd/s1 moved.txt") == 1 &&
                   local.at("/sd/s1 moved.txt") == "file:server one, edited" &&
                   local.count("/made/on server") == 1;
        },
        seconds(60)))
        << Describe(world);

    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_TRUE(testsupport::SameTrees(world.Local(), world.Remote()));
    EXPECT_EQ(world.Exit(), 0);
}

TEST(OrvaneSync, NamesLegalHereSyncBothWays) {
    // Characters and device names another system reserves are plain names here.
    OrvaneWorld world({{"/s:1.txt", "server colon"}, {"/CON/x?y", "server device"}},
                      {{"/l|1<2>.txt", "local bars"}, {"/nul/a*b", "local star"}, {"/say \"hi\".txt", "local quotes"}});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    const TreeImage local = world.Local().Image();
    EXPECT_EQ(local.at("/s:1.txt"), "file:server colon");
    EXPECT_EQ(local.at("/CON/x?y"), "file:server device");
    // The uploaded name stays as it was: no local file is renamed after its upload.
    EXPECT_EQ(local.at("/say \"hi\".txt"), "file:local quotes");
    for (const auto& [path, content] : {std::pair<std::string, std::string>{"/l|1<2>.txt", "local bars"},
                                        {"/nul/a*b", "local star"},
                                        {"/say \"hi\".txt", "local quotes"}}) {
        const auto item = world.Server().Find(kAccount, path, true);
        ASSERT_TRUE(item) << path << Describe(world);
        EXPECT_EQ(item->content, content);
    }
    EXPECT_EQ(world.Exit(), 0);
}

TEST(OrvaneSync, FlagQueryAnswersFromTheUnifiedTree) {
    OrvaneWorld world({{"/docs/a.txt", "a"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    const auto query = [&](const std::u16string& name, std::uintptr_t expected, std::uint32_t bytes) {
        auto request = std::make_unique<CopyDataRequest>();
        request->dwData = expected;
        request->data = name;
        request->byteCount = bytes;
        return plat::SendMessage(world.App()->MainWindowId(), orvane::kWmCopyData, 0, 0,
                                 plat::Payload(std::move(request)));
    };
    EXPECT_EQ(query(u"\\docs\\a.txt", 1, 22), 1);
    EXPECT_EQ(query(u"\\docs\\a.txt", 0, 22), 0);
    EXPECT_EQ(query(u"\\docs", 1, 10), 1);
    EXPECT_EQ(query(u"\\docs\\missing.txt", 1, 34), 0);
    // The length comes from the message: only "\docs" counts of this text.
    EXPECT_EQ(query(u"\\docs\\a.txt", 1, 10), 1);
    // A length beyond the text is cut to the text.
    EXPECT_EQ(query(u"\\docs\\a.txt", 1, 4000), 1);

    // The published values: the folder's UTF-16 characters without a terminator, and the
    // program's process id.
    CSharedMemory table(plat::ToUtf16(world.TableName()));
    ASSERT_TRUE(table.Ready());
    unsigned char* data = nullptr;
    unsigned char* record = nullptr;
    ASSERT_EQ(table.FindValue(u"DravikCloudDiskPath", &data, &record), 1);
    const std::u16string folder = plat::ToUtf16(world.SyncFolder().string());
    std::uint32_t size = 0;
    std::memcpy(&size, record + CSharedMemory::kNameBytes, 4);
    ASSERT_EQ(size, folder.size() * 2);
    for (std::size_t i = 0; i < folder.size(); ++i) {
        EXPECT_EQ(data[2 * i] | (data[2 * i + 1] << 8), folder[i]) << i;
    }
    ASSERT_EQ(table.FindValue(u"DravikSyncWinHandle", &data, &record), 1);
    EXPECT_EQ(static_cast<pid_t>(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24)), ::getpid());

    // Another program asks through the query socket those values lead to.
    const auto ask = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--table", world.TableName()});
        return RunSyncQuery(args);
    };
    EXPECT_EQ(ask({"docs/a.txt"}), 0);
    EXPECT_EQ(ask({"--flag", "0", "docs/a.txt"}), 1);
    EXPECT_EQ(ask({(world.SyncFolder() / "docs").string()}), 0);
    EXPECT_EQ(ask({"docs/missing.txt"}), 1);
    const std::string socket = SyncQuerySocketPath(static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(fs::exists(socket));

    EXPECT_EQ(world.Exit(), 0);
    // Withdrawn at exit, and the socket is gone.
    EXPECT_EQ(table.FindValue(u"DravikCloudDiskPath", &data, &record), 0);
    EXPECT_EQ(table.FindValue(u"DravikSyncWinHandle", &data, &record), 0);
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(ask({"docs/a.txt"}), 2);
}

TEST(OrvaneSync, PauseResumeAndEditsOnBothSides) {
    OrvaneWorld world({{"/doc.txt", "v0"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    // Paused by the client: the program holds, and writes nothing back.
    ASSERT_TRUE(world.SendByte(5));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.App()->SuspendEvent().IsSet(); }));
    EXPECT_EQ(world.Window()->paused.load(), 1u);
    EXPECT_EQ(world.Tray().Snapshot().icon, 251);
    ASSERT_TRUE(world.SendByte(5));  // twice: still paused

    // Both sides change the same file meanwhile.
    world.Local().Write("/doc.txt", "local v1");
    world.Remote().Write("/doc.txt", "server v1");

    ASSERT_TRUE(world.SendByte(6));
    // The window clears its flag first, then the events: wait for the last of them.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.App()->ResumeEvent().IsSet(); }));
    EXPECT_EQ(world.Window()->paused.load(), 0u);
    EXPECT_FALSE(world.App()->SuspendEvent().IsSet());

    // Both versions are kept: one under the name, the other as a backup copy beside it.
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const TreeImage local = world.Local().Image();
            if (local != world.Remote().Image() || local.size() != 2 || local.count("/doc.txt") == 0) return false;
            std::set<std::string> versions;
            for (const auto& [path, value] : local) {
                if (path != "/doc.txt" && path.find("冲突备份") == std::string::npos) return false;
                versions.insert(value);
            }
            return versions == std::set<std::string>{"file:local v1", "file:server v1"};
        },
        seconds(60)))
        << Describe(world);
    EXPECT_TRUE(world.Replies().empty());

    // Paused and resumed from the program's own menu: the client hears of it.
    ASSERT_TRUE(world.PostCommand(orvane::kCmdSyncControl));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Replies() == "\x05"; }));
    EXPECT_EQ(world.Window()->paused.load(), 1u);
    ASSERT_TRUE(world.PostCommand(orvane::kCmdSyncControl));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Replies() == "\x05\x06"; }));
    EXPECT_EQ(world.Window()->paused.load(), 0u);
    EXPECT_EQ(world.Exit(), 0);
}

TEST(OrvaneSync, NetworkDownAndUp) {
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    world.SetNetwork(false);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Tray().Snapshot().tooltipKey == "Nuvet云盘 离线状态"; }));
    EXPECT_EQ(world.Tray().Snapshot().icon, 268);
    world.Local().Write("/offline.txt", "made offline");
    world.Remote().Write("/remote.txt", "made remotely");

    world.SetNetwork(true);
    ASSERT_TRUE(world.WaitBothEqual(
        {{"/a.txt", "file:a"}, {"/offline.txt", "file:made offline"}, {"/remote.txt", "file:made remotely"}}))
        << Describe(world);
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.Tray().Snapshot().icon == 252; }));
    EXPECT_EQ(world.Exit(), 0);
}

TEST(OrvaneSync, RestartCarriesOutDeletesMadeWhileItWasNotRunning) {
    OrvaneWorld world({{"/a.txt", "a"}, {"/b.txt", "b"}, {"/keep/k.txt", "k"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    // Exit by the client's byte 2 saves the synchronised state.
    EXPECT_EQ(world.Exit(), 0);
    ASSERT_TRUE(fs::exists(world.TracerFile()));
    const std::string tracer = testsupport::ReadFile(world.TracerFile());
    EXPECT_NE(tracer.find("a.txt"), std::string::npos);
    EXPECT_NE(tracer.find("k.txt"), std::string::npos);

    // Deletes on either side while the program is not running.
    world.Local().Remove("/a.txt");
    world.Remote().Remove("/b.txt");

    ASSERT_TRUE(world.Start());
    const TreeImage expected = {{"/keep", "folder"}, {"/keep/k.txt", "file:k"}};
    ASSERT_TRUE(world.WaitBothEqual(expected)) << Describe(world);
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    // Never undone: nothing came back after the next inventories either.
    world.Server().ClearRequests();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Server().Requests("allChildNodes").size() >= 2; }));
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_EQ(world.Local().Image(), expected);
    EXPECT_EQ(world.Exit(), 0);
}

// A run that deleted f/n.txt on the server (the user had moved it away) was killed before
// it saved its state, and the user moved the file back meanwhile. With the run's note of
// the delete, the start takes the file as new and it goes up again; without the note (the
// premise) the state of the run before takes the server's delete and the file is lost.
// The cycle's saved state drops the note.
TEST(OrvaneSync, ARestartAfterAKilledRunKeepsWhatTheRunDeleted) {
    for (const bool noted : {true, false}) {
        SCOPED_TRACE(noted ? "noted" : "not noted");
        OrvaneWorld world({{"/a.txt", "a"}, {"/f/n.txt", "n"}}, {});
        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << Describe(world);
        EXPECT_EQ(world.Exit(), 0);
        const fs::path notes = world.TracerFile().parent_path() / UserRoutine::kDeletedJournalFile;
        EXPECT_FALSE(fs::exists(notes)) << "a saved state leaves no notes";

        if (noted) {
            ASSERT_TRUE(UserRoutine::AppendDeletedJournal(notes.string(), "\\f\\n.txt"));
        }
        world.Remote().Remove("/f/n.txt");
        ASSERT_TRUE(world.Start());
        if (noted) {
            const TreeImage expected = {{"/a.txt", "file:a"}, {"/f", "folder"}, {"/f/n.txt", "file:n"}};
            ASSERT_TRUE(world.WaitBothEqual(expected)) << Describe(world);
            ASSERT_TRUE(world.WaitInSync()) << Describe(world);
            EXPECT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(notes); })) << "the saved state drops them";
        } else {
            const TreeImage expected = {{"/a.txt", "file:a"}, {"/f", "folder"}};
            ASSERT_TRUE(world.WaitBothEqual(expected)) << Describe(world);
        }
        EXPECT_EQ(world.Exit(), 0);
    }
}

TEST(OrvaneSync, ChangeOfFolderByTheClient) {
    OrvaneWorld world({{"/s.txt", "s"}}, {{"/old.txt", "old"}});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    const fs::path second = world.Box().Root() / "second cloud";
    testsupport::WriteFile(second / "new.txt", "new");
    world.Shell().QueueFolderChoice(plat::ToUtf16(second.string()));
    ASSERT_TRUE(world.SendByte(7));
    world.UseSyncFolder(second);
    // The new folder takes the server's items and gives its own; the old one is left alone.
    const TreeImage expected = {{"/s.txt", "file:s"}, {"/old.txt", "file:old"}, {"/new.txt", "file:new"}};
    ASSERT_TRUE(world.WaitBothEqual(expected)) << Describe(world);
    EXPECT_EQ(Globals().CurrentSyncFolder(), second.string());
    EXPECT_EQ(world.App()->syncFolder, plat::ToUtf16(second.string()));
    std::vector<CurrentUser> users;
    ASSERT_TRUE(UserRoutine::LoadUserInfoList((world.DataFolder() / "UserInfo.txt").string(), users));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Path, second.string());
    // Changes in the new folder are followed.
    world.Local().Write("/later.txt", "later");
    ASSERT_TRUE(world.WaitCycleEnd([&] { return world.Server().Find(kAccount, "/later.txt").has_value(); },
                                       seconds(60)))
        << Describe(world);
    EXPECT_EQ(world.Exit(), 0);
}

TEST(OrvaneSync, SecondInstanceIsRefused) {
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    auto shell = std::make_shared<HeadlessShell>();
    OrvaneOptions options;
    options.shell = shell;
    {
        COrvaneApp second(options);
        EXPECT_EQ(second.Run(), COrvaneApp::kExitRefused);
    }
    EXPECT_EQ(shell->Boxes(), (std::vector<std::string>{"提示: 云盘客户端已启动！"}));
    // The first one runs on.
    world.Local().Write("/b.txt", "b");
    ASSERT_TRUE(world.WaitCycleEnd([&] { return world.Server().Find(kAccount, "/b.txt").has_value(); },
                                       seconds(60)));
    EXPECT_EQ(world.Exit(), 0);
}

// A login handed over with an unusable server address is not made at all, and the tray
// and a notice say why; the address named before does not stand in. The next start with
// a usable address logs in.
TEST(OrvaneSync, ALoginWithAnUnusableServerAddressIsRefused) {
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    const fs::path profile = world.Box().ConfigHome() / "Parv" / "Orvane.ini";
    const std::string usable = testsupport::ReadFile(profile);
    testsupport::WriteFile(profile, "ServerTime=1\nServerAddress=htps://127.0.0.1:" +
                                        std::to_string(world.Server().Port()) + "/dravik\n");
    ASSERT_TRUE(world.Start());
    // The tray is set first and the notice right after, on the program's own thread.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return world.Tray().Snapshot().tooltipKey == "Nuvet云盘 服务器地址无效" && !world.Shell().Boxes().empty();
    }));
    const HeadlessTray::State tray = world.Tray().Snapshot();
    EXPECT_FALSE(tray.animating);
    EXPECT_EQ(tray.menu, SyncTray::kMenuLoggedOut);
    EXPECT_EQ(world.Shell().Boxes(),
              (std::vector<std::string>{"提示信息: 服务器地址无效，没有登录。请在客户端检查服务器地址。"}));
    EXPECT_FALSE(Globals().ServerAddressUsable());
    EXPECT_TRUE(Globals().LoginUser().empty());
    // A pause and a resume do not bring a login about, nor another tray state.
    ASSERT_TRUE(world.SendByte(5));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Window()->paused.load() == 1; }));
    ASSERT_TRUE(world.SendByte(6));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Window()->paused.load() == 0; }));
    EXPECT_EQ(world.Exit(), 0);
    EXPECT_EQ(world.Tray().Snapshot().tooltipKey, "Nuvet云盘 服务器地址无效");
    EXPECT_TRUE(world.Server().Requests("login").empty());

    testsupport::WriteFile(profile, usable);
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_EQ(world.Local().Image().at("/a.txt"), "file:a");
    EXPECT_EQ(world.Exit(), 0);
}

// The process runs in the C.UTF-8 locale while it lives, as Orvane does in a desktop
// session; set before the world starts a thread and put back after it joined them all.
class Utf8Process {
public:
    Utf8Process() {
        const char* now = std::setlocale(LC_ALL, nullptr);
        before_ = now != nullptr ? now : "C";
        active_ = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    }
    ~Utf8Process() { std::setlocale(LC_ALL, before_.c_str()); }
    Utf8Process(const Utf8Process&) = delete;
    Utf8Process& operator=(const Utf8Process&) = delete;
    bool Active() const { return active_; }

private:
    std::string before_;
    bool active_ = false;
};

// An "Orvane.ini" whose server's name is not plain ASCII ("127.0.0。1", a soft hyphen in
// it) is refused as any unusable address: libcurl's international-name step would map it
// to the test server's own name, and the password would go there.
TEST(OrvaneSync, AServerAddressNotInPlainAsciiIsRefused) {
    const Utf8Process utf8;
    ASSERT_TRUE(utf8.Active()) << "no C.UTF-8 locale";
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    const fs::path profile = world.Box().ConfigHome() / "Parv" / "Orvane.ini";
    const std::string port = std::to_string(world.Server().Port());
    for (const std::string& address : {"127.0.0\u30021:" + port + "/dravik", "1\u00AD27.0.0.1:" + port + "/dravik"}) {
        SCOPED_TRACE(address);
        const std::size_t boxes = world.Shell().Boxes().size();
        testsupport::WriteFile(profile, "ServerTime=1\nServerAddress=" + address + "\n");
        ASSERT_TRUE(world.Start());
        const bool refused = testsupport::WaitUntil([&] {
            return world.Tray().Snapshot().tooltipKey == "Nuvet云盘 服务器地址无效" && world.Shell().Boxes().size() > boxes;
        });
        EXPECT_TRUE(refused) << "the address was not refused";
        if (refused) {
            EXPECT_EQ(world.Shell().Boxes().back(), "提示信息: 服务器地址无效，没有登录。请在客户端检查服务器地址。");
        }
        EXPECT_FALSE(Globals().ServerAddressUsable());
        EXPECT_EQ(world.Exit(), 0);
        EXPECT_TRUE(world.Server().Requests("login").empty()) << "the password went to the test server";
    }
}

// Another session of the user has another runtime folder but the same data folder, sync
// folder and shared values: a program started there is a second instance all the same, and
// it leaves the first one's published values alone.
TEST(OrvaneSync, AStartFromAnotherRuntimeFolderIsASecondInstance) {
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    CSharedMemory table(plat::ToUtf16(world.TableName()));
    ASSERT_TRUE(table.Ready());
    const PublishedSync before = ReadPublishedSync(table);
    ASSERT_TRUE(before.handle.has_value());

    const std::string runtime = (world.Box().Root() / "another-run").string();
    const std::string saved = std::getenv("DRAVIK_RUNTIME_DIR");
    ::setenv("DRAVIK_RUNTIME_DIR", runtime.c_str(), 1);
    auto shell = std::make_shared<HeadlessShell>();
    OrvaneOptions options;
    options.shell = shell;
    options.sharedTableName = plat::ToUtf16(world.TableName());
    int code = -1;
    {
        COrvaneApp second(options);
        code = second.Run();
    }
    ::setenv("DRAVIK_RUNTIME_DIR", saved.c_str(), 1);
    EXPECT_EQ(code, COrvaneApp::kExitRefused);
    EXPECT_EQ(shell->Boxes(), (std::vector<std::string>{"提示: 云盘客户端已启动！"}));
    EXPECT_TRUE(fs::is_directory(runtime)) << "its own runtime folder was usable";
    const PublishedSync after = ReadPublishedSync(table);
    EXPECT_EQ(after.handle, before.handle);
    EXPECT_EQ(after.folder, before.folder);

    // The first one runs on.
    world.Local().Write("/b.txt", "b");
    ASSERT_TRUE(world.WaitCycleEnd([&] { return world.Server().Find(kAccount, "/b.txt").has_value(); },
                                       seconds(60)));
    EXPECT_EQ(world.Exit(), 0);
}

// The shared values belong to the program that holds the table's owner lock. A start
// takes over what a killed program left, also when another process has the dead
// program's id by now (readers then find this program's folder and query socket); it
// neither withdraws nor replaces the values of a program that runs, then or at its end.
TEST(OrvaneStart, TheSharedValuesOfAKilledProgramArePublishedAgain) {
    enum class Other { Killed, KilledIdReused, Running };
    struct Case {
        const char* what;
        Other other;
    };
    for (const Case& c : {Case{"another program was killed", Other::Killed},
                          Case{"another program was killed and its id is another process's now",
                               Other::KilledIdReused},
                          Case{"another program runs", Other::Running}}) {
        SCOPED_TRACE(c.what);
        OrvaneWorld world({{"/a.txt", "a"}}, {});
        CSharedMemory table(plat::ToUtf16(world.TableName()));
        ASSERT_TRUE(table.Ready());
        OtherSyncProgram other(world.TableName(), world.Box().Dir("other"));
        ASSERT_TRUE(other.WaitPublished(seconds(90)));
        const auto otherId = static_cast<std::uint32_t>(other.Pid());
        EXPECT_EQ(ReadPublishedSync(table).handle, otherId);
        testsupport::ChildGuard unrelated;
        if (c.other != Other::Running) {
            other.Kill();
            // What the killed program left stays until a program starts.
            EXPECT_EQ(ReadPublishedSync(table).handle, otherId);
            EXPECT_EQ(ReadPublishedSync(table).folder, other.Folder());
        }
        if (c.other == Other::KilledIdReused) {
            // The system gives the dead program's id to another process: an unrelated
            // one runs under the id the table names.
            const pid_t pid = testsupport::StartIdleChild();
            ASSERT_GT(pid, 0);
            unrelated.Hold(pid);
            ASSERT_TRUE(PublishSyncHandle(table, static_cast<std::uint32_t>(pid)));
        }

        ASSERT_TRUE(world.Start());
        ASSERT_TRUE(world.WaitInSync()) << Describe(world);
        const std::u16string mine = plat::ToUtf16(world.SyncFolder().string());
        PublishedSync published = ReadPublishedSync(table);
        if (c.other == Other::Running) {
            EXPECT_EQ(published.handle, otherId);
            EXPECT_EQ(published.folder, other.Folder());
        } else {
            EXPECT_EQ(published.handle, static_cast<std::uint32_t>(::getpid()));
            EXPECT_EQ(published.folder, mine);
            // A reader finds this program's query socket through the values.
            EXPECT_EQ(RunSyncQuery({"--table", world.TableName(), "a.txt"}), 0);
        }
        EXPECT_EQ(world.Exit(), 0);
        published = ReadPublishedSync(table);
        if (c.other == Other::Running) {
            EXPECT_EQ(published.handle, otherId);
            EXPECT_EQ(published.folder, other.Folder());
            // The owner withdraws its values when it ends.
            EXPECT_EQ(other.End(seconds(60)), 0);
            published = ReadPublishedSync(table);
        }
        EXPECT_FALSE(published.handle.has_value());
        EXPECT_TRUE(published.folder.empty());
    }
}

TEST(OrvaneSync, FailedLoginsAreRetriedAndARefusedListingLogsInAgain) {
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    testserver::Fault refuse;
    refuse.route = "login";
    refuse.kind = testserver::FaultKind::Status;
    refuse.status = 500;
    refuse.count = 2;
    world.Server().InjectFault(refuse);
    ASSERT_TRUE(world.Start());

    // The failed attempts keep the poll going; a later one gets through.
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_GE(world.Server().Requests("login").size(), 3u);
    EXPECT_EQ(Globals().LoginError().rfind("网络", 0), 0u) << Globals().LoginError();

    // A listing refused with 401 (a session the server lost) logs in again at once.
    const std::size_t logins = world.Server().Requests("login").size();
    testserver::Fault expired;
    expired.route = "allChildNodes";
    expired.kind = testserver::FaultKind::Status;
    expired.status = 401;
    expired.count = 1;
    world.Server().InjectFault(expired);
    world.Remote().Write("/after.txt", "after");
    ASSERT_TRUE(
        world.WaitCycleEnd([&] { return world.Local().Image()["/after.txt"] == "file:after"; }, seconds(60)))
        << Describe(world);
    EXPECT_GT(world.Server().Requests("login").size(), logins);
    EXPECT_EQ(world.Exit(), 0);
}

TEST(OrvaneStart, OriginateWipesTheDataFolderFirst) {
    OrvaneWorld world;
    const fs::path data = world.DataFolder();
    testsupport::WriteFile(data / "UserInfo.txt", "old accounts");
    testsupport::WriteFile(data / "demo" / "Tracer.txt", "old state");
    const fs::path profile = world.Box().ConfigHome() / "Parv" / "Orvane.ini";
    testsupport::WriteFile(profile, "Originate=1\n" + testsupport::ReadFile(profile));

    ASSERT_TRUE(world.Start(false));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.App()->MainWindowId() != plat::kNoWindow; }));
    EXPECT_FALSE(fs::exists(data / "UserInfo.txt"));
    EXPECT_FALSE(fs::exists(data / "demo"));
    EXPECT_TRUE(fs::exists(data / "DravikSync.Log"));  // set up after the wipe
    EXPECT_TRUE(fs::is_directory(data / "TempFile"));
    // The data folder and the log are the user's alone.
    for (const fs::path& folder : {data, data / "TempFile"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(fs::status(data / "DravikSync.Log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadSyncProfile(profile.string()).originate, 0u);
    EXPECT_EQ(world.Exit(), 0);
}
