// The controller against the test server: the working folders, login and logout with the
// saved logins and their bus messages, listings with their action flags, the settings it
// hands its services, the language of the saved login, and a logout while transfers and
// edits run (every thread ends, nothing is left behind).
#include "client/local/ClientControl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "client/core/ActionFlags.h"
#include "support/ClientServerFixture.h"
#include "support/ClientTestSupport.h"
#include "support/wait.h"

namespace {
namespace fs = std::filesystem;
using clienttest::CopyMessage;
using clienttest::EditingDesktop;
using clienttest::FakeEditor;
using clienttest::HoldRequests;
using clienttest::PostedMessage;
using clienttest::RefuseRequests;
using ServerFixture = clienttest::ServerFixture<WinFileSystemAdapter>;
using clienttest::WriteFiles;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// Keeps a copy of every message the bus delivers.
class RecordingListener : public MessageListener {
public:
    // Each handler wraps its payload back into a ControlMessage of the matching type and keeps a
    // copy, so tests read every kind of message through OfType alone.
    void OnLoginResult(const TextNotice& n) override { Add(MessageLoginResult, n); }
    void OnLogoutResult(const std::string& t) override { Add(MessageLogoutResult, t); }
    void OnTip(const std::string& t) override { Add(MessageTip, t); }
    void OnInfoTip(const std::string& t) override { Add(MessageInfoTip, t); }
    void OnLanguageChanged(const std::string& t) override { Add(MessageLanguageChanged, t); }

    // Filters under the lock and returns copies in the order the bus delivered them, so a test can
    // poll from its own thread while the bus thread keeps appending.
    std::vector<PostedMessage> OfType(std::int32_t type) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<PostedMessage> out;
        for (const PostedMessage& m : messages_)
            if (m.type == type) out.push_back(m);
        return out;
    }

private:
    // The source is given as 0 because only the type and payload are compared later; CopyMessage
    // turns the message into a PostedMessage that outlives the handler call.
    template <class T>
    void Add(std::int32_t type, const T& payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(CopyMessage(ControlMessage::Make(0, type, payload)));
    }
    // Guards messages_ between the bus thread, which calls the handlers, and the test thread,
    // which calls OfType.
    std::mutex mutex_;
    std::vector<PostedMessage> messages_;
};

// Each test gets a fresh controller over the sandbox folders, fed by the test server, with the
// facade pointing at it and the recording listener on its bus.
class ClientControlTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The desktop must exist before MakeControl, which hands the controller the desktop's file
        // system; editor borrows from it and is valid only until desktop is reset.
        desktop = std::make_unique<EditingDesktop>(box.Dir("app"));
        editor = &desktop->editor;
        data = P("data");
        control = MakeControl();
        facade.SetControl(control.get());
        // The listener is added through the facade, so the facade must already point at the
        // controller.
        ASSERT_TRUE(facade.AddMessageListener(&listener));
    }
    // Faults are cleared and held requests released before Logout, so the logout does not meet a
    // refused or held request; the controller goes before the desktop whose file system it uses.
    void TearDown() override {
        server->ClearFaults();
        server->ReleaseDelays();
        if (control) {
            control->Logout();
            control->Bus().Stop();
        }
        control.reset();
        desktop.reset();
        ServerFixture::TearDown();
    }
    // The file system is set before SetDirectories because without one SetDirectories returns 0
    // (see the bare controller below); an empty appDir selects the sandbox's "app" folder.
    std::unique_ptr<ClientControl> MakeControl(const std::string& appDir = std::string()) {
        auto c = std::make_unique<ClientControl>();
        c->SetFileSystem(&desktop->files);
        c->SetConfig(config);
        EXPECT_EQ(c->SetDirectories(appDir.empty() ? P("app") : appDir, data), 1);
        return c;
    }
    // A login the test server accepts with the default password "secret" ("wrong" is refused),
    // saved with its password and automatic login; the language test later changes "zh-CN" to
    // "en".
    UserInfo Alice(const std::string& password = "secret") {
        UserInfo user;
        user.Account = "alice";
        user.Password = password;
        user.ServerDomainName = server->BaseUrl();
        user.LanguageCode = "zh-CN";
        user.KeepPassword = 1;
        user.AutoLogin = 1;
        return user;
    }
    // Login results carry their text in a notice, which also holds the ok flag; the other kinds
    // carry plain text.
    std::vector<std::string> Texts(std::int32_t type) {
        std::vector<std::string> out;
        for (const PostedMessage& m : listener.OfType(type)) out.push_back(m.notice ? m.notice->text : m.text);
        return out;
    }
    // The server has forgotten the session: the next listing meets HTTP 401.
    void LoseTheSession() {
        // The 401 is answered to the "list" route, so OpenFolder returns 0 and reports
        // HttpErrorNotLoggedIn, the error a caller answers by renewing the session.
        testserver::Fault lost{"list", testserver::FaultKind::Status, 401};
        server->InjectFault(lost);
        CloudListing listing;
        int error = -1;
        EXPECT_EQ(control->OpenFolder(listing, "MyDocument", 1, 1, 50, &error), 0);
        EXPECT_EQ(error, HttpErrorNotLoggedIn);
    }
    // Opens the cloud file "/doc.txt" ("hello") for editing, in the fake editor.
    void EditDoc(const std::string& ref) {
        // The size 5 matches the "hello" each test puts in /doc.txt; the wait ends once the fake
        // editor has been started exactly once.
        EditPreviewTaskInfo info;
        info.size = 5;
        info.remoteName = "/doc.txt";
        info.reference = ref;
        info.parentRef = Home();
        ASSERT_EQ(control->Edits().AddTask(info), 0);
        ASSERT_TRUE(WaitUntil([&] { return editor->Started().size() == 1; }));
    }
    TransferBatchTask Upload(const std::vector<std::string>& paths) {
        // An upward batch of local paths into the user's home folder.
        TransferBatchTask batch;
        batch.direction = TransferUpward;
        batch.destinationRef = Home();
        batch.paths = paths;
        return batch;
    }

    std::unique_ptr<EditingDesktop> desktop;
    // Not owned: it points into desktop.
    FakeEditor* editor = nullptr;
    Config config;
    std::string data;
    RecordingListener listener;
    std::unique_ptr<ClientControl> control;
    // Forwards to whichever controller SetControl last gave it, so every test that replaces
    // control must call SetControl again.
    ClientControlFacade facade;
};

TEST_F(ClientControlTest, WorkingFoldersAreFreshExceptUploadAndUnsentEdits) {
    // The controller is dropped first so the next SetDirectories meets the leftover files written
    // below.
    control.reset();
    WriteFile(data + "/PreView/abc/old.txt", "old");
    WriteFile(data + "/Download/x.3.draviktemp", "partial");
    WriteFile(data + "/Upload/keep.txt", "keep");
    WriteFile(data + "/Edit/stray.bin", "stray");
    control = MakeControl();
    facade.SetControl(control.get());
    // Config is checked for owner-only permissions too, though only the three copy folders must
    // also be emptied.
    for (const char* folder : {"/Config", "/PreView", "/Edit", "/Download"}) {
        EXPECT_TRUE(fs::is_directory(data + folder)) << folder;
        // Copies of the user's cloud files: nobody else may enter.
        EXPECT_EQ(fs::status(data + folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    for (const char* folder : {"/PreView", "/Edit", "/Download"}) EXPECT_TRUE(fs::is_empty(data + folder)) << folder;
    // Upload keeps its files across starts, unlike PreView, Download and Edit.
    EXPECT_EQ(ReadFile(data + "/Upload/keep.txt"), "keep");
    EXPECT_EQ(control->UploadDirectory(), data + "/Upload");

    // A controller without a file system: SetDirectories fails with 0, and its bus is stopped here
    // because TearDown only stops the fixture's controller.
    ClientControl bare;
    EXPECT_EQ(bare.SetDirectories(P("app"), data), 0) << "no file system";
    bare.Bus().Stop();
}

TEST_F(ClientControlTest, LoginAndLogoutWithSavedLogins) {
    // Login returns 1 only on success; the refused attempt still posts a login result, checked
    // below.
    EXPECT_EQ(control->Login(Alice("wrong")), 0);
    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
    ASSERT_EQ(control->Login(Alice()), 1);
    EXPECT_EQ(control->GetLoginState(), ClientLoggedIn);
    // A second Login while logged in returns 0 and leaves the session as it is.
    EXPECT_EQ(control->Login(Alice()), 0) << "already logged in";

    const CurrentUser user = control->GetCurrentUser();
    EXPECT_EQ(user.GetAccount(), "alice");
    EXPECT_EQ(user.GetHomeFolder(), Home());
    EXPECT_EQ(user.GetTrashHome(), Trash());
    EXPECT_FALSE(user.GetDisplayName().empty());
    EXPECT_EQ(control->GetLastLoginUser().Account, "alice");

    // The saved logins hold the password, so the file is readable and writable by its owner only
    // (0600).
    const std::string saved = control->ConfigDirectory() + "/UserInfoList.xml";
    ASSERT_TRUE(fs::exists(saved));
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(control->Logout(), 1);
    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
    EXPECT_EQ(control->GetCurrentUser().GetDisplayName(), user.GetDisplayName()) << "kept after logout";
    // Logout returns 1 even when already logged out, while OpenFolder then refuses with 0.
    EXPECT_EQ(control->Logout(), 1);
    EXPECT_EQ(control->OpenFolder(*std::make_unique<CloudListing>(), "CloudRoot", 1, 1, 10), 0);

    // Tips of the windows pass through with the controller's source only. The bus keeps
    // order: once the marker is in, everything posted before it is too.
    control->ForwardViewMessage(ControlMessage::Make(MessageSourceService, MessageTip, std::string("ignored")));
    // Only the controller's source is passed on; once "marker" has arrived, the ordered bus
    // guarantees "ignored" would have arrived too, so its absence is proven.
    control->ForwardViewMessage(ControlMessage::Make(MessageSourceControl, MessageTip, std::string("marker")));
    ASSERT_TRUE(WaitUntil([&] { return !Texts(MessageTip).empty(); }));
    EXPECT_EQ(Texts(MessageTip), std::vector<std::string>{"marker"});
    // Both attempts post a result: the failure first, then the welcome naming the display name.
    EXPECT_EQ(Texts(MessageLoginResult),
              (std::vector<std::string>{"Sorry, login failed. Please login again.",
                                        "Welcome " + user.GetDisplayName() + ". You're in Dravik now."}));
    const auto results = listener.OfType(MessageLoginResult);
    EXPECT_FALSE(results[0].notice->ok);
    EXPECT_TRUE(results[1].notice->ok);
    EXPECT_EQ(Texts(MessageLogoutResult), std::vector<std::string>{user.GetDisplayName() + ", see you next time."});

    // The next start finds the login, its password and its automatic login.
    auto next = MakeControl();
    // A new controller over the same data folder reads the list that the login saved.
    ASSERT_TRUE(next->LoadUserInfoList());
    const std::vector<UserInfo> users = next->GetUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Account, "alice");
    EXPECT_EQ(users[0].Password, "secret");
    EXPECT_EQ(next->GetAutoLoginIndex(), 0);
    next->Bus().Stop();
}

TEST_F(ClientControlTest, ALoginWithoutAUsableUserRecordFailsAndKeepsNothing) {
    // The login is accepted but its user record names no home folder: no welcome, no
    // saved login, nothing for the sync program, and the server session is ended.
    testserver::Fault noHome{"login", testserver::FaultKind::ReplaceInBody};
    // Strips the reference prefix from the login reply, leaving an empty homeFolder in the user
    // record.
    noHome.from = "\"homeFolder\":\"workspace://SpacesStore/";
    noHome.to = "\"homeFolder\":\"";
    server->InjectFault(noHome);
    EXPECT_EQ(control->Login(Alice()), 0);
    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
    // The HTTP layer is logged out as well, so the session the server opened has been ended.
    EXPECT_EQ(control->Http().GetLoginState(), HttpLoggedOut);
    EXPECT_TRUE(control->GetLastLoginUser().Account.empty()) << "nothing to hand to the sync program";
    EXPECT_TRUE(control->GetUsers().empty());
    EXPECT_FALSE(control->Transfers().IsRunning());
    CloudListing root;
    EXPECT_FALSE(control->GetRootListing(root));
    ASSERT_TRUE(WaitUntil([&] { return !Texts(MessageLoginResult).empty(); }));
    EXPECT_EQ(Texts(MessageLoginResult), std::vector<std::string>{"Sorry, login failed. Please login again."});
    EXPECT_FALSE(listener.OfType(MessageLoginResult)[0].notice->ok);

    // The next attempt, with a good record, logs in.
    EXPECT_EQ(control->Login(Alice()), 1);
}

TEST_F(ClientControlTest, ALostSessionIsRenewedOnceWithTheCredentialsOfTheLogin) {
    ASSERT_EQ(control->Login(Alice()), 1);
    // Cleared so the login count below counts only the renewal's requests.
    server->ClearRequests();
    LoseTheSession();

    ASSERT_TRUE(control->RenewSession());
    // Exactly one login request: the renewal reuses the credentials of the earlier login.
    EXPECT_EQ(server->Requests("login").size(), 1u);
    EXPECT_EQ(control->GetLoginState(), ClientLoggedIn);
    EXPECT_EQ(control->GetCurrentUser().GetHomeFolder(), Home());
    CloudListing listing;
    int error = -1;
    EXPECT_EQ(control->OpenFolder(listing, "MyDocument", 1, 1, 50, &error), 1);
    EXPECT_EQ(error, HttpErrorNone);
    // At most one: only the first login's message may be there, and it may not have arrived yet.
    EXPECT_TRUE(Texts(MessageLoginResult).size() <= 1u) << "a renewal posts no login message";

    // A renewal the server refuses changes nothing: the session in force stays, nothing
    // is cancelled, and the shell's Login command is the way out. After a logout there
    // is nothing to renew.
    const std::string cookie = control->Http().GetCookieText();
    testserver::Fault refused{"login", testserver::FaultKind::Status, 500};
    server->InjectFault(refused);
    EXPECT_FALSE(control->RenewSession());
    EXPECT_EQ(control->Http().GetLoginState(), HttpLoggedIn);
    EXPECT_EQ(control->Http().GetCookieText(), cookie);
    EXPECT_TRUE(server->Requests("logout").empty()) << "a renewal never ends a session";
    control->Logout();
    EXPECT_FALSE(control->RenewSession());
    // Two: the good renewal and the refused one; after the logout no login request is sent.
    EXPECT_EQ(server->Requests("login").size(), 2u);
}

TEST_F(ClientControlTest, ATransferInFlightOutlivesARenewalOfTheSession) {
    // Each row starts one transfer that the server holds, renews the session while it is
    // held, and checks that the transfer then ends well on the session it began with.
    struct Case {
        const char* name;
        const char* route;  // the request the server holds
        std::function<void()> start;
        std::function<bool()> done;  // the transfer's good end
    };
    // PutFile returns each file's reference, used as the edit's reference and the download's path.
    const std::string doc = server->PutFile("alice", "/doc.txt", "hello");
    const std::string big = server->PutFile("alice", "/big.bin", std::string(200000, 'b'));
    // A transfer counts as done only when it is among the finished tasks with state
    // TransferFinished and a relative path of "/" plus the file's name.
    auto finished = [&](const std::string& name) {
        std::deque<TransferItem> items;
        control->CopyFinishedTasks(items);
        return std::any_of(items.begin(), items.end(), [&](const TransferItem& i) {
            return i.state == TransferFinished && i.relativePath == "/" + name;
        });
    };
    const std::vector<Case> cases = {
        {"upload", "upload",
         [&] { control->Transfers().AddBatchTask(Upload({WriteFiles(P("up"), 1, "up")})); },
         [&] { return finished("f0.txt") && server->Find("alice", "/f0.txt"); }},
        {"download", "content",
         [&] {
             TransferBatchTask batch;
             batch.direction = TransferDownward;
             batch.target = P("down");
             batch.remotePath = "/CloudRoot/MyDocument";
             batch.destinationRef = Home();
             batch.paths = {big};
             batch.items.push_back(TransferEntry{0, "/big.bin", big, 200000});
             control->Transfers().AddBatchTask(batch);
         },
         [&] { return finished("big.bin") && fs::exists(P("down/big.bin")) && fs::file_size(P("down/big.bin")) == 200000; }},
        {"edit upload", "upload",
         [&] {
             EditDoc(doc);
             // The fake editor saves "hello" with "-saved" appended, which sends the edit upload
             // that the server holds.
             editor->Send("append -saved");
         },
         [&] {
             const auto entry = server->Find("alice", "/doc.txt", true);
             EditTaskStatus status;
             // A good end for an edit also needs the edit still open and no failed uploads.
             return entry && entry->content == "hello-saved" && control->Edits().GetTask(doc, status) &&
                    status.info.state == EditStateOpen && status.failedUploads == 0;
         }},
    };
    ASSERT_EQ(control->Login(Alice()), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearRequests();
        // The server holds one request on the route for up to 60 s; the wait below makes sure the
        // transfer is held before the session is lost.
        HoldRequests(*server, c.route, std::chrono::seconds(60), 1);
        c.start();
        ASSERT_TRUE(WaitUntil([&] { return server->InFlight(c.route) == 1; }));

        // The browser's call meets a lost session and renews it.
        LoseTheSession();
        ASSERT_TRUE(control->RenewSession());
        CloudListing listing;
        // The renewed session serves new calls while the old request is still held.
        EXPECT_EQ(control->OpenFolder(listing, "MyDocument", 1, 1, 50), 1);

        // Releases the held request; the transfer then has 30 s to end well on its first session.
        server->ReleaseDelays();
        EXPECT_TRUE(WaitUntil(c.done, std::chrono::seconds(30)));
        std::deque<TransferItem> failed;
        control->CopyFailedTasks(failed);
        for (const TransferItem& item : failed) ADD_FAILURE() << "failed: " << item.relativePath;
        EXPECT_TRUE(server->Requests("logout").empty()) << "the old session was never ended";
        // Cleared so the next row starts without the 401 fault.
        server->ClearFaults();
    }
}

TEST_F(ClientControlTest, ListingsCarryTheirActionFlags) {
    server->PutFile("alice", "/a.txt", "a");
    server->PutFile("alice", "/b.unknownext", "b");
    const std::string folder = server->MakeFolder("alice", "/folder");
    server->PutFile("alice", "/gone.txt", "g");
    server->Remove("alice", "/gone.txt");

    CloudListing listing;
    // Filled in advance to show that a refused OpenFolder still empties the children.
    listing.children.resize(3);
    EXPECT_EQ(control->OpenFolder(listing, "CloudRoot", 1, 1, 50), 0);
    EXPECT_TRUE(listing.children.empty()) << "emptied even when refused";
    ASSERT_EQ(control->Login(Alice()), 1);

    ASSERT_EQ(control->OpenFolder(listing, "CloudRoot", 1, 1, 50), 1);
    // Two entries at the root while logged in.
    EXPECT_EQ(listing.children.size(), 2u);

    ASSERT_EQ(control->OpenFolder(listing, "MyDocument", 1, 1, 50), 1);
    EXPECT_EQ(listing.node.name, "MyDocument");
    EXPECT_EQ(listing.node.kindFlags, 7);
    EXPECT_EQ(listing.node.rootKind, RootKindMyDocument);
    std::map<std::string, std::uint16_t> flags;
    for (const CloudNode& child : listing.children) flags[child.name] = child.actionFlags;
    // The full set from five permissions; a file whose extension no application opens loses only
    // the application flag.
    const std::uint16_t all = ActionFlagsFromPermissions(kPermCh | kPermC | kPermW | kPermD | kPermDown);
    EXPECT_EQ(flags["a.txt"], all) << "an application opens .txt";
    EXPECT_EQ(flags["b.unknownext"], WithoutApplication(all));
    EXPECT_EQ(flags["folder"], all);

    ASSERT_EQ(control->OpenFolder(listing, "RecycleBin", 1, 1, 50), 1);
    EXPECT_EQ(listing.node.rootKind, RootKindRecycleBin);
    EXPECT_EQ(listing.node.actionFlags, 0);
    // The one entry is gone.txt, removed above, and it carries no actions of the folder.
    ASSERT_EQ(listing.children.size(), 1u);
    EXPECT_EQ(listing.children[0].actionFlags, 0x82);

    ASSERT_EQ(control->OpenFolder(listing, "CollaborateGroup", 1, 1, 50), 1);
    EXPECT_EQ(listing.node.name, "CollaborateGroup");
    EXPECT_EQ(listing.node.nodeRef, "CollaborateGroup");
    // The group listing is whole in one page: the total equals the children returned, with no more
    // pages.
    EXPECT_EQ(listing.totalRecords, static_cast<std::int32_t>(listing.children.size()));
    EXPECT_EQ(listing.hasMoreItems, 0);

    // A plain folder opened by its reference, with 0 as the second argument, unlike the named
    // roots.
    ASSERT_EQ(control->OpenFolder(listing, folder, 0, 1, 50), 1);
    EXPECT_EQ(listing.node.name, "folder");

    // Both levels of "x/y" are created under home in one call.
    EXPECT_EQ(control->CreateMultiLayers(Home(), "x/y"), 1);
    const auto made = server->Find("alice", "/x/y");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->folder);
    EXPECT_EQ(facade.Rename(server->Find("alice", "/a.txt")->ref, "renamed.txt"), 1);
    EXPECT_TRUE(server->Find("alice", "/renamed.txt"));
}

TEST_F(ClientControlTest, ServicesWorkWithTheConfiguredSettings) {
    // One transfer at a time, to be seen below as the server's largest count of uploads in flight.
    config.TransFileNumberAtSameTime = 1;
    config.DefaultDomainName = "https://configured.example";
    // Applied after construction: the facade and the transfer service must both see the new
    // values.
    control->SetConfig(config);
    std::string domain;
    EXPECT_EQ(facade.GetDefaultDomainName(domain), 1);
    EXPECT_EQ(domain, "https://configured.example");

    ASSERT_EQ(control->Login(Alice()), 1);
    HoldRequests(*server, "upload", std::chrono::seconds(5));
    control->Transfers().AddBatchTask(Upload(WriteFiles(P("up"), 3, "f")));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Held uploads are released on every poll, so each one is held before it finishes and
            // any overlap would show in MaxInFlight.
            server->ReleaseDelays();
            std::deque<TransferItem> done;
            control->CopyFinishedTasks(done);
            return done.size() == 3;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(server->MaxInFlight("upload"), 1);
}

TEST_F(ClientControlTest, TheLanguageOfTheLoggedInUserIsSaved) {
    control.reset();
    // The application folder is the parent of CLIENT_LANGUAGE_DIR, where the language files are
    // found; the listener is added again for the new controller.
    control = MakeControl(fs::path(CLIENT_LANGUAGE_DIR).parent_path().string());
    facade.SetControl(control.get());
    ASSERT_TRUE(facade.AddMessageListener(&listener));
    ASSERT_EQ(control->Login(Alice()), 1);
    // Changing the language while logged in posts MessageLanguageChanged and saves the code in the
    // current user's login.
    EXPECT_EQ(control->SetLanguage("en"), 1);
    ASSERT_TRUE(WaitUntil([&] { return !Texts(MessageLanguageChanged).empty(); }));
    EXPECT_EQ(Texts(MessageLanguageChanged), std::vector<std::string>{"en"});

    // The default application folder is enough to read the saved logins back.
    auto next = MakeControl();
    ASSERT_TRUE(next->LoadUserInfoList());
    ASSERT_EQ(next->GetUsers().size(), 1u);
    EXPECT_EQ(next->GetUsers()[0].LanguageCode, "en");
    next->Bus().Stop();
}

TEST_F(ClientControlTest, LogoutEndsTransfersAndEditsAndLeavesNothingBehind) {
    // Two transfers at a time, so exactly two of the three uploads are held in flight below.
    config.TransFileNumberAtSameTime = 2;
    control->SetConfig(config);
    ASSERT_EQ(control->Login(Alice()), 1);

    // An open edit whose last save did not reach the server.
    const std::string doc = server->PutFile("alice", "/doc.txt", "hello");
    EditDoc(doc);
    // Refused uploads make the editor's save fail, counted in failedUploads; the faults are then
    // cleared so the hold below applies.
    RefuseRequests(*server, "upload");
    editor->Send("append -unsent");
    EditTaskStatus status;
    ASSERT_TRUE(WaitUntil([&] { return control->Edits().GetTask(doc, status) && status.failedUploads >= 1; }));
    server->ClearFaults();

    // Transfers held by the server.
    HoldRequests(*server, "upload", std::chrono::seconds(60));
    control->Transfers().AddBatchTask(Upload(WriteFiles(P("up"), 3, "f")));
    // The third upload waits its turn behind the two held ones.
    ASSERT_TRUE(WaitUntil([&] { return server->InFlight("upload") == 2; }));

    EXPECT_EQ(control->Logout(), 1);
    EXPECT_EQ(control->GetLoginState(), ClientLoggedOut);
    // After Logout no transfer, worker thread, edit task or edit thread is left.
    EXPECT_EQ(control->Transfers().RunningTransfers(), 0u);
    EXPECT_EQ(control->Transfers().WorkerThreads(), 0u);
    EXPECT_FALSE(control->Transfers().IsRunning());
    EXPECT_EQ(control->Edits().TaskCount(), 0u);
    EXPECT_EQ(control->Edits().ThreadCount(), 0u);
    std::deque<TransferItem> failed;
    control->CopyFailedTasks(failed);
    // The two uploads held in flight are reported among the failed tasks as cancelled.
    EXPECT_EQ(std::count_if(failed.begin(), failed.end(), [](const TransferItem& i) { return i.kind == TransferOrdinary; }),
              2)
        << "the cancelled uploads";
    // The download folder must be empty: any entry left behind fails the test.
    for (const auto& e : fs::directory_iterator(control->DownloadDirectory())) ADD_FAILURE() << e.path();
    // Recovered edits are offered only once their login logs in again.
    EXPECT_TRUE(control->GetRecoveredEdits().empty()) << "offered to their login only";

    // The unsent edit is offered at the next login.
    server->ClearFaults();
    server->ReleaseDelays();
    // At the next login an info tip names doc.txt, and its local copy still holds the unsent text
    // "hello-unsent".
    ASSERT_EQ(control->Login(Alice()), 1);
    ASSERT_TRUE(WaitUntil([&] { return !Texts(MessageInfoTip).empty(); }));
    EXPECT_NE(Texts(MessageInfoTip)[0].find("doc.txt"), std::string::npos);
    const auto kept = control->GetRecoveredEdits();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0].localFolder + "/doc.txt"), "hello-unsent");
    // Discarding the recovered edit by its reference removes it from the list.
    EXPECT_TRUE(control->DiscardRecoveredEdit(doc));
    EXPECT_TRUE(control->GetRecoveredEdits().empty());
}

}  // namespace
