/*
 * Skins dialog buttons with one of two bitmap sets and sizes them so the label fits: the width is
 * the larger of the bitmap's width and the text plus 24 pixels, so an 80-pixel bitmap with
 * 70-pixel text gives 94, while the height stays the bitmap's.
 */
#include "client/ui/qt/DialogButtons.h"

#include <QFontMetrics>

#include <algorithm>

#include "client/ui/qt/BitButtonNL.h"

void SkinDialogButton(CBitButtonNL& button, DialogButtonKind kind, const QString& text) {
    if (kind == DialogButtonKind::Primary) {
        SkinButton(button, 209, 208, 211, 210, text);
    } else {
        SkinButton(button, 213, 212, 215, 214, text);
    }
    SetDialogButtonText(button, text);
}

void SetDialogButtonText(CBitButtonNL& button, const QString& text) {
    button.setText(text);
    const int bitmapWidth = button.sizeHint().width();
    const int textWidth = QFontMetrics(button.font()).horizontalAdvance(text) + 24;
    button.setMinimumWidth(std::max(bitmapWidth, textWidth));
    button.setFixedHeight(button.sizeHint().height());
}
