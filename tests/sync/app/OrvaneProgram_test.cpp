// The program Orvane as a process: the client's pipes, a login against the test server,
// a second instance refused (also when the demo's pipe tool starts it), exit by byte 2 and
// by SIGTERM, a login refused for its CA file.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/CaFile.h"
#include "platform/ini.h"
#include "platform/localpipe.h"
#include "support/cafiles.h"
#include "support/child.h"
#include "support/desktop.h"
#include "support/sandbox.h"
#include "support/server.h"
#include "support/wait.h"

extern char** environ;

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

fs::path ProgramPath() {
    const char* binary = std::getenv("DRAVIK_BINARY_DIR");
    return fs::path(binary != nullptr ? binary : ".") / "bin" / "Orvane";
}

// A child of this process that has ended and was not reaped, or 0 when there is none. The
// kernel answers for this process's own children only (WNOWAIT leaves the child as it is),
// so processes of the machine that come and go meanwhile play no part.
pid_t AnUnreapedChild() {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return 0;  // ECHILD: no child at all
    return info.si_pid;
}

// Starts the program with this process's environment, or with `environment` ("NAME=value"
// entries) when one is given.
pid_t StartProgram(const std::vector<std::string>* environment = nullptr) {
    const std::string path = ProgramPath().string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    std::vector<char*> envp;
    if (environment != nullptr) {
        for (const std::string& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environment != nullptr ? envp.data() : environ) != 0) {
        return -1;
    }
    return pid;
}

using testsupport::WaitExit;

// The program started as the client starts it: both links listen before it starts, and
// it connects to them.
struct ProgramWithItsClient {
    // False when it could not start or did not connect.
    bool Start() {
        if (!commandListener.Listen(plat::LocalPipePath("WritePipe")) ||
            !replyListener.Listen(plat::LocalPipePath("ReadPipe"))) {
            return false;
        }
        pid = StartProgram();
        if (pid <= 0) return false;
        guard.Hold(pid);
        return commandListener.Accept(command, 30000) == plat::PipeStatus::Ok &&
               replyListener.Accept(reply, 30000) == plat::PipeStatus::Ok;
    }

    plat::LocalPipeListener commandListener;
    plat::LocalPipeListener replyListener;
    plat::LocalPipe command;
    plat::LocalPipe reply;
    pid_t pid = -1;
    testsupport::ChildGuard guard;
};

// This process's environment without the variables named in `dropped`, with `added`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& dropped,
                                         const std::vector<std::string>& added) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) out.push_back(text);
    }
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

bool LogContains(const fs::path& log, const std::string& text) {
    std::error_code ec;
    return fs::exists(log, ec) && testsupport::ReadFile(log).find(text) != std::string::npos;
}

// The client's side of the two pipes: both listen before the program starts, as the
// client's do; once the program connects, the login of demo/secret is handed over.
struct ClientPipes {
    bool Listen() {
        return commandListener.Listen(plat::LocalPipePath("WritePipe")) &&
               replyListener.Listen(plat::LocalPipePath("ReadPipe"));
    }
    bool AcceptAndLogin() {
        if (commandListener.Accept(command, 30000) != plat::PipeStatus::Ok) return false;
        if (replyListener.Accept(reply, 30000) != plat::PipeStatus::Ok) return false;
        const std::string hello = std::string("\x09\x01UserName:demoPassword:secret");
        return command.Write(hello.data(), hello.size());
    }
    void Close() {
        reply.Close();
        command.Close();
    }

    plat::LocalPipeListener commandListener;
    plat::LocalPipeListener replyListener;
    plat::LocalPipe command;
    plat::LocalPipe reply;
};

// The account demo on the test server with "/hello.txt", and the profile naming the server.
void SeedServer(testsupport::Sandbox& box, testsupport::RunningServer& server) {
    server.PutFile("demo", "/hello.txt", "hello");
    testsupport::WriteFile(box.ConfigHome() / "Parv" / "Orvane.ini",
                           "ServerTime=1\nServerAddress=127.0.0.1:" + std::to_string(server.Port()) + "/dravik\n");
}

// The server's "/hello.txt" arrives in `folder`, and a file made there reaches the server.
::testing::AssertionResult SyncsBothWays(const fs::path& folder, testsupport::RunningServer& server) {
    if (!testsupport::WaitUntil(
            [&] {
                std::error_code ec;
                return fs::exists(folder / "hello.txt", ec) && testsupport::ReadFile(folder / "hello.txt") == "hello";
            },
            seconds(60))) {
        return ::testing::AssertionFailure() << "the server's file did not arrive in " << folder;
    }
    testsupport::WriteFile(folder / "local.txt", "from the folder");
    if (!testsupport::WaitUntil([&] { return server.Find("demo", "/local.txt").has_value(); }, seconds(60))) {
        return ::testing::AssertionFailure() << "the local file did not reach the server";
    }
    return ::testing::AssertionSuccess();
}

// The client's side of one run of the program: both pipes listen before it starts (as
// the client does), then the language byte and the login of "demo" go over.
struct ClientSide {
    plat::LocalPipeListener commandListener;
    plat::LocalPipeListener replyListener;
    plat::LocalPipe command;
    plat::LocalPipe reply;
    testsupport::ChildGuard guard;
    pid_t pid = -1;

    // Starts the program and hands the login over; a failed step fails the test.
    void StartAndLogIn() {
        ASSERT_TRUE(commandListener.Listen(plat::LocalPipePath("WritePipe")));
        ASSERT_TRUE(replyListener.Listen(plat::LocalPipePath("ReadPipe")));
        pid = StartProgram();
        ASSERT_GT(pid, 0);
        guard.Hold(pid);
        ASSERT_EQ(commandListener.Accept(command, 30000), plat::PipeStatus::Ok);
        ASSERT_EQ(replyListener.Accept(reply, 30000), plat::PipeStatus::Ok);
        const std::string hello = std::string("\x09\x01UserName:demoPassword:secret");
        ASSERT_TRUE(command.Write(hello.data(), hello.size()));
    }
};

}  // namespace

TEST(OrvaneProgram, SyncsForTheClientAndRefusesASecondInstance) {
    testsupport::Sandbox box;
    testsupport::RunningServer server(box, {{"demo", "secret"}});
    SeedServer(box, server);
    ClientPipes client;
    ASSERT_TRUE(client.Listen());
    const pid_t first = StartProgram();
    ASSERT_GT(first, 0);
    testsupport::ChildGuard guardFirst(first);
    ASSERT_TRUE(client.AcceptAndLogin());

    // Without a desktop the folder dialog takes its proposal below the documents folder.
    ASSERT_TRUE(SyncsBothWays(box.Home() / "Documents" / "Nuvet云盘" / "demo", server));

    // A second start finds the first one running.
    const pid_t second = StartProgram();
    ASSERT_GT(second, 0);
    testsupport::ChildGuard guardSecond(second);
    EXPECT_EQ(WaitExit(second, seconds(30)), 1);

    // Byte 2: the program saves its state and ends.
    ASSERT_TRUE(client.command.WriteByte(2));
    EXPECT_EQ(WaitExit(first, seconds(60)), 0);
    const fs::path data = box.DataHome() / "DravikSync";
    EXPECT_TRUE(fs::exists(data / "demo" / "Tracer.txt"));
    EXPECT_TRUE(fs::exists(data / "UserInfo.txt"));
    EXPECT_TRUE(LogContains(data / "DravikSync.Log", "call COrvaneApp::ExitInstance()"));
    client.Close();
}

TEST(OrvaneProgram, EndsOnSigtermWithoutAClient) {
    testsupport::Sandbox box;
    const pid_t pid = StartProgram();
    ASSERT_GT(pid, 0);
    testsupport::ChildGuard guardPid(pid);
    const fs::path log = box.DataHome() / "DravikSync" / "DravikSync.Log";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LogContains(log, "call COrvaneDlg::OnInitDialog"); }, seconds(30)));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid, seconds(30)), 0);
    EXPECT_TRUE(LogContains(log, "call COrvaneDlg::OnCloudExit"));
}

// The demo's pipe tool starts Orvane while another copy runs: that one refuses to start
// and ends at once, and so does the tool, which reaps it (no zombie is left) and says why
// it ended, with its exit status.
TEST(OrvaneProgram, ThePipeToolEndsAtOnceWhenItsProgramIsRefused) {
    testsupport::Sandbox box;
    // Orphans become this process's children: a child the tool left unreaped shows here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    // The copy that runs, with its client.
    ProgramWithItsClient first;
    ASSERT_TRUE(first.Start());

    // The tool runs in another session of the user (its own runtime folder, where it
    // listens); the data folder is the same.
    const fs::path output = box.Dir("out") / "pipe-client.txt";
    const fs::path session = box.Dir("another-run");
    fs::permissions(session, fs::perms::owner_all, fs::perm_options::replace);
    testsupport::Process tool(
        {(testsupport::BinaryDir() / "bin" / "dravik-pipe-client").string(), "--user", "demo", "--password", "secret",
         "--", ProgramPath().string()},
        testsupport::Environment({"DISPLAY", "WAYLAND_DISPLAY"},
                                 {"DRAVIK_RUNTIME_DIR=" + session.string(), "XDG_RUNTIME_DIR=" + session.string()}),
        output.string());
    ASSERT_GT(tool.Pid(), 0);
    // It waited up to 30 s for a program that had ended. It now notices the end while it
    // waits: only then does it say that the program ended before it connected (at its
    // deadline it says that the program did not connect). How soon the refused program
    // gets to its refusal is the machine's, so the wait here is long.
    const int code = tool.Wait(seconds(120));
    const std::string said = testsupport::ReadFile(output);
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("the sync program ended before it connected: exit status 1"), std::string::npos) << said;
    EXPECT_EQ(said.find("did not connect within"), std::string::npos) << said;
    EXPECT_NE(said.find("another copy of it runs"), std::string::npos) << said;
    // The refused program's own words are there too.
    EXPECT_NE(said.find("Orvane: 云盘客户端已启动！"), std::string::npos) << said;
    const pid_t unreaped = AnUnreapedChild();
    EXPECT_EQ(unreaped, 0) << "the refused program was left unreaped: process " << unreaped;

    // The copy that ran is untouched by it and ends as asked.
    ASSERT_TRUE(first.command.WriteByte(2));
    EXPECT_EQ(WaitExit(first.pid, seconds(60)), 0);
}

// A user's session as a desktop sets it up: the home folder named with an empty name
// (HOME=/home//me), no XDG variables, and the documents folder named only in the
// desktop's user-dirs file, localised. The program proposes its folder below that
// documents folder, keeps it in one form and synchronises it both ways; no ~/Documents
// appears beside the user's own.
TEST(OrvaneProgram, SyncsBelowTheDesktopsDocumentsFolderWhenHomeHoldsDoubledSeparators) {
    testsupport::Sandbox box;
    testsupport::RunningServer server(box, {{"demo", "secret"}});
    SeedServer(box, server);
    testsupport::WriteFile(box.ConfigHome() / "user-dirs.dirs",
                           "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    const std::vector<std::string> environment =
        EnvironmentWith({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"},
                        {"HOME=" + box.Root().string() + "//home//"});
    ClientPipes client;
    ASSERT_TRUE(client.Listen());
    const pid_t pid = StartProgram(&environment);
    ASSERT_GT(pid, 0);
    testsupport::ChildGuard guard(pid);
    ASSERT_TRUE(client.AcceptAndLogin());

    const fs::path folder = box.Home() / "文档" / "Nuvet云盘" / "demo";
    const fs::path log = box.DataHome() / "DravikSync" / "DravikSync.Log";
    ASSERT_TRUE(SyncsBothWays(folder, server))
        << (LogContains(log, "Folder path cannot be used") ? "the scan refused the folder" : "");
    EXPECT_FALSE(fs::exists(box.Home() / "Documents"));

    // The account's folder is recorded in its one form.
    ASSERT_TRUE(client.command.WriteByte(2));
    EXPECT_EQ(WaitExit(pid, seconds(60)), 0);
    const std::string users = testsupport::ReadFile(box.DataHome() / "DravikSync" / "UserInfo.txt");
    EXPECT_NE(users.find(folder.string()), std::string::npos) << users;
    EXPECT_EQ(users.find("//home"), std::string::npos) << users;
    EXPECT_FALSE(LogContains(log, "Folder path cannot be used"));
    client.Close();
}

// The key of the notice that tells why a CA file cannot be used (its "%s" the file), for
// the reason the log gives; its texts in both languages, with the file last.
std::string CaFileNoticeKey(const std::string& reason) {
    const std::map<std::string, std::string> keys = {
        {"it does not exist", "CA 文件不存在，没有登录。请检查 CA 文件的设置：%s"},
        {"it is not a regular file", "CA 文件不是普通文件，没有登录。请检查 CA 文件的设置：%s"},
        {"it is larger than 4 MiB", "CA 文件大于 4 MiB，没有登录。请检查 CA 文件的设置：%s"},
        {"it cannot be read", "CA 文件无法读取，没有登录。请检查 CA 文件的设置：%s"},
    };
    const auto it = keys.find(reason);
    return it == keys.end() ? std::string("(no notice for '" + reason + "')") : it->second;
}

TEST(OrvaneProgram, EachCaFileNoticeHasItsTextInBothLanguages) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    plat::IniFile language;
    ASSERT_TRUE(language.Load(std::string(source) + "/resources/orvane/language/language.ini"));
    const std::map<std::string, std::string> english = {
        {"it does not exist", "The CA file does not exist, so no login was made. Please check the CA file setting: %s"},
        {"it is not a regular file",
         "The CA file is not a regular file, so no login was made. Please check the CA file setting: %s"},
        {"it is larger than 4 MiB",
         "The CA file is larger than 4 MiB, so no login was made. Please check the CA file setting: %s"},
        {"it cannot be read", "The CA file cannot be read, so no login was made. Please check the CA file setting: %s"},
    };
    for (const auto& [reason, text] : english) {
        const std::string key = CaFileNoticeKey(reason);
        EXPECT_EQ(language.Get("中文简体", key), key) << reason;
        EXPECT_EQ(language.Get("Englist", key), text) << reason;
    }
}

// Only a regular, readable file of bounded size serves as the profile's CA file: any other
// refuses the login at once, as an unusable server address does (the tray and the log say
// why, the server never sees the password), and a FIFO there is never waited on: the
// program still ends at the exit byte.
TEST(OrvaneProgram, ALoginWithAnUnusableCaFileIsRefusedAndNeverWaitsOnIt) {
    testsupport::Sandbox box;
    testsupport::RunningServer server(box, {{"demo", "secret"}});
    const fs::path profile = box.ConfigHome() / "Parv" / "Orvane.ini";
    const fs::path log = box.DataHome() / "DravikSync" / "DravikSync.Log";
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    for (const testsupport::CaFileCase& c : testsupport::CaFileCases(box.Dir("ca"), pem, http::kCaFileCeiling)) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(profile, "ServerTime=1\nServerAddress=127.0.0.1:" + std::to_string(server.Port()) +
                                            "/dravik\nCaFile=" + c.path + "\n");
        std::filesystem::remove(log);
        server.ClearRequests();
        std::optional<testsupport::FifoDeadline> deadline;
        if (c.fifo) deadline.emplace(c.path, seconds(20));

        ClientSide client;
        ASSERT_NO_FATAL_FAILURE(client.StartAndLogIn());

        if (c.usable) {
            EXPECT_TRUE(testsupport::WaitUntil([&] { return LogContains(log, "帐户登录成功"); }, seconds(60)));
        } else {
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return LogContains(log, "tooltip 'Nuvet云盘 CA 文件无法使用'"); }, seconds(60)));
            EXPECT_TRUE(LogContains(log, "The CA file '" + c.path + "' cannot be used: " + c.reason +
                                             ". No login is made."));
            // The notice names the file and says why, in the user's language.
            const std::string notice = CaFileNoticeKey(c.reason);
            EXPECT_TRUE(testsupport::WaitUntil([&] {
                return LogContains(log, "提示信息: " + notice.substr(0, notice.size() - 2) + c.path);
            })) << notice;
            EXPECT_TRUE(server.Requests("login").empty());
        }
        ASSERT_TRUE(client.command.WriteByte(2));
        EXPECT_EQ(WaitExit(client.pid, seconds(60)), 0);
        if (deadline) {
            EXPECT_FALSE(deadline->Freed()) << "the program waited on the FIFO";
        }
        EXPECT_EQ(testsupport::ReadFile(log).find("secret"), std::string::npos);
        client.reply.Close();
        client.command.Close();
    }
}
