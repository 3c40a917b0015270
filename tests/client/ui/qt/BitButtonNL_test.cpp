// The skinned button: which bitmap each state draws, the greyed normal bitmap of a
// disabled button without its own, and the premultiplication of the layered pictures.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <vector>

#include "client/ui/qt/BitButtonNL.h"
#include "client/ui/qt/ClientResources.h"
#include "support/QtApp.h"

namespace {

// Solid gives a 40×20 pixmap of one colour, so a button sized to it is 40×20, and any pixel shows
// which bitmap drew it.
QPixmap Solid(const QColor& color) {
    QPixmap pixmap(40, 20);
    pixmap.fill(color);
    return pixmap;
}

// Centre grabs the widget and reads the pixel at half its width, two pixels down from the top
// edge.
QRgb Centre(QWidget& widget) {
    const QImage image = widget.grab().toImage();
    return image.pixel(image.width() / 2, 2);
}

}  // namespace

TEST(BitButtonFaceTest, EachStateDrawsItsBitmapOrTheNormalOne) {
    struct Case {
        const char* name;
        BitButtonBitmaps available;
        bool disabled, pressed, hover;
        BitButtonFace expected;
    };
    const BitButtonBitmaps all{true, true, true};
    const BitButtonBitmaps none{};
    // A disabled state wins over pressed and hover, and pressed wins over hover. A state without
    // its bitmap falls back to Normal, except disabled, which draws NormalGreyed.
    const Case cases[] = {
        {"normal", all, false, false, false, BitButtonFace::Normal},
        {"pressed", all, false, true, true, BitButtonFace::Pressed},
        {"pressed without its bitmap", none, false, true, false, BitButtonFace::Normal},
        {"hover", all, false, false, true, BitButtonFace::Hover},
        {"hover without its bitmap", none, false, false, true, BitButtonFace::Normal},
        {"disabled", all, true, true, true, BitButtonFace::Disabled},
        {"disabled without its bitmap", none, true, false, false, BitButtonFace::NormalGreyed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseBitButtonFace(c.available, c.disabled, c.pressed, c.hover), c.expected) << c.name;
    }
}

TEST(BitButtonTest, ADisabledButtonWithOnlyANormalBitmapDrawsItGreyed) {
    TestApp();
    CBitButtonNL button;
    ASSERT_TRUE(button.SetBitmaps(Solid(QColor(30, 120, 210))));
    button.SetShowText(false);
    button.SizeToBitmap();
    EXPECT_EQ(button.size(), QSize(40, 20));
    // Only a normal bitmap is given, so the enabled button draws it unchanged.
    EXPECT_EQ(Centre(button), QColor(30, 120, 210).rgb());

    button.setEnabled(false);
    EXPECT_EQ(button.CurrentFace(), BitButtonFace::NormalGreyed);
    const QRgb greyed = Centre(button);
    // Equal red, green and blue mean the normal bitmap was drawn in grey.
    EXPECT_EQ(qRed(greyed), qGreen(greyed));
    EXPECT_EQ(qGreen(greyed), qBlue(greyed));
    EXPECT_NE(greyed, QColor(30, 120, 210).rgb());
}

TEST(BitButtonTest, StatesDrawTheirOwnBitmaps) {
    TestApp();
    CBitButtonNL button;
    // With four bitmaps, red is drawn at rest, green when down and yellow when disabled.
    ASSERT_TRUE(button.SetBitmaps(Solid(Qt::red), Solid(Qt::green), Solid(Qt::blue), Solid(Qt::yellow)));
    button.SetShowText(false);
    button.SizeToBitmap();
    EXPECT_EQ(Centre(button), QColor(Qt::red).rgb());
    button.setDown(true);
    EXPECT_EQ(Centre(button), QColor(Qt::green).rgb());
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(Centre(button), QColor(Qt::yellow).rgb());
}

TEST(BitButtonTest, WithoutANormalBitmapEveryBitmapIsReleased) {
    TestApp();
    CBitButtonNL button;
    ASSERT_TRUE(button.SetBitmaps(Solid(Qt::red), Solid(Qt::green)));
    // An empty normal bitmap makes SetBitmaps fail and drop every bitmap, including the earlier
    // pressed one.
    EXPECT_FALSE(button.SetBitmaps(QPixmap(), Solid(Qt::green), Solid(Qt::blue)));
    button.setDown(true);
    // The pressed bitmap went with the others: a pressed button has none of its own.
    EXPECT_EQ(button.CurrentFace(), BitButtonFace::Normal);
    // Without bitmaps, the button reports a size hint of 75×23 rather than a bitmap's size.
    EXPECT_EQ(button.sizeHint(), QSize(75, 23));
}

TEST(BitButtonTest, TextColoursFollowTheState) {
    TestApp();
    CBitButtonNL button;
    button.SetTextColors(Qt::white, Qt::yellow);
    button.SetPressedTextColor(Qt::cyan);
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::white));
    button.setDown(true);
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::cyan));
    button.setDown(false);
    button.setEnabled(false);
    // A disabled button draws its text in 0xa0a0a0 grey. After SetDisabledText(false) it keeps its
    // normal colour.
    EXPECT_EQ(button.CurrentTextColor(), QColor(0xa0, 0xa0, 0xa0));
    button.SetDisabledText(false);
    EXPECT_EQ(button.CurrentTextColor(), QColor(Qt::white));
}

TEST(BitButtonTest, TheClientsButtonBitmapsExist) {
    TestApp();
    for (int id : {208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 219, 220, 221, 222, 223, 224, 225, 226, 227,
                   228, 229, 203, 128, 197, 198}) {
        EXPECT_FALSE(client_ui::Bitmap(id).isNull()) << id;
    }
    // An id that has no bitmap gives a null pixmap.
    EXPECT_TRUE(client_ui::Bitmap(9999).isNull());
}

TEST(PremultiplyAlphaTest, ColoursAreMultipliedByAlphaAndOnlyBlue255KeepsItsAlpha) {
    // Pixels as blue, green, red, alpha.
    std::vector<std::uint8_t> pixels = {
        100, 200, 50, 0,     // blue not 255: made opaque, colours unchanged
        255, 100, 40, 128,   // blue 255: alpha kept, colours multiplied
        255, 255, 255, 0,    // blue 255, transparent: black and transparent
        10, 20, 30, 255,     // opaque: unchanged
    };
    // 255,100,40,128 becomes 128,50,20,128, because each colour is multiplied by 128/255.
    // 100*128/255 is 50.2 and 40*128/255 is 20.1.
    PremultiplyAlpha(pixels.data(), 4);
    const std::vector<std::uint8_t> expected = {100, 200, 50, 255, 128, 50, 20, 128, 0, 0, 0, 0, 10, 20, 30, 255};
    EXPECT_EQ(pixels, expected);

    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(40, 100, 255, 128));
    image.setPixel(1, 0, qRgba(30, 20, 10, 0));
    ASSERT_TRUE(PremultiplyAlpha(image));
    // qRgba(40,100,255,128) is stored as blue 255, green 100, red 40, so it follows the rule for
    // blue 255 and becomes qRgba(20,50,128,128). The second pixel's blue is 10, so it is made
    // opaque with its colours kept.
    EXPECT_EQ(image.pixel(0, 0), qRgba(20, 50, 128, 128));
    EXPECT_EQ(image.pixel(1, 0), qRgba(30, 20, 10, 255));
    QImage eightBit(2, 1, QImage::Format_Indexed8);
    // An indexed 8-bit image has no alpha bytes to premultiply, and the call reports false.
    EXPECT_FALSE(PremultiplyAlpha(eightBit));
}
