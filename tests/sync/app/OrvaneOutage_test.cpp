// The sync program while its server is away: a real outage of the test server. The tray
// icon, its tooltip (which the headless tray also logs) and the sync-details window say
// that the server cannot be reached and why, a local change that could not go is listed
// as failed with that reason, and everything returns by itself once the server answers.
// A restart of the server that ends its sessions is met by a login again at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/synclogcapture.h"
#include "support/wait.h"
#include "sync/common/FeedLists.h"
#include "sync/engine/FailReasons.h"

using namespace orvanetest;
using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 500ms;  // the world's server poll period
// What a sanitized build under load may add to one poll period.
constexpr auto kMargin = 20s;

std::string Describe(OrvaneWorld& world) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    return "tray icon " + std::to_string(tray.icon) + (tray.animating ? " (animating)" : "") + ", tooltip '" +
           tray.tooltipKey + "' / '" + tray.tooltipDetailKey + "'\n" +
           testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image());
}

bool TraySaysUnreachable(OrvaneWorld& world, const char* why) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    return tray.icon == 268 && !tray.animating && tray.tooltipKey == "Nuvet云盘 无法访问服务器" &&
           tray.tooltipDetailKey == why;
}

bool TrayShowsInSync(OrvaneWorld& world) {
    const HeadlessTray::State tray = world.Tray().Snapshot();
    return tray.icon == 252 && !tray.animating && tray.tooltipKey == "Nuvet云盘 同步成功";
}

std::vector<std::string> FailedWithReason(const char* reason) {
    std::vector<std::string> paths;
    for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) {
        if (item.Reason == reason) paths.push_back(item.Path);
    }
    return paths;
}

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace

TEST(OrvaneOutage, AStoppedServerIsShownAsUnreachableUntilItAnswersAgain) {
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    world.SetServerPollMs(static_cast<std::uint32_t>(kPoll.count()));
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TrayShowsInSync(world); })) << Describe(world);

    LogCapture log;
    world.Server().Stop();
    // Nothing changed locally: the next inventory finds the server gone all the same.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TraySaysUnreachable(world, failreason::kUnreachable); },
                                       kPoll + kMargin))
        << Describe(world);
    ASSERT_TRUE(world.Window()->ServerTrouble().has_value());
    EXPECT_STREQ(world.Window()->ServerTrouble()->key, failreason::kUnreachable);
    EXPECT_FALSE(world.Window()->InStep()) << "never in step while the server cannot be reached";
    EXPECT_TRUE(Logged(log.Lines(), "tooltip 'Nuvet云盘 无法访问服务器' / '无法连接服务器'"));

    // A local change cannot go: it is listed as failed with the reason, and the tray keeps
    // saying why instead of syncing.
    world.Local().Write("/during the outage.txt", "made while the server was away");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            return FailedWithReason(failreason::kUnreachable) == std::vector<std::string>{"/during the outage.txt"} &&
                   world.Window()->CommitState() != 1;
        },
        kPoll + kMargin))
        << Describe(world);
    EXPECT_TRUE(TraySaysUnreachable(world, failreason::kUnreachable)) << Describe(world);
    EXPECT_TRUE(CStateDoingPage::Snapshot().empty()) << "nothing is shown as running";

    // The server comes back: the next inventory clears the state, the change goes up, and
    // the program is in step again without anyone's help.
    world.Server().Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !world.Window()->ServerTrouble().has_value(); }, kPoll + kMargin))
        << Describe(world);
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_EQ(world.Server().Find(kAccount, "/during the outage.txt", true)->content, "made while the server was away");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return TrayShowsInSync(world); })) << Describe(world);
    EXPECT_TRUE(world.Window()->InStep());
    EXPECT_EQ(world.Exit(), 0);
}

TEST(OrvaneOutage, ALoginThatCannotReachTheServerSaysSoAndTheFirstSyncFollowsItsReturn) {
    OrvaneWorld world({{"/s.txt", "server"}}, {{"/l.txt", "local"}});
    world.SetServerPollMs(static_cast<std::uint32_t>(kPoll.count()));
    world.Server().Stop();
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TraySaysUnreachable(world, failreason::kUnreachable); },
                                       kPoll + kMargin))
        << Describe(world);

    world.Server().Start();
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return TrayShowsInSync(world); })) << Describe(world);
    EXPECT_EQ(world.Local().Image().at("/s.txt"), "file:server");
    EXPECT_EQ(world.Exit(), 0);
}

// The server restarts with its data but without its sessions. The program's next call meets
// the lost session (401): it logs in again at once, saying so meanwhile, and carries on. A
// file made after the restart reaches the server within seconds, long before the next
// poll, and the failed tab never names it.
TEST(OrvaneOutage, AfterARestartOfTheServerTheProgramLogsInAgainAtOnce) {
    using std::chrono::steady_clock;
    OrvaneWorld world({{"/a.txt", "a"}}, {});
    world.SetServerPollMs(10 * 60 * 1000);  // no poll comes to help during the test
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return TrayShowsInSync(world); })) << Describe(world);

    // Every row the failed tab gets from now on.
    std::mutex lock;
    std::vector<std::string> failed;
    CStateDoneFailedPage::OpenPage(std::make_shared<FeedSink>([&](const FeedEvent& event) {
        if (event.message != WM_STATE_ADD_ITEM) return;
        std::lock_guard<std::mutex> hold(lock);
        failed.push_back(event.done.Path + " (" + event.done.Reason + ")");
    }));
    // The page feeds this test's locals: it goes before they do, also when a check fails.
    struct ClosePage {
        ~ClosePage() { CStateDoneFailedPage::SetPage(nullptr); }
    } closePage;
    LogCapture log;
    testserver::TestServer& server = world.Server();
    const steady_clock::time_point restart = steady_clock::now();
    server.Stop();
    server.DropSessions();
    server.Start();
    server.ClearRequests();
    // The login again waits at the server until the program's state has been looked at.
    testserver::Fault held;
    held.route = "login";
    held.kind = testserver::FaultKind::Delay;
    held.delay = std::chrono::minutes(5);
    server.InjectFault(held);

    world.Local().Write("/after the restart.txt", "made after the restart");
    const bool loggingInAgain = testsupport::WaitUntil([&] {
        const HeadlessTray::State tray = world.Tray().Snapshot();
        return tray.tooltipKey == "Nuvet云盘 正在重新登录..." && world.Window()->LoggingInAgain() &&
               server.InFlight("login") == 1;  // held at the server: the release below reaches it
    });
    EXPECT_FALSE(world.Window()->InStep());
    EXPECT_FALSE(world.Window()->ServerTrouble().has_value()) << "the server answered: it is not unreachable";
    server.ReleaseDelays();
    ASSERT_TRUE(loggingInAgain) << Describe(world);

    // "At once": long before the next poll (ten minutes away), with room for a loaded machine.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(90) -
                                                                           (steady_clock::now() - restart));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto entry = server.Find(kAccount, "/after the restart.txt", true);
            return entry && entry->content == "made after the restart";
        },
        std::max(left, std::chrono::milliseconds(0))))
        << "not on the server within 90 s of the restart\n" << Describe(world);
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return TrayShowsInSync(world); })) << Describe(world);
    EXPECT_FALSE(world.Window()->LoggingInAgain());
    EXPECT_EQ(1u, server.Requests("login").size()) << "one login again for the whole burst";
    EXPECT_TRUE(server.Requests("logout").empty());
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(failed.empty()) << failed.front();
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(Logged(lines, "tooltip 'Nuvet云盘 正在重新登录...'"));
    EXPECT_FALSE(Logged(lines, "tooltip 'Nuvet云盘 无法访问服务器'"));
    EXPECT_FALSE(Logged(lines, "服务器应答无效"));
    for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
    EXPECT_EQ(world.Exit(), 0);
}

// A server that gives a session at every login but refuses every upload with 401 (a broken
// session check behind the upload). A commit run of many uploads logs in again once, not
// once an upload, and its items are failed; the next run, started by a local change long
// before the next poll, falls in the same poll period and logs in no more: its upload is
// refused once and failed, to be tried again at the next poll.
TEST(OrvaneOutage, AServerThatRefusesTheSessionsItGivesGetsOneLoginARun) {
    constexpr std::size_t kFiles = 6;
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < kFiles; ++i) files["/f" + std::to_string(i) + ".txt"] = "f" + std::to_string(i);
    OrvaneWorld world({}, files);
    world.SetServerPollMs(10 * 60 * 1000);  // the second run comes from a local change only
    testserver::TestServer& server = world.Server();
    testserver::Fault refuse;
    refuse.route = "upload";
    refuse.status = 401;
    refuse.count = testserver::kEveryRequest;
    server.InjectFault(refuse);
    const auto failedRows = [] { return OrvaneWorld::FailedRows().size(); };

    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitCycleEnd([&] { return failedRows() == kFiles; })) << world.DescribeTray();
    EXPECT_EQ(2u, server.Requests("login").size()) << "the program's login and one login again";
    EXPECT_EQ(kFiles + 1, server.Requests("upload").size()) << "the first upload sent twice";

    server.ClearRequests();
    world.Local().Write("/next.txt", "next");
    ASSERT_TRUE(world.WaitCycleEnd([&] { return failedRows() == kFiles + 1; })) << world.DescribeTray();
    EXPECT_TRUE(server.Requests("allChildNodes").size() <= 1u) << "no inventory between the runs";
    EXPECT_TRUE(server.Requests("login").empty()) << "one login again a poll period";
    EXPECT_EQ(kFiles + 1, server.Requests("upload").size());
    EXPECT_TRUE(server.Requests("logout").empty());
    EXPECT_EQ(world.Exit(), 0);
}

// The network monitor's thread comes to its first poll only after the login has been
// handed over (a loaded machine). The first inventory still finds the connection known and
// logs in at once: it does not take the network for down and leave the login to the next
// poll, ten minutes away, with the tray at "connecting" meanwhile.
TEST(OrvaneOutage, AMonitorThatStartsLateDoesNotHoldTheFirstLogin) {
    OrvaneWorld world({{"/server.txt", "on the server"}}, {{"/local.txt", "made locally"}});
    world.SetServerPollMs(10 * 60 * 1000);
    testserver::TestServer& server = world.Server();
    world.HoldMonitorFirstPoll([&] { return !server.Requests("login").empty(); });

    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_EQ(world.Remote().Image(),
              (TreeImage{{"/server.txt", "file:on the server"}, {"/local.txt", "file:made locally"}}));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return TrayShowsInSync(world); })) << Describe(world);
    EXPECT_EQ(1u, server.Requests("login").size());
    EXPECT_EQ(world.Exit(), 0);
}
