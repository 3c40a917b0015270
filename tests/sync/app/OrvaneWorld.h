#pragma once
// The sync program running in this process against the in-process test server, in a
// sandbox (HOME, XDG folders and runtime folder of its own), driven by a fake client on
// its two pipes, as the client program drives it. The network probe and the poll period
// are the test's: the network is up unless the test takes it down, and the server is
// listed about twice a second. Tests change the sync folder (Local) and the account's
// home folder (Remote) through the same calls of tests/support's two-sided modifier.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/localpipe.h"
#include "platform/text.h"
#include "sync/app/OrvaneApp.h"
#include "sync/app/OrvaneDlg.h"
#include "sync/app/SetCloudPath.h"
#include "sync/app/SyncShell.h"
#include "support/sandbox.h"
#include "support/server.h"
#include "support/twosides.h"
#include "support/wait.h"

namespace orvanetest {

inline constexpr const char* kAccount = "demo";
inline constexpr const char* kPassword = "secret";

// The folder dialog of a first login takes the test's folder.
class FixedChooser : public FolderChooser {
public:
    explicit FixedChooser(std::u16string folder) : folder_(std::move(folder)) {}
    void RunSetCloudPath(CSetCloudPath& dialog) override { dialog.SetFolder(folder_); }
    // The folder taken from the next dialog on (set while the program is not running).
    void SetFolder(std::u16string folder) { folder_ = std::move(folder); }
    std::optional<std::u16string> BrowseForFolder(std::u16string_view, const std::u16string&) override {
        return std::nullopt;
    }

private:
    std::u16string folder_;
};

// The headless shell, with a folder browser that answers what the test queued, and a
// sync-details window and folder browser that stay open (as windows beside the tray do)
// until the program or the test closes them.
class TestShell : public HeadlessShell {
public:
    std::optional<std::u16string> BrowseForFolder(const std::u16string& title,
                                                  const std::u16string& current) override;
    void QueueFolderChoice(std::u16string folder);

    void RunDetails() override { detailsOpen_ = true; }
    bool DetailsOpen() override { return detailsOpen_; }
    void CloseDetails() override { detailsOpen_ = false; }
    bool FolderBrowserOpen() override { return browserOpen_; }
    void RaiseFolderBrowser() override { ++browserRaises_; }
    void CloseFolderBrowser() override { browserOpen_ = false; }
    // The user opens the browser (elsewhere) or closes the details window.
    void SetFolderBrowserOpen(bool open) { browserOpen_ = open; }
    void CloseDetailsByUser() { detailsOpen_ = false; }
    int FolderBrowserRaises() const { return browserRaises_; }
    // A shell that can ask, as a desktop's (set before Start): each question is kept as
    // "caption: text" and left open until the test answers it.
    void SetCanAsk(bool can) { canAsk_ = can; }
    // Answers the last question asked, as its box does (0: the first answer, 1: the
    // second); false when none waits for an answer.
    bool Answer(int answer);
    bool CanAsk() const override { return canAsk_; }
    bool Ask(const std::string& caption, const std::string& textKey, const std::vector<std::string>& arguments,
             const std::string& firstAnswerKey, const std::string& secondAnswerKey,
             std::function<void(int answer)> answered) override;
    std::vector<std::string> Questions();

private:
    std::mutex lock_;
    std::vector<std::u16string> choices_;
    std::atomic<bool> detailsOpen_{false};
    std::atomic<bool> browserOpen_{false};
    std::atomic<int> browserRaises_{0};
    std::atomic<bool> canAsk_{false};
    std::vector<std::string> questions_;
    std::function<void(int answer)> answer_;
};

using testsupport::TreeImage;

class OrvaneWorld {
public:
    // Seeds the account's home folder with `serverSeed` (may be empty) and the sync
    // folder with `localSeed` (relative path -> content; a path ending in '/' is a folder).
    OrvaneWorld(const std::map<std::string, std::string>& serverSeed = {},
                const std::map<std::string, std::string>& localSeed = {});
    ~OrvaneWorld();

    // Starts the program (the client side listens first) and hands over the language and
    // the login. False when the program did not connect to its pipes.
    bool Start(bool login = true);
    // Hands over the login again, as the client does when the user logs in.
    bool Login();
    // Sends a command byte as the client does.
    bool SendByte(std::uint8_t byte);
    // The bytes the program wrote back to the client so far.
    std::string Replies();
    // Ends the program with the exit byte and waits for it; its exit code (-1 when it did
    // not end in time).
    int Exit();
    // Waits until the program ended by itself.
    bool WaitEnded(std::chrono::milliseconds timeout);

    // Waits until `done` holds: it looks at once, then each time one of the program's
    // cycles has finished (a commit run ended) and when the program ended, never on a
    // clock. For what a finished run settles: the trees after a run, the commit state.
    bool WaitCycleEnd(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until the local folder and the server tree are the same and the program is
    // idle after a successful commit run.
    bool WaitInSync(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until the images show `expected` on both sides after a run.
    bool WaitBothEqual(const TreeImage& expected, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The tray's look (icon, animation, tooltip and its second line) and the failed list's
    // rows, for a failure message.
    std::string DescribeTray();
    // The tray's look, then where the two sides differ.
    std::string DescribeTrayAndSides();
    // Whether the tray says "in sync": its icon, still, with its tooltip.
    bool TrayShowsInSync();
    // The failed list as "path reason" lines, sorted.
    static std::vector<std::string> FailedRows();

    // The two sides: the sync folder on disk and the account's home folder on the server.
    testsupport::LocalSide& Local() { return local_; }
    testsupport::ServerSide& Remote() { return *remote_; }

    testsupport::Sandbox& Box() { return sandbox_; }
    testserver::TestServer& Server() { return *server_; }
    COrvaneApp* App() { return app_.get(); }
    COrvaneDlg* Window() { return app_ ? app_->MainDialog() : nullptr; }
    TestShell& Shell() { return *shell_; }
    HeadlessTray& Tray() { return *tray_; }
    const std::filesystem::path& SyncFolder() const { return local_.Root(); }
    // The folder the local side uses from now on.
    void UseSyncFolder(std::filesystem::path folder) { local_.SetRoot(std::move(folder)); }
    // The folder the folder dialog of a login takes from the next Start on (the sync folder
    // unless set).
    void ChooseAtLogin(const std::filesystem::path& folder) { chooser_->SetFolder(plat::ToUtf16(folder.string())); }
    std::filesystem::path DataFolder() const { return sandbox_.DataHome() / "DravikSync"; }
    std::filesystem::path TracerFile() const { return DataFolder() / kAccount / "Tracer.txt"; }
    void SetNetwork(bool up) { networkUp_ = up; }
    // The period of the program's server inventory from the next Start on (500 ms unless
    // set): a long one leaves the server to the program's other looks at it.
    void SetServerPollMs(std::uint32_t ms) { serverPollMs_ = ms; }
    // From the next Start on, `hook` runs on the program's commit-to-local thread after
    // each of its operations changed the sync folder, before its next one: a test may hold
    // the program there (until the world's program ends, never longer).
    void SetAfterLocalOperation(std::function<void(const SyncOperation&)> hook) { afterLocalOperation_ = std::move(hook); }
    // From the next Start on, `hook` runs on the program's local scan thread as each full
    // scan of the sync folder begins, after the program followed the folder's path and
    // before it lists the folder.
    void SetBeforeFolderScan(std::function<void()> hook) { beforeFolderScan_ = std::move(hook); }
    // The period of the program's local rescan from the next Start on (the profile's,
    // an hour, unless set; 0: none).
    void SetLocalRescanMs(std::uint32_t ms) { localRescanMs_ = ms; }
    // From the next Start on, the watch loses its reports of the changes (record paths,
    // '\\' separators) for which `lose` answers true. Called on the watch's thread.
    void LoseWatchReports(std::function<bool(const std::string& path)> lose) { loseWatchReport_ = std::move(lose); }
    // From the next Start on, `kept` runs each time the program has counted a kept watch
    // report as pending work (OrvaneOptions::onChangeKept), on the watch's thread.
    void OnChangeKept(std::function<void()> kept) { onChangeKept_ = std::move(kept); }
    // From the next Start on, the program reads the wall clock (milliseconds since 1970
    // UTC) of what it keeps across a restart from `clock`, on any of its threads.
    void SetWallClock(std::function<std::int64_t()> clock) { wallClock_ = std::move(clock); }
    // From the next Start on, the network monitor's first poll made on a thread other than
    // the program's main thread waits until `until` holds (20 s at most): a start on a
    // machine where that thread comes late to its first poll.
    void HoldMonitorFirstPoll(std::function<bool()> until) { holdFirstPoll_ = std::move(until); }
    // Posts a menu command to the main window.
    bool PostCommand(std::uint32_t command);

    // ---- the program's clock ----
    // From the next Start on, the program's message loop (its timers: the server poll, the
    // debounce of local changes, the retries) takes its time from `clock`, which only the
    // test moves: a period is measured on it, and a loaded machine cannot stretch it.
    void UseClock(std::shared_ptr<plat::ManualMessageClock> clock) { clock_ = std::move(clock); }
    // Waits until the main window has handled every message posted to it before the call.
    bool WaitWindowHandled(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Whether no worker of the program has a pass under way or queued.
    bool WorkersIdle();
    // Whether the server inventory has no pass under way or queued.
    bool InventoryIdle();
    // Waits until the program is quiet: every worker idle and every message posted to the
    // main window handled, twice in a row. False when it is not quiet within `timeout`.
    bool WaitQuiet(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    enum class Advanced { Held, TimeUp, NotQuiet };
    // Moves the program's clock (UseClock) on by up to `ms` in steps of `stepMs`, each step
    // taken once the program is quiet, until `until` holds (looked at whenever the program
    // is quiet, before each step and after the last).
    Advanced AdvanceClock(std::uint64_t ms, const std::function<bool()>& until, std::uint64_t stepMs = 200);

    // The shared-memory table of this world's program.
    const std::string& TableName() const { return tableName_; }
    // From the next Start on the program publishes in the table `name` of another world
    // (in another process, say), which removes it in the end.
    void ShareTable(std::string name) {
        tableName_ = std::move(name);
        ownsTable_ = false;
    }

private:
    // Joins the program's thread (it has ended) and closes its links.
    void ForgetProgram();

    static std::atomic<int> worldCount_;
    testsupport::Sandbox sandbox_;
    std::string tableName_;
    bool ownsTable_ = true;
    std::unique_ptr<testsupport::RunningServer> server_;
    std::unique_ptr<testsupport::ServerSide> remote_;
    testsupport::LocalSide local_;
    std::shared_ptr<TestShell> shell_;
    std::shared_ptr<HeadlessTray> tray_;
    std::shared_ptr<FixedChooser> chooser_;
    std::atomic<bool> networkUp_{true};
    std::uint32_t serverPollMs_ = 500;
    std::function<void(const SyncOperation&)> afterLocalOperation_;
    std::function<void()> beforeFolderScan_;
    std::optional<std::uint32_t> localRescanMs_;
    std::function<bool(const std::string& path)> loseWatchReport_;
    std::function<void()> onChangeKept_;
    std::function<bool()> holdFirstPoll_;
    std::shared_ptr<plat::ManualMessageClock> clock_;
    std::function<std::int64_t()> wallClock_;

    plat::LocalPipeListener commandListener_;
    plat::LocalPipeListener replyListener_;
    plat::LocalPipe command_;
    plat::LocalPipe reply_;
    std::thread replyReader_;
    std::mutex replyLock_;
    std::string replies_;

    // Counts the finished cycles of the program (and its end); waits sleep on it.
    void CycleEnded();
    std::mutex cycleLock_;
    std::condition_variable cycleEnded_;
    std::uint64_t cycles_ = 0;

    std::unique_ptr<COrvaneApp> app_;
    std::thread appThread_;
    std::atomic<int> exitCode_{-1};
    std::atomic<bool> ended_{false};
};

// How many uploads the server took of each file name (an upload's last part, as the
// program sends it), among the requests it logged.
inline std::map<std::string, int> UploadsByName(testserver::TestServer& server) {
    std::map<std::string, int> sent;
    for (const testserver::LoggedRequest& request : server.Requests("upload")) {
        for (const testserver::LoggedPart& part : request.parts) {
            if (part.name == "Filedata") ++sent[part.filename];
        }
    }
    return sent;
}

// The listings of the home the server answered since the first login after the request
// numbered `mark` (0 while no login came).
inline int ListedAfterALogin(testserver::TestServer& server, std::uint64_t mark) {
    std::uint64_t login = 0;
    int listed = 0;
    for (const testserver::LoggedRequest& request : server.Requests()) {
        if (request.seq <= mark) continue;
        if (request.route == "login" && login == 0) login = request.seq;
        if (login != 0 && request.route == "allChildNodes" && request.status == 200) ++listed;
    }
    return listed;
}

// Ends the program's session at `server` and waits until it logs in again after the
// request numbered `mark` and `listings` listings were answered after that login. The
// server notes a login when it takes it in and makes its session when it answers: a login
// under way when the session is ended keeps the session it then gets, and no login follows.
// So the session is ended again while no login came after `mark`. False at the deadline.
inline bool EndSessionUntilListedAfterALogin(testserver::TestServer& server, std::uint64_t mark, int listings,
                                             std::chrono::milliseconds deadline) {
    const auto loggedIn = [&server, mark] {
        for (const testserver::LoggedRequest& request : server.Requests("login")) {
            if (request.seq > mark) return true;
        }
        return false;
    };
    server.DropSessions();
    auto ended = std::chrono::steady_clock::now();
    return testsupport::WaitUntil(
        [&] {
            if (ListedAfterALogin(server, mark) >= listings) return true;
            if (!loggedIn() && std::chrono::steady_clock::now() - ended > std::chrono::seconds(1)) {
                server.DropSessions();
                ended = std::chrono::steady_clock::now();
            }
            return false;
        },
        deadline);
}

// The items of `before` that are not in `now` as they were, each as "path gone" or "path
// changed" on a line; "" when every one is (others may have come beside them).
inline std::string ItemsNotKept(const TreeImage& before, const TreeImage& now) {
    std::string lost;
    for (const auto& [path, item] : before) {
        const auto it = now.find(path);
        if (it == now.end() || it->second != item) lost += path + (it == now.end() ? " gone\n" : " changed\n");
    }
    return lost;
}

}  // namespace orvanetest
