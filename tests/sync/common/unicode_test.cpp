/*
 * Tests the converters between UTF-8 and UTF-16: exact round trips including a surrogate pair and
 * the highest code point, strict refusal of malformed input with the output cleared, length limits
 * that end input mid-sequence, stopping at the first zero unit, the alert lines logged for bad
 * input, the one-character decoder, and the lenient conversions that put U+FFFD in place of bad
 * input instead of failing. Outputs start as "stale", so the tests also show that a conversion
 * replaces what the caller passed rather than appending to it.
 */
#include "sync/common/unicode.h"

#include <gtest/gtest.h>

#include "support/synclogcapture.h"

namespace {

// Builds a byte string from numeric values, so bytes above 0x7F are written without narrowing
// warnings.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

struct RoundTrip {
    std::u16string wide;
    std::string utf8;
};

TEST(UnicodeTest, ConvertsBothWays) {
    const RoundTrip cases[] = {
        {u"A\u00E9\u4E2D", Bytes({0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD})},
        {u"\xD83D\xDE00", Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {u"\U0010FFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {u"", ""},
    };
    // Each case is converted both ways with the same pair, and both outputs start non-empty so a
    // result appended to old contents fails the equality.
    for (const RoundTrip& c : cases) {
        std::string utf8 = "stale";
        EXPECT_TRUE(UTF16toUTF8(c.wide, utf8));
        EXPECT_EQ(utf8, c.utf8);
        std::u16string wide = u"stale";
        EXPECT_TRUE(UTF8toUTF16(c.utf8, wide));
        EXPECT_EQ(wide, c.wide);
    }
}

// Three shapes of unpaired surrogate: a low one alone, a high one followed by an ordinary letter,
// and a high one at the very end.
TEST(UnicodeTest, RefusesUnpairedSurrogatesAndLogsTheAddress) {
    LogCapture log;
    const std::u16string bad[] = {std::u16string(1, u'\xDC00'), std::u16string{u'\xD800', u'A'},
                                  std::u16string(1, u'\xD800')};
    for (const std::u16string& text : bad) {
        std::string out = "stale";
        EXPECT_FALSE(UTF16toUTF8(text, out));
        // On failure the output is emptied, neither left partly converted nor holding the old
        // text.
        EXPECT_TRUE(out.empty());
    }
    const std::vector<std::string> lines = log.Lines();
    // One alert per failed call; only the first line's form is checked: a fixed prefix, the
    // bracketed text, then the source name and position where the error was raised.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("ALERT: UTF16toUTF8 error![[", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("]] filepath:unicode line:194"), std::string::npos) << lines[0];
}

TEST(UnicodeTest, RefusesMalformedUtf8) {
    const std::string bad[] = {
        Bytes({0xC3, 0x28}),              // bad continuation byte
        Bytes({0xF4, 0x90, 0x80, 0x80}),  // above U+10FFFF
        Bytes({0xC0, 0x80}),              // overlong zero
        Bytes({0xE0, 0x80, 0xAF}),        // overlong '/'
        Bytes({0xED, 0xA0, 0x80}),        // encoded surrogate
        Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),  // five-byte form
        Bytes({0x80}),                    // lone continuation byte
        Bytes({0x41, 0xE4, 0xB8}),        // cut short at the end
    };
    // PrintToString shows the raw bytes of the failing case, which would otherwise print as
    // unreadable characters.
    for (const std::string& text : bad) {
        std::u16string out = u"stale";
        EXPECT_FALSE(UTF8toUTF16(text, out)) << testing::PrintToString(text);
        EXPECT_TRUE(out.empty());
    }
}

TEST(UnicodeTest, HonoursLengthOnBothSides) {
    // A sequence cut by the length fails instead of reading past it.
    const std::string chinese = Bytes({0xE4, 0xB8, 0xAD});
    std::u16string wide;
    // Two of the three bytes of a three-byte sequence: the length is taken as the end of input, so
    // the sequence is incomplete rather than completed from the buffer.
    EXPECT_FALSE(UTF8toUTF16(chinese.data(), 2, wide));
    EXPECT_TRUE(UTF8toUTF16("ABC", 2, wide));
    EXPECT_EQ(wide, u"AB");
    // A surrogate pair cut by the length is unpaired.
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    std::string utf8;
    // With length 1 only the high surrogate is seen, so the pair counts as unpaired.
    EXPECT_FALSE(UTF16toUTF8(pair, 1, utf8));
    EXPECT_TRUE(UTF16toUTF8(u"XYZ", 2, utf8));
    EXPECT_EQ(utf8, "XY");
    // Without a length the array is read to its terminating zero, so the whole pair converts.
    EXPECT_TRUE(UTF16toUTF8(pair, utf8));
    EXPECT_EQ(utf8, Bytes({0xF0, 0x9F, 0x98, 0x80}));
}

TEST(UnicodeTest, StopsAtTheFirstZero) {
    std::string utf8;
    // The zero unit ends the conversion even though the string's size goes past it; in the UTF-8
    // case the invalid 0xFF after the zero is never looked at, so the call still succeeds.
    EXPECT_TRUE(UTF16toUTF8(std::u16string(u"ab\0cd", 5), utf8));
    EXPECT_EQ(utf8, "ab");
    std::u16string wide;
    EXPECT_TRUE(UTF8toUTF16(std::string("ab\0\xFF", 4), wide));
    EXPECT_EQ(wide, u"ab");
    // A null pointer with length 0, and a null UTF-16 pointer, both count as empty input and
    // succeed with empty output.
    EXPECT_TRUE(UTF8toUTF16(nullptr, 0, wide));
    EXPECT_TRUE(wide.empty());
    EXPECT_TRUE(UTF16toUTF8(static_cast<const char16_t*>(nullptr), utf8));
    EXPECT_TRUE(utf8.empty());
}

TEST(UnicodeTest, LogsMalformedUtf8Escaped) {
    LogCapture log;
    std::u16string out;
    EXPECT_FALSE(UTF8toUTF16(Bytes({'a', 0xC3, 0x28, '\n', 0xE4, 0xB8, 0xAD}), out));
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // In the logged copy printable ASCII stays, the invalid lead byte and the newline become \xNN,
    // the '(' that failed as a continuation byte stays itself, and the valid three-byte character
    // is copied as its raw bytes.
    EXPECT_EQ(lines[0], "ALERT: UTF8toUTF16 error![[a\\xC3(\\x0A\xE4\xB8\xAD]] filepath:unicode line:448");
}

TEST(UnicodeTest, DecodesOneCharacterStrictly) {
    std::uint32_t cp = 0;
    int units = 0;
    const std::string smile = Bytes({0xF0, 0x9F, 0x98, 0x80});
    const auto* p = reinterpret_cast<const unsigned char*>(smile.data());
    // Returns the bytes used and sets the code point and the UTF-16 units it needs: a four-byte
    // character needs two units, a surrogate pair.
    EXPECT_EQ(DecodeUTF8Char(p, 4, cp, units), 4);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(units, 2);
    // With three of the four bytes available it returns 0 instead of reading past the limit; 0 is
    // the failure value.
    EXPECT_EQ(DecodeUTF8Char(p, 3, cp, units), 0);
    const std::string overlong = Bytes({0xC1, 0xBF});
    // A 0xC1 lead byte can only begin an overlong two-byte form, so it is refused even with both
    // bytes present.
    EXPECT_EQ(DecodeUTF8Char(reinterpret_cast<const unsigned char*>(overlong.data()), 2, cp, units), 0);
}

TEST(UnicodeTest, AnsiConversionsAreLenient) {
    // Unlike UTF8toUTF16, an invalid byte becomes U+FFFD and conversion carries on; a zero byte
    // still ends the text.
    EXPECT_EQ(BaseFunc::AnsiToWide(Bytes({'a', 0xFF, 'b'})), u"a\uFFFDb");
    EXPECT_EQ(BaseFunc::AnsiToWide(std::string("ab\0cd", 5)), u"ab");
    // The narrow form here is UTF-8: the character comes out as its three UTF-8 bytes.
    EXPECT_EQ(BaseFunc::WideToAnsi(u"\u4E2D"), Bytes({0xE4, 0xB8, 0xAD}));
    // A lone surrogate likewise becomes the UTF-8 bytes of U+FFFD instead of failing.
    EXPECT_EQ(BaseFunc::WideToUtf8(std::u16string{u'x', u'\xDC00'}), Bytes({'x', 0xEF, 0xBF, 0xBD}));
}

}  // namespace
