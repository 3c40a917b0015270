/*
 * Tests UserInfoList, the saved list of logins, with its order, its current and auto-login marks,
 * its XML form and the helpers that save and load it as a file, along with UserInfo::Differs and
 * the CurrentUser record. AddOrUpdate keys entries by account and server, puts a new or changed
 * entry at the front and keeps the auto-login mark as an index that follows its entry as others
 * move. Stored entries hold AutoLogin as 0, and copies from GetUsers and GetCurrentUser take the
 * flag from the mark. ToXml writes kept passwords enciphered with StringCipher as hex, and FromXml
 * reads them back, dropping any password that does not decipher and an auto-login mark left
 * without a password.
 */
#include "client/core/UserInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/clientlogcapture.h"
#include "support/sandbox.h"

namespace {
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The defaults are the common case: password "pw", password kept, English; autoLogin 1 asks
// AddOrUpdate to put the mark on this entry.
UserInfo Login(const std::string& account, const std::string& server, int autoLogin = 0,
               const std::string& password = "pw", int keep = 1, const std::string& lang = "en") {
    UserInfo u;
    u.Account = account;
    u.Password = password;
    u.ServerDomainName = server;
    u.LanguageCode = lang;
    u.KeepPassword = keep;
    u.AutoLogin = autoLogin;
    return u;
}

std::vector<std::string> Accounts(const UserInfoList& list) {
    std::vector<std::string> out;
    // Shown as "account@server" in list order, so one comparison checks a whole ordering.
    for (const UserInfo& u : list.Entries()) out.push_back(u.Account + "@" + u.ServerDomainName);
    return out;
}

TEST(UserInfoList, AddOrUpdateKeepsMostRecentFirst) {
    UserInfoList list;
    EXPECT_TRUE(list.AddOrUpdate(Login("a", "s1")));
    EXPECT_TRUE(list.AddOrUpdate(Login("b", "s1", 1)));
    EXPECT_TRUE(list.AddOrUpdate(Login("a", "s2")));  // same account, other server: another login
    // Newest first: a@s2 went in last. b's mark was set when b stood at index 0 and moved with it
    // to 1 when a@s2 went in front.
    EXPECT_EQ(Accounts(list), (std::vector<std::string>{"a@s2", "b@s1", "a@s1"}));
    EXPECT_EQ(list.CurrentIndex(), 0);
    EXPECT_EQ(list.AutoLoginIndex(), 1) << "the mark follows its entry back";

    // The same login unchanged: nothing moves, it becomes current.
    EXPECT_FALSE(list.AddOrUpdate(Login("a", "s1")));
    // An unchanged login returns false and keeps its place, yet becomes the current entry, index
    // 2.
    EXPECT_EQ(list.CurrentIndex(), 2);
    EXPECT_EQ(Accounts(list), (std::vector<std::string>{"a@s2", "b@s1", "a@s1"}));

    // A changed password moves the entry to the front; the mark keeps its entry.
    EXPECT_TRUE(list.AddOrUpdate(Login("a", "s1", 0, "new")));
    // The changed a@s1 moves from index 2 to 0, pushing b from 1 to 2, and the mark follows it.
    EXPECT_EQ(Accounts(list), (std::vector<std::string>{"a@s1", "a@s2", "b@s1"}));
    EXPECT_EQ(list.AutoLoginIndex(), 2);
    EXPECT_EQ(list.Entries()[0].Password, "new");

    // Asking for auto-login moves the mark; clearing it on the marked entry removes it.
    EXPECT_TRUE(list.AddOrUpdate(Login("a", "s2", 1)));
    // Differs ignores AutoLogin, yet asking for the mark on an unmarked entry counts as a change:
    // it returns true, moves a@s2 to the front and moves the mark there.
    EXPECT_EQ(Accounts(list), (std::vector<std::string>{"a@s2", "a@s1", "b@s1"}));
    EXPECT_EQ(list.AutoLoginIndex(), 0);
    EXPECT_TRUE(list.AddOrUpdate(Login("a", "s2", 0)));
    // Clearing the flag on the marked entry removes the mark entirely rather than leaving it on
    // the index.
    EXPECT_EQ(list.AutoLoginIndex(), -1);
    EXPECT_EQ(list.CurrentIndex(), 0);
}

TEST(UserInfoList, AutoLoginMarkBehindTheMovedEntryStays) {
    UserInfoList list;
    list.AddOrUpdate(Login("c", "s", 1));
    list.AddOrUpdate(Login("b", "s"));
    list.AddOrUpdate(Login("a", "s"));
    // Two entries went in front of c, so its mark now sits at 2.
    ASSERT_EQ(list.AutoLoginIndex(), 2);
    EXPECT_TRUE(list.AddOrUpdate(Login("b", "s", 0, "changed")));
    EXPECT_EQ(Accounts(list), (std::vector<std::string>{"b@s", "a@s", "c@s"}));
    // Moving b from index 1 to 0 shifts only the entries before it; c, behind it, keeps index 2
    // and the mark.
    EXPECT_EQ(list.AutoLoginIndex(), 2);
}

TEST(UserInfoList, CopiesCarryTheAutoLoginFlag) {
    UserInfoList list;
    list.AddOrUpdate(Login("a", "s", 1));
    list.AddOrUpdate(Login("b", "s"));
    for (const UserInfo& u : list.Entries()) EXPECT_EQ(u.AutoLogin, 0) << "stored as 0";
    std::vector<UserInfo> users(5);
    // GetUsers resizes the vector to the list, here from 5 down to 2, and returns the count; the
    // mark sets AutoLogin on the copy of a, now at index 1.
    EXPECT_EQ(list.GetUsers(users), 2);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].AutoLogin, 0);
    EXPECT_EQ(users[1].AutoLogin, 1);
    EXPECT_EQ(list.GetCurrentUser().Account, "b");
    EXPECT_EQ(list.GetCurrentUser().AutoLogin, 0);
    list.SetCurrentIndex(1);
    EXPECT_EQ(list.GetCurrentUser().AutoLogin, 1);
    // An index of -1 or one past the end gives an empty user rather than failing.
    list.SetCurrentIndex(-1);
    EXPECT_EQ(list.GetCurrentUser().Account, "");
    list.SetCurrentIndex(7);
    EXPECT_EQ(list.GetCurrentUser().Account, "");
}

TEST(UserInfo, DiffersIgnoresAutoLogin) {
    const UserInfo a = Login("a", "s", 0);
    // Only AutoLogin may change without Differs reporting it; password, keep flag, language and
    // server each count.
    EXPECT_FALSE(a.Differs(Login("a", "s", 1)));
    EXPECT_TRUE(a.Differs(Login("a", "s", 0, "other")));
    EXPECT_TRUE(a.Differs(Login("a", "s", 0, "pw", 0)));
    EXPECT_TRUE(a.Differs(Login("a", "s", 0, "pw", 1, "zh-CN")));
    EXPECT_TRUE(a.Differs(Login("a", "t", 0)));
}

TEST(UserInfoListXml, GoldenText) {
    UserInfoList list;
    list.AddOrUpdate(Login("nokeep@x.com", "https://s", 0, "hidden", 0, "zh-CN"));
    list.AddOrUpdate(Login("me@x.com", "https://s", 0, "secret", 1, "en"));
    std::string xml;
    ASSERT_TRUE(list.ToXml(xml));
    // Entries are written newest first, the absent mark as -1 and the keep flag as T or F;
    // Password holds the enciphered hex of "secret", so any change to StringCipher changes this
    // text, and a password not kept is written empty.
    EXPECT_EQ(xml,
              "<?xml version='1.0' encoding='utf-8'?>\n"
              "<Dravik type=\"UserInfoList\" autoLogin=\"-1\">\n"
              "\t<User Account=\"me@x.com\" ServerDomainName=\"https://s\" LanguageCode=\"en\" KeepPassword=\"T\" "
              "Password=\"785D126843C5DE4AEE18A943D91974E8\"/>\n"
              "\t<User Account=\"nokeep@x.com\" ServerDomainName=\"https://s\" LanguageCode=\"zh-CN\" "
              "KeepPassword=\"F\" Password=\"\"/>\n"
              "</Dravik>");
}

TEST(UserInfoListXml, RoundTrip) {
    UserInfoList list;
    // The account, server and password hold characters XML must escape, and the round trip must
    // bring them back exactly.
    list.AddOrUpdate(Login("x&y@z.com", "https://h/?a=1&b=2", 1, "p\"<&>'", 1, "zh-CN"));
    list.AddOrUpdate(Login("plain", "srv", 0, "gone", 0));
    std::string xml;
    list.ToXml(xml);
    UserInfoList back;
    // The current index set before reading survives FromXml, which replaces only the entries and
    // the mark.
    back.SetCurrentIndex(1);
    ASSERT_EQ(back.FromXml(xml), 2);
    EXPECT_EQ(back.CurrentIndex(), 1) << "the current index is kept";
    EXPECT_EQ(back.AutoLoginIndex(), 1);
    // Entries are newest first, so the login added first, which carries the mark, sits at index 1.
    const UserInfo& first = back.Entries()[1];
    EXPECT_EQ(first.Account, "x&y@z.com");
    EXPECT_EQ(first.ServerDomainName, "https://h/?a=1&b=2");
    EXPECT_EQ(first.Password, "p\"<&>'");
    EXPECT_EQ(first.KeepPassword, 1);
    EXPECT_EQ(back.Entries()[0].Password, "") << "a password not kept is not saved";
    EXPECT_EQ(back.Entries()[0].KeepPassword, 0);
}

TEST(UserInfoListXml, ReadingRules) {
    const StringCipher cipher;
    // The file starts with a UTF-8 byte-order mark and uses single quotes; autoLogin 3 names the
    // fourth entry, c.
    const std::string xml = "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>"
                            "<Dravik type='UserInfoList' autoLogin='3'>"
                            "<User Account='a' ServerDomainName='s' LanguageCode='en' KeepPassword='T' Password='" +
                            cipher.EncryptToHex("one") +
                            "'/>"
                            "<User Account='a' ServerDomainName='s' KeepPassword='t' Password='" +
                            cipher.EncryptToHex("two") +
                            "'/>"
                            "<User Account='b' ServerDomainName='s' KeepPassword='T' Password='NOTHEX'/>"
                            "<User Account='c' ServerDomainName='s' KeepPassword='T' Password='" +
                            cipher.EncryptToHex("three") + "'/>"
                            "</Dravik>";
    UserInfoList list;
    ClientLogCapture log;
    ASSERT_EQ(list.FromXml(xml), 4) << "duplicates are read as they stand";
    EXPECT_EQ(list.AutoLoginIndex(), 3);
    EXPECT_EQ(list.Entries()[0].Password, "one");
    // The second entry's keep flag is a lowercase t, which does not count, and its password is
    // dropped with it.
    EXPECT_EQ(list.Entries()[1].KeepPassword, 0) << "only exactly T keeps";
    EXPECT_EQ(list.Entries()[1].Password, "");
    EXPECT_EQ(list.Entries()[1].LanguageCode, "") << "a missing attribute leaves the field empty";
    // One password that does not decipher drops only that password.
    EXPECT_EQ(list.Entries()[2].Account, "b");
    EXPECT_EQ(list.Entries()[2].Password, "");
    EXPECT_EQ(list.Entries()[3].Password, "three");
    const std::string lines = log.All();
    // The failure is logged, but neither the bad text nor any deciphered password reaches the log.
    EXPECT_NE(lines.find("could not be deciphered"), std::string::npos);
    EXPECT_EQ(lines.find("NOTHEX"), std::string::npos);
    EXPECT_EQ(lines.find("three"), std::string::npos);
}

TEST(UserInfoListXml, OnlyAnEntryWithItsPasswordLogsInAutomatically) {
    // Two entries; the file marks entry 1 for the automatic login. A kept password that
    // does not decipher is dropped, and an automatic login without it would send an
    // empty password: the mark goes with it, as it does from an entry that keeps none.
    struct Case {
        const char* name;
        const char* firstPassword;   // "" for a good one
        const char* secondPassword;  // "" for a good one
        int autoLogin;
        const char* secondKeep = "T";
    };
    const Case cases[] = {
        {"both decipher", "", "", 1},
        {"the marked entry's password is not hex", "", "NOTHEX", -1},
        {"the marked entry's password is another key's", "", "00112233445566778899AABBCCDDEEFF", -1},
        {"the marked entry's password is empty", "", "-", -1},
        {"only the other entry's password is lost", "NOTHEX", "", 1},
        {"the marked entry keeps no password", "", "-", -1, "F"},
        {"the marked entry keeps no password but has one written", "", "", -1, "F"},
    };
    const StringCipher cipher;
    for (const Case& c : cases) {
        auto password = [&](const char* bad, const char* plain) {
            // "-" writes an empty Password attribute, "" writes the plain text enciphered, and
            // anything else is written as it stands.
            if (std::string(bad) == "-") return std::string();
            return *bad != 0 ? std::string(bad) : cipher.EncryptToHex(plain);
        };
        const std::string xml = "<Dravik type='UserInfoList' autoLogin='1'>"
                                "<User Account='a' ServerDomainName='s' KeepPassword='T' Password='" +
                                password(c.firstPassword, "one") +
                                "'/>"
                                "<User Account='b' ServerDomainName='s' KeepPassword='" + c.secondKeep +
                                "' Password='" +
                                password(c.secondPassword, "two") + "'/></Dravik>";
        UserInfoList list;
        ASSERT_EQ(list.FromXml(xml), 2) << c.name;
        EXPECT_EQ(list.AutoLoginIndex(), c.autoLogin) << c.name;
        std::vector<UserInfo> users;
        list.GetUsers(users);
        // A copy carries the flag only when the mark survived the read.
        EXPECT_EQ(users[1].AutoLogin, c.autoLogin == 1 ? 1 : 0) << c.name;
        // The kept-password choice from the file stays even where the password itself was dropped.
        EXPECT_EQ(users[1].KeepPassword, *c.secondKeep == 'T' ? 1 : 0) << c.name << ": the choice to keep it stays";
        // Saved again, the file marks no automatic login either.
        std::string again;
        ASSERT_TRUE(list.ToXml(again));
        // The dropped mark is written back as it now stands, so the next read marks no automatic
        // login either.
        EXPECT_NE(again.find("autoLogin=\"" + std::to_string(c.autoLogin) + "\""), std::string::npos) << c.name;
    }
}

TEST(UserInfoListXml, BadInput) {
    UserInfoList list;
    list.AddOrUpdate(Login("a", "s", 1));
    // A failed read returns -1 and still clears the earlier entries and their mark.
    EXPECT_EQ(list.FromXml("<Dravik><User"), -1);
    EXPECT_TRUE(list.Entries().empty());
    EXPECT_EQ(list.AutoLoginIndex(), -1);
    EXPECT_EQ(list.FromXml("<Other/>"), -1);
    // An auto-login index that designates no entry marks none.
    EXPECT_EQ(list.FromXml("<Dravik autoLogin='3'><User Account='a'/></Dravik>"), 1);
    EXPECT_EQ(list.AutoLoginIndex(), -1);
    // A mark that is no number marks nothing, and a root without users reads as zero entries.
    EXPECT_EQ(list.FromXml("<Dravik autoLogin='x'></Dravik>"), 0);
    EXPECT_EQ(list.AutoLoginIndex(), -1);
}

class UserInfoListFileTest : public ::testing::Test {
protected:
    testsupport::Sandbox sandbox;
    fs::path dir = sandbox.Dir("Config");
    // Each test works on the list's own file name inside a private Config folder of the sandbox.
    std::string path = (dir / UserInfoList::kFileName).string();
};

TEST_F(UserInfoListFileTest, SavedPrivatelyAndReadBack) {
    UserInfoList list;
    list.AddOrUpdate(Login("me", "srv", 1, "secret"));
    WriteFile(path, "old");
    // The old file starts open to everyone, so the test sees that saving narrows it rather than
    // keeping its mode.
    fs::permissions(path, fs::perms::all);
    ClientLogCapture log;
    ASSERT_TRUE(SaveUserInfoListFile(path, list));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The folder must hold only the list afterwards, no leftover temporary file from the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("secret"), std::string::npos) << "the password is enciphered";

    UserInfoList back;
    ASSERT_TRUE(LoadUserInfoListFile(path, back));
    ASSERT_EQ(back.Entries().size(), 1u);
    EXPECT_EQ(back.Entries()[0].Password, "secret");
    // Reading back deciphers the password and restores the mark on the only entry, index 0.
    EXPECT_EQ(back.AutoLoginIndex(), 0);
    EXPECT_EQ(log.All().find("secret"), std::string::npos);
}

TEST_F(UserInfoListFileTest, AListOthersCouldReadIsClosedWhenLoaded) {
    UserInfoList list;
    list.AddOrUpdate(Login("me", "srv", 1, "secret"));
    ASSERT_TRUE(SaveUserInfoListFile(path, list));
    const fs::perms privateMode = fs::perms::owner_read | fs::perms::owner_write;
    for (const fs::perms extra : {fs::perms::others_read, fs::perms::group_read, fs::perms::none}) {
        fs::permissions(path, privateMode | extra);
        ClientLogCapture log;
        UserInfoList back;
        ASSERT_TRUE(LoadUserInfoListFile(path, back));
        ASSERT_EQ(back.Entries().size(), 1u);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, privateMode);
        // The widened mode is narrowed back to owner read and write on each load, and logged only
        // when there was something to narrow; with nothing extra, nothing is logged.
        EXPECT_EQ(log.All().find(path + " was readable by other users; it is now readable by its owner only") !=
                      std::string::npos,
                  extra != fs::perms::none)
            << log.All();
    }
}

TEST_F(UserInfoListFileTest, MissingOrEmptyIsNoList) {
    UserInfoList list;
    // A missing file is no error: the load succeeds with an empty list.
    EXPECT_TRUE(LoadUserInfoListFile(path, list));
    WriteFile(path, "");
    EXPECT_TRUE(LoadUserInfoListFile(path, list));
    EXPECT_TRUE(list.Entries().empty());
    // An empty file also loads as an empty list and is left where it is, not moved aside.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(UserInfoListFileTest, UnparsableFileIsKeptAsideAndPrivate) {
    WriteFile(path, "<Dravik><User Account='a' Password='");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    UserInfoList list;
    EXPECT_TRUE(LoadUserInfoListFile(path, list));
    EXPECT_TRUE(list.Entries().empty());
    // The unreadable file is renamed to path plus ".bad" with its content untouched and the
    // owner-only mode kept, and the load still succeeds with no entries.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ReadFile(path + ".bad"), "<Dravik><User Account='a' Password='");
    EXPECT_EQ(fs::status(path + ".bad").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(UserInfoListFileTest, FolderInTheWayIsMovedAside) {
    WriteFile(fs::path(path) / "x", "y");
    UserInfoList list;
    EXPECT_TRUE(LoadUserInfoListFile(path, list));
    // A folder where the file should be is moved aside in the same way, so the next save can write
    // the file.
    EXPECT_TRUE(fs::is_directory(path + ".bad"));
    list.AddOrUpdate(Login("a", "s"));
    EXPECT_TRUE(SaveUserInfoListFile(path, list));
}

TEST(CurrentUser, GettersNeedAValidRecord) {
    CurrentUser user;
    user.account = "a";
    user.displayName = "Ann";
    user.homeFolder = "h";
    user.trashHome = "t";
    // Each getter returns "" while valid is false, whatever the fields hold.
    EXPECT_EQ(user.GetAccount(), "");
    EXPECT_EQ(user.GetDisplayName(), "");
    EXPECT_EQ(user.GetHomeFolder(), "");
    EXPECT_EQ(user.GetTrashHome(), "");
    user.valid = true;
    EXPECT_EQ(user.GetAccount(), "a");
    EXPECT_EQ(user.GetDisplayName(), "Ann");
    EXPECT_EQ(user.GetHomeFolder(), "h");
    EXPECT_EQ(user.GetTrashHome(), "t");
    // Clear resets the valid flag as well as the fields.
    user.Clear();
    EXPECT_FALSE(user.valid);
    EXPECT_EQ(user.account, "");
}

}  // namespace
