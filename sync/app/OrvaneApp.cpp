#include "sync/app/OrvaneApp.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <ctime>
#include <iostream>

#include "http/CaFile.h"
#include "platform/fileops.h"
#include "platform/logging.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/userdirs.h"
#include "sync/app/Login.h"
#include "sync/app/OrvaneDlg.h"
#include "sync/app/SetCloudPath.h"
#include "shm/SharedMemory.h"
#include "shm/SyncValues.h"
#include "sync/app/FlagQueryEndpoint.h"
#include "sync/app/SyncGlobals.h"
#include "sync/app/SyncShell.h"
#include "sync/app/UserRoutine.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/Reconcile.h"
#include "sync/engine/SyncMessages.h"
#include "sync/net/WebCloud.h"

COrvaneApp::COrvaneApp(OrvaneOptions options)
    : options_(std::move(options)),
      evtSyncSignal_("DravikSyncSignal", true, true, CEventEx::NameClaim::Exclusive),
      evtTerminate_("Global Terminate", true, false),
      evtSuspend_("Global Suspend", true, false),
      evtResume_("Global Resume", true, false),
      workers_(*this, WorkerRoster::Settings{options_.networkProbe, options_.networkPollMs,
                                             [this](const std::exception& error) { ReportWorkerError(error); }}) {
    shell_ = options_.shell ? options_.shell : std::make_shared<HeadlessShell>();
    tray_ = options_.tray ? options_.tray : std::make_shared<HeadlessTray>();
    chooser_ = options_.chooser ? options_.chooser : std::make_shared<HeadlessFolderChooser>();
    web_ = std::make_unique<CWebCloud>(&WaiterTree);
    webCloud = web_.get();
    afterLocalOperation = options_.afterLocalOperation;
    beforeFolderScan = options_.beforeFolderScan;
    if (options_.wallClock) emptyHome.SetWallClock(options_.wallClock);
    // What the guard of an emptied cloud must know across a restart goes beside the
    // account's state as it changes (on the thread that changed it).
    emptyHome.SetKeeper([this](const EmptyHomeGuard::Memory& memory) {
        const std::string path = EmptiedCloudPath();
        if (!path.empty()) UserRoutine::SaveEmptiedCloudFile(path, Globals().CurrentSyncFolder(), memory);
    });
}

COrvaneApp::~COrvaneApp() {
    if (initialised_) ExitInstance();
    if (g_pTerminateEvent == &evtTerminate_) g_pTerminateEvent = nullptr;
    if (g_pSuspendEvent == &evtSuspend_) g_pSuspendEvent = nullptr;
    if (g_pResumeEvent == &evtResume_) g_pResumeEvent = nullptr;
    webCloud = nullptr;
}

int COrvaneApp::Run() {
    const bool ok = InitInstance();
    const int code = ExitInstance();
    if (!ok && exitCode_ == kExitNormal) exitCode_ = kExitFailed;
    return code == kExitNormal ? exitCode_ : code;
}

void COrvaneApp::RequestExit() {
    exitRequested_ = true;
    const plat::WindowId window = mainWindowId_.load();
    if (window != plat::kNoWindow) plat::PostMessage(window, WM_PIPE_EXIT, 0, 0);
}

// ---------------------------------------------------------------- start-up

void COrvaneApp::ComputeUtcOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) g_nLocalTimeOffset = static_cast<std::int64_t>(local.tm_gmtoff);
}

bool COrvaneApp::InitInstance() {
    ComputeUtcOffset();

    const auto refuse = [this](const char* text) {
        // No log is set up yet (the one in the data folder is the running copy's): the
        // reason goes to standard error as well, where a run without a desktop shows it.
        std::cerr << "Orvane: " << text << "\n";
        shell_->MessageBox("提示", text);
        exitCode_ = kExitRefused;
        return false;
    };
    // Single instance: the claim of "DravikSyncSignal" in the user's runtime folder.
    if (evtSyncSignal_.alreadyExisted != 0) return refuse("云盘客户端已启动！");
    // Without a usable runtime folder neither the single instance nor the pipes can be
    // vouched for.
    if (!evtSyncSignal_.HoldsName()) return refuse("No usable runtime folder: the sync program cannot start.");
    // ... and in the data folder: the runtime folder may differ from one session of the
    // user to another, the data folder, the sync folder and the shared values do not.
    dataFolder_ = plat::ToUtf16(plat::fs::Join(plat::DataHome(), "DravikSync"));
    const std::string dataUtf8 = DataFolderUtf8();
    plat::fs::MakePrivateDirectories(dataUtf8);
    switch (instanceLock_.TryAcquireIn(dataUtf8, kInstanceLockName)) {
        case plat::NamedLock::Result::Acquired: break;
        case plat::NamedLock::Result::HeldElsewhere: return refuse("云盘客户端已启动！");
        case plat::NamedLock::Result::Failed:
            return refuse("The data folder cannot be locked: the sync program cannot start.");
    }
    initialised_ = true;
    g_pTerminateEvent = &evtTerminate_;
    g_pSuspendEvent = &evtSuspend_;
    g_pResumeEvent = &evtResume_;
    if (!SyncGlobalEventsReady()) {
        exitCode_ = kExitFailed;
        return false;
    }
    g_bNetworkUp = false;

    // The profile; "Originate" wipes the data folder before anything is set up in it.
    const std::string profilePath = SyncProfilePath();
    const SyncProfile profile = ReadSyncProfile(profilePath);
    bool wiped = false;
    if (profile.originate != 0) {
        wiped = WipeDataFolder(dataUtf8);
        WriteProfileOriginate(profilePath, 0);
    }
    SetUpFolders();
    SetUpLog();
    SyncLog().debug("-------------- Start DravikSync App ---------------------");
    if (profile.originate != 0) {
        SyncLog().info(std::string("Data folder wiped at start: ") + (wiped ? "done" : "failed"));
    }

    // Accounts and paths.
    SyncGlobals& globals = Globals();
    globals.SetLogin(std::string(), std::string());
    globals.SetCurrentUser(CurrentUser{});
    globals.SetLoginError(std::string());
    globals.SetTracerPath(std::string());
    LoadUserInfoList();
    const CurrentUser current = globals.CurrentUserRecord();
    syncFolder = plat::ToUtf16(current.Path);
    if (IsUsableAccountName(current.UserName)) {
        globals.SetTracerPath(plat::fs::Join(plat::fs::Join(dataUtf8, current.UserName), "Tracer.txt"));
    }

    serverTime_ = profile.serverTime;
    localRescanMinutes_ = profile.localRescanMinutes;
    updateSite_ = profile.updateSite;
    LoadServerProfile();
    web_->SetNotifier([this](const std::u16string& caption, const std::u16string& textKey,
                             const std::vector<std::string>& arguments) {
        const plat::WindowId window = mainWindowId_.load();
        if (window == plat::kNoWindow) return;
        plat::PostMessage(window, orvane::kWmLoginNotice, 0, 0,
                          plat::Payload::Make<orvane::LoginNotice>(orvane::LoginNotice{
                              BaseFunc::WideToUtf8(caption), BaseFunc::WideToUtf8(textKey), arguments}));
    });
    web_->SetSessionWatcher([this](bool renewing, std::uint32_t status) {
        const plat::WindowId window = mainWindowId_.load();
        if (window == plat::kNoWindow) return;
        plat::PostMessage(window, orvane::kWmSessionRenewal, renewing ? 1 : 0, static_cast<std::intptr_t>(status));
    });

    watcher_.SetFilterFlags(dirwatch::kRelativeNames | dirwatch::kNeverAskHandler);
    CDirectoryChangeHandler::SetWatchFailureAction([this](std::uint32_t, const std::u16string&) {
        const plat::WindowId window = mainWindowId_.load();
        if (window != plat::kNoWindow) plat::PostMessage(window, WM_DELTA_CONFORM, kReasonLocalRescan, 0);
    });

    if (options_.sharedTableName.empty()) {
        sharedMemory_ = GetSharedMemory();
    } else {
        ownTable_ = std::make_unique<CSharedMemory>(options_.sharedTableName);
        sharedMemory_ = ownTable_->Ready() ? ownTable_.get() : nullptr;
    }
    if (sharedMemory_ != nullptr) {
        valuesOwner_ = std::make_unique<SyncValuesOwner>();
        switch (valuesOwner_->Take(*sharedMemory_)) {
            case SyncValuesOwner::Claim::Owner: break;
            case SyncValuesOwner::Claim::HeldElsewhere:
                SyncLog().warn("Another running sync program publishes the shared values: they are left to it");
                sharedMemory_ = nullptr;
                break;
            case SyncValuesOwner::Claim::Failed:
                SyncLog().error("The shared values cannot be claimed: they are not published");
                sharedMemory_ = nullptr;
                break;
        }
    }
    PublishSyncFolder();

    workers_.MakeListers();

    // The hidden main window, until it ends.
    plat::MessageLoop loop(options_.clock);
    std::shared_ptr<void> host = options_.hostLoop ? options_.hostLoop(loop) : nullptr;
    {
        COrvaneDlg dialog(*this);
        dialog_ = &dialog;
        mainWindow = &dialog;
        const int result = dialog.DoModal(loop, [this](plat::WindowId window) {
            mainWindowId_ = window;
            if (exitRequested_.load()) plat::PostMessage(window, WM_PIPE_EXIT, 0, 0);
        });
        mainWindowId_ = plat::kNoWindow;
        // Nothing may reach the window once it is gone: every worker thread ends first.
        evtTerminate_.Set();
        StopAllWorkers();
        mainWindow = nullptr;
        dialog_ = nullptr;
        if (result < 0) exitCode_ = kExitFailed;
    }
    host.reset();
    CDirectoryChangeHandler::SetWatchFailureAction(nullptr);
    return exitCode_ == kExitNormal;
}

bool COrvaneApp::WipeDataFolder(const std::string& folder) {
    // Everything goes but the single-instance lock, which this process holds: a new file
    // in its place would let a second program take the lock.
    std::vector<plat::fs::Entry> entries;
    if (!plat::fs::ListDirectory(folder, entries)) return false;
    bool ok = true;
    for (const plat::fs::Entry& entry : entries) {
        if (entry.name == std::string(kInstanceLockName) + ".lock") continue;
        ok = plat::fs::RemoveTree(plat::fs::Join(folder, entry.name)) && ok;
    }
    return ok;
}

bool COrvaneApp::SetUpFolders() {
    const std::string data = DataFolderUtf8();
    // The data folder (the log, saved logins, state files) is the user's alone.
    bool ok = plat::fs::MakePrivateDirectories(data);
    const std::string temp = plat::fs::Join(data, "TempFile");
    ok = plat::fs::MakePrivateDirectories(temp) && ok;
    tempFolder = plat::ToUtf16(temp);
    return ok;
}

void COrvaneApp::SetUpLog() {
    plat::SetupRollingLog("DravikSyncLog", "rollfileAppender", plat::fs::Join(DataFolderUtf8(), "DravikSync.Log"),
                          5242880, 3);
}

LoginRefusal COrvaneApp::LoadServerProfile() {
    const SyncProfile profile = ReadSyncProfile(SyncProfilePath());
    SyncGlobals& globals = Globals();
    globals.SetConfiguredServerAddress(profile.serverAddress);
    web_->SetCaFile(profile.caFile);
    LoginRefusal refusal = LoginRefusal::None;
    CaFileRefusal refusedCaFile;
    if (!globals.BuildServerURLName() || !web_->SetServerAddress(globals.Server().url)) {
        refusal = LoginRefusal::ServerAddress;
    } else if (!profile.caFile.empty()) {
        const http::CaFileState state = http::CheckCaFile(profile.caFile);
        const std::string problem = http::CaFileProblemText(profile.caFile, state);
        if (!problem.empty()) {
            SyncLog().alert(EscapeForLog(problem) + " No login is made. filepath:OrvaneApp");
            refusal = LoginRefusal::CaFile;
            refusedCaFile = CaFileRefusal{profile.caFile, state};
        }
    }
    {
        std::lock_guard<std::mutex> hold(caFileLock_);
        refusedCaFile_ = std::move(refusedCaFile);
    }
    if (refusal != LoginRefusal::None) web_->ClearServerAddress();
    return refusal;
}

COrvaneApp::CaFileRefusal COrvaneApp::RefusedCaFile() const {
    std::lock_guard<std::mutex> hold(caFileLock_);
    return refusedCaFile_;
}

std::string COrvaneApp::DataFolderUtf8() const { return BaseFunc::WideToUtf8(dataFolder_); }

std::uint32_t COrvaneApp::ServerPollMs() const {
    if (options_.serverPollMs) return *options_.serverPollMs;
    return serverTime_ * 60000u;
}

std::uint32_t COrvaneApp::LocalRescanMs() const {
    if (options_.localRescanMs) return *options_.localRescanMs;
    return localRescanMinutes_ * 60000u;
}

// ---------------------------------------------------------------- shut-down

void COrvaneApp::StopAllWorkers() {
    evtTerminate_.Set();
    workers_.StopAll();
}

void COrvaneApp::ReportWorkerError(const std::exception& error) {
    SyncLog().error(std::string("Worker thread: ") + error.what());
    shell_->MessageBox("提示", error.what());
}

int COrvaneApp::ExitInstance() {
    if (!initialised_) return exitCode_;
    initialised_ = false;
    SyncLog().debug("call COrvaneApp::ExitInstance()");
    StopWatch();
    evtTerminate_.Set();
    if (sharedMemory_ != nullptr) {
        valuesOwner_->Release(*sharedMemory_);
        sharedMemory_ = nullptr;
    }
    if (flagQuery_) flagQuery_->Stop();
    StopAllWorkers();
    workers_.DestroyAll();
    CDirectoryChangeHandler::SetWatchFailureAction(nullptr);
    SyncLog().debug("-------------- Stop DravikSync App ----------------------");
    return exitCode_;
}

// ---------------------------------------------------------------- watch

bool COrvaneApp::StartWatch(const std::u16string& folder) {
    SyncLog().debug("call COrvaneApp::StartWatch");
    if (dialog_ == nullptr || folder.empty()) return false;
    {
        std::lock_guard<std::mutex> hold(watchLock_);
        if (watchedFolder_ == folder && watcher_.IsWatched(folder)) return true;
    }
    // One folder is watched at a time: another account's or an old folder's watch ends.
    StopWatch();
    const std::uint32_t result = watcher_.WatchPath(folder, &dialog_->ChangeRecorder());
    if (result != 0) {
        SyncLog().error("Watch of the sync folder failed, code " + std::to_string(result));
        return false;
    }
    std::lock_guard<std::mutex> hold(watchLock_);
    watchedFolder_ = folder;
    return true;
}

void COrvaneApp::StopWatch() {
    SyncLog().debug("call COrvaneApp::StopWatch");
    std::u16string folder;
    {
        std::lock_guard<std::mutex> hold(watchLock_);
        folder = watchedFolder_;
    }
    if (!folder.empty() && watcher_.FindWatchInfo(folder) != nullptr) watcher_.UnwatchPath(folder);
}

std::u16string COrvaneApp::WatchedFolder() const {
    std::lock_guard<std::mutex> hold(watchLock_);
    return watchedFolder_;
}

void COrvaneApp::SetWatchedFolder(const std::u16string& folder) {
    std::lock_guard<std::mutex> hold(watchLock_);
    watchedFolder_ = folder;
}

// ---------------------------------------------------------------- state files

bool COrvaneApp::LoadTracerTree() {
    SyncLog().debug("call COrvaneApp::LoadTracerTree");
    const std::string path = Globals().TracerPath();
    std::lock_guard<std::recursive_mutex> edit(treeEditLock);
    plat::MutexHolder trees(treeLock);
    if (path.empty()) {
        TracerTree.DeleteChildren();
        TracerTree.SetData(SyncFileInfo("Tracer"));
        return false;
    }
    std::optional<plat::fs::ItemIdentity> folder;
    const bool loaded = UserRoutine::LoadTreeFile(TracerTree, path, "Tracer", &folder);
    UserRoutine::ForgetNotedDeletes(TracerTree, BesideState(UserRoutine::kDeletedJournalFile));
    // The state names the folder it was made in; one that names none (written before it
    // was kept, or a first synchronisation) takes the folder the path leads to now, once.
    TakeLoadedState(SyncFolderPath(), folder);
    AdoptStateFolder();
    return loaded;
}


bool COrvaneApp::PersistTracer(bool runOver) {
    SyncLog().debug("call COrvaneApp::PersistTracer");
    const std::string path = Globals().TracerPath();
    if (path.empty()) return false;
    // The state belongs to its folder: while another item (or nothing) stands at the
    // folder's path, whatever the trees hold now says nothing of it, and the state file
    // stays as it is.
    if (!SyncFolderIsStateFolder()) {
        SyncLog().warn("call COrvaneApp::PersistTracer - the sync folder at its path is not the synchronised one: "
                       "the synchronised state is kept as it is");
        return false;
    }
    // The notes of deletes made so far are in the state saved now; one noted while it is
    // written may not be, and keeps the notes.
    const std::string journal = BesideState(UserRoutine::kDeletedJournalFile);
    const std::uint64_t noted = plat::fs::FileSize(journal);
    bool saved = false;
    {
        std::lock_guard<std::recursive_mutex> edit(treeEditLock);
        plat::MutexHolder trees(treeLock);
        // While the items of a home found empty are held, the state keeps them as they were
        // synchronised, with the home they were made against: what the user does to them
        // meanwhile is judged against it when the hold ends, also after a restart.
        if (const std::shared_ptr<const FileNode> kept = emptyHome.KeptState()) {
            FileNode state{SyncFileInfo("Tracer")};
            StateWhileHeld(UniformTree, *kept, kept->data->nodeRef == ServerTree.data->nodeRef, state);
            saved = UserRoutine::SaveTracerFile(state, kept->data->nodeRef, path, StateFolder());
        } else {
            // The state is kept with the home folder it was made against: a later listing of
            // another home finds that it no longer applies.
            saved = UserRoutine::SaveTracerFile(UniformTree, ServerTree.data->nodeRef, path, StateFolder());
        }
    }
    if (saved && runOver && noted != UINT64_MAX) {
        std::lock_guard<std::mutex> hold(deletedJournalLock_);
        if (plat::fs::FileSize(journal) == noted && !plat::fs::RemoveFile(journal)) {
            SyncLog().warn("call COrvaneApp::PersistTracer - Deleted.txt cannot be removed: " +
                           plat::fs::LastErrorText());
        }
    }
    return saved;
}

std::string COrvaneApp::BesideState(const char* name) const {
    const std::string tracer = Globals().TracerPath();
    const std::size_t slash = tracer.rfind('/');
    if (slash == std::string::npos) return std::string();
    return plat::fs::Join(tracer.substr(0, slash), name);
}

std::string COrvaneApp::EmptiedCloudPath() const { return BesideState(UserRoutine::kEmptiedCloudFile); }

void COrvaneApp::NoteStateDelete(const std::string& unifiedPath) {
    const std::string path = BesideState(UserRoutine::kDeletedJournalFile);
    if (path.empty()) return;
    std::lock_guard<std::mutex> hold(deletedJournalLock_);
    if (!UserRoutine::AppendDeletedJournal(path, unifiedPath)) {
        SyncLog().warn("call COrvaneApp::NoteStateDelete - Deleted.txt cannot be written: " +
                       plat::fs::LastErrorText());
    }
}


void COrvaneApp::RecallEmptiedCloud() {
    const std::string path = EmptiedCloudPath();
    if (path.empty() || path == emptiedCloudFor_) return;
    emptiedCloudFor_ = path;
    EmptyHomeGuard::Memory memory;
    if (UserRoutine::LoadEmptiedCloudFile(path, Globals().CurrentSyncFolder(), memory)) {
        SyncLog().info("call COrvaneApp::RecallEmptiedCloud - homes put back to: " +
                       std::to_string(memory.homes.size()) + ", the last put-back at " +
                       std::to_string(memory.putBackAt) + " ms of the wall clock");
    }
    emptyHome.Recall(memory);
}

void COrvaneApp::LoadUserInfoList() {
    SyncLog().debug("call COrvaneApp::LoadUserInfoList()");
    std::vector<CurrentUser> users;
    UserRoutine::LoadUserInfoList(plat::fs::Join(DataFolderUtf8(), "UserInfo.txt"), users);
    for (const CurrentUser& user : users) {
        if (user.AutoLogin != 0) Globals().SetCurrentUser(user);
    }
    Globals().SetKnownUsers(std::move(users));
}

// ---------------------------------------------------------------- the sync folder

void COrvaneApp::SetSyncFolder(const std::u16string& folder) {
    syncFolder = folder;
    // The folder the path leads to is taken now, as the path is (again) first used.
    ResolveSyncFolder();
    PublishSyncFolder();
}

void COrvaneApp::PublishSyncFolder() {
    if (sharedMemory_ == nullptr) return;
    if (!::PublishSyncFolder(*sharedMemory_, syncFolder)) {
        SyncLog().error("DravikCloudDiskPath cannot be published, error " + std::to_string(sharedMemory_->LastError()));
    }
}

std::uint32_t COrvaneApp::OwnHandle() { return static_cast<std::uint32_t>(plat::OwnProcessId()); }

void COrvaneApp::PublishWindowHandle() {
    // The flag query's socket is named after the value: it listens before the value says
    // where it is.
    const std::uint32_t pid = OwnHandle();
    if (!flagQuery_) flagQuery_ = std::make_unique<FlagQueryEndpoint>(*this);
    if (!flagQuery_->Start(SyncQuerySocketPath(pid))) SyncLog().error("The flag query cannot be served");
    if (sharedMemory_ == nullptr) return;
    if (!PublishSyncHandle(*sharedMemory_, pid)) {
        SyncLog().error("DravikSyncWinHandle cannot be published, error " + std::to_string(sharedMemory_->LastError()));
    }
}

// ---------------------------------------------------------------- worker slots

plat::Event* COrvaneApp::AwayDoneEvent() { return workers_.DoneEvent(WorkerRoster::Role::Away); }

plat::Event* COrvaneApp::HomeDoneEvent() { return workers_.DoneEvent(WorkerRoster::Role::Home); }
