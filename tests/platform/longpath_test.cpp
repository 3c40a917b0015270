#include "platform/longpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using plat::U16;

TEST(LongPathTest, NormalisesOrRefuses) {
    struct Case {
        std::u16string in;
        bool ok;
        std::u16string out;
    };
    const std::vector<Case> cases = {
        {u"/a/./b/../c.txt", true, u"/a/c.txt"},
        {u"\\a\\b\\c", true, u"/a/b/c"},
        {u"/a/b\\..\\c/", true, u"/a/c/"},
        {u"/a/b/c/../../d", true, u"/a/d"},
        {u"/a/b/", true, u"/a/b/"},
        {u"/", true, u"/"},
        {u"/a/con/b", true, u"/a/con/b"},
        {u"/a/CON.txt", true, u"/a/CON.txt"},
        {u"/a/COM10", true, u"/a/COM10"},
        // Names the other platform reserves are plain names here.
        {u"/a/CON/b", true, u"/a/CON/b"},
        {u"/a/b?c", true, u"/a/b?c"},
        {u"/a/LPT1", true, u"/a/LPT1"},
        {u"/a/b:c/d", true, u"/a/b:c/d"},
        // "." and ".." in last position are neither steps nor names.
        {u"/a/b/.", false, u""},
        {u"/a/b/..", false, u""},
        {u"/a/../b", false, u""},          // back to the root
        {u"/../a", false, u""},
        {u"/a/b/../../c", false, u""},
        {u"/a//b", false, u""},            // empty component
        {u"//a", false, u""},
        {u"a/b", false, u""},              // relative
        {u"", false, u""},
        {u"/a/" + std::u16string(256, u'n') + u"/b", false, u""},
        {u"/a/b\u0001c", false, u""},
        {std::u16string(u"/a/b\0c", 6), false, u""},
    };
    for (const auto& c : cases) {
        std::u16string out = u"stale";
        EXPECT_EQ(NormalizeLongPath(c.in, out), c.ok) << plat::ToUtf8(c.in);
        EXPECT_EQ(out, c.out) << plat::ToUtf8(c.in);
    }
}

TEST(LongPathTest, LengthLimitIs32768Characters) {
    std::u16string out;
    // Names of at most 255 bytes, 32768 characters in all.
    std::u16string longest;
    while (longest.size() + 256 < 32768) longest += u"/" + std::u16string(255, u'a');
    longest += u"/" + std::u16string(32768 - longest.size() - 1, u'a');
    EXPECT_TRUE(NormalizeLongPath(longest, out));
    EXPECT_EQ(out.size(), 32768u);
    EXPECT_FALSE(NormalizeLongPath(longest + u"a", out));
    EXPECT_TRUE(out.empty());
    // The limit applies to the result, not to the input.
    std::u16string deep = u"/a";
    for (int i = 0; i < 130; ++i) deep += u"/" + std::u16string(255, u'b');
    for (int i = 0; i < 130; ++i) deep += u"/..";
    ASSERT_GT(deep.size(), 32768u);
    EXPECT_TRUE(NormalizeLongPath(deep + u"/c", out));
    EXPECT_EQ(out, u"/a/c");

    EXPECT_TRUE(AddLongPathPrefix(longest, out));
    EXPECT_EQ(out, longest);
    EXPECT_FALSE(AddLongPathPrefix(longest + u"a", out));
}

TEST(LongPathTest, FileNameRules) {
    // Legal here: the other platform's reserved characters and device names.
    const std::vector<std::u16string> good = {
        u"a",     u"con",  u"CON",  u"CON.txt", u"PRN",   u"NUL",  u"COM1",    u"LPT9",
        u"a<b",   u"a>b",  u"a:b.txt", u"a\"b", u"a|b",  u"x?y",  u"a*b",     u"...",
        u".hidden", u"name with space", u"\u4E2D\u6587", std::u16string(255, u'n'),
        // 85 characters of three bytes each: 255 bytes.
        std::u16string(85, u'\u4E2D')};
    for (const auto& name : good) {
        EXPECT_TRUE(IsValidFileName(name)) << plat::ToUtf8(name);
        EXPECT_EQ(plat::FileNameProblem(name), "") << plat::ToUtf8(name);
    }
    struct Bad {
        std::u16string name;
        const char* reason;
    };
    const std::vector<Bad> bad = {
        {u"", "the name is empty"},
        {u".", "the name is . or .."},
        {u"..", "the name is . or .."},
        {u"a/b", "the name holds a separator ('/' or '\\')"},
        {u"a\\b", "the name holds a separator ('/' or '\\')"},
        {std::u16string(1, u'\0'), "the name holds a NUL character"},
        {u"a\tb", "the name holds a control character"},
        {u"\u001F", "the name holds a control character"},
        {u"a\u007Fb", "the name holds a control character"},
        {std::u16string(256, u'n'), "the name is longer than 255 bytes"},
        {std::u16string(86, u'\u4E2D'), "the name is longer than 255 bytes"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(IsValidFileName(c.name)) << plat::ToUtf8(c.name);
        EXPECT_EQ(plat::FileNameProblem(c.name), c.reason) << plat::ToUtf8(c.name);
    }
}

// The one name rule, in both text forms and with either length limit. Every caller
// that judges a name component (server listings and paths, the local scan, record paths
// below the sync folder, the client's server names) takes its answer from here.
TEST(LongPathTest, NameRuleTable) {
    using plat::NameLength;
    using R = plat::NameRefusal;
    const std::string n255(255, 'n');
    const std::string n256(256, 'n');
    const std::string han85 = [] { std::string s; for (int i = 0; i < 85; ++i) s += "\xE4\xB8\xAD"; return s; }();
    struct Case {
        std::string name;  // UTF-8 bytes
        R local;           // with the local 255-byte limit
        R any;             // with no length limit (a server's name)
    };
    const std::vector<Case> cases = {
        {"a", R::kOk, R::kOk},
        {"...", R::kOk, R::kOk},
        {".hidden", R::kOk, R::kOk},
        {"..a", R::kOk, R::kOk},
        {"a:b?c*<>|\"", R::kOk, R::kOk},
        {"CON", R::kOk, R::kOk},
        {"a b", R::kOk, R::kOk},
        {"\xE5\x90\x8D\xE5\x89\x8D.txt", R::kOk, R::kOk},
        {"\xF0\x9F\x98\x80", R::kOk, R::kOk},  // outside the BMP: a surrogate pair in UTF-16
        {n255, R::kOk, R::kOk},
        {han85, R::kOk, R::kOk},
        {"", R::kEmpty, R::kEmpty},
        {".", R::kDot, R::kDot},
        {"..", R::kDot, R::kDot},
        {"a/b", R::kSeparator, R::kSeparator},
        {"/", R::kSeparator, R::kSeparator},
        {"a\\b", R::kSeparator, R::kSeparator},
        {"..\\..", R::kSeparator, R::kSeparator},
        {std::string("a\0b", 3), R::kNul, R::kNul},
        {std::string(1, '\0'), R::kNul, R::kNul},
        {"a\tb", R::kControl, R::kControl},
        {"a\nb", R::kControl, R::kControl},
        {"\x1F", R::kControl, R::kControl},
        {"a\x7F", R::kControl, R::kControl},
        {n256, R::kTooLong, R::kOk},
        {han85 + "a", R::kTooLong, R::kOk},
        // Several faults: the first in the order of the refusals.
        {"a/\tb", R::kSeparator, R::kSeparator},
        {std::string("\t\0", 2), R::kNul, R::kNul},
        {n256 + "\t", R::kControl, R::kControl},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::JudgeName(c.name), c.local) << c.name;
        EXPECT_EQ(plat::JudgeName(c.name, NameLength::kLocal), c.local) << c.name;
        EXPECT_EQ(plat::JudgeName(c.name, NameLength::kAny), c.any) << c.name;
        // The UTF-16 form of the same name is judged the same (its length in UTF-8 bytes).
        // (A NUL would end the conversion: those names are ASCII, copied unit by unit.)
        std::u16string wide;
        if (c.name.find('\0') != std::string::npos) wide.assign(c.name.begin(), c.name.end());
        else ASSERT_TRUE(plat::Utf8ToUtf16(c.name, wide)) << c.name;
        EXPECT_EQ(plat::JudgeName(wide), c.local) << c.name;
        EXPECT_EQ(plat::JudgeName(wide, NameLength::kAny), c.any) << c.name;
        EXPECT_EQ(IsValidFileName(wide), c.local == R::kOk) << c.name;
        EXPECT_EQ(plat::FileNameProblem(wide), plat::NameRefusalText(c.local)) << c.name;
    }

    // Text that is not UTF-8 (or, in UTF-16, holds an unpaired surrogate).
    for (const std::string& bad : {std::string("bad\xFF.txt"), std::string("\xC3("), std::string("\xC0\xAF"),
                                   std::string("\xED\xA0\x80"), std::string("\xE4\xB8"), n256 + "\xFF"}) {
        EXPECT_EQ(plat::JudgeName(bad), R::kNotUtf8) << bad;
        EXPECT_EQ(plat::JudgeName(bad, NameLength::kAny), R::kNotUtf8) << bad;
    }
    for (const std::u16string& bad : {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)),
                                      u"a" + std::u16string(1, char16_t(0xDBFF)) + u"b",
                                      std::u16string{char16_t(0xDC00), char16_t(0xD800)}}) {
        EXPECT_EQ(plat::JudgeName(bad), R::kNotUtf8);
        EXPECT_FALSE(IsValidFileName(bad));
    }

    // Every refusal has its own reason; acceptance has none.
    const std::vector<R> refusals = {R::kEmpty, R::kDot, R::kSeparator, R::kNul, R::kControl, R::kNotUtf8, R::kTooLong};
    std::vector<std::string> texts;
    for (R r : refusals) {
        const std::string text = plat::NameRefusalText(r);
        EXPECT_EQ(text.rfind("the name ", 0), 0u) << text;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
    EXPECT_STREQ(plat::NameRefusalText(R::kOk), "");
}

TEST(LongPathTest, RefusedPathsSayWhy) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b:c/x?y/CON", ""},
        {"a/b", "the path is not absolute"},
        {"/a//b", "the path holds an empty name"},
        {"/a/../..", "'..' would leave the top folder"},
        {"/a/b\tc/d", "'b\tc': the name holds a control character"},
        {"/a/..", "'..': the name is . or .."},
        {std::string("/a\0b", 4), "the path holds a NUL character"},
        {"/a/\xC3(", "the path is not UTF-8"},
        {"/a/" + std::string(256, 'n'), "'" + std::string(256, 'n') + "': the name is longer than 255 bytes"},
    };
    for (const auto& [path, reason] : cases) EXPECT_EQ(plat::PathProblemUtf8(path), reason) << path;
}

TEST(LongPathTest, Utf8Form) {
    std::string out;
    EXPECT_TRUE(plat::NormalizePathUtf8("/\xC3\xA4/./b", out));
    EXPECT_EQ(out, "/\xC3\xA4/b");
    EXPECT_FALSE(plat::NormalizePathUtf8("/a/\xC3(", out));
    EXPECT_TRUE(out.empty());
    // A zero byte must not shorten the path silently.
    EXPECT_FALSE(plat::NormalizePathUtf8(std::string("/a\0/../../etc", 13), out));
    EXPECT_FALSE(plat::NormalizePathUtf8("/a/../b", out));
}

// A folder path as a user's environment writes it ("HOME=/home//me") takes one form; it
// is a real path, so '\\' is part of a name and ".." is left to the disk (refused here);
// what the normaliser refuses for another reason stays refused, and says why.
TEST(LongPathTest, FolderPathsDropEmptyNames) {
    const std::pair<std::string, std::string> usable[] = {
        {"/home//me", "/home/me"},
        {"//home///me//Documents/", "/home/me/Documents"},
        {"/home/me/./Documents//Nuvet\xE4\xBA\x91/demo", "/home/me/Documents/Nuvet\xE4\xBA\x91/demo"},
        {"/home/me/Work\\Cloud", "/home/me/Work\\Cloud"},
        {"/home/me/Work\\Cloud/", "/home/me/Work\\Cloud"},
        {"/home/me/\\", "/home/me/\\"},
        {"/", "/"},
        {"//", "/"},
    };
    for (const auto& [path, expected] : usable) {
        std::string out;
        EXPECT_TRUE(plat::NormalizeFolderPathUtf8(path, out)) << path;
        EXPECT_EQ(out, expected) << path;
        EXPECT_EQ(plat::FolderPathProblemUtf8(path), "") << path;
    }
    const std::pair<std::string, std::string> refused[] = {
        {"", "the path is not absolute"},
        {"home//me", "the path is not absolute"},
        {"\\home\\me", "the path is not absolute"},
        {"/a//b\tc", "'b\tc': the name holds a control character"},
        {"/a/\xC3(", "the path is not UTF-8"},
        {"/a/b/../c", "the path holds '..'"},
        {"/a/../..", "the path holds '..'"},
        {std::string("/a\0b", 4), "the path holds a NUL character"},
        {"/a/" + std::string(256, 'n'), "'" + std::string(256, 'n') + "': the name is longer than 255 bytes"},
    };
    for (const auto& [path, why] : refused) {
        std::string out = "stale";
        EXPECT_FALSE(plat::NormalizeFolderPathUtf8(path, out)) << path;
        EXPECT_TRUE(out.empty()) << path;
        EXPECT_EQ(plat::FolderPathProblemUtf8(path), why) << path;
    }
}

}  // namespace
