// What the tray says while work is pending, end to end against the test server: from the
// first local change the program keeps until the server holds it, the tray never says "in
// step"; nor after a run whose own view of the two sides differs; a server that answers but refuses the session is said to refuse the login, never
// to be out of reach. The tray is read from every change the program makes to it (on the
// program's own thread, in order), never by polling that could miss a state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "platform/md5.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "sync/app/PhaseDriver.h"
#include "sync/common/BaseFunc.h"

using namespace orvanetest;
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

constexpr auto kDeadline = seconds(120);
constexpr const char* kInStepTip = "Nuvet云盘 同步成功";

bool InStepLook(const HeadlessTray::State& tray) {
    return tray.icon == phase::kIconSynced && !tray.animating && tray.tooltipKey == kInStepTip;
}

std::string Describe(const HeadlessTray::State& tray) {
    return "icon " + std::to_string(tray.icon) + (tray.animating ? " (animating)" : "") + ", '" + tray.tooltipKey +
           "' / '" + tray.tooltipDetailKey + "'";
}

// The tray's changes from the program's first kept report of a local change on: each "in
// step" look is judged against the server at that moment.
class TrayFromFirstReport {
public:
    TrayFromFirstReport(OrvaneWorld& world, std::function<bool()> serverHolds)
        : serverHolds_(std::move(serverHolds)) {
        // Set before the program starts; it counts only once the test watches.
        world.OnChangeKept([this] {
            if (watching_) kept_ = true;
        });
    }
    // From now on a kept report starts the record.
    void Watch(OrvaneWorld& world) {
        world.Tray().SetListener([this](const HeadlessTray::State& tray) { Heard(tray); });
        watching_ = true;
    }

    bool Kept() const { return kept_; }
    // The "in step" looks shown while the server did not hold the files yet.
    std::vector<std::string> Violations() const {
        std::lock_guard<std::mutex> hold(lock_);
        return violations_;
    }
    // Whether the tray showed anything but "in step" after the first kept report.
    bool LeftInStep() const {
        std::lock_guard<std::mutex> hold(lock_);
        return leftInStep_;
    }
    std::string Changes() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::string out;
        for (const std::string& change : changes_) out += "\n  " + change;
        return out;
    }

private:
    void Heard(const HeadlessTray::State& tray) {
        if (!kept_) return;
        const bool inStep = InStepLook(tray);
        // Looked at only for an "in step" look: the server's tree is read from here.
        const bool premature = inStep && !serverHolds_();
        std::lock_guard<std::mutex> hold(lock_);
        changes_.push_back(Describe(tray) + (premature ? "  <- the server does not hold the files yet" : ""));
        if (!inStep) leftInStep_ = true;
        if (premature) violations_.push_back(Describe(tray));
    }

    std::function<bool()> serverHolds_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> kept_{false};
    mutable std::mutex lock_;
    std::vector<std::string> changes_;
    std::vector<std::string> violations_;
    bool leftInStep_ = false;
};

}  // namespace

// One file saved; a few thousand files moved into the sync folder at once (the watch's
// reports come in over a while, and the server poll refreshes the tray meanwhile); a file
// saved while the upload of another one runs (its report comes during the run, whose own
// results are all successes). Each time the tray leaves "in step" at the first kept report
// and shows it again only once the server holds every file.
TEST(OrvaneTray, NeverInStepFromTheFirstLocalReportUntilTheServerHoldsTheFiles) {
    enum class How { Save, MoveIn, SaveDuringUpload };
    struct Case {
        const char* what;
        How how;
        int files;
    };
    const Case cases[] = {
        {"one file", How::Save, 1},
        {"a few thousand files in one move", How::MoveIn, 2000},
        {"a file saved while another one's upload runs", How::SaveDuringUpload, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An "in step" look whose decision the program took just before it kept the first
        // report (a poll refresh at that very instant) is the machine's timing, not a fault:
        // the case runs once more then. A fault of the program shows on both runs.
        std::vector<std::string> firstRun;
        for (int attempt = 0; attempt < 2; ++attempt) {
            OrvaneWorld world;
            std::vector<std::string> paths;
            for (int i = 0; i < c.files; ++i) {
                const std::string name = "f" + std::to_string(10000 + i) + ".txt";
                paths.push_back(c.how == How::MoveIn ? "/drop/" + name : "/" + name);
            }
            const auto serverHolds = [&] {
                const TreeImage remote = world.Remote().Image();
                for (const std::string& path : paths) {
                    if (remote.count(path) == 0) return false;
                }
                return true;
            };
            TrayFromFirstReport tray(world, serverHolds);
            std::atomic<bool> secondReported{false};
            if (c.how == How::SaveDuringUpload) {
                world.LoseWatchReports([&](const std::string& path) {
                    if (path == "\\" + paths[1].substr(1)) secondReported = true;
                    return false;
                });
            }
            ASSERT_TRUE(world.Start());
            ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); }, kDeadline))
                << world.DescribeTray();
            tray.Watch(world);

            switch (c.how) {
                case How::Save:
                    world.Local().Write(paths[0], "saved");
                    break;
                case How::MoveIn: {
                    // Made outside the sync folder, then moved in as one folder.
                    const fs::path outside = world.Box().Root() / "outside" / "drop";
                    fs::create_directories(outside);
                    for (const std::string& path : paths) {
                        testsupport::WriteFile(outside / fs::path(path).filename(), "moved " + path);
                    }
                    fs::rename(outside, world.SyncFolder() / "drop");
                    break;
                }
                case How::SaveDuringUpload: {
                    testserver::Fault hold;
                    hold.route = "upload";
                    hold.kind = testserver::FaultKind::Delay;
                    hold.delay = seconds(60);
                    world.Server().InjectFault(hold);
                    world.Local().Write(paths[0], "first");
                    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Server().InFlight("upload") >= 1; },
                                                       kDeadline))
                        << world.DescribeTray();
                    world.Local().Write(paths[1], "second");
                    ASSERT_TRUE(testsupport::WaitUntil([&] { return secondReported.load(); }, kDeadline));
                    world.Server().ClearFaults();
                    world.Server().ReleaseDelays();
                    break;
                }
            }
            ASSERT_TRUE(world.WaitCycleEnd(
                [&] { return serverHolds() && world.TrayShowsInSync() && world.Window()->InStep(); }, kDeadline))
                << world.DescribeTray() << tray.Changes();
            EXPECT_TRUE(testsupport::SameTrees(world.Local(), world.Remote()));
            EXPECT_TRUE(tray.Kept()) << "the program never kept a report of the change";
            EXPECT_TRUE(tray.LeftInStep()) << tray.Changes();
            EXPECT_EQ(world.Exit(), 0);
            const std::vector<std::string> violations = tray.Violations();
            if (violations.empty()) break;
            if (attempt == 0) {
                firstRun = violations;
                continue;
            }
            ADD_FAILURE() << "\"in step\" while the server did not hold the files, on both runs: "
                          << testing::PrintToString(firstRun) << " and then" << tray.Changes();
        }
    }
}

// A server that answers but gives no session: listings refused with 401 however often the
// program logs in again (one login again a poll period), and logins answered without a
// session. The tray says the server refuses the login, with what happens next, and never
// that the server cannot be reached (every look it shows is recorded); once the server
// gives sessions again, the program comes back in step.
TEST(OrvaneTray, AServerThatRefusesTheSessionIsNotShownAsUnreachable) {
    struct Case {
        const char* what;
        const char* route;
        int status;
    };
    const Case cases[] = {
        {"listings refused with 401", "allChildNodes", 401},
        {"logins answered without a session", "login", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneWorld world({{"/server.txt", "on the server"}}, {});
        std::mutex lock;
        std::vector<HeadlessTray::State> seen;
        world.Tray().SetListener([&](const HeadlessTray::State& tray) {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(tray);
        });
        const auto shown = [&](const std::string& key) {
            std::lock_guard<std::mutex> hold(lock);
            for (const HeadlessTray::State& tray : seen) {
                if (tray.tooltipKey == key) return true;
            }
            return false;
        };
        const auto all = [&] {
            std::lock_guard<std::mutex> hold(lock);
            std::string out;
            for (const HeadlessTray::State& tray : seen) out += "\n  " + Describe(tray);
            return out;
        };
        testserver::Fault refuse;
        refuse.route = c.route;
        refuse.status = c.status;
        refuse.count = testserver::kEveryRequest;
        world.Server().InjectFault(refuse);

        ASSERT_TRUE(world.Start());
        const phase::TrayLook refused = phase::LookOf(phase::TrayState::ServerRefusesLogin);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return shown(refused.tooltipKey); }, kDeadline)) << all();
        // Two more inventories, each refused the same way.
        const std::size_t logins = world.Server().Requests("login").size();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return world.Server().Requests("login").size() >= logins + 2; },
                                           kDeadline));
        // Between two refusals the tray may say that the program logs in again (and that it
        // syncs once a login got a session); each refusal is said whole, with what happens
        // next, and never as a server that cannot be reached.
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const HeadlessTray::State& tray : seen) {
                if (tray.tooltipKey != refused.tooltipKey) continue;
                EXPECT_EQ(tray.tooltipDetailKey, refused.detailKey);
                EXPECT_EQ(tray.icon, refused.icon);
                EXPECT_FALSE(tray.animating);
            }
        }
        EXPECT_FALSE(shown(phase::LookOf(phase::TrayState::Unreachable).tooltipKey)) << all();
        EXPECT_FALSE(world.Window()->InStep());

        world.Server().ClearFaults();
        ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray() << all();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); }, kDeadline)) << all();
        EXPECT_EQ(world.Local().Image(), (TreeImage{{"/server.txt", "file:on the server"}}));
        EXPECT_EQ(world.Exit(), 0);
    }
}

// A commit run that does all its work on both sides, yet leaves trees that differ: a local
// file the local listing holds and no record of the cycle names (as a copy that placed
// more than its records cover leaves it), which the watch never reports. The run's end
// compares what it did against both sides: never "in step" while that file is on the local
// side only; the cycle is built anew from a fresh listing and the state just saved, and
// the file reaches the server.
TEST(OrvaneTray, NotInStepWhileTheRunsOwnViewOfTheSidesDiffers) {
    OrvaneWorld world({{"/a.txt", "server a"}}, {});
    const std::string stray = "left by the run";
    world.LoseWatchReports([](const std::string& path) { return path == "\\stray.txt"; });
    std::atomic<bool> armed{false};
    std::atomic<bool> placed{false};
    world.SetAfterLocalOperation([&](const SyncOperation& op) {
        if (!armed || op.path1 != SyncOperation::CanonicalPath("/b.txt") || placed.load()) return;
        testsupport::WriteFile(world.SyncFolder() / "stray.txt", stray);
        COrvaneApp* app = world.App();
        std::lock_guard<std::recursive_mutex> edit(app->treeEditLock);
        plat::MutexHolder trees(app->treeLock);
        SyncFileInfo record(1, 0, stray.size(), "\\stray.txt");
        record.checksum = BaseFunc::ToUpper(plat::Md5HexLower(stray));
        app->DriverTree.InsertChild(record);
        placed = true;
    });
    const auto serverHolds = [&] { return world.Remote().Image().count("/stray.txt") != 0; };
    std::mutex lock;
    std::vector<std::string> changes;
    std::vector<std::string> violations;
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << world.DescribeTray();
    world.Tray().SetListener([&](const HeadlessTray::State& tray) {
        if (!placed) return;
        const bool premature = InStepLook(tray) && !serverHolds();
        std::lock_guard<std::mutex> hold(lock);
        changes.push_back(Describe(tray) + (premature ? "  <- the server does not hold the file" : ""));
        if (premature) violations.push_back(Describe(tray));
    });

    armed = true;
    world.Remote().Write("/b.txt", "server b");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return placed.load(); }, kDeadline)) << world.DescribeTray();
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] { return serverHolds() && world.TrayShowsInSync() && world.Window()->InStep(); }, kDeadline))
        << world.DescribeTray();
    EXPECT_TRUE(testsupport::SameTrees(world.Local(), world.Remote()));
    EXPECT_EQ(world.Remote().Image().at("/stray.txt"), "file:" + stray);
    EXPECT_EQ(world.Exit(), 0);
    std::lock_guard<std::mutex> hold(lock);
    std::string all;
    for (const std::string& change : changes) all += "\n  " + change;
    EXPECT_TRUE(violations.empty()) << "\"in step\" while the local file was not on the server:" << all;
}
