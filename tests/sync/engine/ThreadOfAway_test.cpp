// The commit-to-server thread against a scripted server: each pass, the rows it writes, the
// trees after it, and the run's report in every way a run can end.
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "CommitTestSupport.h"
#include "support/synclogcapture.h"
#include "sync/engine/Reconcile.h"
#include "sync/engine/ThreadOfAway.h"
#include "sync/net/WinHttpClient.h"

using namespace committest;

namespace {

const auto* const kQuitEnvironment = ::testing::AddGlobalTestEnvironment(new QuitEventEnvironment);

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// A steady clock that moves only when a test moves it.
class TestClock : public EngineClock {
public:
    std::uint64_t Milliseconds() override { return now.load(); }
    void Sleep(std::uint32_t milliseconds) override { now += milliseconds; }
    plat::SystemTime LocalTime() override { return SteadyEngineClock().LocalTime(); }

    std::atomic<std::uint64_t> now{1000};
};

class AwayTest : public CommitFixture {
protected:
    void SetUp() override {
        CommitFixture::SetUp();
        away.SetServerOps(&ops);
        // Listings take no time on this clock unless a test says so: a look then serves no
        // later check, and every check lists afresh.
        away.SetClock(&clock);
    }
    void TearDown() override {
        std::uint32_t code = 0;
        away.Stop(code);
        CommitFixture::TearDown();
    }

    // A file the local side moved from `from` to `to` (content `content`), planned as a
    // move on the server.
    void MoveOut(const std::string& from, const std::string& to, const std::string& content = "K") {
        Server(from, true, 1, content);
        Local(to, true, 1, content);
        TaskNode* source = Task(from, 1, 1, 3);
        Task(to, 1, 1, 1, 4)->data->source = source;
    }

    // /a.txt moved into the folder /b that both sides hold.
    void MoveIntoFolder() {
        Server("/b", false);
        Local("/b", false);
        Task("/b", 0, 0, 0);
        MoveOut("/a.txt", "/b/a.txt");
    }
    // /p/a.txt moved into the folder /q that both sides hold, and /p deleted.
    void MoveOutOfADeletedFolder() {
        Server("/q", false);
        Local("/q", false);
        Task("/q", 0, 0, 0);
        MoveOut("/p/a.txt", "/q/a.txt");
        Task("/p", 0, 1, 3);
    }

    // A local folder copied from the server folder /orig: /copy with f1 and sub/f2.
    TaskNode* FolderCopy() {
        Server("/orig/f1", true, 1, "C1");
        Server("/orig/sub/f2", true, 2, "C2");
        Local("/orig/f1", true, 1, "C1");
        Local("/orig/sub/f2", true, 2, "C2");
        Task("/orig/f1", 1, 0, 0);
        Task("/orig/sub/f2", 1, 0, 0);
        Local("/copy/f1", true, 1, "C1");
        Local("/copy/sub/f2", true, 2, "C2");
        TaskNode* copy = Task("/copy", 0, 1, 1, 5);
        Task("/copy/f1", 1, 1, 1);
        Task("/copy/sub", 0, 1, 1);
        Task("/copy/sub/f2", 1, 1, 1);
        copy->data->source = FindServer("/orig");
        return copy;
    }

    // Between the rows of a table: no items, no rows on the pages.
    void ClearTreesAndPages() {
        app.UniformTree.DeleteChildren();
        app.ServerTree.DeleteChildren();
        app.DriverTree.DeleteChildren();
        testsupport::EmptyFeedLists::Reset();
    }

    TestClock clock;
    CThreadOfAway away{&app, &window};
};

TEST_F(AwayTest, RunWithNothingToDoReportsSuccess) {
    LogCapture log;
    const Message report = RunOnce(away);
    EXPECT_TRUE(report.sent);
    EXPECT_EQ(report.wParam, 0u);
    EXPECT_EQ(report.lParam, 2);
    EXPECT_TRUE(ops.Calls().empty());
    EXPECT_TRUE(HasLine(log.Lines(), "Client operation -> Server operation. filepath:ThreadOfAway line:181"));
}

TEST_F(AwayTest, QuitAtStartReportsFailureWithoutWork) {
    Local("/a.txt", true, 1, "A");
    Task("/a.txt", 1, 1, 1);
    g_pTerminateEvent->Set();
    LogCapture log;
    const Message report = RunOnce(away);
    EXPECT_EQ(report.lParam, 1);
    EXPECT_TRUE(ops.Calls().empty());
    EXPECT_TRUE(CStateDoingPage::Snapshot().empty());
    EXPECT_FALSE(HasLine(log.Lines(), "Client operation"));
}

TEST_F(AwayTest, UploadsNewAndModifiedFilesAndKeepsTheServerNode) {
    Local("/Dir", false);
    Server("/Dir", false);
    Task("/Dir", 0, 0, 0);
    Local("/Dir/New File.TXT", true, 5, "AAA");
    Task("/Dir/New File.TXT", 1, 1, 1);
    Local("/Dir/mod.txt", true, 7, "BBB");
    FileNode* oldServer = Server("/Dir/mod.txt", true, 3, "OLD");
    TaskNode* modified = Task("/Dir/mod.txt", 1, 1, 2);

    const Message report = RunOnce(away);
    EXPECT_EQ(report.lParam, 2);

    // Pre-order, names compared ignoring case: mod.txt comes first.
    const auto calls = ops.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "upload");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"ref:/Dir", "ref:/Dir/mod.txt", "BBB", "/Dir/mod.txt", "7"}));
    EXPECT_EQ(calls[0].current.opCode, 2u);
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"ref:/Dir", "", "AAA", "/Dir/New File.TXT", "5"}));
    EXPECT_EQ(calls[1].current.opCode, 1u);
    EXPECT_EQ(calls[1].current.state, 0u);
    EXPECT_EQ(calls[1].current.kind, 1u);
    EXPECT_EQ(calls[1].current.path1, "\\dir\\new file.txt");

    FileNode* added = FindServer("/Dir/New File.TXT");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->data->nodeRef, "workspace://SpacesStore/new2");
    EXPECT_EQ(added->data->checksum, "AAA");
    EXPECT_EQ(FindTask("/Dir/New File.TXT")->data->serverPartner, added);
    EXPECT_EQ(FindServer("/Dir/mod.txt"), oldServer);
    EXPECT_EQ(oldServer->data->checksum, "BBB");
    EXPECT_EQ(oldServer->data->size, 7u);
    EXPECT_EQ(oldServer->data->nodeRef, "workspace://SpacesStore/new1");
    EXPECT_EQ(modified->data->aspect, 0u);
    EXPECT_EQ(modified->data->task, 0u);
    EXPECT_EQ(modified->data->flag, 1u);

    EXPECT_EQ(Paths(CStateDonePage::Snapshot()), (std::vector<std::string>{"/Dir/New File.TXT", "/Dir/mod.txt"}));
    EXPECT_EQ(CStateDonePage::Snapshot().front().bLocal, 0u);
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
    EXPECT_TRUE(CStateDoingPage::Snapshot().empty());
    // The last operation stays after the run, ended, so the echo filter can still match it.
    const SyncOperation after = app.awayOperation.Snapshot();
    EXPECT_EQ(after.opCode, 1u);
    EXPECT_EQ(after.state, 2u);
    EXPECT_NE(after.endMs, 0u);
}

TEST_F(AwayTest, FoldersAreCreatedTopmostFirstUnderTheirNewParents) {
    Local("/a/b/c", false);
    Task("/a", 0, 1, 1);
    Task("/a/b", 0, 1, 1);
    Task("/a/b/c", 0, 1, 1);
    EXPECT_EQ(RunOnce(away).lParam, 2);
    const auto calls = ops.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"ref:home", "a"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"workspace://SpacesStore/new1", "b"}));
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"workspace://SpacesStore/new2", "c"}));
    FileNode* c = FindServer("/a/b/c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->data->isFile, 0u);
    EXPECT_EQ(NodePath(c, 2), "/a/b/c");
}

TEST_F(AwayTest, CopyCreatesMissingParentsTopmostFirst) {
    Server("/src/x.txt", true, 4, "CX");
    Local("/src/x.txt", true, 4, "CX");
    Task("/src/x.txt", 1, 0, 0);
    Local("/p/q/x.txt", true, 4, "CX");
    Task("/p", 0, 1, 1);
    Task("/p/q", 0, 1, 1);
    TaskNode* x = Task("/p/q/x.txt", 1, 1, 1, 5);
    x->data->source = FindServer("/src/x.txt");

    EXPECT_EQ(RunOnce(away).lParam, 2);
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"createFolder", "createFolder", "copy"}));
    const auto calls = ops.Calls();
    EXPECT_EQ(calls[0].args[1], "p");
    EXPECT_EQ(calls[1].args[1], "q");
    EXPECT_EQ(calls[2].args,
              (std::vector<std::string>{"ref:/src", "ref:/src/x.txt", "workspace://SpacesStore/new2"}));
    EXPECT_EQ(calls[2].current.opCode, 5u);
    EXPECT_EQ(calls[2].current.path1, "\\src\\x.txt");
    EXPECT_EQ(calls[2].current.path2, "\\p\\q\\x.txt");
    FileNode* copied = FindServer("/p/q/x.txt");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->data->nodeRef, "workspace://SpacesStore/new3");
    EXPECT_EQ(x->data->serverPartner, copied);
    EXPECT_EQ(x->data->duty, 0u);
    EXPECT_EQ(Paths(CStateDonePage::Snapshot()), (std::vector<std::string>{"/p", "/p/q", "/p/q/x.txt"}));
}

TEST_F(AwayTest, FolderCopyListsItsFilesAndFinishesEverythingBelow) {
    FolderCopy();
    std::vector<std::string> running;
    ops.respond = [&](const Call& call, CSyncBase*, ServerCallResult&) {
        if (call.op == "copy") running = Paths(CStateDoingPage::Snapshot());
        return true;
    };
    EXPECT_EQ(RunOnce(away).lParam, 2);
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"copy"}));
    EXPECT_EQ(running, (std::vector<std::string>{"/copy/f1", "/copy/sub/f2"}));
    EXPECT_EQ(Paths(CStateDonePage::Snapshot()),
              (std::vector<std::string>{"/copy", "/copy/f1", "/copy/sub", "/copy/sub/f2"}));
    FileNode* copy = FindServer("/copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->data->nodeRef, "workspace://SpacesStore/new1");
    // The copy's items have references of their own on the server, not the original's.
    EXPECT_EQ(FindServer("/copy/sub/f2")->data->nodeRef, "");
    EXPECT_EQ(NodePath(FindServer("/copy/sub/f2"), 2), "/copy/sub/f2");
    EXPECT_EQ(FindServer("/orig/sub/f2")->data->nodeRef, "ref:/orig/sub/f2");
    EXPECT_EQ(FindTask("/copy/sub/f2")->data->serverPartner, FindServer("/copy/sub/f2"));
    EXPECT_EQ(FindTask("/copy/sub/f2")->data->task, 0u);
}

TEST_F(AwayTest, MoveAcrossFoldersMovesAndSameParentMoveRenames) {
    FileNode* moved = Server("/a/old.txt", true, 1, "K");
    Server("/b", false);
    Local("/a", false);
    Local("/b/old.txt", true, 1, "K");
    Task("/a", 0, 0, 0);
    Task("/b", 0, 0, 0);
    TaskNode* oldPlace = Task("/a/old.txt", 1, 1, 3);
    Task("/b/old.txt", 1, 1, 1, 4)->data->source = oldPlace;

    FileNode* renamed = Server("/r/one.txt", true, 1, "R");
    Local("/r/two.txt", true, 1, "R");
    Task("/r", 0, 0, 0);
    TaskNode* oldName = Task("/r/one.txt", 1, 1, 3);
    Task("/r/two.txt", 1, 1, 1, 4)->data->source = oldName;

    EXPECT_EQ(RunOnce(away).lParam, 2);
    const auto calls = ops.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "move");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"ref:/a", "ref:/a/old.txt", "ref:/b"}));
    EXPECT_EQ(calls[0].current.opCode, 4u);
    EXPECT_EQ(calls[1].op, "rename");
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"ref:/r/one.txt", "two.txt"}));
    EXPECT_EQ(calls[1].current.opCode, 6u);
    EXPECT_EQ(calls[1].current.path1, "\\r\\one.txt");
    EXPECT_EQ(calls[1].current.path2, "\\r\\two.txt");

    EXPECT_EQ(FindServer("/b/old.txt"), moved);
    EXPECT_EQ(moved->data->nodeRef, "workspace://SpacesStore/new1");
    EXPECT_EQ(FindServer("/a/old.txt"), nullptr);
    EXPECT_EQ(FindServer("/r/two.txt"), renamed);
    EXPECT_EQ(renamed->data->nodeRef, "ref:/r/one.txt");
    EXPECT_EQ(FindServer("/r/one.txt"), nullptr);
    // The old places were taken by the moves: nothing is left for the delete pass.
    EXPECT_EQ(FindTask("/a/old.txt"), nullptr);
    EXPECT_EQ(FindTask("/r/one.txt"), nullptr);
}

TEST_F(AwayTest, DeletingAFolderFinishesItAndEverythingBelowIt) {
    Server("/gone/a.txt", true, 3);
    Server("/gone/sub/b.txt", true, 4);
    Task("/gone", 0, 1, 3);
    Task("/gone/a.txt", 1, 1, 3);
    Task("/gone/sub", 0, 1, 3);
    Task("/gone/sub/b.txt", 1, 1, 3);
    std::vector<SyncDoingItem> running;
    ops.respond = [&](const Call&, CSyncBase*, ServerCallResult&) {
        running = CStateDoingPage::Snapshot();
        return true;
    };
    EXPECT_EQ(RunOnce(away).lParam, 2);
    ASSERT_EQ(ops.Calls().size(), 1u);
    EXPECT_EQ(ops.Calls()[0].args, (std::vector<std::string>{"ref:home", "ref:/gone"}));
    EXPECT_EQ(Paths(running), (std::vector<std::string>{"/gone/a.txt", "/gone/sub/b.txt"}));
    EXPECT_EQ(running.front().bDelete, 1u);
    const auto done = CStateDonePage::Snapshot();
    EXPECT_EQ(Paths(done), (std::vector<std::string>{"/gone", "/gone/a.txt", "/gone/sub", "/gone/sub/b.txt"}));
    EXPECT_TRUE(std::all_of(done.begin(), done.end(), [](const SyncDoneItem& i) { return i.bDelete == 1; }));
    EXPECT_EQ(FindTask("/gone"), nullptr);
    EXPECT_EQ(FindServer("/gone"), nullptr);
}

TEST_F(AwayTest, AFolderReplacesAServerFileAndAFileReplacesAServerFolder) {
    Local("/x", false);
    Server("/x", true, 9);
    Task("/x", 0, 1, 1);
    Local("/y.txt", true, 2, "Y");
    Server("/y.txt/inner", true, 1);
    TaskNode* y = Task("/y.txt", 1, 1, 1);
    Task("/y.txt/inner", 1, 0, 0);

    EXPECT_EQ(RunOnce(away).lParam, 2);
    const auto calls = ops.Calls();
    ASSERT_EQ(ops.Ops(), (std::vector<std::string>{"delete", "createFolder", "delete", "upload"}));
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"ref:home", "ref:/x"}));
    EXPECT_EQ(calls[0].current.opCode, 3u);
    EXPECT_EQ(calls[0].current.kind, 1u);
    EXPECT_EQ(calls[1].current.opCode, 1u);
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"ref:home", "ref:/y.txt"}));
    EXPECT_EQ(calls[2].current.kind, 0u);
    EXPECT_EQ(calls[3].args[1], "");  // uploaded as a new file

    FileNode* x = FindServer("/x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->data->isFile, 0u);
    EXPECT_EQ(x->data->nodeRef, "workspace://SpacesStore/new2");
    FileNode* file = FindServer("/y.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->data->isFile, 1u);
    EXPECT_TRUE(file->children.empty());
    EXPECT_EQ(y->data->serverPartner, file);
    EXPECT_TRUE(y->children.empty());
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
}

TEST_F(AwayTest, FailedItemsGoToTheFailedListOnly) {
    // A delete the server refuses, and an upload whose tree update cannot be made.
    Server("/gone/a.txt", true, 3);
    Task("/gone", 0, 1, 3);
    Task("/gone/a.txt", 1, 1, 3);
    Local("/taken.txt", true, 1, "T");
    Server("/taken.txt", true, 1, "OTHER");
    Task("/taken.txt", 1, 1, 1);
    ops.respond = [](const Call& call, CSyncBase*, ServerCallResult& result) {
        if (call.op != "delete") return true;
        result.status = 404;
        return false;
    };
    LogCapture log;
    EXPECT_EQ(RunOnce(away).lParam, 1);  // a run with a failed item reports a failure
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"delete", "upload"}));
    const auto failed = CStateDoneFailedPage::Snapshot();
    EXPECT_EQ(Paths(failed), (std::vector<std::string>{"/gone", "/gone/a.txt", "/taken.txt"}));
    EXPECT_EQ(std::count_if(failed.begin(), failed.end(), [](const SyncDoneItem& i) { return i.bDelete == 1; }), 2);
    EXPECT_EQ(app.failedCommitRows.load(), 3u) << "the run's report counts every failed row it listed";
    EXPECT_TRUE(CStateDonePage::Snapshot().empty());
    EXPECT_TRUE(CStateDoingPage::Snapshot().empty());
    ASSERT_NE(FindTask("/gone"), nullptr);
    EXPECT_EQ(FindTask("/gone")->data->task, 3u);
    EXPECT_NE(FindServer("/gone/a.txt"), nullptr);
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "服务器删除失败！ filepath:ThreadOfAway line:867"));
    EXPECT_TRUE(HasLine(lines, "网络通信异常！Code = 404 filepath:ThreadOfAway line:873"));
    EXPECT_TRUE(HasLine(lines, "插入节点失败! filepath:ThreadOfAway line:1252"));
    EXPECT_TRUE(window.Of(WM_PIPE_EXIT).empty());
    EXPECT_EQ(Reasons(failed), (std::map<std::string, std::string>{
                                   {"/taken.txt", failreason::kNameTaken},
                                   {"/gone", std::string(failreason::kServerRefused) + " 404"},
                                   {"/gone/a.txt", std::string(failreason::kServerRefused) + " 404"}}));
}

TEST_F(AwayTest, EachFailedRowSaysWhatTheServerCallReported) {
    namespace e = httperr;
    const struct {
        const char* path;
        std::uint32_t status;
        std::string reason;
    } cases[] = {
        {"/a.txt", 403, std::string(failreason::kServerRefused) + " 403"},
        {"/b.txt", 507, std::string(failreason::kServerRefused) + " 507"},
        {"/c.txt", e::kCertificateRejected, failreason::kCertificate},
        {"/d.txt", e::kCannotConnect, failreason::kUnreachable},
        {"/e.txt", e::kTimeout, failreason::kNoAnswer},
        {"/f.txt", e::kFileRead, failreason::kFileRead},
        {"/g.txt", e::kInvalidResponse, failreason::kBadReply},
        {"/h.txt", 0, failreason::kServerCallFailed},
        {"/i.txt", e::kRedirectFailed, std::string(failreason::kNetwork) + " " + std::to_string(e::kRedirectFailed)},
    };
    std::map<std::string, std::uint32_t> statusOf;
    std::map<std::string, std::string> expected;
    for (const auto& c : cases) {
        Local(c.path, true, 1, c.path);
        Task(c.path, 1, 1, 1);
        statusOf[c.path] = c.status;
        expected[c.path] = c.reason;
    }
    ops.respond = [&](const Call& call, CSyncBase*, ServerCallResult& result) {
        result.status = statusOf.at(call.args.at(3));  // the upload's relative path
        return false;
    };
    EXPECT_EQ(RunOnce(away).lParam, 1);
    EXPECT_EQ(Reasons(CStateDoneFailedPage::Snapshot()), expected);
}

TEST_F(AwayTest, AFailedCopyIsUploadedByTheLaterPasses) {
    FolderCopy();
    ops.respond = [](const Call& call, CSyncBase*, ServerCallResult& result) {
        if (call.op != "copy") return true;
        result.status = 404;
        return false;
    };
    LogCapture log;
    EXPECT_EQ(RunOnce(away).lParam, 1);  // a run with a failed item reports a failure
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"copy", "createFolder", "createFolder", "upload", "upload"}));
    EXPECT_EQ(Paths(CStateDoneFailedPage::Snapshot()),
              (std::vector<std::string>{"/copy", "/copy/f1", "/copy/sub", "/copy/sub/f2"}));
    EXPECT_EQ(Paths(CStateDonePage::Snapshot()),
              (std::vector<std::string>{"/copy", "/copy/f1", "/copy/sub", "/copy/sub/f2"}));
    EXPECT_NE(FindServer("/copy/sub/f2"), nullptr);
    EXPECT_TRUE(HasLine(log.Lines(), "网络通信异常！Code = 404. filepath:ThreadOfAway line:519"));
}

// A call whose answer was lost (the server may have carried it out) leaves its place for
// the next listing: no later pass of the run assumes either outcome there.
TEST_F(AwayTest, ACallWhoseAnswerWasLostLeavesItsPlaceForTheNextListing) {
    struct Case {
        const char* name;
        std::function<void()> cycle;
        const char* lost;                // the call whose answer is lost
        std::vector<std::string> calls;  // every call of the run
        // Records that must keep their work (path, aspect, task) for the next cycle.
        std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> kept;
    };
    const std::vector<Case> cases = {
        {"a move: its source is not deleted, its target not uploaded",
         [&] { MoveIntoFolder(); },
         "move",
         {"move"},
         {{"/a.txt", 1, 3}, {"/b/a.txt", 1, 1}}},
        {"a rename: the same", [&] { MoveOut("/one.txt", "/two.txt"); }, "rename", {"rename"},
         {{"/one.txt", 1, 3}, {"/two.txt", 1, 1}}},
        {"a move out of a folder that is deleted: the folder stays",
         [&] { MoveOutOfADeletedFolder(); },
         "move",
         {"move"},
         {{"/p", 1, 3}, {"/p/a.txt", 1, 3}, {"/q/a.txt", 1, 1}}},
        {"a copy: its target is not uploaded",
         [&] {
             Server("/orig.txt", true, 1, "C");
             Local("/orig.txt", true, 1, "C");
             Task("/orig.txt", 1, 0, 0);
             Server("/d", false);
             Local("/d", false);
             Task("/d", 0, 0, 0);
             Local("/d/orig.txt", true, 1, "C");
             Task("/d/orig.txt", 1, 1, 1, 5)->data->source = FindServer("/orig.txt");
         },
         "copy",
         {"copy"},
         {{"/d/orig.txt", 1, 1}}},
        {"a file in the way of a folder: the folder is not made, nothing goes into it",
         [&] {
             Local("/x", false);
             Server("/x", true, 9, "X");
             Task("/x", 0, 1, 1);
             Local("/x/in.txt", true, 1, "I");
             Task("/x/in.txt", 1, 1, 1);
         },
         "delete",
         {"delete"},
         {{"/x", 1, 1}, {"/x/in.txt", 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTreesAndPages();
        const std::size_t before = ops.Calls().size();
        c.cycle();
        ops.respond = [&](const Call& call, CSyncBase*, ServerCallResult& result) {
            if (call.op != c.lost) return true;
            result.unknown = true;
            return false;
        };
        EXPECT_EQ(RunOnce(away).lParam, 1);
        const std::vector<std::string> all = ops.Ops();
        const std::vector<std::string> calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(calls, c.calls);
        for (const auto& [path, aspect, task] : c.kept) {
            const TaskNode* node = FindTask(path);
            ASSERT_NE(node, nullptr) << path;
            EXPECT_EQ(node->data->aspect, aspect) << path;
            EXPECT_EQ(node->data->task, task) << path;
        }
        EXPECT_TRUE(CStateDoingPage::Snapshot().empty());
        EXPECT_TRUE(CStateDonePage::Snapshot().empty());
    }
}

// A move the server refuses: its target goes up as a plain upload, but its source stays
// (and so does a folder around it that is deleted) until a later cycle finds the content at
// its new place: the server never holds it at neither place while the upload is to come.
TEST_F(AwayTest, AMoveThatFailsLeavesItsSourceForALaterCycle) {
    struct Case {
        const char* name;
        std::function<void()> cycle;
        std::vector<std::string> calls;  // every call of the run
        // Records that keep their work (path, aspect, task) for the next cycle.
        std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> kept;
    };
    const std::vector<Case> cases = {
        {"a move",
         [&] { MoveIntoFolder(); },
         {"move", "upload"},
         {{"/a.txt", 1, 3}}},
        {"a rename", [&] { MoveOut("/one.txt", "/two.txt"); }, {"rename", "upload"}, {{"/one.txt", 1, 3}}},
        {"a move out of a folder that is deleted",
         [&] { MoveOutOfADeletedFolder(); },
         {"move", "upload"},
         {{"/p", 1, 3}, {"/p/a.txt", 1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTreesAndPages();
        const std::size_t before = ops.Calls().size();
        c.cycle();
        ops.respond = [](const Call& call, CSyncBase*, ServerCallResult& result) {
            if (call.op != "move" && call.op != "rename") return true;
            result.status = 404;
            return false;
        };
        EXPECT_EQ(RunOnce(away).lParam, 1);
        const std::vector<std::string> all = ops.Ops();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.calls);
        for (const auto& [path, aspect, task] : c.kept) {
            const TaskNode* node = FindTask(path);
            ASSERT_NE(node, nullptr) << path;
            EXPECT_EQ(node->data->aspect, aspect) << path;
            EXPECT_EQ(node->data->task, task) << path;
            EXPECT_NE(FindServer(path), nullptr) << path;
        }
    }
}

TEST_F(AwayTest, OnlyARealBadGatewayOfTheCallEndsTheProgram) {
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"}) {
        Local(name, true, 1, "S");
        Task(name, 1, 1, 1);
    }
    const std::vector<std::uint32_t> statuses{502, 500, 0};
    std::size_t n = 0;
    ops.respond = [&](const Call&, CSyncBase*, ServerCallResult& result) {
        result.status = statuses[n++];
        return false;
    };
    LogCapture log;
    EXPECT_EQ(RunOnce(away).lParam, 1);  // a run with a failed item reports a failure
    EXPECT_EQ(ops.Calls().size(), 3u);
    const auto exits = window.Of(WM_PIPE_EXIT);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_FALSE(exits[0].sent);
    const auto lines = log.Lines();
    EXPECT_TRUE(HasLine(lines, "网络通信异常！Code = 502 filepath:ThreadOfAway line:1212"));
    EXPECT_TRUE(HasLine(lines, "关网失效，退出同步功能. filepath:ThreadOfAway line:1221"));
    EXPECT_TRUE(HasLine(lines, "网络通信异常！Code = 500 filepath:ThreadOfAway line:1212"));
    EXPECT_EQ(CStateDoneFailedPage::Snapshot().size(), 3u);
}

TEST_F(AwayTest, NetworkLostMidRunEndsItBeforeTheNextItem) {
    Server("/s1", true, 1, "A");
    Server("/s2", true, 1, "B");
    Local("/c1", true, 1, "A");
    Local("/c2", true, 1, "B");
    Task("/c1", 1, 1, 1, 5)->data->source = FindServer("/s1");
    Task("/c2", 1, 1, 1, 5)->data->source = FindServer("/s2");
    Local("/new.txt", true, 1, "N");
    Task("/new.txt", 1, 1, 1);
    ops.respond = [](const Call&, CSyncBase*, ServerCallResult&) {
        g_bNetworkUp = false;
        return true;
    };
    const Message report = RunOnce(away);
    EXPECT_EQ(report.lParam, 1);
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"copy"}));
    // The unworked copy keeps its running row; the file pass never listed anything.
    EXPECT_EQ(Paths(CStateDoingPage::Snapshot()), (std::vector<std::string>{"/c2"}));
}

TEST_F(AwayTest, BreakDuringAnItemLetsItsRequestFinishThenEndsTheRun) {
    Local("/a.txt", true, 1, "A");
    Local("/b.txt", true, 1, "B");
    Task("/a.txt", 1, 1, 1);
    Task("/b.txt", 1, 1, 1);
    ops.respond = [&](const Call&, CSyncBase* owner, ServerCallResult&) {
        owner->breakEvent.Set();
        return true;
    };
    EXPECT_EQ(RunOnce(away).lParam, 1);
    EXPECT_EQ(ops.Calls().size(), 1u);
    // The break comes before the tree update, which is given up: the item stays to be
    // found again by the next cycle, its rows stay where they are.
    EXPECT_EQ(FindServer("/a.txt"), nullptr);
    EXPECT_EQ(FindTask("/a.txt")->data->task, 1u);
    EXPECT_TRUE(CStateDonePage::Snapshot().empty());
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
    EXPECT_EQ(Paths(CStateDoingPage::Snapshot()), (std::vector<std::string>{"/a.txt", "/b.txt"}));
}

TEST_F(AwayTest, AnAbortDuringAnItemLetsItFinishThenEndsTheRun) {
    // A local change that touches the run: the item under way is completed (trees and
    // rows), the rest waits for the next cycle, and the run still reports.
    Local("/a.txt", true, 1, "A");
    Local("/b.txt", true, 1, "B");
    Task("/a.txt", 1, 1, 1);
    Task("/b.txt", 1, 1, 1);
    ops.respond = [&](const Call&, CSyncBase* owner, ServerCallResult&) {
        owner->abortEvent.Set();
        return true;
    };
    const Message report = RunOnce(away);
    EXPECT_TRUE(report.sent);
    EXPECT_EQ(report.lParam, 1);
    EXPECT_EQ(ops.Calls().size(), 1u);
    EXPECT_NE(FindServer("/a.txt"), nullptr);
    EXPECT_EQ(Paths(CStateDonePage::Snapshot()), (std::vector<std::string>{"/a.txt"}));
    EXPECT_EQ(Paths(CStateDoingPage::Snapshot()), (std::vector<std::string>{"/b.txt"}));
}

TEST_F(AwayTest, EntriesWhoseNodesAnEarlierItemErasedAreDropped) {
    // The move to /a_dest takes the old folder /b_src away, and with it a later entry of
    // the same move list.
    Server("/b_src/inner.txt", true, 1, "I");
    Server("/c_old.txt", true, 1, "O");
    Local("/a_dest/inner.txt", true, 1, "I");
    Local("/b_src/inner.txt", true, 1, "O");
    TaskNode* oldFolder = Task("/b_src", 0, 1, 3);
    Task("/a_dest", 0, 1, 1, 4)->data->source = oldFolder;
    Task("/a_dest/inner.txt", 1, 1, 1);
    TaskNode* oldFile = Task("/c_old.txt", 1, 1, 3);
    Task("/b_src/inner.txt", 1, 1, 1, 4)->data->source = oldFile;

    EXPECT_EQ(RunOnce(away).lParam, 2);
    // Same parent (the root): the folder is renamed.
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"rename", "delete"}));
    EXPECT_EQ(FindTask("/b_src"), nullptr);
    EXPECT_EQ(NodePath(FindServer("/a_dest/inner.txt"), 2), "/a_dest/inner.txt");
    EXPECT_TRUE(CStateDoingPage::Snapshot().empty());
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
}

TEST_F(AwayTest, AStoppedRunAndARunDroppedByTheStopAreBothReported) {
    Local("/a.txt", true, 1, "A");
    Task("/a.txt", 1, 1, 1);
    std::atomic<bool> inside{false};
    ops.respond = [&](const Call&, CSyncBase* owner, ServerCallResult& result) {
        inside = true;
        owner->breakEvent.Wait(20000);  // the request stops at its checkpoint
        result.status = 0;
        return false;
    };
    away.Start();
    away.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return inside.load(); }));
    away.PostCommand(THREAD_CMD_RUN);  // queued behind the run under way
    std::thread stopper([&] {
        std::uint32_t code = 0;
        away.Stop(code);
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return window.Of(WM_SIGMA_CONFORM).size() == 2; }));
    stopper.join();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !away.IsAlive(); }));
    for (const Message& m : window.Of(WM_SIGMA_CONFORM)) {
        EXPECT_FALSE(m.sent);
        EXPECT_EQ(m.wParam, 0u);
        EXPECT_EQ(m.lParam, 1);
    }
    // The stop came while the item ran: its running row stays, no failed row.
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
}

TEST_F(AwayTest, ARunWhilePausedIsIgnored) {
    away.Start();
    away.PostCommand(THREAD_CMD_PAUSE);
    away.PostCommand(THREAD_CMD_RUN);
    away.PostCommand(THREAD_CMD_RESUME);
    away.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window.Of(WM_SIGMA_CONFORM).size() == 1; }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return away.doneEvent.IsSet(); }));
    EXPECT_EQ(window.Of(WM_SIGMA_CONFORM).size(), 1u);
    EXPECT_EQ(away.state.load(), 2u);
}

TEST_F(AwayTest, BindingWithoutAWindowEndsTheThread) {
    CThreadOfAway orphan(&app, nullptr);
    orphan.Start();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !orphan.IsAlive(); }));
    EXPECT_EQ(orphan.exitCode.load(), 0xFFFFFFFFu);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The look at the server before a run: one listing, merged as a newer server listing, and
// every item whose server side changed since the cycle's listing decided again.

class AwayFreshListingTest : public AwayTest {
public:
    // The server as it stands now: starts as a copy of the cycle's server tree.
    FileNode* Now(const std::string& path, bool file = true, std::uint64_t size = 0,
                  const std::string& checksum = std::string()) {
        return AddItem(&now, path, file, size, checksum, true);
    }
    void TakeNowFromCycle() {
        now.DeleteChildren();
        *now.data = *app.ServerTree.data;
        for (const auto& child : app.ServerTree.children) now.InsertSubtree(*child);
        ops.listing = &now;
    }
    void RemoveNow(const std::string& path) {
        FileNode* node = FindFileNodeByPath(&now, 2, path);
        ASSERT_NE(node, nullptr);
        node->parent->EraseChild(node->parent->FindChild(*node->data));
    }

    FileNode now{SyncFileInfo("Waiter")};
};

TEST_F(AwayFreshListingTest, OneListingPerRunOneBeforeEachChangeOfAServerItemAndNoneWithoutWork) {
    // Nothing to carry: no listing.
    Local("/same.txt", true, 1, "S");
    Server("/same.txt", true, 1, "S");
    Task("/same.txt", 1, 0, 0);
    EXPECT_EQ(RunOnce(away).lParam, 2);
    EXPECT_EQ(ops.listings.load(), 0);

    // Three items of three passes: one listing before the run's first request, and one
    // more right before the delete (the only request that changes a server item).
    Local("/a.txt", true, 1, "A");
    Task("/a.txt", 1, 1, 1);
    Server("/gone.txt", true, 1, "G");
    Task("/gone.txt", 1, 1, 3);
    Local("/f", false);
    Task("/f", 0, 1, 1);
    std::atomic<int> listingsAtFirstCall{-1};
    ops.respond = [&](const Call&, CSyncBase*, ServerCallResult&) {
        int unset = -1;
        listingsAtFirstCall.compare_exchange_strong(unset, ops.listings.load());
        return true;
    };
    EXPECT_EQ(RunOnce(away).lParam, 2);
    EXPECT_EQ(ops.listings.load(), 2);
    EXPECT_EQ(listingsAtFirstCall.load(), 2);
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"delete", "createFolder", "upload"}));
}

TEST_F(AwayFreshListingTest, AFailedListingChangesNothingOnTheServer) {
    Server("/gone.txt", true, 1, "G");
    Task("/gone.txt", 1, 1, 3);
    ops.listing = nullptr;
    ops.listStatus = 502;
    EXPECT_EQ(RunOnce(away).lParam, 1);
    EXPECT_TRUE(ops.Calls().empty());
    EXPECT_NE(FindTask("/gone.txt"), nullptr);
    // The item is listed as failed, and the run's report counts it.
    EXPECT_EQ(Paths(CStateDoneFailedPage::Snapshot()), (std::vector<std::string>{"/gone.txt"}));
    EXPECT_EQ(app.failedCommitRows.load(), 1u);
    // The bad gateway ends the program as for any other call.
    EXPECT_EQ(window.Of(WM_PIPE_EXIT).size(), 1u);
}

// The run's look finds another home folder (even one holding the same names) or the home
// empty while the cycle holds synchronised items: nothing is sent, the cycle is left as it
// was, and the run asks the main window for nothing (no new login and listing at once: the
// next poll lists the server).
TEST_F(AwayFreshListingTest, ALookAtAnotherHomeOrAnEmptyOneSendsNothingAndWaitsForTheNextPoll) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "the home empty" : "another home");
        window.Clear();
        ops.listings = 0;
        for (const char* path : {"/k.txt", "/m.txt"}) {
            Local(path, true, 1, "K");
            Server(path, true, 1, "K");
            Task(path, 1, 0, 0);
        }
        Local("/new.txt", true, 1, "N");
        Task("/new.txt", 1, 1, 1);
        Server("/gone.txt", true, 1, "G");
        Task("/gone.txt", 1, 1, 3);
        TakeNowFromCycle();
        if (empty) {
            now.DeleteChildren();
        } else {
            now.data->nodeRef = "ref:another home";
        }

        EXPECT_EQ(RunOnce(away).lParam, 1);
        EXPECT_EQ(ops.listings.load(), 1);
        EXPECT_TRUE(ops.Calls().empty());
        EXPECT_TRUE(window.Of(WM_DELTA_CONFORM).empty());
        for (const char* path : {"/k.txt", "/m.txt", "/gone.txt"}) {
            ASSERT_NE(FindTask(path), nullptr) << path;
            EXPECT_EQ(FindTask(path)->data->serverPartner, FindServer(path)) << path;
        }
        EXPECT_EQ(FindTask("/new.txt")->data->task, 1u);
        EXPECT_EQ(app.ServerTree.data->nodeRef, "ref:home");
    }
}

TEST_F(AwayFreshListingTest, AnUploadOverAServerEditKeepsBothVersions) {
    testsupport::WriteFile(root / "b.txt", "local edit");
    Local("/b.txt", true, 10, "LOCAL");
    Server("/b.txt", true, 4, "BASE");
    TaskNode* b = Task("/b.txt", 1, 1, 2);
    TakeNowFromCycle();
    FindFileNodeByPath(&now, 2, "/b.txt")->data->checksum = "SERVER";

    EXPECT_EQ(RunOnce(away).lParam, 2);
    // The server's edit is not replaced: the local version goes up as a new item under
    // its backup name, and the server's version is left to download.
    const auto calls = ops.Calls();
    ASSERT_EQ(ops.Ops(), (std::vector<std::string>{"upload"}));
    EXPECT_EQ(calls[0].args[1], "");
    EXPECT_NE(calls[0].args[3], "/b.txt");
    EXPECT_EQ(b->data->aspect, 2u);
    EXPECT_NE(b->data->task, 0u);
    EXPECT_EQ(FindServer("/b.txt")->data->checksum, "SERVER");
    EXPECT_FALSE(std::filesystem::exists(root / "b.txt"));
    std::size_t backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (testsupport::ReadFile(entry.path()) == "local edit") ++backups;
    }
    EXPECT_EQ(backups, 1u);
}

// After "Keep" a user's version takes the name of a file the home held in another version
// (keepBeside): that file is first renamed on the server to a conflict backup name beside
// it, then the local file goes up as a new item; the renamed node leaves the trees (it
// comes down as a new item after the next listing). A rename that fails sends nothing over
// the home's version, and the next run tries again.
TEST_F(AwayFreshListingTest, TheHomesOtherVersionIsSetAsideBeforeTheUsersVersionTakesItsName) {
    testsupport::WriteFile(root / "r.txt", "mine");
    Local("/r.txt", true, 4, "MINE");
    Server("/r.txt", true, 4, "HOME");
    TaskNode* r = Task("/r.txt", 1, 1, 2);
    r->data->keepBeside = 1;
    TakeNowFromCycle();

    ops.respond = [](const Call& call, CSyncBase*, ServerCallResult&) { return call.op != "rename"; };
    EXPECT_EQ(RunOnce(away).lParam, 1);
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"rename"}));
    EXPECT_EQ(r->data->task, 2u);
    EXPECT_EQ(r->data->keepBeside, 1u);
    EXPECT_EQ(FindServer("/r.txt")->data->checksum, "HOME");
    EXPECT_FALSE(BelongsToSavedState(*r->data));

    ops.respond = nullptr;
    EXPECT_EQ(RunOnce(away).lParam, 2);
    const auto calls = ops.Calls();
    ASSERT_EQ(ops.Ops(), (std::vector<std::string>{"rename", "rename", "upload"}));
    EXPECT_EQ(calls[1].args[0], "ref:/r.txt");
    const std::string& beside = calls[1].args[1];
    EXPECT_EQ(beside.rfind("r.txt.冲突备份.", 0), 0u) << beside;
    EXPECT_EQ(beside.substr(beside.size() - 4), ".bak") << beside;
    // The user's version goes up as a new item under the name, replacing nothing.
    EXPECT_EQ(calls[2].args[1], "");
    EXPECT_EQ(calls[2].args[3], "/r.txt");
    EXPECT_EQ(calls[2].current.opCode, 1u);
    FileNode* now = FindServer("/r.txt");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->data->checksum, "MINE");
    EXPECT_NE(now->data->nodeRef, "ref:/r.txt");
    EXPECT_EQ(app.ServerTree.children.size(), 1u);
    EXPECT_EQ(r->data->serverPartner, now);
    EXPECT_EQ(r->data->keepBeside, 0u);
    EXPECT_EQ(r->data->flag, 1u);
    EXPECT_EQ(testsupport::ReadFile(root / "r.txt"), "mine");
}

// Local deletes against what the server did meanwhile: `serverNow` changes the fresh
// listing; `deletes` are the server references that may still be deleted.
struct DeleteCase {
    const char* name;
    std::function<void(AwayFreshListingTest&)> serverNow;
    std::vector<std::string> deletes;
    // Paths whose unified record must carry a download afterwards.
    std::vector<std::string> downloads;
};

TEST_F(AwayFreshListingTest, DeletesOnlyWhatTheServerStillHoldsUnchanged) {
    const std::vector<DeleteCase> cases = {
        {"unchanged: the delete is sent", [](AwayFreshListingTest&) {}, {"ref:/d"}, {}},
        {"edited file: restored instead",
         [](AwayFreshListingTest& t) { FindFileNodeByPath(&t.now, 2, "/d/k.txt")->data->checksum = "EDIT"; },
         {},
         {"/d", "/d/k.txt"}},
        {"new item in the folder: it and its folder stay",
         [](AwayFreshListingTest& t) { t.Now("/d/new.txt", true, 3, "NEW"); },
         {"ref:/d/k.txt"},
         {"/d", "/d/new.txt"}},
        {"already gone (a delete whose reply was lost): not sent again",
         [](AwayFreshListingTest& t) { t.RemoveNow("/d"); },
         {},
         {}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        app.UniformTree.DeleteChildren();
        app.ServerTree.DeleteChildren();
        ops.respond = nullptr;
        const std::size_t callsBefore = ops.Calls().size();
        Server("/d/k.txt", true, 1, "K");
        Task("/d", 0, 1, 3);
        Task("/d/k.txt", 1, 1, 3);
        TakeNowFromCycle();
        c.serverNow(*this);

        EXPECT_EQ(RunOnce(away).lParam, 2);
        std::vector<std::string> deleted;
        const auto calls = ops.Calls();
        for (std::size_t i = callsBefore; i < calls.size(); ++i) {
            ASSERT_EQ(calls[i].op, "delete");
            deleted.push_back(calls[i].args[1]);
        }
        EXPECT_EQ(deleted, c.deletes);
        for (const std::string& path : c.downloads) {
            const TaskNode* node = FindTask(path);
            ASSERT_NE(node, nullptr) << path;
            EXPECT_EQ(node->data->aspect, 2u) << path;
            EXPECT_EQ(node->data->task, 1u) << path;
        }
    }
}

TEST_F(AwayFreshListingTest, AMoveWhoseSourceTheServerEditedBecomesAnUpload) {
    // /old.txt renamed locally to /new.txt (a move of the server item), while the server
    // edited /old.txt: the edit stays where it is, the local file goes up as a new item.
    Server("/old.txt", true, 3, "OLD");
    TaskNode* source = Task("/old.txt", 1, 1, 3);
    Local("/new.txt", true, 3, "OLD");
    TaskNode* moved = Task("/new.txt", 1, 1, 1, 4);
    moved->data->source = source;
    TakeNowFromCycle();
    FindFileNodeByPath(&now, 2, "/old.txt")->data->checksum = "EDIT";

    EXPECT_EQ(RunOnce(away).lParam, 2);
    EXPECT_EQ(ops.Ops(), (std::vector<std::string>{"upload"}));
    ASSERT_NE(FindTask("/old.txt"), nullptr);
    EXPECT_EQ(FindTask("/old.txt")->data->aspect, 2u);
    EXPECT_EQ(FindServer("/old.txt")->data->checksum, "EDIT");
}

TEST_F(AwayFreshListingTest, FilesThatReplaceServerContentGoFirst) {
    // In pre-order the new file comes first; the modified one is uploaded before it, as
    // close as the run allows to the look at the server.
    Local("/a new.txt", true, 1, "N");
    Task("/a new.txt", 1, 1, 1);
    Local("/z mod.txt", true, 1, "M");
    Server("/z mod.txt", true, 1, "OLD");
    Task("/z mod.txt", 1, 1, 2);
    EXPECT_EQ(RunOnce(away).lParam, 2);
    const auto calls = ops.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[3], "/z mod.txt");
    EXPECT_EQ(calls[1].args[3], "/a new.txt");
    // The run's look, and one right before the server content is replaced.
    EXPECT_EQ(ops.listings.load(), 2);
}

// Right before a request that moves, deletes or replaces a server item, the server is
// looked at once more: the request goes out only while the item is what the cycle saw.
// Otherwise nothing is sent at that place in this run (the next run's look decides).
TEST_F(AwayFreshListingTest, ARequestGoesOutOnlyWhileItsServerItemIsAsTheCycleSawIt) {
    struct Case {
        const char* name;
        std::function<void()> cycle;
        std::function<void()> meanwhile;  // the server between the run's look and the request
        std::vector<std::string> calls;
    };
    const auto edit = [this](const std::string& path) { FindFileNodeByPath(&now, 2, path)->data->checksum = "EDIT"; };
    const auto fileDelete = [this] {
        Server("/d.txt", true, 1, "D");
        Task("/d.txt", 1, 1, 3);
    };
    const auto folderDelete = [this] {
        Server("/f/sub/k.txt", true, 1, "K");
        Task("/f", 0, 1, 3);
        Task("/f/sub", 0, 1, 3);
        Task("/f/sub/k.txt", 1, 1, 3);
    };
    const auto rename = [this] {
        Server("/old.txt", true, 1, "O");
        Local("/new.txt", true, 1, "O");
        TaskNode* source = Task("/old.txt", 1, 1, 3);
        Task("/new.txt", 1, 1, 1, 4)->data->source = source;
    };
    const auto modified = [this] {
        testsupport::WriteFile(root / "m.txt", "mine");
        Local("/m.txt", true, 4, "MINE");
        Server("/m.txt", true, 4, "BASE");
        Task("/m.txt", 1, 1, 2);
    };
    const auto fileInTheWay = [this] {
        Local("/x", false);
        Server("/x", true, 1, "X");
        Task("/x", 0, 1, 1);
    };
    const std::vector<Case> cases = {
        {"file delete, unchanged", fileDelete, [] {}, {"delete"}},
        {"file delete, edited meanwhile", fileDelete, [&] { edit("/d.txt"); }, {}},
        {"file delete, replaced by a new item of that name", fileDelete,
         [&] { FindFileNodeByPath(&now, 2, "/d.txt")->data->nodeRef = "ref:other"; }, {}},
        {"folder delete, unchanged", folderDelete, [] {}, {"delete"}},
        {"folder delete, a file deep inside edited meanwhile", folderDelete, [&] { edit("/f/sub/k.txt"); }, {}},
        {"folder delete, a file added meanwhile", folderDelete, [&] { Now("/f/new.txt", true, 1, "N"); }, {}},
        {"rename, unchanged", rename, [] {}, {"rename"}},
        {"rename, source edited meanwhile: neither deleted nor uploaded", rename, [&] { edit("/old.txt"); }, {}},
        {"rename, source gone meanwhile", rename, [&] { RemoveNow("/old.txt"); }, {}},
        {"modified file, unchanged", modified, [] {}, {"upload"}},
        {"modified file, edited on the server meanwhile", modified, [&] { edit("/m.txt"); }, {}},
        {"file in the way of a folder, unchanged", fileInTheWay, [] {}, {"delete", "createFolder"}},
        {"file in the way of a folder, edited meanwhile", fileInTheWay, [&] { edit("/x"); }, {}},
        {"no look possible", fileDelete, [&] { ops.listing = nullptr; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.UniformTree.DeleteChildren();
        app.ServerTree.DeleteChildren();
        app.DriverTree.DeleteChildren();
        const std::size_t before = ops.Calls().size();
        c.cycle();
        TakeNowFromCycle();
        const int first = ops.listings.load() + 1;
        ops.onListing = [&](int number) {
            if (number == first + 1) c.meanwhile();
        };
        EXPECT_EQ(RunOnce(away).lParam, c.calls.empty() ? 1 : 2);
        ops.onListing = nullptr;
        const std::vector<std::string> all = ops.Ops();
        const std::vector<std::string> calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(ops.listings.load(), first + 1);
    }
}

// ---------------------------------------------------------------------------------------
// The kept look: a listing serves the checks that follow it while less time has passed
// since its request than twice what it took; the program's own calls are followed in it.

class AwayKeptLookTest : public AwayFreshListingTest {
public:
    static constexpr std::uint64_t kListingMs = 100;

    // Every listing takes kListingMs, every call `callMs`; `duringCall` runs inside each
    // call (the server while the request is under way).
    void Time(std::uint64_t callMs, std::function<void(const Call&)> duringCall = nullptr) {
        ops.onListing = [this](int) { clock.now += kListingMs; };
        ops.respond = [this, callMs, duringCall](const Call& call, CSyncBase*, ServerCallResult&) {
            clock.now += callMs;
            if (duringCall) duringCall(call);
            return true;
        };
    }
    // Local deletes of the server files /d1 ... /dN.
    void Deletes(int count) {
        for (int i = 1; i <= count; ++i) {
            Server("/d" + std::to_string(i), true, 1, "D");
            Task("/d" + std::to_string(i), 1, 1, 3);
        }
        TakeNowFromCycle();
    }
    std::vector<std::string> Deleted() const {
        std::vector<std::string> out;
        for (const Call& c : ops.Calls()) {
            if (c.op == "delete") out.push_back(c.args[1]);
        }
        return out;
    }
    static std::vector<std::string> Refs(std::initializer_list<int> numbers) {
        std::vector<std::string> out;
        for (int n : numbers) out.push_back("ref:/d" + std::to_string(n));
        return out;
    }
};

TEST_F(AwayKeptLookTest, ALookServesOnlyWhileYoungerThanTwiceWhatItTook) {
    struct Case {
        const char* name;
        std::uint64_t callMs;
        // The server while the delete of /d<meanwhileAt> is under way (0: never).
        int meanwhileAt;
        std::function<void()> meanwhile;
        int listings;
        std::vector<std::string> deleted;
    };
    const auto editD5 = [this] { FindFileNodeByPath(&now, 2, "/d5")->data->checksum = "EDIT"; };
    const std::vector<Case> cases = {
        {"calls that take no time: the run's look serves every check", 0, 0, nullptr, 1, Refs({1, 2, 3, 4, 5})},
        // The look's request at 0 ms, its tree at 100 ms: the checks at 100, 130, 160 and
        // 190 ms use it, the one at 220 ms lists afresh.
        {"calls of 30 ms: a fresh look once the kept one is 200 ms old", 30, 0, nullptr, 2, Refs({1, 2, 3, 4, 5})},
        {"exactly twice its time: the look no longer serves", 50, 0, nullptr, 3, Refs({1, 2, 3, 4, 5})},
        {"another user's edit once the look has grown too old: caught", 30, 4, editD5, 2, Refs({1, 2, 3, 4})},
        {"the fresh look fails: nothing is sent", 30, 4, [this] { ops.listing = nullptr; }, 2,
         Refs({1, 2, 3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTreesAndPages();
        const std::size_t before = ops.Calls().size();
        const int listingsBefore = ops.listings.load();
        Deletes(5);
        Time(c.callMs, [&](const Call& call) {
            if (c.meanwhileAt != 0 && call.args[1] == "ref:/d" + std::to_string(c.meanwhileAt)) c.meanwhile();
        });
        EXPECT_EQ(RunOnce(away).lParam, c.deleted.size() == 5 ? 2 : 1);
        const std::vector<std::string> all = Deleted();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.deleted);
        EXPECT_EQ(ops.listings.load() - listingsBefore, c.listings);
        if (c.deleted.size() < 5) {
            const auto reasons = Reasons(CStateDoneFailedPage::Snapshot());
            EXPECT_EQ(reasons.count("/d5"), 1u);
        }
        ops.listing = &now;
    }
}

TEST_F(AwayKeptLookTest, TheProgramsOwnChangesDoNotTripTheChecksAfterThem) {
    // Each row's calls all take no time, so the run's one look serves every check: the
    // folder's delete is checked against that look as the earlier calls left it.
    struct Case {
        const char* name;
        std::function<void()> cycle;
        std::vector<std::string> calls;
    };
    const auto moveOut = [this](const std::string& from, const std::string& to) { MoveOut(from, to, "K" + from); };
    const auto target = [this] {
        Server("/q", false);
        Local("/q", false);
        Task("/q", 0, 0, 0);
    };
    const std::vector<Case> cases = {
        {"files moved out of a folder and one renamed elsewhere, then the folder deleted",
         [&] {
             target();
             moveOut("/p/a.txt", "/q/a.txt");
             moveOut("/p/b.txt", "/q/b.txt");
             Task("/p", 0, 1, 3);
             moveOut("/r/one.txt", "/r/two.txt");
             Task("/r", 0, 0, 0);
         },
         {"move", "move", "rename", "delete"}},
        {"files moved into a folder made for them, then their old folder deleted",
         [&] {
             moveOut("/p/a.txt", "/n/a.txt");
             moveOut("/p/b.txt", "/n/b.txt");
             Task("/n", 0, 1, 1);
             Task("/p", 0, 1, 3);
         },
         {"createFolder", "move", "move", "delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTreesAndPages();
        const std::size_t before = ops.Calls().size();
        const int listingsBefore = ops.listings.load();
        c.cycle();
        TakeNowFromCycle();
        Time(0);
        EXPECT_EQ(RunOnce(away).lParam, 2);
        const std::vector<std::string> all = ops.Ops();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.calls);
        EXPECT_EQ(ops.listings.load() - listingsBefore, 1);
        EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
        EXPECT_EQ(FindServer("/p"), nullptr);
    }
}

TEST_F(AwayKeptLookTest, ACallWithoutAReadableAnswerMakesTheNextCheckLookAfresh) {
    struct Case {
        const char* name;
        std::function<void(ServerCallResult&)> answer;  // the answer to the delete of /d1
        bool editD2;  // another user edits /d2 while /d1's delete is under way
        int listings;
        std::vector<std::string> deleted;
    };
    const std::vector<Case> cases = {
        {"answered: the kept look serves the next check", [](ServerCallResult&) {}, false, 1, Refs({1, 2})},
        {"refused: nothing changed on the server, the kept look serves",
         [](ServerCallResult& r) {
             r.ok = false;
             r.status = 404;
         },
         false, 1, Refs({1, 2})},
        {"unknown: the next check lists afresh",
         [](ServerCallResult& r) {
             r.ok = false;
             r.unknown = true;
         },
         false, 2, Refs({1, 2})},
        {"unknown, and the next item edited meanwhile: caught",
         [](ServerCallResult& r) {
             r.ok = false;
             r.unknown = true;
         },
         true, 2, Refs({1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTreesAndPages();
        const std::size_t before = ops.Calls().size();
        const int listingsBefore = ops.listings.load();
        Deletes(2);
        Time(0);
        ops.respond = [&](const Call& call, CSyncBase*, ServerCallResult& result) {
            if (call.args[1] != "ref:/d1") return true;
            if (c.editD2) FindFileNodeByPath(&now, 2, "/d2")->data->checksum = "EDIT";
            c.answer(result);
            return result.ok;
        };
        RunOnce(away);
        const std::vector<std::string> all = Deleted();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.deleted);
        EXPECT_EQ(ops.listings.load() - listingsBefore, c.listings);
    }
}
