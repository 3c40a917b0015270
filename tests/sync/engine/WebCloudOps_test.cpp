// Both commit threads through the application's web-API object against the in-process test
// server: every pass in both directions ends with the server and the sync folder as the
// unified tree asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <set>

#include "CommitTestSupport.h"
#include "support/synclogcapture.h"
#include "platform/md5.h"
#include "sync/common/BaseFunc.h"
#include "sync/engine/ThreadOfAway.h"
#include "sync/engine/ThreadOfHome.h"
#include "sync/engine/FailReasons.h"
#include "sync/net/WebCloud.h"
#include "sync/net/WinHttpClient.h"
#include "testserver/TestServer.h"

using namespace committest;
namespace fs = std::filesystem;

namespace {

const auto* const kQuitEnvironment = ::testing::AddGlobalTestEnvironment(new QuitEventEnvironment);

class Checkpoint : public CSyncBase {};

class WebCloudOpsTest : public CommitFixture {
protected:
    void SetUp() override {
        CommitFixture::SetUp();
        testserver::ServerOptions options;
        options.dataDir = sandbox.Dir("server-data");
        options.users = {{"alice", "secret"}};
        server = std::make_unique<testserver::TestServer>(options);
        server->Start();
        cloud = std::make_unique<CWebCloud>(&app.WaiterTree);
        ASSERT_TRUE(cloud->SetServerAddress(server->BaseUrl() + "/dravik"));
        app.webCloud = cloud.get();
        ASSERT_EQ(cloud->iLogin(&checkpoint, u"alice", u"secret"), 1);
    }
    void TearDown() override {
        std::uint32_t code = 0;
        away.Stop(code);
        home.Stop(code);
        CommitFixture::TearDown();
    }

    // The server's listing becomes the cycle's server-side tree.
    void ListServer() {
        ASSERT_EQ(cloud->iListServerDirs(&checkpoint), 1);
        app.ServerTree = app.WaiterTree;
    }
    FileNode* OnDisk(const std::string& path, const std::string& content) {
        testsupport::WriteFile(root / path.substr(1), content);
        return Local(path, true, content.size(), BaseFunc::ToUpper(plat::Md5HexLower(content)));
    }
    std::map<std::string, std::string> ServerFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : server->Tree("alice", true)) files[entry.path] = entry.folder ? "/" : entry.content;
        return files;
    }
    std::string Disk(const std::string& path) { return testsupport::ReadFile(root / path.substr(1)); }

    Checkpoint checkpoint;
    std::unique_ptr<testserver::TestServer> server;
    std::unique_ptr<CWebCloud> cloud;
    CThreadOfAway away{&app, &window};
    CThreadOfHome home{&app, &window};
};

TEST_F(WebCloudOpsTest, LocalChangesReachTheServer) {
    server->PutFile("alice", "/docs/a.txt", "alpha");
    server->PutFile("alice", "/old/b.txt", "beta");
    server->PutFile("alice", "/ren/r1.txt", "rrr");
    server->PutFile("alice", "/trash/c.txt", "gamma");
    server->PutFile("alice", "/mod.txt", "before");
    ListServer();

    OnDisk("/docs/a.txt", "alpha");
    Task("/docs/a.txt", 1, 0, 0);
    OnDisk("/copy/a.txt", "alpha");
    Task("/copy", 0, 1, 1);
    Task("/copy/a.txt", 1, 1, 1, 5)->data->source = FindServer("/docs/a.txt");
    Local("/old", false);
    TaskNode* oldB = Task("/old/b.txt", 1, 1, 3);
    OnDisk("/moved/b.txt", "beta");
    Task("/moved", 0, 1, 1);
    Task("/moved/b.txt", 1, 1, 1, 4)->data->source = oldB;
    OnDisk("/ren/r2.txt", "rrr");
    TaskNode* r1 = Task("/ren/r1.txt", 1, 1, 3);
    Task("/ren/r2.txt", 1, 1, 1, 4)->data->source = r1;
    Task("/trash", 0, 1, 3);
    Task("/trash/c.txt", 1, 1, 3);
    OnDisk("/newdir/n.txt", "new content");
    Task("/newdir", 0, 1, 1);
    Task("/newdir/n.txt", 1, 1, 1);
    OnDisk("/mod.txt", "after the change");
    Task("/mod.txt", 1, 1, 2);

    LogCapture log;
    const Message report = RunOnce(away);
    EXPECT_EQ(report.lParam, 2);
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty()) << testing::PrintToString(log.Lines());
    const std::map<std::string, std::string> expected{
        {"/copy", "/"},         {"/copy/a.txt", "alpha"}, {"/docs", "/"},          {"/docs/a.txt", "alpha"},
        {"/mod.txt", "after the change"},                  {"/moved", "/"},         {"/moved/b.txt", "beta"},
        {"/newdir", "/"},       {"/newdir/n.txt", "new content"},                   {"/old", "/"},
        {"/ren", "/"},          {"/ren/r2.txt", "rrr"}};
    EXPECT_EQ(ServerFiles(), expected);

    // The server-side tree now says what the server holds: a new listing agrees with it.
    std::set<std::string> kept;
    for (FileNode* n : app.ServerTree.Preorder()) kept.insert(NodePath(n, 2) + "=" + n->data->nodeRef.str());
    ListServer();
    for (FileNode* n : app.ServerTree.Preorder()) {
        const std::string path = NodePath(n, 2);
        if (n->data->isFile == 0 || path == "/copy/a.txt") continue;  // copies get references of their own
        EXPECT_EQ(kept.count(path + "=" + n->data->nodeRef.str()), 1u) << path;
    }
}

// A listed file whose record has no digest (a twin taken in by the commit run's look) or
// whose size is no longer the file's (written between the listing and its digest) goes up
// in the same run with what the file holds now, and the Driver record and the server-side
// record take its digest and size: no run fails on it again.
TEST_F(WebCloudOpsTest, AFileListedWithoutItsDigestOrSizeGoesUpAsItIsNow) {
    server->PutFile("alice", "/edited.txt", "the synchronised version");
    ListServer();
    const auto md5 = [](const std::string& content) { return BaseFunc::ToUpper(plat::Md5HexLower(content)); };
    struct Row {
        const char* path;
        const char* content;     // on disk now
        std::uint64_t size;      // as listed
        std::string checksum;    // as listed
        std::uint32_t task;      // 1 new, 2 modified
    } const rows[] = {
        {"/twin.txt", "taken in without a digest", 25, "", 1},
        {"/late.txt", "rewritten short", 2455143, md5("a long file that was there before"), 1},
        {"/edited.txt", "edited while it was listed", 24, md5("something else entirely"), 2},
    };
    for (const Row& row : rows) {
        testsupport::WriteFile(root / (row.path + 1), row.content);
        Local(row.path, true, row.size, row.checksum);
        Task(row.path, 1, 1, row.task);
    }

    LogCapture log;
    const Message report = RunOnce(away);
    EXPECT_EQ(report.lParam, 2) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty()) << testing::PrintToString(log.Lines());
    std::map<std::string, std::string> expected;
    for (const Row& row : rows) expected[row.path] = row.content;
    EXPECT_EQ(ServerFiles(), expected);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string content = row.content;
        EXPECT_EQ(FindLocal(row.path)->data->checksum.str(), md5(content));
        EXPECT_EQ(FindLocal(row.path)->data->size, content.size());
        EXPECT_EQ(FindServer(row.path)->data->checksum.str(), md5(content));
        EXPECT_EQ(FindServer(row.path)->data->size, content.size());
    }
}

TEST_F(WebCloudOpsTest, ServerChangesReachTheSyncFolder) {
    server->PutFile("alice", "/down/f.txt", "download me");
    server->PutFile("alice", "/down/sub/g.txt", "gee");
    server->MakeFolder("alice", "/x");
    server->PutFile("alice", "/y.txt", "server y");
    ListServer();

    Task("/down", 0, 2, 1);
    Task("/down/f.txt", 1, 2, 1);
    Task("/down/sub", 0, 2, 1);
    Task("/down/sub/g.txt", 1, 2, 1);
    OnDisk("/x", "mine");
    Task("/x", 0, 2, 1);
    OnDisk("/y.txt/kept.txt", "inside the folder");
    Task("/y.txt", 1, 2, 1);

    const Message report = RunOnce(home);
    EXPECT_EQ(report.wParam, 2u);
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
    EXPECT_EQ(Disk("/down/f.txt"), "download me");
    EXPECT_EQ(Disk("/down/sub/g.txt"), "gee");
    EXPECT_TRUE(fs::is_directory(root / "x"));
    EXPECT_EQ(Disk("/y.txt"), "server y");
    // What stood in the way is kept beside it, and no download leftover remains.
    std::vector<std::string> kept;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind(".dravik-", 0), 0u) << name;
        if (name.find(".冲突备份.") != std::string::npos) kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 2u);
    for (const std::string& path : kept) {
        if (fs::is_directory(path)) {
            EXPECT_EQ(testsupport::ReadFile(fs::path(path) / "kept.txt"), "inside the folder");
        } else {
            EXPECT_EQ(testsupport::ReadFile(path), "mine");
        }
    }
    EXPECT_EQ(FindLocal("/down/sub/g.txt")->data->size, 3u);
}

TEST_F(WebCloudOpsTest, ABadGatewayAnswerEndsTheProgramOnlyForThatCall) {
    ListServer();
    OnDisk("/a.txt", "a");
    Task("/a.txt", 1, 1, 1);
    OnDisk("/b.txt", "b");
    Task("/b.txt", 1, 1, 1);
    testserver::Fault gateway;
    gateway.route = "upload";
    gateway.status = 502;
    server->InjectFault(gateway);
    testserver::Fault refused;
    refused.route = "upload";
    refused.status = 500;
    server->InjectFault(refused);

    EXPECT_EQ(RunOnce(away).lParam, 1);  // a run with a failed item reports a failure
    EXPECT_EQ(window.Of(WM_PIPE_EXIT).size(), 1u);
    EXPECT_EQ(CStateDoneFailedPage::Snapshot().size(), 2u);
    EXPECT_TRUE(ServerFiles().empty());
}

// The sync folder's disk, where something happens to a file right when an upload opens it
// for reading: after every look at it, before the open.
class DiskChangedAtTheOpen : public DiskEngineFs {
public:
    std::function<void(const std::string& disk)> change;

protected:
    std::unique_ptr<ReadFile> OpenForReadingAt(const std::string& disk) override {
        if (change) change(disk);
        return DiskEngineFs::OpenForReadingAt(disk);
    }
};

// A file that a link to another file (of the same size) replaced between the listing and
// the upload's read is never read through the link: the upload fails as for a file that
// went away at that moment, and the server never gets the link target's bytes.
TEST_F(WebCloudOpsTest, AnUploadNeverReadsThroughALinkPutInTheFilesPlace) {
    const fs::path outside = sandbox.Dir("outside");
    testsupport::WriteFile(outside / "secret.txt", "the link target");
    struct Row {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Row rows[] = {
        {"the file went away", [](const std::string& disk) { fs::remove(disk); }},
        {"a link took its place",
         [&](const std::string& disk) {
             fs::remove(disk);
             fs::create_symlink(outside / "secret.txt", disk);
         }},
    };
    std::map<std::string, std::string> failedAsVanished;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::EmptyFeedLists::Reset();
        app.UniformTree.DeleteChildren();
        app.DriverTree.DeleteChildren();
        ListServer();
        OnDisk("/up.txt", "the local file!");
        ASSERT_EQ(fs::file_size(root / "up.txt"), fs::file_size(outside / "secret.txt"));
        Task("/up.txt", 1, 1, 1);
        DiskChangedAtTheOpen disk;
        disk.SetRoot(root.string());
        disk.change = row.change;
        CThreadOfAway thread{&app, &window};
        thread.SetLocalFs(&disk);
        RunOnce(thread);
        std::uint32_t code = 0;
        thread.Stop(code);
        EXPECT_TRUE(ServerFiles().empty()) << testing::PrintToString(ServerFiles());
        const auto failed = Reasons(CStateDoneFailedPage::Snapshot());
        if (failedAsVanished.empty()) {
            failedAsVanished = failed;
        } else {
            EXPECT_EQ(failed, failedAsVanished);
        }
        EXPECT_EQ(testsupport::ReadFile(outside / "secret.txt"), "the link target");
        fs::remove(root / "up.txt");
    }
}

// The server restarted and lost the session: the run's look at the server meets the loss,
// logs in again once, and the run goes on. When the server refuses that login, the run's
// items fail for that reason (never as an unreadable reply), and a later run asks the
// server nothing.
TEST_F(WebCloudOpsTest, ARunThatMeetsALostSessionLogsInAgainOnce) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "login refused" : "login again");
        ASSERT_EQ(cloud->iLogin(&checkpoint, u"alice", u"secret"), 1);
        ListServer();
        const std::string a = refused ? "/ra.txt" : "/a.txt";
        const std::string b = refused ? "/rb.txt" : "/b.txt";
        OnDisk(a, "a");
        Task(a, 1, 1, 1);
        OnDisk(b, "b");
        Task(b, 1, 1, 1);
        server->Stop();
        server->DropSessions();
        server->Start();
        server->ClearRequests();
        window.Clear();
        CStateDoneFailedPage::Clear();
        if (refused) {
            testserver::Fault refuse;
            refuse.route = "login";
            refuse.status = 401;
            refuse.count = testserver::kEveryRequest;
            server->InjectFault(refuse);
        }

        EXPECT_EQ(RunOnce(away).lParam, refused ? 1 : 2);
        EXPECT_EQ(server->Requests("login").size(), 1u);
        std::vector<std::string> reasons;
        for (const SyncDoneItem& row : CStateDoneFailedPage::Snapshot()) reasons.push_back(row.Path + " " + row.Reason);
        const std::string why = std::string(" ") + failreason::kLoginRefused;
        const std::vector<std::string> failed =
            refused ? std::vector<std::string>{b + why, a + why} : std::vector<std::string>();
        EXPECT_EQ(reasons, failed);
        std::vector<std::intptr_t> reach;
        for (const Message& m : window.Of(WM_SERVER_REACH)) reach.push_back(m.lParam);
        const std::vector<std::intptr_t> told =
            refused ? std::vector<std::intptr_t>(1, serverreach::kLoginRefused) : std::vector<std::intptr_t>();
        EXPECT_EQ(reach, told);
        EXPECT_EQ(ServerFiles().count(a), refused ? 0u : 1u);
        EXPECT_EQ(ServerFiles().count(b), refused ? 0u : 1u);
        if (!refused) continue;

        // The next run: no request, the same reason.
        server->ClearRequests();
        window.Clear();
        EXPECT_EQ(RunOnce(away).lParam, 1);
        EXPECT_TRUE(server->Requests().empty());
        for (const SyncDoneItem& row : CStateDoneFailedPage::Snapshot()) EXPECT_EQ(row.Reason, failreason::kLoginRefused);
        ASSERT_EQ(window.Of(WM_SERVER_REACH).size(), 1u);
        EXPECT_EQ(window.Of(WM_SERVER_REACH)[0].lParam, static_cast<std::intptr_t>(serverreach::kLoginRefused));
    }
}

// A server that gives a session at every login but refuses every upload with 401: a run of
// many uploads logs in again once, not once an upload, and its items fail; the next run
// (a new cycle) may log in once more, and again only once.
TEST_F(WebCloudOpsTest, ARunWhoseLoginAgainDoesNotHelpLogsInOnce) {
    constexpr std::size_t kFiles = 8;
    ListServer();
    for (std::size_t i = 0; i < kFiles; ++i) {
        const std::string path = "/f" + std::to_string(i) + ".txt";
        OnDisk(path, path);
        Task(path, 1, 1, 1);
    }
    testserver::Fault refuse;
    refuse.route = "upload";
    refuse.status = 401;
    refuse.count = testserver::kEveryRequest;
    server->InjectFault(refuse);
    for (const char* run : {"first run", "next run"}) {
        SCOPED_TRACE(run);
        server->ClearRequests();
        window.Clear();
        CStateDoneFailedPage::Clear();
        cloud->NewCycle();  // as the main window starts each commit run
        EXPECT_EQ(RunOnce(away).lParam, 1);
        EXPECT_EQ(server->Requests("login").size(), 1u);
        EXPECT_EQ(server->Requests("upload").size(), kFiles + 1);  // the first one twice
        EXPECT_EQ(CStateDoneFailedPage::Snapshot().size(), kFiles);
        EXPECT_TRUE(cloud->LoggedIn());
    }
    EXPECT_TRUE(ServerFiles().empty());
}

// Makes a file or folder unchangeable for everyone, the superuser included (the file
// system's immutable flag): a folder then takes no new file, a file is never replaced.
// Without the right to set the flag, an ordinary user's folder is made read-only instead
// (which stops that user, though not the superuser). Undone when the guard goes.
class Unchangeable {
public:
    Unchangeable(const fs::path& path, bool folderMayBeReadOnly) : path_(path) {
        immutable_ = SetImmutable(true);
        if (!immutable_ && folderMayBeReadOnly && ::geteuid() != 0 && fs::is_directory(path)) {
            fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
            readOnly_ = true;
        }
    }
    ~Unchangeable() {
        if (immutable_) SetImmutable(false);
        if (readOnly_) fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
    }
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;
    bool Holds() const { return immutable_ || readOnly_; }

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    fs::path path_;
    bool immutable_ = false;
    bool readOnly_ = false;
};

// A download that fails on the local disk names the local cause on the failed page, never
// a server failure or a read.
TEST_F(WebCloudOpsTest, ADownloadThatTheLocalDiskRefusesNamesTheLocalCause) {
    struct Row {
        const char* name;
        const char* item;          // the item that is downloaded
        const char* lockedPath;    // what is made unchangeable
        bool folderMayBeReadOnly;  // an ordinary user's read-only folder stops it too
        const char* reason;
    };
    const Row rows[] = {
        {"a folder that cannot be written", "/ro/new.txt", "/ro", true, failreason::kFolderNotWritable},
        {"a local file that cannot be replaced", "/kept.txt", "/kept.txt", false, failreason::kReplaceDenied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::EmptyFeedLists::Reset();
        app.UniformTree.DeleteChildren();
        app.DriverTree.DeleteChildren();
        fs::remove_all(root);
        fs::create_directories(root);
        const std::string item = row.item;
        server->PutFile("alice", item, "from the server");
        ListServer();
        if (item == "/ro/new.txt") {
            fs::create_directories(root / "ro");
            Local("/ro", false);
            Task(item, 1, 2, 1);
        } else {
            OnDisk(item, "the local one");
            Task(item, 1, 2, 2);
        }
        Unchangeable lock(root / std::string(row.lockedPath).substr(1), row.folderMayBeReadOnly);
        if (!lock.Holds()) {
            std::cout << "[ SKIPPED  ] " << row.name << ": nothing here can make it unchangeable\n";
            continue;
        }
        EXPECT_EQ(RunOnce(home).wParam, 1u);
        EXPECT_EQ(Reasons(CStateDoneFailedPage::Snapshot()), (std::map<std::string, std::string>{{item, row.reason}}));
        EXPECT_TRUE(window.Of(WM_SERVER_REACH).empty()) << "a local failure is no outage";
    }
}

// The local causes a download's steps can meet, each by its errno.
TEST(DownloadFailReasons, EachLocalStepNamesItsCause) {
    namespace e = httperr;
    const struct {
        std::uint32_t status;
        int error;
        const char* reason;
    } rows[] = {
        {e::kFileOpen, EACCES, failreason::kFolderNotWritable},
        {e::kFileOpen, EROFS, failreason::kReadOnly},
        {e::kFileOpen, ENOSPC, failreason::kDiskFull},
        {e::kFileOpen, EMFILE, failreason::kCannotCreateHere},
        {e::kCannotMake, ENOTDIR, failreason::kNameTaken},
        {e::kCannotMake, EPERM, failreason::kFolderNotWritable},
        {e::kFileWrite, EIO, failreason::kFileWrite},
        {e::kDiskFull, 0, failreason::kDiskFull},
        {e::kCannotReplace, EPERM, failreason::kReplaceDenied},
        {e::kCannotReplace, EBUSY, failreason::kFileInUse},
        {e::kCannotReplace, EISDIR, failreason::kNameTaken},
        {e::kCannotReplace, EXDEV, failreason::kCannotReplace},
        {e::kLocalFileChanged, 0, failreason::kItemChanged},
        {e::kChecksumMismatch, 0, failreason::kBadReply},
        {e::kCannotConnect, 0, failreason::kUnreachable},
        {404, 0, failreason::kServerRefused},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(DownloadFailReason(row.status, row.error).key, row.reason) << row.status << " " << row.error;
    }
    // An upload's file that cannot be opened is still one that cannot be read.
    EXPECT_STREQ(ServerCallFailReason(e::kFileOpen).key, failreason::kFileRead);
}

}  // namespace
