// The client program's windows for the gallery: the login dialog (closed and with its
// advanced part) and the boxes of a login that got no answer, the about box, the text input, the file-and-folder picker, the tray menu
// in its states, the settings and version dialogs (client_settings.cpp), the button skins
// and the icons; in Chinese and in English.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "Gallery.h"
#include "client/core/LoginChecks.h"
#include "client/desktop/QtClientWindows.h"
#include "client/local/ClientControl.h"
#include "client/local/WinFileSystemAdapter.h"
#include "client/ui/qt/AboutDlg.h"
#include "client/ui/qt/BitButtonNL.h"
#include "client/ui/ClientDesktop.h"
#include "client/ui/qt/ClientResources.h"
#include "client/ui/ClientTray.h"
#include "client/ui/qt/DialogInputText.h"
#include "client/ui/qt/FolderFileSelectDialog.h"
#include "client/ui/qt/LoginDlg.h"
#include "client/ui/qt/QtClientTray.h"
#include "client/ui/qt/QtTexts.h"
#include "client/ui/UiTexts.h"
#include "platform/msgloop/MessageLoop.h"
#include "platform/qt/ToolkitLanguage.h"

using namespace gallery;

namespace {

// Boxes, addresses and folder requests are dropped, so a dialog using this desktop never waits on
// a box. The failure callbacks are never called.
class SilentDesktop final : public ClientDesktop {
public:
    void MessageBox(const std::string&, const std::string&, BoxIcon) override {}
    void OpenAddress(const std::string&, std::function<void()>) override {}
    void OpenFolder(const std::string&, std::function<void()>) override {}
};

// Shows a box through the program's own desktop (as the login dialog tells a failure) and
// saves it, under its title bar, once it shows.
void SaveDesktopBox(const std::string& caption, const std::string& text, const QString& name,
                    plat::MessageLoop& loop) {
    // The zero-delay timer is queued before MessageBox so that it runs once the box is up. It then
    // settles, saves the first visible QMessageBox among the top-level widgets under its title
    // bar, and closes it with done(0). If no visible box is found, the failure is counted and
    // nothing is closed. name is captured by value because the lambda runs later.
    QtClientDesktop desktop;
    QTimer::singleShot(0, [name, &loop] {
        Settle(loop);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) continue;
            Save(Framed(*box), name);
            box->done(0);
            return;
        }
        ++g_failures;
    });
    desktop.MessageBox(caption, text, ClientDesktop::BoxIcon::Exclamation);
}

// Runs `dialog` (through its own exec) and saves it once it shows.
template <class Dialog>
void SaveRunning(Dialog& dialog, const QString& name, plat::MessageLoop& loop, std::function<void()> more = {},
                 std::function<bool()> ready = {}) {
    // The lambda runs from inside exec's loop, so capturing the dialog by reference is valid until
    // reject ends exec. When `ready` is given, events are processed for up to 50 ms per pass until
    // it returns true or 5 seconds pass; the picture is saved either way. `more` runs after the
    // first save while the dialog is still open, so it can save a second state.
    QTimer::singleShot(0, [&dialog, name, &loop, more, ready] {
        // What the window waits for (a listing read on another thread), at most a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ready && !ready() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        Settle(loop);
        Save(dialog.grab().toImage(), name);
        if (more) more();
        dialog.reject();
    });
    dialog.exec();
}

void SaveMenu(const std::vector<client_tray::MenuItem>& items, const QString& name) {
    // The menu is owned by the unique_ptr and freed on return. adjustSize before each grab gives
    // the image the menu's own size. Each submenu is saved under the name plus "-sync", as in
    // "client/tray-logged-in-sync".
    std::unique_ptr<QMenu> menu(QtClientTray::MakeMenu(items, plat::kNoWindow, nullptr));
    menu->adjustSize();
    Save(menu->grab().toImage(), name);
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu()) {
            sub->adjustSize();
            Save(sub->grab().toImage(), name + "-sync");
        }
    }
}

// Each skin lists its four ids in the order of states[].
void Skins() {
    struct Skin {
        const char* name;
        int ids[4];
    } skins[] = {{"OK", {209, 208, 211, 210}},      {"Cancel", {213, 212, 215, 214}},
                 {"Login", {219, 217, 221, 220}},   {"Advance (closed)", {223, 222, 225, 224}},
                 {"Advance (open)", {227, 226, 229, 228}}};
    const char* states[] = {"normal", "pressed", "hover", "disabled"};
    // 150 pixels of labels plus one 260-pixel column per state, and a 40-pixel header plus one
    // 56-pixel row per skin: 1190 by 320. Row 2 starts at y = 40 + 2 * 56 = 152.
    QImage sheet(4 * 260 + 150, 5 * 56 + 40, QImage::Format_ARGB32);
    sheet.fill(QColor(0xf5, 0xf7, 0xfa));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int s = 0; s < 4; ++s) painter.drawText(150 + s * 260, 24, QString::fromLatin1(states[s]));
    for (int row = 0; row < 5; ++row) {
        const int y = 40 + row * 56;
        painter.setPen(Qt::black);
        painter.drawText(10, y + 22, QString::fromLatin1(skins[row].name));
        for (int s = 0; s < 4; ++s) {
            const QPixmap bitmap = client_ui::Bitmap(skins[row].ids[s]);
            painter.drawPixmap(150 + s * 260, y, bitmap);
            // Only the first three skins get their name drawn over the bitmap: grey in the column
            // with s equal to 3, white in the others.
            if (row < 3) {
                painter.setPen(s == 3 ? QColor(0xa0, 0xa0, 0xa0) : QColor(Qt::white));
                painter.drawText(QRect(150 + s * 260, y, bitmap.width(), bitmap.height()), Qt::AlignCenter,
                                 QString::fromLatin1(skins[row].name));
            }
        }
    }
    painter.end();
    Save(sheet, "client/skins");

    // Three 64-by-64 bitmaps at x 10, 90 and 170, each with its id below, in a strip 3 * 80 + 20 =
    // 260 pixels wide.
    QImage icons(3 * 80 + 20, 100, QImage::Format_ARGB32);
    icons.fill(Qt::white);
    QPainter p(&icons);
    int x = 10;
    for (int id : {128, 198, 197}) {
        p.drawPixmap(x, 10, client_ui::Bitmap(id, QSize(64, 64)));
        p.drawText(QRect(x, 76, 64, 20), Qt::AlignCenter, QString::number(id));
        x += 80;
    }
    p.end();
    Save(icons, "client/icons");
    Save(client_ui::Bitmap(client_ui::kAboutBanner).toImage(), "client/bitmap203");
    Save(client_ui::Bitmap(client_ui::kLoginLogo).toImage(), "client/bitmap216");
}

}  // namespace

void ClientGallery(plat::MessageLoop& loop) {
    // One temporary data folder serves both languages and is removed when ClientGallery returns.
    QTemporaryDir data;
    const std::string appDir = QCoreApplication::applicationDirPath().toStdString();
    WinFileSystemAdapter files;
    SilentDesktop desktop;
    for (const char* code : {"zh-CN", "en"}) {
        const QString suffix = std::string(code) == "en" ? QStringLiteral("-en") : QString();
        // A new ClientControl for each language. The toolkit language is set too, so buttons
        // supplied by Qt match the client's texts.
        ClientControl control;
        control.SetFileSystem(&files);
        control.SetDirectories(appDir, data.path().toStdString());
        control.SetLanguage(code);
        plat::qt::UseToolkitLanguage(code);
        ClientControlFacade facade(&control);
        FacadeTexts texts(facade);
        Config config;
        config.DefaultLanguageCode = code;
        config.DefaultDomainName = "https://cloud.dravik.com";
        {
            CLoginDlg login(control, config, texts, desktop);
            // The closed dialog is saved first. `more` then fills the fields found by the object
            // names "1012" and "1010", opens the advanced part, settles and saves a second picture
            // before SaveRunning closes the dialog.
            SaveRunning(login, "client/login" + suffix, loop, [&] {
                login.findChild<QComboBox*>(QStringLiteral("1012"))->setEditText(QStringLiteral("demo@dravik.com"));
                login.findChild<QLineEdit*>(QStringLiteral("1010"))->setText(QStringLiteral("secret"));
                login.SetAdvancedOpen(true);
                Settle(loop);
                Save(login.grab().toImage(), "client/login-advanced" + suffix);
            });
        }
        {
            // A login that got no answer, as the dialog tells it: the server could not be
            // reached, https to a server that speaks only http, a refused certificate
            // (libcurl's words as it gives them).
            const struct {
                const char* name;
                LoginTransportFailure failure;
            } failures[] = {
                {"unreachable",
                 {LoginTransportFailure::Kind::Unreachable, "https://cloud.dravik.com:8443",
                  "Failed to connect to cloud.dravik.com port 8443 after 0 ms: Couldn't connect to server"}},
                {"secure",
                 {LoginTransportFailure::Kind::SecureConnection, "https://cloud.dravik.com",
                  "OpenSSL/3.0.11: error:0A00010B:SSL routines::wrong version number"}},
                {"certificate",
                 {LoginTransportFailure::Kind::Certificate, "https://cloud.dravik.com",
                  "SSL certificate problem: self-signed certificate"}},
                {"server", {LoginTransportFailure::Kind::ServerError, "https://cloud.dravik.com", "HTTP 503"}},
            };
            // Each text is built by LoginFailureText, which translates through the control's
            // GetText. It is shown through SaveDesktopBox under
            // "client/login-failed-<name><suffix>", such as "client/login-failed-secure-en".
            for (const auto& f : failures) {
                const std::string text =
                    LoginFailureText(f.failure, [&control](const std::string& key) { return control.GetText(key); });
                SaveDesktopBox(texts.Text("Login"), text, QStringLiteral("client/login-failed-%1%2").arg(f.name).arg(suffix),
                               loop);
            }
        }
        {
            CAboutDlg about(texts, DRAVIK_VERSION);
            SaveRunning(about, "client/about" + suffix, loop);
        }
        {
            CDialogInputText input;
            input.caption = QText(texts, "Input Window - Rename");
            // The prompt is put together from a translated opening, the sample name and a
            // translated ending. initialText repeats that name so the field starts filled.
            input.prompt = QText(texts, "Old name is \"") + QStringLiteral("季度报告.final.docx") + QText(texts, "\", Input the new Name:");
            input.okText = QText(texts, "OK");
            input.cancelText = QText(texts, "Cancel");
            input.resetText = QText(texts, "Reset");
            input.initialText = QStringLiteral("季度报告.final.docx");
            SaveRunning(input, "client/input-rename" + suffix, loop);
        }
        {
            // Two subfolders and three files, one with a long name, give the pickers something to
            // list. The folder is removed when this block ends, after both pickers have closed.
            QTemporaryDir folder;
            QDir(folder.path()).mkpath(QStringLiteral("照片"));
            QDir(folder.path()).mkpath(QStringLiteral("Projects"));
            std::ofstream(folder.path().toStdString() + "/notes.txt") << "notes";
            std::ofstream(folder.path().toStdString() + "/报告.docx") << "report";
            std::ofstream(folder.path().toStdString() + "/Quarterly report of the regional offices 2024 (final).docx")
                << "report";
            // Each picker shown at its own first size, once the folder's items are listed.
            const auto showPicker = [&](const char* title, const QString& filter, const char* okKey, bool folderOnly,
                                        const QString& name) {
                CFolderFileSelectDialog picker(nullptr, QText(texts, title), filter, !folderOnly);
                if (folderOnly) {
                    picker.setFileMode(QFileDialog::Directory);
                    picker.setOption(QFileDialog::ShowDirsOnly, true);
                }
                picker.SetTexts(QText(texts, "Item Name:"), QText(texts, okKey), QText(texts, "Cancel"));
                picker.setDirectory(folder.path());
                // listed is set by the model's directoryLoaded signal. When no model is found
                // under that object name it stays false, and SaveRunning waits the full five
                // seconds before saving.
                bool listed = false;
                if (auto* model = picker.findChild<QFileSystemModel*>(QStringLiteral("qt_filesystem_model"))) {
                    QObject::connect(model, &QFileSystemModel::directoryLoaded, [&listed] { listed = true; });
                }
                SaveRunning(picker, name, loop, {}, [&listed] { return listed; });
            };
            showPicker("Select files and folders to upload - Dravik",
                       QText(texts, "All files and folders") + QStringLiteral(" (*)"), "Upload", false,
                       "client/picker" + suffix);
            // The download target: folders only, one of them.
            showPicker("Select folder to save download files - Dravik", QText(texts, "Folders") + QStringLiteral(" (*.)"),
                       "OK", true, "client/picker-download" + suffix);
        }
        // One menu for each tray state, each under its own name. Any submenu is also saved with
        // the "-sync" suffix.
        SaveMenu(client_tray::BuildMenu({false, false, false}, texts), "client/tray-logged-out" + suffix);
        SaveMenu(client_tray::BuildMenu({true, false, false}, texts), "client/tray-logged-in" + suffix);
        SaveMenu(client_tray::BuildMenu({true, true, true}, texts), "client/tray-sync-paused" + suffix);
        // The settings and version dialogs use this pass's languages and the silent desktop.
        // Afterwards the control's bus is stopped before the control leaves scope at the end of
        // the pass.
        ClientSettingsGallery(control.Languages(), desktop, suffix, loop);
        control.Bus().Stop();
    }
    // Called once after the loop: the sheet uses only fixed Latin-1 labels and bitmaps, none of
    // the language texts.
    Skins();
}
