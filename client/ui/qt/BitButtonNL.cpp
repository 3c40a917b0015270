/*
 * A push button drawn from up to four bitmaps (normal, pressed, hover, disabled) with optional
 * centred text, plus helpers that pick the face to show and derive a greyed face. Setters store a
 * style value, then either repaint at once or schedule an update through Changed. paintEvent draws
 * the chosen bitmap stretched over the button, then the text in the current state's colour, then
 * an optional focus frame. SkinButton applies the common look: bitmaps by id, white text shifted
 * one pixel while pressed, and a size taken from the bitmap.
 */
#include "client/ui/qt/BitButtonNL.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "client/ui/qt/ClientResources.h"

// States rank disabled, pressed, hover, normal; a state whose bitmap is missing falls back to the
// normal face, except disabled, which uses the greyed copy of the normal bitmap.
BitButtonFace ChooseBitButtonFace(const BitButtonBitmaps& available, bool disabled, bool pressed, bool hover) {
    if (disabled) return available.disabled ? BitButtonFace::Disabled : BitButtonFace::NormalGreyed;
    if (pressed) return available.pressed ? BitButtonFace::Pressed : BitButtonFace::Normal;
    if (hover) return available.hover ? BitButtonFace::Hover : BitButtonFace::Normal;
    return BitButtonFace::Normal;
}

QImage GreyedBitmap(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Greys and lightens at once: a grey level g maps to 128 + g/2, so black becomes 128
            // and white stays 255; alpha is kept.
            const int grey = 128 + qGray(line[x]) / 2;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    return out;
}

void PremultiplyAlpha(std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* pixel = pixels + i * 4;
        if (pixel[0] != 255) pixel[3] = 255;
        // Integer scaling by alpha/255: a colour byte of 200 with alpha 128 becomes 200 * 128 /
        // 255 = 100.
        for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(pixel[c] * pixel[3] / 255);
    }
}

bool PremultiplyAlpha(QImage& image) {
    // ARGB32 and RGB32 keep each pixel as one 32-bit word: blue, green, red, alpha in
    // memory on this (little-endian) machine.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32) return false;
    // Other formats are left untouched and reported with false; each row is handed over with the
    // image width as its pixel count.
    for (int y = 0; y < image.height(); ++y)
        PremultiplyAlpha(image.scanLine(y), static_cast<std::size_t>(image.width()));
    return true;
}

// font_ starts as a copy of the widget's font and is what paintEvent draws the text with; the
// hover attribute makes Qt send the enter and leave events that keep hover_ current.
CBitButtonNL::CBitButtonNL(QWidget* parent) : QPushButton(parent), font_(font()) {
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover, true);
    setFocusPolicy(Qt::StrongFocus);
}

// With repaint true the button paints immediately; otherwise update() queues one paint, which
// merges several setter calls.
void CBitButtonNL::Changed(bool repaint) {
    if (repaint) this->repaint();
    else update();
}

bool CBitButtonNL::SetBitmaps(const QPixmap& normal, const QPixmap& pressed, const QPixmap& hover,
                              const QPixmap& disabled, bool repaint) {
    // All faces are cleared first, so a call with a null normal bitmap leaves the button with no
    // bitmap at all.
    normal_ = pressed_ = hoverBitmap_ = disabled_ = greyed_ = QPixmap();
    if (normal.isNull()) {
        Changed(repaint);
        return false;
    }
    normal_ = normal;
    pressed_ = pressed;
    hoverBitmap_ = hover;
    disabled_ = disabled;
    greyed_ = QPixmap::fromImage(GreyedBitmap(normal.toImage()));
    // sizeHint is taken from the normal bitmap, so layouts must be told it changed.
    updateGeometry();
    Changed(repaint);
    return true;
}

bool CBitButtonNL::SetBitmapIds(int normal, int pressed, int hover, int disabled, bool repaint) {
    // An id of 0 stands for no bitmap for that state.
    auto load = [](int id) { return id != 0 ? client_ui::Bitmap(id) : QPixmap(); };
    return SetBitmaps(load(normal), load(pressed), load(hover), load(disabled), repaint);
}

void CBitButtonNL::SizeToBitmap() {
    // Uses the device-independent size, so a pixmap rendered for a high-density screen does not
    // make the button larger.
    if (!normal_.isNull()) resize(normal_.deviceIndependentSize().toSize());
}

void CBitButtonNL::SetShowText(bool show, bool repaint) {
    showText_ = show;
    Changed(repaint);
}

void CBitButtonNL::SetBold(bool bold, bool repaint) {
    font_.setWeight(bold ? QFont::Bold : QFont::Normal);
    Changed(repaint);
}

void CBitButtonNL::SetFontName(const QString& face, bool repaint) {
    font_.setFamily(face);
    Changed(repaint);
}

void CBitButtonNL::SetUnderline(bool underline, bool repaint) {
    font_.setUnderline(underline);
    Changed(repaint);
}

void CBitButtonNL::SetItalic(bool italic, bool repaint) {
    font_.setItalic(italic);
    Changed(repaint);
}

void CBitButtonNL::SetFontSize(int points, bool repaint) {
    if (points > 0) font_.setPointSize(points);
    Changed(repaint);
}

void CBitButtonNL::SetButtonFont(const QFont& font, bool repaint) {
    font_ = font;
    Changed(repaint);
}

void CBitButtonNL::SetPressedShift(bool shift, int x, int y, bool repaint) {
    pressedShift_ = shift;
    shiftX_ = x;
    shiftY_ = y;
    Changed(repaint);
}

void CBitButtonNL::SetTextColors(const QColor& normal, const QColor& hover, bool repaint) {
    textNormal_ = normal;
    textHover_ = hover;
    Changed(repaint);
}

void CBitButtonNL::SetPressedTextColor(const QColor& color, bool repaint) {
    textPressed_ = color;
    Changed(repaint);
}

void CBitButtonNL::SetDisabledText(bool disabledStyle, bool repaint) {
    disabledText_ = disabledStyle;
    Changed(repaint);
}

void CBitButtonNL::SetFocusRect(bool draw, bool repaint) {
    focusRect_ = draw;
    Changed(repaint);
}

void CBitButtonNL::SetHoverCursor(const QCursor& cursor) { setCursor(cursor); }

BitButtonFace CBitButtonNL::CurrentFace() const {
    BitButtonBitmaps available;
    available.pressed = !pressed_.isNull();
    available.hover = !hoverBitmap_.isNull();
    available.disabled = !disabled_.isNull();
    return ChooseBitButtonFace(available, !isEnabled(), isDown(), hover_);
}

QColor CBitButtonNL::CurrentTextColor() const {
    if (!isEnabled()) return disabledText_ ? QColor(0xa0, 0xa0, 0xa0) : textNormal_;
    // While pressed, the pressed colour wins when one was set; otherwise the colour is whatever
    // hover or normal would give.
    if (isDown()) return textPressed_.value_or(hover_ ? textHover_ : textNormal_);
    return hover_ ? textHover_ : textNormal_;
}

QSize CBitButtonNL::sizeHint() const {
    if (!normal_.isNull()) return normal_.deviceIndependentSize().toSize();
    return QSize(75, 23);
}

void CBitButtonNL::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QPushButton::enterEvent(event);
}

void CBitButtonNL::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void CBitButtonNL::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    DrawBitmap(painter);
    DrawText(painter);
    if (focusRect_ && hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The focus frame is inset 3 pixels from each edge so it lies inside the bitmap.
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void CBitButtonNL::DrawBitmap(QPainter& painter) {
    const QPixmap* picture = &normal_;
    switch (CurrentFace()) {
        case BitButtonFace::Pressed: picture = &pressed_; break;
        case BitButtonFace::Hover: picture = &hoverBitmap_; break;
        case BitButtonFace::Disabled: picture = &disabled_; break;
        case BitButtonFace::NormalGreyed: picture = &greyed_; break;
        case BitButtonFace::Normal: break;
    }
    // The chosen face is stretched over the whole button rectangle; a null face draws nothing.
    if (!picture->isNull()) painter.drawPixmap(rect(), *picture);
}

void CBitButtonNL::DrawText(QPainter& painter) {
    if (!showText_ || text().isEmpty()) return;
    QRect area = rect();
    // Only the text moves while pressed; the bitmap stays in place.
    if (pressedShift_ && isDown()) area.translate(shiftX_, shiftY_);
    painter.setFont(font_);
    painter.setPen(CurrentTextColor());
    painter.drawText(area, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

void SkinButton(CBitButtonNL& button, int normal, int pressed, int hover, int disabled, const QString& text) {
    // Each step passes repaint false; setText and the final resize schedule the paint anyway.
    button.SetBitmapIds(normal, pressed, hover, disabled, false);
    button.SetTextColors(Qt::white, Qt::white, false);
    button.SetPressedShift(true, 1, 1, false);
    button.setText(text);
    button.SizeToBitmap();
}
