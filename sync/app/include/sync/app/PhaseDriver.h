#pragma once
// The decisions of the sync cycle's driver, kept apart from the main window so that each
// one can be checked on its own: which pending reasons are recorded, which running
// reconciliation step a new reason interrupts, what the next step is, whether a commit
// run starts, what the tray shows, and the throttle of the debounce timers.
//
// The main window (COrvaneDlg) owns the cycle state and carries these decisions out; the
// functions here only read the values they are given.
#include <cstdint>
#include <optional>
#include <string>

namespace phase {

// Pending-work reasons (bits of the pending word, wParam of WM_DELTA_CONFORM).
inline constexpr std::uint32_t kLocalRescan = 1;   // list the local folder again from scratch
inline constexpr std::uint32_t kServerRescan = 2;  // log in again and list the server from scratch
inline constexpr std::uint32_t kLocalChanges = 4;  // apply the queued local changes
inline constexpr std::uint32_t kServerChanges = 8; // merge a newer server listing
inline constexpr std::uint32_t kAllReasons = 15;

// Running phases of the reconciliation thread (its CONFORM_PHASE word).
inline constexpr std::uint32_t kConformIdle = 0;
inline constexpr std::uint32_t kConformBuild = 1;
inline constexpr std::uint32_t kConformLocalChanges = 2;
inline constexpr std::uint32_t kConformHash = 3;
inline constexpr std::uint32_t kConformServerChanges = 4;
inline constexpr std::uint32_t kConformMatch = 5;

// Commit state word.
inline constexpr std::int32_t kCommitIdle = 0;
inline constexpr std::int32_t kCommitRunning = 1;
inline constexpr std::int32_t kCommitSucceeded = 2;

// The pending word after `reason` arrived: a full rescan absorbs the change bit of its
// side, and a change bit is not recorded while the full rescan of its side is pending.
// Bits other than the four reasons are ignored.
std::uint32_t RecordReason(std::uint32_t pending, std::uint32_t reason);

// What a new pending word does to a reconciliation step that is running in `conformPhase`.
struct ConformInterrupt {
    bool signalBreak = false;
    bool signalAbort = false;
    std::uint32_t clearBits = 0;  // reasons the running step takes care of itself

    bool operator==(const ConformInterrupt&) const = default;
};
ConformInterrupt InterruptFor(std::uint32_t pending, std::uint32_t conformPhase);

// The change step that DealVariant hands out once the full rescans are served.
enum class ChangeStep {
    None,
    DriverChanges,   // THREAD_CMD_CHANGES to the local scan thread (no unified tree yet)
    ConformDriver,   // THREAD_CMD_DRIVER to the reconciliation thread
    AlphaServer,     // post WM_ALPHA_CONFORM (0, 1): the listing becomes the Server tree
    ServerDeferred,  // a commit thread is busy: the next server poll brings the listing again
    ConformServer,   // THREAD_CMD_SERVER to the reconciliation thread
};
struct ChangePlan {
    ChangeStep step = ChangeStep::None;
    std::uint32_t servedBit = 0;  // the bit that is cleared (0 for None)

    bool operator==(const ChangePlan&) const = default;
};
// Bit 4 first; bit 8 only when bit 4 is not set. `commitBusy`: a commit thread is alive
// and not idle.
ChangePlan PlanChangeStep(std::uint32_t pending, std::uint32_t cyclePhase, bool commitBusy);

// The state the cycle decisions look at.
struct CycleView {
    std::uint32_t pending = 0;
    std::uint32_t cyclePhase = 0;   // 0 no unified tree, 1 built, 2 matched
    std::uint32_t localState = 0;   // 0, 1 listed, 2 listed and digested
    std::uint32_t serverState = 0;  // 0, 1 newer listing waiting, 2 ready
    std::int32_t commitState = 0;
    bool paused = false;
    bool online = false;
    bool conformReady = false;      // the reconciliation thread is alive and idle
    bool localQueued = false;       // local change records wait in the queue
};

// The next step after a reconciliation step finished (OnGammaConform). A commit run never
// starts while local changes wait in the queue: the files they name may hold edits the
// trees do not know yet, so the changes are applied first (ApplyQueuedChanges: record
// the local-changes reason and serve it).
enum class GammaStep { None, DealVariant, Hash, Match, StartConform, ApplyQueuedChanges };
GammaStep DecideGamma(const CycleView& view);

// What StartConform does with matched trees.
enum class StartStep {
    Rebuild,        // trees agree but tasks are left: THREAD_CMD_BUILD
    ReportSuccess,  // trees agree, nothing left: WM_SIGMA_CONFORM (2, 2) to itself
    Withheld,       // trees differ but paused or offline: -1
    Commit,         // trees differ: run both commit threads
};
StartStep DecideStart(bool rootsAgree, bool tasksLeft, bool paused, bool online);
// The roots agree when both checksums are known and equal ignoring ASCII case.
bool RootsAgree(const std::string& localRoot, const std::string& serverRoot);

// What OnSigmaConform does once both commit results are in (1 failed, 2 succeeded).
struct SigmaOutcome {
    bool bothSucceeded = false;
    bool postGamma = false;  // a failed side with a rerun wanted: another reconciliation step

    bool operator==(const SigmaOutcome&) const = default;
};
SigmaOutcome DecideSigma(std::int16_t homeResult, std::int16_t awayResult, bool paused, bool online,
                         bool rerunAfterCommit);

// How the end of a cycle settles. In step only when both commit sides succeeded (or the
// trees agreed without a run), the run's own view of both sides agrees (`viewAgrees`:
// RunViewAgrees), and no local item of the user's is left that the program cannot
// synchronise: such an item is not on the server, so the cycle ends failed, as a run with
// failed items does. A run broken off without failed items, or whose view of the sides
// differs, goes again.
struct CycleEnd {
    bool inStep = false;  // the commit state becomes "succeeded"; the tray shows Synced
    bool failed = false;  // the failed list names what is not synchronised (lastRunFailed)

    bool operator==(const CycleEnd&) const = default;
};
CycleEnd SettleCycle(bool bothSucceeded, bool commitFailuresListed, bool localItemsUnsynced, bool viewAgrees);

// ---- the server listing ----

// While a login is wanted or made and the cycle is neither paused nor held (the program
// exits, or a new sync folder waits for the workers), a server listing is always running
// (or queued), owed, or due within one poll period: the poll timer is armed. This is a
// state the window keeps, not an event's side effect: after every message it handles,
// whatever the message was, it looks at where the listing stands and carries out what
// PlanListing says, so no order of login, pause, resume, local changes, commit runs,
// failed, broken-off or replaced inventories can leave the cycle waiting for a listing
// that nobody will make. A poll that finds the cycle too busy to list (a commit run, a
// reconciliation step) leaves the listing owed, and it starts as soon as it may; a
// listing broken off waits for the poll, so a stream of local changes never turns into a
// stream of listings.
struct ListingView {
    bool loginWanted = false;  // the login state is not 0 (a login wanted, or made)
    bool paused = false;
    bool held = false;         // the program exits, or a new sync folder waits
    bool listingBusy = false;  // the inventory has a pass under way or queued
    // A listing may start now: the inventory is idle, no commit run, no reconciliation step.
    bool mayStart = false;
    bool owed = false;         // a poll found the cycle busy and no listing under way
    std::optional<std::uint64_t> pollDueMs;  // until the poll timer fires; none: not armed
    std::uint64_t pollMs = 0;  // the poll period
};
// A listing is wanted: logged in (or a login wanted), not paused, not held.
bool ListingWanted(const ListingView& view);
// The rule holds: no listing is wanted, or one is under way, or the poll is due within
// one poll period.
bool ListingKept(const ListingView& view);

enum class ListingEvent {
    Other,          // any message: the rule is restored
    PollFired,      // the poll timer fired
    ListingEnded,   // an inventory pass ended by itself (a listing made, or a login or
                    // listing that failed): the next one is due a poll period from now
};
struct ListingPlan {
    enum class Poll { Keep, Arm, Kill };
    Poll poll = Poll::Keep;  // Arm: the timer (re)armed at the poll period from now
    bool start = false;      // a listing is handed to the inventory now
    bool owed = false;       // whether a listing is owed from now on

    bool operator==(const ListingPlan&) const = default;
};
ListingPlan PlanListing(ListingEvent event, const ListingView& view);

// ---- tray feedback ----

// Unreachable: a server inventory or a commit run found the server unreachable (or the
// login refused), until a later inventory reads a whole listing. Failed: the last commit
// run ended with failed items and nothing runs now. LoggingInAgain: the server lost the
// session and the program logs in again. FolderUnusable: the last scan could not list the
// sync folder itself (missing, not a folder, no permission), until a scan lists it.
// FolderReplaced: how FolderUnusable shows while another item than the synchronised
// folder stands at its path (the window chooses it; the state machine knows only
// FolderUnusable): the way out is the user's, to choose the folder again or put it back.
// QuestionWaiting: a question to the user (the emptied home's) waits for the answer; the
// window chooses it over the working and settled states, as it does
// ServerRefusesLogin over Unreachable when the server answered but refused the session
// (a login refused, or a lost session that is renewed only at the next poll).
enum class TrayState {
    Synced, Syncing, Comparing, Connecting, Paused, Offline, Unreachable, Failed, LoggingInAgain, FolderUnusable,
    FolderReplaced, QuestionWaiting, ServerRefusesLogin
};

inline constexpr int kIconSynced = 252;
inline constexpr int kIconComparing = 249;
inline constexpr int kIconPaused = 251;
inline constexpr int kIconOffline = 268;  // also the icon of the first start ("connecting")
inline constexpr int kIconWarning = 270;

struct TrayLook {
    int icon = 0;          // fixed icon, 0 = animation or unchanged
    bool animate = false;  // the syncing animation
    const char* tooltipKey = "";
    // The tooltip's second line: Failed's count of failed items ("%d"); Unreachable's is
    // the reason, which the caller supplies.
    const char* detailKey = "";
};
TrayLook LookOf(TrayState state);
// FolderReplaced's second line: what the user can do (a key of the language table).
inline constexpr const char* kFolderReplacedWayOut = "请在客户端重新选择文件夹（同步 > 更改目录），或放回原来的文件夹";
// QuestionWaiting's second line: what the user can do.
inline constexpr const char* kQuestionWaitingWayOut = "有一个问题等待您的回答";
// ServerRefusesLogin's second line: what the program does, and the user's way out.
inline constexpr const char* kLoginRefusedWayOut = "下次检查时将重新登录；如果一直如此，请在客户端重新登录";

// The state the tray shows for `state` while a question waits for the user's answer: the
// settled states, and Syncing while no work is under way (`working`: a commit run, or
// local changes kept and not yet applied), give way to QuestionWaiting, what the user can
// act on; pause, offline, the first connection, a server that cannot be reached or
// refuses the login, a login again and a sync folder that cannot be used keep their own
// look (the window adds the question as the second line where it can).
TrayState WhileQuestionWaits(TrayState state, bool questionWaiting, bool working);

// The state the tray shows for `state` while the server cannot be reached: the working
// and settled states give way to Unreachable; pause, offline, the first connection and a
// sync folder that cannot be used keep their own look.
TrayState WithServerTrouble(TrayState state, bool unreachable);
// The state the tray shows for `state` while the program logs in again after the server
// lost the session: every state but pause and offline gives way to LoggingInAgain (the
// server answered, so an earlier unreachable one is out of date).
TrayState WhileLoggingInAgain(TrayState state, bool loggingInAgain);

// Moments at which the tray changes.
enum class TrayEvent {
    PollTimer,     // timer 100
    Resume,        // pause lifted (menu or pipe)
    Pause,
    NetworkDown,
    NetworkUp,     // the final look after a network return
    CommitDone,    // both commit results in
    CommitStarted,
    ServerReach,   // the server was found unreachable, or answers again
};
struct TrayInputs {
    std::int32_t commitState = 0;
    bool paused = false;
    bool online = false;
    bool bothSucceeded = false;  // CommitDone only
    bool unreachable = false;    // the server cannot be reached
    bool lastRunFailed = false;  // the last commit run ended with failed items listed
    bool folderUnusable = false; // the last scan could not list the sync folder
};
// The state the tray takes at the event; none when it keeps its look.
std::optional<TrayState> TrayAfter(TrayEvent event, const TrayInputs& in);

// ---- debounce ----

// Accepts a restart of a debounce timer unless the last accepted one is 500 ms or less
// ago (or in the future). The first call is always accepted.
class RestartThrottle {
public:
    static constexpr std::uint64_t kQuietMs = 500;
    bool Accept(std::uint64_t nowMs);
    void Reset() { accepted_ = false; }

private:
    bool accepted_ = false;
    std::uint64_t last_ = 0;
};

// ---- the guard of the single modal windows ----

// Guarded commands.
inline constexpr std::uint32_t kCmdSyncDetails = 32776;
inline constexpr std::uint32_t kCmdChangeAccount = 32778;
inline constexpr std::uint32_t kCmdSettings = 32780;
inline constexpr std::uint32_t kCmdExit = 32781;

// Keeps at most one modal window per guarded command: one slot for the sync-details
// window (32776), one shared by change account (32778) and settings (32780). Windows are
// named by opaque non-zero ids; `isLive` tells whether an id still names a window.
class ModalGuard {
public:
    using WindowRef = std::uint64_t;
    struct Actions {
        virtual ~Actions() = default;
        virtual bool IsLive(WindowRef window) = 0;
        virtual void Raise(WindowRef window) = 0;
        virtual void Hide(WindowRef window) = 0;
        virtual void Close(WindowRef window) = 0;  // posts a close request
    };

    explicit ModalGuard(Actions& actions) : actions_(actions) {}
    // Phase 0 query, 1 enter, 2 leave; see the window's NonReentrantDispatch.
    int Dispatch(std::uint32_t command, int phaseOfCall, WindowRef window);
    WindowRef DetailsWindow() const { return details_; }
    WindowRef AccountWindow() const { return account_; }

private:
    WindowRef* SlotOf(std::uint32_t command);
    Actions& actions_;
    WindowRef details_ = 0;
    WindowRef account_ = 0;
};

}  // namespace phase
