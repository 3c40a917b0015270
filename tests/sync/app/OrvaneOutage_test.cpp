// The sync program while its server is away: a real outage of the test server. The tray
// icon, its tooltip (which the headless tray also logs) and the sync-details window say
// that the server cannot be reached and why, a local change that could not go is listed
// as failed with that reason, and everything returns by itself once the server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
