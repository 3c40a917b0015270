// The program Orvane as a process: the client's pipes, a login against the test server,
// a second instance refused (also when the demo's pipe tool starts it), exit by byte 2 and
// by SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/localpipe.h"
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

// The processes whose parent is this one and that have ended but were not reaped.
std::vector<pid_t> UnreapedChildren() {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testsupport::ReadFile(entry.path() / "stat");
        // "<pid> (<name>) <state> <ppid> ...": the name may hold anything; the state follows its last ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        const char state = stat[close + 2];
        const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        if (parent == ::getpid() && state == 'Z') found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

pid_t StartProgram() {
    const std::string path = ProgramPath().string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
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

bool LogContains(const fs::path& log, const std::string& text) {
    std::error_code ec;
    return fs::exists(log, ec) && testsupport::ReadFile(log).find(text) != std::string::npos;
}

}  // namespace

TEST(OrvaneProgram, SyncsForTheClientAndRefusesASecondInstance) {
    testsupport::Sandbox box;
    testsupport::RunningServer server(box, {{"demo", "secret"}});
    server.PutFile("demo", "/hello.txt", "hello");
    testsupport::WriteFile(box.ConfigHome() / "Parv" / "Orvane.ini",
                           "ServerTime=1\nServerAddress=127.0.0.1:" + std::to_string(server.Port()) + "/dravik\n");

    ProgramWithItsClient first;
    ASSERT_TRUE(first.Start());
    plat::LocalPipe& command = first.command;
    const std::string hello = std::string("\x09\x01UserName:demoPassword:secret");
    ASSERT_TRUE(command.Write(hello.data(), hello.size()));

    // Without a desktop the folder dialog takes its proposal below the documents folder.
    const fs::path folder = box.Home() / "Documents" / "Nuvet云盘" / "demo";
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            std::error_code ec;
            return fs::exists(folder / "hello.txt", ec) && testsupport::ReadFile(folder / "hello.txt") == "hello";
        },
        seconds(60)));
    testsupport::WriteFile(folder / "local.txt", "from the folder");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.Find("demo", "/local.txt").has_value(); }, seconds(60)));

    // A second start finds the first one running.
    const pid_t second = StartProgram();
    ASSERT_GT(second, 0);
    testsupport::ChildGuard guardSecond(second);
    EXPECT_EQ(WaitExit(second, seconds(30)), 1);

    // Byte 2: the program saves its state and ends.
    ASSERT_TRUE(command.WriteByte(2));
    EXPECT_EQ(WaitExit(first.pid, seconds(60)), 0);
    const fs::path data = box.DataHome() / "DravikSync";
    EXPECT_TRUE(fs::exists(data / "demo" / "Tracer.txt"));
    EXPECT_TRUE(fs::exists(data / "UserInfo.txt"));
    EXPECT_TRUE(LogContains(data / "DravikSync.Log", "call COrvaneApp::ExitInstance()"));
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
    const auto started = std::chrono::steady_clock::now();
    testsupport::Process tool(
        {(testsupport::BinaryDir() / "bin" / "dravik-pipe-client").string(), "--user", "demo", "--password", "secret",
         "--", ProgramPath().string()},
        testsupport::Environment({"DISPLAY", "WAYLAND_DISPLAY"},
                                 {"DRAVIK_RUNTIME_DIR=" + session.string(), "XDG_RUNTIME_DIR=" + session.string()}),
        output.string());
    ASSERT_GT(tool.Pid(), 0);
    // It waited up to 30 s for a program that had ended: it must end well before that.
    const int code = tool.Wait(seconds(15));
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string said = testsupport::ReadFile(output);
    EXPECT_EQ(code, 1) << said;
    EXPECT_LT(took, seconds(15)) << said;
    EXPECT_NE(said.find("the sync program ended before it connected: exit status 1"), std::string::npos) << said;
    EXPECT_NE(said.find("another copy of it runs"), std::string::npos) << said;
    // The refused program's own words are there too.
    EXPECT_NE(said.find("Orvane: 云盘客户端已启动！"), std::string::npos) << said;
    EXPECT_TRUE(UnreapedChildren().empty()) << "the refused program was left unreaped";

    // The copy that ran is untouched by it and ends as asked.
    ASSERT_TRUE(first.command.WriteByte(2));
    EXPECT_EQ(WaitExit(first.pid, seconds(60)), 0);
}
