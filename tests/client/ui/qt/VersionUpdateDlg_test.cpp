// The version dialog's widgets offscreen against the test server: Esc and the close box
// never end with the success code, before or during a download; a download ends the
// dialog with 0 and the installer in place; a dialog destroyed during a download joins
// its thread first. And what the callers do with each end code.
#include "client/ui/qt/VersionUpdateDlg.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "support/ClientUiFixture.h"
#include "client/ui/VersionEndAction.h"
#include "platform/qt/LoopPump.h"
#include "support/QtApp.h"
#include "support/server.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class VersionUpdateDlgTest : public ::testing::Test {
protected:
    // The comma expression calls TestApp() before the pump is built from loop, so the application
    // object exists before any widget. The server is set up in the body because installer is
    // declared after server and is not yet built when server is.
    VersionUpdateDlgTest() : server(box), pump((TestApp(), loop)) {
        server.SetClientVersion("1.0.2", installer);
        options.updateSite = server.BaseUrl();
        options.baseFolder = box.Root().string();
        options.fileVersion = "1.0.0.0";
        options.automatic = true;
    }
    static std::string Translate(const std::string& key) { return key; }
    fs::path Installer() const { return box.Root() / "WindowsClientApplication" / "DravikClient.exe"; }
    // Holds the installer's response for three seconds, so a download started by a test is still
    // running when the test presses Escape or destroys the dialog.
    void HoldInstaller() {
        testserver::Fault hold{"installer", testserver::FaultKind::Delay};
        hold.delay = 3s;
        server.InjectFault(hold);
    }
    static void PressEscape(QWidget* widget) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }

    testsupport::Sandbox box;
    testsupport::RunningServer server;
    // 512 KiB of 'i' bytes, compared byte for byte with the file the download writes.
    std::string installer = std::string(512 * 1024, 'i');
    plat::MessageLoop loop;
    plat::qt::LoopPump pump;
    VersionUpdate::Options options;
};

TEST_F(VersionUpdateDlgTest, EscapeAndTheCloseBoxEndWithNothingToDo) {
    for (const bool closeBox : {false, true}) {
        // A fresh dialog on each pass, so the close-box run never sees state left by the Escape
        // run.
        CVersionUpdateDlg dialog(options, Translate, loop);
        ASSERT_EQ(dialog.Prepare("1.0.2"), std::nullopt);
        EXPECT_EQ(dialog.objectName(), "103");
        // A zero-delay single shot fires only once ShowModal has started its loop, so the close or
        // the key press reaches a dialog that is already shown.
        QTimer::singleShot(0, &dialog, [&dialog, closeBox] {
            if (closeBox) {
                dialog.close();
            } else {
                PressEscape(&dialog);
            }
        });
        // The streamed text names which of the two ways failed.
        EXPECT_EQ(dialog.ShowModal(), VersionUpdate::EndNothingToDo) << (closeBox ? "close box" : "Esc");
    }
}

// The headline carries the site's version: in every state each label shows text, never
// markup; and a site's text that is no version never reaches the dialog.
TEST_F(VersionUpdateDlgTest, TheLabelsShowTextNotMarkup) {
    struct Case {
        const char* name;
        bool automatic;
        const char* served;
        std::optional<int> end;
    };
    // Only the markup case makes Prepare end early: it yields EndNoServerVersion instead of
    // nullopt, and its labels must still hold no '<'.
    const Case cases[] = {
        {"the offer", true, "1.0.2", std::nullopt},
        {"the latest-version notice", false, "1.0.0", std::nullopt},
        {"rich text from the site", false, "<b><font color=red>9.9</font></b>", VersionUpdate::EndNoServerVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionUpdate::Options shown = options;
        shown.automatic = c.automatic;
        CVersionUpdateDlg dialog(shown, Translate, loop);
        EXPECT_EQ(dialog.Prepare(c.served), c.end);
        // Every label is checked, including ones hidden in the current state.
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            EXPECT_FALSE(label->text().contains(QLatin1Char('<'))) << label->text().toStdString();
        }
    }
}

TEST_F(VersionUpdateDlgTest, UpdateDownloadsTheInstaller) {
    CVersionUpdateDlg dialog(options, Translate, loop);
    ASSERT_EQ(dialog.Prepare("1.0.2"), std::nullopt);
    auto* update = dialog.findChild<QPushButton*>("1018");
    auto* progress = dialog.findChild<QProgressBar*>("1072");
    EXPECT_EQ(update->text(), "Update");
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("1078")->isVisibleTo(&dialog));
    // The click is queued the same way, so it runs inside the modal loop, and ShowModal returns
    // only when the download ends.
    QTimer::singleShot(0, update, &QPushButton::click);
    EXPECT_EQ(dialog.ShowModal(), VersionUpdate::EndInstallerReady);
    EXPECT_EQ(dialog.InstallerPath(), Installer().string());
    EXPECT_EQ(testsupport::ReadFile(Installer()), installer);
    // After a finished download the progress bar stands at 100.
    EXPECT_EQ(progress->value(), 100);
}

TEST_F(VersionUpdateDlgTest, EscapeDuringTheDownloadCancelsIt) {
    HoldInstaller();
    CVersionUpdateDlg dialog(options, Translate, loop);
    ASSERT_EQ(dialog.Prepare("1.0.2"), std::nullopt);
    auto* update = dialog.findChild<QPushButton*>("1018");
    // Clicking Update turns the same button into the cancel control and shows the progress bar;
    // Escape then only asks for cancellation, and the dialog stays open until the download reports
    // back.
    QTimer::singleShot(0, &dialog, [&] {
        update->click();
        EXPECT_EQ(update->text(), "Cancel update");
        EXPECT_TRUE(dialog.findChild<QProgressBar*>("1072")->isVisible());
        PressEscape(&dialog);
        EXPECT_TRUE(dialog.isVisible()) << "the end comes with the download's result";
    });
    // A cancelled download ends like a plain dismissal: no installer path and no file in the
    // folder.
    EXPECT_EQ(dialog.ShowModal(), VersionUpdate::EndNothingToDo);
    EXPECT_EQ(dialog.InstallerPath(), "");
    EXPECT_FALSE(fs::exists(Installer()));
}

TEST_F(VersionUpdateDlgTest, ADialogDestroyedDuringTheDownloadJoinsItsThread) {
    HoldInstaller();
    auto dialog = std::make_unique<CVersionUpdateDlg>(options, Translate, loop);
    ASSERT_EQ(dialog->Prepare("1.0.2"), std::nullopt);
    dialog->findChild<QPushButton*>("1018")->click();
    dialog.reset();  // cancels and joins; its window takes no more messages
    // Running the due messages after the destruction exercises anything the download posted to the
    // dialog's window before the join.
    loop.ProcessDue();
    EXPECT_FALSE(fs::exists(Installer()));
    std::vector<std::string> left;
    // Both the installer and any partial file must be gone, so the whole folder is listed, not
    // just the installer's name.
    for (const auto& entry : fs::directory_iterator(box.Root() / "WindowsClientApplication")) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << "the partial download is removed";
}

// After a download the box names the folder the installer lies in (the one that is then
// opened); a desktop where no file manager answers says that the folder did not open.
TEST(VersionEndAction, WhatEachEndCodeShows) {
    // One row per call of ActOnVersionEnd: the end code, whether the check was manual, the
    // installer path, whether the desktop opens folders, and the message boxes and opened folders
    // expected in order.
    struct Case {
        int end;
        bool manual;
        const char* installer;
        bool opens;  // a file manager answers
        std::vector<std::string> boxes;
        std::vector<std::string> folders;
    };
    const std::string folder = "/data/WindowsClientApplication";
    const std::string installer = folder + "/DravikClient.exe";
    // The translator below returns each key as is, so the expected box text is the prefix, the raw
    // key, a newline and the folder.
    const std::string saved = std::string("Version upgrade: ") + kInstallerSavedKey + "\n" + folder;
    const std::string notShown = std::string("Version upgrade: ") + kFolderNotShownKey + "\n" + folder;
    // With an installer, code 0 shows the saved box and opens the folder whether manual or not,
    // and adds the not-shown box when nothing opens; without an installer it does nothing. Code 1
    // speaks only when manual; codes 2 and 3 always show their box; code 4 stays silent.
    const Case cases[] = {
        {0, false, installer.c_str(), true, {saved}, {folder}},
        {0, true, installer.c_str(), true, {saved}, {folder}},
        {0, false, installer.c_str(), false, {saved, notShown}, {folder}},
        {0, true, installer.c_str(), false, {saved, notShown}, {folder}},
        {0, true, "", true, {}, {}},
        {1, true, "", true, {"Version upgrade: Failed to detect version!"}, {}},
        {1, false, "", true, {}, {}},
        {2, false, "", true, {"Version upgrade: Installation file occupied!"}, {}},
        {3, true, "", true, {"Version upgrade: Download failed!"}, {}},
        {3, false, "", true, {"Version upgrade: Download failed!"}, {}},
        {4, true, "", true, {}, {}},
        {4, false, "", true, {}, {}},
    };
    for (const Case& c : cases) {
        // A new recording desktop per row, so boxes and folders never pile up across rows.
        clientui::RecordingDesktop desktop;
        desktop.opens = c.opens;
        ActOnVersionEnd(c.end, c.installer, c.manual, desktop, [](const std::string& key) { return key; });
        EXPECT_EQ(desktop.boxes, c.boxes) << c.end << (c.manual ? " manual" : " automatic") << (c.opens ? "" : " no file manager");
        EXPECT_EQ(desktop.folders, c.folders) << c.end;
    }
}

}  // namespace
