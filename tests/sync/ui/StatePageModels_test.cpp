// The running, finished and failed pages without widgets: rows, progress, removal,
// clearing, status timers and texts, counts, and the three pages opened while producer
// threads report.
#include "sync/ui/StatePageModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "support/feedlists.h"
#include "support/sandbox.h"
#include "sync/common/TreeNode.h"
#include "sync/ui/LanguageIni.h"

namespace {

// A view that counts what it is told.
struct CountingView : PageView {
    int inserted = 0, removed = 0, changed = 0, resets = 0, status = 0, texts = 0;
    void RowsInserted(int, int count) override { inserted += count; }
    void RowsRemoved(int, int count) override { removed += count; }
    void RowChanged(int) override { ++changed; }
    void RowsReset() override { ++resets; }
    void StatusChanged() override { ++status; }
    void TextsChanged() override { ++texts; }
};

// A view that keeps its own row count from the notices, checks each against the page's
// rows at that moment (a notice comes after its change), and counts the notices.
struct ShadowView : PageView {
    explicit ShadowView(const StatePageModel& p) : page(p) {}
    const StatePageModel& page;
    long long rows = 0;
    int notices = 0;
    bool consistent = true;
    void RowsInserted(int first, int count) override {
        ++notices;
        consistent = consistent && count > 0 && first >= 0 && first <= rows;
        rows += count;
        consistent = consistent && rows == page.RowCount();
    }
    void RowsRemoved(int first, int count) override {
        ++notices;
        consistent = consistent && count > 0 && first >= 0 && first + count <= rows;
        rows -= count;
        consistent = consistent && rows == page.RowCount();
    }
    void RowChanged(int row) override { consistent = consistent && row >= 0 && row < rows && rows == page.RowCount(); }
    void RowsReset() override {
        ++notices;
        rows = page.RowCount();
    }
    void StatusChanged() override {}
    void TextsChanged() override {}
};

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EmptyFeedLists::Reset(); }
    void TearDown() override { testsupport::EmptyFeedLists::Reset(); }
    // Handles everything due, stepping the clock by `ms` first.
    void Step(std::uint64_t ms = 0) {
        if (ms) clock->Advance(ms);
        while (loop.ProcessDue() > 0) {
        }
    }
    std::shared_ptr<plat::ManualMessageClock> clock = std::make_shared<plat::ManualMessageClock>(1000);
    plat::MessageLoop loop{clock};
    testsupport::Sandbox box;
    CLanguageIni language{(box.Dir("bin") / "language" / "language.ini").string()};
    bool paused = false;
    bool scanning = false;
    bool inStep = true;
    int toggles = 0;
    RunningPageModel::Environment Env() {
        return {[this] { return paused; }, [this] { return scanning; },
                [this] {
                    ++toggles;
                    paused = !paused;
                },
                [this] { return inStep; }};
    }
    struct Task {
        FileNode file{SyncFileInfo("f")};
        TaskNode task{SyncTaskInfo()};
        explicit Task(const std::string& checksum) {
            file.data->checksum = checksum;
            task.data->localPartner = &file;
        }
    };
    static std::vector<std::u16string> Paths(const StatePageModel& page) {
        std::vector<std::u16string> paths;
        for (int i = 0; i < page.RowCount(); ++i) paths.push_back(page.Row(i).path);
        return paths;
    }
};

TEST(PageTexts, SizeAndDirectionAndPath) {
    const struct {
        std::int64_t size;
        const char16_t* text;
    } sizes[] = {{1610612736, u"1.5 GB"}, {123456789, u"117.74 MB"}, {1024, u"1 KB"}, {1023, u"1023 B"},
                 {-5, u"-5 B"}, {0, u"0 B"}};
    for (const auto& s : sizes) EXPECT_EQ(SizeText(s.size), s.text) << s.size;
    EXPECT_EQ(DirectionKey(1, 1), u"本地删除");
    EXPECT_EQ(DirectionKey(1, 0), u"本地下载");
    EXPECT_EQ(DirectionKey(0, 1), u"云端删除");
    EXPECT_EQ(DirectionKey(0, 0), u"云端上传");
    // Shown with '/' whatever the record holds.
    EXPECT_EQ(PathText("/a/b.txt"), u"/a/b.txt");
    EXPECT_EQ(PathText("\\a\\文档\\b.txt"), u"/a/文档/b.txt");
    EXPECT_EQ(PathText("/a/odd\\name.txt"), u"/a/odd\\name.txt");  // a name holding '\\'
    EXPECT_EQ(PathText(std::string("/bad\xff.txt")), u"/bad\ufffd.txt");  // not text: shown as it can be
}

TEST_F(PagesTest, RunningPageRowsProgressRemovalAndStatus) {
    Task a("A"), b("B");
    CStateDoingPage::AddDoingItem(&a.task, 0, 2048, 0, 0, "/a.txt");  // before the page opens
    RunningPageModel page(language, Env());
    CountingView view;
    page.SetView(&view);
    page.Open();
    EXPECT_EQ(page.RowCount(), 0);  // the opening copy comes in chunks
    Step();
    ASSERT_EQ(page.RowCount(), 1);
    EXPECT_EQ(page.Row(0).path, u"/a.txt");
    EXPECT_EQ(page.Row(0).size, u"2 KB");
    EXPECT_EQ(page.Row(0).direction, u"云端上传");
    EXPECT_EQ(page.Row(0).last, u"0 %");
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerAnimate);
    EXPECT_EQ(page.StatusText(), u"正在同步: 1");

    CStateDoingPage::AddDoingItem(&b.task, 1, 10, 1, 0, "/b");
    Step();
    EXPECT_EQ(page.RowCount(), 2);
    EXPECT_EQ(page.Row(1).direction, u"本地删除");
    EXPECT_TRUE(page.Row(1).deletion);
    EXPECT_EQ(page.StatusText(), u"正在同步: 2");

    // Many progress reports make one change per period.
    for (int i = 1; i <= 50; ++i) CStateDoingPage::UpdateProgressById(&a.task, i);
    Step();
    EXPECT_EQ(view.changed, 0);
    Step(RunningPageModel::kProgressPeriodMs);
    EXPECT_EQ(view.changed, 1);
    EXPECT_EQ(page.Row(0).last, u"50.00 %");

    CStateDoingPage::RemoveDoingItem(&a.task);
    CStateDoingPage::RemoveDoingItem(&b.task);
    Step();
    EXPECT_EQ(page.RowCount(), 0);
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"所有文件已经同步完成");
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconIdle);
    EXPECT_EQ(page.RunningTimer(), 0u);
}

TEST_F(PagesTest, RunningPageAnimatesAndTheIdleTextFollowsTheLocalScan) {
    scanning = true;
    RunningPageModel page(language, Env());
    page.Open();
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"正在计算本地云盘数据...");
    Task a("A");
    CStateDoingPage::AddDoingItem(&a.task, 0, 1, 0, 0, "/a");
    Step();
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconFrame0);  // at once, not a check mark
    Step(600);
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconFrame1);
    Step(600);
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconFrame0);
}

TEST_F(PagesTest, RunningPageSaysInSyncOnlyOnceTheProgramIsInStep) {
    // Nothing runs, but a change waits: no "in sync", no check mark.
    inStep = false;
    RunningPageModel page(language, Env());
    page.Open();
    for (int second = 0; second < 3; ++second) {
        Step(1000);
        EXPECT_EQ(page.StatusText(), u"正在同步: 0");
        EXPECT_NE(page.StatusIcon(), RunningPageModel::kIconIdle);
        EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);
    }
    // In step: the next look says so.
    inStep = true;
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"所有文件已经同步完成");
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconIdle);
    EXPECT_EQ(page.RunningTimer(), 0u);
}

// While nothing runs the line tells why the program is not in step: a server that cannot
// be reached (with its reason), else the failed items; it follows each change at once.
TEST_F(PagesTest, RunningPageSaysTheServerCannotBeReachedAndCountsFailedItems) {
    inStep = true;
    RunningPageModel::ServerTrouble trouble;
    RunningPageModel::Environment env = Env();
    env.serverTrouble = [&] { return trouble; };
    RunningPageModel page(language, env);
    page.Open();
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"所有文件已经同步完成");
    EXPECT_EQ(page.RunningTimer(), 0u);

    // The server goes away while the page shows "in sync": the window says so.
    trouble = {"服务器拒绝了请求 (HTTP %d)", 503};
    inStep = false;
    page.RefreshStatus();
    EXPECT_EQ(page.StatusText(), u"无法访问服务器：服务器拒绝了请求 (HTTP 503)");
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconWarning);
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);  // it looks again
    // Failed items do not hide the unreachable server.
    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "a.txt", "/a.txt", "t", "无法连接服务器");
    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "b.txt", "/b.txt", "t", "无法连接服务器");
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"无法访问服务器：服务器拒绝了请求 (HTTP 503)");

    // It answers again, but the items of the last run failed: they are counted as failed.
    trouble = {};
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"2 个项目同步失败");
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconWarning);

    // A run carries them: the count while they run, then in sync.
    Task a("A");
    CStateDoingPage::AddDoingItem(&a.task, 0, 1, 0, 0, "/a.txt");
    Step();
    EXPECT_EQ(page.StatusText(), u"正在同步: 1");
    CStateDoneFailedPage::Clear();
    CStateDoingPage::RemoveDoingItem(&a.task);
    inStep = true;
    Step();
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"所有文件已经同步完成");
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconIdle);

    // The pause display is not replaced by a refresh.
    page.ClickPause();
    trouble = {"无法连接服务器", 0};
    page.RefreshStatus();
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerPaused);
}

// While nothing runs and the program is not in step, the line says what holds it before
// any count of failed items: a server that answers but refuses the session (not "cannot be
// reached"), a question that waits for the user's answer.
TEST_F(PagesTest, RunningPageSaysTheServerRefusesTheLoginAndAQuestionWaits) {
    inStep = false;
    bool questionWaiting = false;
    RunningPageModel::ServerTrouble trouble;
    RunningPageModel::Environment env = Env();
    env.serverTrouble = [&] { return trouble; };
    env.questionWaiting = [&] { return questionWaiting; };
    RunningPageModel page(language, env);
    page.Open();
    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "a.txt", "/a.txt", "t", "服务器拒绝了登录");
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"1 个项目同步失败");

    trouble = {"服务器拒绝了请求 (HTTP %d)", 401, true};
    page.RefreshStatus();
    EXPECT_EQ(page.StatusText(), RunningPageModel::kLoginRefusedLine);
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconWarning);
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);

    trouble = {};
    questionWaiting = true;
    Step(1000);
    EXPECT_EQ(page.StatusText(), RunningPageModel::kQuestionWaitingLine);
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconWarning);
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);

    questionWaiting = false;
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"1 个项目同步失败");
    CStateDoneFailedPage::Clear();
}

// While the program logs in again after the server lost the session, the status line
// says so, whether items run or not, and goes back to what it showed once the login ended.
TEST_F(PagesTest, RunningPageSaysThatTheProgramLogsInAgain) {
    testsupport::WriteFile(language.Path(), "[Englist]\n正在重新登录...=Logging in again...\n正在同步: %d=Syncing: %d\n");
    language.SetLanguage(CLanguageIni::kEnglish);
    bool loggingInAgain = false;
    RunningPageModel::Environment env = Env();
    env.loggingInAgain = [&] { return loggingInAgain; };
    RunningPageModel page(language, env);
    page.Open();
    Task a("A");
    CStateDoingPage::AddDoingItem(&a.task, 0, 1, 0, 0, "/a.txt");
    Step();
    EXPECT_EQ(page.StatusText(), u"Syncing: 1");

    // Items run: the count gives way while the login again lasts.
    loggingInAgain = true;
    page.RefreshStatus();
    EXPECT_EQ(page.StatusText(), u"Logging in again...");
    Task b("B");
    CStateDoingPage::AddDoingItem(&b.task, 0, 1, 0, 0, "/b.txt");
    Step();
    EXPECT_EQ(page.StatusText(), u"Logging in again...");
    loggingInAgain = false;
    page.RefreshStatus();
    EXPECT_EQ(page.StatusText(), u"Syncing: 2");

    // Nothing runs: the idle look says it too, and looks again until the login ended.
    CStateDoingPage::RemoveDoingItem(&a.task);
    CStateDoingPage::RemoveDoingItem(&b.task);
    Step();
    loggingInAgain = true;
    page.RefreshStatus();
    EXPECT_EQ(page.StatusText(), u"Logging in again...");
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);
    loggingInAgain = false;
    Step(1000);
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconIdle);
    EXPECT_EQ(page.RunningTimer(), 0u);
}

// A sync folder that cannot be used: the line says what the tray says (never the scan,
// which runs again at each poll, with the green tick), in the user's language, until the
// folder is listed again; then the line follows the program again.
TEST_F(PagesTest, RunningPageSaysTheSyncFolderCannotBeUsed) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    CLanguageIni shipped(std::string(source) + "/resources/orvane/language/language.ini");
    bool unusable = true;
    bool replaced = false;
    RunningPageModel::Environment env = Env();
    env.folderUnusable = [&] { return unusable; };
    env.folderReplaced = [&] { return replaced; };
    // Another folder at the folder's place is told as such.
    const struct {
        int lang;
        bool replaced;
        std::u16string text;
    } rows[] = {{CLanguageIni::kChinese, false, u"同步文件夹无法使用"},
                {CLanguageIni::kEnglish, false, u"The sync folder cannot be used"},
                {CLanguageIni::kChinese, true, u"同步文件夹的位置上是另一个文件夹"},
                {CLanguageIni::kEnglish, true, u"Another folder stands at the sync folder's place"}};
    for (const auto& row : rows) {
        shipped.SetLanguage(row.lang);
        unusable = true;
        replaced = row.replaced;
        inStep = false;
        RunningPageModel page(shipped, env);
        page.Open();
        for (const bool scan : {true, false, true}) {
            scanning = scan;
            Step(1000);
            EXPECT_EQ(page.StatusText(), row.text);
            EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconWarning);
            EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);  // it looks again
        }
        // Listed again and in step: the next look says so.
        unusable = false;
        replaced = false;
        scanning = false;
        inStep = true;
        Step(1000);
        EXPECT_EQ(page.StatusText(), shipped.GetString(u"所有文件已经同步完成"));
        EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconIdle);
    }
}

TEST_F(PagesTest, PauseDisplayIsKeptThroughAdditionsAndRemovals) {
    RunningPageModel page(language, Env());
    page.Open();
    EXPECT_EQ(page.ButtonText(), u"暂停同步");
    page.ClickPause();  // the main window's command toggles the flag
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(page.ButtonText(), u"恢复同步");
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerPaused);
    Task a("A");
    CStateDoingPage::AddDoingItem(&a.task, 0, 1, 0, 0, "/a");
    CStateDoingPage::RemoveDoingItem(&a.task);
    Step();
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerPaused);
    Step(1000);
    EXPECT_EQ(page.StatusText(), u"暂停同步...");
    EXPECT_EQ(page.StatusIcon(), RunningPageModel::kIconPaused);
    paused = false;
    page.UpdatePauseButton();
    EXPECT_EQ(page.ButtonText(), u"暂停同步");
    EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle);
}

// A language change writes the running page's texts again at once: its rows, its button
// and its status line as it stands (the count while a status timer runs, else what the
// last timer wrote), with the timers as they were.
TEST_F(PagesTest, RunningPageFollowsALanguageChange) {
    testsupport::WriteFile(language.Path(),
                           "[Englist]\n正在同步: %d=Syncing: %d\n所有文件已经同步完成=All in sync\n"
                           "暂停同步...=Paused...\n正在计算本地云盘数据...=Reading the folder...\n"
                           "暂停同步=Pause\n恢复同步=Resume\n本地下载=Download\n");
    Task a("A");
    const struct Case {
        const char* name;
        std::function<void(RunningPageModel&)> before;
        std::u16string status, button;
        int icon;
        std::uintptr_t timer;
    } cases[] = {
        {"in step", [&](RunningPageModel&) { Step(1000); }, u"All in sync", u"Pause", RunningPageModel::kIconIdle, 0},
        {"reading the folder",
         [&](RunningPageModel&) {
             scanning = true;
             Step(1000);
         },
         u"Reading the folder...", u"Pause", RunningPageModel::kIconIdle, 0},
        {"paused",
         [&](RunningPageModel& page) {
             page.ClickPause();
             Step(1000);
         },
         u"Paused...", u"Resume", RunningPageModel::kIconPaused, 0},
        {"an item runs",
         [&](RunningPageModel&) {
             CStateDoingPage::AddDoingItem(&a.task, 1, 1, 0, 0, "/a");
             Step();
         },
         u"Syncing: 1", u"Pause", RunningPageModel::kIconFrame0, RunningPageModel::kTimerAnimate},
        {"not in step yet",
         [&](RunningPageModel&) {
             inStep = false;
             Step(1000);
         },
         u"Syncing: 0", u"Pause", RunningPageModel::kIconFrame0, RunningPageModel::kTimerIdle},
    };
    for (const Case& c : cases) {
        language.SetLanguage(CLanguageIni::kChinese);
        paused = scanning = false;
        inStep = true;
        CStateDoingPage::ClearDoingItems();
        RunningPageModel page(language, Env());
        CountingView view;
        page.SetView(&view);
        page.Open();
        c.before(page);
        language.SetLanguage(CLanguageIni::kEnglish);
        page.Retranslate();
        EXPECT_EQ(view.texts, 1) << c.name;
        EXPECT_EQ(page.StatusText(), c.status) << c.name;
        EXPECT_EQ(page.ButtonText(), c.button) << c.name;
        EXPECT_EQ(page.StatusIcon(), c.icon) << c.name;
        EXPECT_EQ(page.RunningTimer(), c.timer) << c.name;
        if (page.RowCount() > 0) {
            EXPECT_EQ(page.Row(0).direction, u"Download") << c.name;
        }
        // A second later the line still says the same.
        Step(1000);
        EXPECT_EQ(page.StatusText(), c.status) << c.name;
    }
    CStateDoingPage::ClearDoingItems();
}

TEST_F(PagesTest, ProgressForARowThatIsGoneChangesNothing) {
    RunningPageModel page(language, Env());
    CountingView view;
    page.SetView(&view);
    page.Open();
    Task a("A");
    CStateDoingPage::AddDoingItem(&a.task, 0, 1, 0, 0, "/a");
    CStateDoingPage::UpdateProgressById(&a.task, 30);
    CStateDoingPage::RemoveDoingItem(&a.task);
    Step(1000);
    EXPECT_EQ(page.RowCount(), 0);
    EXPECT_EQ(view.changed, 0);
}

TEST_F(PagesTest, FinishedPageIsNewestFirstCountsAndClears) {
    for (int i = 0; i < 6; ++i) CStateDonePage::AddDoneItem(0, 0, i, "f", "/h" + std::to_string(i), "t");
    DonePageModel page(language, false);
    page.Open();
    Step();
    ASSERT_EQ(page.RowCount(), 6);
    EXPECT_EQ(page.Row(0).path, u"/h5");
    EXPECT_EQ(page.StatusText(), u"同步完成: 6");
    EXPECT_EQ(page.StatusIcon(), DonePageModel::kIconIdle);
    EXPECT_EQ(page.Row(0).status, u"成功");
    CStateDonePage::AddDoneItem(1, 0, 5, "n", "/new", "12:00");
    Step();
    EXPECT_EQ(page.RowCount(), 7);
    EXPECT_EQ(page.Row(0).path, u"/new");
    EXPECT_EQ(page.Row(0).last, u"12:00");
    EXPECT_EQ(page.StatusText(), u"同步完成: 7");
    page.ClickClear();
    Step();
    EXPECT_EQ(page.RowCount(), 0);
    EXPECT_EQ(page.StatusText(), u"同步完成: 0");
    EXPECT_TRUE(CStateDonePage::Snapshot().empty());
}

TEST_F(PagesTest, ClearingStopsTheFillAndTheCommitRunClearsTheFailedPage) {
    for (int i = 0; i < 3 * StatePageModel::kFillChunk; ++i) CStateDoneFailedPage::AddFailedItem(0, 0, i, "f", "/p", "t");
    DonePageModel page(language, true);
    page.Open();
    loop.ProcessDue();  // one chunk only
    EXPECT_EQ(page.RowCount(), StatePageModel::kFillChunk);
    EXPECT_EQ(page.StatusIcon(), DonePageModel::kIconWarning) << "failures are no check mark";
    page.ClickClear();
    Step();
    EXPECT_EQ(page.RowCount(), 0);
    EXPECT_EQ(page.PendingFill(), 0u);
    EXPECT_EQ(page.StatusText(), u"同步失败: 0");
    EXPECT_EQ(page.StatusIcon(), DonePageModel::kIconIdle);

    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "f", "/x", "t");
    Step();
    EXPECT_EQ(page.RowCount(), 1);
    EXPECT_EQ(page.StatusIcon(), DonePageModel::kIconWarning);
    CStateDoneFailedPage::Clear();  // a commit run starts
    Step();
    EXPECT_EQ(page.RowCount(), 0);
}

TEST_F(PagesTest, TheFailedPageSaysWhyEachItemFailedInTheUsersLanguage) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    CLanguageIni shipped(std::string(source) + "/resources/orvane/language/language.ini");
    const struct {
        const char* reason;
        std::int64_t code;
        std::u16string chinese, english;
    } cases[] = {
        {"服务器拒绝了请求 (HTTP %d)", 503, u"服务器拒绝了请求 (HTTP 503)", u"Server refused it (HTTP 503)"},
        {"服务器证书被拒绝", 0, u"服务器证书被拒绝", u"Server certificate refused"},
        {"磁盘已满", 0, u"磁盘已满", u"Disk full"},
        {"本地文件已更改且无法另存", 0, u"本地文件已更改且无法另存", u"Local file changed, cannot keep it"},
        {"名称仅大小写与另一项目不同", 0, u"名称仅大小写与另一项目不同", u"Name differs only in case"},
        {"名称无法同步", 0, u"名称无法同步", u"Name cannot be synced"},
        {"路径过长，无法同步", 0, u"路径过长，无法同步", u"Path too long to sync"},
        {"无法读取文件夹", 0, u"无法读取文件夹", u"Cannot read the folder"},
        {"无法读取同步文件夹", 0, u"无法读取同步文件夹", u"Cannot read the sync folder"},
        {"本地同名的是链接或特殊文件：删除或重命名它后即可同步", 0, u"本地同名的是链接或特殊文件：删除或重命名它后即可同步",
         u"A link or special file has this name locally: remove or rename it to sync this item"},
        {"", 0, u"", u""},  // an item that gives no reason shows none
    };
    for (const int lang : {CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
        shipped.SetLanguage(lang);
        testsupport::EmptyFeedLists::Reset();
        for (const auto& c : cases) CStateDoneFailedPage::AddFailedItem(0, 0, 1, "f", "/f", "t", c.reason, c.code);
        CStateDonePage::AddDoneItem(0, 0, 1, "f", "/ok", "t");
        DonePageModel failed(shipped, true);
        DonePageModel finished(shipped, false);
        failed.Open();
        finished.Open();
        Step();
        ASSERT_EQ(failed.RowCount(), static_cast<int>(std::size(cases)));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[std::size(cases) - 1 - i];  // newest first
            EXPECT_EQ(failed.Row(static_cast<int>(i)).reason, lang == CLanguageIni::kEnglish ? c.english : c.chinese)
                << c.reason;
        }
        ASSERT_EQ(finished.RowCount(), 1);
        EXPECT_EQ(finished.Row(0).reason, u"");
    }
}

// The sync folder's own row on the failed page ("/": a folder that cannot be used, another
// folder at its place) is no transfer: no image, no direction and no size, also after a
// change of language; the items' rows beside it keep theirs.
TEST_F(PagesTest, TheSyncFoldersFailedRowIsNoTransfer) {
    CStateDoneFailedPage::AddFailedItem(0, 0, 2048, "a.txt", "/a.txt", "t", "磁盘已满", 0);
    CStateDoneFailedPage::AddFailedItem(1, 1, 0, "d", "/d", "t", "无法读取文件夹", 0);
    CStateDoneFailedPage::AddFailedItem(0, 0, 0, "", "/", "t", "同步文件夹的位置上是另一个文件夹", 0);
    testsupport::WriteFile(language.Path(), "[Englist]\n云端上传=Upload\n本地删除=Local delete\n");
    DonePageModel failed(language, true);
    failed.Open();
    Step();
    ASSERT_EQ(failed.RowCount(), 3);
    const struct {
        std::u16string path;
        bool transfer;
        std::u16string size, chinese, english;
    } rows[] = {
        // Newest first.
        {u"/", false, u"", u"", u""},
        {u"/d", true, u"0 B", u"本地删除", u"Local delete"},
        {u"/a.txt", true, u"2 KB", u"云端上传", u"Upload"},
    };
    for (const int lang : {CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
        if (language.SetLanguage(lang)) failed.Retranslate();
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const PageRow& row = failed.Row(static_cast<int>(i));
            EXPECT_EQ(row.path, rows[i].path);
            EXPECT_EQ(row.transfer, rows[i].transfer) << i;
            EXPECT_EQ(row.size, rows[i].size) << i;
            EXPECT_EQ(row.direction, lang == CLanguageIni::kEnglish ? rows[i].english : rows[i].chinese) << i;
        }
    }
}

// A local name that cannot be synchronised says which character and why (names on the
// server cannot hold it), or that it is not UTF-8; in both languages, and again after a
// switch of language while the page is open.
TEST_F(PagesTest, AnUnsyncableNameSaysWhichCharacterAndWhy) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    CLanguageIni shipped(std::string(source) + "/resources/orvane/language/language.ini");
    const struct {
        std::string file;
        std::u16string chinese, english;
    } cases[] = {
        {"a\\b.txt", u"服务器名称不能含有“\\”", u"Server names cannot hold '\\'"},
        {"tab\there", u"服务器名称不能含有“U+0009”", u"Server names cannot hold 'U+0009'"},
        {"bad\xFFname", u"服务器名称必须是 UTF-8 文本", u"Server names must be UTF-8 text"},
        {"plain.txt", u"名称无法同步", u"Name cannot be synced"},  // nothing in the name says why
    };
    testsupport::EmptyFeedLists::Reset();
    for (const auto& c : cases) {
        CStateDoneFailedPage::AddFailedItem(0, 0, 1, c.file, "/d/" + c.file, "t", "名称无法同步", 0);
    }
    // Another reason keeps its text whatever the name holds.
    CStateDoneFailedPage::AddFailedItem(0, 0, 1, "x\\y", "/x\\y", "t", "磁盘已满", 0);
    shipped.SetLanguage(CLanguageIni::kChinese);
    DonePageModel failed(shipped, true);
    failed.Open();
    Step();
    ASSERT_EQ(failed.RowCount(), static_cast<int>(std::size(cases)) + 1);
    for (const int lang : {CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
        if (shipped.SetLanguage(lang)) failed.Retranslate();
        const bool english = lang == CLanguageIni::kEnglish;
        EXPECT_EQ(failed.Row(0).reason, english ? u"Disk full" : u"磁盘已满");
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[std::size(cases) - 1 - i];  // newest first
            EXPECT_EQ(failed.Row(static_cast<int>(i) + 1).reason, english ? c.english : c.chinese) << c.file;
        }
    }
}

TEST_F(PagesTest, PagesOpenedWhileProducersRunShowEveryItemOnce) {
    constexpr int kThreads = 3, kItems = 400;
    std::vector<std::unique_ptr<Task>> tasks;
    for (int i = 0; i < kThreads * kItems; ++i) tasks.push_back(std::make_unique<Task>(std::to_string(i)));
    std::atomic<bool> go{false};
    std::atomic<int> finishedThreads{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kItems; ++i) {
                const int n = t * kItems + i;
                CStateDoingPage::AddDoingItem(&tasks[n]->task, 0, n, 0, 0, "/r" + std::to_string(n));
                CStateDoingPage::UpdateProgressById(&tasks[n]->task, 50);
                if (i % 2 == 0) CStateDoingPage::RemoveDoingItem(&tasks[n]->task);
                CStateDonePage::AddDoneItem(0, 0, n, "f", "/d" + std::to_string(n), "t");
                CStateDoneFailedPage::AddFailedItem(0, 0, n, "f", "/e" + std::to_string(n), "t");
            }
            ++finishedThreads;
        });
    }
    RunningPageModel running(language, Env());
    DonePageModel done(language, false);
    DonePageModel failed(language, true);
    go = true;
    while (CStateDonePage::Snapshot().size() < 100) std::this_thread::yield();
    running.Open();
    done.Open();
    failed.Open();
    while (finishedThreads.load() < kThreads) Step();
    for (auto& p : producers) p.join();
    Step(1000);

    auto paths = [](const StatePageModel& page) {
        std::multiset<std::u16string> all;
        for (int i = 0; i < page.RowCount(); ++i) all.insert(page.Row(i).path);
        return all;
    };
    const auto runningRows = paths(running);
    EXPECT_EQ(runningRows.size(), static_cast<std::size_t>(kThreads * kItems / 2));
    for (const auto& item : CStateDoingPage::Snapshot()) EXPECT_EQ(runningRows.count(PathText(item.Path)), 1u);
    for (const DonePageModel* page : {&done, &failed}) {
        const auto rows = paths(*page);
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kItems));
        EXPECT_EQ(std::set<std::u16string>(rows.begin(), rows.end()).size(), rows.size());  // no doubles
    }
    EXPECT_EQ(running.StatusText(), u"正在同步: " + plat::ToUtf16(std::to_string(kThreads * kItems / 2)));
}

// Deleting a large synchronised folder with the window open: every item is added to the
// running page, then each is removed in random order and added to the finished page. Each
// row costs the pages O(log rows) (rows moved or copied and steps taken to find one, not
// time), and the view hears of the additions in runs, each notice true to the rows.
TEST_F(PagesTest, ManyItemsCostThePagesLogarithmicWorkPerRow) {
    constexpr int kItems = 20000;
    std::vector<std::unique_ptr<TaskNode>> tasks;
    for (int i = 0; i < kItems; ++i) tasks.push_back(std::make_unique<TaskNode>(SyncTaskInfo()));
    const auto path = [](int i) { return "/big/f" + std::to_string(i); };
    RunningPageModel running(language, Env());
    DonePageModel done(language, false);
    ShadowView runningView(running), doneView(done);
    running.SetView(&runningView);
    done.SetView(&doneView);
    running.Open();
    done.Open();
    Step();

    PageRowWork::Reset();
    std::uint64_t checking = 0;  // work of the test's own look at the rows, left out
    const auto look = [&](auto&& check) {
        const std::uint64_t before = PageRowWork::Count();
        check();
        checking += PageRowWork::Count() - before;
    };
    for (int i = 0; i < kItems; ++i) CStateDoingPage::AddDoingItem(tasks[i].get(), 0, i, 1, 0, path(i));
    Step();
    ASSERT_EQ(running.RowCount(), kItems);
    EXPECT_LE(runningView.notices, kItems / 100) << "additions at the end are told in runs";
    look([&] {
        EXPECT_EQ(running.Row(0).path, u"/big/f0");
        EXPECT_EQ(running.Row(kItems - 1).path, plat::ToUtf16(path(kItems - 1)));
    });

    std::vector<int> order(kItems);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<bool> gone(kItems, false);
    for (int k = 0; k < kItems; ++k) {
        if (k == kItems * 3 / 4) {
            // The rows left stand in the order they were added.
            Step();
            look([&] {
                std::vector<std::u16string> left;
                for (int i = 0; i < kItems; ++i)
                    if (!gone[i]) left.push_back(plat::ToUtf16(path(i)));
                EXPECT_EQ(Paths(running), left);
            });
        }
        const int i = order[k];
        gone[i] = true;
        CStateDoingPage::RemoveDoingItem(tasks[i].get());
        CStateDonePage::AddDoneItem(0, 1, i, "f", path(i), "t");
    }
    Step();
    const std::uint64_t work = PageRowWork::Count() - checking;
    const double bound = 8.0 * kItems * std::log2(kItems);
    EXPECT_LE(static_cast<double>(work), bound) << "work on the rows of " << kItems << " items";
    EXPECT_EQ(running.RowCount(), 0);
    EXPECT_EQ(running.StatusText(), u"正在同步: 0");
    ASSERT_EQ(done.RowCount(), kItems);
    EXPECT_EQ(done.StatusText(), u"同步完成: " + plat::ToUtf16(std::to_string(kItems)));
    for (int k = 0; k < kItems; ++k) {  // newest first
        ASSERT_EQ(done.Row(k).path, plat::ToUtf16(path(order[kItems - 1 - k]))) << k;
    }
    EXPECT_LE(doneView.notices, kItems / 100 + 2) << "additions at the top are told in runs";
    // Scattered removals: a few runs per slice, then one reset for the rest of it.
    EXPECT_LE(runningView.notices, kItems / 16) << "removals are told in runs or a reset per slice";
    EXPECT_TRUE(runningView.consistent);
    EXPECT_TRUE(doneView.consistent);
}

// A burst of changes is taken a slice at a time: one turn of the loop handles at most
// kFeedSlice of them, so the loop's other windows and timers get their turn in between.
TEST_F(PagesTest, ABurstOfChangesIsTakenASliceAtATurn) {
    constexpr int kItems = 5 * static_cast<int>(StatePageModel::kFeedSlice) + 3;
    DonePageModel done(language, false);
    done.Open();
    Step();
    for (int i = 0; i < kItems; ++i) CStateDonePage::AddDoneItem(0, 0, i, "f", "/p" + std::to_string(i), "t");
    int turns = 0;
    while (done.RowCount() < kItems && turns < 100) {
        const int before = done.RowCount();
        loop.ProcessDue();
        ++turns;
        EXPECT_LE(done.RowCount() - before, static_cast<int>(StatePageModel::kFeedSlice)) << "turn " << turns;
    }
    EXPECT_EQ(done.RowCount(), kItems);
    EXPECT_EQ(turns, 6);
    EXPECT_EQ(done.Row(0).path, u"/p" + plat::ToUtf16(std::to_string(kItems - 1)));
    EXPECT_EQ(done.StatusText(), u"同步完成: " + plat::ToUtf16(std::to_string(kItems)));
}

// The running page's rows against a plain list of what it must show, through removals in
// several orders, with the page opened on a long list (rows shown in chunks while items
// come and go), progress on rows left after the gaps were swept out, and the view's
// notices true to the rows throughout.
TEST_F(PagesTest, RunningRowsStayInOrderThroughRemovalsInAnyOrder) {
    constexpr int kBefore = 3 * StatePageModel::kFillChunk + 17, kDuring = 150;
    const struct Case {
        const char* name;
        std::function<std::vector<int>(int)> order;  // removal order of n items
    } cases[] = {
        {"oldest first", [](int n) { std::vector<int> v(n); std::iota(v.begin(), v.end(), 0); return v; }},
        {"newest first", [](int n) { std::vector<int> v(n); std::iota(v.rbegin(), v.rend(), 0); return v; }},
        {"every other, then the rest",
         [](int n) {
             std::vector<int> v;
             for (int i = 0; i < n; i += 2) v.push_back(i);
             for (int i = 1; i < n; i += 2) v.push_back(i);
             return v;
         }},
        {"random", [](int n) {
             std::vector<int> v(n);
             std::iota(v.begin(), v.end(), 0);
             std::shuffle(v.begin(), v.end(), std::mt19937(11));
             return v;
         }},
    };
    for (const Case& c : cases) {
        testsupport::EmptyFeedLists::Reset();
        std::vector<std::unique_ptr<Task>> tasks;
        for (int i = 0; i < kBefore + kDuring; ++i) tasks.push_back(std::make_unique<Task>("c" + std::to_string(i)));
        std::vector<std::u16string> expected;
        const auto add = [&](int i) {
            CStateDoingPage::AddDoingItem(&tasks[i]->task, 0, i, 0, 0, "/r" + std::to_string(i));
            expected.push_back(u"/r" + plat::ToUtf16(std::to_string(i)));
        };
        const auto remove = [&](int i) {
            CStateDoingPage::RemoveDoingItem(&tasks[i]->task);
            expected.erase(std::find(expected.begin(), expected.end(), u"/r" + plat::ToUtf16(std::to_string(i))));
        };
        for (int i = 0; i < kBefore; ++i) add(i);
        RunningPageModel page(language, Env());
        ShadowView view(page);
        page.SetView(&view);
        page.Open();
        loop.ProcessDue();  // the first chunk only
        EXPECT_GT(page.PendingFill(), 0u) << c.name;
        // Items come and go while the copy is still being shown.
        for (int i = kBefore; i < kBefore + kDuring; ++i) add(i);
        const std::vector<int> order = c.order(kBefore + kDuring);
        const std::size_t half = order.size() / 2;
        for (std::size_t k = 0; k < half; ++k) remove(order[k]);
        Step();
        EXPECT_EQ(page.PendingFill(), 0u) << c.name;
        EXPECT_EQ(Paths(page), expected) << c.name;
        EXPECT_EQ(page.ListCount(), expected.size()) << c.name;
        // Progress reaches the right row after the gaps were swept out.
        const int last = order[half];
        CStateDoingPage::UpdateProgressById(&tasks[last]->task, 42);
        Step();
        Step(RunningPageModel::kProgressPeriodMs);
        const auto at = std::find(expected.begin(), expected.end(), u"/r" + plat::ToUtf16(std::to_string(last)));
        ASSERT_NE(at, expected.end());
        EXPECT_EQ(page.Row(static_cast<int>(at - expected.begin())).last, u"42.00 %") << c.name;
        for (std::size_t k = half; k < order.size(); ++k) {
            remove(order[k]);
            if (k % 97 == 0) {
                Step();
                EXPECT_EQ(Paths(page), expected) << c.name << " after " << k;
            }
        }
        Step();
        EXPECT_EQ(page.RowCount(), 0) << c.name;
        EXPECT_EQ(page.RunningTimer(), RunningPageModel::kTimerIdle) << c.name;
        EXPECT_TRUE(view.consistent) << c.name;
    }
}

}  // namespace
