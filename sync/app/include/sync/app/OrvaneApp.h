#pragma once
// The sync program's application object: one per process, alive for the whole run.
//
// Start-up (InitInstance) refuses a second instance (the claim of "DravikSyncSignal" in the
// runtime folder and in the data folder), sets up the data folder, the log,
// the known accounts, the profile values, the server address and the shared-memory
// values, makes the local-scan and server-inventory workers and runs the hidden main
// window (COrvaneDlg) until it ends; shut-down (ExitInstance) stops the watch, signals
// the quit event, withdraws the shared-memory values and destroys the workers. Run()
// does both and gives the process's exit code.
//
// The shared state every part of the program reaches through this object lives in
// SyncApp: the trees, treeEditLock (held while trees are reset, the synchronised state is
// written and the flag query walks the unified tree), treeLock (the workers' tree lock),
// changeListLock with the queue localChanges, the sync folder and the staging folder.
//
// The workers' lives and their slots belong to the worker roster this object holds
// (WorkerRoster.h, Workers()); the main window tells it when to start, replace or stop one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/msgloop/MessageLoop.h"
#include "platform/namedlock.h"
#include "dirwatch/DirectoryChangeWatcher.h"
#include "http/CaFile.h"
#include "sync/common/SyncBase.h"
#include "sync/common/ThreadBase.h"
#include "sync/app/Login.h"
#include "sync/app/WorkerRoster.h"
#include "sync/engine/EngineContext.h"

class CWebCloud;
class CSharedMemory;
class SyncValuesOwner;
class COrvaneDlg;
class SyncShell;
class SyncTray;
class FolderChooser;
class FlagQueryEndpoint;

// Replaceable parts of the program; every member may stay empty (the defaults: no
// desktop, the system's network probe, the profile's poll period).
struct OrvaneOptions {
    std::shared_ptr<SyncShell> shell;
    std::shared_ptr<SyncTray> tray;
    std::shared_ptr<FolderChooser> chooser;
    // Poll period of the server inventory in milliseconds, in place of "ServerTime"
    // minutes (tests).
    std::optional<std::uint32_t> serverPollMs;
    // Period of the local rescan in milliseconds, in place of "LocalRescanMinutes"
    // (tests; 0: none).
    std::optional<std::uint32_t> localRescanMs;
    // Tests: the watch's reports of a change (by record path, '\\' separators) for which
    // it answers true never reach the change queue, as if the watch had lost them.
    std::function<bool(const std::string& path)> loseWatchReport;
    // Tests: called on the thread that kept a watch report (the watcher's), once the
    // window counts the change as pending work, so that nothing it decides afterwards says
    // "in step" until the change is applied and committed.
    std::function<void()> onChangeKept;
    // The network probe of the network monitor (tests force the network up or down).
    std::function<bool()> networkProbe;
    // Polling period of the network monitor in milliseconds (0: its default).
    std::uint32_t networkPollMs = 0;
    // Called on the main window's thread once the window is up (tests).
    std::function<void(COrvaneDlg&)> onWindowReady;
    // Called on the main window's thread each time a commit run has ended (also the
    // stand-in report of a run that had nothing to do), once its results are in the
    // commit state (tests).
    std::function<void()> onCycleEnd;
    // Called on the commit-to-local thread after each of its operations changed the sync
    // folder, before its next one (tests; SyncApp::afterLocalOperation).
    std::function<void(const SyncOperation&)> afterLocalOperation;
    // Called on the local scan thread as each full scan of the sync folder begins (tests;
    // SyncApp::beforeFolderScan).
    std::function<void()> beforeFolderScan;
    // The clock of the message loop (tests); null: the steady clock.
    std::shared_ptr<plat::MessageClock> clock;
    // The wall clock, milliseconds since 1970 UTC, of what the program keeps across a
    // restart (tests); null: the system's.
    std::function<std::int64_t()> wallClock;
    // Called on the main thread once the program's message loop exists, before the main
    // window is made: a host event loop (the desktop's) attaches to it. What it returns is
    // kept until just before the loop ends.
    std::function<std::shared_ptr<void>(plat::MessageLoop&)> hostLoop;
    // A shared-memory table of this name in place of the program's "DravikSyncMemMap"
    // (tests, so that they never write the table of a program the user runs).
    std::u16string sharedTableName;
};

class COrvaneApp : public SyncApp {
public:
    // Process exit codes of Run().
    static constexpr int kExitNormal = 0;
    static constexpr int kExitRefused = 1;   // another instance runs, or no single-instance claim
    static constexpr int kExitFailed = 2;    // the program could not set up

    explicit COrvaneApp(OrvaneOptions options = {});
    ~COrvaneApp() override;
    COrvaneApp(const COrvaneApp&) = delete;
    COrvaneApp& operator=(const COrvaneApp&) = delete;

    // InitInstance, then ExitInstance; the exit code.
    int Run();
    // Asks the running program to end as the client's exit command does (any thread;
    // also before the main window is up).
    void RequestExit();
    // The main window's id while it runs (any thread).
    plat::WindowId MainWindowId() const { return mainWindowId_.load(); }
    // Start-up and the main window's whole life; false when start-up refused or failed.
    bool InitInstance();
    int ExitInstance();

    // The directory watch of the sync folder (main window's thread).
    bool StartWatch(const std::u16string& folder);
    void StopWatch();
    std::u16string WatchedFolder() const;
    void SetWatchedFolder(const std::u16string& folder);

    // Empties the Tracer tree and reads the current account's "Tracer.txt" into it.
    bool LoadTracerTree();
    // Writes the unified tree's synchronised state to the account's "Tracer.txt". While the
    // items of an emptied cloud are held, it keeps them as they were synchronised
    // (EmptyHomeGuard::KeptState). `runOver`: no commit run is under way, so every delete
    // noted in "Deleted.txt" is in the state saved, and the notes go with a saved state.
    bool PersistTracer(bool runOver = true);
    // The account's file `name` beside its "Tracer.txt" ("" while no account is known).
    std::string BesideState(const char* name) const;
    // The account's "EmptiedCloud.txt".
    std::string EmptiedCloudPath() const;
    // Notes a delete or move away of the commit run under way in the account's
    // "Deleted.txt" (UserRoutine::kDeletedJournalFile); PersistTracer drops the notes.
    void NoteStateDelete(const std::string& unifiedPath) override;
    // The guard of an emptied cloud (emptyHome) takes what was kept for the current account
    // and sync folder, at the account's first login in this run and again after another
    // account's; later logins keep what it knows. Main window's thread.
    void RecallEmptiedCloud();
    // The known accounts from "UserInfo.txt"; the last one marked for automatic login
    // becomes the current user.
    void LoadUserInfoList();

    // Reads the server address and the CA file from the profile (the client writes them
    // there before it hands a login over) and gives them to the web-API object. Why no
    // login can be made (logged) when the address is not usable or the CA file is not a
    // regular, readable file of bounded size (looked at without waiting on it): then the
    // web-API object has no server at all, so no login can go anywhere.
    LoginRefusal LoadServerProfile();
    // The CA file the last LoadServerProfile refused, and why (none when it refused none).
    struct CaFileRefusal {
        std::string path;
        http::CaFileState state = http::CaFileState::Usable;
    };
    CaFileRefusal RefusedCaFile() const;

    // The sync folder changes: every holder of it (this object, the web-API object, the
    // shared-memory value) takes the new one. Workers must be idle.
    void SetSyncFolder(const std::u16string& folder);
    // Publishes "DravikCloudDiskPath" (the sync folder's UTF-16 characters, no terminator).
    void PublishSyncFolder();
    // Serves the flag query on its socket and publishes "DravikSyncWinHandle" (4 bytes:
    // the process id, which names that socket; see shm/SyncValues.h).
    void PublishWindowHandle();

    // ---- workers ----
    // Makes, replaces, stops and destroys the workers; writes their slots.
    WorkerRoster& Workers() { return workers_; }
    plat::Event* AwayDoneEvent() override;
    plat::Event* HomeDoneEvent() override;

    // ---- values ----
    const std::u16string& DataFolder() const { return dataFolder_; }
    std::string DataFolderUtf8() const;
    std::uint32_t ServerTimeMinutes() const { return serverTime_; }
    // Poll period of timer 100 in milliseconds.
    std::uint32_t ServerPollMs() const;
    // Period of the local rescan in milliseconds ("LocalRescanMinutes" or the test's
    // option); 0: no rescan.
    std::uint32_t LocalRescanMs() const;
    // The update site of the profile (empty: none configured).
    const std::string& UpdateSite() const { return updateSite_; }
    const OrvaneOptions& Options() const { return options_; }
    SyncShell& Shell() { return *shell_; }
    SyncTray& Tray() { return *tray_; }
    FolderChooser& Chooser() { return *chooser_; }
    CWebCloud& WebCloud() { return *web_; }
    CDirectoryChangeWatcher& Watcher() { return watcher_; }
    CSharedMemory* SharedTable() const { return sharedMemory_; }
    COrvaneDlg* MainDialog() const { return dialog_; }

    // The four named events.
    CEventEx& SyncSignalEvent() { return evtSyncSignal_; }
    CEventEx& TerminateEvent() { return evtTerminate_; }
    CEventEx& SuspendEvent() { return evtSuspend_; }
    CEventEx& ResumeEvent() { return evtResume_; }

    // The single-instance lock's name in the data folder.
    static constexpr const char* kInstanceLockName = "DravikSyncSignal";

private:
    bool SetUpFolders();
    // "Originate": empties the data folder (the instance lock stays).
    static bool WipeDataFolder(const std::string& folder);
    // The value "DravikSyncWinHandle" of this process: its id.
    static std::uint32_t OwnHandle();
    // Signals the quit event and waits until every worker thread (retired ones too) ended.
    void StopAllWorkers();
    void ReportWorkerError(const std::exception& error);
    void SetUpLog();
    void ComputeUtcOffset();

    OrvaneOptions options_;
    std::shared_ptr<SyncShell> shell_;
    std::shared_ptr<SyncTray> tray_;
    std::shared_ptr<FolderChooser> chooser_;

    CEventEx evtSyncSignal_;
    CEventEx evtTerminate_;
    CEventEx evtSuspend_;
    CEventEx evtResume_;
    plat::NamedLock instanceLock_;

    std::u16string dataFolder_;
    std::uint32_t serverTime_ = 1;
    std::uint32_t localRescanMinutes_ = 0;  // from the profile, at the start of Run
    std::string updateSite_;
    std::unique_ptr<CWebCloud> web_;
    CDirectoryChangeWatcher watcher_;
    mutable std::mutex watchLock_;
    mutable std::mutex caFileLock_;
    CaFileRefusal refusedCaFile_;
    // Held while "Deleted.txt" is written or dropped.
    std::mutex deletedJournalLock_;
    // The account folder whose "EmptiedCloud.txt" the guard took last.
    std::string emptiedCloudFor_;
    std::u16string watchedFolder_;
    CSharedMemory* sharedMemory_ = nullptr;
    std::unique_ptr<CSharedMemory> ownTable_;
    // The table's owner lock, held while this program publishes its values.
    std::unique_ptr<SyncValuesOwner> valuesOwner_;
    std::unique_ptr<FlagQueryEndpoint> flagQuery_;
    COrvaneDlg* dialog_ = nullptr;
    bool initialised_ = false;
    int exitCode_ = kExitNormal;
    std::atomic<bool> exitRequested_{false};
    std::atomic<plat::WindowId> mainWindowId_{plat::kNoWindow};
    // After the web-API object, so destroyed before it: no worker outlives what it uses.
    WorkerRoster workers_;
};
