/*
 * Tests the three process-wide feed lists: running items (CStateDoingPage), finished ones
 * (CStateDonePage) and failed ones (CStateDoneFailedPage), and how each tells an attached page
 * through a FeedSink. The lists are static state, so the fixture resets them before and after
 * every test. Running items are keyed by their TaskNode pointer and can also be found by the
 * checksum of that node's local partner; each add event carries a row id that later progress and
 * removal events repeat in wParam. The threaded tests check that a handler may read its list while
 * being told, that one item's events keep their order across producers, and that opening a page
 * while producers run neither loses nor doubles an item.
 */
#include "sync/common/FeedLists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/feedlists.h"
#include "support/wait.h"
#include "sync/common/TreeNode.h"

namespace {

// A page that records what it receives.
struct RecordingPage {
    // Events are appended under the lock, since producers may deliver from several threads; the
    // sink's lambda points to this page, so the page must outlive the sink's use.
    std::mutex lock;
    std::vector<FeedEvent> events;
    std::shared_ptr<FeedSink> Sink() {
        return std::make_shared<FeedSink>([this](const FeedEvent& e) {
            std::lock_guard<std::mutex> hold(lock);
            events.push_back(e);
        });
    }
};

class FeedListsTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EmptyFeedLists::Reset(); }
    void TearDown() override { testsupport::EmptyFeedLists::Reset(); }

    // A unified-tree node whose local partner carries `checksum`.
    struct TaskWithPartner {
        // file is declared before task, so it exists when the constructor links task's local
        // partner to it.
        FileNode file{SyncFileInfo("f")};
        TaskNode task{SyncTaskInfo()};
        explicit TaskWithPartner(const std::string& checksum) {
            file.data->checksum = checksum;
            task.data->localPartner = &file;
        }
    };
};

// After a reset no page is attached, yet the list still grows and shrinks.
TEST_F(FeedListsTest, ClosedPageGetsNothingAndListsStillChange) {
    TaskWithPartner t("AA");
    CStateDoingPage::AddDoingItem(&t.task, 0, 10, 0, 0, "/a");
    EXPECT_EQ(CStateDoingPage::Snapshot().size(), 1u);
    CStateDoingPage::RemoveDoingItem(&t.task);
    EXPECT_TRUE(CStateDoingPage::Snapshot().empty());
}

TEST_F(FeedListsTest, ProgressByChecksumClampsAndByIdDoesNot) {
    RecordingPage page;
    CStateDoingPage::SetPage(page.Sink());
    TaskWithPartner t("AA");
    CStateDoingPage::AddDoingItem(&t.task, 1, 10, 0, 0, "/a");
    // Progress by checksum caps the percent at 100, while progress by id passes 150 unchanged and
    // stores it.
    CStateDoingPage::UpdateProgressByChecksum(t.task, 150.0);
    CStateDoingPage::UpdateProgressById(&t.task, 150.0);
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[0].message, WM_STATE_ADD_ITEM);
    const auto row = page.events[0].doing.rowId;
    EXPECT_GE(row, 1);
    EXPECT_EQ(page.events[1].message, WM_STATE_PROGRESS);
    // The progress event repeats in wParam the row id the add event carried.
    EXPECT_EQ(page.events[1].wParam, row);
    EXPECT_DOUBLE_EQ(page.events[1].percent, 100.0);
    EXPECT_DOUBLE_EQ(page.events[2].percent, 150.0);
    // The stored percent is the last reported one.
    EXPECT_DOUBLE_EQ(CStateDoingPage::Snapshot().front().percent, 150.0);
}

TEST_F(FeedListsTest, ChecksumMatchUpdatesTheFirstAddedAndNeverReadsTheKeyAgain) {
    RecordingPage page;
    CStateDoingPage::SetPage(page.Sink());
    auto first = std::make_unique<TaskWithPartner>("C0FFEE");
    TaskWithPartner second("c0ffee-other");
    TaskWithPartner third("C0FFEE");
    CStateDoingPage::AddDoingItem(&first->task, 0, 1, 0, 0, "/1");
    CStateDoingPage::AddDoingItem(&third.task, 0, 1, 0, 0, "/3");
    const auto firstRow = page.events[0].doing.rowId;
    const auto* firstKey = &first->task;
    first.reset();  // the key node dies; the running item only keeps it as an identity
    // first's node is freed, yet the match still goes to its row: the checksum was kept when the
    // item was added, and the key pointer is only compared, never read.
    CStateDoingPage::UpdateProgressByChecksum(third.task, 40.0);
    ASSERT_EQ(page.events.size(), 3u);
    EXPECT_EQ(page.events[2].wParam, firstRow);
    // Removal by the freed pointer still finds the item, as the pointer is only an identity.
    CStateDoingPage::RemoveDoingItem(firstKey);
    EXPECT_EQ(CStateDoingPage::Snapshot().size(), 1u);
}

// The same key added twice gives two items; progress and removal take the first added
// of them, then the other; items with the same checksum are taken in their add order
// whatever went between.
TEST_F(FeedListsTest, AKeyAddedTwiceIsTakenFirstAddedFirst) {
    RecordingPage page;
    CStateDoingPage::SetPage(page.Sink());
    TaskWithPartner a("SAME"), b("SAME"), c("SAME");
    CStateDoingPage::AddDoingItem(&a.task, 0, 1, 0, 0, "/a1");
    CStateDoingPage::AddDoingItem(&b.task, 0, 1, 0, 0, "/b");
    CStateDoingPage::AddDoingItem(&a.task, 0, 1, 0, 0, "/a2");
    CStateDoingPage::AddDoingItem(&c.task, 0, 1, 0, 0, "/c");
    ASSERT_EQ(page.events.size(), 4u);
    const auto a1 = page.events[0].doing.rowId, b1 = page.events[1].doing.rowId;
    const auto a2 = page.events[2].doing.rowId, c1 = page.events[3].doing.rowId;
    const auto last = [&] { return page.events.back(); };

    CStateDoingPage::UpdateProgressById(&a.task, 10);
    EXPECT_EQ(last().wParam, a1);
    CStateDoingPage::UpdateProgressByChecksum(c.task, 20);
    // c's checksum equals a's and b's, and a1 is the oldest item with it.
    EXPECT_EQ(last().wParam, a1);  // the first added with that checksum
    CStateDoingPage::RemoveDoingItem(&a.task);
    EXPECT_EQ(last().message, WM_STATE_REMOVE_ITEM);
    EXPECT_EQ(last().wParam, a1);
    CStateDoingPage::UpdateProgressById(&a.task, 30);
    EXPECT_EQ(last().wParam, a2);
    CStateDoingPage::UpdateProgressByChecksum(c.task, 40);
    // With a1 gone, b1 is now the oldest item with that checksum.
    EXPECT_EQ(last().wParam, b1);
    CStateDoingPage::RemoveDoingItem(&b.task);
    CStateDoingPage::UpdateProgressByChecksum(c.task, 50);
    // With b1 gone, a2 is the oldest left with that checksum.
    EXPECT_EQ(last().wParam, a2);
    CStateDoingPage::RemoveDoingItem(&a.task);
    EXPECT_EQ(last().wParam, a2);
    CStateDoingPage::UpdateProgressByChecksum(a.task, 60);
    // The lookup goes by a's checksum, "SAME", and c1 is the only item left.
    EXPECT_EQ(last().wParam, c1);
    const std::size_t told = page.events.size();
    CStateDoingPage::RemoveDoingItem(&a.task);  // none left with that key
    CStateDoingPage::UpdateProgressById(&a.task, 70);
    EXPECT_EQ(page.events.size(), told);
    ASSERT_EQ(CStateDoingPage::Snapshot().size(), 1u);
    EXPECT_EQ(CStateDoingPage::Snapshot().front().Path, "/c");
    // A clear leaves nothing to find.
    CStateDoingPage::ClearDoingItems();
    CStateDoingPage::UpdateProgressByChecksum(c.task, 80);
    CStateDoingPage::RemoveDoingItem(&c.task);
    EXPECT_EQ(page.events.size(), told + 1);  // the clear alone
}

// With no page attached, rows get ids from 1 upward in add order, and Snapshot lists them in that
// order.
TEST_F(FeedListsTest, RowIdsAreDistinctAndIncreasing) {
    TaskWithPartner a("1"), b("2");
    CStateDoingPage::AddDoingItem(&a.task, 0, 0, 0, 0, "/a");
    CStateDoingPage::AddDoingItem(&b.task, 0, 0, 0, 0, "/b");
    const auto items = CStateDoingPage::Snapshot();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_GE(items[0].rowId, 1);
    EXPECT_GT(items[1].rowId, items[0].rowId);
}

TEST_F(FeedListsTest, FinishedAndFailedAreNewestFirstAndInsertedAtTop) {
    RecordingPage done, failed;
    CStateDonePage::SetPage(done.Sink());
    CStateDoneFailedPage::SetPage(failed.Sink());
    CStateDonePage::AddDoneItem(0, 0, 1, "a", "/a", "t1");
    CStateDonePage::AddDoneItem(1, 1, 2, "b", "/b", "t2");
    CStateDoneFailedPage::AddFailedItem(0, 0, 3, "c", "/c", "t3");
    const auto list = CStateDonePage::Snapshot();
    ASSERT_EQ(list.size(), 2u);
    // The newest item is at the front with Index 0, and its add event carries wParam -1.
    EXPECT_EQ(list[0].File, "b");
    EXPECT_EQ(list[0].Index, 0);
    ASSERT_EQ(done.events.size(), 2u);
    EXPECT_EQ(done.events[1].wParam, -1);
    EXPECT_EQ(done.events[1].done.File, "b");
    ASSERT_EQ(failed.events.size(), 1u);
    EXPECT_EQ(failed.events[0].done.Path, "/c");

    // History rows go at the end, behind every newer item.
    CStateDonePage::AppendHistory({SyncDoneItem{"old", "/old", "t0", 5, 0, 0, 7, "", 0}});
    EXPECT_EQ(CStateDonePage::Snapshot().back().File, "old");
}

TEST_F(FeedListsTest, PageMayReadTheListWhileBeingNotified) {
    // A page handler that takes the list lock (through a snapshot) must not deadlock.
    std::vector<std::size_t> seen;
    CStateDoingPage::SetPage(std::make_shared<FeedSink>(
        [&](const FeedEvent&) { seen.push_back(CStateDoingPage::Snapshot().size()); }));
    TaskWithPartner t("x");
    CStateDoingPage::AddDoingItem(&t.task, 0, 0, 0, 0, "/x");
    CStateDoingPage::ClearDoingItems();
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0}));
}

TEST_F(FeedListsTest, ReportingThreadsWhosePageReadsTheListNeverWaitForEachOther) {
    // A handler that takes a snapshot while two threads report: with delivery under a lock
    // of its own, each reporter waits for the lock the other holds.
    std::atomic<int> delivered{0};
    CStateDonePage::SetPage(std::make_shared<FeedSink>([&](const FeedEvent&) {
        (void)CStateDonePage::Snapshot();
        std::this_thread::yield();
        ++delivered;
    }));
    constexpr int kThreads = 4, kItems = 500;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kItems; ++i) CStateDonePage::AddDoneItem(0, 0, i, "f", "/p", "t");
            ++finished;
        });
    }
    // Deadlocked threads deliver nothing more; on a busy machine (each handler yields its
    // turn) they only deliver slowly. Failed once nothing at all moved for a minute.
    while (finished.load() != kThreads) {
        const int before = delivered.load();
        if (!testsupport::WaitUntil([&] { return finished.load() == kThreads || delivered.load() != before; },
                                    std::chrono::seconds(60))) {
            ADD_FAILURE() << "reporting threads deadlocked: nothing delivered for a minute after " << before << " of "
                          << kThreads * kItems << " events";
            std::_Exit(1);  // the threads cannot be joined
        }
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(delivered.load(), kThreads * kItems);
}

TEST_F(FeedListsTest, SeveralProducersDeliverEachItemsEventsInOrder) {
    RecordingPage page;
    CStateDoingPage::SetPage(page.Sink());
    constexpr int kThreads = 6, kItems = 200;
    std::vector<std::unique_ptr<TaskWithPartner>> nodes;
    for (int i = 0; i < kThreads * kItems; ++i) nodes.push_back(std::make_unique<TaskWithPartner>(std::to_string(i)));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) {
                auto* node = &nodes[t * kItems + i]->task;
                CStateDoingPage::AddDoingItem(node, 0, i, 0, 0, "/p");
                CStateDoingPage::UpdateProgressById(node, 50.0);
                CStateDoingPage::RemoveDoingItem(node);
                CStateDonePage::AddDoneItem(0, 0, i, "f", "/p", "t");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(CStateDoingPage::Snapshot().empty());
    EXPECT_EQ(CStateDonePage::Snapshot().size(), static_cast<std::size_t>(kThreads * kItems));
    // Per row: add, progress, remove, in that order.
    std::map<std::int64_t, std::vector<std::uint32_t>> byRow;
    for (const auto& e : page.events) {
        byRow[e.message == WM_STATE_ADD_ITEM ? e.doing.rowId : e.wParam].push_back(e.message);
    }
    ASSERT_EQ(byRow.size(), static_cast<std::size_t>(kThreads * kItems));
    for (const auto& [row, messages] : byRow) {
        // Each row got exactly add, progress and remove, in that order, whatever the other threads
        // did between.
        EXPECT_EQ(messages, (std::vector<std::uint32_t>{WM_STATE_ADD_ITEM, WM_STATE_PROGRESS, WM_STATE_REMOVE_ITEM}))
            << "row " << row;
    }
}

TEST_F(FeedListsTest, OpeningWhileProducersRunNeitherLosesNorDoublesAnItem) {
    // Each finished item is either in the page's opening copy or reported afterwards.
    constexpr int kThreads = 4, kItems = 300;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kItems; ++i) {
                // The size doubles as a unique id t * kItems + i, so every item can be counted
                // once.
                CStateDonePage::AddDoneItem(0, 0, t * kItems + i, "f", "/p", "t");
                CStateDoneFailedPage::AddFailedItem(0, 0, t * kItems + i, "f", "/p", "t");
            }
        });
    }
    RecordingPage done, failed;
    go = true;
    while (CStateDonePage::Snapshot().size() < static_cast<std::size_t>(kItems)) std::this_thread::yield();
    // OpenPage returns the current list and attaches the sink, and the multiset check below shows
    // each id either in this copy or in a later event, never both.
    const std::vector<SyncDoneItem> doneCopy = CStateDonePage::OpenPage(done.Sink());
    const std::vector<SyncDoneItem> failedCopy = CStateDoneFailedPage::OpenPage(failed.Sink());
    for (auto& th : threads) th.join();
    auto sizes = [](const std::vector<SyncDoneItem>& copy, const RecordingPage& page) {
        std::multiset<std::int64_t> all;
        for (const auto& item : copy) all.insert(item.Size);
        for (const auto& e : page.events) all.insert(e.done.Size);
        return all;
    };
    for (const auto& all : {sizes(doneCopy, done), sizes(failedCopy, failed)}) {
        ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kItems));
        for (int i = 0; i < kThreads * kItems; ++i) EXPECT_EQ(all.count(i), 1u) << i;
    }
}

TEST_F(FeedListsTest, ClearingAListTellsItsOpenPage) {
    RecordingPage done, failed;
    CStateDonePage::AddDoneItem(0, 0, 1, "f", "/p", "t");
    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "f", "/p", "t");
    // The items present at opening come back in the copy, not as events, so only the clear is
    // told.
    EXPECT_EQ(CStateDonePage::OpenPage(done.Sink()).size(), 1u);
    EXPECT_EQ(CStateDoneFailedPage::OpenPage(failed.Sink()).size(), 1u);
    CStateDonePage::Clear();
    CStateDoneFailedPage::Clear();
    EXPECT_TRUE(CStateDonePage::Snapshot().empty());
    EXPECT_TRUE(CStateDoneFailedPage::Snapshot().empty());
    ASSERT_EQ(done.events.size(), 1u);
    EXPECT_EQ(done.events[0].message, WM_STATE_CLEAR);
    ASSERT_EQ(failed.events.size(), 1u);
    EXPECT_EQ(failed.events[0].message, WM_STATE_CLEAR);
}

// Renewing a kind of failed rows swaps them for the new ones in one step; an open page
// that replays its events ends with the list's own rows, newest first.
TEST_F(FeedListsTest, RenewingFailedRowsLeavesThePageWithTheListsRows) {
    const auto paths = [](const std::vector<SyncDoneItem>& items) {
        std::vector<std::string> out;
        for (const SyncDoneItem& item : items) out.push_back(item.Path);
        return out;
    };
    const auto row = [](const char* path, const char* reason) {
        SyncDoneItem item;
        item.Path = path;
        item.Reason = reason;
        return item;
    };
    const auto isLocal = [](const SyncDoneItem& item) { return item.Reason == "local"; };
    RecordingPage failed;
    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "a", "/a", "t", "server");
    ASSERT_EQ(CStateDoneFailedPage::OpenPage(failed.Sink()).size(), 1u);
    // Starts from the page's opening copy; replay applies a clear by emptying and each add by
    // putting its row at the top.
    std::vector<std::string> shown{"/a"};
    const auto replay = [&] {
        for (const FeedEvent& e : failed.events) {
            if (e.message == WM_STATE_CLEAR) shown.clear();
            if (e.message == WM_STATE_ADD_ITEM) shown.insert(shown.begin(), e.done.Path);
        }
        failed.events.clear();
    };

    // Renew drops the rows the predicate picks and puts the new ones on top in the order given, so
    // "/y" then "/x" end up as "/x", "/y".
    CStateDoneFailedPage::Renew(isLocal, {row("/y", "local"), row("/x", "local")});
    EXPECT_EQ(paths(CStateDoneFailedPage::Snapshot()), (std::vector<std::string>{"/x", "/y", "/a"}));
    EXPECT_EQ(failed.events.size(), 2u);  // nothing went: only the additions
    replay();
    EXPECT_EQ(shown, paths(CStateDoneFailedPage::Snapshot()));

    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "b", "/b", "t", "server");
    // Here "/x" and "/y" go while "/b" stays, and the events must still bring the replayed page to
    // the list's exact order.
    CStateDoneFailedPage::Renew(isLocal, {row("/z", "local")});
    EXPECT_EQ(paths(CStateDoneFailedPage::Snapshot()), (std::vector<std::string>{"/z", "/b", "/a"}));
    replay();
    EXPECT_EQ(shown, paths(CStateDoneFailedPage::Snapshot()));

    CStateDoneFailedPage::Renew(isLocal, {});
    EXPECT_EQ(paths(CStateDoneFailedPage::Snapshot()), (std::vector<std::string>{"/b", "/a"}));
    replay();
    EXPECT_EQ(shown, paths(CStateDoneFailedPage::Snapshot()));
    // No row matches and none is added, so no event is sent.
    CStateDoneFailedPage::Renew(isLocal, {});
    EXPECT_TRUE(failed.events.empty());  // nothing changed, nothing told
}

}  // namespace
