// dravik-pages-bench: the sync-details window under a burst of changes, for scripts/bench.
// The window (its three pages and their Qt tables, offscreen) is open on this thread, which
// turns the message loop and Qt's events as the program's window thread does; a second
// thread reports through the real feed lists as a commit thread does when a large folder
// is deleted: ITEMS items start (running page), then each ends in random order (running
// page, finished page). Every turn of the window thread (the loop's due messages, then
// Qt's events) is timed; the longest is the longest stretch the thread was busy. A second
// measure opens the window on a finished list of ITEMS items.
//
//   dravik-pages-bench [ITEMS]
//
// Prints one line of key=value pairs: items, feed_seconds (from the first report to the
// last row shown), longest_ms and longest_cpu_ms (the longest turn's wall time, and the
// most processor time one turn took: a loaded machine stretches the first alone), turns,
// turns_over_100ms, open_longest_ms, open_longest_cpu_ms, open_seconds.
#include <poll.h>
#include <time.h>

#include <QApplication>
#include <QTableView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgloop/MessageLoop.h"
#include "sync/common/FeedLists.h"
#include "sync/common/TreeNode.h"
#include "sync/ui/LanguageIni.h"
#include "sync/ui/StateDlg.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The processor time of this thread (a loaded machine stretches the wall time of a turn
// without the thread doing more).
double ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Turns {
    double longestMs = 0;
    double longestCpuMs = 0;
    long count = 0;
    long over100 = 0;
    // One turn of the window thread: what the loop has due, then Qt's events (layout, paint).
    void Run(QApplication& app, plat::MessageLoop& loop) {
        const Clock::time_point start = Clock::now();
        const double cpu = ThreadCpuMs();
        loop.ProcessDue();
        app.processEvents();
        Count(Ms(Clock::now() - start), ThreadCpuMs() - cpu);
    }
    void Count(double ms, double cpuMs) {
        longestMs = std::max(longestMs, ms);
        longestCpuMs = std::max(longestCpuMs, cpuMs);
        over100 += ms > 100 ? 1 : 0;
        ++count;
    }
};

// Waits (up to a millisecond) for the loop to have work, as the program's event loop does.
void Idle(plat::MessageLoop& loop) {
    pollfd wake{loop.WakeFd(), POLLIN, 0};
    ::poll(&wake, 1, 1);
}

void ClearLists() {
    CStateDoingPage::ClearDoingItems();
    CStateDonePage::Clear();
    CStateDoneFailedPage::Clear();
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int items = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    QApplication app(argc, argv);
    plat::MessageLoop loop;
    CLanguageIni language((QCoreApplication::applicationDirPath() + "/language/language.ini").toStdString());
    const auto path = [](int i) { return "\\Build\\obj" + std::to_string(i / 1000) + "\\unit" + std::to_string(i) + ".o"; };

    // The feed: the window is open while a commit thread starts every item, then ends each.
    std::vector<std::unique_ptr<TaskNode>> tasks;
    tasks.reserve(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) tasks.push_back(std::make_unique<TaskNode>(SyncTaskInfo()));
    std::vector<int> order(static_cast<std::size_t>(items));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(1));

    Turns feed;
    double feedSeconds = 0;
    {
        ClearLists();
        auto dialog = std::make_unique<CStateDlg>(language, RunningPageModel::Environment{
                                                                [] { return false; }, [] { return false; }, [] {}});
        dialog->show();
        for (int i = 0; i < 5; ++i) feed.Run(app, loop);
        feed = Turns{};
        std::atomic<bool> reported{false};
        const Clock::time_point start = Clock::now();
        std::thread commit([&] {
            for (int i = 0; i < items; ++i) CStateDoingPage::AddDoingItem(tasks[i].get(), 0, i, 1, 0, path(i));
            for (const int i : order) {
                CStateDoingPage::RemoveDoingItem(tasks[i].get());
                CStateDonePage::AddDoneItem(0, 1, i, "unit" + std::to_string(i) + ".o", path(i), "2026-12-13 20:00:00");
            }
            reported = true;
        });
        const auto settled = [&] {
            return reported.load() && dialog->DoingPage().Model().RowCount() == 0 &&
                   dialog->DonePage().Model().RowCount() == items && dialog->DonePage().List()->model()->rowCount() == items;
        };
        while (!settled()) {
            feed.Run(app, loop);
            Idle(loop);
        }
        feedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        commit.join();
    }

    // Opening the window on a long finished list: the copy is taken at once, its rows are
    // shown in chunks.
    Turns open;
    double openSeconds = 0;
    {
        ClearLists();
        std::vector<SyncDoneItem> history(static_cast<std::size_t>(items));
        for (int i = 0; i < items; ++i) {
            history[static_cast<std::size_t>(i)].File = "unit" + std::to_string(i) + ".o";
            history[static_cast<std::size_t>(i)].Path = path(i);
            history[static_cast<std::size_t>(i)].Time = "2026-12-13 20:00:00";
        }
        CStateDonePage::AppendHistory(history);
        const Clock::time_point start = Clock::now();
        const double cpu = ThreadCpuMs();
        auto dialog = std::make_unique<CStateDlg>(language, RunningPageModel::Environment{
                                                                [] { return false; }, [] { return false; }, [] {}});
        dialog->show();
        open.Count(Ms(Clock::now() - start), ThreadCpuMs() - cpu);  // the opening itself is one turn
        while (dialog->DonePage().Model().RowCount() != items || dialog->DonePage().Model().PendingFill() != 0) {
            open.Run(app, loop);
        }
        openSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    ClearLists();

    std::printf("items=%d feed_seconds=%.3f longest_ms=%.1f longest_cpu_ms=%.1f turns=%ld turns_over_100ms=%ld "
                "open_longest_ms=%.1f open_longest_cpu_ms=%.1f open_seconds=%.3f\n",
                items, feedSeconds, feed.longestMs, feed.longestCpuMs, feed.count, feed.over100, open.longestMs,
                open.longestCpuMs, openSeconds);
    return 0;
}
