#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using plat::Utf16ToUtf8;
using plat::Utf8ToUtf16;

struct GoodPair {
    std::u16string utf16;
    std::string utf8;
};

TEST(TextTest, ConvertsBothWaysExactly) {
    const std::vector<GoodPair> cases = {
        {u"A\u00E9\u4E2D", "\x41\xC3\xA9\xE4\xB8\xAD"},
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
        {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"", ""},
    };
    for (const auto& c : cases) {
        std::string utf8;
        EXPECT_TRUE(Utf16ToUtf8(c.utf16, utf8));
        EXPECT_EQ(utf8, c.utf8);
        std::u16string utf16;
        EXPECT_TRUE(Utf8ToUtf16(c.utf8, utf16));
        EXPECT_EQ(utf16, c.utf16);
        EXPECT_TRUE(plat::IsValidUtf8(c.utf8));
    }
}

TEST(TextTest, RefusesUnpairedSurrogatesAndLeavesOutputEmpty) {
    const std::vector<std::u16string> bad = {
        std::u16string{0xDC00},
        std::u16string{0xD800, 0x0041},
        std::u16string{0x0041, 0xD800},        // high surrogate at the very end
        std::u16string{0xDE00, 0xD83D},        // pair in the wrong order
    };
    for (const auto& text : bad) {
        std::string out = "stale";
        EXPECT_FALSE(Utf16ToUtf8(text, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(TextTest, RefusesMalformedUtf8AndLeavesOutputEmpty) {
    const std::vector<std::string> bad = {
        "\xC3\x28",                  // bad continuation byte
        "\xF4\x90\x80\x80",          // above U+10FFFF
        "\xC0\x80", "\xC1\xBF",      // overlong two-byte forms
        "\xE0\x80\x80", "\xE0\x9F\xBF",  // overlong three-byte forms
        "\xF0\x8F\xBF\xBF",          // overlong four-byte form
        "\xED\xA0\x80", "\xED\xBF\xBF",  // encoded surrogates
        "\xF8\x88\x80\x80\x80",      // five-byte form
        "\xFC\x84\x80\x80\x80\x80",  // six-byte form
        "\xE4\xB8",                  // cut short
        "a\x80", "\xFE", "\xFF",
    };
    for (const auto& text : bad) {
        std::u16string out = u"stale";
        EXPECT_FALSE(Utf8ToUtf16(text, out)) << testing::PrintToString(text);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(plat::IsValidUtf8(text));
    }
}

TEST(TextTest, StopsAtFirstZeroAndHonoursLength) {
    std::string utf8;
    const char16_t wide[] = {u'a', u'b', 0, u'c'};
    EXPECT_TRUE(Utf16ToUtf8(wide, 4, utf8));
    EXPECT_EQ(utf8, "ab");
    EXPECT_TRUE(Utf16ToUtf8(wide, 1, utf8));
    EXPECT_EQ(utf8, "a");

    std::u16string utf16;
    EXPECT_TRUE(Utf8ToUtf16(std::string("ab\0cd", 5), utf16));
    EXPECT_EQ(utf16, u"ab");

    // A sequence cut by `length` is malformed; exact-sized heap buffers let the
    // sanitizer catch any read past the end.
    auto bytes = std::make_unique<char[]>(3);
    std::memcpy(bytes.get(), "\xE4\xB8\xAD", 3);
    EXPECT_FALSE(Utf8ToUtf16(bytes.get(), 2, utf16));
    EXPECT_TRUE(Utf8ToUtf16(bytes.get(), 3, utf16));
    EXPECT_EQ(utf16, u"\u4E2D");
    auto pair = std::make_unique<char16_t[]>(2);
    pair[0] = 0xD83D;
    pair[1] = 0xDE00;
    EXPECT_FALSE(Utf16ToUtf8(pair.get(), 1, utf8));
    EXPECT_TRUE(Utf16ToUtf8(pair.get(), 2, utf8));

    EXPECT_TRUE(Utf8ToUtf16("abc", 0, utf16));
    EXPECT_TRUE(utf16.empty());
    EXPECT_TRUE(Utf16ToUtf8(u"abc", 0, utf8));
    EXPECT_TRUE(utf8.empty());
}

TEST(TextTest, DecodeReportsLengthCodePointAndUnits) {
    const auto* p = reinterpret_cast<const unsigned char*>("\xF0\x9F\x98\x80\xC3\xA9");
    std::uint32_t cp = 0;
    int units = 0;
    EXPECT_EQ(plat::DecodeUtf8Char(p, 6, cp, units), 4);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(units, 2);
    EXPECT_EQ(plat::DecodeUtf8Char(p + 4, 2, cp, units), 2);
    EXPECT_EQ(cp, 0xE9u);
    EXPECT_EQ(units, 1);
    EXPECT_EQ(plat::DecodeUtf8Char(p, 3, cp, units), 0);  // not enough bytes available
    EXPECT_EQ(plat::DecodeUtf8Char(p, 0, cp, units), 0);
}

// A text from outside stays one log line that shows as it reads: line breaks, other C0 and
// C1 controls, the line and paragraph separators, the bidirectional controls, the invisible
// format characters, a backslash and malformed bytes are written byte by byte as \xNN; other
// valid UTF-8 stays as it is.
TEST(TextTest, EscapesForLog) {
    const struct {
        const char* name;
        std::string text, logged;
    } cases[] = {
        {"plain text", "plain \xE4\xB8\xAD text", "plain \xE4\xB8\xAD text"},
        {"line breaks", "a\nINFO: forged\r\n", "a\\x0AINFO: forged\\x0D\\x0A"},
        {"C0, backslash, DEL", std::string("\x01\\\xFF\x7F\0z", 6), "\\x01\\x5C\\xFF\\x7F\\x00z"},
        {"a sequence cut short", "\xE4\xB8", "\\xE4\\xB8"},
        {"nothing", "", ""},
        // C1: U+0080, U+0085 (next line), U+009B (control sequence introducer), U+009F.
        {"C1 controls", "a\xC2\x80" "b\xC2\x85" "c\xC2\x9B" "d\xC2\x9F", "a\\xC2\\x80b\\xC2\\x85c\\xC2\\x9Bd\\xC2\\x9F"},
        {"next to C1, Latin-1 letters stay", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
        {"line and paragraph separators", "x\xE2\x80\xA8y\xE2\x80\xA9", "x\\xE2\\x80\\xA8y\\xE2\\x80\\xA9"},
        {"right-to-left override and pop", "name\xE2\x80\xAEtxt.exe\xE2\x80\xAC",
         "name\\xE2\\x80\\xAEtxt.exe\\xE2\\x80\\xAC"},
        {"marks and embeddings", "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD",
         "\\xD8\\x9C\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAD"},
        {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9"},
        {"neighbours of the bidirectional controls stay", "\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B",
         "\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B"},
        // Invisible format characters: a host that reads as another.
        {"soft hyphen in a host", "http://cloud.company.example\xC2\xAD" "attacker.example/dravik",
         "http://cloud.company.example\\xC2\\xAD" "attacker.example/dravik"},
        {"zero-width space, non-joiner, joiner", "a\xE2\x80\x8B" "b\xE2\x80\x8C" "c\xE2\x80\x8D" "d",
         "a\\xE2\\x80\\x8B" "b\\xE2\\x80\\x8C" "c\\xE2\\x80\\x8D" "d"},
        {"word joiner and invisible operators", "\xE2\x81\xA0\xE2\x81\xA1\xE2\x81\xA4",
         "\\xE2\\x81\\xA0\\xE2\\x81\\xA1\\xE2\\x81\\xA4"},
        {"deprecated format characters", "\xE2\x81\xAA\xE2\x81\xAF", "\\xE2\\x81\\xAA\\xE2\\x81\\xAF"},
        {"byte order mark inside a name", "a\xEF\xBB\xBF" "b", "a\\xEF\\xBB\\xBF" "b"},
        {"Mongolian vowel separator, annotation marks", "\xE1\xA0\x8E\xEF\xBF\xB9\xEF\xBF\xBB",
         "\\xE1\\xA0\\x8E\\xEF\\xBF\\xB9\\xEF\\xBF\\xBB"},
        {"tags", "\xF3\xA0\x80\x81\xF3\xA0\x81\xA1\xF3\xA0\x81\xBF",
         "\\xF3\\xA0\\x80\\x81\\xF3\\xA0\\x81\\xA1\\xF3\\xA0\\x81\\xBF"},
        // Their neighbours show: not sign, registered sign, hair space, U+2065, U+FEFE,
        // U+FFFC (object replacement), U+E0000 and U+E0080.
        {"neighbours of the invisible characters stay",
         "\xC2\xAC\xC2\xAE\xE2\x80\x8A\xE2\x81\xA5\xEF\xBB\xBE\xEF\xBF\xBC\xF3\xA0\x80\x80\xF3\xA0\x82\x80",
         "\xC2\xAC\xC2\xAE\xE2\x80\x8A\xE2\x81\xA5\xEF\xBB\xBE\xEF\xBF\xBC\xF3\xA0\x80\x80\xF3\xA0\x82\x80"},
        // Malformed forms of those characters: an overlong NEL, an encoded surrogate, a
        // cut separator; every byte escaped, none read as another character.
        {"malformed", "\xC1\x85|\xED\xA0\x80|\xE2\x80", "\\xC1\\x85|\\xED\\xA0\\x80|\\xE2\\x80"},
        {"a lone C1 byte", "\x85\x9B", "\\x85\\x9B"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::EscapeForLog(c.text), c.logged) << c.name;
}

// An excerpt for a log line: escaped the same way, never longer than its limit, never cut
// inside a character or an escape, and when cut, the whole text's length after it.
TEST(TextTest, ExcerptsForLog) {
    const struct {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string logged;
    } cases[] = {
        {"fits", "short", 5, "short"},
        {"cut", "shorter", 5, "short... (7 bytes)"},
        {"an escape is never cut", "abc\n", 6, "abc... (4 bytes)"},
        {"an escape that fits", "ab\n", 6, "ab\\x0A"},
        {"a character is never cut", "a\xE4\xB8\xAD", 3, "a... (4 bytes)"},
        {"an escaped separator goes whole", "a\xE2\x80\xA8", 12, "a... (4 bytes)"},
        {"nothing fits", "\x01", 3, "... (1 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::ExcerptForLog(c.text, c.limit), c.logged) << c.name;
}

TEST(TextTest, LenientFormsReplaceMalformedInput) {
    EXPECT_EQ(plat::ToUtf16("a\xC3(b"), u"a\uFFFD(b");
    EXPECT_EQ(plat::ToUtf8(std::u16string{u'x', 0xDC00, u'y'}), "x\xEF\xBF\xBDy");
    EXPECT_EQ(plat::U16("\xE4\xB8\xAD"), u"\u4E2D");
    EXPECT_TRUE(plat::IsValidUtf8(std::string("a\0b", 3)));
}

}  // namespace
