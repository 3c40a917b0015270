// The reconciliation thread: commands, the step-finished call, locks and checkpoints.
#include "sync/engine/ThreadOfConform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ReconcileWorld.h"
#include "support/wait.h"
#include "sync/engine/SyncMessages.h"

namespace enginetest {
namespace {

using testsupport::WaitUntil;

class RecorderWindow : public SyncWindow {
public:
    bool PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) override {
        std::lock_guard<std::mutex> hold(lock);
        posted.emplace_back(message, wParam);
        return true;
    }
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> Posted() {
        std::lock_guard<std::mutex> hold(lock);
        return posted;
    }
    std::intptr_t SendMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }
    void OnGammaConform(std::uintptr_t report, std::intptr_t) override {
        if (CThreadOfConform* thread = watched.load()) {
            std::lock_guard<std::mutex> hold(lock);
            idleAtReport.push_back(thread->doneEvent.IsSet());
        }
        ++(report == kGammaStepWithoutWork ? withoutWork : gammaCalls);
    }
    std::vector<bool> IdleAtReports() {
        std::lock_guard<std::mutex> hold(lock);
        return idleAtReport;
    }
    std::atomic<int> gammaCalls{0};   // steps that did their work
    std::atomic<int> withoutWork{0};  // steps that ended without it
    // The thread whose idleness each report notes (as the window reads it then).
    std::atomic<CThreadOfConform*> watched{nullptr};

private:
    std::mutex lock;
    std::vector<bool> idleAtReport;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> posted;
};

class TestApp : public SyncApp {
public:
    plat::Event* AwayDoneEvent() override { return away; }
    plat::Event* HomeDoneEvent() override { return nullptr; }
    std::atomic<plat::Event*> away{nullptr};
};

// Stands in for the local scan thread's hash pass: digests from the fake disk.
class TestConform : public CThreadOfConform {
public:
    TestConform(SyncApp* app, SyncWindow* window, FakeFs& fs) : CThreadOfConform(app, window), fs_(fs) {}
    ~TestConform() override { StopAndWait(); }

protected:
    bool HashLocalFiles() override {
        for (FileNode* node : app->DriverTree.Preorder()) {
            if (node->data->isFile != 0 && node->data->checksum.empty()) {
                node->data->checksum = fs_.Content(fs_.root + NodePath(node, 2));
            }
        }
        return true;
    }

private:
    FakeFs& fs_;
};

class ConformThread : public ::testing::Test {
protected:
    ConformThread() {
        g_pTerminateEvent = &quit;
        app.syncFolder = u"/sync";
        app.mainWindow = &window;
        AddItems(app.TracerTree, "a=A k=K");
        AddItems(app.DriverTree, "a=B k=K");
        AddItems(app.ServerTree, "a=A k=K");
        GiveReferences(app.TracerTree);
        GiveReferences(app.ServerTree);
        fs.PutFile("/sync/a", "B");
        fs.PutFile("/sync/k", "K");
        thread = std::make_unique<TestConform>(&app, &window, fs);
        thread->SetEnvironment(&fs, &clock);
        app.conformThread = thread.get();
        thread->Start();
    }
    ~ConformThread() override {
        thread.reset();
        g_pTerminateEvent = nullptr;
    }

    // Posts a command and waits until the thread has finished the step it starts.
    void Step(std::uint32_t command) {
        ASSERT_TRUE(WaitUntil([this] { return thread->doneEvent.IsSet(); }));
        thread->doneEvent.Reset();
        thread->PostCommand(command);
        ASSERT_TRUE(WaitUntil([this] { return thread->doneEvent.IsSet(); }));
    }

    CEventEx quit{"Global Terminate", true, false};
    FakeFs fs;
    FakeClock clock;
    TestApp app;
    RecorderWindow window;
    std::unique_ptr<TestConform> thread;
};

TEST_F(ConformThread, BuildDerivesTasksAndCallsTheWindow) {
    Step(THREAD_CMD_BUILD);
    // The window is called just after the step reads as done.
    EXPECT_TRUE(WaitUntil([this] { return window.gammaCalls.load() == 1; }));
    EXPECT_EQ(window.reconcileState.load(), 1u);
    EXPECT_EQ(DumpPlan(app.UniformTree), "/a:a1t2 /k:a0t0");
    EXPECT_EQ(thread->CONFORM_PHASE.load(), 0u);
    EXPECT_EQ(thread->state.load(), 2u);
}

TEST_F(ConformThread, RunBehavesLikeBuild) {
    Step(THREAD_CMD_RUN);
    // The window is called just after the step reads as done.
    EXPECT_TRUE(WaitUntil([this] { return window.gammaCalls.load() == 1; }));
    EXPECT_EQ(window.reconcileState.load(), 1u);
    EXPECT_EQ(DumpPlan(app.UniformTree), "/a:a1t2 /k:a0t0");
}

TEST_F(ConformThread, CommandsWhilePausedAreDropped) {
    thread->PostCommand(THREAD_CMD_PAUSE);
    thread->PostCommand(THREAD_CMD_BUILD);
    thread->PostCommand(THREAD_CMD_RESUME);
    ASSERT_TRUE(WaitUntil([this] { return thread->state == 4; }));
    EXPECT_EQ(window.gammaCalls.load(), 0);
    EXPECT_TRUE(app.UniformTree.children.empty());
    Step(THREAD_CMD_BUILD);
    // The window is called just after the step reads as done.
    EXPECT_TRUE(WaitUntil([this] { return window.gammaCalls.load() == 1; }));
}

TEST_F(ConformThread, StepThatDidNothingReportsItsEndWithoutWork) {
    Step(THREAD_CMD_DRIVER);  // no queued local change
    EXPECT_TRUE(WaitUntil([this] { return window.withoutWork.load() == 1; }));
    EXPECT_EQ(window.gammaCalls.load(), 0);
    EXPECT_TRUE(thread->doneEvent.IsSet());
    EXPECT_EQ(thread->CONFORM_PHASE.load(), 0u);
    thread->PostCommand(8);
    thread->PostCommand(20);
    Step(THREAD_CMD_BUILD);
    // The window is called just after the step reads as done.
    EXPECT_TRUE(WaitUntil([this] { return window.gammaCalls.load() == 1; }));
}

TEST_F(ConformThread, BreakWhileWaitingForTheTreeLock) {
    app.treeLock.Lock();
    thread->doneEvent.Reset();
    thread->PostCommand(THREAD_CMD_BUILD);
    ASSERT_TRUE(WaitUntil([this] { return thread->CONFORM_PHASE == CThreadOfConform::kPhaseBuild; }));
    thread->breakEvent.Set();
    ASSERT_TRUE(WaitUntil([this] { return thread->doneEvent.IsSet(); }));
    app.treeLock.Unlock();
    EXPECT_EQ(thread->CONFORM_PHASE.load(), 0u);
    // The window hears of the broken step, so that it serves the reason that broke it.
    EXPECT_TRUE(WaitUntil([this] { return window.withoutWork.load() == 1; }));
    EXPECT_EQ(window.gammaCalls.load(), 0);
    EXPECT_EQ(window.reconcileState.load(), 0u);
    EXPECT_TRUE(app.UniformTree.children.empty());
}

TEST_F(ConformThread, AStepReportsItsEndAsBusyWhileAnotherWaitsInTheQueue) {
    // A decision taken at a report must not run ahead of a step that waits to be run.
    window.watched = thread.get();
    app.treeLock.Lock();
    thread->PostCommand(THREAD_CMD_BUILD);
    EXPECT_FALSE(thread->doneEvent.IsSet());  // busy from the moment it is queued
    ASSERT_TRUE(WaitUntil([this] { return thread->CONFORM_PHASE == CThreadOfConform::kPhaseBuild; }));
    thread->PostCommand(THREAD_CMD_DRIVER);  // no queued local change: nothing to apply
    app.treeLock.Unlock();
    ASSERT_TRUE(WaitUntil([this] { return window.IdleAtReports().size() == 2; }));
    EXPECT_EQ(window.IdleAtReports(), (std::vector<bool>{false, true}));
    EXPECT_EQ(window.gammaCalls.load(), 1);
    EXPECT_EQ(window.withoutWork.load(), 1);
    EXPECT_TRUE(thread->doneEvent.IsSet());
}

TEST_F(ConformThread, LocalChangesThenHashThenMatch) {
    Step(THREAD_CMD_BUILD);
    fs.PutFile("/sync/n", "N");
    {
        std::lock_guard<std::mutex> hold(app.changeListLock);
        app.localChanges.push_back(Change(kLocalAdded, "n", clock.now - 500));
    }
    Step(THREAD_CMD_DRIVER);
    EXPECT_TRUE(WaitUntil([this] { return window.gammaCalls.load() == 2; }));
    EXPECT_EQ(window.localListingState.load(), 1u);
    EXPECT_TRUE(app.localChanges.empty());
    EXPECT_NE(app.UniformTree.FindChild(std::string_view("n")), app.UniformTree.children.end());

    Step(THREAD_CMD_HASH);
    EXPECT_EQ(window.localListingState.load(), 2u);
    EXPECT_EQ(DumpPlan(app.UniformTree), "/a:a1t2 /k:a0t0 /n:a1t1");

    Step(THREAD_CMD_MATCH);
    EXPECT_EQ(window.reconcileState.load(), 2u);
    EXPECT_TRUE(WaitUntil([this] { return window.gammaCalls.load() == 4; }));
}

TEST_F(ConformThread, LocalChangesWaitForBusyCommitThread) {
    Step(THREAD_CMD_BUILD);
    plat::Event awayDone(true, false);
    app.away = &awayDone;
    {
        std::lock_guard<std::mutex> hold(app.changeListLock);
        app.localChanges.push_back(Change(kLocalModified, "k", clock.now - 500));
    }
    thread->doneEvent.Reset();
    thread->PostCommand(THREAD_CMD_DRIVER);
    ASSERT_TRUE(WaitUntil([this] { return thread->CONFORM_PHASE == CThreadOfConform::kPhaseLocalChanges; }));
    thread->breakEvent.Set();
    ASSERT_TRUE(WaitUntil([this] { return thread->doneEvent.IsSet(); }));
    // The window is called just after the step reads as done.
    EXPECT_TRUE(WaitUntil([this] { return window.withoutWork.load() == 1; }));
    EXPECT_EQ(window.gammaCalls.load(), 1);
    EXPECT_EQ(app.localChanges.size(), 1u);  // untouched

    awayDone.Set();
    Step(THREAD_CMD_DRIVER);
    EXPECT_TRUE(WaitUntil([this] { return window.gammaCalls.load() == 2; }));
    EXPECT_TRUE(app.localChanges.empty());
    app.away = nullptr;
}

// The home found empty on a desktop: the question holds the items, also against a local
// edit (nothing is sent, nothing set aside). A newer listing that shows them again is not
// merged and ends nothing: the step asks for the server to be listed anew, and the build
// from that listing, against the synchronised state, ends the question and sends the edit.
TEST_F(ConformThread, AListingThatEndsAQuestionIsBuiltAgainstTheStateNotMerged) {
    app.emptyHome.canAsk = true;
    app.TracerTree.data->nodeRef = "h1";
    app.ServerTree.DeleteChildren();
    app.ServerTree.data->nodeRef = "h1";
    Step(THREAD_CMD_BUILD);
    ASSERT_EQ(app.emptyHome.Current(), EmptyHomeGuard::Mode::kAsking);
    EXPECT_EQ(DumpPlan(app.UniformTree), "/a:a0t0 /k:a0t0");

    fs.PutFile("/sync/a", "C");
    {
        std::lock_guard<std::mutex> hold(app.changeListLock);
        app.localChanges.push_back(Change(kLocalModified, "a", clock.now - 500));
    }
    Step(THREAD_CMD_DRIVER);
    Step(THREAD_CMD_HASH);
    EXPECT_EQ(DumpPlan(app.UniformTree), "/a:a0t0 /k:a0t0");
    EXPECT_TRUE(fs.moves.empty());

    FileNode listing(SyncFileInfo("Waiter"));
    AddItems(listing, "a=A k=K");
    GiveReferences(listing);
    listing.data->nodeRef = "h1";
    app.HandOverServerListing(listing, app.emptyHome.Asking());
    Step(THREAD_CMD_SERVER);
    EXPECT_EQ(DumpPlan(app.UniformTree), "/a:a0t0 /k:a0t0") << "not merged";
    EXPECT_EQ(app.emptyHome.Current(), EmptyHomeGuard::Mode::kAsking);
    const auto posted = window.Posted();
    EXPECT_NE(std::find(posted.begin(), posted.end(), std::make_pair(std::uint32_t{WM_DELTA_CONFORM},
                                                                   std::uintptr_t{kReasonServerRescan})),
              posted.end());

    app.emptyHome.Listed();
    AddItems(app.ServerTree, "a=A k=K");
    GiveReferences(app.ServerTree);
    Step(THREAD_CMD_BUILD);
    EXPECT_EQ(app.emptyHome.Current(), EmptyHomeGuard::Mode::kNone);
    EXPECT_EQ(DumpPlan(app.UniformTree), "/a:a1t2 /k:a0t0");
    EXPECT_TRUE(fs.moves.empty());
}

TEST_F(ConformThread, MatchWithEqualRootsSetsNoDuty) {
    app.DriverTree.DeleteChildren();
    AddItems(app.DriverTree, "a=A k=K");
    Step(THREAD_CMD_BUILD);
    app.UniformTree.FindChild(std::string_view("a"))->get()->data->duty = kDutyCopy;
    Step(THREAD_CMD_MATCH);
    EXPECT_EQ(window.reconcileState.load(), 2u);
    EXPECT_EQ(app.UniformTree.FindChild(std::string_view("a"))->get()->data->duty,
              static_cast<std::uint32_t>(kDutyCopy));
}

TEST(ConformThreadBind, NullOwnerEndsTheThread) {
    CThreadOfConform thread(nullptr, nullptr);
    thread.Start();
    ASSERT_TRUE(WaitUntil([&thread] { return !thread.IsAlive(); }));
    EXPECT_EQ(thread.exitCode.load(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace enginetest
