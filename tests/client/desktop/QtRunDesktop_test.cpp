// The client's start-up on the Qt desktop, offscreen: the program's real windows run
// without a modal loop of their own while Qt's event loop drives the message loop, and an
// Exit from the tray ends the run with a dialog open inside a window; a new start works.
#include "client/desktop/QtRunDesktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "client/app/DravikClientApp.h"
#include "client/desktop/QtClientWindows.h"
#include "client/local/VersionUpdate.h"
#include "client/ui/qt/DialogInputText.h"
#include "client/ui/DravikClientDlg.h"
#include "client/ui/UiTexts.h"
#include "support/ClientUiFixture.h"
#include "support/QtApp.h"
#include "support/SandboxedApp.h"

namespace {

class QtRunTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }

    testsupport::Sandbox box;
    clientui::RecordingDesktop desktop;
    QtRunDesktop qt;
};

// The program's real windows (no version check): what the client shows on a desktop.
class RealWindows final : public ClientWindowOpeners {
public:
    // The windows of `app`, made once the program object exists.
    void Bind(CDravikClientApp& app, ClientDesktop& desktop) {
        real = std::make_unique<QtWindowOpeners>(app.Control(), app.Configuration(), keys, desktop, "1.0.0.0");
    }
    void OpenLoginDialog() override { real->OpenLoginDialog(); }
    void OpenMainWindow() override { real->OpenMainWindow(); }
    void OpenTransferList() override { real->OpenTransferList(); }
    void OpenSettings() override { real->OpenSettings(); }
    void OpenAbout() override { real->OpenAbout(); }
    int RunVersionCheck(bool) override { return VersionUpdate::EndNothingToDo; }
    std::string InstallerPath() const override { return {}; }
    void SetClosedHandler(std::function<void(ClientWindow)> handler) override { real->SetClosedHandler(std::move(handler)); }
    void Raise(ClientWindow window) override { real->Raise(window); }
    void Close(ClientWindow window) override { real->Close(window); }

    struct Keys final : UiTexts {
        std::string Text(const std::string& key) const override { return key; }
    } keys;
    std::unique_ptr<QtWindowOpeners> real;
};

// Drives a run to its window of `kind`: the tray `command` that opens it is posted once
// (0: the start opens it); the window once it shows, else null.
QDialog* ShownWindow(CDravikClientApp& run, RealWindows& real, std::uint32_t command, ClientWindow kind,
                     bool& commanded) {
    if (command != 0 && !commanded) {
        commanded = plat::PostMessage(run.TrayWindow(), client_tray::kWmCommand, command);
        return nullptr;
    }
    QDialog* window = real.real->Running(kind);
    return window != nullptr && window->isVisible() ? window : nullptr;
}

TEST_F(QtRunTest, ExitWithADialogOpenInsideAWindowEndsTheRunAndANewStartWorks) {
    struct Case {
        const char* name;
        std::uint32_t command;  // 0: the login dialog of the start
        ClientWindow kind;
    } cases[] = {
        {"login dialog", 0, ClientWindow::Login},
        {"about box", client_tray::kCmdAbout, ClientWindow::About},
        {"settings dialog", client_tray::kCmdConfigure, ClientWindow::Settings},
    };
    for (const Case& c : cases) {
        for (int start = 0; start < 2; ++start) {
            RealWindows real;
            CDravikClientApp::Options options = clientapp::SandboxedOptions(box, real, desktop);
            options.runDesktop = &qt;
            CDravikClientApp run(options);
            real.Bind(run, desktop);
            // Drives the run: the window opens, an input box waits in a loop of its own
            // inside it, then Exit arrives from the tray.
            QPointer<CDialogInputText> nested;
            bool commanded = false, exitAsked = false;
            QTimer driver;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                if (run.TrayWindow() == plat::kNoWindow || exitAsked) return;
                QDialog* window = ShownWindow(run, real, c.command, c.kind, commanded);
                if (window == nullptr) return;
                if (!nested) {
                    nested = new CDialogInputText(window);
                    QTimer::singleShot(0, nested, [d = nested] { d->exec(); });
                    return;
                }
                if (start == 0 && nested->isVisible()) exitAsked = run.RequestExit();
                if (start == 1) exitAsked = run.RequestExit();
            });
            driver.start(10);
            EXPECT_EQ(run.InitInstance({}), 0) << c.name << " start " << start;
            driver.stop();
            EXPECT_TRUE(exitAsked) << c.name;
            EXPECT_EQ(real.real->Running(c.kind), nullptr) << c.name;
            EXPECT_TRUE(nested.isNull() || !nested->isVisible()) << c.name << ": the nested dialog ended too";
            EXPECT_EQ(run.TrayWindow(), plat::kNoWindow);
            real.real.reset();  // the windows go before the program object, as in the program
        }
    }
}

// The message box of the client shown now, if any.
QMessageBox* OpenBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

TEST_F(QtRunTest, ExitWithAMessageBoxOpenEndsTheBoxAndTheRun) {
    // Each row brings up one of the client's message boxes on the real desktop, which runs
    // a loop of its own; then Exit is asked as SIGTERM asks it. The box and the run end.
    struct Case {
        const char* name;
        std::uint32_t command;  // the tray command that opens `kind` (0: the start's login dialog)
        ClientWindow kind;
        std::function<void(QDialog& window, ClientDesktop& desktop)> showBox;
    };
    auto click = [](QDialog& window, const char* id) {
        auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    };
    const Case cases[] = {
        {"the login dialog's empty-field box", 0, ClientWindow::Login,
         [&](QDialog& window, ClientDesktop&) { click(window, "1015"); }},
        {"the settings' address message", client_tray::kCmdConfigure, ClientWindow::Settings,
         [&](QDialog& window, ClientDesktop&) {
             auto* server = window.findChild<QLineEdit*>(QStringLiteral("1051"));
             ASSERT_NE(server, nullptr);
             server->setText(QStringLiteral("ftp://nowhere"));
             click(window, "1062");
         }},
        {"a notice of the tray (an address no program opened)", 0, ClientWindow::Login,
         [](QDialog&, ClientDesktop& desktop) {
             desktop.MessageBox("Dravik Client", "No web browser could open the address: http://x",
                                ClientDesktop::BoxIcon::Exclamation);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtClientDesktop qtDesktop;
        RealWindows real;
        CDravikClientApp::Options options = clientapp::SandboxedOptions(box, real, qtDesktop);
        options.runDesktop = &qt;
        CDravikClientApp run(options);
        real.Bind(run, qtDesktop);
        bool commanded = false, boxAsked = false, exitAsked = false, stuck = false;
        std::chrono::steady_clock::time_point exitAt;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (run.TrayWindow() == plat::kNoWindow) return;
            if (exitAsked) {
                // Never a hung test: a box still open long after Exit is the fault itself.
                if (std::chrono::steady_clock::now() - exitAt > std::chrono::seconds(20)) {
                    stuck = true;
                    if (QMessageBox* box = OpenBox()) box->reject();
                }
                return;
            }
            QDialog* window = ShownWindow(run, real, c.command, c.kind, commanded);
            if (window == nullptr) return;
            if (!boxAsked) {
                boxAsked = true;
                QTimer::singleShot(0, window, [&c, window, &qtDesktop] { c.showBox(*window, qtDesktop); });
                return;
            }
            if (OpenBox() == nullptr) return;
            exitAt = std::chrono::steady_clock::now();
            exitAsked = run.RequestExit();
        });
        driver.start(10);
        EXPECT_EQ(run.InitInstance({}), 0);
        driver.stop();
        EXPECT_TRUE(exitAsked);
        EXPECT_FALSE(stuck) << "the box held the program after Exit";
        EXPECT_EQ(OpenBox(), nullptr);
        EXPECT_EQ(run.TrayWindow(), plat::kNoWindow);
        real.real.reset();
    }
}

}  // namespace
