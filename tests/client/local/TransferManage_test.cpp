// The transfer queue against the test server: the limit of simultaneous transfers,
// folder trees up and down, the folder cache, downloads that go wrong, names from the
// server that would leave the target folder, and what the bus hears.
#include "client/local/TransferManage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "support/ClientServerFixture.h"
#include "support/ClientTestSupport.h"
#include "support/wait.h"

namespace {
namespace fs = std::filesystem;
using clienttest::PostedMessage;
using clienttest::HoldRequests;
using clienttest::RecordingSink;
using clienttest::WriteFiles;
using ServerFixture = clienttest::ServerFixture<WinFileSystemAdapter>;
using testserver::Fault;
using testserver::FaultKind;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// Each test starts with alice logged in and a started queue. The queue has a limit of three
// transfers and a page size of 200. Downloads write their partial files into the temp folder under
// data/Download. The queue is a listener on the shared http client.
class TransferManageTest : public ServerFixture {
protected:
    // The services, the listener and the limit are all set before Start, so the first batch a test
    // adds already runs with them.
    void SetUp() override {
        ServerFixture::SetUp();
        LoginAlice();
        // The temp folder must exist before it is handed to the queue. TempEmpty later checks that
        // finished or failed downloads left nothing in it.
        temp = P("data/Download");
        fs::create_directories(temp);
        queue.SetServices(http.get(), &sink, &files, nullptr, temp);
        http->AddListener(&queue);
        SetLimit(3);
        queue.Start();
    }
    // Faults are cleared and held requests are let go first, so nothing stays blocked on the
    // server. Stop refuses new work and Logout cancels what is running. The wait of up to 30 s
    // then expects no transfer and no worker thread left. The listener is removed only after that
    // wait.
    void TearDown() override {
        server->ClearFaults();
        server->ReleaseDelays();
        queue.Stop();
        http->Logout();
        EXPECT_TRUE(queue.WaitForTransfers(std::chrono::seconds(30)));
        EXPECT_EQ(queue.WorkerThreads(), 0u);
        http->RemoveListener(&queue);
        ServerFixture::TearDown();
    }

    // A fresh Config is built on each call, so only these two fields are set. Tests that need
    // several listing pages pass a page size of 2.
    void SetLimit(int limit, std::uint32_t pageSize = 200) {
        Config config;
        config.TransFileNumberAtSameTime = limit;
        config.FreshCloudDirectoryPageSize = pageSize;
        queue.SetConfig(config);
    }
    // Runs until the queue is idle, letting every delayed request go.
    bool RunUntilIdle() {
        // Held requests are released again on every poll, so delays injected at any point cannot
        // stall the run. The result is false if the queue is still busy after 60 s.
        return WaitUntil(
            [&] {
                server->ReleaseDelays();
                return queue.IsIdle();
            },
            std::chrono::seconds(60));
    }
    // An upload batch into Home() under /CloudRoot/MyDocument. Its paths are local files or
    // folders. Some tests then set target to replace a file, or baseLocalFolder to keep a path
    // below a chosen folder.
    TransferBatchTask Upload(const std::vector<std::string>& paths) {
        TransferBatchTask batch;
        batch.direction = TransferUpward;
        batch.destinationRef = Home();
        batch.remotePath = "/CloudRoot/MyDocument";
        batch.paths = paths;
        return batch;
    }
    // The chosen refs go in paths. The items record each one's name as the server has it at this
    // call, so a later Move on the server makes the shown name and the real name disagree.
    TransferBatchTask Download(const std::vector<std::string>& refs, const std::string& target) {
        TransferBatchTask batch;
        batch.direction = TransferDownward;
        batch.target = target;
        batch.remotePath = "/CloudRoot/MyDocument";
        batch.destinationRef = Home();
        batch.paths = refs;
        // The items as the browser showed them, under their names on the server now.
        for (const auto& entry : server->Tree("alice")) {
            // Only entries whose ref was chosen become items.
            if (std::find(refs.begin(), refs.end(), entry.ref) == refs.end()) continue;
            // rfind keeps the leading slash: "/d/x.txt" gives "/x.txt" and "/d" gives "/d". A
            // folder gets the flag 1, a file 0.
            batch.items.push_back(TransferEntry{entry.folder ? 1 : 0, entry.path.substr(entry.path.rfind('/')),
                                                entry.ref, entry.size});
        }
        return batch;
    }
    // An item that is not found reads as "<missing>", so a failed comparison shows why in its
    // message.
    std::string Content(const std::string& path) {
        const auto entry = server->Find("alice", path, true);
        return entry ? entry->content : "<missing>";
    }
    // Gathers the folder names sent in creation requests. A set merges repeats, so the tests also
    // check the raw request count.
    std::set<std::string> FoldersCreated() {
        std::set<std::string> names;
        for (const auto& r : server->Requests("appcreateFolder")) {
            const std::size_t at = r.body.find("\"prop_cm_name\":\"");
            if (at == std::string::npos) continue;
            // 16 is the length of the key with its quotes and colon, so the name starts right
            // after it. For a body holding "prop_cm_name":"tree/sub", the name is tree/sub, read
            // up to the next quote.
            const std::size_t from = at + 16;
            names.insert(r.body.substr(from, r.body.find('"', from) - from));
        }
        return names;
    }
    bool TempEmpty() const { return fs::is_empty(temp); }

    std::string temp;
    RecordingSink sink;
    // Declared after sink, so it is destroyed before the sink it posts messages to.
    TransferManage queue;
};

// With limit 3 there are 7 files: 3 uploads are in flight and 4 wait. With limit 1 there are 3
// files: 1 in flight and 2 wait.
TEST_F(TransferManageTest, RunsAtMostTheConfiguredNumberOfTransfersAtOnce) {
    for (const int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        SetLimit(limit);
        server->ClearRequests();
        const int count = 2 * limit + 1;
        const std::vector<std::string> paths = WriteFiles(P("up" + std::to_string(limit)), count, "file ");
        // Uploads are held on the server so the first wave stays in flight while the counts are
        // read.
        HoldRequests(*server, "upload", std::chrono::seconds(5));
        queue.AddBatchTask(Upload(paths));

        // The first wave fills the limit and the rest waits.
        ASSERT_TRUE(WaitUntil([&] { return server->InFlight("upload") == limit; }));
        ASSERT_TRUE(WaitUntil([&] { return queue.CopyWaitingTasks().size() == static_cast<std::size_t>(count - limit); }));
        EXPECT_EQ(queue.CopyRunningTasks().size(), static_cast<std::size_t>(limit));

        if (limit == 1) {
            // Edit and preview transfers do not wait for a slot.
            const std::string ref = server->PutFile("alice", "/edit.txt", "edited");
            TransferFileTask edit;
            edit.id = NextTransferTaskId();
            edit.direction = TransferDownward;
            edit.kind = TransferEdit;
            edit.size = 6;
            edit.localFolder = P("edit");
            edit.relativePath = "/edit.txt";
            edit.reference = ref;
            // AddFileTask returns 0 when it takes the task. The edit lands while the single slot
            // is still taken by the held upload, which is why InFlight stays at 1.
            ASSERT_EQ(queue.AddFileTask(edit), 0);
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(P("edit/edit.txt")); }));
            EXPECT_EQ(ReadFile(P("edit/edit.txt")), "edited");
            EXPECT_EQ(server->InFlight("upload"), 1);
            edit.kind = TransferOrdinary;
            // The same task as an ordinary transfer is refused with 1 instead of being queued.
            EXPECT_EQ(queue.AddFileTask(edit), 1) << "only edits and previews start at once";
        }

        ASSERT_TRUE(RunUntilIdle());
        // MaxInFlight records the peak, so it shows the limit was never exceeded during the whole
        // run.
        server->ClearFaults();
        EXPECT_EQ(server->MaxInFlight("upload"), limit);
        for (int i = 0; i < count; ++i) {
            // WriteFiles is expected to name the files f0.txt, f1.txt and so on, each holding the
            // prefix and its index.
            EXPECT_EQ(Content("/f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
        }
    }
}

TEST_F(TransferManageTest, AFolderTreeGoesUpWithOneFolderCreationPerFolder) {
    WriteFile(P("src/tree/a.txt"), "A");
    WriteFile(P("src/tree/b.txt"), "B");
    WriteFile(P("src/tree/sub/c.txt"), "C");
    WriteFile(P("src/tree/sub/deeper/d.txt"), "D");
    fs::create_directories(P("src/tree/empty"));
    WriteFile(P("src/top.txt"), "top");
    server->ClearRequests();
    queue.AddBatchTask(Upload({P("src/tree"), P("src/top.txt")}));
    ASSERT_TRUE(RunUntilIdle());

    for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
             {"/tree/a.txt", "A"}, {"/tree/b.txt", "B"}, {"/tree/sub/c.txt", "C"}, {"/tree/sub/deeper/d.txt", "D"},
             {"/top.txt", "top"}}) {
        EXPECT_EQ(Content(path), content) << path;
    }
    const auto empty = server->Find("alice", "/tree/empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->folder);
    // Each creation names the folder's path below the destination, joined with '/'.
    EXPECT_EQ(FoldersCreated(), (std::set<std::string>{"tree", "tree/sub", "tree/sub/deeper", "tree/empty"}));
    EXPECT_EQ(server->Requests("appcreateFolder").size(), 4u) << "two files of one new folder: one creation";

    // The bus heard every file: waiting, started, progress and finished.
    const std::vector<TransferItem> items = sink.Items();
    // Six items are the five files plus the empty folder. The added and started messages come only
    // for the five files.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(sink.OfType(MessageTransferTaskAdded).size(), 5u);
    EXPECT_EQ(sink.OfType(MessageTransferTaskStarted).size(), 5u);
    for (const TransferItem& item : items) EXPECT_EQ(item.state, TransferFinished) << item.relativePath;
    const auto top = std::find_if(items.begin(), items.end(), [](const TransferItem& i) { return i.remoteName == "/top.txt"; });
    ASSERT_NE(top, items.end());
    // The local folder is the parent of the chosen path, and the relative path keeps its leading
    // slash.
    EXPECT_EQ(top->localFolder, P("src"));
    EXPECT_EQ(top->relativePath, "/top.txt");
    const auto folder = std::find_if(items.begin(), items.end(), [](const TransferItem& i) { return i.isFolder; });
    ASSERT_NE(folder, items.end());
    EXPECT_EQ(folder->relativePath, "/tree/empty");
    // Each message's task shows the state it had when the message was posted, not the final
    // Finished state.
    for (const PostedMessage& m : sink.OfType(MessageTransferTaskStarted)) EXPECT_EQ(m.task->state, TransferRunning);
    for (const PostedMessage& m : sink.OfType(MessageTransferTaskAdded)) EXPECT_EQ(m.task->state, TransferWaiting);
    const auto progress = sink.OfType(MessageTransferProgress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().progress->direction, TransferUpward);

    int total = 0, ok = 0, failed = 0;
    // The count runs over the item list just read, so it covers the empty folder too: 6 in total.
    ASSERT_TRUE(queue.CountBatchResults(items, total, ok, failed));
    EXPECT_EQ(total, 6);
    EXPECT_EQ(ok, 6);
    EXPECT_EQ(failed, 0);
    // Uploads never write into the download temp folder.
    EXPECT_TRUE(TempEmpty());
}

TEST_F(TransferManageTest, TheFolderCacheLastsOneLoginAndForgetsAFolderAnUploadFailedIn) {
    WriteFile(P("src/tree/sub/a.txt"), "A");
    server->ClearRequests();
    queue.AddBatchTask(Upload({P("src/tree")}));
    ASSERT_TRUE(RunUntilIdle());
    // The test expects one creation request for the nested folder tree/sub.
    ASSERT_EQ(server->Requests("appcreateFolder").size(), 1u);

    // A retried item keeps its path below the chosen folder; the known folder is reused.
    auto retry = [&](const std::string& name) {
        WriteFile(P("src/tree/sub/" + name), name);
        TransferBatchTask batch = Upload({P("src/tree/sub/" + name)});
        // With src as the base, the file's path stays /tree/sub/<name> instead of landing at the
        // top of the destination.
        batch.baseLocalFolder = P("src");
        queue.AddBatchTask(batch);
        return RunUntilIdle();
    };
    ASSERT_TRUE(retry("b.txt"));
    EXPECT_EQ(Content("/tree/sub/b.txt"), "b.txt");
    // The folder is already known from the first upload, so no new creation request is sent.
    EXPECT_EQ(server->Requests("appcreateFolder").size(), 1u);

    // A new login starts without it.
    queue.Stop();
    // Stop and Start stand in for a new login here, and the folder is asked for again: the count
    // becomes 2.
    queue.Start();
    ASSERT_TRUE(retry("c.txt"));
    EXPECT_EQ(server->Requests("appcreateFolder").size(), 2u);

    // An upload that fails into the folder drops it: the next one asks again.
    server->InjectFault(Fault{"upload", FaultKind::Status, 500});  // once
    // The failed upload files d.txt as failed and forgets tree/sub, so e.txt triggers a third
    // creation request.
    ASSERT_TRUE(retry("d.txt"));
    EXPECT_EQ(queue.FailedList().Size(), 1u);
    ASSERT_TRUE(retry("e.txt"));
    EXPECT_EQ(Content("/tree/sub/e.txt"), "e.txt");
    EXPECT_EQ(server->Requests("appcreateFolder").size(), 3u);
}

TEST_F(TransferManageTest, UploadsSendTheFileAsItIsWhenItsTransferStarts) {
    SetLimit(1);
    WriteFile(P("src/first.txt"), "1");
    WriteFile(P("src/second.txt"), "2");
    HoldRequests(*server, "upload", std::chrono::seconds(5), 1);
    queue.AddBatchTask(Upload({P("src/first.txt"), P("src/second.txt")}));
    ASSERT_TRUE(WaitUntil([&] { return server->InFlight("upload") == 1; }));
    // Grown after the batch was expanded, before its upload: the whole file goes.
    WriteFile(P("src/second.txt"), "2 and more");
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(Content("/second.txt"), "2 and more");
    EXPECT_EQ(Content("/first.txt"), "1");
}

TEST_F(TransferManageTest, ReplacementsAndItemsThatCannotBeSent) {
    const std::string ref = server->PutFile("alice", "/r.txt", "old");
    WriteFile(P("rep/local.txt"), "new content");
    TransferBatchTask replace = Upload({P("rep/local.txt")});
    // Setting target to an existing ref turns the upload into a replacement of that file's
    // content.
    replace.target = ref;
    queue.AddBatchTask(replace);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(Content("/r.txt"), "new content");
    ASSERT_EQ(sink.Items().size(), 1u);

    // A replacement needs exactly one local file: nothing is queued otherwise.
    sink.Clear();
    // Two bad cases: a folder, and the same file listed twice. Both are expected to post nothing
    // to the sink.
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{P("rep")}, std::vector<std::string>{P("rep/local.txt"), P("rep/local.txt")}}) {
        TransferBatchTask bad = Upload(paths);
        bad.target = ref;
        queue.AddBatchTask(bad);
    }
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(sink.All().empty());

    // A chosen file that is gone is reported as failed, not dropped.
    queue.AddBatchTask(Upload({P("rep/gone.txt")}));
    ASSERT_TRUE(RunUntilIdle());
    const auto items = sink.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].state, TransferFailed);
    EXPECT_EQ(items[0].relativePath, "/gone.txt");
}

// /d has five children (empty.bin, x.txt, sub, hollow and z.txt). At page size 2 they are listed
// at positions 1, 2 and 3, holding 2, 2 and 1 children.
TEST_F(TransferManageTest, AFolderComesDownWholeThroughEveryPageOfItsListing) {
    SetLimit(3, 2);
    const std::string d = server->MakeFolder("alice", "/d");
    server->PutFile("alice", "/d/empty.bin", "");
    server->PutFile("alice", "/d/x.txt", "xx");
    server->PutFile("alice", "/d/sub/y.txt", "yyy");
    server->MakeFolder("alice", "/d/hollow");
    server->PutFile("alice", "/d/z.txt", "zzzz");
    const std::string single = server->PutFile("alice", "/d2.txt", "single");
    const std::string target = P("dl");
    // A local d already exists, so the server's d must land as "d (1)".
    WriteFile(target + "/d/x.txt", "old local content");
    server->ClearRequests();
    queue.AddBatchTask(Download({d, single}, target));
    ASSERT_TRUE(RunUntilIdle());

    // The local folder of that name stays as it was; the server's comes in beside it.
    EXPECT_EQ(ReadFile(target + "/d/x.txt"), "old local content");
    // The local d still holds only its own x.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(target + "/d"), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadFile(target + "/d (1)/empty.bin"), "");
    EXPECT_EQ(ReadFile(target + "/d (1)/x.txt"), "xx");
    EXPECT_EQ(ReadFile(target + "/d (1)/sub/y.txt"), "yyy");
    EXPECT_EQ(ReadFile(target + "/d (1)/z.txt"), "zzzz");
    EXPECT_TRUE(fs::is_directory(target + "/d (1)/hollow"));
    EXPECT_EQ(ReadFile(target + "/d2.txt"), "single");
    // Six finished items: empty.bin, x.txt, sub/y.txt, z.txt, the empty hollow folder and d2.txt.
    // The folder sub does not count as an item because it has a file in it.
    EXPECT_EQ(queue.FinishedList().Size(), 6u);
    EXPECT_EQ(queue.FailedList().Size(), 0u);
    EXPECT_TRUE(TempEmpty());

    // Five children in pages of two: positions 1, 2 and 3, never one unpaged request.
    const std::string dId = d.substr(d.rfind('/') + 1);
    std::vector<std::string> queries;
    for (const auto& r : server->Requests("list")) {
        if (r.path.find(dId) != std::string::npos) queries.push_back(r.query);
    }
    EXPECT_EQ(queries, (std::vector<std::string>{"size=2&pos=1", "size=2&pos=2", "size=2&pos=3"}));
}

TEST_F(TransferManageTest, TwoDownloadsOfOneFileAtOnceKeepTheirOwnTemporaryFiles) {
    // At 300000 bytes the file is large enough for both downloads to still be held in flight
    // together.
    const std::string content(300000, 'q');
    const std::string ref = server->PutFile("alice", "/same.bin", content);
    // A partial file some earlier run left behind is no one's now.
    WriteFile(temp + "/leftover.draviktemp", "partial");
    HoldRequests(*server, "content", std::chrono::seconds(30));
    queue.AddBatchTask(Download({ref}, P("one")));
    queue.AddBatchTask(Download({ref}, P("two")));
    // Both content requests must be in flight at once for the two temporary files to overlap.
    ASSERT_TRUE(WaitUntil([&] { return server->InFlight("content") == 2; }));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(ReadFile(P("one/same.bin")), content);
    EXPECT_EQ(ReadFile(P("two/same.bin")), content);
    EXPECT_EQ(queue.FailedList().Size(), 0u);
    // The one entry left in the temp folder is the leftover. Each download removed its own partial
    // file, and neither touched the other's or the leftover.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 1);
}

TEST_F(TransferManageTest, ABodyThatComesShortFailsTheItemAndLeavesNothing) {
    const std::string ref = server->PutFile("alice", "/short.bin", std::string(1000, 's'));
    // The body is cut after 100 of its 1000 bytes.
    Fault cut{"content", FaultKind::CutBody};
    cut.bytes = 100;
    server->InjectFault(cut);
    queue.AddBatchTask(Download({ref}, P("dl")));
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(queue.FailedList().Size(), 1u);
    EXPECT_FALSE(fs::exists(P("dl/short.bin")));
    EXPECT_TRUE(TempEmpty());
}

TEST_F(TransferManageTest, NamesFromTheServerThatWouldLeaveTheTargetFailOnlyTheirItem) {
    const std::string h = server->MakeFolder("alice", "/h");
    server->PutFile("alice", "/h/good.txt", "good");
    server->PutFile("alice", "/h/evil", "e");
    const std::string evil = server->PutFile("alice", "/evil", "E");
    Fault rename{"list", FaultKind::ReplaceInBody};
    // Every list response renames the item "evil" to "..", a name that would climb out of the
    // target folder.
    rename.from = "\"name\":\"evil\"";
    rename.to = "\"name\":\"..\"";
    rename.count = testserver::kEveryRequest;
    server->InjectFault(rename);
    server->ClearRequests();
    TransferBatchTask batch = Download({h, evil}, P("box/dl"));
    batch.items.push_back(TransferEntry{0, "/evil", evil, 1});
    queue.AddBatchTask(batch);
    ASSERT_TRUE(RunUntilIdle());

    EXPECT_EQ(ReadFile(P("box/dl/h/good.txt")), "good");
    std::vector<std::string> local;
    for (const auto& e : fs::recursive_directory_iterator(P("box"))) local.push_back(e.path().string());
    // Only the good file is fetched: a single content request. Nothing appears anywhere else under
    // box.
    EXPECT_EQ(local.size(), 3u) << "dl, dl/h and dl/h/good.txt only";
    EXPECT_EQ(server->Requests("content").size(), 1u);
    const auto failed = queue.FailedList().Copy();
    ASSERT_EQ(failed.size(), 1u);
    // The failed list holds only the top-level /evil under its shown path. good.txt is the one
    // finished item.
    EXPECT_EQ(failed[0].reference, evil);
    EXPECT_EQ(failed[0].relativePath, "/evil");
    EXPECT_EQ(queue.FinishedList().Size(), 1u);
}

TEST_F(TransferManageTest, AChosenItemTheServerNowNamesDifferentlyFailsWithTheReason) {
    struct Case {
        const char* shown;    // the path the user chose it by
        const char* renamed;  // its path on the server when the download starts
        const char* reason;
    };
    const Case cases[] = {
        {"/Photos", "/.ssh", "the server now names the item differently: .ssh"},
        {"/notes.txt", "/.bashrc", "the server now names the item differently: .bashrc"},
        {"/Report.txt", "/report.txt", "the server now names the item differently: report.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        sink.Clear();
        const std::string shown = c.shown;
        // A shown path without a dot is made a folder, with a key file inside, so both folders and
        // files are covered.
        const std::string ref = shown.find('.') == std::string::npos ? server->MakeFolder("alice", shown)
                                                                      : server->PutFile("alice", shown, "data");
        if (shown.find('.') == std::string::npos) server->PutFile("alice", shown + "/authorized_keys", "key");
        // The batch is built before the Move, so its items carry the old shown name.
        const TransferBatchTask batch = Download({ref}, P("dl"));
        // The third case changes only letter case, and that mismatch is refused too.
        server->Move("alice", c.shown, c.renamed);
        queue.AddBatchTask(batch);
        ASSERT_TRUE(RunUntilIdle());
        const auto items = sink.Items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].state, TransferFailed);
        EXPECT_EQ(items[0].relativePath, c.shown);
        EXPECT_EQ(items[0].reason, c.reason);
        // dl may exist after the failure, but it must stay empty.
        EXPECT_FALSE(fs::exists(P("dl")) && !fs::is_empty(P("dl")));
        // The renamed item is removed so the next case starts from a clean server tree.
        server->Remove("alice", c.renamed, true);
    }
    // A chosen item whose shown name the batch does not carry is refused too.
    const std::string ref = server->PutFile("alice", "/unnamed.txt", "u");
    TransferBatchTask bare = Download({ref}, P("dl"));
    // Without items, the batch has no shown name to compare the server's name with.
    bare.items.clear();
    sink.Clear();
    queue.AddBatchTask(bare);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(sink.Items().size(), 1u);
    EXPECT_EQ(sink.Items()[0].reason, "the item's name is not known or not a plain file name");
    EXPECT_FALSE(fs::exists(P("dl/unnamed.txt")));
}

// top.txt and "top (1).txt" both exist, so the server's file takes "top (2).txt". The folder d
// clashes as a whole and lands as "d (1)", rather than its a.txt being renamed inside the user's
// own d.
TEST_F(TransferManageTest, ADownloadBesideAnExistingFileShowsTheNameItGot) {
    const std::string d = server->MakeFolder("alice", "/d");
    server->PutFile("alice", "/d/a.txt", "server a");
    const std::string top = server->PutFile("alice", "/top.txt", "server top");
    const std::string target = P("dl");
    WriteFile(target + "/top.txt", "mine");
    WriteFile(target + "/top (1).txt", "mine too");
    WriteFile(target + "/d/a.txt", "my a");
    queue.AddBatchTask(Download({d, top}, target));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(ReadFile(target + "/top.txt"), "mine");
    EXPECT_EQ(ReadFile(target + "/top (1).txt"), "mine too");
    EXPECT_EQ(ReadFile(target + "/top (2).txt"), "server top");
    EXPECT_EQ(ReadFile(target + "/d/a.txt"), "my a");
    EXPECT_FALSE(fs::exists(target + "/d/a (1).txt"));
    EXPECT_EQ(ReadFile(target + "/d (1)/a.txt"), "server a");
    std::set<std::pair<std::string, std::string>> shown;  // relative path, server name
    for (const TransferItem& item : sink.Items()) {
        EXPECT_EQ(item.state, TransferFinished) << item.relativePath;
        shown.emplace(item.relativePath, item.remoteName);
    }
    // The relative path shows the name the item was given locally, while remoteName keeps the
    // server's path.
    EXPECT_EQ(shown, (std::set<std::pair<std::string, std::string>>{{"/top (2).txt", "/top.txt"},
                                                                     {"/d (1)/a.txt", "/d/a.txt"}}));
}

TEST_F(TransferManageTest, ALinkWhereTheChosenFolderWouldGoIsLeftAlone) {
    const std::string d = server->MakeFolder("alice", "/d");
    server->PutFile("alice", "/d/a.txt", "a");
    server->MakeFolder("alice", "/d/empty");
    const std::string target = P("dl");
    const std::string outside = P("outside");
    fs::create_directories(outside);
    fs::create_directories(target);
    // target/d is a link to a folder outside the target, so the name d counts as taken.
    fs::create_directory_symlink(outside, target + "/d");
    queue.AddBatchTask(Download({d}, target));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(target + "/d"));
    EXPECT_EQ(ReadFile(target + "/d (1)/a.txt"), "a");
    // symlink_status does not follow links, so this checks that "d (1)/empty" is a real folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target + "/d (1)/empty")));
    EXPECT_EQ(queue.FailedList().Size(), 0u);
    EXPECT_TRUE(TempEmpty());
}

namespace {

// Everything below `root` (links not followed): path -> content, "<folder>" or "<link>".
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> items;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string path = e.path().string();
        if (e.is_symlink()) items[path] = "<link>";
        else if (e.is_directory()) items[path] = "<folder>";
        else items[path] = ReadFile(path);
    }
    return items;
}

}  // namespace

TEST_F(TransferManageTest, ItemsFromTheServerNeverAddFilesToAFolderTheUserHas) {
    // A home folder with its own hidden folders and files, as the download picker may be in it.
    const std::string home = P("someone");
    const std::string outside = P("outside");
    WriteFile(home + "/.config/user.conf", "mine");
    WriteFile(home + "/.ssh/known_hosts", "hosts");
    // ".ssh" and ".ssh (1)" already exist, so the server's .ssh must take ".ssh (2)".
    WriteFile(home + "/.ssh (1)/id", "an older copy");
    WriteFile(home + "/.bash_profile", "my profile");
    // Docs is a file here, so the server's folder Docs must take "Docs (1)".
    WriteFile(home + "/Docs", "a file named as the folder");
    fs::create_directories(outside);
    // .local is a link to outside, so it counts as taken and must stay untouched.
    fs::create_directory_symlink(outside, home + "/.local");
    struct Case {
        const char* item;    // on the server
        const char* inside;  // a file below it ("" for a file item)
        const char* landsAs;
    };
    const Case cases[] = {
        {"/.config", "/autostart/x.desktop", "/.config (1)"},
        {"/.ssh", "/authorized_keys", "/.ssh (2)"},
        {"/.local", "/share/applications/evil.desktop", "/.local (1)"},
        {"/Docs", "/a.txt", "/Docs (1)"},
        {"/.bash_profile", "", "/.bash_profile (1)"},
    };
    std::vector<std::string> refs;
    for (const Case& c : cases) {
        const std::string item = c.item;
        // An empty inside marks a file item. Otherwise a folder is made with one file below it.
        if (*c.inside == '\0') {
            refs.push_back(server->PutFile("alice", item, "from the server"));
        } else {
            refs.push_back(server->MakeFolder("alice", item));
            server->PutFile("alice", item + c.inside, "from the server");
        }
    }
    const auto before = Snapshot(home);
    queue.AddBatchTask(Download(refs, home));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(queue.FailedList().Size(), 0u);

    const auto after = Snapshot(home);
    // Every path that existed before must still be there with the same content.
    for (const auto& [path, content] : before) {
        const auto now = after.find(path);
        EXPECT_TRUE(now != after.end() && now->second == content) << "changed: " << path;
    }
    for (const auto& [path, content] : after) {
        if (before.count(path) != 0) continue;
        const std::string parent = fs::path(path).parent_path().string();
        // A new path passes only if it sits directly in home or inside a folder that is itself
        // new.
        EXPECT_TRUE(parent == home || before.count(parent) == 0) << "new in a folder the user has: " << path;
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFile(home + c.landsAs + c.inside), "from the server") << c.item;
    }
    // Nothing reached the folder the .local link points to.
    EXPECT_TRUE(fs::is_empty(outside));
    std::set<std::string> shown;
    for (const TransferItem& item : sink.Items()) shown.insert(item.relativePath);
    EXPECT_EQ(shown, (std::set<std::string>{"/.config (1)/autostart/x.desktop", "/.ssh (2)/authorized_keys",
                                            "/.local (1)/share/applications/evil.desktop", "/Docs (1)/a.txt",
                                            "/.bash_profile (1)"}));
}

TEST_F(TransferManageTest, StoppedItEndsItsThreadsAndCancelledTransfersAreFiledAsFailed) {
    SetLimit(2);
    HoldRequests(*server, "upload", std::chrono::seconds(60));
    // Five files at limit 2: two uploads run and are held, and three wait.
    queue.AddBatchTask(Upload(WriteFiles(P("many"), 5, "x")));
    ASSERT_TRUE(WaitUntil([&] { return server->InFlight("upload") == 2; }));
    queue.Stop();
    EXPECT_FALSE(queue.IsRunning());
    // Only the two running transfers are filed as failed. The three waiting ones are not counted
    // among the failures.
    http->Logout();  // cancels what runs
    ASSERT_TRUE(queue.WaitForTransfers(std::chrono::seconds(30)));
    EXPECT_EQ(queue.RunningTransfers(), 0u);
    EXPECT_EQ(queue.WorkerThreads(), 0u);
    EXPECT_EQ(queue.FailedList().Size(), 2u);
    EXPECT_TRUE(queue.CopyRunningTasks().empty());
    TransferFileTask late;
    late.kind = TransferEdit;
    late.direction = TransferDownward;
    // An edit task would normally start at once, but after Stop, AddFileTask returns 1.
    EXPECT_EQ(queue.AddFileTask(late), 1) << "a stopped queue takes nothing";
}

TEST_F(TransferManageTest, StopDuringAPagedFolderListingCancelsThePageInFlight) {
    // A folder of many pages whose second page the server holds far longer than any wait
    // here: Stop (a logout, an exit) must not wait for it, and no later page is asked for.
    SetLimit(3, 2);
    const std::string big = server->MakeFolder("alice", "/big");
    // Nine files at page size 2 need five pages.
    for (int i = 0; i < 9; ++i) server->PutFile("alice", "/big/f" + std::to_string(i) + ".txt", "x");
    Fault firstPage{"list", FaultKind::Delay};  // the first page passes as it is
    // Every list request after the first is held for ten minutes.
    Fault hold{"list", FaultKind::Delay};
    hold.delay = std::chrono::minutes(10);
    hold.count = testserver::kEveryRequest;
    server->InjectFault(firstPage);
    server->InjectFault(hold);
    server->ClearRequests();
    queue.AddBatchTask(Download({big}, P("dl")));
    // Two list requests with one still in flight means the second page is held.
    ASSERT_TRUE(WaitUntil([&] { return server->Requests("list").size() == 2 && server->InFlight("list") == 1; }));

    // Stop runs on another thread, so a Stop that blocks does not hang the test thread.
    auto stopped = std::async(std::launch::async, [&] { queue.Stop(); });
    EXPECT_TRUE(WaitUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          std::chrono::seconds(20)))
        << "Stop waited for the held page";
    // Held requests are released before waiting, so even a Stop that did block can return and the
    // test can end.
    server->ReleaseDelays();
    stopped.wait();
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_EQ(server->Requests("list").size(), 2u) << "no page after the stop";
    EXPECT_TRUE(queue.CopyWaitingTasks().empty());
}

TEST_F(TransferManageTest, BatchResultsAreCountedFromRunningCountsAsItemsAreFiled) {
    // One good file and one that fails: the count answers only once both are filed, with
    // the same totals as the count over the items, and only once.
    const std::vector<std::string> paths = WriteFiles(P("two"), 1, "ok");
    int total = 0, ok = 0, failed = 0;
    // With no batch yet, there is nothing to take.
    EXPECT_FALSE(queue.TakeBatchResults(total, ok, failed)) << "nothing listed";
    queue.AddBatchTask(Upload({paths[0], P("two/missing.txt")}));
    ASSERT_TRUE(RunUntilIdle());
    // One sent file and one missing file give a total of 2, with 1 ok and 1 failed.
    ASSERT_TRUE(queue.TakeBatchResults(total, ok, failed));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(queue.TakeBatchResults(total, ok, failed)) << "counted once";
}

}  // namespace
