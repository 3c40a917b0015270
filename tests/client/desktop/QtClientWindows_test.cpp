// The program's window openers with the real windows, offscreen, against the test server:
// every window opens without a modal loop (the opener returns at once, no window blocks
// the tray or another window) and its close is reported; the cloud browser shows the
// account's home folder a double click away, its Transfer List goes to the tray's
// command, Raise and Close reach it; Close ends the dialogs a window opened; the version
// check reads the configured update site and keeps its update folder in the data folder;
// the settings dialog writes the program's "Config.xml" and is ended by Close.
#include "client/desktop/QtClientWindows.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "client/local/ClientControl.h"
#include "support/ClientUiFixture.h"
#include "client/ui/qt/ConfigureDlg.h"
#include "client/ui/qt/DialogInputText.h"
#include "client/ui/DravikClientDlg.h"
#include "client/ui/qt/FolderFileSelectDialog.h"
#include "client/ui/qt/LoginDlg.h"
#include "client/ui/qt/MainDlg.h"
#include "client/ui/qt/QtClientTray.h"
#include "client/ui/qt/TransferListDlg.h"
#include "client/ui/UiTexts.h"
#include "client/ui/qt/VersionUpdateDlg.h"
#include "platform/qt/LoopPump.h"
#include "support/QtApp.h"
#include "support/server.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

class QtClientWindowsTest : public clientui::ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        pump = std::make_unique<plat::qt::LoopPump>(loop);
        config.UpdateSiteAddress = server->BaseUrl();
        windows = std::make_unique<QtWindowOpeners>(*control, config, texts, desktop, "1.0.0.0");
        windows->SetPlaces(ConfigPath(), box.Dir("data").string(), "/opt/dravik/DravikClient");
        windows->SetClosedHandler([this](ClientWindow kind) { closedKinds.push_back(kind); });
    }
    void TearDown() override {
        windows.reset();
        pump.reset();
        ControlFixture::TearDown();
    }
    std::string ConfigPath() { return (box.Dir("config") / "Config.xml").string(); }
    // Runs `action` on the dialog of type T once it shows.
    template <class T>
    void WhenShown(std::function<void(T&)> action) {
        QTimer::singleShot(0, [action] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = dynamic_cast<T*>(widget); dialog != nullptr && dialog->isVisible()) {
                    action(*dialog);
                    return;
                }
            }
            ADD_FAILURE() << "no dialog shows";
        });
    }

    // Logs in with one file in the account's home folder.
    void LogInWithAFile() {
        server->PutFile(testsupport::kServerAccount, "/hello.txt", "hi");
        ASSERT_EQ(control->Login(Alice()), 1);
    }
    bool PumpUntil(const std::function<bool()>& done) {
        return testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
    // The window of `kind` is open and visible, and nothing modal blocks the others.
    QDialog* OpenModeless(ClientWindow kind) {
        if (!PumpUntil([&] { return windows->Running(kind) != nullptr && windows->Running(kind)->isVisible(); })) {
            return nullptr;
        }
        EXPECT_FALSE(windows->Running(kind)->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        return windows->Running(kind);
    }
    // Runs `check` on the window of `kind` once it shows, then closes it through the
    // openers: it goes, and the close is reported once.
    void WhileRunning(ClientWindow kind, std::function<void(QDialog&)> check) {
        QDialog* dialog = OpenModeless(kind);
        ASSERT_NE(dialog, nullptr);
        QPointer<QDialog> alive(dialog);
        check(*dialog);
        windows->Raise(kind);
        windows->Close(kind);
        EXPECT_EQ(windows->Running(kind), nullptr);
        EXPECT_EQ(std::count(closedKinds.begin(), closedKinds.end(), kind), 1);
        // Outside an event loop deferred deletions wait for an explicit send.
        EXPECT_TRUE(PumpUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return alive.isNull();
        })) << "a closed window goes";
    }

    Config config;
    FacadeTexts texts{facade};
    clientui::RecordingDesktop desktop;
    std::vector<ClientWindow> closedKinds;
    std::unique_ptr<plat::qt::LoopPump> pump;
    std::unique_ptr<QtWindowOpeners> windows;
};

TEST_F(QtClientWindowsTest, TheVersionCheckUsesTheConfiguredSiteAndTheDataFolder) {
    server->SetClientVersion("0.9.9", "old");
    EXPECT_EQ(windows->RunVersionCheck(true), VersionUpdate::EndNothingToDo) << "up to date: no dialog";

    const std::string installer(300 * 1024, 'n');
    server->SetClientVersion("1.0.2", installer);
    WhenShown<CVersionUpdateDlg>([](CVersionUpdateDlg& dialog) { dialog.findChild<QPushButton*>("1018")->click(); });
    EXPECT_EQ(windows->RunVersionCheck(true), VersionUpdate::EndInstallerReady);
    const fs::path saved = box.Dir("data") / "WindowsClientApplication" / "DravikClient.exe";
    EXPECT_EQ(windows->InstallerPath(), saved.string());
    EXPECT_EQ(testsupport::ReadFile(saved), installer);
}

TEST_F(QtClientWindowsTest, TheSettingsDialogSavesAndIsEndedByClose) {
    windows->OpenSettings();
    WhileRunning(ClientWindow::Settings, [](QDialog& dialog) {
        ASSERT_NE(dynamic_cast<CConfigureDlg*>(&dialog), nullptr);
        dialog.findChild<QSpinBox*>("1054")->setValue(3);
        dialog.findChild<QPushButton*>("1062")->click();
    });
    Config written;
    ASSERT_TRUE(LoadConfigFile(ConfigPath(), written));
    EXPECT_EQ(written.TransFileNumberAtSameTime, 3);
    EXPECT_EQ(config.TransFileNumberAtSameTime, 3) << "the program's record";
    EXPECT_TRUE(desktop.boxes.empty());
}

TEST_F(QtClientWindowsTest, TheBrowserRunsUntilClosedAndHandsTransferListToTheTray) {
    LogInWithAFile();
    int transferListCommands = 0;
    windows->SetTransferListCommand([&] { ++transferListCommands; });
    windows->OpenMainWindow();
    WhileRunning(ClientWindow::MainWindow, [&](QDialog& dialog) {
        auto* browser = dynamic_cast<CMainDlg*>(&dialog);
        ASSERT_NE(browser, nullptr);
        ASSERT_EQ(browser->Model().RowCount(), 2);
        browser->Model().ActivateRow(0);
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            return browser->Model().RowCount() == 1;
        }));
        EXPECT_EQ(browser->Model().Row(0).name, "hello.txt");
        browser->Button(CMainDlg::kIdTransferList)->click();
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            return transferListCommands == 1;
        }));
    });
    EXPECT_EQ(transferListCommands, 1);
}

TEST_F(QtClientWindowsTest, TheTransferListRunsUntilClosed) {
    LogInWithAFile();
    windows->OpenTransferList();
    WhileRunning(ClientWindow::TransferList, [&](QDialog& dialog) {
        auto* transfers = dynamic_cast<CTransferListDlg*>(&dialog);
        ASSERT_NE(transfers, nullptr);
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            return transfers->Model().Ready();
        }));
        EXPECT_EQ(transfers->windowTitle(), "Transfer List");
    });
}

TEST_F(QtClientWindowsTest, EveryWindowOpensBesideTheOthersAndOneCloseEndsOnlyItself) {
    LogInWithAFile();
    const ClientWindow kinds[] = {ClientWindow::MainWindow, ClientWindow::TransferList, ClientWindow::Settings,
                                  ClientWindow::About};
    windows->OpenMainWindow();
    windows->OpenTransferList();
    windows->OpenSettings();
    windows->OpenAbout();
    for (ClientWindow kind : kinds) {
        ASSERT_NE(OpenModeless(kind), nullptr) << static_cast<int>(kind);
    }
    // The browser behind the transfer list still takes input: no window blocks another.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    for (ClientWindow kind : kinds) {
        EXPECT_EQ(windows->Running(kind)->windowModality(), Qt::NonModal) << static_cast<int>(kind);
    }
    // The user closes the browser: the others stay open.
    windows->Running(ClientWindow::MainWindow)->close();
    EXPECT_EQ(windows->Running(ClientWindow::MainWindow), nullptr);
    EXPECT_EQ(closedKinds, std::vector<ClientWindow>{ClientWindow::MainWindow});
    for (ClientWindow kind : {ClientWindow::TransferList, ClientWindow::Settings, ClientWindow::About}) {
        EXPECT_NE(windows->Running(kind), nullptr) << static_cast<int>(kind);
        windows->Close(kind);
    }
    EXPECT_EQ(closedKinds.size(), 4u);
}

TEST_F(QtClientWindowsTest, CloseEndsTheDialogsAWindowOpened) {
    LogInWithAFile();
    windows->OpenMainWindow();
    auto* browser = dynamic_cast<CMainDlg*>(OpenModeless(ClientWindow::MainWindow));
    ASSERT_NE(browser, nullptr);
    // A picker, inside it an input box, inside that a message box, each waiting in a loop
    // of its own as a browser's handler would; the picker and the input box block only the
    // browser, never the tray or the other windows.
    struct Case {
        const char* name;
        std::function<QDialog*()> open;
        bool blocksOnlyItsWindow;
    } cases[] = {
        {"picker", [&] { return new CFolderFileSelectDialog(browser, "pick", "*"); }, true},
        {"input box", [&] { return new CDialogInputText(browser); }, true},
        {"message box", [&] { return new QMessageBox(QMessageBox::Information, "t", "x", QMessageBox::Ok, browser); },
         false},
    };
    std::vector<QPointer<QDialog>> nested;
    int returns = 0;
    std::function<void(std::size_t)> openFrom = [&](std::size_t index) {
        if (index == std::size(cases)) {
            windows->Close(ClientWindow::MainWindow);
            return;
        }
        QDialog* dialog = cases[index].open();
        nested.push_back(dialog);
        QTimer::singleShot(0, [&, index] {
            if (cases[index].blocksOnlyItsWindow) {
                EXPECT_EQ(nested[index]->windowModality(), Qt::WindowModal);
            }
            openFrom(index + 1);
        });
        dialog->exec();
        ++returns;
    };
    openFrom(0);
    EXPECT_EQ(returns, 3) << "every nested loop ended";
    EXPECT_EQ(windows->Running(ClientWindow::MainWindow), nullptr);
    for (std::size_t i = 0; i < nested.size(); ++i) {
        EXPECT_TRUE(nested[i].isNull() || !nested[i]->isVisible()) << cases[i].name;
    }
    EXPECT_EQ(closedKinds, std::vector<ClientWindow>{ClientWindow::MainWindow});
}


// The tray window with the program's own tray menu, windows and desktop.
class TrayWindowTextsTest : public QtClientWindowsTest {
protected:
    void SetUp() override {
        QtClientWindowsTest::SetUp();
        tray = std::make_unique<QtClientTray>();
    }
    void TearDown() override {
        tray.reset();
        QtClientWindowsTest::TearDown();
    }
    std::unique_ptr<CDravikClientDlg> MakeTrayWindow() {
        return std::make_unique<CDravikClientDlg>(*control, texts,
                                                  CDravikClientDlg::Ports{tray.get(), windows.get(), &qtDesktop}, firstRun);
    }
    // The text of the tray menu's command `id` as a right click shows it now.
    QString MenuText(CDravikClientDlg& window, std::uint32_t id) {
        window.ShowTrayMenu();
        QMenu* menu = tray->OpenMenu();
        if (menu == nullptr) return QStringLiteral("(no menu)");
        for (QAction* action : menu->findChildren<QAction*>()) {
            if (action->objectName() == QString::number(id)) return action->text();
        }
        return QStringLiteral("(no command)");
    }
    // Logs in with Alice's saved login (marked for automatic login) in `language`.
    std::unique_ptr<CDravikClientDlg> LoggedInAs(const std::string& language) {
        UserInfo alice = Alice(1);
        alice.LanguageCode = language;
        SaveLogin(alice);
        control->SetLanguage(language);
        auto window = MakeTrayWindow();
        window->OnInitDialog();
        EXPECT_TRUE(PumpUntil([&] { return window->LoginState() == ClientLoggedIn; }));
        return window;
    }

    std::unique_ptr<QtClientTray> tray;
    QtClientDesktop qtDesktop;
    std::atomic<bool> firstRun{false};
};

// After a logout no user is logged in: the login dialog and the tray menu show the global
// language, not the language of the user who left, whose own choice stays saved and comes
// back with that user's next login.
TEST_F(TrayWindowTextsTest, ALogoutBringsBackTheGlobalLanguage) {
    const struct Case {
        const char* global;
        const char* user;
        const char* loginCaption;  // in the global language
        const char* loginCommand;
    } cases[] = {
        {"zh-CN", "en", "登录 - Dravik", "登录"},
        {"en", "zh-CN", "Login - Dravik", "Login"},
    };
    for (const Case& c : cases) {
        Config global = control->GetConfig();
        global.DefaultLanguageCode = c.global;
        control->SetConfig(global);
        config.DefaultLanguageCode = c.global;
        auto window = LoggedInAs(c.user);
        ASSERT_EQ(control->Languages().GetCurrentCode(), c.user) << c.global;

        plat::PostMessage(window->Window(), client_tray::kWmCommand, client_tray::kCmdLogin);
        ASSERT_TRUE(PumpUntil([&] {
            return windows->Running(ClientWindow::Login) != nullptr && windows->Running(ClientWindow::Login)->isVisible();
        })) << c.global;
        auto* login = dynamic_cast<CLoginDlg*>(windows->Running(ClientWindow::Login));
        ASSERT_NE(login, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return control->Languages().GetCurrentCode() == c.global; })) << c.global;
        EXPECT_TRUE(PumpUntil([&] { return login->windowTitle().toStdString() == c.loginCaption; }))
            << login->windowTitle().toStdString();
        EXPECT_EQ(MenuText(*window, client_tray::kCmdLogin).toStdString(), c.loginCommand) << c.global;
        // The dialog offers the saved login with its own language, and it is still saved.
        EXPECT_EQ(login->findChild<QComboBox*>(QString::number(CLoginDlg::kIdAccount))->currentText().toStdString(),
                  testsupport::kServerAccount);
        ASSERT_EQ(control->GetUsers().size(), 1u);
        EXPECT_EQ(control->GetUsers()[0].LanguageCode, c.user);

        // That user's next login puts the user's language in force again.
        login->OnLogin();
        EXPECT_TRUE(PumpUntil([&] { return window->LoginState() == ClientLoggedIn; })) << c.global;
        EXPECT_EQ(control->Languages().GetCurrentCode(), c.user);
        EXPECT_NE(MenuText(*window, client_tray::kCmdLogin).toStdString(), c.loginCommand) << c.global;
        window->OnExit();
        Pump();
    }
}

// What the user is told when no web browser opens the Cloud Web address is in the
// language in force, as every other text.
TEST_F(TrayWindowTextsTest, TheCloudWebFailureIsToldInTheLanguageInForce) {
    // A desktop whose opener finds no browser (as xdg-open ends without one).
    const fs::path opener = box.Dir("bin") / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nexit 3\n";
    ::chmod(opener.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (box.Dir("bin").string() + ":/usr/bin:/bin").c_str(), 1);
    auto window = LoggedInAs("en");
    const struct Case {
        const char* language;
        const char* told;
    } cases[] = {
        {"zh-CN", "没有网页浏览器能打开此地址："},
        {"en", "No web browser could open the address: "},
    };
    for (const Case& c : cases) {
        control->SetLanguage(c.language);
        // The box runs a loop of its own: it is read and closed from inside that loop.
        QString shown;
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* told = qobject_cast<QMessageBox*>(widget);
                if (told != nullptr && told->isVisible()) {
                    shown = told->text();
                    told->accept();
                }
            }
        });
        reader.start(10);
        plat::PostMessage(window->Window(), client_tray::kWmCommand, client_tray::kCmdCloudWeb);
        EXPECT_TRUE(PumpUntil([&] { return !shown.isEmpty(); })) << c.language;
        EXPECT_EQ(shown.toStdString(), c.told + server->BaseUrl()) << c.language;
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    window->OnExit();
    Pump();
}

}  // namespace
