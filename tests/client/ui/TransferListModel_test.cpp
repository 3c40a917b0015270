// The transfer list's logic over a fake queue: the snapshot and the live events with the
// ready flag between them, the counters, retry of one or all failed items and delete.
#include "client/ui/TransferListModel.h"

#include <gtest/gtest.h>

#include "support/ClientUiFakes.h"

namespace {

using uitest::FakeServices;
using uitest::RecordingTransferView;

// Task builds a queue task whose local path is "/home/u" plus "/dir/t<id>.txt". For id 3 that
// gives the tip "/home/u/dir/t3.txt" and the name "t3.txt". The remote name repeats the relative
// path, and the reference "ref-<id>" is what a download retry puts in its paths.
TransferFileTask Task(std::int32_t id, std::int32_t state, std::int32_t direction = TransferUpward) {
    TransferFileTask t;
    t.id = id;
    t.state = state;
    t.direction = direction;
    t.size = 1024;
    t.localFolder = "/home/u";
    t.relativePath = "/dir/t" + std::to_string(id) + ".txt";
    t.remoteName = t.relativePath;
    t.remoteFolderPath = "/CloudRoot/MyDocument";
    t.destinationRef = "home-ref";
    t.reference = "ref-" + std::to_string(id);
    return t;
}

// Item turns the same task into a finished or failed TransferItem through TransferItem::FromTask,
// passing the state both in the task and as the item's own state.
TransferItem Item(std::int32_t id, std::int32_t state, std::int32_t direction = TransferUpward) {
    return TransferItem::FromTask(Task(id, state, direction), state);
}

// Ids1 is the fixture's Ids as a free function, for the last test, whose model is a local one
// built inside its loop.
std::vector<std::int32_t> Ids1(const TransferListModel& model, int list) {
    std::vector<std::int32_t> out;
    for (const TransferRow& r : model.Rows(list)) out.push_back(r.id);
    return out;
}

class TransferListTest : public ::testing::Test {
protected:
    // The model only posts its work to the view's queue, so Drain runs it before any row is
    // checked.
    void Open() {
        model.Open();
        view.queue.Drain();
    }
    std::vector<std::int32_t> Ids(int list) const {
        std::vector<std::int32_t> out;
        for (const TransferRow& r : model.Rows(list)) out.push_back(r.id);
        return out;
    }
    // Column gathers one column's CellText for every row of a list, the words the view shows.
    std::vector<std::string> Column(int list, int column) const {
        std::vector<std::string> out;
        for (int row = 0; row < model.RowCount(list); ++row) out.push_back(model.CellText(list, row, column));
        return out;
    }

    // The model is built from services and view, so both must be declared above it.
    FakeServices services;
    RecordingTransferView view;
    TransferListModel model{services, view};
};

TEST_F(TransferListTest, SnapshotListsRunningThenWaitingAndTheNewestFinishedFirst) {
    services.waiting = {Task(3, TransferWaiting), Task(4, TransferWaiting)};
    services.running = {Task(1, TransferRunning), Task(2, TransferRunning)};
    services.finished = {Item(10, TransferFinished), Item(11, TransferFinished)};
    services.failed = {Item(20, TransferFailed), Item(21, TransferCancelled)};
    Open();
    EXPECT_EQ(services.listeners, std::vector<MessageListener*>{&model});
    EXPECT_TRUE(model.Ready());
    EXPECT_EQ(Ids(0), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // A running row shows "0.0%" until a progress event comes, while a waiting row shows the
    // waiting word in the same column.
    EXPECT_EQ(Column(0, 2), (std::vector<std::string>{"0.0%", "0.0%", "Waitting", "Waitting"}));
    EXPECT_EQ(Column(0, 0), (std::vector<std::string>{"t1.txt", "t2.txt", "t3.txt", "t4.txt"}));
    // Finished and failed snapshot rows come in reverse of the queue's order, so 11 sits above 10
    // and 21 above 20.
    EXPECT_EQ(Ids(1), (std::vector<std::int32_t>{11, 10}));
    EXPECT_EQ(Ids(2), (std::vector<std::int32_t>{21, 20}));
    EXPECT_EQ(Column(2, 5), (std::vector<std::string>{"Cancel", "Fail"}));
    EXPECT_EQ(Column(2, 6), (std::vector<std::string>{"Retry", "Retry"}));
    EXPECT_EQ(model.Tip(3), "/home/u/dir/t3.txt");
    EXPECT_EQ(model.Tip(10), "");  // finished rows of a snapshot carry no tip
    // On the first tab the total 4 is the 2 waiting plus the 2 running tasks.
    EXPECT_EQ(model.CounterText(), "Total / Waiting / Transferring: 4 / 2 / 2");
    model.SelectTab(1);
    EXPECT_EQ(model.CounterText(), "Tranfer Succeed: 2");
    model.SelectTab(2);
    EXPECT_EQ(model.CounterText(), "Tranfer Failed: 2");
    // A translation is used only with its key's placeholders.
    services.texts["Tranfer Failed: %d"] = "失败：%d";
    EXPECT_EQ(model.CounterText(), "失败：2");
    // This translation has a "%s" that its key lacks, so it is refused and the key's own text is
    // formatted instead.
    services.texts["Tranfer Failed: %d"] = "失败：%s %d";
    EXPECT_EQ(model.CounterText(), "Tranfer Failed: 2");
}

TEST_F(TransferListTest, LiveEventsMoveATaskFromWaitingToRunningToFinished) {
    services.running = {Task(1, TransferRunning)};
    Open();
    model.OnTransferTaskAdded(Task(5, TransferWaiting));
    model.OnTransferTaskAdded(Task(6, TransferWaiting));
    EXPECT_EQ(Ids(0), std::vector<std::int32_t>{1});  // slots only post
    view.queue.Drain();
    EXPECT_EQ(Ids(0), (std::vector<std::int32_t>{1, 5, 6}));
    EXPECT_EQ(model.Tip(6), "/home/u/dir/t6.txt");

    // A task that starts moves from the waiting rows to the end of the running rows.
    model.OnTransferTaskStarted(Task(6, TransferRunning));
    view.queue.Drain();
    // Task 6 is appended after running task 1, ahead of task 5, which is now the only waiting row.
    EXPECT_EQ(Ids(0), (std::vector<std::int32_t>{1, 6, 5}));
    EXPECT_EQ(model.TransferringCount(), 2);
    EXPECT_EQ(model.WaitingCount(), 1);

    TransferProgress p;
    p.id = 6;
    p.total = 400;
    p.done = 100;
    // 100 done of 400 is 25%, which shows with two decimals as "25.00%", while the untouched
    // running row keeps "0.0%".
    model.OnTransferProgress(p);
    p.id = 5;  // a waiting task has no progress
    model.OnTransferProgress(p);
    view.queue.Drain();
    EXPECT_EQ(Column(0, 2), (std::vector<std::string>{"0.0%", "25.00%", "Waitting"}));

    // A finished item moves to list 1 and a cancelled one to list 2, and both leave list 0, so no
    // task is counted as transferring.
    model.OnTransferTaskFinished(Item(6, TransferFinished));
    model.OnTransferTaskFinished(Item(1, TransferCancelled));
    view.queue.Drain();
    EXPECT_EQ(Ids(0), std::vector<std::int32_t>{5});
    EXPECT_EQ(model.TransferringCount(), 0);
    EXPECT_EQ(Ids(1), std::vector<std::int32_t>{6});
    EXPECT_EQ(Ids(2), std::vector<std::int32_t>{1});
    EXPECT_EQ(Column(2, 5), std::vector<std::string>{"Cancel"});
    // A finished event for a task without a row still lists the item.
    model.OnTransferTaskFinished(Item(42, TransferFinished));
    view.queue.Drain();
    // A new finished row goes on top, so 42 is above 6.
    EXPECT_EQ(Ids(1), (std::vector<std::int32_t>{42, 6}));
}

TEST_F(TransferListTest, EventsAroundASnapshotAreNeitherLostNorDoubled) {
    Open();
    // Posted while ready, applied after Refresh: ignored (the snapshot holds the task).
    model.OnTransferTaskAdded(Task(7, TransferWaiting));
    // The add of task 7 runs only on Drain, after Refresh, and is then ignored.
    model.Refresh();
    EXPECT_FALSE(model.Ready());
    model.Refresh();  // pending already: nothing more
    // Raised while the snapshot is pending: dropped at once.
    model.OnTransferTaskStarted(Task(7, TransferRunning));
    // The services change after Refresh but before Drain, and the rows show the new content, so
    // the snapshot is read when the posted work runs.
    services.running = {Task(7, TransferRunning)};
    services.finished = {Item(8, TransferFinished)};
    view.queue.Drain();
    EXPECT_TRUE(model.Ready());
    EXPECT_EQ(Ids(0), std::vector<std::int32_t>{7});
    // "0.0%" shows that the row came from the snapshot's running list and that the dropped start
    // event added nothing.
    EXPECT_EQ(model.Rows(0)[0].progress, "0.0%");

    // Raised after the flag was set but already in the copy: changes nothing twice.
    model.OnTransferTaskStarted(Task(7, TransferRunning));
    model.OnTransferTaskFinished(Item(8, TransferFinished));
    model.OnTransferTaskAdded(Task(7, TransferWaiting));
    view.queue.Drain();
    EXPECT_EQ(Ids(0), std::vector<std::int32_t>{7});
    EXPECT_EQ(Ids(1), std::vector<std::int32_t>{8});
    EXPECT_EQ(model.TransferringCount(), 1);
}

TEST_F(TransferListTest, LanguageChangeRetitlesAndReloads) {
    Open();
    const int retitles = view.retitles;
    services.waiting = {Task(1, TransferWaiting)};
    services.texts["Waitting"] = "等待中";
    model.OnLanguageChanged("zh-CN");
    view.queue.Drain();
    // The view is retitled exactly once, and the reload reads the services again, so the waiting
    // word comes out translated.
    EXPECT_EQ(view.retitles, retitles + 1);
    EXPECT_EQ(Column(0, 2), std::vector<std::string>{"等待中"});
}

TEST_F(TransferListTest, RetryOfOneItemQueuesItByDirection) {
    TransferItem up = Item(1, TransferFailed, TransferUpward);
    up.remoteName = "/dir/t1.txt";
    TransferItem down = Item(2, TransferFailed, TransferDownward);
    down.remoteName = "/t2.txt";
    TransferItem odd = Item(3, TransferFailed, 0);
    // Reversed, the queue's order odd, down, up gives rows of ids 1, 2, 3, so row 0 holds the
    // upward item.
    services.failed = {odd, down, up};  // rows: 1, 2, 3
    Open();
    ASSERT_EQ(Ids(2), (std::vector<std::int32_t>{1, 2, 3}));

    // A click on any column other than kRetryColumn queues nothing.
    model.FailedCellClicked(0, 5);  // not the Retry column
    EXPECT_TRUE(services.batches.empty());

    model.FailedCellClicked(0, TransferListModel::kRetryColumn);
    ASSERT_EQ(services.batches.size(), 1u);
    const TransferBatchTask& u = services.batches[0];
    EXPECT_EQ(u.direction, TransferUpward);
    // An upward retry uploads the whole local path, localFolder plus relativePath, with
    // localFolder as its base, to the item's remote folder under its destination reference.
    EXPECT_EQ(u.paths, std::vector<std::string>{"/home/u/dir/t1.txt"});
    EXPECT_EQ(u.baseLocalFolder, "/home/u");
    EXPECT_EQ(u.destinationRef, "home-ref");
    EXPECT_EQ(u.remotePath, "/CloudRoot/MyDocument");
    // The retried row leaves the list, so the next click on row 0 reaches item 2.
    EXPECT_EQ(Ids(2), (std::vector<std::int32_t>{2, 3}));

    model.FailedCellClicked(0, TransferListModel::kRetryColumn);
    ASSERT_EQ(services.batches.size(), 2u);
    const TransferBatchTask& d = services.batches[1];
    EXPECT_EQ(d.direction, TransferDownward);
    // A downward retry targets the folder of the local file: "/home/u" plus the folder part of
    // "/dir/t2.txt" gives "/home/u/dir". It names the item by its reference "ref-2" and lists its
    // remoteName with its size.
    EXPECT_EQ(d.target, "/home/u/dir");
    EXPECT_EQ(d.paths, std::vector<std::string>{"ref-2"});
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].relativePath, "/t2.txt");
    EXPECT_EQ(d.items[0].size, 1024);

    // An item of an unknown direction is not queued and stays in both lists.
    model.FailedCellClicked(0, TransferListModel::kRetryColumn);
    EXPECT_EQ(services.batches.size(), 2u);
    EXPECT_EQ(Ids(2), std::vector<std::int32_t>{3});
    // After two retries the queue's failed list keeps only item 3, so a queued retry also takes
    // the item out of the queue's list.
    ASSERT_EQ(services.failed.size(), 1u);
    EXPECT_EQ(services.failed[0].id, 3);

    // A row whose item left the queue's list stays for a single retry.
    services.failed.clear();
    // With the queue's list emptied, another click on the row of item 3 leaves that row in place.
    model.FailedCellClicked(0, TransferListModel::kRetryColumn);
    EXPECT_EQ(Ids(2), std::vector<std::int32_t>{3});
}

TEST_F(TransferListTest, RetryAllQueuesFromTheBottomRowAndSkipsWhatItCannot) {
    // Before Open the failed list is empty, and RetryAll queues nothing.
    model.RetryAll();  // empty: nothing
    EXPECT_TRUE(services.batches.empty());
    services.failed = {Item(1, TransferFailed), Item(2, TransferFailed, 0), Item(3, TransferFailed, TransferDownward)};
    Open();
    ASSERT_EQ(Ids(2), (std::vector<std::int32_t>{3, 2, 1}));
    // RetryAll starts at the bottom row. Item 1 is queued upward, item 2 is skipped for its
    // direction 0, then item 3 is queued downward.
    model.RetryAll();
    ASSERT_EQ(services.batches.size(), 2u);
    EXPECT_EQ(services.batches[0].direction, TransferUpward);    // item 1, the bottom row
    EXPECT_EQ(services.batches[1].direction, TransferDownward);  // item 3
    EXPECT_EQ(Ids(2), std::vector<std::int32_t>{2});
    ASSERT_EQ(services.failed.size(), 1u);
    EXPECT_EQ(services.failed[0].id, 2);
}

TEST_F(TransferListTest, DeleteRemovesEverySelectedRowAndItsItem) {
    services.failed = {Item(1, TransferFailed), Item(2, TransferFailed), Item(3, TransferFailed)};
    Open();
    model.SelectTab(2);
    // Because the rows are reversed, rows 0 and 1 are items 3 and 2.
    model.DeleteFailed({0, 1});  // two adjacent rows: items 3 and 2
    EXPECT_EQ(Ids(2), std::vector<std::int32_t>{1});
    ASSERT_EQ(services.failed.size(), 1u);
    EXPECT_EQ(services.failed[0].id, 1);
    EXPECT_EQ(model.CounterText(), "Tranfer Failed: 1");
    // A row index past the end deletes nothing.
    model.DeleteFailed({5});
    EXPECT_EQ(Ids(2), std::vector<std::int32_t>{1});
}

TEST_F(TransferListTest, ClosedModelDropsLaterEvents) {
    Open();
    model.Close();
    EXPECT_EQ(services.unsubscribed, std::vector<MessageListener*>{&model});
    model.OnTransferTaskAdded(Task(1, TransferWaiting));
    // After Close, an event posts nothing, so it never reaches the rows.
    EXPECT_EQ(view.queue.Pending(), 0u);
}

TEST_F(TransferListTest, TenThousandEntriesCostTheSameWorkPerEventAsTen) {
    // The work of each live event, counted as rows looked at and as view notices, does
    // not grow with the lists: no rebuild of a list per event, no search through them.
    for (const int waiting : {10, 10000}) {
        SCOPED_TRACE(waiting);
        // Each pass builds its own services, view and model, which shadow the fixture's, so both
        // sizes start their counts at zero.
        FakeServices services;
        RecordingTransferView view;
        TransferListModel model(services, view);
        for (int id = 0; id < waiting; ++id) services.waiting.push_back(Task(id, TransferWaiting));
        for (int id = 0; id < waiting; ++id) services.finished.push_back(Item(100000 + id, TransferFinished));
        model.Open();
        view.queue.Drain();
        // resets holds the list rebuilds the snapshot made, and the events must add none to it.
        const int resets = view.listChanges[0] + view.listChanges[1] + view.listChanges[2];
        // Taking RowsExamined here leaves only the events' work in the difference.
        const std::uint64_t before = model.RowsExamined();

        // Ten tasks start, report progress and finish in their order; ten more are added.
        for (int id = 0; id < 10; ++id) {
            model.ApplyStarted(Task(id, TransferRunning));
            TransferProgress p;
            p.id = id;
            p.total = 10;
            p.done = 5;
            model.ApplyProgress(p);
            // Even ids finish and odd ids fail, which gives 5 inserts into each of lists 1 and 2.
            model.ApplyFinished(Item(id, id % 2 == 0 ? TransferFinished : TransferFailed));
            model.ApplyAdded(Task(200000 + id, TransferWaiting));
        }
        EXPECT_EQ(view.listChanges[0] + view.listChanges[1] + view.listChanges[2], resets) << "no list rebuilt";
        EXPECT_EQ(view.rowChanges[0], 10);
        EXPECT_EQ(view.inserted[1], 5);
        EXPECT_EQ(view.inserted[2], 5);
        // Ten tasks started and left list 0 and ten were added, so list 0 has waiting rows again,
        // and the last add is one row at index waiting-1.
        EXPECT_EQ(view.lastInsert, std::make_pair(waiting - 1, 1)) << "added at the end";
        // Four rows per task covers the start, progress, finish and add of each one.
        EXPECT_LE(model.RowsExamined() - before, 10u * 4) << "a few rows looked at per event";
        EXPECT_EQ(model.RowCount(0), waiting);
        EXPECT_EQ(model.RowCount(1), waiting + 5);
        // Item 8 is the last even id, the newest finished one, so it heads the finished list above
        // the snapshot's items.
        EXPECT_EQ(Ids1(model, 1).front(), 8) << "the newest finished item on top";
    }
}

TEST_F(TransferListTest, FinishedRowsShowWhereTheItemWentAndFailedRowsWhy) {
    services.texts["MyDocument"] = "My Files";
    Open();
    TransferItem up = Item(1, TransferFinished, TransferUpward);
    TransferItem down = Item(2, TransferFinished, TransferDownward);
    model.ApplyFinished(up);
    model.ApplyFinished(down);
    // A downward item shows its local path. An upward one shows the remote folder's last part
    // passed through the texts ("My Files"), then the relative path. Item 2 is newest, so it comes
    // first.
    EXPECT_EQ(Column(1, 0), (std::vector<std::string>{"/home/u/dir/t2.txt", "/My Files/dir/t1.txt"}));
    // These tasks never had running rows, so list 0 stays empty.
    EXPECT_EQ(Column(0, 0), std::vector<std::string>{}) << "running rows keep their names";

    struct Case {
        std::int32_t failure;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {HttpErrorTransport, "The server cannot be reached."},
        {HttpErrorQuota, "There is not enough space on the server."},
        {TransferFailureLocalMissing, "The local file is missing."},
        {TransferFailureStopped, "Stopped by the logout or the exit."},
        {TransferFailureNone, "The transfer failed."},
    };
    std::int32_t id = 10;
    for (const Case& c : cases) {
        TransferItem failed = Item(id++, TransferFailed);
        failed.failure = c.failure;
        model.ApplyFinished(failed);
        // The item just applied is newest and sits on row 0, so row 0 shows the reason for its
        // failure code.
        EXPECT_EQ(model.CellText(TransferListModel::Failed, 0, TransferListModel::kReasonColumn), c.reason);
        EXPECT_EQ(model.Heading(TransferListModel::Failed, TransferListModel::kReasonColumn), "Reason");
    }
    // The queue's own words, where it has no code.
    TransferItem refused = Item(id++, TransferFailed, TransferDownward);
    refused.reason = "the item's name is not known or not a plain file name";
    // When the item carries its own reason text, that text is shown unchanged.
    model.ApplyFinished(refused);
    EXPECT_EQ(model.CellText(TransferListModel::Failed, 0, TransferListModel::kReasonColumn), refused.reason);
}

}  // namespace
