/*
 * Connects the client's core to the Qt desktop: message boxes and opening addresses or folders,
 * the toolkit's language following the bus, and one modeless dialog per window kind.
 * QtWindowOpeners builds each dialog, along with a Keep that holds the services the dialog
 * borrows, and hands both to Show. Show records the dialog in running_ and frees the Keep only
 * once the dialog is destroyed. When a dialog finishes, Closed takes it out of running_, parks it
 * in closing_ until its deferred deletion, and reports the kind through closed_. The destructor
 * deletes whatever is still running or parked.
 */
#include "client/desktop/QtClientWindows.h"

#include <QCoreApplication>

#include <QMessageBox>

#include "client/local/ClientControl.h"
#include "client/ui/qt/AboutDlg.h"
#include "client/ui/qt/ClientResources.h"
#include "client/ui/ClientServices.h"
#include "client/ui/ClientSettingsPorts.h"
#include "client/ui/qt/ConfigureDlg.h"
#include "client/ui/qt/DialogLayout.h"
#include "client/ui/qt/LoginDlg.h"
#include "client/ui/qt/MainDlg.h"
#include "client/ui/qt/TransferListDlg.h"
#include "client/ui/UiTexts.h"
#include "client/ui/qt/VersionUpdateDlg.h"
#include "platform/qt/DesktopOpen.h"
#include "platform/qt/ToolkitLanguage.h"
#include "platform/userdirs.h"

void QtClientDesktop::MessageBox(const std::string& caption, const std::string& text, BoxIcon icon) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);  // texts may carry names from outside (paths, server answers)
    box.setText(QString::fromStdString(text));
    box.setWindowIcon(client_ui::Icon(client_ui::kIconClient));
    box.setIcon(icon == BoxIcon::Information   ? QMessageBox::Information
                : icon == BoxIcon::Exclamation ? QMessageBox::Warning
                                               : QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    // Without a modal loop: the tray and the windows answer while the box shows.
    client_ui::RunDialog(box);
}

void QtClientDesktop::OpenAddress(const std::string& url, std::function<void()> failed) {
    // Only web addresses reach the desktop's browser.
    const std::string address = WebAddressOf(url);
    // An address is opened only when WebAddressOf gives it back unchanged, so an address it
    // rewrites or rejects goes to `failed` instead of the browser.
    if (address.empty() || address != url) {
        if (failed) failed();
        return;
    }
    // An empty `failed` is replaced by a no-op, so the reporting call always gets something
    // callable.
    plat::qt::OpenAddressReported(address, &watches_, failed ? std::move(failed) : [] {});
}

void QtClientDesktop::OpenFolder(const std::string& path, std::function<void()> failed) {
    plat::qt::OpenLocalPathReported(path, &watches_, failed ? std::move(failed) : [] {});
}

void QtClientDesktop::EndDialogs() { client_ui::EndOpenDialogs(); }

QtToolkitLanguage::QtToolkitLanguage(ClientControl& control) : control_(control) {
    // The toolkit takes the current language before listening, so it starts right even if no
    // change message ever comes.
    plat::qt::UseToolkitLanguage(control_.Languages().GetCurrentCode());
    control_.Bus().AddListener(this);
}

// Once RemoveListener returns, no handler of this object runs, so the bus can't call into it after
// destruction.
QtToolkitLanguage::~QtToolkitLanguage() { control_.Bus().RemoveListener(this); }

void QtToolkitLanguage::OnLanguageChanged(const std::string& languageCode) {
    // This runs on the bus's dispatch thread. The code is copied into a queued call, which runs
    // later on the application object's thread after the bus payload is gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [languageCode] { plat::qt::UseToolkitLanguage(languageCode); },
        Qt::QueuedConnection);
}

QtWindowOpeners::QtWindowOpeners(ClientControl& control, Config& config, const UiTexts& texts, ClientDesktop& desktop,
                                 std::string version)
    : control_(control), config_(config), texts_(texts), desktop_(desktop), version_(std::move(version)) {}

QtWindowOpeners::~QtWindowOpeners() {
    // The windows go before what they use (the controller outlives the openers).
    std::vector<QPointer<QDialog>> all = std::move(closing_);
    for (auto& [kind, open] : running_) all.push_back(open);
    running_.clear();
    // A null QPointer (a dialog already deleted by deleteLater) makes this a delete of null, which
    // does nothing.
    for (QPointer<QDialog>& dialog : all) delete dialog.data();
}

void QtWindowOpeners::Show(ClientWindow kind, QDialog* dialog, std::unique_ptr<Keep> keep) {
    // What the window uses goes only after the window itself.
    std::shared_ptr<Keep> held(std::move(keep));
    // The lambda's copy of the shared pointer lives as long as this connection, so the Keep is
    // freed only when the dialog is destroyed.
    QObject::connect(dialog, &QObject::destroyed, [held] {});
    // There is one entry per kind, so a later Show of the same kind replaces the tracked pointer.
    running_[kind] = dialog;
    // done() and the other closing paths emit finished, and every one of them ends up in Closed.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, kind, dialog] { Closed(kind, dialog); });
    // Modeless: the tray, its menu and the other windows keep answering.
    dialog->setWindowModality(Qt::NonModal);
    dialog->setResult(0);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void QtWindowOpeners::Closed(ClientWindow kind, QDialog* dialog) {
    const auto it = running_.find(kind);
    // A finished signal from a dialog that is no longer the tracked one for its kind is ignored.
    if (it == running_.end() || it->second.data() != dialog) return;
    running_.erase(it);
    // Entries already deleted are dropped first, so closing_ does not grow with every window
    // closed.
    std::erase_if(closing_, [](const QPointer<QDialog>& gone) { return gone.isNull(); });
    // It is parked here until deleteLater runs, so the destructor can still delete it if the event
    // loop never gets that far.
    closing_.push_back(dialog);
    // Deleted later: the signal may come from one of the window's own handlers.
    dialog->deleteLater();
    if (closed_) closed_(kind);
}

namespace {

struct BrowserKeep final : QtWindowOpeners::Keep {
    explicit BrowserKeep(ClientControl& control) : services(control) {}
    ControlServices services;
};

struct SettingsKeep final : QtWindowOpeners::Keep {
    SettingsKeep(ClientControl& control, Config& config, const std::string& configPath, AutoStartEntry entry,
                 const std::string& version)
        : ports(control, config, configPath, std::move(entry), version), facade(&control) {}
    ClientSettingsPorts ports;
    ClientControlFacade facade;
};

}  // namespace

void QtWindowOpeners::OpenLoginDialog() {
    auto* dialog = new CLoginDlg(control_, config_, texts_, desktop_);
    // A login dialog that fails to start is deleted at once, and closed_ still reports Login as
    // ended, so the caller doesn't wait on a window that never showed.
    if (!dialog->Start()) {
        delete dialog;
        if (closed_) closed_(ClientWindow::Login);
        return;
    }
    Show(ClientWindow::Login, dialog);
}

void QtWindowOpeners::OpenAbout() { Show(ClientWindow::About, new CAboutDlg(texts_, version_)); }

void QtWindowOpeners::OpenMainWindow() {
    auto keep = std::make_unique<BrowserKeep>(control_);
    // The browser's Transfer List goes to the tray window, which opens the transfer list
    // or raises the one open.
    auto* dialog = new CMainDlg(keep->services, transferListCommand_, nullptr, loginCommand_);
    Show(ClientWindow::MainWindow, dialog, std::move(keep));
}

void QtWindowOpeners::OpenTransferList() {
    auto keep = std::make_unique<BrowserKeep>(control_);
    auto* dialog = new CTransferListDlg(keep->services);
    Show(ClientWindow::TransferList, dialog, std::move(keep));
}

void QtWindowOpeners::SetPlaces(std::string configPath, std::string dataFolder, std::string exePath) {
    configPath_ = std::move(configPath);
    dataFolder_ = std::move(dataFolder);
    exePath_ = std::move(exePath);
}

std::string QtWindowOpeners::Translate(const std::string& key) const { return texts_.Text(key); }

VersionUpdate::Options QtWindowOpeners::VersionOptions(bool automatic) const {
    VersionUpdate::Options options;
    // An empty configured update site falls back to Config::kDefaultUpdateSite.
    options.updateSite = config_.UpdateSiteAddress.empty() ? Config::kDefaultUpdateSite : config_.UpdateSiteAddress;
    options.baseFolder = dataFolder_;
    options.fileVersion = version_;
    options.automatic = automatic;
    return options;
}

void QtWindowOpeners::OpenSettings() {
    // With no executable path set through SetPlaces, auto-start uses plat::ExecutablePath().
    auto keep = std::make_unique<SettingsKeep>(
        control_, config_, configPath_,
        AutoStartEntry(exePath_.empty() ? plat::ExecutablePath() : exePath_, plat::ConfigHome()), version_);
    const auto translate = [this](const std::string& key) { return Translate(key); };
    auto* dialog = new CConfigureDlg(
        keep->ports, desktop_,
        [this, translate](QWidget* parent) {
            // The manual check needs a running message loop; without one, the button does nothing.
            if (plat::MessageLoop* loop = plat::MessageLoop::Current()) {
                RunManualVersionCheck(parent, VersionOptions(false), translate, *loop, desktop_);
            }
        },
        &keep->facade);
    Show(ClientWindow::Settings, dialog, std::move(keep));
}

int QtWindowOpeners::RunVersionCheck(bool automatic) {
    // It is cleared first, so a run that finds no update leaves no installer path from an earlier
    // run.
    installerPath_.clear();
    plat::MessageLoop* loop = plat::MessageLoop::Current();
    // Without a current message loop, no dialog can run, and the check ends with nothing to do.
    if (loop == nullptr) return VersionUpdate::EndNothingToDo;
    return RunVersionDialog(nullptr, VersionOptions(automatic), [this](const std::string& key) { return Translate(key); },
                            *loop, installerPath_);
}

QDialog* QtWindowOpeners::Running(ClientWindow window) const {
    const auto it = running_.find(window);
    return it == running_.end() ? nullptr : it->second.data();
}

void QtWindowOpeners::Raise(ClientWindow window) {
    if (QDialog* dialog = Running(window)) {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}

void QtWindowOpeners::Close(ClientWindow window) {
    QDialog* dialog = Running(window);
    if (dialog == nullptr) return;
    // The dialogs the window opened end first, innermost first (an input box, a picker, a
    // message box, a version check whose download is cancelled), so no loop of theirs
    // keeps running after the window.
    QList<QDialog*> children = dialog->findChildren<QDialog*>();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        // Each child is guarded, since rejecting one dialog may delete another one later in the
        // list, and only visible dialogs are rejected.
        if (QPointer<QDialog> child(*it); child && child->isVisible()) child->reject();
    }
    // done(0) emits finished, so Closed removes the window from running_ and schedules its
    // deletion.
    dialog->done(0);
}
