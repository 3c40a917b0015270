/*
 * Shows the client's icon in the desktop notification area through QSystemTrayIcon and relays its
 * clicks and menu choices, as posted platform messages, to a window instead of handling them here.
 * AddIcon records that the icon is wanted, and a timer running every two seconds shows it later if
 * no notification area was available at first. ShowMenu builds a new popup each time, replacing
 * any earlier one, and each entry posts its id as a command message.
 */
#include "client/ui/qt/QtClientTray.h"

#include <QCursor>

#include "client/ui/qt/ClientResources.h"

using namespace client_tray;

QtClientTray::QtClientTray() {
    icon_.setIcon(client_ui::Icon(client_ui::kIconClient));
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        std::intptr_t mouse = 0;
        // A left click maps to a left-button-up message and the context request to a
        // right-button-up message. Any other activation, such as a double click, posts nothing.
        if (reason == QSystemTrayIcon::Trigger) mouse = kWmLButtonUp;
        else if (reason == QSystemTrayIcon::Context) mouse = kWmRButtonUp;
        // Nothing is posted until notify_ names a window.
        if (mouse != 0 && notify_ != plat::kNoWindow) plat::PostMessage(notify_, WM_CLIENT_TRAY_NOTIFY, 128, mouse);
    });
    // A notification area that starts (or restarts) later gets the icon.
    connect(&hostWatch_, &QTimer::timeout, this, [this] {
        if (wanted_ && !icon_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
    });
    hostWatch_.start(2000);
}

QtClientTray::~QtClientTray() {
    // Checked first, because the menu may already have deleted itself after hiding.
    if (menu_) delete menu_.data();
    icon_.hide();
}

bool QtClientTray::AddIcon(const std::string& tip) {
    wanted_ = true;
    icon_.setToolTip(QString::fromStdString(tip));
    // wanted_ stays set when this returns false, so hostWatch_ shows the icon once a notification
    // area appears.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    icon_.show();
    return true;
}

void QtClientTray::SetTip(const std::string& tip) { icon_.setToolTip(QString::fromStdString(tip)); }

void QtClientTray::ShowBalloon(const Balloon& balloon) {
    // Skipped while the icon is hidden or the desktop cannot show messages. Balloon icons other
    // than Info and Error show no icon.
    if (!icon_.isVisible() || !QSystemTrayIcon::supportsMessages()) return;
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    if (balloon.icon == BalloonIcon::Info) icon = QSystemTrayIcon::Information;
    if (balloon.icon == BalloonIcon::Error) icon = QSystemTrayIcon::Critical;
    icon_.showMessage(QString::fromStdString(balloon.title), QString::fromStdString(balloon.text), icon,
                      static_cast<int>(balloon.timeoutMs));
}

void QtClientTray::ClearBalloon() {
    // An empty message withdraws the one shown, where the desktop allows it.
    if (icon_.isVisible() && QSystemTrayIcon::supportsMessages()) icon_.showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
}

void QtClientTray::RemoveIcon() {
    // Clearing wanted_ stops hostWatch_ from showing the icon again.
    wanted_ = false;
    icon_.hide();
}

QMenu* QtClientTray::MakeMenu(const std::vector<MenuItem>& items, plat::WindowId target, QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const MenuItem& item : items) {
        if (item.separator()) {
            menu->addSeparator();
        } else if (!item.submenu.empty()) {
            // Submenus are built recursively and parented to their menu, so they are deleted with
            // it.
            QMenu* sub = MakeMenu(item.submenu, target, menu);
            sub->setTitle(QString::fromStdString(item.text));
            menu->addMenu(sub);
        } else {
            QAction* action = menu->addAction(QString::fromStdString(item.text));
            action->setObjectName(QString::number(item.id));
            action->setEnabled(item.enabled);
            if (item.bitmap != 0) action->setIcon(client_ui::Icon(item.bitmap));
            // target and id are copied into the lambda, so it stays valid after the items vector
            // is gone.
            const std::uint32_t id = item.id;
            QObject::connect(action, &QAction::triggered, menu,
                             [target, id] { plat::PostMessage(target, kWmCommand, id, 0); });
        }
    }
    return menu;
}

void QtClientTray::ShowMenu(const std::vector<MenuItem>& items, plat::WindowId target) {
    if (menu_) delete menu_.data();
    menu_ = MakeMenu(items, target, nullptr);
    menu_->setObjectName(QString::number(kTrayMenuId));
    // The menu deletes itself once hidden, whether or not an entry was chosen.
    connect(menu_.data(), &QMenu::aboutToHide, menu_.data(), &QObject::deleteLater);
    menu_->popup(QCursor::pos());
    menu_->activateWindow();
}
