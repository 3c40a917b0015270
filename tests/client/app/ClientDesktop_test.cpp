// The program DravikClient as a process: a second start leaves the first running and ends;
// under Xvfb with an XEmbed tray host (trayer) its icon docks, the login dialog shows, a
// right click on the icon opens the menu, and SIGTERM ends it as Exit does. The desktop run
// is skipped where Xvfb, trayer, xdotool or xwininfo is missing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/core/Config.h"
#include "support/desktop.h"
#include "support/sandbox.h"
#include "support/server.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testsupport::BinaryDir;
using testsupport::Environment;
using testsupport::LogContains;
using testsupport::Process;

// Clears any inherited config directory entry, leaving an empty string in its place, then appends
// one that points into the sandbox, so the started program reads the Config.xml that the test
// wrote there.
std::vector<std::string> ClientEnv(const testsupport::Sandbox& box, std::vector<std::string> base) {
    for (std::string& entry : base) {
        if (entry.rfind("DRAVIK_CLIENT_CONFIG_DIR=", 0) == 0) entry.clear();
    }
    base.push_back("DRAVIK_CLIENT_CONFIG_DIR=" + box.Dir("config").string());
    return base;
}

// English is set so that the log lines and window titles the tests look for match; both the domain
// and the update site point at a local address on port 9.
void WriteEnglishConfig(const testsupport::Sandbox& box) {
    Config config;
    config.DefaultLanguageCode = "en";
    config.DefaultDomainName = "http://127.0.0.1:9";
    config.UpdateSiteAddress = "http://127.0.0.1:9";
    ASSERT_TRUE(SaveConfigFile((box.Dir("config") / "Config.xml").string(), config));
}

// The first copy counts as started once its log reports that there is no notification area, which
// is its tray step under the offscreen platform. A second copy must then end with code 0 and print
// "already running", and the first must still answer SIGTERM with a clean end.
TEST(ClientProgramTest, ASecondCopyEndsAndTheFirstRunsOn) {
    testsupport::Sandbox box;
    WriteEnglishConfig(box);
    const std::vector<std::string> env =
        ClientEnv(box, Environment({"DISPLAY", "WAYLAND_DISPLAY"}, {"QT_QPA_PLATFORM=offscreen"}));
    const std::string program = (BinaryDir() / "bin" / "DravikClient").string();
    const fs::path log = box.DataHome() / "Dravik" / "DravikClient" / "Log" / "DravikClient.log";
    Process first({program}, env, (box.Dir("out") / "first.txt").string());
    ASSERT_GT(first.Pid(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LogContains(log, "No notification area"); }, seconds(30)));
    Process second({program}, env, (box.Dir("out") / "second.txt").string());
    EXPECT_EQ(second.Wait(seconds(30)), 0);
    EXPECT_NE(testsupport::ReadFile(box.Dir("out") / "second.txt").find("already running"), std::string::npos);
    // SIGTERM is expected to end the program the way Exit does: with code 0 and the log's closing
    // line.
    ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.Wait(seconds(30)), 0);
    EXPECT_TRUE(LogContains(log, "The client ends (0)"));
}

TEST(ClientProgramTest, ASignalDuringTheStartUpEndsItAtItsNextStep) {
    // SIGTERM arrives while the start-up's version check runs: the program ends without
    // its tray window and without logging in, also when the step waits in a dialog.
    struct Case {
        const char* name;
        std::function<void(testsupport::RunningServer&)> arrange;
        std::function<bool(testsupport::RunningServer&, const fs::path& log)> stepRuns;
    };
    // The first case holds the download page for 30 s, and its step runs while one such request is
    // in flight. The second offers 99.0.0, so the program waits in the update dialog, and its step
    // runs once the log names that server version.
    const Case cases[] = {
        {"the download page is still being read",
         [](testsupport::RunningServer& server) {
             testserver::Fault hold{"versionPage", testserver::FaultKind::Delay};
             hold.delay = seconds(30);
             server.InjectFault(hold);
         },
         [](testsupport::RunningServer& server, const fs::path&) { return server.InFlight("versionPage") == 1; }},
        {"a newer version is offered and waits for the user",
         [](testsupport::RunningServer& server) { server.SetClientVersion("99.0.0", "installer"); },
         [](testsupport::RunningServer&, const fs::path& log) { return LogContains(log, "server version = 99"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::Sandbox box;
        testsupport::RunningServer server(box);
        // Each case gets its own sandbox and server, so a fault or version set in one case never
        // carries over to the next.
        c.arrange(server);
        Config config;
        config.DefaultLanguageCode = "en";
        config.DefaultDomainName = server.BaseUrl();
        config.UpdateSiteAddress = server.BaseUrl();
        ASSERT_TRUE(SaveConfigFile((box.Dir("config") / "Config.xml").string(), config));
        const std::vector<std::string> env =
            ClientEnv(box, Environment({"DISPLAY", "WAYLAND_DISPLAY"}, {"QT_QPA_PLATFORM=offscreen"}));
        const fs::path log = box.DataHome() / "Dravik" / "DravikClient" / "Log" / "DravikClient.log";
        const fs::path output = box.Dir("out") / "client.txt";
        Process program({(BinaryDir() / "bin" / "DravikClient").string()}, env, output.string());
        ASSERT_GT(program.Pid(), 0);
        // The program's output is printed only when the step never starts within 30 s.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return c.stepRuns(server, log); }, seconds(30)))
            << testsupport::ReadFile(output);
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        EXPECT_EQ(program.Wait(seconds(30)), 0) << "the request was lost";
        // The held page request is released only after the program has ended, so the signal is
        // known to have arrived while the request was still pending.
        server.ReleaseDelays();
        EXPECT_TRUE(LogContains(log, "An exit was asked during the start-up"));
        // With no tray log line and no login request, the signal ended the start-up before either
        // step ran.
        EXPECT_FALSE(LogContains(log, "No notification area")) << "the tray window never ran";
        EXPECT_TRUE(server.Requests("login").empty());
    }
}

TEST(ClientProgramTest, DocksItsIconAndShowsTheLoginDialogAndMenuOnADesktop) {
    // Missing names the first absent tool, and the whole desktop run is skipped on it.
    if (const auto missing = testsupport::XvfbDesktop::Missing()) {
        GTEST_SKIP() << *missing << " is missing (scripts/install-deps installs it): "
                        "the run of the client on a desktop is skipped";
    }
    testsupport::Sandbox box;
    WriteEnglishConfig(box);
    testsupport::XvfbDesktop desktop;
    ASSERT_TRUE(desktop.Start());
    const std::string display = desktop.Display();
    const fs::path output = box.Dir("out") / "client.txt";
    Process program({(BinaryDir() / "bin" / "DravikClient").string()}, ClientEnv(box, desktop.Env()), output.string());
    ASSERT_GT(program.Pid(), 0);

    std::string icon;
    // The predicate stores the docked icon's window id in `icon`; an empty result means the icon
    // has not docked yet.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !(icon = testsupport::DockedIcon(display, "DravikClient")).empty(); }, seconds(30)))
        << testsupport::ReadFile(output);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return !testsupport::VisibleWindows(display, "--name 'Login - Dravik'").empty(); }, seconds(30)));

    // A right click opens the menu (a new visible window of the program).
    const std::string before = testsupport::VisibleWindows(display, "--classname DravikClient");
    // Each try moves the pointer to 6,6 inside the icon, clicks button 3 and waits up to 3 s for
    // the window list to change. The tries repeat for up to 30 s.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            testsupport::Output("DISPLAY=" + display + " xdotool mousemove --window " + icon + " 6 6 click 3 2>/dev/null");
            return testsupport::WaitUntil(
                [&] { return testsupport::VisibleWindows(display, "--classname DravikClient") != before; }, seconds(3));
        },
        seconds(30)));
    // A screenshot of the whole screen is saved only when the import tool exists, under
    // DRAVIK_SOURCE_DIR or else the current directory.
    if (testsupport::FindTool("import")) {
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        const fs::path shot = fs::path(source ? source : ".") / "build" / "gallery" / "desktop" / "client-on-xvfb.png";
        fs::create_directories(shot.parent_path());
        testsupport::Output("DISPLAY=" + display + " import -window root " + shot.string() + " 2>/dev/null");
    }
    // Escape closes the open menu before the program is signalled.
    testsupport::Output("DISPLAY=" + display + " xdotool key Escape 2>/dev/null");

    // The output is shown if the program does not end with code 0 within 30 s.
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    EXPECT_EQ(program.Wait(seconds(30)), 0) << testsupport::ReadFile(output);
}

}  // namespace
