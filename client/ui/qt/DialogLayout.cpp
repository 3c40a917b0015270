/*
 * Shared helpers for the client's Qt dialogs. They position widgets by template id, pick the
 * client font, run a dialog in a local event loop without application modality, and end every open
 * dialog at once. RunDialog and EndOpenDialogs work as a pair. A dialog run by RunDialog finishes
 * through reject, and reject ends its local loop.
 */
#include "client/ui/qt/DialogLayout.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace client_ui {

void Place(QWidget* widget, const DialogUnits& units, int id, int x, int y, int w, int h) {
    // The decimal id becomes the object name, so the widget can be found again with findChild and
    // QString::number(id).
    widget->setObjectName(QString::number(id));
    widget->setGeometry(units.Rect(x, y, w, h));
}

QFont ClientFont(double pointSize) {
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty()) families << font.family();
    // The fallback families go after the application's own, so they are used only for characters
    // the earlier families lack.
    families << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Noto Sans CJK SC");
    font.setFamilies(families);
    // A zero or negative size keeps the application font's size.
    if (pointSize > 0) font.setPointSizeF(pointSize);
    return font;
}

int RunDialog(QDialog& dialog) {
    dialog.setWindowModality(Qt::NonModal);
    // Cleared so that a result left from an earlier run is never returned.
    dialog.setResult(0);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // Turns to null if the dialog is deleted while the loop runs, and 0 is then returned instead
    // of touching it.
    QPointer<QDialog> alive(&dialog);
    // The loop runs only while the dialog is shown. A dialog already hidden after show would never
    // emit finished, and the loop would never end.
    if (dialog.isVisible()) loop.exec(QEventLoop::DialogExec);
    return alive ? dialog.result() : 0;
}

void EndOpenDialogs() {
    // A pop-up menu runs a loop of its own as well.
    for (int i = 0; i < 16; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr || !popup->close()) break;
    }
    std::vector<std::pair<int, QPointer<QDialog>>> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        int depth = 0;
        // Counts ancestors: a dialog parented to a dialog that sits on a main window gets depth 2.
        for (QWidget* up = dialog->parentWidget(); up != nullptr; up = up->parentWidget()) ++depth;
        shown.emplace_back(depth, dialog);
    }
    // Innermost first: a dialog that another one opened ends before it.
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [depth, dialog] : shown) {
        // The dialog is checked again because rejecting one dialog can close or delete others in
        // the list.
        if (dialog && dialog->isVisible()) dialog->reject();
    }
}

}  // namespace client_ui
