// The program chooses its desktop: Qt windows with a display, the headless parts (and no
// Qt application at all) without one. The program's windows leave the tray menu
// answering, and what the desktop cannot open is told to the user.
#include "sync/desktop/Desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <QAction>
#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QDialog>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/msgloop/MessageLoop.h"
#include "platform/qt/LoopPump.h"
#include "platform/text.h"
#include "support/feedlists.h"
#include "support/sandbox.h"
#include "support/synclogcapture.h"
#include "support/wait.h"
#include "sync/app/OrvaneDlg.h"
#include "sync/app/SyncShell.h"
#include "sync/common/TreeNode.h"
#include "sync/ui/Dialogs.h"
#include "sync/ui/LanguageIni.h"
#include "sync/ui/QtTrayBackend.h"
#include "sync/ui/StateDlg.h"
#include "sync/ui/SystemTray.h"

namespace {

// HasDisplay takes the two environment values as arguments instead of reading them, so every
// combination is tested without touching the environment: a non-empty value of either is enough,
// and an empty value counts the same as an unset one.
TEST(Desktop, ADisplayIsAnnouncedByEitherVariable) {
    const struct {
        const char* display;
        const char* wayland;
        bool expected;
    } cases[] = {{nullptr, nullptr, false}, {"", "", false}, {":0", nullptr, true}, {nullptr, "wayland-0", true},
                 {"", "wayland-0", true}, {":1", "", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(orvane_desktop::HasDisplay(c.display, c.wayland), c.expected)
            << (c.display ? c.display : "(unset)") << " / " << (c.wayland ? c.wayland : "(unset)");
    }
}

// With both variables cleared, Start finds no display, returns no desktop and makes no Qt
// application, so QCoreApplication::instance() stays null; the cleared variables stay cleared for
// the rest of the process.
TEST(Desktop, WithoutADisplayTheProgramRunsHeadlessWithoutQt) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    int argc = 1;
    char name[] = "Desktop_test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<orvane_desktop::Desktop> desktop = orvane_desktop::Desktop::Start(argc, argv);
    EXPECT_EQ(desktop, nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // The program's options then keep their headless defaults.
    OrvaneOptions options;
    // A default OrvaneOptions has no shell, tray or host loop.
    EXPECT_EQ(options.shell, nullptr);
    EXPECT_EQ(options.tray, nullptr);
    EXPECT_FALSE(options.hostLoop);
}

TEST(Desktop, ABoxAWorkerAsksForIsShownByTheUiThreadWithoutTheWorkerWaiting) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "Desktop_test";
    char* argv[] = {name, nullptr};
    // The shell is built after the QApplication, on this thread, which makes this thread the UI
    // thread for the box.
    QApplication app(argc, argv);
    CLanguageIni language("/nonexistent/language.ini");
    orvane_desktop::QtSyncShell shell(language);
    // The worker asks for a box and is joined before any event is processed, so the call must come
    // back without waiting for the box to be shown or closed.
    std::thread worker([&] { shell.MessageBox("提示信息", "连接服务器失败\n请稍后重试"); });
    worker.join();  // returned without any box being closed
    // Message boxes are found by their object name, "255", among the visible top-level widgets.
    auto boxShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QStringLiteral("255")) return true;
        return false;
    };
    // Nothing is visible yet: the request waits for the UI thread's events.
    EXPECT_FALSE(boxShown());  // nothing is made off the UI thread
    // WaitUntil polls the condition, and each poll processes pending events, so the posted request
    // runs and the box appears.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        QCoreApplication::processEvents();
        return boxShown();
    }));
    // Boxes are closed and their deferred deletions run while the QApplication still exists.
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A Qt application of its own for one test, offscreen.
struct OffscreenApp {
    // Built first among the members, so the platform variable is set before the QApplication
    // member is made, since QApplication picks its platform when constructed.
    bool offscreen = ::setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;  // before the application
    int argc = 1;
    // Qt keeps references to argc and argv for the application's whole life, so they are members
    // living as long as it, not temporaries.
    char name[13] = "Desktop_test";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// Gives an empty path when the variable is unset.
std::string ShippedLanguageFile() {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    return source ? std::string(source) + "/resources/orvane/language/language.ini" : std::string();
}

// Collects each visible top-level dialog with the given object name; tests compare counts to see a
// window shown once, not twice.
std::vector<QDialog*> Shown(const QString& id) {
    std::vector<QDialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == id) found.push_back(d);
    return found;
}

// Runs the event loop's work (deferred deletions too, as the program's loop does) until
// `done`.
bool Pump(const std::function<bool()>& done) {
    // processEvents does not run deferred deletions on its own, so they are sent as well; without
    // that, closed windows would stay alive and checks such as shell.About() == nullptr would not
    // pass.
    return testsupport::WaitUntil([&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done();
    });
}

// A tray and a message-loop window take the program's part: the tray's menu commands are posted to
// the window, whose handler opens the details, about and update-notice windows through the shell,
// and the test checks that the menu keeps answering while each window is open.
TEST(Desktop, TheTrayMenuAnswersWhileEachWindowIsOpen) {
    OffscreenApp app;
    {
        plat::MessageLoop loop;
        // The pump drives the message loop from Qt's event loop, so messages posted to the tray
        // and to main are handled while Pump processes events.
        plat::qt::LoopPump pump(loop);
        testsupport::Sandbox box;
        CLanguageIni language(ShippedLanguageFile());
        orvane_desktop::QtSyncShell shell(language);
        // An empty update site puts the notice straight into its no-site state, with nothing
        // fetched.
        shell.SetUpdateSite("");  // no check: the notice says so at once
        // The main window: the tray's commands arrive here and open the windows, as the
        // program's main window does.
        std::vector<std::uintptr_t> commands;
        // Records every command before dispatching it, so choose can see that its command arrived;
        // any other message is ignored with result 0.
        const plat::WindowId main = loop.CreateWindow([&](plat::Message& m) -> plat::MsgResult {
            if (m.message != CSystemTray::kWmCommand) return 0;
            commands.push_back(m.wParam);
            if (m.wParam == 32776) shell.RunDetails();
            if (m.wParam == 32815) shell.RunAbout();
            if (m.wParam == 32779) shell.RunUpdateNotice();
            return 0;
        });
        QtTrayBackend backend;
        // The two callbacks are what the tray asks its environment for; fixed answers keep the
        // menu the same on every right click.
        CSystemTray tray(backend, language, {[] { return false; }, [] { return 2; }});
        // Create is not checked here, since offscreen there is no notification area; only the
        // tray's window and menu are used.
        tray.Create(u"tip", 268, 129, false);  // no notification area offscreen: the menu still works
        tray.SetTargetWnd(main);

        // Right click, choose `command`: true when the main window got it.
        auto choose = [&](std::uint32_t command) {
            // Remembers how many commands were seen, so only a new arrival of this command counts.
            const std::size_t before = commands.size();
            // Posts the tray's own notification for a right-button release, as the notification
            // area would, which makes the tray open its menu through the backend.
            plat::PostMessage(tray.Window(), CSystemTray::WM_TRAY_NOTIFY, 129, CSystemTray::kWmRButtonUp);
            if (!Pump([&] { return backend.OpenMenu() != nullptr; })) return false;
            // Menu actions carry their command number as object name; a missing or greyed action
            // makes choose fail.
            QAction* action = backend.OpenMenu()->findChild<QAction*>(QString::number(command));
            if (action == nullptr || !action->isEnabled()) return false;
            action->trigger();
            // The menu is closed before pumping, so the next right click opens a fresh one.
            backend.OpenMenu()->close();
            return Pump([&] { return commands.size() > before && commands.back() == command; });
        };

        const struct {
            std::uint32_t command;
            const char* window;
        } windows[] = {{32776, "173"}, {32815, "267"}, {32779, "172"}};
        // For each window: open it from the menu, check it is shown once and not modal, then use
        // the menu for another command and for the same one again.
        for (const auto& w : windows) {
            ASSERT_TRUE(choose(w.command)) << w.window;
            ASSERT_TRUE(Pump([&] { return Shown(w.window).size() == 1; })) << w.window;
            QDialog* first = Shown(w.window).front();
            // Non-modal, with no active modal widget, so the menu and the other windows still take
            // input.
            EXPECT_EQ(first->windowModality(), Qt::NonModal) << w.window;
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << w.window;
            // The menu answers while the window shows; the same command again raises the
            // open window instead of making a second one.
            EXPECT_TRUE(choose(32774)) << w.window;
            EXPECT_TRUE(choose(w.command)) << w.window;
            // The very same dialog pointer: the repeated command raised the existing window.
            EXPECT_EQ(Shown(w.window), std::vector<QDialog*>{first}) << w.window;
        }
        // All three open at once; each closes on its own.
        EXPECT_EQ(Shown("173").size() + Shown("267").size() + Shown("172").size(), 3u);
        // Rejecting the about window makes the shell let it go only once its deferred deletion
        // runs, hence the pump.
        Shown("267").front()->reject();
        EXPECT_TRUE(Pump([&] { return shell.About() == nullptr; })) << "closed windows go";
        EXPECT_TRUE(shell.DetailsOpen());
        // CloseDetails takes effect at once: both the open flag and the pointer are cleared
        // without pumping.
        shell.CloseDetails();
        EXPECT_FALSE(shell.DetailsOpen());
        EXPECT_EQ(shell.Details(), nullptr);
        ASSERT_NE(shell.UpdateNotice(), nullptr);
        EXPECT_EQ(shell.UpdateNotice()->Model().Current(), UpdateNoticeModel::State::NoSite);
        // Settings and Help do nothing here: they show greyed.
        plat::PostMessage(tray.Window(), CSystemTray::WM_TRAY_NOTIFY, 129, CSystemTray::kWmRButtonUp);
        ASSERT_TRUE(Pump([&] { return backend.OpenMenu() != nullptr; }));
        // These two commands have no handler here, and the tray shows them disabled.
        for (const char* id : {"32780", "32813"})
            EXPECT_FALSE(backend.OpenMenu()->findChild<QAction*>(QString::fromLatin1(id))->isEnabled()) << id;
        backend.OpenMenu()->close();
        QCoreApplication::processEvents();
        // The window is destroyed while the loop and the pump still exist, before the block ends.
        plat::DestroyWindow(main);
    }
    // Whatever the block left open is closed and deleted here, while the QApplication is still
    // alive.
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A language change reaches the open sync-details window at once: its caption, its tabs
// and, on every page, the column headings, the rows, the button and the status line.
TEST(Desktop, TheOpenDetailsWindowFollowsALanguageChange) {
    OffscreenApp app;
    {
        const testsupport::EmptyFeedLists feeds;
        plat::MessageLoop loop;
        plat::qt::LoopPump pump(loop);
        CLanguageIni language(ShippedLanguageFile());
        orvane_desktop::QtSyncShell shell(language);
        orvane_desktop::QtSyncTray tray(language, &shell);
        // AddDoingItem is given the node's address, so the node is kept for the whole block.
        const TaskNode running{SyncTaskInfo()};
        // One item for each of the three pages, so each list should show exactly one row.
        CStateDoingPage::AddDoingItem(&running, 1, 2048, 0, 0, "/in/run.txt");
        CStateDonePage::AddDoneItem(0, 0, 10, "f", "/up.txt", "t");
        // The reason is stored as a format with its argument apart, so it can be translated anew
        // and formatted again: both languages expect 503 where %d stands.
        CStateDoneFailedPage::AddFailedItem(0, 1, 10, "f", "/gone.txt", "t", "服务器拒绝了请求 (HTTP %d)", 503);
        shell.RunDetails();
        CStateDlg* details = shell.Details();
        ASSERT_NE(details, nullptr);
        // Pages in tab order: running, done, failed; the case vectors index the same way.
        StatePageWidget* pages[] = {&details->DoingPage(), &details->DonePage(), &details->FailedPage()};
        // The rows are checked only after events are pumped, until every page lists exactly one.
        ASSERT_TRUE(Pump([&] {
            for (StatePageWidget* page : pages)
                if (page->List()->model()->rowCount() != 1) return false;
            return true;
        }));

        const struct Case {
            int language;
            const char* caption;
            std::vector<const char*> tabs, doingHeadings, failedHeadings, buttons, statusLines;
            std::vector<const char*> directions;  // of each page's row
            const char* doneStatus;
            const char* failedStatus;
            const char* reason;
        } cases[] = {
            {CLanguageIni::kEnglish, "Cloud Sync Details", {"Syncing", "Synced", "Failed"},
             {"File Name", "Size", "Direction", "Progress"},
             {"File Name", "Size", "Direction", "Time", "Status", "Reason"},
             {"Pause Sync", "Clear History", "Clear History"}, {"Syncing: 1", "Synced: 1", "Failed: 1"},
             {"Download", "Upload", "Cloud delete"}, "Done", "Failed", "Server refused it (HTTP 503)"},
            {CLanguageIni::kChinese, "云盘同步详情", {"正在同步", "同步完成", "同步失败"},
             {"文件名", "大小", "同步方向", "进度"}, {"文件名", "大小", "同步方向", "时间", "状态", "原因"},
             {"暂停同步", "清除历史记录", "清除历史记录"}, {"正在同步: 1", "同步完成: 1", "同步失败: 1"},
             {"本地下载", "云端上传", "云端删除"}, "成功", "失败", "服务器拒绝了请求 (HTTP 503)"},
        };
        // Each case switches the language through the tray and reads every text back from the
        // window opened above, without reopening it.
        for (const Case& c : cases) {
            tray.SetLanguage(c.language);
            const std::string name = c.language == CLanguageIni::kEnglish ? "English" : "Chinese";
            EXPECT_EQ(details->windowTitle().toStdString(), c.caption) << name;
            ASSERT_EQ(details->Tabs().GetItemCount(), 3);
            for (int tab = 0; tab < 3; ++tab)
                EXPECT_EQ(QString::fromStdU16String(details->Tabs().Items()[tab]->text).toStdString(), c.tabs[tab])
                    << name;
            // The tab bar must show every tab whole after the new texts are laid out.
            EXPECT_FALSE(details->Tabs().IsPartialView()) << name << ": a tab's text is cut";
            for (int p = 0; p < 3; ++p) {
                QAbstractItemModel* rows = pages[p]->List()->model();
                // The done and failed pages share the six headings, while the running page has
                // four; the loop runs to each model's own column count.
                const std::vector<const char*>& headings = p == 0 ? c.doingHeadings : c.failedHeadings;
                for (int column = 0; column < rows->columnCount(); ++column)
                    EXPECT_EQ(rows->headerData(column, Qt::Horizontal).toString().toStdString(), headings[column])
                        << name << " page " << p << " column " << column;
                // Column 2 holds the direction, and each page's one row was added with a different
                // one.
                EXPECT_EQ(rows->data(rows->index(0, 2)).toString().toStdString(), c.directions[p]) << name << p;
                EXPECT_EQ(pages[p]->Button()->text().toStdString(), c.buttons[p]) << name << p;
                EXPECT_EQ(pages[p]->StatusLine()->text().toStdString(), c.statusLines[p]) << name << p;
            }
            QAbstractItemModel* done = pages[1]->List()->model();
            QAbstractItemModel* failed = pages[2]->List()->model();
            // Column 4 is the status and column 5 the failure reason.
            EXPECT_EQ(done->data(done->index(0, 4)).toString().toStdString(), c.doneStatus) << name;
            EXPECT_EQ(failed->data(failed->index(0, 4)).toString().toStdString(), c.failedStatus) << name;
            EXPECT_EQ(failed->data(failed->index(0, 5)).toString().toStdString(), c.reason) << name;
        }
        // The same language again changes nothing; the window stays open.
        tray.SetLanguage(CLanguageIni::kChinese);
        // Setting the language already in use must not close the window.
        EXPECT_TRUE(shell.DetailsOpen());
        shell.CloseDetails();
        // ClearDoingItems is called on the class, so the item added above would otherwise remain
        // for later tests.
        CStateDoingPage::ClearDoingItems();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The boxes and the question left open follow a language change as the windows do: their
// captions, texts (with their arguments in place) and buttons (a notice's OK, a question's
// answers), each laid out anew so that its text shows whole; the question's answer still
// reaches the program afterwards.
TEST(Desktop, OpenBoxesAndQuestionsFollowALanguageChange) {
    OffscreenApp app;
    {
        CLanguageIni language(ShippedLanguageFile());
        orvane_desktop::QtSyncShell shell(language);
        orvane_desktop::QtSyncTray tray(language, &shell);
        // Starting in Chinese makes the first case's switch to English a real change; the cases
        // then go back to Chinese.
        tray.SetLanguage(CLanguageIni::kChinese);
        int answered = -1;
        // Ask shows the question and returns; the answer comes later through the callback,
        // recorded in answered (-1 until then). The "3" fills the count in the question.
        ASSERT_TRUE(shell.Ask(std::string(orvane::kEmptiedHomeQuestionTitle), std::string(orvane::kEmptiedHomeQuestion),
                              {"3"}, std::string(orvane::kEmptiedHomeRemove), std::string(orvane::kEmptiedHomeKeep),
                              [&](int answer) { answered = answer; }));
        shell.MessageBox("提示", std::string(orvane::kFolderReplacedNotice));
        // This box has two arguments, which must stay in place through each retranslation.
        shell.MessageBox("提示信息", "服务器证书未通过验证: %s\n%s", {"https://127.0.0.1:1", "expired"});
        // Both notices share the object name "255" and the question has its own, so the counts
        // show all three are up.
        ASSERT_TRUE(Pump([] { return Shown("question").size() == 1 && Shown("255").size() == 2; }));
        auto* question = dynamic_cast<CDeleteUserInfo*>(Shown("question").front());
        ASSERT_NE(question, nullptr);
        // Tells the two notices apart by the start of their text as it reads in the current
        // language.
        const auto notice = [](const std::string& start) -> CDeleteUserInfo* {
            for (QDialog* d : Shown("255")) {
                auto* box = dynamic_cast<CDeleteUserInfo*>(d);
                if (box && box->TextLabel()->text().toStdString().rfind(start, 0) == 0) return box;
            }
            return nullptr;
        };

        const struct Case {
            int language;
            const char* questionTitle;
            const char* questionText;
            const char* first;
            const char* second;
            const char* noticeTitle;
            const char* replacedText;
            const char* certificateStart;
            const char* certificateText;
            const char* ok;
        } cases[] = {
            {CLanguageIni::kEnglish, "Your answer is needed",
             "None of the files of the sync folder are on the server any more (3 items). Move the local copies to "
             "the trash as well? Choose \"Keep\" to put them back on the server.",
             "Move to trash", "Keep", "Notice",
             "Another folder now stands at the sync folder's place, so nothing is synchronised and nothing is "
             "deleted. Choose the folder again in the client (Sync > Change path), or put the old folder back.",
             "The server's certificate", "The server's certificate was not accepted: https://127.0.0.1:1\nexpired",
             "OK"},
            {CLanguageIni::kChinese, "需要您的回答",
             "服务器上已没有同步文件夹中的任何文件（3 个项目）。是否也将本地副本移到回收站？选择“保留”会把它们重新上传到服务器。",
             "移到回收站", "保留", "提示", orvane::kFolderReplacedNotice.data(), "服务器证书",
             "服务器证书未通过验证: https://127.0.0.1:1\nexpired", "确定"},
        };
        for (const Case& c : cases) {
            tray.SetLanguage(c.language);
            const std::string name = c.language == CLanguageIni::kEnglish ? "English" : "Chinese";
            EXPECT_EQ(question->windowTitle().toStdString(), c.questionTitle) << name;
            EXPECT_EQ(question->TextLabel()->text().toStdString(), c.questionText) << name;
            EXPECT_EQ(question->OkButton()->text().toStdString(), c.first) << name;
            EXPECT_EQ(question->CancelButton()->text().toStdString(), c.second) << name;
            // substr counts bytes, so the first nine bytes of the expected text pick out the
            // notice.
            CDeleteUserInfo* replaced = notice(std::string(c.replacedText).substr(0, 9));
            ASSERT_NE(replaced, nullptr) << name;
            EXPECT_EQ(replaced->windowTitle().toStdString(), c.noticeTitle) << name;
            EXPECT_EQ(replaced->TextLabel()->text().toStdString(), c.replacedText) << name;
            CDeleteUserInfo* certificate = notice(c.certificateStart);
            ASSERT_NE(certificate, nullptr) << name;
            EXPECT_EQ(certificate->TextLabel()->text().toStdString(), c.certificateText) << name;
            // A notice's one button follows as well.
            for (CDeleteUserInfo* box : {replaced, certificate}) {
                EXPECT_EQ(box->OkButton()->text().toStdString(), c.ok) << name;
                EXPECT_TRUE(box->OkButton()->isVisible()) << name;
                EXPECT_FALSE(box->CancelButton()->isVisible()) << name;
            }
            // After each switch every box must be laid out again: the label at least as tall as
            // its text needs at its width, within the box, and ending above the buttons.
            for (CDeleteUserInfo* box : {question, replaced, certificate}) {
                // The whole text within the box, above the buttons.
                QLabel* label = box->TextLabel();
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
                EXPECT_LE(label->geometry().right(), box->width()) << name;
                EXPECT_LT(label->geometry().bottom(), box->OkButton()->y()) << name;
            }
        }
        // The first button, clicked after two switches, still reports answer 0 to the callback.
        question->OkButton()->click();
        EXPECT_EQ(answered, 0) << "the first answer, \"Move to trash\"";
        for (QDialog* d : Shown("255")) d->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The Change path folder browser speaks the program's language, the toolkit's own texts
// (its labels and buttons, the kind of each folder) and its dates included, and follows a
// change of language, also while it is open.
TEST(Desktop, TheFolderBrowserSpeaksTheProgramsLanguage) {
    OffscreenApp app;
    testsupport::Sandbox box;
    // A folder in the list, changed at a known time.
    const std::filesystem::path folder = box.Dir("项目");
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 13;
    when.tm_hour = 10;
    when.tm_min = 20;
    // -1 lets mktime work out whether daylight saving applies, so the local time set above is kept
    // as given.
    when.tm_isdst = -1;
    const std::time_t modified = std::mktime(&when);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    // Access and modification time both get the same value; the list's date column shows the
    // modification time.
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    // A date in the language's own form, or in the system's where the system speaks that
    // language (its region's form).
    const auto date = [&](QLocale::Language language, const char* own) {
        const QLocale system = QLocale::system();
        return system.language() == language
                   ? system.toString(QDateTime::fromSecsSinceEpoch(modified), QLocale::ShortFormat).toStdString()
                   : std::string(own);
    };
    CLanguageIni language(ShippedLanguageFile());
    orvane_desktop::QtSyncShell shell(language);
    orvane_desktop::QtSyncTray tray(language, &shell);
    // The four texts compared before and after a switch; the defaulted equality lets the timer
    // compare a whole look at once.
    struct Look {
        std::string lookIn, accept, kind, date;
        bool operator==(const Look&) const = default;
    };
    const struct Case {
        int language, switchedTo;
        Look shown, afterSwitch;
    } cases[] = {
        {CLanguageIni::kChinese, CLanguageIni::kEnglish,
         {"查找范围：", "选择(&C)", "文件夹", date(QLocale::Chinese, "2026/12/13 10:20")},
         {"Look in:", "&Choose", "Folder", date(QLocale::English, "12/13/26 10:20 AM")}},
        {CLanguageIni::kEnglish, CLanguageIni::kChinese,
         {"Look in:", "&Choose", "Folder", date(QLocale::English, "12/13/26 10:20 AM")},
         {"查找范围：", "选择(&C)", "文件夹", date(QLocale::Chinese, "2026/12/13 10:20")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language == CLanguageIni::kEnglish ? "English" : "Chinese");
        tray.SetLanguage(c.language);
        Look shown, afterSwitch;
        bool switched = false, rewritten = false;
        // One deadline per case: after it the timer takes the look as it is, so a failure shows as
        // wrong texts instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The browser runs its own modal loop inside BrowseForFolder, so a timer on this thread
        // plays the user, looking every 20 ms.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* browser = qobject_cast<QFileDialog*>(window);
                if (browser == nullptr || !browser->isVisible()) continue;
                // The folder's row as the list shows it, once the toolkit has looked at it.
                auto* files = browser->findChild<QFileSystemModel*>(QStringLiteral("qt_filesystem_model"));
                auto* list = browser->findChild<QTreeView*>(QStringLiteral("treeView"));
                if (files == nullptr || list == nullptr || browser->proxyModel() == nullptr) {
                    ADD_FAILURE() << "the browser has no list of the toolkit's";
                    QMetaObject::invokeMethod(browser, &QDialog::reject, Qt::QueuedConnection);
                    return;
                }
                // The folder's index in the file model is mapped into the proxy that the list
                // shows.
                const QModelIndex row =
                    browser->proxyModel()->mapFromSource(files->index(QString::fromStdString(folder.string())));
                const auto look = [&] {
                    Look now;
                    if (auto* label = browser->findChild<QLabel*>(QStringLiteral("lookInLabel")))
                        now.lookIn = label->text().toStdString();
                    // The accept button is the dialog's default button.
                    for (QPushButton* button : browser->findChildren<QPushButton*>()) {
                        if (button->isDefault()) now.accept = button->text().toStdString();
                    }
                    // Columns 2 and 3 of the folder's row hold its kind and its date.
                    now.kind = list->model()->data(row.siblingAtColumn(2)).toString().toStdString();
                    now.date = list->model()->data(row.siblingAtColumn(3)).toString().toStdString();
                    return now;
                };
                // The toolkit fills the list and writes its words as the events come: each
                // look is taken once it is whole, or at the deadline as it is.
                const bool late = std::chrono::steady_clock::now() >= deadline;
                // First phase: wait until the row is valid, the list shows the proxy and all texts
                // match; then record them, watch the row and switch language.
                if (!switched) {
                    if (!(row.isValid() && list->model() == browser->proxyModel() && look() == c.shown) && !late)
                        return;
                    shown = look();
                    switched = true;
                    // The rows shown are written anew once the dialog hears of the change.
                    const auto heard = [&rewritten, watched = QPersistentModelIndex(row)](const QModelIndex& first,
                                                                                          const QModelIndex& last) {
                        rewritten = rewritten || (first.parent() == watched.parent() && first.row() <= watched.row() &&
                                                  watched.row() <= last.row() && first.column() <= 2 &&
                                                  last.column() >= 3);
                    };
                    // Connected with user as context, so the handler goes when the timer is
                    // destroyed at the end of the case.
                    QObject::connect(browser->proxyModel(), &QAbstractItemModel::dataChanged, &user, heard);
                    // The switch happens while the browser is open, inside its modal loop, and the
                    // handler returns to wait for the second phase.
                    tray.SetLanguage(c.switchedTo);
                    return;
                }
                // Second phase: wait for the rewrite and the new texts; the reject is queued so
                // this handler returns before the browser's loop ends.
                if (!(rewritten && look() == c.afterSwitch) && !late) return;
                afterSwitch = look();
                QMetaObject::invokeMethod(browser, &QDialog::reject, Qt::QueuedConnection);
            }
        });
        user.start(20);
        // The browser is cancelled, so no folder comes back.
        EXPECT_FALSE(shell.BrowseForFolder(u"选择同步目录", plat::ToUtf16(box.Root().string())).has_value());
        user.stop();
        const auto expect = [](const Look& seen, const Look& wanted, const char* when) {
            EXPECT_EQ(seen.lookIn, wanted.lookIn) << when;
            EXPECT_EQ(seen.accept, wanted.accept) << when;
            EXPECT_EQ(seen.kind, wanted.kind) << when;
            EXPECT_EQ(seen.date, wanted.date) << when;
        };
        expect(shown, c.shown, "opened");
        expect(afterSwitch, c.afterSwitch, "after a change of language");
        EXPECT_TRUE(rewritten) << "the open list was not written anew";
    }
}

// "选择存储位置..." of the folder dialog opens the browser at the proposed folder or, while
// that does not exist yet, at the nearest folder above it: never in the program's working
// folder.
TEST(Desktop, TheFolderBrowserOpensWhereTheProposedFolderIs) {
    OffscreenApp app;
    testsupport::Sandbox box;
    const std::filesystem::path documents = box.Dir("home/Documents");
    CLanguageIni language(ShippedLanguageFile());
    orvane_desktop::QtSyncShell shell(language);
    orvane_desktop::QtFolderChooser chooser(language, shell);
    // The folder proposed lies below documents and is checked not to exist, so the browser must
    // open at documents itself.
    CSetCloudPath dialog("demo", CSetCloudPath::kFirstLogin, {}, documents.string());
    dialog.Init();
    ASSERT_FALSE(std::filesystem::exists(documents / "Nuvet云盘"));

    // The user presses the button, looks where the browser opened, cancels it, then the
    // dialog.
    QString opened;
    bool pressed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QTimer user;
    // The timer plays the user through nested modal loops: the path dialog, the browser opened
    // from its button, then the path dialog again.
    QObject::connect(&user, &QTimer::timeout, [&] {
        // Past the deadline every visible dialog is rejected, so RunSetCloudPath returns and the
        // test ends.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the dialog did not end in 30 s";
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* open = qobject_cast<QDialog*>(window); open && open->isVisible()) open->reject();
            }
            return;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* browser = qobject_cast<QFileDialog*>(window); browser && browser->isVisible()) {
                // The browser's folder is read the first time it is seen, then it is cancelled.
                opened = browser->directory().absolutePath();
                QMetaObject::invokeMethod(browser, &QDialog::reject, Qt::QueuedConnection);
                return;
            }
        }
        const std::vector<QDialog*> shown = Shown("200");
        if (shown.empty()) return;
        // The browse button is clicked once, through a queued call, so this handler returns before
        // the browser's loop starts.
        if (!pressed) {
            pressed = true;
            QPushButton* browse = shown.front()->findChild<QPushButton*>("1302");
            ASSERT_NE(browse, nullptr);
            QMetaObject::invokeMethod(browse, &QPushButton::click, Qt::QueuedConnection);
        } else if (!opened.isEmpty()) {
            QMetaObject::invokeMethod(shown.front(), &QDialog::reject, Qt::QueuedConnection);
        }
    });
    user.start(20);
    chooser.RunSetCloudPath(dialog);
    user.stop();
    EXPECT_EQ(opened.toStdString(), documents.string());
    // Cancelling both leaves the dialog's folder as it was proposed.
    EXPECT_EQ(plat::ToUtf8(dialog.Folder()), (documents / "Nuvet云盘" / "demo").string());
}

// A box whose text names a file: the key is translated, then the file takes the place of
// its "%s" as it is.
TEST(Desktop, AFormattedBoxShowsItsTranslationWithTheArgument) {
    OffscreenApp app;
    CLanguageIni language(ShippedLanguageFile());
    // English is set before the shell is made.
    language.SetLanguage(CLanguageIni::kEnglish);
    {
        orvane_desktop::QtSyncShell shell(language);
        // The argument holds a conversion of its own: it is put in as it stands, never read.
        shell.MessageBox("提示信息", "CA 文件不存在，没有登录。请检查 CA 文件的设置：%s", {"/etc/%d/ca.pem"});
        QString shown;
        // The box is found by the label whose text contains "CA", as the translated text does.
        for (QDialog* box : Shown("255")) {
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (label->text().contains(QStringLiteral("CA"))) shown = label->text();
            }
        }
        EXPECT_EQ(shown.toStdString(),
                  "The CA file does not exist, so no login was made. Please check the CA file setting: /etc/%d/ca.pem");
        for (QDialog* box : Shown("255")) box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The folder checks' boxes show their text as it stands: an account or folder name that
// looks like markup is never read as markup.
TEST(Desktop, TheFolderChecksBoxesShowPlainText) {
    OffscreenApp app;
    CLanguageIni language(ShippedLanguageFile());
    language.SetLanguage(CLanguageIni::kEnglish);
    // Show runs each box modally and returns after it is closed, so the timer clicks OK for the
    // user.
    orvane_desktop::QtMessageBoxes boxes(language);
    std::vector<std::pair<Qt::TextFormat, std::string>> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box == nullptr || !box->isVisible()) continue;
            // The text format is recorded with the text: a plain format keeps the tags as literal
            // characters.
            seen.emplace_back(box->textFormat(), box->text().toStdString());
            QMetaObject::invokeMethod(box->button(QMessageBox::Ok), &QPushButton::click, Qt::QueuedConnection);
            return;
        }
        // Past the deadline every box is rejected, so Show returns and the test can fail.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no box in 30 s";
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(window)) box->reject();
            }
        }
    });
    user.start(20);
    // The argument looks like markup and replaces %s unchanged.
    boxes.Show(BoxMessage{u"当前目录已经被%s占用，请重新选择目录", u"<b>bob</b>", {}, BoxIcon::Warning});
    user.stop();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, Qt::PlainText);
    EXPECT_EQ(seen[0].second, "This folder is already used by <b>bob</b>; please choose another one");
}

// The refused login reads alike in the tray and in the Sync Details window, in either
// language: the details' line says the tray's two lines.
TEST(Desktop, TheRefusedLoginReadsAlikeInTheTrayAndInTheDetails) {
    // A notification area that takes the icon (there is none offscreen).
    struct Area : TrayBackend {
        // Every call succeeds and there is no menu and no balloon, so the tray's Create succeeds
        // without a notification area.
        bool Enabled() override { return true; }
        bool BalloonsSupported() override { return false; }
        bool Add(const TrayIconData&) override { return true; }
        bool Modify(const TrayIconData&) override { return true; }
        bool Delete() override { return true; }
        void ShowMenu(const TrayMenu&, plat::WindowId) override {}
        std::optional<TrayMenu> LoadMenu(int) override { return std::nullopt; }
        void SetNotifyWindow(plat::WindowId) override {}
    } area;
    const testsupport::EmptyFeedLists feeds;
    plat::MessageLoop loop;
    CLanguageIni language(ShippedLanguageFile());
    CSystemTray tray(area, language, {[] { return false; }, [] { return 2; }});
    ASSERT_TRUE(tray.Create(u"tip", 268, 129, false));
    // LookOf gives the text keys for the refused-login state; the test hands them to the tooltip
    // as the program would.
    const phase::TrayLook refused = phase::LookOf(phase::TrayState::ServerRefusesLogin);
    // All four callbacks answer no or do nothing; only serverTrouble matters, giving a format, the
    // code 401 and a flag.
    RunningPageModel::Environment env{[] { return false; }, [] { return false; }, [] {}, [] { return false; }};
    env.serverTrouble = [] { return RunningPageModel::ServerTrouble{"服务器拒绝了请求 (HTTP %d)", 401, true}; };
    RunningPageModel details(language, env);
    details.Open();
    const struct Case {
        int language;
        std::u16string tray, details;
    } cases[] = {
        {CLanguageIni::kEnglish,
         u"Nuvet Cloud - The server refuses the login\nLogs in again at the next check; if this goes on, log in "
         u"again in the client",
         u"The server refuses the login. Logs in again at the next check; if this goes on, log in again in the "
         u"client."},
        {CLanguageIni::kChinese, u"Nuvet云盘 服务器拒绝登录\n下次检查时将重新登录；如果一直如此，请在客户端重新登录",
         u"服务器拒绝登录。下次检查时将重新登录；如果一直如此，请在客户端重新登录。"},
    };
    for (const Case& c : cases) {
        language.SetLanguage(c.language);
        // Tray and details are both refreshed by hand after each language change: neither updates
        // itself here.
        tray.SetTooltipText(plat::ToUtf16(refused.tooltipKey), plat::ToUtf16(refused.detailKey), 0);
        details.Retranslate();
        details.RefreshStatus();
        const std::string name = c.language == CLanguageIni::kEnglish ? "English" : "Chinese";
        EXPECT_EQ(plat::ToUtf8(tray.Tooltip()), plat::ToUtf8(c.tray)) << name;
        EXPECT_EQ(plat::ToUtf8(details.StatusText()), plat::ToUtf8(c.details)) << name;
        // The tooltip's second line, the way out, must appear word for word in the details' line.
        const std::u16string wayOut = tray.Tooltip().substr(tray.Tooltip().find(u'\n') + 1);
        EXPECT_NE(details.StatusText().find(wayOut), std::u16string::npos) << name;
    }
    // The icon is removed before the tray goes out of scope.
    tray.DeleteIcon();
}

TEST(Desktop, WhatNoProgramOpensIsToldWithoutWaiting) {
    OffscreenApp app;
    testsupport::Sandbox box;
    // A desktop whose opener finds no program (as xdg-open ends without a file manager).
    const auto opener = box.Dir("bin") / "xdg-open";
    // The script ends with a non-zero status, which the shell must report to the user.
    std::ofstream(opener) << "#!/bin/sh\nexit 3\n";
    ::chmod(opener.c_str(), 0755);
    // PATH is saved and put back at the end, because the change holds for the whole test process.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (box.Dir("bin").string() + ":/usr/bin:/bin").c_str(), 1);
    CLanguageIni language(ShippedLanguageFile());
    language.SetLanguage(CLanguageIni::kEnglish);
    {
        orvane_desktop::QtSyncShell shell(language);
        const std::string folder = box.Dir("Nuvet云盘").string();
        const struct {
            std::function<void()> open;
            std::string told;
        } cases[] = {
            {[&] { shell.OpenFolder(QString::fromStdString(folder).toStdU16String()); },
             "No file manager could open the folder: " + folder},
            {[&] { shell.OpenUrl("http://127.0.0.1:9/dravik"); },
             "No web browser could open the address: http://127.0.0.1:9/dravik"},
        };
        for (const auto& c : cases) {
            // The failure is reported later, through the event loop, so Pump waits for a box with
            // the exact text.
            c.open();  // returns at once
            auto told = [&] {
                for (QDialog* d : Shown("255"))
                    for (QLabel* l : d->findChildren<QLabel*>())
                        if (l->text().toStdString() == c.told) return true;
                return false;
            };
            ASSERT_TRUE(Pump(told)) << c.told;
            // The notice is not modal, so it blocks nothing.
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the notice blocks nothing";
            for (QDialog* d : Shown("255")) d->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    ::setenv("PATH", oldPath.c_str(), 1);
}

// A notice on the UI thread is shown and left open, and the call returns at once: the
// handler that asked for it goes on. It speaks the user's language with its arguments in
// place; the same notice while it is open is brought forward, not shown twice. What any
// box or notice writes to the log goes through the log's escaping, in both shells: a
// certificate's name that libcurl quotes cannot forge a line.
TEST(Desktop, ANoticeIsLeftOpenInTheUsersLanguageAndLoggedEscaped) {
    OffscreenApp app;
    CLanguageIni language(ShippedLanguageFile());
    language.SetLanguage(CLanguageIni::kEnglish);
    // Holds a line break, a fake log prefix and an escape sequence: in a box it shows as it
    // stands, but no logged line may keep a newline, a carriage return or an escape byte.
    const std::string forged = "SSL: certificate subject name 'evil'\n2026-01-01 ALERT forged\x1b[2K' does not match";
    const std::string address = "https://127.0.0.1:1";
    // Made before both shells, so it sees every line they write.
    LogCapture log;
    {
        orvane_desktop::QtSyncShell shell(language);
        // Each box is asked for twice, yet the texts compared below hold one entry per box: a
        // notice already open is not shown again.
        for (int twice = 0; twice < 2; ++twice) {
            shell.MessageBox("提示信息", "服务器证书未通过验证: %s\n%s", {address, forged});  // returns at once
            shell.MessageBox("提示", "同步目录文件扫描/更新失败！");
        }
        // Notify takes a finished UTF-16 text, not a key to translate.
        shell.Notify(plat::ToUtf16("No web browser could open the address: " + forged));
        const auto texts = [] {
            std::vector<std::string> shown;
            for (QDialog* d : Shown("255"))
                for (QLabel* l : d->findChildren<QLabel*>()) shown.push_back(l->text().toStdString());
            // Sorted so the comparison does not depend on the order of top-level widgets.
            std::sort(shown.begin(), shown.end());
            return shown;
        };
        EXPECT_EQ(texts(), (std::vector<std::string>{
                               "No web browser could open the address: " + forged,
                               "The server's certificate was not accepted: " + address + "\n" + forged,
                               "The sync folder could not be scanned or updated. Synchronisation goes on by itself "
                               "once the folder can be used again.",
                           }));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the notices block nothing";
        for (QDialog* d : Shown("255")) d->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    HeadlessShell headless;
    headless.MessageBox("提示信息", "服务器证书未通过验证: %s\n%s", {address, forged});
    headless.Confirm("更换账号", forged);
    std::size_t logged = 0;
    // Only lines carrying the fake text are counted, and each must be free of line breaks,
    // carriage returns and escape bytes.
    for (const std::string& line : log.Lines()) {
        if (line.find("forged") == std::string::npos) continue;
        ++logged;
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
    }
    // The certificate box is logged on both of its calls, though shown once; with the desktop's
    // notice and the headless box and question that makes five.
    EXPECT_EQ(logged, 5u) << "two boxes and a notice of the desktop, a box and a question without one";
}

}  // namespace
