/*
 * Runs the sync program on a thread of this process against an in-process test server, with a fake
 * client on its two pipes. The test shell and chooser stand in for its dialogs. The world starts
 * the program, sends it command bytes and collects its replies on a reader thread. Waits are tied
 * to the program's cycle ends, which are counted under a lock. Quiet checks combine worker
 * idleness with a marker message posted through the main window's queue. Start must come before
 * any call that needs the program or its pipes.
 */
#include "OrvaneWorld.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sharedmem.h"
#include "platform/text.h"
#include "shm/SyncValues.h"
#include "support/wait.h"
#include "sync/common/FeedLists.h"
#include "sync/app/SyncGlobals.h"
#include "sync/engine/SyncMessages.h"

namespace orvanetest {

namespace fs = std::filesystem;

// Each constructor increments this counter, so together with the process id every world gets its
// own table name, in this process and beside other test processes.
std::atomic<int> OrvaneWorld::worldCount_{0};

namespace {

// Set on the thread that runs the program's main window.
thread_local bool onProgramThread = false;

}  // namespace

// Queued choices are handed out first in, first out; once none are left the headless shell's own
// browser answers.
std::optional<std::u16string> TestShell::BrowseForFolder(const std::u16string& title, const std::u16string& current) {
    std::lock_guard<std::mutex> hold(lock_);
    if (choices_.empty()) return HeadlessShell::BrowseForFolder(title, current);
    std::u16string folder = choices_.front();
    choices_.erase(choices_.begin());
    return folder;
}

void TestShell::QueueFolderChoice(std::u16string folder) {
    std::lock_guard<std::mutex> hold(lock_);
    choices_.push_back(std::move(folder));
}

// Returns false and records nothing while asking is off. A new question replaces the callback of
// any unanswered one, so only the last question asked can be answered.
bool TestShell::Ask(const std::string& caption, const std::string& textKey, const std::vector<std::string>& arguments,
                    const std::string&, const std::string&, std::function<void(int answer)> answered) {
    if (!canAsk_) return false;
    std::lock_guard<std::mutex> hold(lock_);
    questions_.push_back(caption + ": " + FormatBoxText(textKey, arguments));
    answer_ = std::move(answered);
    return true;
}

// The callback is moved out under the lock and called after the lock is released. A callback that
// asks again therefore does not lock the non-recursive mutex twice. Clearing it means each
// question is answered at most once.
bool TestShell::Answer(int answer) {
    std::function<void(int)> answered;
    {
        std::lock_guard<std::mutex> hold(lock_);
        answered = std::move(answer_);
        answer_ = nullptr;
    }
    if (!answered) return false;
    answered(answer);
    return true;
}

std::vector<std::string> TestShell::Questions() {
    std::lock_guard<std::mutex> hold(lock_);
    return questions_;
}

// With process id 4321, the second world of the process gets the table name
// "OrvaneTestTable-4321-2". The server runs before the remote side is seeded, and the profile
// below needs its port.
OrvaneWorld::OrvaneWorld(const std::map<std::string, std::string>& serverSeed,
                         const std::map<std::string, std::string>& localSeed)
    : tableName_("OrvaneTestTable-" + std::to_string(::getpid()) + "-" + std::to_string(++worldCount_)),
      local_(sandbox_.Root() / "cloud") {
    server_ = std::make_unique<testsupport::RunningServer>(sandbox_,
                                                           testsupport::ServerAccounts{{kAccount, kPassword}});
    remote_ = std::make_unique<testsupport::ServerSide>(*server_, kAccount);
    remote_->Seed(serverSeed);
    fs::create_directories(local_.Root());
    local_.Seed(localSeed);

    // The profile names the test server.
    const fs::path profile = sandbox_.ConfigHome() / "Parv" / "Orvane.ini";
    // The profile points the program at the test server's loopback port.
    testsupport::WriteFile(profile, "ServerTime=1\nServerAddress=127.0.0.1:" + std::to_string(server_->Port()) +
                                        "/dravik\n");

    shell_ = std::make_shared<TestShell>();
    tray_ = std::make_shared<HeadlessTray>();
    chooser_ = std::make_shared<FixedChooser>(plat::ToUtf16(local_.Root().string()));
}

// A program still running is first sent the exit byte. If it has not ended after that, it is asked
// to exit directly, and ForgetProgram then joins it. Shared memory is removed only by the world
// that owns the table; ShareTable leaves removal to the other world.
OrvaneWorld::~OrvaneWorld() {
    if (appThread_.joinable()) {
        if (!ended_) Exit();
        if (!ended_ && app_) app_->RequestExit();
    }
    ForgetProgram();
    remote_.reset();
    server_.reset();
    if (ownsTable_) {
        plat::SharedMemory::Remove(tableName_);
        plat::SharedMemory::Remove(tableName_ + "_Sync");
        plat::SharedMemory::Remove(SyncValuesOwner::LockName(tableName_));
    }
    // For a look at a failed run: ORVANE_TEST_LOG names a file that gets the program's log.
    if (const char* keep = std::getenv("ORVANE_TEST_LOG")) {
        std::error_code ec;
        // The error code keeps a missing log from throwing out of the destructor.
        fs::copy_file(DataFolder() / "DravikSync.Log", keep, fs::copy_options::overwrite_existing, ec);
    }
}

// The program's thread is joined first. The reply pipe is shut down before its reader is joined,
// because the reader loop ends only when a Read returns something other than Ok.
void OrvaneWorld::ForgetProgram() {
    if (appThread_.joinable()) appThread_.join();
    reply_.Shutdown();
    if (replyReader_.joinable()) replyReader_.join();
    reply_.Close();
    command_.Close();
    app_.reset();
}

bool OrvaneWorld::Start(bool login) {
    // A program that ran before is gone, with its links.
    ForgetProgram();
    ended_ = false;
    exitCode_ = -1;
    {
        std::lock_guard<std::mutex> hold(replyLock_);
        replies_.clear();
    }
    // The listeners stay open across restarts, so a second Start does not listen on the same paths
    // again.
    if (!commandListener_.IsListening() && !commandListener_.Listen(plat::LocalPipePath("WritePipe"))) return false;
    if (!replyListener_.IsListening() && !replyListener_.Listen(plat::LocalPipePath("ReadPipe"))) return false;

    OrvaneOptions options;
    options.shell = shell_;
    options.tray = tray_;
    options.chooser = chooser_;
    options.serverPollMs = serverPollMs_;
    options.localRescanMs = localRescanMs_;
    options.loseWatchReport = loseWatchReport_;
    options.onChangeKept = onChangeKept_;
    options.networkPollMs = 50;
    // Only the first poll made off the program's thread waits for the hook. The exchange on the
    // shared flag lets exactly one call hold, even when copies of the probe run concurrently.
    options.networkProbe = [this, hold = holdFirstPoll_, held = std::make_shared<std::atomic<bool>>(false)] {
        if (hold && !onProgramThread && !held->exchange(true)) testsupport::WaitUntil(hold);
        return networkUp_.load();
    };
    options.sharedTableName = plat::ToUtf16(tableName_);
    options.onCycleEnd = [this] { CycleEnded(); };
    options.afterLocalOperation = afterLocalOperation_;
    options.beforeFolderScan = beforeFolderScan_;
    options.clock = clock_;
    options.wallClock = wallClock_;
    app_ = std::make_unique<COrvaneApp>(options);
    // After Run returns, ended_ is set before CycleEnded, so a WaitCycleEnd that is sleeping wakes
    // and sees the program gone.
    appThread_ = std::thread([this] {
        onProgramThread = true;
        exitCode_ = app_->Run();
        ended_ = true;
        CycleEnded();
    });
    // Each accept waits up to 20000 ms; Start fails if the program does not connect in that time.
    if (commandListener_.Accept(command_, 20000) != plat::PipeStatus::Ok) return false;
    if (replyListener_.Accept(reply_, 20000) != plat::PipeStatus::Ok) return false;
    // Collects every reply byte until the pipe stops reading; Replies returns the whole string
    // gathered so far.
    replyReader_ = std::thread([this] {
        char buffer[32];
        for (;;) {
            std::size_t received = 0;
            if (reply_.Read(buffer, sizeof buffer, received) != plat::PipeStatus::Ok) return;
            std::lock_guard<std::mutex> hold(replyLock_);
            replies_.append(buffer, received);
        }
    });
    return !login || Login();
}

bool OrvaneWorld::Login() {
    // Two control bytes followed by the credentials; with the shown constants the text part reads
    // "UserName:demoPassword:secret".
    std::string hello = "\x08\x01UserName:";
    hello += kAccount;
    hello += "Password:";
    hello += kPassword;
    return command_.Write(hello.data(), hello.size());
}

bool OrvaneWorld::SendByte(std::uint8_t byte) { return command_.WriteByte(byte); }

std::string OrvaneWorld::Replies() {
    std::lock_guard<std::mutex> hold(replyLock_);
    return replies_;
}

int OrvaneWorld::Exit() {
    // Without a running thread this returns the stored code: -1 if the program never ran,
    // otherwise its last exit code.
    if (!appThread_.joinable()) return exitCode_;
    SendByte(2);
    if (!WaitEnded(std::chrono::seconds(60))) return -1;
    appThread_.join();
    return exitCode_;
}

bool OrvaneWorld::WaitEnded(std::chrono::milliseconds timeout) {
    return testsupport::WaitUntil([this] { return ended_.load(); }, timeout);
}

std::string OrvaneWorld::DescribeTrayAndSides() {
    return DescribeTray() + "\n" + testsupport::DescribeDifference(Local().Image(), Remote().Image());
}

std::string OrvaneWorld::DescribeTray() {
    const HeadlessTray::State tray = Tray().Snapshot();
    std::string failed;
    for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) {
        failed += "\n  failed '" + item.Path + "' (" + item.Reason + ")";
    }
    return "tray icon " + std::to_string(tray.icon) + (tray.animating ? " (animating)" : "") + ", tooltip '" +
           tray.tooltipKey + "' / '" + tray.tooltipDetailKey + "'" + failed;
}

bool OrvaneWorld::TrayShowsInSync() {
    const HeadlessTray::State tray = Tray().Snapshot();
    // The icon alone is not enough here; the tooltip key must match as well.
    return tray.icon == 252 && !tray.animating && tray.tooltipKey == "Nuvet云盘 同步成功";
}

std::vector<std::string> OrvaneWorld::FailedRows() {
    std::vector<std::string> rows;
    for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) rows.push_back(item.Path + " " + item.Reason);
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool OrvaneWorld::PostCommand(std::uint32_t command) {
    // False when no program or main window exists or the post fails.
    const plat::WindowId window = app_ ? app_->MainWindowId() : plat::kNoWindow;
    return window != plat::kNoWindow && plat::PostMessage(window, orvane::kWmCommand, command, 0);
}

// ---------------------------------------------------------------- the program's clock

namespace {

// Travels with a message and says once the message is gone (handled or dropped).
struct HandledMark {
    // The flag is set when the message's payload is destroyed, whether the window handled the
    // message or dropped it. Copying is deleted so the flag is set by one destructor only.
    explicit HandledMark(std::shared_ptr<std::atomic<bool>> flag) : gone(std::move(flag)) {}
    ~HandledMark() { *gone = true; }
    HandledMark(const HandledMark&) = delete;
    HandledMark& operator=(const HandledMark&) = delete;
    std::shared_ptr<std::atomic<bool>> gone;
};

}  // namespace

bool OrvaneWorld::WaitWindowHandled(std::chrono::milliseconds timeout) {
    const plat::WindowId window = app_ ? app_->MainWindowId() : plat::kNoWindow;
    if (window == plat::kNoWindow) return false;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    // A message the window does nothing with: once it is gone, every earlier one is handled.
    if (!plat::PostMessage(window, WM_APP + 0x16, 0, 0, plat::Payload::Make<HandledMark>(gone))) return false;
    return testsupport::WaitUntil([&] { return gone->load(); }, timeout);
}

bool OrvaneWorld::WorkersIdle() {
    if (!app_) return false;
    WorkerRoster& workers = app_->Workers();
    // The slot lock is held while all five roles are read, so the five checks see one consistent
    // roster.
    std::lock_guard<std::mutex> slots(workers.SlotLock());
    using Role = WorkerRoster::Role;
    for (const Role role : {Role::Driver, Role::Server, Role::Conform, Role::Away, Role::Home}) {
        if (WorkerRoster::Busy(workers.Get(role))) return false;
    }
    return true;
}

bool OrvaneWorld::InventoryIdle() {
    if (!app_) return false;
    WorkerRoster& workers = app_->Workers();
    std::lock_guard<std::mutex> slots(workers.SlotLock());
    return !WorkerRoster::Busy(workers.Get(WorkerRoster::Role::Server));
}

// Every wait shares one deadline, and left() clamps the remaining time at zero. A busy look after
// a handled marker resets the count, so two quiet looks in a row are needed.
bool OrvaneWorld::WaitQuiet(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    int quietLooks = 0;
    while (quietLooks < 2) {
        if (!testsupport::WaitUntil([&] { return WorkersIdle(); }, left())) return false;
        if (!WaitWindowHandled(left())) return false;
        quietLooks = WorkersIdle() ? quietLooks + 1 : 0;
    }
    return true;
}

// With ms 500 and stepMs 200 the clock moves 200, 200 and then 100. `until` is looked at while the
// program is quiet before each step and after the last. Without a clock the result is TimeUp after
// the first look.
OrvaneWorld::Advanced OrvaneWorld::AdvanceClock(std::uint64_t ms, const std::function<bool()>& until,
                                                std::uint64_t stepMs) {
    for (std::uint64_t passed = 0;; ) {
        if (!WaitQuiet()) return Advanced::NotQuiet;
        if (until()) return Advanced::Held;
        if (passed >= ms || !clock_) return Advanced::TimeUp;
        const std::uint64_t step = std::min(stepMs, ms - passed);
        clock_->Advance(step);
        passed += step;
    }
}

// ---------------------------------------------------------------- waits

void OrvaneWorld::CycleEnded() {
    {
        std::lock_guard<std::mutex> hold(cycleLock_);
        ++cycles_;
    }
    // Waiters are notified after the count was raised under the lock, so they see the new count
    // when they wake.
    cycleEnded_.notify_all();
}

// Each pass records the count, looks at `done` without the lock, then sleeps until the count
// changes. At the deadline `done` is looked at one last time.
bool OrvaneWorld::WaitCycleEnd(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> hold(cycleLock_);
    for (;;) {
        // A cycle that ends while `done` is looked at is not missed: its count differs.
        const std::uint64_t seen = cycles_;
        hold.unlock();
        if (done()) return true;
        hold.lock();
        if (!cycleEnded_.wait_until(hold, deadline, [&] { return cycles_ != seen; })) {
            hold.unlock();
            return done();
        }
    }
}

bool OrvaneWorld::WaitInSync(std::chrono::milliseconds timeout) {
    return WaitCycleEnd(
        [this] {
            COrvaneDlg* window = Window();
            // The program must report commit state 2 before the two trees are compared at all.
            if (window == nullptr || window->CommitState() != 2) return false;
            return static_cast<bool>(testsupport::SameTrees(local_, *remote_));
        },
        timeout);
}

bool OrvaneWorld::WaitBothEqual(const TreeImage& expected, std::chrono::milliseconds timeout) {
    // Both sides must match `expected`, not just each other.
    return WaitCycleEnd([&] { return local_.Image() == expected && remote_->Image() == expected; }, timeout);
}

}  // namespace orvanetest
