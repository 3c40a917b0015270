/*
 * Tests the BaseFunc helpers on their own: ASCII-only case folding and comparison, string
 * replacement, integer parsing with separators and overflow, shifting a time by an hour and minute
 * offset, the filters that decide which names and disk entries are syncable, the checks on sync
 * folders and on folders shared between saved accounts, conflict backup naming with an injected
 * tag source, and thin system wrappers. Tests that touch the disk build their files, folders and
 * links in a Sandbox, so each case sees only what it made. The W overloads turn UTF-8 text or
 * paths into the UTF-16 strings most of these functions take.
 */
#include "sync/common/BaseFunc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/strings.h"
#include "platform/text.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Sandbox;
using testsupport::WriteFile;

// Three overloads, so a case can pass a literal, a std::string or a path alike; the path form goes
// through string(), the narrow native form of the path.
std::u16string W(const std::string& utf8) { return plat::ToUtf16(utf8); }
std::u16string W(const char* utf8) { return plat::ToUtf16(utf8); }
std::u16string W(const fs::path& p) { return plat::ToUtf16(p.string()); }

TEST(BaseFuncTest, CaseFoldingIsAsciiOnly) {
    // Only A to Z change: the two non-ASCII bytes pass through as they are, so folding never
    // alters a multibyte UTF-8 sequence.
    EXPECT_EQ(BaseFunc::ToLower("AbC-\xC3\x84-Z"), "abc-\xC3\x84-z");
    EXPECT_EQ(BaseFunc::ToUpper("aBc-\xC3\xA4-z"), "ABC-\xC3\xA4-Z");
    EXPECT_EQ(ToLowerString("MiXeD.TXT"), "mixed.txt");
    EXPECT_TRUE(BaseFunc::EqualNoCase("ReadMe.TXT", "readme.txt"));
    // The trailing space makes the lengths differ, and no folding makes them equal.
    EXPECT_FALSE(BaseFunc::EqualNoCase("readme", "readme "));
    // Non-ASCII bytes are compared as they stand, so these two distinct sequences stay unequal.
    EXPECT_FALSE(BaseFunc::EqualNoCase("\xC3\x84", "\xC3\xA4"));
    EXPECT_LT(BaseFunc::CompareNoCase("abc", "ABD"), 0);
    // A proper prefix sorts before the longer string once the common part compares equal.
    EXPECT_LT(BaseFunc::CompareNoCase("ab", "ABC"), 0);
    // The lead byte 0xC3, read as unsigned, is above 'z' (0x7A), so the result is positive; read
    // as a signed char it would be negative and sort first.
    EXPECT_GT(BaseFunc::CompareNoCase("\xC3\x84", "z"), 0);  // unsigned bytes
    EXPECT_EQ(BaseFunc::CompareNoCase("[", "["), 0);
    EXPECT_GT(BaseFunc::CompareNoCase("Z", "_"), 0);  // folded to 'z' (0x7A), after '_' (0x5F)
}

TEST(BaseFuncTest, ReplaceHelpers) {
    EXPECT_EQ(ReplaceCharString("a/b/c", '/', '\\'), "a\\b\\c");
    // Matches are taken left to right without overlap: "aaa" matches "aa" at 0, leaves "a", and
    // gives "ba".
    EXPECT_EQ(ReplaceAllW(u"aaa", u"aa", u"b"), u"ba");
    EXPECT_EQ(ReplaceAllW(u"x.y.z", u".", u"::"), u"x::y::z");
    // The inserted text is not scanned again, so a replacement that contains the pattern still
    // ends: two "ab" become two "abab".
    EXPECT_EQ(ReplaceAllW(u"abab", u"ab", u"abab"), u"abababab");
    // An empty pattern leaves the text unchanged instead of matching at every position.
    EXPECT_EQ(ReplaceAllW(u"keep", u"", u"x"), u"keep");
}

TEST(BaseFuncTest, ParseInt64WithSeparators) {
    struct Case {
        std::u16string text;
        std::int64_t value;
        bool valid;
    };
    // ',' and ' ' between digits are skipped, leading whitespace and a sign are taken, and parsing
    // stops at the first other character, so "42abc" is 42 and valid; no digit at all gives 0 and
    // invalid; overflow clamps to LLONG_MAX or LLONG_MIN and reports invalid.
    const Case cases[] = {
        {u"12,345 678", 12345678, true},
        {u"", 0, false},
        {u"abc", 0, false},
        {u"-", 0, false},
        {u"-1,000", -1000, true},
        {u"+5", 5, true},
        {u"\t 42abc", 42, true},
        {u"9223372036854775807", LLONG_MAX, true},
        {u"-9223372036854775808", LLONG_MIN, true},
        {u"9223372036854775808", LLONG_MAX, false},
        {u"-99999999999999999999", LLONG_MIN, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseInt64WithSeparators(c.text), c.value) << plat::ToUtf8(c.text);
        // Only the validity flag is checked here; the value itself is checked through the other
        // function above.
        std::int64_t value = 1;
        EXPECT_EQ(BaseFunc::TryParseInt64WithSeparators(c.text, value), c.valid) << plat::ToUtf8(c.text);
    }
}

TEST(BaseFuncTest, GetTimeString) {
    struct Case {
        plat::SystemTime time;
        int hours, minutes;
        std::string expected;
    };
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        plat::SystemTime t;
        t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
        return t;
    };
    // The offset is added to the time and the result formatted as "YYYY-MM-DD HH:MM:SS": 23:30
    // plus 8:45 is 32:15, so the next day at 08:15; 00:10 minus 1:15 goes back across the year to
    // 22:55; the 2020 row lands on the leap day and the 2021 row rolls over into March.
    const Case cases[] = {
        {at(2018, 1, 19, 23, 30, 0), 8, 45, "2018-01-20 08:15:00"},
        {at(2018, 1, 1, 0, 10, 0), -1, -15, "2017-12-31 22:55:00"},
        {at(2020, 2, 28, 23, 0, 59), 2, 0, "2020-02-29 01:00:59"},
        {at(2021, 2, 28, 23, 0, 0), 1, 0, "2021-03-01 00:00:00"},
        {at(1999, 12, 31, 23, 59, 59), 0, 0, "1999-12-31 23:59:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(BaseFunc::GetTimeString(c.time, c.hours, c.minutes), c.expected);
}

TEST(BaseFuncTest, SyncableNamesAndExtensions) {
    struct Case {
        std::string path;
        bool syncable;
    };
    // Matching is case-sensitive and looks at the last component only, after either separator:
    // "desktop.ini" and a ".tmp" extension are refused, "A.TMP" and "Thumbs.db" pass; a whole name
    // ".tmp" has no extension and passes, while "x.ds_store" is refused by its extension; only the
    // last extension counts ("a.tmp.txt" passes); an empty path is refused, an empty last
    // component passes.
    const Case cases[] = {
        {"/d/desktop.ini", false}, {"\\d\\a.tmp", false},   {"/d/Thumbs.db", true},
        {"/d/A.TMP", true},        {"/d/.ds_store", true},  {"/d/x.ds_store", false},
        {"/d/top", true},          {"/d/a.t", true},        {"thumbs.db", false},
        {"\\d/sub\\thumbs.db", false}, {"", false},         {"/d/", true},
        {"/d/a.tmp.txt", true},    {"/d/.tmp", true},       {"/文件/desktop.ini", false},
        {"/d/报告.tmp", false},     {"/d/报告.txt", true},
    };
    for (const Case& c : cases) {
        // With true the disk is not consulted, so none of these paths need exist.
        EXPECT_EQ(BaseFunc::IsSyncableFile(W(c.path), true), c.syncable) << c.path;
        // The UTF-8 form of the name filter gives the same answer without a conversion.
        EXPECT_EQ(BaseFunc::IsSyncableName(c.path), c.syncable) << c.path;
    }
}

// With false the entry must exist on disk: files, hidden names and folders pass, while symbolic
// links to a file or folder, missing entries and relative paths fail.
TEST(BaseFuncTest, SyncableKindsOnDisk) {
    Sandbox sandbox;
    const fs::path dir = sandbox.Dir("sync");
    WriteFile(dir / "file.txt", "data");
    WriteFile(dir / ".hidden", "data");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file.txt", dir / "link");
    fs::create_directory_symlink(dir / "folder", dir / "folderlink");
    EXPECT_TRUE(BaseFunc::IsSyncableFile(W(dir / "file.txt"), false));
    EXPECT_TRUE(BaseFunc::IsSyncableFile(W(dir / ".hidden"), false));
    EXPECT_TRUE(BaseFunc::IsSyncableFile(W(dir / "folder"), false));
    EXPECT_FALSE(BaseFunc::IsSyncableFile(W(dir / "link"), false));
    EXPECT_FALSE(BaseFunc::IsSyncableFile(W(dir / "folderlink"), false));
    EXPECT_FALSE(BaseFunc::IsSyncableFile(W(dir / "missing"), false));
    EXPECT_FALSE(BaseFunc::IsSyncableFile(W("relative/file.txt"), false));
    EXPECT_TRUE(BaseFunc::IsSyncableFile(W("relative/file.txt"), true));
    // Record paths may carry '\\'.
    std::string backslashed = (dir / "folder").string();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // With every '/' swapped for '\\' the check still finds the folder on disk.
    EXPECT_TRUE(BaseFunc::IsSyncableFile(W(backslashed), false));
}

// Only an existing absolute directory reached without a link passes, with or without a trailing
// slash; empty text, the root, /proc, relative paths, URLs, files, missing entries and a link to a
// usable folder are all refused.
TEST(BaseFuncTest, UsableSyncFolder) {
    Sandbox sandbox;
    const fs::path dir = sandbox.Dir("sync");
    WriteFile(dir / "file.txt", "x");
    fs::create_directory_symlink(dir, sandbox.Root() / "linked");
    EXPECT_TRUE(BaseFunc::IsUsableSyncFolder(W(dir)));
    EXPECT_TRUE(BaseFunc::IsUsableSyncFolder(W(dir.string() + "/")));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(u""));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(u"/"));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(u"/proc"));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(u"relative/dir"));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(u"http://host/dir"));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(W(dir / "file.txt")));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(W(dir / "missing")));
    EXPECT_FALSE(BaseFunc::IsUsableSyncFolder(W(sandbox.Root() / "linked")));
}

// The result is 0 when an account other than the given user has the same folder, with that
// account's name written to `other`, and 1 otherwise with `other` cleared; a trailing slash on the
// folder is ignored.
TEST(BaseFuncTest, FindOtherUserOfFolder) {
    std::vector<CurrentUser> users(3);
    users[0].UserName = "alice";
    users[0].Path = "/home/alice/Sync";
    users[1].UserName = "Bob";
    users[1].Path = "/data/Shared";
    users[2].UserName = "\xE5\xBC\xA0";  // 张
    users[2].Path = "/data/\xE5\xBC\xA0";
    std::u16string other = u"stale";
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(u"/data/Shared/", u"alice", users, other), 0u);
    EXPECT_EQ(other, u"Bob");
    // Folders compare exactly: another letter case is another folder.
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(u"/DATA/shared", u"alice", users, other), 1u);
    // The given user's own entry never counts as another user of the folder.
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(u"/data/Shared", u"Bob", users, other), 1u);
    EXPECT_TRUE(other.empty());
    // User names compare case-sensitively: "bob" is another user than "Bob".
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(u"/data/Shared", u"bob", users, other), 0u);
    // A non-ASCII path matches its UTF-8 record, and the name comes back in UTF-16.
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(u"/data/\u5F20", u"alice", users, other), 0u);
    EXPECT_EQ(other, u"\u5F20");
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(u"/elsewhere", u"alice", users, other), 1u);
    // An empty folder also gives 0.
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(u"", u"alice", users, other), 0u);
}

// Two paths name one folder when both lead to it, through links anywhere on the way; a
// path that leads to no folder (a link to nothing, a missing folder, a file) is only its
// text, and two folders alike in content are two folders.
TEST(BaseFuncTest, IsSameFolderComparesTheFoldersThePathsLeadTo) {
    Sandbox sandbox;
    const std::string root = sandbox.Root().string();
    const std::string cloud = sandbox.Dir("data/Cloud").string();
    sandbox.Dir("data/Copy");
    WriteFile(sandbox.Root() / "data" / "file", "x");
    fs::create_directory_symlink(cloud, root + "/link");
    fs::create_directory_symlink(root + "/data", root + "/data-link");
    fs::create_directory_symlink(root + "/link", root + "/link-to-link");
    fs::create_directory_symlink(root + "/gone", root + "/dangling");
    struct Row {
        std::string a;
        std::string b;
        bool same;
    };
    const Row rows[] = {
        {cloud, cloud + "/", true},
        {cloud, root + "/link", true},
        {root + "/link/", cloud, true},
        {root + "/data-link/Cloud", cloud, true},
        {root + "/link-to-link", root + "/data-link/Cloud", true},
        {root + "/data/Cloud/../Cloud", cloud, true},
        {cloud, root + "/data/Copy", false},
        {cloud, root + "/data/cloud", false},  // another letter case is another folder
        {root + "/dangling", root + "/dangling/", true},  // leads nowhere: as written
        {root + "/dangling", root + "/gone", false},
        {root + "/data/file", root + "/data/file", true},
        {cloud, root + "/data/file", false},
        {cloud, "", false},
        {"", "", false},
    };
    // Each row runs in both argument orders, so the comparison must be symmetric; link chains and
    // ".." are resolved, letter case is kept, a dangling link is compared as text without its
    // trailing slash, and an empty path never matches, not even another empty one.
    for (const Row& row : rows) {
        EXPECT_EQ(BaseFunc::IsSameFolder(W(row.a), W(row.b)), row.same) << row.a << " | " << row.b;
        EXPECT_EQ(BaseFunc::IsSameFolder(W(row.b), W(row.a)), row.same) << row.b << " | " << row.a;
    }

    // The saved accounts' folders are judged so.
    std::vector<CurrentUser> users(2);
    users[0].UserName = "alice";
    users[0].Path = root + "/data-link/Cloud";
    users[1].UserName = "bob";
    users[1].Path = root + "/dangling";
    std::u16string other;
    // The saved path runs through data-link while the asked path runs through link, yet both lead
    // to one folder, so the saved account is reported.
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(W(root + "/link"), u"carol", users, other), 0u);
    EXPECT_EQ(other, u"alice");
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(W(root + "/link"), u"alice", users, other), 1u);
    // "/gone" and the dangling link lead nowhere, so their texts are compared, and they differ.
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(W(root + "/gone"), u"carol", users, other), 1u);
    EXPECT_EQ(BaseFunc::FindOtherUserOfFolder(W(root + "/dangling"), u"carol", users, other), 0u);
    EXPECT_EQ(other, u"bob");
}

class ConflictNameTest : public testing::Test {
protected:
    // Clears the injected source, so no later test draws from a lambda that points into this
    // destroyed fixture.
    ~ConflictNameTest() override { BaseFunc::SetConflictTagSource(nullptr); }

    void UseTags(std::vector<std::uint16_t> tags) {
        // The lambda copies the tags and cycles through them, counting each call in draws; a
        // one-element list returns the same tag every time.
        BaseFunc::SetConflictTagSource([this, tags]() {
            const std::uint16_t tag = tags[draws % tags.size()];
            ++draws;
            return tag;
        });
    }
    // A fixed time, so names are predictable: these fields show in the name as 20180119-090503.
    plat::SystemTime Time() const {
        plat::SystemTime t;
        t.year = 2018, t.month = 1, t.day = 19, t.hour = 9, t.minute = 5, t.second = 3;
        return t;
    }
    int draws = 0;
};

TEST_F(ConflictNameTest, BuildsTheNameAndKeepsOneMarker) {
    UseTags({0x00AF});
    Sandbox sandbox;
    const std::string path = (sandbox.Dir("d") / "a.txt").string();
    const std::string name = BaseFunc::MakeConflictBackupName(path, Time());
    // The name is the path, the marker, the time stamp, the tag as four uppercase hex digits, then
    // ".bak".
    EXPECT_EQ(name, path + ".冲突备份.20180119-090503.00AF.bak");
    UseTags({0xBEEF});
    // Feeding a backup name back in replaces its marker, stamp and tag instead of adding a second
    // set.
    EXPECT_EQ(BaseFunc::MakeConflictBackupName(name, Time()), path + ".冲突备份.20180119-090503.BEEF.bak");
    // An item inside a backup folder gets its backup beside it, never beside the folder.
    const std::string inside = name + "/in.txt";
    UseTags({0x0C0D});
    EXPECT_EQ(BaseFunc::MakeConflictBackupName(inside, Time()), inside + ".冲突备份.20180119-090503.0C0D.bak");
}

TEST_F(ConflictNameTest, DrawsAFreshTagForEveryTry) {
    Sandbox sandbox;
    const fs::path dir = sandbox.Dir("d");
    const std::string path = (dir / "a.txt").string();
    // Tag 1 is taken by a file and tag 2 by a folder; both count as taken, so the third draw gives
    // the name.
    WriteFile(path + ".冲突备份.20180119-090503.0001.bak", "x");
    fs::create_directory(path + ".冲突备份.20180119-090503.0002.bak");
    UseTags({1, 2, 3});
    EXPECT_EQ(BaseFunc::MakeConflictBackupName(path, Time()), path + ".冲突备份.20180119-090503.0003.bak");
    EXPECT_EQ(draws, 3);
}

TEST_F(ConflictNameTest, GivesUpAfterBoundedTries) {
    Sandbox sandbox;
    const std::string path = (sandbox.Dir("d") / "a.txt").string();
    WriteFile(path + ".冲突备份.20180119-090503.0007.bak", "x");
    UseTags({7});
    // Every try draws tag 7, whose name exists, so after kConflictNameTries draws the result is an
    // empty name.
    EXPECT_EQ(BaseFunc::MakeConflictBackupName(path, Time()), "");
    EXPECT_EQ(draws, BaseFunc::kConflictNameTries);
}

TEST(BaseFuncTest, SystemWrappers) {
    Sandbox sandbox;
    const fs::path dir = sandbox.Dir("d");
    WriteFile(dir / "five", "12345");
    // A folder and a missing entry give UINT64_MAX, while a path with an embedded NUL or a lone
    // surrogate (0xD800) gives 0.
    EXPECT_EQ(BaseFunc::GetFileSize(W(dir / "five")), 5u);
    EXPECT_EQ(BaseFunc::GetFileSize(W(dir)), UINT64_MAX);
    EXPECT_EQ(BaseFunc::GetFileSize(W(dir / "missing")), UINT64_MAX);
    EXPECT_EQ(BaseFunc::GetFileSize(W(dir / "five") + std::u16string(1, u'\0') + u"x"), 0u);
    EXPECT_EQ(BaseFunc::GetFileSize(std::u16string(1, u'\xD800')), 0u);

    // An unknown extension falls back to the generic binary type.
    EXPECT_EQ(BaseFunc::GetMimeType(".zzz-unknown"), "application/octet-stream");
    EXPECT_EQ(BaseFunc::GetDllVersion(u"shell32.dll"), 0u);
    EXPECT_EQ(BaseFunc::GetNotifyIconDataSize(), 956u);
    const std::uint64_t t0 = BaseFunc::GetMilliseconds();
    EXPECT_GE(BaseFunc::GetMilliseconds(), t0);

    // LoadResString reads from the table RegisterStrings fills; an unregistered id gives empty
    // text.
    plat::RegisterStrings({{61001, u"\u540C\u6B65"}});
    EXPECT_EQ(BaseFunc::LoadResString(61001), u"\u540C\u6B65");
    EXPECT_EQ(BaseFunc::LoadResString(61002), u"");

    // GetLastErrorText describes the current errno; an unknown code gives the fixed fallback text.
    errno = ENOENT;
    EXPECT_EQ(BaseFunc::GetLastErrorText(), u"No such file or directory");
    errno = 98765;
    EXPECT_EQ(BaseFunc::GetLastErrorText(), u"Sorry, cannot find this error info.");
}

TEST(BaseFuncTest, HandlesAreDescriptorsOrPointers) {
    int fd = ::dup(STDERR_FILENO);
    ASSERT_GE(fd, 0);
    // An open descriptor is valid; CloseHandleSafe closes it, sets it to -1 and returns true, and
    // returns false for -1 or nullptr; the pointer overload judges only null against non-null.
    EXPECT_TRUE(BaseFunc::IsValidHandle(fd));
    const int closed = fd;
    EXPECT_TRUE(BaseFunc::CloseHandleSafe(&fd));
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(BaseFunc::IsValidHandle(closed));
    EXPECT_FALSE(BaseFunc::CloseHandleSafe(&fd));
    EXPECT_FALSE(BaseFunc::CloseHandleSafe(nullptr));
    EXPECT_FALSE(BaseFunc::IsValidHandle(static_cast<const void*>(nullptr)));
    EXPECT_TRUE(BaseFunc::IsValidHandle(static_cast<const void*>(&fd)));
}

}  // namespace
