// The dravik-testserver program: command line, first line, a call, a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child.h"
#include "support/sandbox.h"

// environ is passed to every posix_spawn call below, so each child runs with this test's
// environment.
extern char** environ;

namespace {

// Reads the child's first stdout line, waiting at most 30 seconds.
std::string FirstLine(int fd) {
    // Reading one byte at a time leaves everything after the newline in the pipe, so the next call
    // returns the next line. Each poll waits at most 100 ms, so the deadline is checked again
    // between waits. A timeout, an end of file or a failed read returns whatever was gathered,
    // which may be empty.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

// The port of a "listening on http://127.0.0.1:PORT" line, or 0.
int ListeningPort(const std::string& line) {
    const std::string prefix = "listening on http://127.0.0.1:";
    EXPECT_EQ(0u, line.find(prefix)) << line;
    if (line.find(prefix) != 0) return 0;
    const std::string digits = line.substr(prefix.size());
    EXPECT_TRUE(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) << line;
    return digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos
               ? 0
               : std::stoi(digits);
}

TEST(ProgramTest, ListensServesAndStopsOnSigterm) {
    testsupport::Sandbox sandbox;
    // The listing at the end of this test must show this file as "/docs/hello.txt" for alice.
    testsupport::WriteFile(sandbox.Dir("seed") / "docs/hello.txt", "hello");
    const char* binaryDir = std::getenv("DRAVIK_BINARY_DIR");
    ASSERT_NE(nullptr, binaryDir);
    const std::string program = std::string(binaryDir) + "/bin/dravik-testserver";
    const std::string seed = (sandbox.Root() / "seed").string(), data = sandbox.Dir("data").string();
    const std::string installer = (sandbox.Root() / "installer.bin").string();
    // The length argument keeps the bytes after the embedded NUL, which the const char*
    // constructor would drop. The download is later compared with these 12 bytes.
    testsupport::WriteFile(installer, std::string("MZ\0installer", 12));
    // "--port 0" leaves the choice of port to the server, and the test learns it from the first
    // line of output. alice's password is "se:cret", which the login below sends as se%3Acret.
    std::vector<std::string> args = {program, "--port", "0", "--user", "alice:se:cret", "--user", "bob:pw",
                                     "--seed", seed, "--data", data, "--client-version", "3.1.4",
                                     "--installer", installer};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must outlive posix_spawn. The trailing
    // nullptr ends the list.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Both pipe ends close at exec, so the child keeps only the stdout copy made by the dup2
    // action. Once the parent closes out[1], the child is the only writer.
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ));
    testsupport::ChildGuard guard(pid);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    // The two FirstLine calls read the pipe in order: the port line first, then the token line.
    const int port = ListeningPort(FirstLine(out[0]));
    ASSERT_GT(port, 0);
    // The second line names the control token: a random one, 128 bits in hexadecimal.
    const std::string tokenLine = FirstLine(out[0]);
    ASSERT_EQ(0u, tokenLine.find("control token: ")) << tokenLine;
    // 15 is the length of "control token: ".
    const std::string token = tokenLine.substr(15);
    // 128 bits are 32 hexadecimal digits.
    EXPECT_EQ(32u, token.size());

    httplib::Client client("127.0.0.1", port);
    // The same control call is refused without the token header and accepted with it.
    EXPECT_EQ(403, client.Get("/__test/tree?user=alice")->status);
    EXPECT_EQ(200, client.Get("/__test/tree?user=alice", httplib::Headers{{"X-Control-Token", token}})->status);
    // The password is everything after the first colon.
    auto login = client.Get("/dravik/app/login?user[email]=alice&user[pw]=se%3Acret");
    ASSERT_TRUE(login);
    const std::string setCookie = login->get_header_value("Set-Cookie");
    ASSERT_EQ(0u, setCookie.find("DRAVSID="));
    auto listing = client.Get("/dravik/allChildNodes", httplib::Headers{{"Cookie", setCookie + ";"}});
    ASSERT_TRUE(listing);
    EXPECT_NE(std::string::npos, listing->body.find("\"/docs/hello.txt\""));
    // The version check's page and installer.
    auto page = client.Get("/download.html");
    ASSERT_TRUE(page);
    // The literal is split so that the '3' is not taken as another digit of the \x escape.
    EXPECT_NE(std::string::npos, page->body.find("\xEF\xBC\x9A" "3.1.4</div>")) << page->body;
    auto setup = client.Get("/download/DravikClient.exe");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->body, std::string("MZ\0installer", 12));

    // The server must stop on SIGTERM by itself and exit with status 0. waitpid reaps the child
    // before the guard is released.
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    guard.Release();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    close(out[0]);
}

// Accounts read from standard input (so no password shows in the process list) and a
// control token chosen by the caller.
TEST(ProgramTest, ReadsAccountsFromStandardInputAndTakesAGivenToken) {
    const std::string program = std::string(std::getenv("DRAVIK_BINARY_DIR")) + "/bin/dravik-testserver";
    // "--users -" makes the server read its accounts from standard input.
    std::vector<std::string> args = {program, "--port", "0", "--users", "-", "--control-token", "tok-123"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ));
    testsupport::ChildGuard guard(pid);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    // carol logs in with "pa:ss", so the "\r" is not part of her password. dave's account is still
    // accepted after the empty line.
    const std::string accounts = "carol:pa:ss\r\n\ndave:x\n";
    ASSERT_EQ(static_cast<ssize_t>(accounts.size()), write(in[1], accounts.data(), accounts.size()));
    // Closing the only write end gives the child's standard input an end of file.
    close(in[1]);

    const int port = ListeningPort(FirstLine(out[0]));
    ASSERT_GT(port, 0);
    EXPECT_EQ("control token: tok-123", FirstLine(out[0]));
    httplib::Client client("127.0.0.1", port);
    auto login = client.Get("/dravik/app/login?user[email]=carol&user[pw]=pa%3Ass");
    ASSERT_TRUE(login);
    EXPECT_EQ(0u, login->get_header_value("Set-Cookie").find("DRAVSID="));
    EXPECT_EQ(200, client.Get("/__test/account?user=dave", httplib::Headers{{"X-Control-Token", "tok-123"}})->status);
    // A token that is one character short is refused, so only the whole token is accepted.
    EXPECT_EQ(403, client.Get("/__test/account?user=dave", httplib::Headers{{"X-Control-Token", "tok-12"}})->status);

    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    guard.Release();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out[0]);
}

// Every command line in the list must make the program exit with status 2.
TEST(ProgramTest, RefusesABadCommandLine) {
    const std::string program = std::string(std::getenv("DRAVIK_BINARY_DIR")) + "/bin/dravik-testserver";
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--port", "http"}, {"--user", "nopassword"}, {"--bogus", "1"}, {"--port"},
          {"--installer", "/no/such/file"}, {"--users", "/no/such/file"}, {"--control-token", ""},
          {"--control-token", "two words"}}) {
        std::vector<std::string> args = {program};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard error goes to /dev/null so the refusal messages do not show in the test output.
        // Standard output needs no pipe because no line is read.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ));
        testsupport::ChildGuard guard(pid);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        guard.Release();
        EXPECT_TRUE(WIFEXITED(status));
        // extra[0] names the failing row in the message, for example "--control-token" for both of
        // its rows.
        EXPECT_EQ(2, WEXITSTATUS(status)) << extra[0];
    }
}

}  // namespace
