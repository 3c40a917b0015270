#pragma once
// The sync program's hidden main window: the state machine of the sync cycle. It owns
// the tray icon, receives the workers' messages, the timer of the recorded local changes,
// the client's commands over the pipes and the login results, and tells the worker roster
// (WorkerRoster.h, the application object's) when to start, replace or stop a worker.
//
// Threads. Every handler runs on the window's own thread (the one that runs its message
// loop). Calls that other threads make into the window become messages: the
// reconciliation thread's step-finished call (OnGammaConform), the login results of the
// server-inventory thread, the watcher's requests to replace the commit-to-server thread.
// The workers' sends (WM_SIGMA_CONFORM, WM_DEVICE_SCAN_FINISHED) are synchronous, except
// while the roster waits on the window's thread for a worker to stop or become idle: then
// a send is delivered like a post, so the two never wait for each other.
//
// Parts. The window carries out the cycle (OrvaneDlgCycle.cpp, decisions in
// PhaseDriver.h) and owns two member objects with contracts of their own: the local
// change recording (LocalChangeRecorder.h), which is the sync folder's watch handler and
// runs on the watcher's notification thread, touching only the change queue, the
// operation records, worker events, the note of a kept change (kWmChangeKept, after which
// the window arms timer 101) and the request to replace the commit-to-server thread
// (kWmReplaceAway); and the
// link with the client program (ClientLink.h: pipes, login hand-over, folder choice,
// language, flag query), called from the window's message handlers. The message map stays
// here: every message reaches WindowProc, which hands it to the part it belongs to.
//
// Cycle state (see PhaseDriver.h for the decisions): the words the workers write too live
// in SyncWindow (reconcileState = the cycle phase, localListingState, serverListingState,
// serverState = the login state, paused, localScanning); the commit state is an atomic of
// its own; the pending reasons, the commit results and the rerun flag are the window
// thread's alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/CaFile.h"
#include "platform/msgloop/MessageLoop.h"
#include "platform/waitable.h"
#include "sync/app/ClientLink.h"
#include "sync/app/LocalChangeRecorder.h"
#include "sync/app/Login.h"
#include "sync/app/PhaseDriver.h"
#include "sync/app/RescanPacer.h"
#include "sync/app/WorkerRoster.h"
#include "sync/engine/EngineContext.h"
#include "sync/engine/FailReasons.h"
#include "sync/engine/ThreadOfServer.h"

class COrvaneApp;
class CThread;
class SyncShell;
class SyncTray;

// Message numbers the window uses besides those of SyncMessages.h.
namespace orvane {
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kWmCopyData = 0x004A;
// Timer ids.
inline constexpr std::uintptr_t kTimerServerPoll = 100;
inline constexpr std::uintptr_t kTimerLocalChanges = 101;
inline constexpr std::uintptr_t kTimerNetwork = 102;
inline constexpr std::uintptr_t kTimerDeferred = 103;  // pending work that waits for idle workers
inline constexpr std::uintptr_t kTimerFolderChange = 104;  // a new folder that waits for idle workers
inline constexpr std::uintptr_t kTimerUnsynced = 105;  // items that cannot be synchronised came or went
inline constexpr std::uintptr_t kTimerLocalRescan = 106;  // the local rescan at intervals
inline constexpr std::uintptr_t kTimerTrayCount = 107;  // the tooltip's count of items left while syncing
// A rescan that found the cycle busy is tried again after this long (or its period, if shorter).
inline constexpr std::uint32_t kLocalRescanRetryMs = 2000;
inline constexpr std::uint32_t kDebounceMs = 1000;
inline constexpr std::uint32_t kDeferredRetryMs = 100;
// Private messages: the watcher asks for the commit-to-server thread to be replaced; the
// login notice of the web-API object; the web-API object logs in again after the server
// lost the session (wParam 1 as it starts; wParam 0 as it ends, lParam its status: 0 a new
// session, else why not).
inline constexpr std::uint32_t kWmReplaceAway = 0x8000 + 0x30;
inline constexpr std::uint32_t kWmLoginNotice = 0x8000 + 0x31;
inline constexpr std::uint32_t kWmSessionRenewal = 0x8000 + 0x32;
// The user answered the question about a home found empty: wParam 0 "Remove", 1 "Keep".
inline constexpr std::uint32_t kWmEmptyHomeAnswer = 0x8000 + 0x33;
// The watch kept a report of a local change: the window arms the change timer and the
// tray leaves "in step" (posted once until handled, however many reports come meanwhile).
inline constexpr std::uint32_t kWmChangeKept = 0x8000 + 0x34;
// The payload of kWmLoginNotice: the box's caption and text (keys of the language table)
// and the text's arguments.
struct LoginNotice {
    std::string caption;
    std::string textKey;
    std::vector<std::string> arguments;
};
// Menu commands.
inline constexpr std::uint32_t kCmdOpenLocalFolder = 32774;
inline constexpr std::uint32_t kCmdOpenWebCloud = 32775;
inline constexpr std::uint32_t kCmdSyncDetails = 32776;
inline constexpr std::uint32_t kCmdSyncControl = 32777;
inline constexpr std::uint32_t kCmdChangeAccount = 32778;
inline constexpr std::uint32_t kCmdCheckUpdate = 32779;
inline constexpr std::uint32_t kCmdSettings = 32780;
inline constexpr std::uint32_t kCmdExit = 32781;
inline constexpr std::uint32_t kCmdUnloginWebCloud = 32810;
inline constexpr std::uint32_t kCmdUnloginExit = 32811;
inline constexpr std::uint32_t kCmdAbout = 32815;
// The tray's tooltip and the notice of a login refused for its server address, and for
// its CA file (keys of the language table).
inline constexpr std::string_view kAddressRefusedTooltip = "Nuvet云盘 服务器地址无效";
inline constexpr std::string_view kAddressRefusedNotice = "服务器地址无效，没有登录。请在客户端检查服务器地址。";
inline constexpr std::string_view kCaFileRefusedTooltip = "Nuvet云盘 CA 文件无法使用";
// The notice of a login refused for its CA file says why; its "%s" is the file, last in
// the text, so that a long path cut in the box never cuts the reason away.
std::string_view CaFileRefusedNoticeKey(http::CaFileState state);
// Another item than the synchronised folder stands at the sync folder's path: the notice
// (a key of the language table). A folder that cannot be read keeps the scan's notice.
inline constexpr std::string_view kFolderReplacedNotice =
    "同步文件夹的位置上现在是另一个文件夹（或链接），它不是已同步的文件夹，因此其中的内容不会同步，两边都不会删除任何项目。请在客户端重新选择同步文件夹（同步 > 更改目录），或把原来的文件夹放回原处。";
// The server listed the home folder empty against the synchronised state: the tray's
// second line (until the cycle is in step again) and the notice (keys of the language
// table).
inline constexpr std::string_view kServerContentsLostTray = "服务器上已看不到文件夹的内容，本地文件已保留";
inline constexpr std::string_view kServerContentsLostNotice =
    "服务器上已看不到同步文件夹的内容。本地文件已保留，并重新上传到服务器。";
// The home the state was made against is gone and another one is listed (made anew): the
// notice.
inline constexpr std::string_view kHomeMadeAnewNotice =
    "服务器上的云盘文件夹已重新建立。本地文件已保留，并上传到新的文件夹。";
// Local versions were kept as conflict copies beside their items while a commit run was
// made (ConflictCopies.h): the notice at its end, for one copy (its "%s" the copy's path)
// and for several (the count, then the first copy's path). The copies keep the name the
// program always gives them; the notice says where they are and what to do.
inline constexpr std::string_view kConflictCopyNotice =
    "文件在本地和服务器上都有改动。您的版本已另存为旁边的“%s”并上传；原文件现为服务器的版本。";
inline constexpr std::string_view kConflictCopiesNotice =
    "%s 个项目在本地和服务器上都有改动。您的版本已另存为各自旁边的 .bak 副本（如“%s”）并上传；原项目现为服务器的版本。";
// On a desktop, the home listed empty: the question (its "%s" the number of items), its
// two answers, and the tray's second line while it waits.
inline constexpr std::string_view kEmptiedHomeQuestion =
    "服务器上已没有同步文件夹中的任何文件（%s 个项目）。是否也将本地副本移到回收站？选择“保留”会把它们重新上传到服务器。";
// The same question where the server holds files under the names of held ones (a home made
// anew from older copies): the items it lacks, the files of the same names it holds, and,
// where some of those are other versions than the user's, how many and the first of them.
inline constexpr std::string_view kEmptiedHomeQuestionSameVersions =
    "服务器上已没有同步文件夹中的 %s 个项目；它另有 %s 个同名文件，与您的版本相同。是否也将本地副本移到回收站？选择“保留”会把服务器上没有的项目重新上传。";
inline constexpr std::string_view kEmptiedHomeQuestionOtherVersions =
    "服务器上已没有同步文件夹中的 %s 个项目；它另有 %s 个同名文件，其中 %s 个与您的版本不同（如“%s”）。是否也将本地副本移到回收站？选择“保留”会保留您的版本并上传，服务器上不同的版本另存为旁边的冲突副本。";
inline constexpr std::string_view kEmptiedHomeRemove = "移到回收站";
inline constexpr std::string_view kEmptiedHomeKeep = "保留";
inline constexpr std::string_view kQuestionWaitingTray = "有一个问题等待您的回答";
// The tooltip's second line while a run has items left (its "%d" the count).
inline constexpr std::string_view kItemsLeftTray = "还有 %d 个项目等待同步";
// How often the count of items left is brought up to date while syncing.
inline constexpr std::uint32_t kTrayCountMs = 2000;
// The question box's title.
inline constexpr std::string_view kEmptiedHomeQuestionTitle = "需要您的回答";
// A home made anew an hour or more after the last put-back, or the hour of a hold of one
// ended: the local items go up to the home listed now, once more; the notice.
inline constexpr std::string_view kHomeMadeAnewAgainNotice =
    "服务器又新建了云盘文件夹，距上次重新上传已满一小时。本地文件已保留，并再次上传到新的文件夹；此后一小时内再新建的文件夹不会再收到上传。如果这种情况反复出现，请联系服务器管理员。";
// A hold where nobody is asked has lasted a whole poll period: what it holds, why, and
// what the user can do (the notice, once after each put-back). Made anew soon: its "%s"
// the number of items held, then the minutes until the hour ends. Emptied again: the
// number of items held.
inline constexpr std::string_view kItemsHeldForNewHomeNotice =
    "服务器在文件重新上传后不久又新建了云盘文件夹。为避免反复上传，本地的 %s 个项目以及您对它们的修改暂不上传，约 %s 分钟后会上传到新的文件夹。本地文件都已保留。如果服务器上的文件夹不应改变，请联系服务器管理员。";
inline constexpr std::string_view kItemsHeldForEmptiedHomeNotice =
    "服务器上又看不到刚重新上传的文件了。为避免反复上传，本地的 %s 个项目以及您对它们的修改暂不上传，直到服务器再次列出它们。本地文件都已保留。如果是您清空了云盘，可以删除本地文件；否则请联系服务器管理员。";
// A question about an emptied home was open when the program last ended: it counted as
// "Keep"; the notice at the next start.
inline constexpr std::string_view kQuestionOpenAtExitNotice =
    "上次退出程序时，关于云盘被清空的问题尚未回答，已按“保留”处理：本地文件已保留，并重新上传到服务器。";
// One side listed anew: what a rescan resets and whom it restarts (OrvaneDlgCycle.cpp).
struct RescanSide;
}  // namespace orvane

class COrvaneDlg final : public SyncWindow, public ServerInventoryHost, public LoginWindow {
public:
    explicit COrvaneDlg(COrvaneApp& app);
    ~COrvaneDlg() override;
    COrvaneDlg(const COrvaneDlg&) = delete;
    COrvaneDlg& operator=(const COrvaneDlg&) = delete;

    // Creates the window on the calling thread's loop, tells `onCreated` its id,
    // initialises it and runs it until it ends (exit command, pipe exit). The modal
    // result; -1 when the initialisation failed.
    int DoModal(plat::MessageLoop& loop, const std::function<void(plat::WindowId)>& onCreated);
    plat::WindowId Window() const { return window_; }

    // ---- SyncWindow ----
    bool PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    std::intptr_t SendMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void OnGammaConform(std::uintptr_t wParam, std::intptr_t lParam) override;

    // ---- ServerInventoryHost ----
    bool LoginCredentials(std::u16string& account, std::u16string& password) override;
    void OnLoginResult(bool success) override;
    void SaveServerListing(const FileNode& listing) override;

    // ---- LoginWindow ----
    void LoginBegin() override;
    void LoginRefused(LoginRefusal why) override;

    // Called on the network monitor's thread when the network flag changed.
    void ResetAdapterTimer() override;

    // ---- state for observers (any thread) ----
    std::int32_t CommitState() const { return commitState_.load(); }
    // In step: the last cycle ended with both sides' runs successful, no item failed, no
    // local item of the user's left that cannot be synchronised (phase::SettleCycle), no
    // kept local change waited then or has been recorded since (LocalWorkPending), and the
    // server can be reached.
    bool InStep() const {
        return commitState_.load() == phase::kCommitSucceeded && !ServerTrouble() && !loggingInAgain_.load();
    }
    // The sync folder cannot be listed (the tray says so) until a scan lists it again.
    bool FolderUnusable() const { return folderUnusable_.load(); }
    // While the folder cannot be used: another item than the synchronised folder stands at
    // its path (the tray, the failed list and the box say so, and how to go on).
    bool FolderReplaced() const { return folderUnusable_.load() && folderReplaced_.load(); }
    // The server lost the session and the program logs in again (the tray and the running
    // page say so meanwhile).
    bool LoggingInAgain() const { return loggingInAgain_.load(); }
    // A question to the user (about a home found empty) waits for the answer.
    // A question about an emptied home is on the screen and still stands: one a listing
    // ended meanwhile (the home lists the items again) waits for nothing, whatever its box
    // still shows, and its answer changes nothing.
    bool QuestionWaiting() const;
    // The server answered but refused the session: a login it refused, or a lost session
    // that is renewed only at the next poll (the tray says so, not that it cannot be
    // reached).
    bool ServerRefusesLogin() const;
    // Why the server cannot be reached, since a server inventory or a commit run found it
    // so (or the login was refused) and until an inventory reads a whole listing again;
    // none while it answers.
    std::optional<FailReason> ServerTrouble() const;
    int Language() const { return link_.Language(); }

    // The handler of the sync folder's watch (COrvaneApp::StartWatch).
    LocalChangeRecorder& ChangeRecorder() { return changes_; }

private:
    friend class COrvaneApp;

    // Message dispatch.
    plat::MsgResult WindowProc(plat::Message& message);
    void OnCommand(std::uint32_t command);
    bool OnInitDialog();
    void OnTimer(std::uintptr_t id);

    // ---- menu commands ----
    void OnOpenLocalFolder();
    void OnOpenWebCloud();
    void OnSyncDetails();
    void OnSyncControl();
    void OnChangeAccount();
    void OnCheckUpdate();
    void OnAbout();
    void OnUnloginWebCloud();
    void OpenServerInBrowser();
    enum class ExitKind { Menu, Pipe, NotLoggedIn };
    void OnCloudExit(ExitKind kind);

    // ---- the cycle ----
    std::intptr_t OnDeviceScanFinished(std::uintptr_t wParam, std::intptr_t lParam);
    // A full scan could not list the sync folder: the failed list, the tray and the
    // commit state say so until a scan lists it.
    void OnFolderUnusable();
    // The folder the sync folder's path leads to now, where that is another folder than
    // the one the path led to when it was last followed (a link at the path or above it
    // turned to the folder's new place); empty otherwise, also where it leads to no folder.
    std::string SyncFolderMovedTo() const;
    // A scan or an intake found the sync folder gone (or another item at its place) where
    // the path led before: where the path leads to a folder elsewhere now, that is logged
    // and the folder is scanned again there (true), before anything is told; the scan of
    // the new place tells what it finds. False where the path leads nowhere new.
    bool FollowMovedSyncFolder(const char* handler);
    std::intptr_t OnAllFilesHash(std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t OnAlphaConform(std::uintptr_t localReady, std::intptr_t serverReady);
    std::intptr_t OnDeltaConform(std::uintptr_t reason, std::intptr_t lParam);
    // `report`: 0, or kGammaStepWithoutWork for the end of a step that did not do its work.
    std::intptr_t OnGammaStep(std::uintptr_t report);
    std::intptr_t OnSigmaConform(std::uintptr_t homeResult, std::intptr_t awayResult);
    std::intptr_t OnAdapterChange();
    // WM_SERVER_REACH: the server found unreachable (with the status that says why) or
    // answering again; the tray and an open sync-details window follow.
    std::intptr_t OnServerReach(std::uintptr_t reached, std::intptr_t status);
    // kWmSessionRenewal: a login again starts, or ends with its status; the tray, an open
    // sync-details window and the server's reach follow.
    void OnSessionRenewal(std::uintptr_t starts, std::intptr_t status);
    // WM_SERVER_CONTENTS_LOST (`how`: kLostPutBack, kLostAsk, kLostOtherHome,
    // kLostAnewAgain): the server showed the home folder empty, or another home, and the
    // local items were kept: the log, the tray (until the cycle is in step again) and a
    // notice say so; on a desktop an emptied home asks the user first (AskAboutEmptiedHome).
    void OnServerContentsLost(std::uintptr_t how);
    // At a cycle's end: a hold of an emptied or new home where nobody is asked that has
    // stood a whole poll period is told once (EmptyHomeGuard::TakeHoldNotice), headless too.
    void TellHeldItems();
    // At a login: a question about an emptied home that was open when the program last
    // ended is told of, once per account in a run, before any question of this run.
    void TellQuestionOpenAtExit();
    // The end of a commit run: the conflict copies made since the last one are told in one
    // notice (and the log), however many there are; none, nothing is said.
    void TellConflictCopies();
    // The question about a home found empty: shown without holding anything; the tray says
    // it waits. Nobody to ask: the answer is "Keep".
    void AskAboutEmptiedHome();
    // kWmEmptyHomeAnswer: "Remove" moves the held local items to the desktop's trash,
    // "Keep" puts them back; then the local folder is listed anew, which drops the records
    // of what went to the trash and builds the cycle again. An answer to a question that
    // ended meanwhile (the home lists the items again) does nothing.
    void OnEmptyHomeAnswer(std::uintptr_t answer);
    void DealVariant();
    // Resets one side's listing (what the side says) and restarts its lister once the
    // workers that use the trees are idle; false (retried on a timer) while they break off.
    bool Rescan(const orvane::RescanSide& side);
    // Whether a server rescan asked for now may run (RescanPacer); false, logged, when it
    // comes too soon after the last one.
    bool TakeServerRescan();
    // The longest wait between two server rescans, in poll periods.
    static constexpr std::uint64_t kRescanGapPolls = 8;
    // The step the cycle takes from where it stands (the decision of OnGammaConform).
    // Taken while the reconciliation thread is busy (a step runs or waits in its queue),
    // it hands out nothing and is owed to the end of that step (decisionOwed_).
    void ChooseNextStep();
    bool LocalChangesQueued() const;
    int StartConform();
    void InterruptConform(int side, bool wait);
    void StartDriverTh();
    // Starts the sync folder's watch ahead of a full scan, when the folder can be listed.
    void WatchBeforeScan();
    // The local rescan at intervals (LocalRescan.h): ArmLocalRescan starts its period
    // anew (a full scan was just asked for); TryLocalRescan, at the period's end, hands
    // it to the idle local scan thread, or tries again shortly while the cycle is busy
    // (a step, a commit run, pending reasons or queued changes), so it never holds the
    // cycle. Neither runs while the profile turns the rescan off.
    void ArmLocalRescan();
    void TryLocalRescan();
    phase::CycleView View() const;
    // The server listing's rule (PhaseDriver.h, ListingView): where the listing stands,
    // and the one road that keeps it running, owed or due. KeepListingDue runs after every
    // message the window's loop hands it (and for the poll timer and the end of an
    // inventory pass, with that event); it arms or kills the poll timer and hands the
    // inventory an owed listing.
    phase::ListingView ListingNow() const;
    void KeepListingDue(phase::ListingEvent event = phase::ListingEvent::Other);
    // WM_SERVER_LISTING_END: an inventory pass ended (`byItself` 0: broken off).
    std::intptr_t OnServerListingEnd(std::uintptr_t byItself);
    void ShowTray(phase::TrayState state);
    // The tray of a refused login (its server address, its CA file): offline icon, the
    // refusal's own tooltip.
    void ShowLoginRefused();
    void ShowTrayAfter(phase::TrayEvent event, bool bothSucceeded = false);
    // A change waits: a succeeded commit state drops to idle and the tray shows syncing.
    void LeaveInStep();
    // Local work the cycle has not taken up: a kept watch report the window has not
    // handled yet, the change timer armed, or change records queued. O(1): flags and the
    // queue's emptiness, never a walk over the items.
    bool LocalWorkPending() const;
    // kWmChangeKept: the first kept report since the last one handled arms the change
    // timer (the cycle takes the queue up once the folder is quiet for kDebounceMs) and
    // takes the tray out of "in step" at once.
    void OnChangeKept();
    // The end of a cycle from its commit results (kept in lastEnd_) and the local items
    // that cannot be synchronised now: the failed list, the commit state and the tray.
    void SettleCycleEnd();
    // Items that cannot be synchronised came or went with no change to apply, or the change
    // timer found nothing left to apply: a settled cycle is settled again (one under way
    // settles at its end).
    void ResettleCycleEnd();
    bool Terminating() const;

    // ---- the client link's messages that reach the cycle ----
    std::intptr_t OnloginSuccess();
    void OnPipeOpenFolder();
    void OnPipeShowDetails();
    void OnSyncPause(std::uintptr_t byte);
    void OnPipeChooseFolder();
    // The chosen folder is taken once every worker is idle; until then the busy ones are
    // told to break off and the timer looks again.
    void FinishFolderChange();
    void ApplyFolderChange(const std::u16string& folder);
    // The cycle hands out no work: the program exits, or a new folder waits.
    bool CycleHeld() const;
    void ApplyPause();
    void ApplyResume();
    void OpenSyncFolderInShell();

    // ---- local changes ----
    // Replaces the commit-to-server thread unless it becomes idle shortly (the recorder
    // asks when a change met its recorded operation).
    void ReplaceAwayIfBusy();

    // ---- the guard of the single modal windows ----
    // The windows the guard keeps single, as the shell shows them.
    class ModalWindows final : public phase::ModalGuard::Actions {
    public:
        explicit ModalWindows(SyncShell& shell) : shell_(shell) {}
        bool IsLive(phase::ModalGuard::WindowRef window) override;
        void Raise(phase::ModalGuard::WindowRef window) override;
        void Hide(phase::ModalGuard::WindowRef window) override;
        void Close(phase::ModalGuard::WindowRef window) override;

    private:
        SyncShell& shell_;
    };
    int NonReentrantDispatch(std::uint32_t command, int phaseOfCall, phase::ModalGuard::WindowRef window);

    bool OnWindowThread() const;

    COrvaneApp& app_;
    WorkerRoster& workers_;
    SyncShell& shell_;
    SyncTray& tray_;
    plat::WindowId window_ = plat::kNoWindow;
    std::thread::id windowThread_;

    // Cycle state of the window's thread.
    std::atomic<std::int32_t> commitState_{0};
    bool rerunAfterCommit_ = false;
    std::int16_t homeResult_ = 0;
    std::int16_t awayResult_ = 0;
    std::uint32_t pendingReasons_ = 0;
    // A decision found the reconciliation thread busy: the end of its step decides again,
    // also when that step did not do its work (a resume or a network return that came
    // while a step ran must not be lost when the step then breaks off or applies nothing).
    bool decisionOwed_ = false;
    // A poll (or a resume with a login wanted) found the cycle too busy to list: the
    // listing starts as soon as it may (KeepListingDue).
    bool listingOwed_ = false;
    bool sigmaExpected_ = false;  // a commit run (or its stand-in report) is under way
    // The last cycle ended with failed items listed: a commit run's, or local items that
    // cannot be synchronised where it would otherwise have been in step (until the next
    // run starts or a cycle ends in step).
    bool lastRunFailed_ = false;
    // The last full scan could not list the sync folder itself (OnFolderUnusable), until
    // one lists it.
    std::atomic<bool> folderUnusable_{false};
    // Why, as the last OnFolderUnusable found: another item stands at the folder's path.
    std::atomic<bool> folderReplaced_{false};
    // The server showed the home folder empty and the local items go up again
    // (OnServerContentsLost), until a cycle ends in step or a login begins.
    bool serverContentsLost_ = false;
    // A question about the home found empty waits for the user's answer.
    std::atomic<bool> questionOpen_{false};
    // The watch kept a report and kWmChangeKept is on its way (set on the watcher's thread,
    // cleared by the window as it handles the message).
    std::atomic<bool> changeKept_{false};
    // The change timer (kTimerLocalChanges) is armed (window thread only).
    bool changeTimerArmed_ = false;
    // The tray shows a run (TrayState::Syncing) since its last change: the count of items
    // left is brought up to date (kTimerTrayCount).
    bool syncingShown_ = false;
    // The user was told of a home made anew: once per login the client hands over.
    bool madeAnewTold_ = false;
    // Since when (steady milliseconds) the cycles hold items of the server's home where
    // nobody is asked, while they do.
    std::optional<std::uint64_t> holdSince_;
    // The question marks already looked for in this run (one per account).
    std::set<std::string> questionMarksSeen_;
    // The sync folder was shown in the file manager for the login the client handed over:
    // the logins that follow (a rescan, another home) do not open it again.
    bool folderShown_ = false;
    // The commit results of the last cycle's end, while it stands (no cycle under way).
    struct LastEnd {
        bool settled = false;
        bool bothSucceeded = false;
        bool commitFailures = false;
        bool viewAgrees = true;  // the run's own view of both sides agreed (RunViewAgrees)
    } lastEnd_;
    // The status that found the server unreachable, 0 while it answers (ServerTrouble).
    mutable std::mutex troubleLock_;
    std::uint32_t troubleStatus_ = 0;
    // A login again named another home folder, and the inventory lists the server anew: the
    // calls that fail with 401 meanwhile met that login, not a server that cannot be
    // reached. Set until the server answers again, or fails otherwise, or the next poll.
    bool relistingOtherHome_ = false;
    // A login again after the server lost the session is under way.
    std::atomic<bool> loggingInAgain_{false};
    bool exiting_ = false;
    // The exit is the user's choice in this program's menu: the client is told before
    // the program ends, so that it does not report a failure.
    bool exitChosen_ = false;
    // A folder the user chose that waits until every worker is idle.
    std::optional<std::u16string> folderChange_;
    // The open sync-details window was opened through the pipe (a language change ends it).
    bool detailsFromPipe_ = false;
    // The last login handed over named no usable server or CA file: the tray keeps saying
    // so (a pause aside) until a usable one is handed over.
    std::atomic<LoginRefusal> loginRefused_{LoginRefusal::None};

    std::mutex throttleLock_;
    phase::RestartThrottle adapterThrottle_;
    // Spaces out the server rescans that listings the cycle cannot take ask for (window
    // thread only).
    RescanPacer serverRescans_;

    ModalWindows modalWindows_;
    phase::ModalGuard guard_{modalWindows_};
    ClientLink link_;
    // Last, so destroyed first: its watch ends before the members its hooks use go.
    LocalChangeRecorder changes_;
};
