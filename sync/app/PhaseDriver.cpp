/*
 * Pure decision functions that step a sync cycle forward, plus two small stateful helpers. Change
 * and rescan reasons build up in a pending bitmask through RecordReason. InterruptFor turns that
 * mask into break, abort or clear signals for the running conform phase, and PlanChangeStep turns
 * it into the next change step. The other Decide and Plan functions pick later cycle steps and
 * listing polls from plain inputs. The tray functions map events to a TrayState, which the
 * While/With overlays may replace before LookOf gives its look. RestartThrottle remembers its last
 * accepted time, and ModalGuard keeps one slot for the details window and one shared by the
 * account and settings windows.
 */
#include "sync/app/PhaseDriver.h"

#include "sync/common/BaseFunc.h"
#include "sync/engine/FailReasons.h"

namespace phase {

// A rescan supersedes plain changes on the same side. For example, pending kLocalChanges with
// reason kLocalRescan gives just kLocalRescan. Pending kLocalRescan with reason kLocalChanges
// returns pending unchanged.
std::uint32_t RecordReason(std::uint32_t pending, std::uint32_t reason) {
    // Bits outside kAllReasons are ignored, and a reason that masks to zero leaves pending as it
    // was.
    reason &= kAllReasons;
    if (reason == 0) return pending;
    // Rescans are taken from pending and reason together, before either is stripped, so a rescan
    // that is already pending also swallows a change reported later.
    const std::uint32_t rescans = (pending | reason) & (kLocalRescan | kServerRescan);
    if ((reason & kLocalRescan) != 0) pending &= ~kLocalChanges;
    if ((reason & kServerRescan) != 0) pending &= ~kServerChanges;
    if ((rescans & kLocalRescan) != 0) reason &= ~kLocalChanges;
    if ((rescans & kServerRescan) != 0) reason &= ~kServerChanges;
    return pending | reason;
}

// A local rescan breaks every phase except kConformServerChanges, and a server rescan breaks every
// phase except the local-changes and hash phases. Plain changes are absorbed by the phase that
// handles them. For example, kServerChanges during kConformServerChanges yields clearBits =
// kServerChanges with no signal.
ConformInterrupt InterruptFor(std::uint32_t pending, std::uint32_t conformPhase) {
    ConformInterrupt out;
    if ((pending & kLocalRescan) != 0 && conformPhase != kConformServerChanges) out.signalBreak = true;
    if ((pending & kServerRescan) != 0 && conformPhase != kConformLocalChanges && conformPhase != kConformHash) {
        out.signalBreak = true;
    }
    if ((pending & kLocalChanges) != 0) {
        if (conformPhase == kConformLocalChanges) out.clearBits |= kLocalChanges;
        if (conformPhase == kConformHash) out.signalAbort = true;
        if (conformPhase == kConformMatch) out.signalBreak = true;
    }
    if ((pending & kServerChanges) != 0) {
        if (conformPhase == kConformServerChanges) out.clearBits |= kServerChanges;
        if (conformPhase == kConformMatch) out.signalBreak = true;
    }
    return out;
}

// Local changes win over server changes. Whichever bit is chosen comes back with the step so the
// caller knows what it served, and an empty mask gives a default plan.
ChangePlan PlanChangeStep(std::uint32_t pending, std::uint32_t cyclePhase, bool commitBusy) {
    if ((pending & kLocalChanges) != 0) {
        return {cyclePhase == 0 ? ChangeStep::DriverChanges : ChangeStep::ConformDriver, kLocalChanges};
    }
    if ((pending & kServerChanges) != 0) {
        if (cyclePhase == 0) return {ChangeStep::AlphaServer, kServerChanges};
        // Past phase 0, server changes are deferred rather than conformed while a commit is busy.
        return {commitBusy ? ChangeStep::ServerDeferred : ChangeStep::ConformServer, kServerChanges};
    }
    return {};
}

GammaStep DecideGamma(const CycleView& v) {
    // Nothing happens during a running commit or before conform is ready, and pending reasons are
    // dealt with before any phase-driven step.
    if (v.commitState == kCommitRunning || !v.conformReady) return GammaStep::None;
    if (v.pending != 0) return GammaStep::DealVariant;
    if (v.cyclePhase == 1) {
        // Hashing at phase 1 does not need the link to be online or unpaused, whereas matching
        // needs both sides in state 2 and a live, unpaused link.
        if (v.localState == 1) return GammaStep::Hash;
        if (v.localState == 2 && !v.paused && v.online && v.serverState == 2) return GammaStep::Match;
        return GammaStep::None;
    }
    if (v.cyclePhase == 2 && !v.paused && v.online) {
        // Queued local changes are applied before a new conform starts.
        return v.localQueued ? GammaStep::ApplyQueuedChanges : GammaStep::StartConform;
    }
    return GammaStep::None;
}

StartStep DecideStart(bool rootsAgree, bool tasksLeft, bool paused, bool online) {
    // Pause and offline state only withhold a commit. When the roots already agree, the function
    // still rebuilds or reports success.
    if (rootsAgree) return tasksLeft ? StartStep::Rebuild : StartStep::ReportSuccess;
    if (paused || !online) return StartStep::Withheld;
    return StartStep::Commit;
}

bool RootsAgree(const std::string& localRoot, const std::string& serverRoot) {
    // Two empty roots never agree, and the comparison ignores case.
    return !localRoot.empty() && !serverRoot.empty() && BaseFunc::EqualNoCase(localRoot, serverRoot);
}

SigmaOutcome DecideSigma(std::int16_t homeResult, std::int16_t awayResult, bool paused, bool online,
                         bool rerunAfterCommit) {
    SigmaOutcome out;
    // Only a 2 on both sides counts as success, and a 1 on either side counts as failure. Any
    // other values give neither.
    out.bothSucceeded = homeResult == 2 && awayResult == 2;
    const bool failed = homeResult == 1 || awayResult == 1;
    // For example, home 2 and away 1 with rerunAfterCommit set while online and unpaused gives
    // bothSucceeded false and postGamma true.
    out.postGamma = failed && !paused && online && rerunAfterCommit;
    return out;
}

CycleEnd SettleCycle(bool bothSucceeded, bool commitFailuresListed, bool localItemsUnsynced, bool viewAgrees) {
    CycleEnd out;
    // For example, both succeeding with nothing unsynced but a disagreeing view gives inStep false
    // and failed false.
    out.inStep = bothSucceeded && !localItemsUnsynced && viewAgrees;
    // After a full success, failure depends only on unsynced local items; otherwise it depends on
    // whether commit failures were listed.
    out.failed = bothSucceeded ? localItemsUnsynced : commitFailuresListed;
    return out;
}

bool ListingWanted(const ListingView& v) { return v.loginWanted && !v.paused && !v.held; }

bool ListingKept(const ListingView& v) {
    // Holds when listing is not wanted, a listing is running, or the poll is already due.
    return !ListingWanted(v) || v.listingBusy || (v.pollDueMs.has_value() && *v.pollDueMs <= v.pollMs);
}

ListingPlan PlanListing(ListingEvent event, const ListingView& v) {
    ListingPlan plan;
    if (!ListingWanted(v)) {
        // Nothing is owed to a cycle that lists nothing; the next login, resume or the
        // end of the hold arms the poll again.
        if (v.pollDueMs.has_value()) plan.poll = ListingPlan::Poll::Kill;
        return plan;
    }
    // An owed listing carries over from earlier calls until it can be started.
    plan.owed = v.owed;
    // A poll that finds a listing under way is served by it.
    if (event == ListingEvent::PollFired && !v.listingBusy) plan.owed = true;
    // A poll is due once its due time is at or before the current poll time.
    const bool pollDue = v.pollDueMs.has_value() && *v.pollDueMs <= v.pollMs;
    // The poll is armed again when it is absent or not yet due, and always when a listing ends.
    if (!pollDue || event == ListingEvent::ListingEnded) plan.poll = ListingPlan::Poll::Arm;
    // Without mayStart the debt stays owed for the next call.
    if (plan.owed && v.mayStart) {
        plan.start = true;
        plan.owed = false;
    }
    return plan;
}

// Syncing, Connecting and LoggingInAgain use icon 0, and Syncing is the only state with the flag
// set. Failed, folder and login problems also carry a detail text or key.
TrayLook LookOf(TrayState state) {
    switch (state) {
        case TrayState::Synced: return {kIconSynced, false, "Nuvet云盘 同步成功"};
        case TrayState::Syncing: return {0, true, "Nuvet云盘 正在同步..."};
        case TrayState::Comparing: return {kIconComparing, false, "Nuvet云盘 正在对比..."};
        case TrayState::Connecting: return {0, false, "Nuvet云盘 正在连接..."};
        case TrayState::Paused: return {kIconPaused, false, "Nuvet云盘 暂停同步"};
        case TrayState::Offline: return {kIconOffline, false, "Nuvet云盘 离线状态"};
        case TrayState::Unreachable: return {kIconOffline, false, "Nuvet云盘 无法访问服务器"};
        case TrayState::Failed: return {kIconWarning, false, "Nuvet云盘 有项目未能同步", "%d 个项目同步失败"};
        case TrayState::LoggingInAgain: return {0, false, "Nuvet云盘 正在重新登录..."};
        case TrayState::FolderUnusable:
            return {kIconWarning, false, "Nuvet云盘 同步文件夹无法使用", failreason::kSyncFolderUnreadable};
        case TrayState::FolderReplaced:
            return {kIconWarning, false, "Nuvet云盘 同步文件夹的位置上是另一个文件夹", kFolderReplacedWayOut};
        case TrayState::QuestionWaiting:
            return {kIconWarning, false, "Nuvet云盘 服务器上的文件夹已清空", kQuestionWaitingWayOut};
        case TrayState::ServerRefusesLogin:
            return {kIconWarning, false, "Nuvet云盘 服务器拒绝登录", kLoginRefusedWayOut};
    }
    // Reached only for values outside the listed enumerators, which get a default look.
    return {};
}

TrayState WhileQuestionWaits(TrayState state, bool questionWaiting, bool working) {
    if (!questionWaiting) return state;
    switch (state) {
        // A plain Syncing state gives way to the question only while no work is running.
        case TrayState::Syncing: return working ? state : TrayState::QuestionWaiting;
        case TrayState::Synced:
        case TrayState::Comparing:
        case TrayState::Failed: return TrayState::QuestionWaiting;
        // Paused, offline, error and other states keep their own look even while a question waits.
        default: return state;
    }
}

TrayState WhileLoggingInAgain(TrayState state, bool loggingInAgain) {
    // Pause, offline and folder problems keep precedence over a second login.
    if (!loggingInAgain || state == TrayState::Paused || state == TrayState::Offline ||
        state == TrayState::FolderUnusable || state == TrayState::FolderReplaced) {
        return state;
    }
    return TrayState::LoggingInAgain;
}

TrayState WithServerTrouble(TrayState state, bool unreachable) {
    if (!unreachable) return state;
    // Connecting also keeps its state, so an unreachable server shows only once a connection
    // attempt has ended.
    switch (state) {
        case TrayState::Paused:
        case TrayState::Offline:
        case TrayState::Connecting:
        case TrayState::FolderUnusable:
        case TrayState::FolderReplaced: return state;
        default: return TrayState::Unreachable;
    }
}

namespace {
// What the tray settles on once nothing else is under way.
TrayState Settled(const TrayInputs& in) {
    // Folder trouble outranks an unreachable server, which outranks the commit result. Failed
    // needs an idle commit, and anything else, such as a commit still running, reads as Syncing.
    if (in.folderUnusable) return TrayState::FolderUnusable;
    if (in.unreachable) return TrayState::Unreachable;
    if (in.commitState == kCommitSucceeded) return TrayState::Synced;
    if (in.commitState == kCommitIdle && in.lastRunFailed) return TrayState::Failed;
    return TrayState::Syncing;
}
}  // namespace

// nullopt means the tray keeps its current state. Resume settles even while offline, whereas the
// poll timer and server events are ignored while paused or offline.
std::optional<TrayState> TrayAfter(TrayEvent event, const TrayInputs& in) {
    switch (event) {
        case TrayEvent::PollTimer:
            if (!in.online || in.paused) return std::nullopt;
            return Settled(in);
        case TrayEvent::Resume: return Settled(in);
        case TrayEvent::Pause: return TrayState::Paused;
        case TrayEvent::NetworkDown: return TrayState::Offline;
        case TrayEvent::NetworkUp:
            if (in.paused) return TrayState::Paused;
            return Settled(in);
        case TrayEvent::CommitDone:
            if (in.paused || !in.online) return std::nullopt;
            if (in.folderUnusable) return TrayState::FolderUnusable;
            if (in.unreachable) return TrayState::Unreachable;
            // After a commit, the tray goes by bothSucceeded rather than by commitState as Settled
            // does.
            if (in.bothSucceeded) return TrayState::Synced;
            // Failed items are named as failed; a run broken off without any goes again.
            return in.lastRunFailed ? TrayState::Failed : TrayState::Syncing;
        case TrayEvent::CommitStarted: return in.unreachable ? TrayState::Unreachable : TrayState::Syncing;
        case TrayEvent::ServerReach:
            if (in.paused || !in.online) return std::nullopt;
            return Settled(in);
    }
    return std::nullopt;
}

bool RestartThrottle::Accept(std::uint64_t nowMs) {
    // The first call is always accepted. Later calls are refused within kQuietMs of the last
    // accepted one, and also when the clock has gone backwards, which keeps the unsigned
    // subtraction from wrapping. For example, with last_ = 1000, now = 1000 + kQuietMs is refused
    // and one millisecond later is accepted.
    if (accepted_ && (nowMs < last_ || nowMs - last_ <= kQuietMs)) return false;
    accepted_ = true;
    last_ = nowMs;
    return true;
}

ModalGuard::WindowRef* ModalGuard::SlotOf(std::uint32_t command) {
    if (command == kCmdSyncDetails) return &details_;
    // Account change and settings share one slot, so at most one of those windows is tracked at a
    // time.
    if (command == kCmdChangeAccount || command == kCmdSettings) return &account_;
    return nullptr;
}

int ModalGuard::Dispatch(std::uint32_t command, int phaseOfCall, WindowRef window) {
    // Exit closes both tracked windows and forgets their slots.
    if (phaseOfCall == 0 && command == kCmdExit) {
        if (details_ != 0 && actions_.IsLive(details_)) {
            actions_.Hide(details_);
            actions_.Close(details_);
        }
        if (account_ != 0 && actions_.IsLive(account_)) {
            actions_.Close(account_);
            actions_.Hide(account_);
        }
        details_ = 0;
        account_ = 0;
        return 1;
    }
    // Commands without a slot pass through untouched with 1.
    WindowRef* slot = SlotOf(command);
    if (slot == nullptr) return 1;
    const bool live = *slot != 0 && actions_.IsLive(*slot);
    // A handle whose window is gone is forgotten before the phase is handled.
    if (!live) *slot = 0;
    switch (phaseOfCall) {
        case 0:
            // An existing window is raised instead of opening another, and 0 reports that the
            // command was taken.
            if (live) {
                actions_.Raise(*slot);
                return 0;
            }
            return 1;
        case 1:
            // A live window is kept; otherwise the new window is recorded in the slot.
            if (live) return 0;
            *slot = window;
            return 1;
        case 2:
            *slot = 0;
            return 1;
        default:
            return 1;
    }
}

}  // namespace phase
