#include "sync/engine/ThreadOfConform.h"

#include <log4cpp/Category.hh>

#include <vector>

#include "sync/common/BaseFunc.h"
#include "sync/common/FolderDigest.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/SyncMessages.h"
#include "sync/engine/ThreadOfDriver.h"

namespace {

// Releases the tree lock taken by LockTrees.
class TreeLockHold {
public:
    explicit TreeLockHold(plat::WaitableMutex* lock) : lock_(lock) {}
    ~TreeLockHold() {
        if (lock_ != nullptr) lock_->Unlock();
    }
    TreeLockHold(const TreeLockHold&) = delete;
    TreeLockHold& operator=(const TreeLockHold&) = delete;

private:
    plat::WaitableMutex* lock_;
};

}  // namespace

CThreadOfConform::CThreadOfConform(SyncApp* appObject, SyncWindow* window)
    : CWorkerLoop(appObject, window, u"CThreadOfConform") {}

CThreadOfConform::~CThreadOfConform() { StopAndWait(); }

CThreadOfDriver* CThreadOfConform::CurrentDriver() const {
    if (app == nullptr) return nullptr;
    // The main window replaces the worker under this lock.
    std::lock_guard<std::mutex> slots(app->workerSlotLock);
    return app->driverThread;
}

void CThreadOfConform::SetEnvironment(EngineFs* fs, EngineClock* clock) {
    fs_ = fs != nullptr ? fs : &diskFs_;
    clock_ = clock != nullptr ? clock : &steadyClock_;
}

bool CThreadOfConform::Bind() {
    app = static_cast<SyncApp*>(param1);
    dialog = static_cast<SyncWindow*>(param2);
    if (app == nullptr || dialog == nullptr) return false;
    RefreshRoot();
    return true;
}

bool CThreadOfConform::IsPassCommand(std::uint32_t command) const {
    switch (command) {
        case THREAD_CMD_RUN:
        case THREAD_CMD_BUILD:
        case THREAD_CMD_DRIVER:
        case THREAD_CMD_HASH:
        case THREAD_CMD_SERVER:
        case THREAD_CMD_MATCH:
            return true;
        default:
            return false;
    }
}

void CThreadOfConform::PreparePass(std::uint32_t command) {
    if (command == THREAD_CMD_RUN || command == THREAD_CMD_BUILD) RefreshRoot();
}

std::uint32_t CThreadOfConform::RunPass(std::uint32_t command) {
    std::uint32_t result = 0;
    switch (command) {
        case THREAD_CMD_DRIVER:
            CONFORM_PHASE = kPhaseLocalChanges;
            result = OnDriverHandler();
            break;
        case THREAD_CMD_HASH:
            CONFORM_PHASE = kPhaseHash;
            result = OnHashHandler();
            break;
        case THREAD_CMD_SERVER:
            CONFORM_PHASE = kPhaseServerChanges;
            result = OnServerHandler();
            break;
        case THREAD_CMD_MATCH:
            CONFORM_PHASE = kPhaseMatch;
            result = OnMatchHandler();
            break;
        default:
            CONFORM_PHASE = kPhaseBuild;
            result = OnBuildHandler();
            break;
    }
    CONFORM_PHASE = kPhaseIdle;
    return result;
}

void CThreadOfConform::AfterPass(std::uint32_t, std::uint32_t result) {
    dialog->OnGammaConform(result != 0 ? 0 : kGammaStepWithoutWork, 0);
}

void CThreadOfConform::RefreshRoot() {
    if (app != nullptr) diskFs_.SetRoot(app->SyncFolderOnDisk(), app->StateFolder());
}

Reconciler CThreadOfConform::MakeReconciler() {
    Reconciler reconciler(*fs_, *clock_);
    reconciler.announce = &app->homeOperation;
    reconciler.unknown = &app->driverUnknown;
    reconciler.copies = &app->conflictCopies;
    reconciler.owner = this;
    reconciler.emptyHome = &app->emptyHome;
    return reconciler;
}

bool CThreadOfConform::LockTrees(bool withAbort, bool withSuspend) {
    std::vector<plat::Waitable*> objects;
    if (g_pTerminateEvent != nullptr) objects.push_back(g_pTerminateEvent);
    if (withSuspend && g_pSuspendEvent != nullptr) objects.push_back(g_pSuspendEvent);
    objects.push_back(&breakEvent);
    if (withAbort) objects.push_back(&abortEvent);
    objects.push_back(&app->treeLock);
    const std::uint32_t result = plat::WaitAny(objects, plat::kInfinite);
    return result == objects.size() - 1;
}

bool CThreadOfConform::CommitThreadsIdle() {
    for (plat::Event* done : {app->AwayDoneEvent(), app->HomeDoneEvent()}) {
        if (done != nullptr && WaitForPeer(done) != 3) return false;
    }
    return true;
}

bool CThreadOfConform::HashLocalFiles() {
    CThreadOfDriver* driver = CurrentDriver();
    return driver != nullptr && driver->HashOnRunHandler(this);
}

std::uint32_t CThreadOfConform::OnBuildHandler() {
    if (!LockTrees(false, false)) return 0;
    TreeLockHold hold(&app->treeLock);
    Reconciler reconciler = MakeReconciler();
    const auto checkpoint = [this](int line) {
        return !IsStopResult(CheckBreak("CThreadOfConform::OnBuildHandler", line));
    };
    reconciler.ListFreedTwins(&app->DriverTree);
    reconciler.stateUnproven = !app->StateFolderProven();
    const bool built = reconciler.BuildCycle(&app->DriverTree, &app->ServerTree, &app->TracerTree,
                                             &app->UniformTree, checkpoint);
    conflictPending = 0;
    if (!built) return 0;
    // The user hears of a lost home once: an empty home held again says nothing.
    // A home named anew is told as such, also when the items go up to it as to an emptied
    // one; a home held again says nothing. A state without references whose items stand in
    // the listing may meet the same home: nothing is said of a home made anew.
    const EmptyHomeGuard::Action action = reconciler.emptyHomeAction;
    const bool otherHome = reconciler.serverLoss == ServerLoss::kOtherHome && !reconciler.homeUnproven;
    if (otherHome && (action == EmptyHomeGuard::Action::kNone || action == EmptyHomeGuard::Action::kUploadAll)) {
        dialog->PostMessage(WM_SERVER_CONTENTS_LOST, kLostOtherHome, 0);
    } else if (action == EmptyHomeGuard::Action::kUploadAll) {
        dialog->PostMessage(WM_SERVER_CONTENTS_LOST, kLostPutBack, 0);
    } else if (action == EmptyHomeGuard::Action::kAsk) {
        dialog->PostMessage(WM_SERVER_CONTENTS_LOST, kLostAsk, 0);
    } else if (action == EmptyHomeGuard::Action::kPutBackAgain) {
        dialog->PostMessage(WM_SERVER_CONTENTS_LOST, kLostAnewAgain, 0);
    }
    dialog->reconcileState = 1;
    return 1;
}

std::uint32_t CThreadOfConform::OnDriverHandler() {
    SyncLog().debug("call CThreadOfConform::OnDriverHandler");
    RefreshRoot();
    if (!CommitThreadsIdle()) return 0;
    bool applied = false;
    const auto stop = [this] { return IsStopResult(PollBreak()); };
    while (!stop()) {
        LocalChangeBatch batch;
        if (!TakeQuietLocalChanges(app->changeListLock, app->localChanges, *clock_, *fs_, stop, batch)) {
            break;
        }
        bool done = false;
        {
            std::lock_guard<std::recursive_mutex> edit(app->treeEditLock);
            if (LockTrees(false, false)) {
                TreeLockHold hold(&app->treeLock);
                Reconciler reconciler = MakeReconciler();
                reconciler.SortLocalChanges(batch, &app->DriverTree);
                if (!batch.empty()) {
                    applied = true;
                    reconciler.ApplyLocalChange(batch, &app->DriverTree, &app->UniformTree);
                    reconciler.KeepHeld(&app->UniformTree, &app->TracerTree);
                }
                done = true;
            }
        }
        if (!done) {
            // Broken off before the trees could be taken: the records go back to the
            // front of the queue for the next step, in their order.
            std::lock_guard<std::mutex> queue(app->changeListLock);
            app->localChanges.insert(app->localChanges.begin(), std::make_move_iterator(batch.begin()),
                                     std::make_move_iterator(batch.end()));
            break;
        }
    }
    if (!applied) return 0;
    dialog->localListingState = 1;
    return 1;
}

std::uint32_t CThreadOfConform::OnHashHandler() {
    SyncLog().debug("call CThreadOfConform::OnHashHandler");
    RefreshRoot();
    if (IsStopResult(PollBreak())) return 0;
    HashLocalFiles();
    if (!LockTrees(true, false)) return 0;
    TreeLockHold hold(&app->treeLock);
    Reconciler reconciler = MakeReconciler();
    reconciler.RelinkPendingLocal(&app->UniformTree);
    reconciler.KeepHeld(&app->UniformTree, &app->TracerTree);
    if (reconciler.conflictPending != 0) reconciler.RenameConflicts(&app->UniformTree);
    conflictPending = 0;
    dialog->localListingState = 2;
    return 1;
}

std::uint32_t CThreadOfConform::OnServerHandler() {
    SyncLog().debug("call CThreadOfConform::OnServerHandler");
    RefreshRoot();
    if (!CommitThreadsIdle()) return 0;
    if (!LockTrees(true, false)) return 0;
    TreeLockHold hold(&app->treeLock);
    if (IsStopResult(PollBreak())) return 0;
    // The waiting listing is taken only now that it will be merged. None waits when an
    // earlier step took it (or a newer one): that step served this one too. After a
    // rescan none was taken: the rescan's own listing comes with its own message.
    FileNode listing(SyncFileInfo("Waiter"));
    switch (app->TakeServerListing(listing)) {
        case SyncApp::ListingTake::kTaken: break;
        case SyncApp::ListingTake::kTakenBefore: dialog->serverListingState = 2; return 1;
        case SyncApp::ListingTake::kNone: return 0;
    }
    Reconciler reconciler = MakeReconciler();
    if (!reconciler.MergeServerListing(&listing, &app->UniformTree)) {
        // Another home, or an empty one: the cycle starts again from a new listing,
        // judged against the synchronised state.
        dialog->PostMessage(WM_DELTA_CONFORM, kReasonServerRescan, 0);
        return 0;
    }
    // The listing taken is merged: the step finishes with it (a break is served after it),
    // as a step run again would find the listing gone.
    reconciler.KeepHeld(&app->UniformTree, &app->TracerTree);
    if (reconciler.conflictPending != 0) reconciler.RenameConflicts(&app->UniformTree);
    conflictPending = 0;
    dialog->serverListingState = 2;
    return 1;
}

std::uint32_t CThreadOfConform::OnMatchHandler() {
    SyncLog().debug("call CThreadOfConform::OnMatchHandler");
    RefreshRoot();
    const auto stop = [this] { return IsStopResult(PollSuspend()); };
    if (stop()) return 0;
    // The folder digests are written into the shared trees, so they are computed under
    // the tree lock as well.
    if (!LockTrees(true, true)) return 0;
    TreeLockHold hold(&app->treeLock);
    BaseFunc::ComputeFolderChecksum(&app->DriverTree);
    if (stop()) return 0;
    BaseFunc::ComputeFolderChecksum(&app->ServerTree);
    if (stop()) return 0;
    const std::string& localRoot = app->DriverTree.data->checksum;
    const std::string& serverRoot = app->ServerTree.data->checksum;
    if (!localRoot.empty() && !serverRoot.empty() && BaseFunc::EqualNoCase(localRoot, serverRoot)) {
        dialog->reconcileState = 2;
        return 1;
    }
    Reconciler reconciler = MakeReconciler();
    reconciler.ClearDuties(&app->UniformTree);
    for (int pass = 1; pass <= 2; ++pass) {
        if (stop()) return 0;
        reconciler.MatchPass(&app->UniformTree, pass);
    }
    reconciler.RefuseBothWaysMoves(&app->UniformTree);
    if (stop()) return 0;
    dialog->reconcileState = 2;
    return 1;
}
