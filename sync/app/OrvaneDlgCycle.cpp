// The main window as the driver of the sync cycle: the phase messages, the pending
// reasons, the commit run and its end, the timers, the network changes and pause.
#include <log4cpp/Category.hh>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/filefacts.h"
#include "platform/fileops.h"
#include "platform/text.h"
#include "sync/app/OrvaneApp.h"
#include "sync/app/OrvaneDlg.h"
#include "sync/app/SyncGlobals.h"
#include "sync/app/SyncShell.h"
#include "sync/app/UserRoutine.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/FolderDigest.h"
#include "sync/common/SyncLog.h"
#include "sync/common/WorkerLoop.h"
#include "sync/common/unicode.h"
#include "sync/engine/SyncMessages.h"
#include "sync/engine/ThreadOfAway.h"
#include "sync/engine/ThreadOfConform.h"
#include "sync/engine/ThreadOfDriver.h"
#include "sync/engine/ThreadOfHome.h"
#include "sync/engine/ThreadOfServer.h"
#include "sync/net/WebCloud.h"
#include "sync/net/WinHttpClient.h"
#include "sync/common/FeedLists.h"
#include "sync/engine/CommitThread.h"
#include "sync/engine/FailReasons.h"
#include "sync/engine/Reconcile.h"
#include "sync/engine/UnsyncedItems.h"

using namespace orvane;

namespace {

void Debug(const char* handler) { SyncLog().debug(std::string("call COrvaneDlg::") + handler); }

// Empties a file tree below its root and gives the root a fresh record.
void ResetFileTree(FileNode& tree, const char* rootName) {
    tree.DeleteChildren();
    tree.SetData(SyncFileInfo(rootName));
}

void ResetUniformTree(TaskNode& tree) {
    tree.DeleteChildren();
    tree.SetData(SyncTaskInfo::CreateUniformRoot());
}

using Role = WorkerRoster::Role;

}  // namespace

namespace orvane {

// A rescan of one side empties the synchronised state, the unified tree and that side's
// listing, then lists that side again. It waits until both commit threads and the side's
// lister are idle.
struct RescanSide {
    std::uint32_t reason;  // the pending reason it serves
    Role lister;           // the worker that lists the side again
    std::atomic<std::uint32_t> SyncWindow::*listingState;
    // The side's listing tree that is emptied, with its root's name (the server side's
    // waiting listing is dropped as well).
    FileNode SyncApp::*tree;
    const char* treeName;
    // The local side: the scan is marked under way, and it runs only in a running thread
    // with a sync folder. The server side: the session starts over, and the inventory
    // thread starts when it does not run.
    bool local;
};

namespace {

const RescanSide kLocalRescanSide{phase::kLocalRescan, Role::Driver, &SyncWindow::localListingState,
                                  &SyncApp::DriverTree, "Driver", true};
const RescanSide kServerRescanSide{phase::kServerRescan, Role::Server, &SyncWindow::serverListingState,
                                   &SyncApp::ServerTree, "Server", false};

}  // namespace
}  // namespace orvane

bool COrvaneDlg::LocalChangesQueued() const {
    std::lock_guard<std::mutex> queue(app_.changeListLock);
    return !app_.localChanges.empty();
}

phase::CycleView COrvaneDlg::View() const {
    phase::CycleView v;
    v.pending = pendingReasons_;
    v.cyclePhase = reconcileState.load();
    v.localState = localListingState.load();
    v.serverState = serverListingState.load();
    v.commitState = commitState_.load();
    v.paused = paused.load() != 0;
    v.online = g_bNetworkUp.load();
    CThreadOfConform* conform = app_.conformThread;
    v.conformReady = conform != nullptr && conform->IsAlive() && conform->doneEvent.IsSet();
    v.localQueued = LocalChangesQueued();
    return v;
}

std::optional<FailReason> COrvaneDlg::ServerTrouble() const {
    std::lock_guard<std::mutex> hold(troubleLock_);
    if (troubleStatus_ == 0) return std::nullopt;
    return serverreach::Why(troubleStatus_);
}

bool COrvaneDlg::ServerRefusesLogin() const {
    std::lock_guard<std::mutex> hold(troubleLock_);
    // 401: a call met a lost session that is renewed only at the next poll (one login a
    // poll period); kLoginRefused: the server answered a login without a session.
    return troubleStatus_ == 401 || troubleStatus_ == serverreach::kLoginRefused;
}

bool COrvaneDlg::LocalWorkPending() const {
    return changeKept_.load() || changeTimerArmed_ || LocalChangesQueued();
}

void COrvaneDlg::OnChangeKept() {
    // Cleared before the timer is armed: a report kept from now on posts again.
    changeKept_ = false;
    if (Terminating() || exiting_) return;
    changeTimerArmed_ = true;
    plat::SetTimer(window_, kTimerLocalChanges, kDebounceMs);
    LeaveInStep();
}

void COrvaneDlg::ShowTray(phase::TrayState wanted) {
    if (loginRefused_.load() != LoginRefusal::None && wanted != phase::TrayState::Paused) {
        ShowLoginRefused();
        return;
    }
    // The one place that may show "in step": never while local work waits (a kept report,
    // the change timer, queued records), whatever the last run's results say.
    if (wanted == phase::TrayState::Synced && LocalWorkPending()) {
        std::int32_t succeeded = phase::kCommitSucceeded;
        commitState_.compare_exchange_strong(succeeded, phase::kCommitIdle);
        wanted = phase::TrayState::Syncing;
    }
    const std::optional<FailReason> trouble = ServerTrouble();
    phase::TrayState state =
        phase::WhileLoggingInAgain(phase::WithServerTrouble(wanted, trouble.has_value()), loggingInAgain_.load());
    const bool working = commitState_.load() == phase::kCommitRunning || LocalWorkPending();
    const bool questionWaits = QuestionWaiting();
    state = phase::WhileQuestionWaits(state, questionWaits, working);
    // The server answered: it refuses the session, it is not out of reach.
    if (state == phase::TrayState::Unreachable && ServerRefusesLogin()) state = phase::TrayState::ServerRefusesLogin;
    const bool replaced = state == phase::TrayState::FolderUnusable && folderReplaced_.load();
    const phase::TrayLook look = phase::LookOf(replaced ? phase::TrayState::FolderReplaced : state);
    if (look.animate) {
        tray_.Animate();
    } else if (look.icon != 0) {
        tray_.StopAnimation();
        tray_.SetIcon(look.icon);
    }
    if (state == phase::TrayState::Unreachable && trouble) {
        tray_.SetTooltipText(look.tooltipKey, trouble->key, trouble->code);
    } else if (questionWaits) {
        // A question that waits comes before failed items: it is what the user can act on.
        tray_.SetTooltipText(look.tooltipKey, std::string(kQuestionWaitingTray), 0);
    } else if (*look.detailKey != '\0') {
        tray_.SetTooltipText(look.tooltipKey, look.detailKey, static_cast<std::int64_t>(CStateDoneFailedPage::Count()));
    } else if (serverContentsLost_ || app_.emptyHome.Holding()) {
        tray_.SetTooltipText(look.tooltipKey, std::string(kServerContentsLostTray), 0);
    } else if (const std::size_t left = CStateDoingPage::Count(); state == phase::TrayState::Syncing && left != 0) {
        // A long run says how much is left, as the sync details count it; the count is
        // looked at again while the run lasts.
        tray_.SetTooltipText(look.tooltipKey, std::string(kItemsLeftTray), static_cast<std::int64_t>(left));
        plat::SetTimer(window_, kTimerTrayCount, kTrayCountMs);
        syncingShown_ = true;
        return;
    } else {
        tray_.SetTooltipText(look.tooltipKey);
    }
    syncingShown_ = state == phase::TrayState::Syncing;
}

void COrvaneDlg::LeaveInStep() {
    std::int32_t succeeded = phase::kCommitSucceeded;
    if (!commitState_.compare_exchange_strong(succeeded, phase::kCommitIdle)) return;
    if (paused.load() == 0 && g_bNetworkUp.load()) ShowTray(phase::TrayState::Syncing);
}

void COrvaneDlg::ShowTrayAfter(phase::TrayEvent event, bool bothSucceeded) {
    phase::TrayInputs in;
    in.commitState = commitState_.load();
    in.paused = paused.load() != 0;
    in.online = g_bNetworkUp.load();
    in.bothSucceeded = bothSucceeded;
    in.unreachable = ServerTrouble().has_value();
    in.lastRunFailed = lastRunFailed_;
    in.folderUnusable = folderUnusable_.load();
    if (const auto state = phase::TrayAfter(event, in)) ShowTray(*state);
}

// ---------------------------------------------------------------- the server's reach

std::intptr_t COrvaneDlg::OnServerReach(std::uintptr_t reached, std::intptr_t status) {
    Debug("OnServerReach");
    if (Terminating() || exiting_) return -1;
    {
        std::lock_guard<std::mutex> hold(troubleLock_);
        const std::uint32_t was = troubleStatus_;
        if (reached == 0 && status == 401 && relistingOtherHome_) {
            // A call (a run's look, say) that met the login naming another home: the server
            // answered, and its listing from scratch is under way.
            SyncLog().info("call COrvaneDlg::OnServerReach - a call was refused while the server is listed anew "
                           "for another home folder: the server answers");
            return 0;
        }
        relistingOtherHome_ = false;
        if (reached != 0) {
            if (was == 0) return 0;
            troubleStatus_ = 0;
        } else {
            // A call that failed without a status of its own had an answer it could not read.
            troubleStatus_ = status > 0 ? static_cast<std::uint32_t>(status) : httperr::kInvalidResponse;
            if (troubleStatus_ == was) return 0;
        }
    }
    if (reached != 0) {
        SyncLog().info("call COrvaneDlg::OnServerReach - the server answers again");
    } else {
        SyncLog().warn("call COrvaneDlg::OnServerReach - the server cannot be reached, status " + std::to_string(status));
    }
    ShowTrayAfter(phase::TrayEvent::ServerReach);
    shell_.RefreshDetails();
    return 0;
}

void COrvaneDlg::OnSessionRenewal(std::uintptr_t starts, std::intptr_t status) {
    Debug("OnSessionRenewal");
    if (Terminating() || exiting_) return;
    loggingInAgain_ = starts != 0;
    if (starts != 0) {
        SyncLog().info("call COrvaneDlg::OnSessionRenewal - the server lost the session: logging in again");
        ShowTrayAfter(phase::TrayEvent::ServerReach);
        shell_.RefreshDetails();
        return;
    }
    const auto ended = static_cast<std::uint32_t>(status);
    if (ended == httperr::kOtherHome) {
        // The server answered, with another home folder than the session's: only the
        // inventory's own login may take a new home in, so it logs in and lists the home now
        // (the server rescans are spaced, so a server that does this at every call gets no
        // loop). The server is reachable: the tray never says otherwise meanwhile.
        SyncLog().info("call COrvaneDlg::OnSessionRenewal - logging in again named another home folder: the "
                       "server is listed anew at once");
        PostMessage(WM_DELTA_CONFORM, kReasonServerRescan, 0);
    }
    // A new session (or another home): the server answers. A refusal or no answer: the
    // server's reach says why (a stop says nothing of the server).
    if (ended != httperr::kStopped) OnServerReach(ended == 0 || ended == httperr::kOtherHome ? 1 : 0, status);
    if (ended == httperr::kOtherHome) {
        std::lock_guard<std::mutex> hold(troubleLock_);
        relistingOtherHome_ = true;
    }
    ShowTrayAfter(phase::TrayEvent::ServerReach);
    shell_.RefreshDetails();
}

// ---------------------------------------------------------------- local listing

std::intptr_t COrvaneDlg::OnDeviceScanFinished(std::uintptr_t wParam, std::intptr_t lParam) {
    Debug("OnDeviceScanFinished");
    if (CycleHeld()) return -1;
    const bool stateFolder = lParam != 0 && app_.SyncFolderIsStateFolder();
    // The scan looked where the path led when it was last followed: a path that leads to
    // the folder elsewhere now (a link turned to its new place) is followed first.
    if (!stateFolder && FollowMovedSyncFolder("OnDeviceScanFinished")) return 0;
    if (lParam == 0) {
        OnFolderUnusable();
        return 0;
    }
    // Nothing of a folder that is not the state's, or that cannot be used, goes on: an
    // intake's report (which needs no disk) runs no hash step and no build, whatever it
    // holds (a folder found replaced only now is listed at once to say so), and a listing
    // of another folder at the path is the unusable folder's.
    if (wParam != 0 && (folderUnusable_ || !stateFolder)) {
        SyncLog().info("call COrvaneDlg::OnDeviceScanFinished - changes reported while the sync folder cannot be "
                       "used: nothing runs until it is listed again");
        if (!folderUnusable_) PostMessage(WM_DELTA_CONFORM, kReasonLocalRescan, 0);
        return 0;
    }
    if (!stateFolder) {
        OnFolderUnusable();
        return 0;
    }
    if (wParam == 0 && folderUnusable_) {
        // The folder can be listed again: the cycle that follows settles the tray and the
        // failed list.
        folderUnusable_ = false;
        folderReplaced_ = false;
        SyncLog().info("call COrvaneDlg::OnDeviceScanFinished - the sync folder can be used again");
    }
    localListingState = 1;
    if (wParam == 0) app_.StartWatch(plat::ToUtf16(app_.SyncFolderOnDisk()));
    if (CThreadOfDriver* driver = app_.driverThread) driver->PostCommand(THREAD_CMD_HASH);
    return 0;
}

std::string COrvaneDlg::SyncFolderMovedTo() const {
    if (!app_.SyncFolderPathMoved()) return {};
    return plat::fs::FolderPathLeadsTo(app_.SyncFolderPath());
}

bool COrvaneDlg::FollowMovedSyncFolder(const char* handler) {
    const std::string movedTo = SyncFolderMovedTo();
    if (movedTo.empty()) return false;
    const std::optional<plat::fs::ItemIdentity> recorded = app_.StateFolder();
    const bool same = !recorded || plat::fs::IsItemAt(movedTo, *recorded);
    SyncLog().info(std::string("call COrvaneDlg::") + handler + " - the sync folder's path now leads to '" +
                   EscapeForLog(movedTo) + "'" + (same ? "" : ", not to the folder that was synchronised") +
                   ": scanned again");
    PostMessage(WM_DELTA_CONFORM, kReasonLocalRescan, 0);
    return true;
}

void COrvaneDlg::OnFolderUnusable() {
    // The scan could not list the sync folder itself: nothing of it is known, so nothing is
    // in step and the cycle cannot go on. The failed list names the folder, the tray says
    // it cannot be used (never "syncing" meanwhile), and the server poll lists it again.
    // Another item at the folder's path is told as such, with the way out: it is never
    // synchronised by itself. Nothing at the path is watched meanwhile; the scan that
    // lists the folder again watches it again.
    localScanning = 0;
    const bool replaced = app_.SyncFolderReplaced();
    const bool first = !folderUnusable_ || replaced != folderReplaced_.load();
    folderUnusable_ = true;
    folderReplaced_ = replaced;
    commitState_.exchange(phase::kCommitIdle);
    app_.StopWatch();
    SyncLog().alert("call COrvaneDlg::OnDeviceScanFinished - the sync folder cannot be used: '" +
                    EscapeForLog(BaseFunc::WideToUtf8(app_.syncFolder)) + "'");
    if (replaced) {
        SyncLog().alert("call COrvaneDlg::OnDeviceScanFinished - the item at the sync folder's path is not the "
                        "folder that was synchronised: nothing of it is synchronised until the folder is chosen "
                        "again");
    }
    app_.driverUnknown.Add("", replaced ? UnknownKind::kOtherFolder : UnknownKind::kWholeFolder);
    DiskEngineFs disk;
    disk.SetRoot(app_.SyncFolderOnDisk());
    CStateDoneFailedPage::Renew(unsynced::IsUnsyncedRow, unsynced::FailedRows(app_.driverUnknown, disk));
    ShowTray(phase::TrayState::FolderUnusable);
    shell_.RefreshDetails();
    if (first && replaced) {
        shell_.MessageBox("提示", std::string(kFolderReplacedNotice));
    } else if (first) {
        shell_.MessageBox("提示", "同步目录文件扫描/更新失败！");
    }
    if (app_.Options().onCycleEnd) app_.Options().onCycleEnd();
}

std::intptr_t COrvaneDlg::OnAllFilesHash(std::uintptr_t, std::intptr_t) {
    Debug("OnAllFilesHash");
    localListingState = 2;
    localScanning = 0;
    {
        // The local listing takes changes in under the edit lock alone: the listing is
        // written while neither lock can be had by anything that changes it.
        std::lock_guard<std::recursive_mutex> edit(app_.treeEditLock);
        plat::MutexHolder trees(app_.treeLock);
        UserRoutine::SaveTreeFile(app_.DriverTree, app_.DataFolderUtf8() + "/Driver.txt", "本地遍历列表文件存储", 1);
    }
    return OnAlphaConform(1, 0);
}

// ---------------------------------------------------------------- listings ready

std::intptr_t COrvaneDlg::OnAlphaConform(std::uintptr_t localReady, std::intptr_t serverReady) {
    Debug("OnAlphaConform");
    if (CycleHeld()) return -1;
    if (localReady != 0) localListingState = 2;
    CThreadOfConform* conform = app_.conformThread;
    if (serverReady != 0) {
        if (WorkerRoster::Busy(conform)) {
            // The reconciliation thread works on the trees: the new listing is merged as a
            // server change once it is idle.
            return OnDeltaConform(kReasonServerListing, 0);
        }
        // The listing moves over as it is: a copy would hold the whole account twice. The
        // message only says that a listing may wait: none does when an earlier message took
        // this listing (or a newer one that replaced it), and then the cycle has it
        // already; or when a rescan dropped it, and then the rescan's listing is awaited.
        plat::MutexHolder trees(app_.treeLock);
        if (app_.TakeServerListing(app_.ServerTree) != SyncApp::ListingTake::kNone) serverListingState = 2;
    }
    // No build while the sync folder cannot be used: the scan that lists it again starts one.
    if (localListingState.load() == 2 && serverListingState.load() == 2 && conform != nullptr && !folderUnusable_) {
        workers_.Run(Role::Conform, THREAD_CMD_BUILD);
    }
    return 0;
}

// ---------------------------------------------------------------- pending reasons

std::intptr_t COrvaneDlg::OnDeltaConform(std::uintptr_t reason, std::intptr_t) {
    Debug("OnDeltaConform");
    if (Terminating()) return -1;
    CThreadOfConform* conform = app_.conformThread;
    if (reason == 0 || conform == nullptr) return 0;
    // The debounce timer of records that a running intake took already: nothing to do.
    if (reason == kReasonLocalChanges && !LocalChangesQueued()) return 0;
    if ((reason & phase::kServerRescan) != 0 && !TakeServerRescan()) {
        reason &= ~static_cast<std::uintptr_t>(phase::kServerRescan);
        if (reason == 0) return 0;
    }
    // Local changes or a rescan wait: the program is no longer in step until a run ends.
    if ((reason & (phase::kLocalRescan | phase::kServerRescan | phase::kLocalChanges)) != 0) LeaveInStep();
    lastEnd_.settled = false;
    pendingReasons_ = phase::RecordReason(pendingReasons_, static_cast<std::uint32_t>(reason));
    if ((pendingReasons_ & (phase::kLocalRescan | phase::kServerRescan)) != 0) {
        if (CThreadOfHome* home = app_.homeThread) home->breakEvent.Set();
        if (CThreadOfAway* away = app_.awayThread) away->breakEvent.Set();
    }
    // While a new folder waits the reason is only kept; it is served after the change.
    if (folderChange_) return 0;
    if (!conform->IsAlive() || conform->doneEvent.IsSet()) {
        DealVariant();
        return 0;
    }
    const phase::ConformInterrupt cut = phase::InterruptFor(pendingReasons_, conform->CONFORM_PHASE.load());
    pendingReasons_ &= ~cut.clearBits;
    if (cut.signalBreak) conform->breakEvent.Set();
    if (cut.signalAbort) conform->abortEvent.Set();
    return 0;
}

bool COrvaneDlg::TakeServerRescan() {
    // A rescan waiting already serves this request too.
    if ((pendingReasons_ & phase::kServerRescan) != 0) return true;
    // The end of a hold of an emptied home (a listing that ends it, which is not merged, or
    // the user's "Keep") is built from a listing of its own: it is never put off, or the
    // cycle would wait on each poll's refused listing while nothing says it is not in step.
    if (app_.emptyHome.Holding() || app_.emptyHome.Current() == EmptyHomeGuard::Mode::kKeep) return true;
    const std::uint64_t poll = app_.ServerPollMs();
    serverRescans_.SetGaps(poll, poll * kRescanGapPolls);
    const std::uint64_t now = BaseFunc::GetMilliseconds();
    if (serverRescans_.Take(now)) return true;
    SyncLog().warn("call COrvaneDlg::OnDeltaConform - a server rescan was asked for too soon after the last one: "
                   "the cycle waits for the next poll (" + std::to_string(serverRescans_.WaitLeft(now)) +
                   " ms until one may run)");
    return false;
}

bool COrvaneDlg::Rescan(const RescanSide& side) {
    // A tree reset waits until the workers that use the trees are idle. The window does
    // not block meanwhile: the workers are told to break off, and the reset is tried again
    // shortly.
    if (workers_.BreakBusy({Role::Away, Role::Home, side.lister})) {
        plat::SetTimer(window_, kTimerDeferred, kDeferredRetryMs);
        return false;
    }
    pendingReasons_ &= ~side.reason;
    reconcileState = 0;
    this->*side.listingState = 0;
    {
        std::lock_guard<std::recursive_mutex> edit(app_.treeEditLock);
        plat::MutexHolder trees(app_.treeLock);
        ResetFileTree(app_.TracerTree, "Tracer");
        ResetFileTree(app_.*side.tree, side.treeName);
        ResetUniformTree(app_.UniformTree);
    }
    if (!side.local) {
        // A listing that waits was made before the rescan: the new inventory lists anew.
        app_.DropServerListing();
        app_.WebCloud().iLogout(nullptr);
    }
    // A full scan takes the folder the path leads to anew (a link turned to another folder
    // is found so, a folder put where none was is listed), before the state proves it.
    if (side.local) {
        const std::string before = app_.SyncFolderOnDisk();
        app_.ResolveSyncFolder();
        if (const std::string now = app_.SyncFolderOnDisk(); now != before && !plat::fs::FolderPathLeadsTo(now).empty()) {
            SyncLog().info("call COrvaneDlg::Rescan - the sync folder's path now leads to '" + EscapeForLog(now) + "'");
        }
    }
    app_.LoadTracerTree();
    if (side.local) {
        localScanning = 1;
        CWorkerLoop* driver = workers_.Get(side.lister);
        if (driver != nullptr && driver->IsAlive() && !app_.syncFolder.empty()) {
            WatchBeforeScan();
            driver->PostCommand(THREAD_CMD_RUN);
            ArmLocalRescan();
        }
    } else {
        workers_.Run(side.lister, THREAD_CMD_RUN);
    }
    return true;
}

void COrvaneDlg::DealVariant() {
    Debug("DealVariant");
    rerunAfterCommit_ = false;
    plat::KillTimer(window_, kTimerDeferred);
    for (const RescanSide* side : {&kLocalRescanSide, &kServerRescanSide}) {
        if ((pendingReasons_ & side->reason) != 0 && !Rescan(*side)) return;
    }
    CThreadOfDriver* driver = app_.driverThread;
    CThreadOfAway* away = app_.awayThread;
    CThreadOfHome* home = app_.homeThread;

    // Local changes whose records an earlier step took already leave nothing to apply.
    if ((pendingReasons_ & phase::kLocalChanges) != 0 && !LocalChangesQueued()) {
        pendingReasons_ &= ~phase::kLocalChanges;
    }
    const bool commitThreadBusy = WorkerRoster::Busy(away) || WorkerRoster::Busy(home);
    const phase::ChangePlan plan = phase::PlanChangeStep(pendingReasons_, reconcileState.load(), commitThreadBusy);
    if (plan.step == phase::ChangeStep::None) {
        // Nothing was handed out: the cycle goes on from where it stands.
        if (pendingReasons_ == 0 && View().conformReady) ChooseNextStep();
        return;
    }
    pendingReasons_ &= ~plan.servedBit;
    if (plan.step == phase::ChangeStep::DriverChanges) {
        // The local scan thread changes the listing: no build may start meanwhile. (The
        // reconciliation thread's own intake needs no such guard: it is busy until done,
        // and a step that applies nothing leaves the listing as it was.)
        localListingState = 0;
    } else if (plan.servedBit == phase::kServerChanges) {
        serverListingState = 1;
    }
    if (reconcileState.load() == 2) reconcileState = 1;
    CThreadOfConform* conform = app_.conformThread;
    switch (plan.step) {
        case phase::ChangeStep::DriverChanges:
            if (driver != nullptr) driver->PostCommand(THREAD_CMD_CHANGES);
            break;
        case phase::ChangeStep::ConformDriver:
            if (conform != nullptr) conform->PostCommand(THREAD_CMD_DRIVER);
            break;
        case phase::ChangeStep::AlphaServer:
            PostMessage(WM_ALPHA_CONFORM, 0, 1);
            break;
        case phase::ChangeStep::ServerDeferred:
            SyncLog().debug("A commit thread is busy: the server listing waits for the next poll");
            break;
        case phase::ChangeStep::ConformServer:
            if (conform != nullptr) conform->PostCommand(THREAD_CMD_SERVER);
            break;
        case phase::ChangeStep::None:
            break;
    }
}

// ---------------------------------------------------------------- next step

std::intptr_t COrvaneDlg::OnGammaStep(std::uintptr_t report) {
    Debug("OnGammaConform");
    if (CycleHeld()) return -1;
    workers_.ReapRetired();
    // A step that did not do its work leaves the cycle where it stood. The reasons that
    // broke it off are served now, and so is a decision that found it running; anything
    // else stays (a change of a file still being written comes back with its next record,
    // and deciding anew would only run the same step again).
    if (report == kGammaStepWithoutWork && pendingReasons_ == 0 && !decisionOwed_) return 0;
    ChooseNextStep();
    return 0;
}

void COrvaneDlg::ChooseNextStep() {
    CThreadOfConform* conform = app_.conformThread;
    const phase::CycleView view = View();
    decisionOwed_ = !view.conformReady;
    switch (phase::DecideGamma(view)) {
        case phase::GammaStep::DealVariant: DealVariant(); break;
        case phase::GammaStep::Hash: conform->PostCommand(THREAD_CMD_HASH); break;
        case phase::GammaStep::Match: conform->PostCommand(THREAD_CMD_MATCH); break;
        case phase::GammaStep::StartConform: StartConform(); break;
        case phase::GammaStep::ApplyQueuedChanges:
            pendingReasons_ = phase::RecordReason(pendingReasons_, phase::kLocalChanges);
            DealVariant();
            break;
        case phase::GammaStep::None: break;
    }
}

int COrvaneDlg::StartConform() {
    Debug("StartConform");
    // No run starts on trees of a folder that cannot be used, nor while another item than
    // the state's folder stands at its path (a build under way when the folder was
    // replaced, or found unusable, ends here): the scan that lists it again starts the
    // cycle anew, and a folder found replaced only now is listed at once to say so.
    if (folderUnusable_ || !app_.SyncFolderIsStateFolder()) {
        SyncLog().info("call COrvaneDlg::StartConform - the sync folder cannot be used: no run starts");
        if (!folderUnusable_) PostMessage(WM_DELTA_CONFORM, kReasonLocalRescan, 0);
        return -1;
    }
    bool agree = false;
    bool tasksLeft = false;
    {
        std::lock_guard<std::recursive_mutex> edit(app_.treeEditLock);
        plat::MutexHolder trees(app_.treeLock);
        agree = phase::RootsAgree(app_.DriverTree.data->checksum, app_.ServerTree.data->checksum);
        tasksLeft = agree && BaseFunc::HasPendingTask(&app_.UniformTree);
    }
    CStateDoingPage::ClearDoingItems();
    homeResult_ = 0;
    awayResult_ = 0;
    lastEnd_.settled = false;
    switch (phase::DecideStart(agree, tasksLeft, paused.load() != 0, g_bNetworkUp.load())) {
        case phase::StartStep::Rebuild:
            if (CThreadOfConform* conform = app_.conformThread) conform->PostCommand(THREAD_CMD_BUILD);
            return 0;
        case phase::StartStep::ReportSuccess:
            sigmaExpected_ = true;
            PostMessage(WM_SIGMA_CONFORM, 2, 2);
            return 0;
        case phase::StartStep::Withheld:
            return -1;
        case phase::StartStep::Commit:
            break;
    }
    // The failed list shows the last commit run only, whether or not its page is open: it
    // empties when a run starts, never when the trees agree without one.
    CStateDoneFailedPage::Clear();
    app_.failedCommitRows = 0;
    lastRunFailed_ = false;
    if (CThreadOfServer* server = app_.serverThread) server->breakEvent.Set();
    // A commit run a poll period after the last cycle began is a new cycle of server calls:
    // a lost session may be renewed again.
    app_.WebCloud().SetRenewalPeriod(app_.ServerPollMs());
    app_.WebCloud().NewCycle();
    commitState_.exchange(phase::kCommitRunning);
    sigmaExpected_ = true;
    const auto run = [this](CThread* worker, CSyncBase* events, bool isAway) {
        // A commit-to-server side that does not run now leaves nothing to wait for.
        if (isAway && (worker == nullptr || !events->doneEvent.IsSet())) app_.serverLookDone.Set();
        if (worker == nullptr) {
            PostMessage(WM_SIGMA_CONFORM, isAway ? 0 : 1, isAway ? 1 : 0);
            return;
        }
        try {
            if (!worker->IsAlive()) worker->Start();
        } catch (const CThreadException& error) {
            // A side that cannot run counts as failed, so the run still ends.
            SyncLog().error(std::string("Commit thread cannot start: ") + error.what());
            if (isAway) app_.serverLookDone.Set();
            PostMessage(WM_SIGMA_CONFORM, isAway ? 0 : 1, isAway ? 1 : 0);
            return;
        }
        if (events->doneEvent.IsSet()) worker->PostCommand(THREAD_CMD_RUN);
    };
    // The commit-to-local run waits until the commit-to-server run has merged its look at
    // the server (the away thread sets the event again however its run ends).
    app_.serverLookDone.Reset();
    run(app_.awayThread, app_.awayThread, true);
    run(app_.homeThread, app_.homeThread, false);
    ShowTrayAfter(phase::TrayEvent::CommitStarted);
    return 0;
}

// ---------------------------------------------------------------- end of a commit run

std::intptr_t COrvaneDlg::OnSigmaConform(std::uintptr_t homeResult, std::intptr_t awayResult) {
    Debug("OnSigmaConform");
    // While a new folder waits, a report belongs to the old folder's run (written off).
    if (CycleHeld()) return -1;
    if (!sigmaExpected_) {
        // A report of a run that an interruption already wrote off.
        SyncLog().debug("call COrvaneDlg::OnSigmaConform - report of an interrupted run ignored");
        return 0;
    }
    if (homeResult != 0) homeResult_ = static_cast<std::int16_t>(homeResult);
    if (awayResult != 0) awayResult_ = static_cast<std::int16_t>(awayResult);
    if (homeResult_ == 0 || awayResult_ == 0) return 0;
    sigmaExpected_ = false;
    bool rootsSame = false;
    bool viewAgrees = false;
    std::string difference;
    {
        std::lock_guard<std::recursive_mutex> edit(app_.treeEditLock);
        plat::MutexHolder trees(app_.treeLock);
        BaseFunc::ComputeFolderChecksum(&app_.DriverTree);
        BaseFunc::ComputeFolderChecksum(&app_.ServerTree);
        rootsSame = app_.DriverTree.data->SameChecksum(*app_.ServerTree.data);
        // What the run did against both sides: the listings as its commits left them.
        viewAgrees = RunViewAgrees(app_.DriverTree, app_.ServerTree, &app_.driverUnknown, &difference);
    }
    // The server side took the cycle's listing (its look, or nothing to send): the next
    // rescan, if one is asked for, goes at once. Not when the run's view of the sides
    // differs: the rescan that asks for serves that, spaced out as it comes again.
    if (awayResult_ == 2 && viewAgrees) serverRescans_.Reset();
    app_.PersistTracer();
    if (rootsSame) reconcileState = 1;

    const phase::SigmaOutcome outcome = phase::DecideSigma(homeResult_, awayResult_, paused.load() != 0,
                                                           g_bNetworkUp.load(), rerunAfterCommit_);
    if (outcome.postGamma) PostMessage(WM_GAMMA_CONFORM, 0, 0);
    rerunAfterCommit_ = false;
    commitState_.exchange(phase::kCommitIdle);
    lastEnd_.settled = true;
    lastEnd_.bothSucceeded = outcome.bothSucceeded;
    lastEnd_.viewAgrees = viewAgrees;
    // The rows the commit threads listed as failed in this run, as their reports count them.
    lastEnd_.commitFailures = app_.failedCommitRows.load() != 0;
    SettleCycleEnd();
    if (outcome.bothSucceeded && !viewAgrees && !app_.emptyHome.Holding()) {
        // Both sides did all they were given, yet the trees they leave differ: the cycle's
        // own records no longer tell the sides apart, so it is built anew from a fresh
        // server listing and the state just saved (a rescan, which the pacer spaces out,
        // so a difference that stays costs a listing now and then, never a loop). Items
        // held for a home found empty differ on purpose: the hold has its own way back.
        SyncLog().alert("call COrvaneDlg::OnSigmaConform - the run's view of the two sides differs at " + difference +
                        ": not in step, the server is listed anew");
        PostMessage(WM_DELTA_CONFORM, kReasonServerRescan, 0);
    }
    TellConflictCopies();
    if (outcome.bothSucceeded) CStateDoingPage::ClearDoingItems();
    shell_.RefreshDetails();
    if (app_.Options().onCycleEnd) app_.Options().onCycleEnd();
    return 0;
}

void COrvaneDlg::SettleCycleEnd() {
    // The local items the program cannot synchronise, and the server items a local link or
    // special file keeps from coming down, are named anew at every settling.
    std::vector<unsynced::HeldServerItem> held;
    {
        plat::MutexHolder trees(app_.treeLock);
        held = unsynced::HeldServerItems(app_.driverUnknown, app_.ServerTree);
    }
    DiskEngineFs disk;
    disk.SetRoot(app_.SyncFolderOnDisk());
    std::vector<SyncDoneItem> rows = unsynced::FailedRows(app_.driverUnknown, disk, held);
    const bool localItemsUnsynced = !rows.empty();
    if (localItemsUnsynced) {
        SyncLog().warn("call COrvaneDlg::SettleCycleEnd - items not synchronised: " + std::to_string(rows.size()) +
                       (held.empty() ? std::string()
                                     : ", of which server items held by a local link or special file: " +
                                           std::to_string(held.size())));
    }
    CStateDoneFailedPage::Renew(unsynced::IsUnsyncedRow, std::move(rows));
    phase::CycleEnd end =
        phase::SettleCycle(lastEnd_.bothSucceeded, lastEnd_.commitFailures, localItemsUnsynced, lastEnd_.viewAgrees);
    // Items held for a home found empty are on one side only: never "in step" meanwhile.
    if (app_.emptyHome.Holding()) end.inStep = false;
    TellHeldItems();
    // A change the watch reported during the run (or queued by the program itself) is not
    // on the server yet: the run's results say nothing of it. Records that wait without a
    // timer to take them up (one that fired before they were queued) get one.
    if (end.inStep && LocalWorkPending()) {
        SyncLog().info("call COrvaneDlg::SettleCycleEnd - local changes wait: not in step until they are applied");
        end.inStep = false;
    }
    if (!changeTimerArmed_ && !changeKept_.load() && LocalChangesQueued()) {
        changeTimerArmed_ = true;
        plat::SetTimer(window_, kTimerLocalChanges, kDebounceMs);
    }
    lastRunFailed_ = end.failed;
    if (end.inStep) serverContentsLost_ = false;
    commitState_.exchange(end.inStep ? phase::kCommitSucceeded : phase::kCommitIdle);
    ShowTrayAfter(phase::TrayEvent::CommitDone, end.inStep);
}

void COrvaneDlg::ResettleCycleEnd() {
    if (!lastEnd_.settled || sigmaExpected_ || pendingReasons_ != 0 || LocalChangesQueued() || CycleHeld() ||
        WorkerRoster::Busy(app_.conformThread) || WorkerRoster::Busy(app_.driverThread)) {
        return;
    }
    SettleCycleEnd();
    shell_.RefreshDetails();
    if (app_.Options().onCycleEnd) app_.Options().onCycleEnd();
}

// ---------------------------------------------------------------- timers

void COrvaneDlg::OnTimer(std::uintptr_t id) {
    switch (id) {
        case kTimerServerPoll: {
            if (CycleHeld()) return;
            SyncLog().debug("call COrvaneDlg::OnTimer - server poll");
            {
                // This poll's listing says anew whether the server can be reached.
                std::lock_guard<std::mutex> hold(troubleLock_);
                relistingOtherHome_ = false;
            }
            ShowTrayAfter(phase::TrayEvent::PollTimer);
            // A sync folder that could not be listed is looked at again at each poll; one in
            // use is checked too, as a folder made unreadable tells the watch nothing, and
            // so is whether the folder at its path is still the one the state was made in
            // (a folder or a link put in its place is not), and whether its path still leads
            // to it (a link there turned to another folder is taken anew by a scan).
            const bool folderLost = !folderUnusable_ && serverState.load() != 0 && !app_.syncFolder.empty() &&
                                    (!plat::fs::CanListDirectory(app_.SyncFolderOnDisk()) ||
                                     !app_.SyncFolderIsStateFolder() || app_.SyncFolderPathMoved());
            if ((folderUnusable_ || folderLost) && !WorkerRoster::Busy(app_.driverThread)) {
                if (const std::string movedTo = folderLost ? SyncFolderMovedTo() : std::string(); !movedTo.empty()) {
                    SyncLog().info("call COrvaneDlg::OnTimer - the sync folder's path now leads to '" +
                                   EscapeForLog(movedTo) + "': scanned again");
                } else if (folderLost) {
                    SyncLog().warn("call COrvaneDlg::OnTimer - the sync folder cannot be listed: scanned again");
                }
                PostMessage(WM_DELTA_CONFORM, kReasonLocalRescan, 0);
            }
            if (lastRunFailed_) changes_.RecordGoneUnreportedItems();
            // The poll lists now, or as soon as no commit run or reconciliation step stands
            // in the way; a listing under way serves it.
            KeepListingDue(phase::ListingEvent::PollFired);
            break;
        }
        case kTimerUnsynced:
            plat::KillTimer(window_, kTimerUnsynced);
            ResettleCycleEnd();
            break;
        case kTimerLocalChanges:
            plat::KillTimer(window_, kTimerLocalChanges);
            changeTimerArmed_ = false;
            if (LocalChangesQueued()) {
                PostMessage(WM_DELTA_CONFORM, kReasonLocalChanges, 0);
            } else {
                // A step took the records up before the timer fired: a cycle that ended
                // meanwhile (not in step while the timer was armed) is settled now.
                ResettleCycleEnd();
            }
            break;
        case kTimerNetwork:
            plat::KillTimer(window_, kTimerNetwork);
            PostMessage(WM_ADAPTER_CHANGE, 0, 0);
            break;
        case kTimerDeferred:
            plat::KillTimer(window_, kTimerDeferred);
            if (CycleHeld()) return;
            workers_.ReapRetired();
            if (pendingReasons_ != 0 && View().conformReady) DealVariant();
            break;
        case kTimerFolderChange: FinishFolderChange(); break;
        case kTimerLocalRescan: TryLocalRescan(); break;
        case kTimerTrayCount:
            plat::KillTimer(window_, kTimerTrayCount);
            // Only while the tray still shows the run: any other state was set since.
            if (syncingShown_ && !Terminating() && !exiting_) ShowTray(phase::TrayState::Syncing);
            break;
        default:
            break;
    }
}

void COrvaneDlg::ResetAdapterTimer() {
    {
        std::lock_guard<std::mutex> hold(throttleLock_);
        if (!adapterThrottle_.Accept(BaseFunc::GetMilliseconds())) return;
    }
    plat::SetTimer(window_, kTimerNetwork, kDebounceMs);
}

// ---------------------------------------------------------------- the server listing

phase::ListingView COrvaneDlg::ListingNow() const {
    phase::ListingView v;
    v.loginWanted = serverState.load() != 0;
    v.paused = paused.load() != 0;
    v.held = CycleHeld() || exiting_;
    CWorkerLoop* server = workers_.Get(Role::Server);
    v.listingBusy = WorkerRoster::Busy(server);
    v.mayStart = server != nullptr && !v.listingBusy && commitState_.load() != phase::kCommitRunning &&
                 !WorkerRoster::Busy(app_.conformThread);
    v.owed = listingOwed_;
    v.pollDueMs = plat::TimerDueInMs(window_, kTimerServerPoll);
    v.pollMs = app_.ServerPollMs();
    return v;
}

void COrvaneDlg::KeepListingDue(phase::ListingEvent event) {
    const phase::ListingPlan plan = phase::PlanListing(event, ListingNow());
    listingOwed_ = plan.owed;
    switch (plan.poll) {
        case phase::ListingPlan::Poll::Arm: plat::SetTimer(window_, kTimerServerPoll, app_.ServerPollMs()); break;
        case phase::ListingPlan::Poll::Kill: plat::KillTimer(window_, kTimerServerPoll); break;
        case phase::ListingPlan::Poll::Keep: break;
    }
    if (plan.start) {
        SyncLog().debug("call COrvaneDlg::KeepListingDue - the server is listed");
        workers_.Run(Role::Server, THREAD_CMD_RUN);
    }
}

std::intptr_t COrvaneDlg::OnServerListingEnd(std::uintptr_t byItself) {
    // A listing made or failed starts the poll period anew; one broken off leaves the poll
    // as it stands (armed whenever a listing is wanted).
    KeepListingDue(byItself != 0 ? phase::ListingEvent::ListingEnded : phase::ListingEvent::Other);
    return 0;
}

void COrvaneDlg::SaveServerListing(const FileNode& listing) {
    UserRoutine::SaveTreeFile(listing, app_.DataFolderUtf8() + "/Server.txt", "服务器列表文件存储", 2);
}

// ---------------------------------------------------------------- network changes

std::intptr_t COrvaneDlg::OnAdapterChange() {
    Debug("OnAdapterChange");
    if (Terminating()) return -1;
    if (!g_bNetworkUp.load()) {
        SyncLog().debug("call COrvaneDlg::OnAdapterChange - Network disconnect");
        ShowTray(phase::TrayState::Offline);
        if (commitState_.load() == phase::kCommitRunning) rerunAfterCommit_ = true;
        return 0;
    }
    SyncLog().debug("call COrvaneDlg::OnAdapterChange - Network connected");
    ShowTray(phase::TrayState::Comparing);
    CThreadOfServer* server = app_.serverThread;
    if (server != nullptr && server->IsAlive() && server->doneEvent.IsSet() && serverState.load() == 1 &&
        commitState_.load() != phase::kCommitRunning) {
        SyncLog().debug("call COrvaneDlg::OnAdapterChange - Begin Login");
        server->PostCommand(THREAD_CMD_RUN);
        ShowTray(phase::TrayState::Connecting);
    }
    if (paused.load() == 0) {
        // No commit run under way: the cycle goes on at once, also after a successful run
        // (changes recorded meanwhile are applied and committed now, not at the next poll).
        // A reconciliation step that runs meanwhile decides at its end.
        if (reconcileState.load() != 0 && commitState_.load() != phase::kCommitRunning) {
            PostMessage(WM_GAMMA_CONFORM, 0, 0);
        }
        ShowTrayAfter(phase::TrayEvent::NetworkUp);
        SyncLog().debug("call COrvaneDlg::OnAdapterChange - Syncing");
    } else {
        ShowTray(phase::TrayState::Paused);
        SyncLog().debug("call COrvaneDlg::OnAdapterChange - Sync Paused");
    }
    return 0;
}

// ---------------------------------------------------------------- pause and resume

void COrvaneDlg::ApplyPause() {
    paused = 1;
    ShowTray(phase::TrayState::Paused);
    tray_.SetPauseForm(true);
    // The poll stops with the message's end (KeepListingDue): a paused cycle lists nothing.
    app_.ResumeEvent().Reset();
    app_.SuspendEvent().Set();
    if (commitState_.load() == phase::kCommitRunning) rerunAfterCommit_ = true;
}

void COrvaneDlg::ApplyResume() {
    paused = 0;
    ShowTrayAfter(phase::TrayEvent::Resume);
    tray_.SetPauseForm(false);
    app_.SuspendEvent().Reset();
    app_.ResumeEvent().Set();
    // No commit run under way: the changes recorded during the pause go on at once, also
    // after a run that had succeeded. Where the reconciliation thread stands is looked at
    // when the decision is taken: a step that runs (or waits to run) then decides at its
    // end, whether or not it does its work.
    if (reconcileState.load() != 0 && commitState_.load() != phase::kCommitRunning) {
        PostMessage(WM_GAMMA_CONFORM, 0, 0);
    }
    // The poll runs again with the message's end (KeepListingDue), whatever the inventory
    // does now. A login that is wanted and not under way is tried at once: its listing is
    // owed and starts as soon as the cycle lets it.
    if (serverState.load() == 1 && !WorkerRoster::Busy(workers_.Get(Role::Server))) listingOwed_ = true;
}

void COrvaneDlg::OnSyncPause(std::uintptr_t byte) {
    Debug("OnSyncPause");
    if (byte == 5) {
        ApplyPause();
    } else if (byte == 6) {
        ApplyResume();
    }
}

// ---------------------------------------------------------------- login start, interruption

void COrvaneDlg::LoginBegin() {
    Debug("LoginBegin");
    loginRefused_ = LoginRefusal::None;
    serverContentsLost_ = false;
    madeAnewTold_ = false;
    holdSince_.reset();
    // A new login starts anew: no question stands, the folder is shown once more (a
    // put-back no listing has shown yet stays known).
    app_.emptyHome.Reset(true);
    questionOpen_ = false;
    folderShown_ = false;
    serverState = 1;
    InterruptConform(2, true);
    app_.WebCloud().SetRenewalPeriod(app_.ServerPollMs());
    // A login the user starts is listed at once, whenever the last rescan was.
    serverRescans_.Reset();
    PostMessage(WM_DELTA_CONFORM, kReasonServerRescan, 0);
}

void COrvaneDlg::LoginRefused(LoginRefusal why) {
    Debug("LoginRefused");
    if (why == LoginRefusal::None) return;
    const bool caFile = why == LoginRefusal::CaFile;
    SyncLog().alert(caFile ? "No login: the CA file the client handed over cannot be used"
                           : "No login: the server address the client handed over is not usable");
    loginRefused_ = why;
    // Whatever ran for an earlier login stops: its server is not the one named now.
    serverState = 0;
    app_.StopWatch();
    InterruptConform(2, true);
    tray_.SetMenu(SyncTray::kMenuLoggedOut);
    ShowLoginRefused();
    if (caFile) {
        const COrvaneApp::CaFileRefusal file = app_.RefusedCaFile();
        shell_.MessageBox("提示信息", std::string(CaFileRefusedNoticeKey(file.state)), {file.path});
    } else {
        shell_.MessageBox("提示信息", std::string(kAddressRefusedNotice));
    }
}

void COrvaneDlg::ShowLoginRefused() {
    tray_.StopAnimation();
    tray_.SetIcon(phase::kIconOffline);
    tray_.SetTooltipText(
        std::string(loginRefused_.load() == LoginRefusal::CaFile ? kCaFileRefusedTooltip : kAddressRefusedTooltip));
}

void COrvaneDlg::InterruptConform(int side, bool wait) {
    Debug("InterruptConform");
    workers_.Break({Role::Conform, Role::Home, Role::Away, side == 1 ? Role::Driver : Role::Server});
    rerunAfterCommit_ = false;
    commitState_.exchange(phase::kCommitIdle);
    // Whatever the broken run still reports belongs to a cycle that starts over.
    sigmaExpected_ = false;

    // A commit thread that does not become idle (at once, without `wait`) is replaced.
    for (const bool away : {false, true}) {
        CWorkerLoop* worker = workers_.Get(away ? Role::Away : Role::Home);
        if (worker == nullptr || !worker->IsAlive()) continue;
        if (!wait || !workers_.WaitIdle(away ? Role::Away : Role::Home, 1000)) workers_.ReplaceCommit(away);
    }

    reconcileState = 0;
    if (side == 1) {
        localListingState = 0;
        return;
    }
    serverListingState = 0;
    if (workers_.Get(Role::Server) == nullptr) return;
    if (!workers_.WaitIdle(Role::Server, 100)) {
        workers_.ReplaceServer();
    } else {
        workers_.Run(Role::Server, 0);
    }
}

void COrvaneDlg::StartDriverTh() {
    Debug("StartDriverTh");
    app_.SetSyncFolder(plat::ToUtf16(Globals().CurrentSyncFolder()));
    app_.AdoptStateFolder();

    workers_.Break({Role::Driver});
    if (!workers_.WaitIdle(Role::Driver, 1000)) workers_.ReplaceDriver();
    // A full scan lists into an empty tree; the unified tree links into the old listing
    // and goes with it (the commit threads are idle after the login's interruption).
    {
        std::lock_guard<std::recursive_mutex> edit(app_.treeEditLock);
        plat::MutexHolder trees(app_.treeLock);
        ResetFileTree(app_.DriverTree, "Driver");
        ResetUniformTree(app_.UniformTree);
    }
    reconcileState = 0;
    localListingState = 0;
    if (!workers_.Run(Role::Driver, 0)) return;
    localScanning = 1;
    WatchBeforeScan();
    workers_.Get(Role::Driver)->PostCommand(THREAD_CMD_RUN);
    ArmLocalRescan();
}

void COrvaneDlg::WatchBeforeScan() {
    // The watch runs before the scan lists: a change made while the scan runs is reported
    // and taken in after it, whatever the scan saw of it. A folder that cannot be watched
    // yet (it does not exist) is watched once a scan has listed it; only the state's folder
    // is watched, never another one put at its path.
    const std::string folder = app_.SyncFolderOnDisk();
    if (!folder.empty() && plat::fs::CanListDirectory(folder) && app_.SyncFolderIsStateFolder()) {
        app_.StartWatch(plat::ToUtf16(folder));
    }
}

void COrvaneDlg::ArmLocalRescan() {
    const std::uint32_t period = app_.LocalRescanMs();
    if (period == 0) {
        plat::KillTimer(window_, kTimerLocalRescan);
    } else {
        plat::SetTimer(window_, kTimerLocalRescan, period);
    }
}

void COrvaneDlg::TryLocalRescan() {
    plat::KillTimer(window_, kTimerLocalRescan);
    const std::uint32_t period = app_.LocalRescanMs();
    if (period == 0 || CycleHeld()) return;
    CThreadOfDriver* driver = app_.driverThread;
    const phase::CycleView v = View();
    const bool idle = driver != nullptr && driver->IsAlive() && driver->doneEvent.IsSet() && v.conformReady &&
                      v.pending == 0 && !v.localQueued && v.commitState != phase::kCommitRunning && !v.paused &&
                      v.localState == 2 && !folderUnusable_.load() && !app_.syncFolder.empty();
    if (!idle) {
        plat::SetTimer(window_, kTimerLocalRescan, std::min(period, kLocalRescanRetryMs));
        return;
    }
    SyncLog().debug("call COrvaneDlg::OnTimer - local rescan");
    driver->PostCommand(THREAD_CMD_RESCAN);
    plat::SetTimer(window_, kTimerLocalRescan, period);
}
