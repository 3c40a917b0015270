// The cloud browser's logic over an in-memory cloud: navigation and the page loop, the
// button states, checks and the header box, the commands with their questions and
// rights, the edit status column and the refresh after uploads; the bus slots only post.
#include "client/ui/CloudBrowserModel.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/ClientUiFakes.h"

namespace {

using uitest::FakeServices;
using uitest::Node;
using uitest::RecordingBrowserView;

// Opens the window and enters its first root folder (the home folder).
void OpenAndEnterFirst(CloudBrowserModel& m, RecordingBrowserView& v) {
    // Open only starts the root listing; the drain runs the work the model posted to the view's
    // queue, so the root rows exist before row 0 is activated.
    m.Open();
    v.queue.Drain();
    // Row 0 of the root is the home folder; activating it posts its reload, which the second drain
    // carries out.
    m.ActivateRow(0);
    v.queue.Drain();
}

// The model is built from references to services and view, so those two members must stay declared
// above it: members are initialized in declaration order.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The translations must be in place before Open, because the root rows take their shown
        // names from them ("My Files", "Bin").
        services.texts = {{"MyDocument", "My Files"}, {"RecycleBin", "Bin"}};
        model.Open();
        view.queue.Drain();
    }
    // Double-clicks the row named `name` and lets the reload run.
    void Enter(const std::string& name) {
        // Rows are matched by their internal name, not the shown text, so Enter("MyDocument")
        // finds the row displayed as "My Files".
        for (int row = 0; row < model.RowCount(); ++row)
            if (model.Row(row).name == name) {
                model.ActivateRow(row);
                view.queue.Drain();
                return;
            }
        // FAIL inside a void helper ends only the helper; the calling test goes on, with the
        // failure recorded.
        FAIL() << "no row " << name;
    }
    // Internal names in row order, so a whole listing can be compared in one expectation.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (int row = 0; row < model.RowCount(); ++row) out.push_back(model.Row(row).name);
        return out;
    }

    FakeServices services;
    RecordingBrowserView view;
    CloudBrowserModel model{services, view};
};

TEST_F(BrowserTest, OpensAtTheRootWithTranslatedRootNamesAndAnEmptyPath) {
    ASSERT_EQ(model.RowCount(), 2);
    EXPECT_EQ(model.CellText(0, 0), "My Files");
    EXPECT_EQ(model.CellText(1, 0), "Bin");
    EXPECT_EQ(model.CellText(0, 4), "");  // root nodes carry no modifier
    EXPECT_EQ(model.PathText(), "");
    // Open subscribes the model as a bus listener exactly once, and Close unsubscribes the same
    // pointer.
    EXPECT_EQ(services.listeners, std::vector<MessageListener*>{&model});
    model.Close();
    EXPECT_EQ(services.unsubscribed, std::vector<MessageListener*>{&model});
}

TEST_F(BrowserTest, NavigatesDownAndUpRebuildingTheRootFromTheController) {
    services.folders["MyDocument"].children = {Node("docs-ref", "Docs", true, 0x7F)};
    services.folders["Docs"].node = Node("docs-ref", "Docs", true, 0x7F);
    services.Fill("Docs", 1);
    Enter("MyDocument");
    EXPECT_EQ(model.PathText(), "/My Files");
    EXPECT_EQ(Names(), std::vector<std::string>{"Docs"});
    Enter("Docs");
    // The stack holds the root, MyDocument and Docs, one listing each.
    EXPECT_EQ(model.Stack().listings.size(), 3u);
    EXPECT_EQ(model.PathText(), "/My Files/Docs");
    EXPECT_EQ(Names(), std::vector<std::string>{"f0.txt"});

    // Up from depth 3 reloads the parent from the server.
    services.calls.clear();
    model.GoUp();
    view.queue.Drain();
    // Going up from depth 3 lists the parent again, here from its first page only, since
    // MyDocument has just one child.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"open MyDocument 0"}));
    EXPECT_EQ(Names(), std::vector<std::string>{"Docs"});
    // Up from depth 2 builds the root again without asking the server for a listing.
    services.calls.clear();
    model.GoUp();
    view.queue.Drain();
    // At depth 2 the root is rebuilt through the "root" call; CloudRoot itself is never listed.
    EXPECT_EQ(services.CallsStartingWith("root"), 1);
    EXPECT_EQ(services.CallsStartingWith("open CloudRoot"), 0);
    EXPECT_EQ(model.Stack().listings.size(), 1u);
    EXPECT_EQ(model.PathText(), "");
}

TEST_F(BrowserTest, PageLoopReplacesWithTheFirstPagesAndAppendsTheRest) {
    services.Fill("MyDocument", 5);  // page size 2: pages 0 and 1 bring f0 f1, 2 f2 f3, 3 f4
    services.calls.clear();
    view.appended.clear();
    Enter("MyDocument");
    // The loop ends after page 3, the first page that brings fewer rows than the page size (one
    // instead of two).
    EXPECT_EQ(services.calls, (std::vector<std::string>{"open MyDocument 0", "open MyDocument 1",
                                                        "open MyDocument 2", "open MyDocument 3"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"}));
    // Pages from 2 on only add their rows.
    EXPECT_EQ(view.appended, (std::vector<std::pair<int, int>>{{2, 2}, {4, 1}}));
}

TEST_F(BrowserTest, PageLoopStopsOnAFailedOrShortPageKeepingWhatItHas) {
    // Each case lists the page indexes the loop requests and the rows it keeps when it stops.
    const struct {
        const char* name;
        bool failPage2, shortPages;
        std::vector<std::string> pages;
        std::size_t rows;
    } cases[] = {
        {"failed page", true, false, {"0", "1", "2"}, 2},
        {"short page", false, true, {"0", "1", "2"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices s;
        s.Fill("MyDocument", 6);
        s.folders["MyDocument"].shortPages = c.shortPages;
        if (c.failPage2) s.failPages = {2};
        RecordingBrowserView v;
        CloudBrowserModel m(s, v);
        m.Open();
        v.queue.Drain();
        m.ActivateRow(0);
        // Calls are cleared after ActivateRow but before the drain, and the expected pages still
        // begin with "0": the listing runs inside the posted work, not inside ActivateRow.
        s.calls.clear();
        v.queue.Drain();
        std::vector<std::string> pages;
        // Keeps the last space-separated token of each "open <folder> <page>" call, which is the
        // page index.
        for (const auto& call : s.calls) pages.push_back(call.substr(call.rfind(' ') + 1));
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(static_cast<std::size_t>(m.RowCount()), c.rows);
        // The rows shown and the top listing's children must agree in count after the loop stops
        // early.
        EXPECT_EQ(m.Stack().Top().children.size(), c.rows);
    }
}

// In the expected string, letters mark the buttons that are on and "-" the ones that are off; the
// folder's own flags decide N and U, while the checked rows decide the others.
TEST_F(BrowserTest, ButtonsFollowTheFolderAndTheCheckedRows) {
    const struct {
        const char* name;
        std::uint16_t folderFlags;
        std::vector<CloudNode> rows;
        std::vector<int> checked;
        const char* expected;  // N U D X R r E(e/p) B(visible/enabled)
    } cases[] = {
        {"nothing checked", 0x60, {Node("a", "a.txt", false, 0x1F)}, {}, "N U - - - - - -"},
        {"no rights here", 0x00, {Node("a", "a.txt", false, 0x1F)}, {}, "- - - - - - - -"},
        {"one editable file", 0x60, {Node("a", "a.txt", false, 0x1F)}, {0}, "N U D X - r e -"},
        {"one preview file", 0x60, {Node("a", "a.txt", false, 0x11)}, {0}, "N U D - - - p -"},
        {"one folder", 0x60, {Node("a", "A", true, 0x1F)}, {0}, "N U D X - r - -"},
        {"two rows: flags ANDed", 0x60, {Node("a", "a.txt", false, 0x1F), Node("b", "b.txt", false, 0x1D)},
         {0, 1}, "N U D - - - - -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices s;
        s.folders["MyDocument"].node.actionFlags = c.folderFlags;
        s.folders["MyDocument"].children = c.rows;
        RecordingBrowserView v;
        CloudBrowserModel m(s, v);
        OpenAndEnterFirst(m, v);
        // Checks are set after the folder is entered, because a reload clears them.
        for (int row : c.checked) m.SetChecked(row, true);
        const BrowserButtons& b = m.Buttons();
        std::string got;
        got += b.newFolder ? "N " : "- ";
        got += b.upload ? "U " : "- ";
        got += b.download ? "D " : "- ";
        got += b.remove ? "X " : "- ";
        got += b.restore ? "R " : "- ";
        got += b.rename ? "r " : "- ";
        // The edit slot shows "p" when the edit button acts as preview, "e" for editing, and "-"
        // when it is off.
        got += !b.edit ? "- " : b.editIsPreview ? "p " : "e ";
        got += b.emptyBinVisible ? (b.emptyBinEnabled ? "B" : "b") : "-";
        EXPECT_EQ(got, c.expected);
        // The caption has to follow the preview flag in every case, whether or not the button is
        // enabled.
        EXPECT_EQ(b.editCaption, b.editIsPreview ? "Preview" : "Edit");
    }
}

TEST_F(BrowserTest, RecycleBinAllowsOnlyDeleteAndRestoreAndRefusesToOpen) {
    // Bin rows get the same flag value the real server gives binned items in ServicesTest.
    services.folders["RecycleBin"].children = {Node("x", "X", true, 0x82), Node("y", "y.txt", false, 0x82)};
    Enter("RecycleBin");
    EXPECT_TRUE(model.Buttons().emptyBinVisible);
    EXPECT_TRUE(model.Buttons().emptyBinEnabled);
    model.SetChecked(0, true);
    model.SetChecked(1, true);
    const BrowserButtons& b = model.Buttons();
    EXPECT_TRUE(b.remove && b.restore);
    EXPECT_FALSE(b.newFolder || b.upload || b.download || b.rename || b.edit);
    // A double-click on a folder of the bin opens it as a file, which is refused.
    model.ActivateRow(0);
    EXPECT_EQ(model.Stack().listings.size(), 2u);
    EXPECT_EQ(view.messages, std::vector<std::string>{"No permissions to open the file."});
    EXPECT_TRUE(services.editTasks.empty());
}

TEST_F(BrowserTest, EmptyBinIsShownOnlyInTheBinAndDisabledWhenItIsEmpty) {
    EXPECT_FALSE(model.Buttons().emptyBinVisible);
    Enter("RecycleBin");
    EXPECT_TRUE(model.Buttons().emptyBinVisible);
    // An empty bin still shows the button, but disabled.
    EXPECT_FALSE(model.Buttons().emptyBinEnabled);
}

TEST_F(BrowserTest, HeaderBoxFollowsTheChecksAndChecksOrClearsAll) {
    services.Fill("MyDocument", 2);
    Enter("MyDocument");
    model.SetChecked(0, true);
    EXPECT_FALSE(model.AllChecked());
    model.SetChecked(1, true);
    EXPECT_TRUE(model.AllChecked());
    model.SetChecked(1, false);
    EXPECT_FALSE(model.AllChecked());
    // The header box checks every row when not all are checked, and clears them all when they are.
    model.HeaderCheckClicked();
    EXPECT_TRUE(model.AllChecked());
    model.HeaderCheckClicked();
    EXPECT_TRUE(model.CheckedRows().empty());
    // Selection checks and deselection unchecks.
    model.SelectionChanged({1}, {});
    EXPECT_EQ(model.CheckedRows(), std::set<int>{1});
    model.SelectionChanged({0}, {1});
    EXPECT_EQ(model.CheckedRows(), std::set<int>{0});
    // A reload clears the checks.
    model.Refresh();
    EXPECT_TRUE(model.CheckedRows().empty());
}

TEST_F(BrowserTest, DeleteAsksOnlyInTheRecycleBin) {
    services.Fill("MyDocument", 2);
    services.Fill("RecycleBin", 2, 0x82);
    Enter("MyDocument");
    model.SetChecked(1, true);
    model.Delete();
    EXPECT_TRUE(view.confirms.empty());
    // Outside the bin a delete asks nothing; the call names the parent ref followed by the checked
    // item refs.
    EXPECT_EQ(services.calls.back(), "delete home-ref MyDocument-f1");
    // A successful delete posts exactly one reload.
    EXPECT_EQ(view.queue.Pending(), 1u);  // the reload
    view.queue.Drain();

    model.GoUp();
    view.queue.Drain();
    Enter("RecycleBin");
    model.SetChecked(0, true);
    // Declining the question must leave the server untouched; the confirm text is recorded as
    // "caption|text".
    view.confirmAnswer = false;
    services.calls.clear();
    model.Delete();
    EXPECT_EQ(view.confirms, std::vector<std::string>{"Delete files|Are you sure you want to delete？"});
    EXPECT_TRUE(services.calls.empty());
    view.confirmAnswer = true;
    model.Delete();
    EXPECT_EQ(services.calls, std::vector<std::string>{"delete bin-ref RecycleBin-f0"});
}

TEST_F(BrowserTest, EmptyRecycleBinDeletesTheRowsLoadedSoFar) {
    services.Fill("RecycleBin", 3, 0x82);
    // Page 2 fails, so only the rows of the first pages are loaded.
    services.failPages = {2};  // only the first page (2 items) arrives
    Enter("RecycleBin");
    ASSERT_EQ(model.RowCount(), 2);
    view.confirmAnswer = false;
    services.calls.clear();
    model.EmptyRecycleBin();
    EXPECT_TRUE(services.calls.empty());
    view.confirmAnswer = true;
    model.EmptyRecycleBin();
    // Emptying the bin deletes exactly the rows loaded so far, in one call, even though the bin
    // holds three items.
    EXPECT_EQ(services.calls, std::vector<std::string>{"delete bin-ref RecycleBin-f0 RecycleBin-f1"});
    // Logged out: nothing is asked of the server.
    services.loginState = 0;
    services.calls.clear();
    model.EmptyRecycleBin();
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(BrowserTest, DropAndPasteNeedTheUploadRight) {
    const struct {
        const char* name;
        std::uint16_t folderFlags;
        bool queued;
    } cases[] = {{"upload right", 0x40, true}, {"create right only", 0x20, false}, {"no rights", 0x00, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices s;
        s.folders["MyDocument"].node.actionFlags = c.folderFlags;
        RecordingBrowserView v;
        CloudBrowserModel m(s, v);
        OpenAndEnterFirst(m, v);
        // Files and folders go into the batch as given, in their original order.
        m.UploadLocalPaths({"/home/u/a.txt", "/home/u/dir"});
        EXPECT_EQ(s.batches.size(), c.queued ? 1u : 0u);
        EXPECT_EQ(v.transferListOpened, c.queued ? 1 : 0);
        EXPECT_EQ(v.messages.size(), c.queued ? 0u : 1u);
        if (c.queued) {
            const TransferBatchTask& b = s.batches.front();
            EXPECT_EQ(b.direction, TransferUpward);
            EXPECT_EQ(b.destinationRef, "home-ref");
            // The remote path uses the internal root names under /CloudRoot.
            EXPECT_EQ(b.remotePath, "/CloudRoot/MyDocument");
            EXPECT_EQ(b.paths, (std::vector<std::string>{"/home/u/a.txt", "/home/u/dir"}));
        } else {
            EXPECT_EQ(v.messages.front(), "No permission to UPLOAD.");
        }
    }
}

TEST_F(BrowserTest, UploadPickerQueuesOnlyWhatWasChosen) {
    Enter("MyDocument");
    // A cancelled picker shows nothing and queues nothing.
    view.pickerAnswer = std::nullopt;  // Cancel
    model.Upload();
    EXPECT_TRUE(view.messages.empty());
    // OK with nothing chosen: the picker answers with the folder it was in.
    view.pickerAnswer = LocalPick{{"/home/u"}, true};
    model.Upload();
    EXPECT_TRUE(services.batches.empty());
    EXPECT_EQ(view.messages, std::vector<std::string>{"Path: /home/u"});
    EXPECT_EQ(view.transferListOpened, 0);
    // The tip counts two because Upload shows it before each picker, the cancelled one included.
    EXPECT_EQ(services.tips.size(), 2u);  // the drag-and-paste tip each time
    view.pickerAnswer = LocalPick{{"/tmp/x.txt"}, false};
    model.Upload();
    ASSERT_EQ(services.batches.size(), 1u);
    EXPECT_EQ(services.batches[0].paths, std::vector<std::string>{"/tmp/x.txt"});
    // The upload picker allows files; the download picker is folder-only.
    EXPECT_FALSE(view.pickers.back().folderOnly);
    EXPECT_EQ(view.transferListOpened, 1);
}

TEST_F(BrowserTest, DownloadTakesOneFolderWithoutItsTrailingSlashes) {
    services.folders["MyDocument"].children = {Node("d", "Dir", true, 0x1F), Node("f", "f.txt", false, 0x1F, 42)};
    Enter("MyDocument");
    model.SetChecked(0, true);
    model.SetChecked(1, true);
    // Two chosen targets are refused, because a download needs exactly one folder.
    view.pickerAnswer = LocalPick{{"/a", "/b"}, false};
    model.Download();
    EXPECT_TRUE(services.batches.empty());
    // Trailing slashes are stripped: "/home/u/target//" becomes "/home/u/target".
    view.pickerAnswer = LocalPick{{"/home/u/target//"}, false};
    model.Download();
    ASSERT_EQ(services.batches.size(), 1u);
    const TransferBatchTask& b = services.batches[0];
    EXPECT_TRUE(view.pickers.back().folderOnly);
    EXPECT_EQ(b.direction, TransferDownward);
    EXPECT_EQ(b.target, "/home/u/target");
    // Paths hold the refs of the checked rows, while items carry each row's folder flag, its path
    // relative to the folder ("/Dir") and its size.
    EXPECT_EQ(b.paths, (std::vector<std::string>{"d", "f"}));
    ASSERT_EQ(b.items.size(), 2u);
    EXPECT_EQ(b.items[0].isFolder, 1);
    EXPECT_EQ(b.items[0].relativePath, "/Dir");
    EXPECT_EQ(b.items[1].isFolder, 0);
    EXPECT_EQ(b.items[1].size, 42);
    EXPECT_EQ(view.transferListOpened, 1);
    // OK with nothing chosen: the folder the picker was in is the target.
    view.pickerAnswer = LocalPick{{"/home/u/Downloads"}, true};
    model.Download();
    ASSERT_EQ(services.batches.size(), 2u);
    EXPECT_EQ(services.batches[1].target, "/home/u/Downloads");
}

TEST_F(BrowserTest, NewFolderAndRenameAskForANameAndReloadOnSuccess) {
    services.Fill("MyDocument", 1);
    Enter("MyDocument");

    // A cancelled name prompt sends no create call.
    view.inputAnswer = std::nullopt;
    model.NewFolder();
    EXPECT_EQ(services.CallsStartingWith("create"), 0);
    view.inputAnswer = "Reports";
    model.NewFolder();
    // The call format is "create <parent ref> <name>"; the prompt starts empty, and a success
    // posts one reload.
    EXPECT_EQ(services.calls.back(), "create home-ref Reports");
    EXPECT_EQ(view.inputs.back().caption, "Input Window - New Folder");
    EXPECT_EQ(view.inputs.back().initialText, "");
    EXPECT_EQ(view.queue.Pending(), 1u);
    view.queue.Drain();

    // Rename works on the checked row: its old name appears in the prompt and prefills the input,
    // and the call is "rename <item ref> <new name>".
    model.SetChecked(0, true);
    view.inputAnswer = "g.txt";
    model.Rename();
    EXPECT_EQ(view.inputs.back().prompt, "Old name is \"f0.txt\", Input the new Name:");
    EXPECT_EQ(view.inputs.back().initialText, "f0.txt");
    EXPECT_EQ(services.calls.back(), "rename MyDocument-f0 g.txt");
    view.queue.Drain();

    // A failure shows nothing and reloads nothing.
    services.succeed = false;
    model.NewFolder();
    EXPECT_EQ(view.queue.Pending(), 0u);
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(BrowserTest, FailedServerActionsSayWhatFailedOnTheStatusLineWithoutBlocking) {
    services.Fill("MyDocument", 2);
    Enter("MyDocument");
    view.inputAnswer = "New name";
    // Each action runs once with the server down and once with it back. The status line must read
    // "<failure> The server cannot be reached.", with a blank between the two sentences.
    struct Case {
        const char* action;
        std::function<void()> run;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"open", [&] { model.Refresh(); }, "The folder could not be opened."},
        {"new folder", [&] { model.NewFolder(); }, "The folder could not be created."},
        {"rename", [&] { model.Rename(); }, "The item could not be renamed."},
        {"delete", [&] { model.Delete(); }, "The items could not be deleted."},
        {"restore", [&] { model.Restore(); }, "The items could not be restored."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Row 0 is checked again before each run, because the reload after the previous success
        // cleared the checks.
        model.SetChecked(0, true);
        services.serverDown = true;
        c.run();
        view.queue.Drain();
        EXPECT_EQ(view.statusLine, c.failure + " The server cannot be reached.");
        EXPECT_EQ(model.Status(), view.statusLine);
        EXPECT_FALSE(view.statusOffersLogin);
        EXPECT_TRUE(view.messages.empty()) << "nothing modal";
        // An unreachable server must not trigger a session renewal.
        EXPECT_EQ(services.renewals, 0) << "an unreachable server is no lost session";

        services.serverDown = false;
        model.SetChecked(0, true);
        c.run();
        view.queue.Drain();
        EXPECT_EQ(view.statusLine, "") << "a success clears the line";
    }
    // The failure reason keys are plain English sentences that go through translation.
    EXPECT_EQ(CloudBrowserModel::FailureReasonKey(HttpErrorNoPermission), std::string("You have no permission for this."));

    // In Chinese the sentences join as Chinese text does: no blank after a full stop "。".
    services.texts["The folder could not be opened."] = "文件夹无法打开。";
    services.texts["The server cannot be reached."] = "无法连接服务器。";
    services.serverDown = true;
    model.Refresh();
    view.queue.Drain();
    EXPECT_EQ(view.statusLine, "文件夹无法打开。无法连接服务器。");
    services.serverDown = false;
}

TEST_F(BrowserTest, ALostSessionGetsOneNewLoginAndTheActionOneMoreTry) {
    services.Fill("MyDocument", 2);
    Enter("MyDocument");

    // Renewed: the listing is asked twice in all and the rows are there.
    services.sessionLost = true;
    const int before = services.CallsStartingWith("open MyDocument 0");
    model.Refresh();
    EXPECT_EQ(services.renewals, 1);
    EXPECT_EQ(services.CallsStartingWith("open MyDocument 0") - before, 2);
    EXPECT_EQ(model.RowCount(), 2);
    EXPECT_EQ(view.statusLine, "");

    // Not renewed: one new login, no second try, and the way to the login dialog.
    services.sessionLost = true;
    services.renewalSucceeds = false;
    view.inputAnswer = "Reports";
    model.NewFolder();
    EXPECT_EQ(services.renewals, 2);
    EXPECT_EQ(services.CallsStartingWith("create"), 1);
    EXPECT_EQ(view.statusLine,
              "The folder could not be created. The session has ended and logging in again failed.");
    EXPECT_TRUE(view.statusOffersLogin);
    EXPECT_EQ(view.queue.Pending(), 0u) << "no reload after a failure";
}

TEST_F(BrowserTest, OpeningFilesShowsTheResultOnlyForADoubleClick) {
    services.folders["MyDocument"].children = {Node("e", "e.txt", false, 0x1F), Node("p", "p.txt", false, 0x11)};
    Enter("MyDocument");
    // With the edit result set to 2, the double-click shows the "already in the edit list"
    // message; the task records the leading-slash name, the folder path and the parent ref.
    services.editResult = 2;
    model.ActivateRow(0);
    EXPECT_EQ(view.messages, std::vector<std::string>{"File exists in the edit list."});
    ASSERT_EQ(services.editTasks.size(), 1u);
    const EditPreviewTaskInfo& t = services.editTasks[0];
    EXPECT_EQ(t.kind, EditKindEdit);
    EXPECT_EQ(t.remoteName, "/e.txt");
    EXPECT_EQ(t.remoteFolderPath, "/CloudRoot/MyDocument");
    EXPECT_EQ(t.parentRef, "home-ref");

    // The Edit command: the editing tip for an edit, none for a preview, never a result.
    model.SetChecked(0, true);
    model.Edit();
    EXPECT_EQ(services.tips.size(), 1u);
    model.SetChecked(0, false);
    model.SetChecked(1, true);
    model.Edit();
    EXPECT_EQ(services.tips.size(), 1u);
    EXPECT_EQ(services.editTasks.back().kind, EditKindPreview);
    EXPECT_EQ(view.messages.size(), 1u);
}

// A file no application opens (the controller says so before any download): a double-click
// and the Edit command alike tell the user, and what the user can do instead.
TEST_F(BrowserTest, AFileNoApplicationOpensIsToldForADoubleClickAndTheEditCommand) {
    services.folders["MyDocument"].children = {Node("e", "e.zzq", false, 0x1F), Node("p", "p.zzq", false, 0x11)};
    Enter("MyDocument");
    // This result is told for the double-click and for the Edit command alike, and each still
    // records an edit task.
    services.editResult = kEditAddNoApplication;
    const std::string told =
        "No application is installed to open this file. You can download it and open it with another program.";
    model.ActivateRow(1);
    EXPECT_EQ(view.messages, std::vector<std::string>{told});
    model.SetChecked(0, true);
    model.Edit();
    EXPECT_EQ(view.messages, (std::vector<std::string>{told, told}));
    EXPECT_EQ(services.editTasks.size(), 2u);
}

// Column 6 is the edit status column.
TEST_F(BrowserTest, StatusColumnFollowsTheEditTasks) {
    services.Fill("MyDocument", 2);
    Enter("MyDocument");
    EditTaskStateMessage added;
    added.reference = "MyDocument-f1";
    added.parentRef = "home-ref";
    added.kind = EditKindEdit;
    // Slots only post; the row changes once the UI thread runs the work.
    model.OnEditTaskState(added);
    EXPECT_EQ(model.CellText(1, 6), "");
    view.queue.Drain();
    EXPECT_EQ(model.CellText(1, 6), "Editing");

    EditTaskStateMessage download = added;
    // A transfer id with direction 2 shows the entry as a download starting at 0.00%.
    download.transferId = 7;
    download.direction = 2;
    model.OnEditTaskState(download);
    view.queue.Drain();
    EXPECT_EQ(model.CellText(1, 6), "Downloading 0.00%");
    TransferProgress progress;
    progress.id = 7;
    progress.total = 200;
    progress.done = 50;
    // Progress 50 of 200 gives "25.00%", with two decimals. Id 99 matches no entry and changes
    // nothing.
    model.OnTransferProgress(progress);
    TransferProgress other = progress;
    other.id = 99;
    model.OnTransferProgress(other);  // no entry holds it: nothing
    view.queue.Drain();
    EXPECT_EQ(model.CellText(1, 6), "Downloading 25.00%");

    // Removing the download falls back to the edit entry's text; removing the edit entry clears
    // the cell and the entry list.
    download.removed = 1;
    model.OnEditTaskState(download);
    view.queue.Drain();
    EXPECT_EQ(model.CellText(1, 6), "Editing");
    added.removed = 1;
    model.OnEditTaskState(added);
    view.queue.Drain();
    EXPECT_EQ(model.CellText(1, 6), "");
    EXPECT_TRUE(model.EditEntries().empty());
    // Open tasks at opening are shown in their rows after the reload.
    services.editEntries = {EditListEntry{"MyDocument-f0", "home-ref", -1, EditKindPreview}};
    RecordingBrowserView v;
    CloudBrowserModel m(services, v);
    OpenAndEnterFirst(m, v);
    EXPECT_EQ(m.CellText(0, 6), "Previewing");
}

TEST_F(BrowserTest, UploadsEndingTogetherCauseOneReload) {
    services.Fill("MyDocument", 1);
    Enter("MyDocument");
    TransferItem upload;
    upload.direction = TransferUpward;
    TransferItem download;
    download.direction = TransferDownward;
    // A finished download arms no timer.
    model.OnTransferTaskFinished(download);
    view.queue.Drain();
    EXPECT_TRUE(view.armed.empty());
    // Two uploads ending before a drain arm the 5000 ms timer only once.
    model.OnTransferTaskFinished(upload);
    model.OnTransferTaskFinished(upload);
    view.queue.Drain();
    EXPECT_EQ(view.armed, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
    services.calls.clear();
    // When the timer fires, the current folder is reloaded from page 0.
    model.OnRefreshTimer();
    view.queue.Drain();
    EXPECT_EQ(services.calls, std::vector<std::string>{"open MyDocument 0"});
    // Once fired, the next upload arms it again.
    model.OnTransferTaskFinished(upload);
    view.queue.Drain();
    EXPECT_EQ(view.armed.size(), 2u);
}

TEST_F(BrowserTest, LanguageChangeRetitlesAndReloads) {
    Enter("MyDocument");
    const int retitles = view.retitles;
    services.texts["MyDocument"] = "我的文档";
    services.calls.clear();
    // The language slot only posts. After the drain the window is retitled once, the folder
    // reloads, and the path uses the new translation.
    model.OnLanguageChanged("zh-CN");
    EXPECT_EQ(view.retitles, retitles);  // nothing on the bus thread
    view.queue.Drain();
    EXPECT_EQ(view.retitles, retitles + 1);
    EXPECT_EQ(services.calls, std::vector<std::string>{"open MyDocument 0"});
    EXPECT_EQ(model.PathText(), "/我的文档");
}

TEST_F(BrowserTest, RootThatCannotBeListedLeavesAnEmptyWindow) {
    FakeServices s;
    // With loginState 0 the root cannot be listed, which leaves no rows and no top listing.
    s.loginState = 0;
    RecordingBrowserView v;
    CloudBrowserModel m(s, v);
    m.Open();
    v.queue.Drain();
    EXPECT_EQ(m.RowCount(), 0);
    EXPECT_FALSE(m.HasTop());
    EXPECT_EQ(m.PathText(), "");
    // Without a top listing, upload, new folder, drop and up do nothing: no batch is queued and no
    // prompt is asked.
    m.Upload();
    m.NewFolder();
    m.UploadLocalPaths({"/x"});
    m.GoUp();
    v.queue.Drain();
    EXPECT_TRUE(s.batches.empty());
    EXPECT_TRUE(v.inputs.empty());
}

}  // namespace
