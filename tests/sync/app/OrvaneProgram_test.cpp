// The program Orvane as a process: the client's pipes, a login against the test server,
// a second instance refused, exit by byte 2 and by SIGTERM, a login refused for its CA
// file.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "http/CaFile.h"
#include "platform/localpipe.h"
#include "support/cafiles.h"
#include "support/child.h"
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

pid_t StartProgram() {
    const std::string path = ProgramPath().string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// The exit code once the process ended within the time-out; -1 otherwise.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    int code = -1;
    testsupport::WaitUntil(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return code;
}

bool LogContains(const fs::path& log, const std::string& text) {
    std::error_code ec;
    return fs::exists(log, ec) && testsupport::ReadFile(log).find(text) != std::string::npos;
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
    server.PutFile("demo", "/hello.txt", "hello");
    testsupport::WriteFile(box.ConfigHome() / "Parv" / "Orvane.ini",
                           "ServerTime=1\nServerAddress=127.0.0.1:" + std::to_string(server.Port()) + "/dravik\n");

    ClientSide client;
    ASSERT_NO_FATAL_FAILURE(client.StartAndLogIn());
    const pid_t first = client.pid;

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
    ASSERT_TRUE(client.command.WriteByte(2));
    EXPECT_EQ(WaitExit(first, seconds(60)), 0);
    const fs::path data = box.DataHome() / "DravikSync";
    EXPECT_TRUE(fs::exists(data / "demo" / "Tracer.txt"));
    EXPECT_TRUE(fs::exists(data / "UserInfo.txt"));
    EXPECT_TRUE(LogContains(data / "DravikSync.Log", "call COrvaneApp::ExitInstance()"));
    client.reply.Close();
    client.command.Close();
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
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return LogContains(log, "CA 文件无法使用，没有登录。请检查 CA 文件的设置。"); }));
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
