/*
 * Tests LanguageManager against the language list and .mo catalogues the build places beside the
 * program, and against lists and catalogues written into a sandbox folder. A manager is prepared
 * by SetAppDirectory, an optional SetMessageSink and LoadLanguageList; only then can SetLanguage
 * load a catalogue, after which LookUp maps each key of DefaultKeys to its translated text and
 * hands any other text back unchanged. A switch to a new code posts one MessageLanguageChanged
 * message to the sink, while a failed or repeated switch posts nothing and keeps the table in
 * force. Shipped catalogues are also opened directly with MoCatalog to check that their texts and
 * the key table match one to one.
 */
#include "client/core/LanguageManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/core/MessageManage.h"
#include "client/core/MoCatalog.h"
#include "support/sandbox.h"

namespace {
namespace fs = std::filesystem;
using testsupport::WriteFile;

// Keeps every message the manager posts, so a test can count the announcements and read their
// payload.
class Sink : public SendControlMessageInterface {
public:
    void SendControlMessage(ControlMessage message) override { messages.push_back(std::move(message)); }
    std::vector<ControlMessage> messages;
};

// The "%s"/"%d" placeholders of a text, in order.
std::string Placeholders(const std::string& text) {
    std::string out;
    // The loop stops one character short of the end because a placeholder takes two, and i++
    // inside substr steps over the letter just taken; "Done %d of %s" gives "%d%s", so a
    // translation must keep both the kinds and the order of its placeholders.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd')) out += text.substr(i++, 2);
    return out;
}

// Every field the list reader wants is present, ImageName included, since an object without it
// ends the list; only the code and the data file name vary.
std::string Entry(const std::string& code, const std::string& file) {
    return "{\"LangCode\":\"" + code + "\",\"EnglishName\":\"E\",\"NativeName\":\"N\",\"DataFileName\":\"" + file +
           "\",\"ImageName\":\"I\"}";
}

// The catalogues and list the build lays out beside the program.
class BuiltLanguages : public ::testing::Test {
protected:
    void SetUp() override {
        // CLIENT_LANGUAGE_DIR names the language folder itself, and the manager is given its
        // parent, because it looks for its list in a "language" folder of the application
        // directory, as LanguageFolder lays out by hand.
        manager.SetAppDirectory(fs::path(CLIENT_LANGUAGE_DIR).parent_path().string());
        // The sink is set before any switch, so every announcement of the test lands in it.
        manager.SetMessageSink(&sink);
        manager.LoadLanguageList();
    }
    LanguageManager manager;
    Sink sink;
};

TEST_F(BuiltLanguages, ListHoldsEnglishAndChinese) {
    const auto languages = manager.GetLanguages();
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[0].LangCode, "en");
    EXPECT_EQ(languages[0].DataFileName, "en.mo");
    EXPECT_EQ(languages[1].LangCode, "zh-CN");
    EXPECT_EQ(languages[1].NativeName, "简体中文");
    EXPECT_EQ(manager.MajorVersion(), 1);
    LanguageEntry entry;
    int index = -1;
    EXPECT_EQ(manager.GetCurrentLanguage(entry, index), 0);
    // With no language set, GetCurrentLanguage returns 0 and sets the index to the entry count, 2
    // here, rather than to a valid position.
    EXPECT_EQ(index, 2) << "no current language: the index counts the entries";
}

TEST_F(BuiltLanguages, ChineseCoversEveryKeyWithItsPlaceholders) {
    // A key added to or taken from the table must be matched here and by one text in each shipped
    // catalogue, or the catalogue test below fails.
    ASSERT_EQ(manager.DefaultKeys().size(), 200u);
    EXPECT_EQ(manager.LookUp("Open"), "Open") << "untranslated before a language is set";
    ASSERT_EQ(manager.SetLanguage("zh-CN"), "zh-CN");
    for (const std::string& key : manager.DefaultKeys()) {
        const std::string text = manager.LookUp(key);
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_EQ(Placeholders(text), Placeholders(key)) << key;
        // "Dravik" reads the same in Chinese, so it alone is spared the check that a text differs
        // from its key.
        if (key != "Dravik") {
            EXPECT_NE(text, key) << "untranslated: " << key;
        }
    }
    EXPECT_EQ(manager.LookUp("Open"), "打开");
    EXPECT_EQ(manager.LookUpWide("Open"), u"打开");
    EXPECT_EQ(manager.LookUp("Not a key"), "Not a key");

    LanguageEntry entry;
    int index = -1;
    // Once a language is set the call returns 1 and the index is that language's position in the
    // list, zh-CN being the second entry.
    EXPECT_EQ(manager.GetCurrentLanguage(entry, index), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(entry.LangCode, "zh-CN");

    // The change is announced once, with the new code.
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].source, MessageSourceService);
    EXPECT_EQ(sink.messages[0].type, MessageLanguageChanged);
    ASSERT_NE(sink.messages[0].PayloadAs<std::string>(), nullptr);
    EXPECT_EQ(*sink.messages[0].PayloadAs<std::string>(), "zh-CN");

    // The same code again: nothing reloaded or posted.
    EXPECT_EQ(manager.SetLanguage("zh-CN"), "zh-CN");
    // SetLanguage with the code already in force returns the code but posts nothing further, so
    // the count stays at one.
    EXPECT_EQ(sink.messages.size(), 1u);
}

// A text the program shows is translated only when its key is in the table: every text
// a shipped catalogue translates must be one (a catalogue's first entry is its header).
TEST_F(BuiltLanguages, EveryTextTheCataloguesTranslateIsAKey) {
    for (const LanguageEntry& language : manager.GetLanguages()) {
        const auto catalog =
            MoCatalog::FromFile((fs::path(CLIENT_LANGUAGE_DIR) / "data" / language.DataFileName).string());
        ASSERT_NE(catalog, nullptr) << language.DataFileName;
        std::size_t found = 0;
        for (const std::string& key : manager.DefaultKeys()) found += catalog->Find(key) != nullptr ? 1 : 0;
        EXPECT_EQ(found, manager.DefaultKeys().size()) << language.DataFileName << ": keys without a text";
        // The count is one more than the keys because the first entry is the header: a catalogue
        // holding a text whose key the table lacks fails here, as does one that misses a key.
        EXPECT_EQ(catalog->Count(), manager.DefaultKeys().size() + 1)
            << language.DataFileName << ": texts whose key the table lacks stay untranslated";
    }
    // The texts told when nothing opens a file or an address, why a login is refused
    // before it goes out (the address, the CA file) or got no answer, among them: each has its text in
    // every catalogue, and the Chinese one is Chinese.
    const std::map<std::string, std::string> told = {
        {"No web browser could open the address: ", "没有网页浏览器能打开此地址："},
        {"The server address is no web address: ", "服务器地址不是网址："},
        {"Only http:// and https:// addresses are accepted.", "只接受以 http:// 或 https:// 开头的地址。"},
        {"The address must not hold a user name or password (an '@' before the server's name).",
         "地址中不能含有用户名或密码（服务器名称前的“@”）。"},
        {"The CA file '%s' cannot be used: %s.", "CA 文件“%s”无法使用：%s。"},
        {"it does not exist", "该文件不存在"},
        {"it is not a regular file", "该路径不是普通文件"},
        {"it is larger than %d MiB", "该文件大于 %d MiB"},
        {"it cannot be read", "该文件无法读取"},
        // A login that got no answer, and a cloud folder the server no longer has.
        {"The server %s could not be reached.", "无法连接到服务器 %s。"},
        {"The secure connection (https) to the server %s failed.", "与服务器 %s 的安全连接（https）失败。"},
        {"The certificate of the server %s was refused.", "服务器 %s 的证书被拒绝。"},
        {"The login request to the server %s failed.", "发往服务器 %s 的登录请求失败。"},
        {"Details: %s", "详细信息：%s"},
        {"The folder \"%s\" no longer exists on the server.", "服务器上已没有文件夹“%s”。"},
        // A host that is not the one written, a folder now in the bin, a file nothing opens.
        {"The server's name must be written as it is: without '%' codes, and an IP address in full.",
         "服务器名称须按原样书写：不得含有“%”编码，IP 地址须完整书写。"},
        {"The server's name must be written in plain ASCII characters: write an international name in its xn-- form.",
         "服务器名称须以纯 ASCII 字符书写：国际化域名请写成其 xn-- 形式。"},
        {"The folder \"%s\" is now in the Recycle Bin (it or a folder above it was deleted). It can be restored "
         "from there.",
         "文件夹“%s”现已在回收站中（它或其上级文件夹已被删除），可以从回收站还原。"},
        {"It is in the Recycle Bin now.", "它现已在回收站中。"},
        {"No application is installed to open this file. You can download it and open it with another program.",
         "没有安装可以打开此文件的应用程序。您可以下载该文件，再用其他程序打开。"},
    };
    for (const LanguageEntry& language : manager.GetLanguages()) {
        const auto catalog =
            MoCatalog::FromFile((fs::path(CLIENT_LANGUAGE_DIR) / "data" / language.DataFileName).string());
        ASSERT_NE(catalog, nullptr) << language.DataFileName;
        for (const auto& [key, text] : told) {
            EXPECT_NE(catalog->Find(key), nullptr) << language.DataFileName << ": " << key;
        }
    }
    // Each of these texts must come back in Chinese after the switch, and unchanged in English
    // after the next one.
    ASSERT_EQ(manager.SetLanguage("zh-CN"), "zh-CN");
    for (const auto& [key, text] : told) EXPECT_EQ(manager.LookUp(key), text) << key;
    ASSERT_EQ(manager.SetLanguage("en"), "en");
    for (const auto& [key, text] : told) EXPECT_EQ(manager.LookUp(key), key) << key;
}

TEST_F(BuiltLanguages, EnglishKeepsTheKeysButMendsTheirSpelling) {
    ASSERT_EQ(manager.SetLanguage("en"), "en");
    // Keys misspelt in the program show spelt right; every other key shows as it is.
    const std::map<std::string, std::string> mended = {
        {"Waitting", "Waiting"},
        {"Succeed List", "Succeeded List"},
        {"Tranfer Finished: %d", "Transfer Finished: %d"},
        {"Tranfer Succeed: %d", "Transfer Succeeded: %d"},
        {"Tranfer Failed: %d", "Transfer Failed: %d"},
    };
    for (const std::string& key : manager.DefaultKeys()) {
        // "Company Name" is skipped here because its English text is not the key; it is checked
        // apart below.
        if (key == "Company Name") continue;
        const auto it = mended.find(key);
        EXPECT_EQ(manager.LookUp(key), it == mended.end() ? key : it->second);
    }
    EXPECT_NE(manager.LookUp("Company Name"), "Company Name");
    // The English catalogue gives this key the same text as the table's second key.
    EXPECT_EQ(manager.LookUp("Company Name"), manager.DefaultKeys()[1]) << "the company line";
}

TEST_F(BuiltLanguages, UnknownCodeChangesNothing) {
    ASSERT_EQ(manager.SetLanguage("zh-CN"), "zh-CN");
    // An unknown code and an empty code both return "" and leave the code, the table and the
    // message count as they were.
    EXPECT_EQ(manager.SetLanguage("fr"), "");
    EXPECT_EQ(manager.SetLanguage(""), "");
    EXPECT_EQ(manager.GetCurrentCode(), "zh-CN");
    EXPECT_EQ(manager.LookUp("Close"), "关闭");
    EXPECT_EQ(sink.messages.size(), 1u);
}

TEST_F(BuiltLanguages, LookUpsDuringSwitchesSeeOneWholeTable) {
    // Starting in English, the fifty switches alternate Chinese and English, the odd steps landing
    // on English, so each switch is a real change of table.
    ASSERT_EQ(manager.SetLanguage("en"), "en");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string t = manager.LookUp("Open");
                // Any text other than the whole English or the whole Chinese one would mean a
                // reader saw a table half replaced.
                if (t != "Open" && t != "打开") ++bad;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        manager.SetLanguage(i % 2 ? "en" : "zh-CN");
    }
    stop = true;
    // The readers loop until stop is set after the last switch, so the joins wait only for their
    // current lookup.
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
}

class LanguageFolder : public ::testing::Test {
protected:
    // The list goes where the manager reads it, app/language/language.json in the sandbox.
    void Write(const std::string& json) { WriteFile(app / "language" / "language.json", json); }
    void Load() {
        manager.SetAppDirectory(app.string());
        manager.LoadLanguageList();
    }
    testsupport::Sandbox sandbox;
    fs::path app = sandbox.Dir("app");
    LanguageManager manager;
};

TEST_F(LanguageFolder, ListReadingRules) {
    // A byte-order mark and line breaks are fine; a number adds an empty entry; an object
    // without "ImageName" ends the list before it.
    Write("\xEF\xBB\xBF{\r\n\"majorVersion\": 2, \"minorVersion\": 3,\r\n\"languageSet\": [" + Entry("en", "en.mo") +
          ", 5, " + Entry("zh-CN", "zh-CN.mo") +
          ", {\"LangCode\":\"fr\",\"EnglishName\":\"F\",\"NativeName\":\"F\",\"DataFileName\":\"fr.mo\"}, " +
          Entry("de", "de.mo") + "]}");
    Load();
    const auto languages = manager.GetLanguages();
    // The list is en, the empty entry made from the number 5, and zh-CN; the object without
    // ImageName ends it, so de, which comes after it, is never read.
    ASSERT_EQ(languages.size(), 3u);
    EXPECT_EQ(languages[0].LangCode, "en");
    EXPECT_EQ(languages[1].LangCode, "");
    EXPECT_EQ(languages[1].DataFileName, "");
    EXPECT_EQ(languages[2].LangCode, "zh-CN");
    // Both version numbers come from the list just read, not from the build's list.
    EXPECT_EQ(manager.MajorVersion(), 2);
    EXPECT_EQ(manager.MinorVersion(), 3);
}

TEST_F(LanguageFolder, BadListsLeaveTheListUnchanged) {
    Write("{\"majorVersion\":1,\"minorVersion\":0,\"languageSet\":[" + Entry("en", "en.mo") + "]}");
    Load();
    ASSERT_EQ(manager.GetLanguages().size(), 1u);
    // In turn: a root that is an array, a version given as a string, a fractional minor version, a
    // languageSet that is an object, a missing languageSet, broken JSON, an empty file, and arrays
    // nested far deeper than any stack.
    const std::string bad[] = {
        "[]",
        "{\"majorVersion\":\"1\",\"minorVersion\":0,\"languageSet\":[]}",
        "{\"majorVersion\":1,\"minorVersion\":0.5,\"languageSet\":[]}",
        "{\"majorVersion\":1,\"minorVersion\":0,\"languageSet\":{}}",
        "{\"majorVersion\":1,\"minorVersion\":0}",
        "{not json",
        "",
        std::string(200000, '['),  // nested beyond any stack: refused, never a crash
        std::string(200000, '[') + std::string(200000, ']'),
    };
    for (const std::string& json : bad) {
        Write(json);
        manager.LoadLanguageList();
        // Each failed reload must keep the one entry already loaded, not empty the list.
        EXPECT_EQ(manager.GetLanguages().size(), 1u) << json;
    }
    fs::remove(app / "language" / "language.json");
    manager.LoadLanguageList();
    // A list file that has gone also leaves the loaded list as it was.
    EXPECT_EQ(manager.GetLanguages().size(), 1u);
}

TEST_F(LanguageFolder, CatalogueDecidesTheTable) {
    fs::create_directories(app / "language" / "data");
    // sample.mo is a real catalogue copied in; broken.mo is a file that cannot be read as one.
    fs::copy_file(SAMPLE_MO_LITTLE, app / "language" / "data" / "sample.mo");
    WriteFile(app / "language" / "data" / "broken.mo", "\xDE\x12\x04\x95 not a catalogue");
    // A readable catalogue outside the language folder is reached only by the "escape" entry's
    // relative path, which must still fail the switch.
    fs::copy_file(SAMPLE_MO_LITTLE, sandbox.Root() / "outside.mo");
    Write("{\"majorVersion\":1,\"minorVersion\":0,\"languageSet\":[" + Entry("xx", "sample.mo") + "," +
          Entry("missing", "none.mo") + "," + Entry("broken", "broken.mo") + "," +
          Entry("escape", "../../../outside.mo") + "," + Entry("empty", "") + "]}");
    Load();
    Sink sink;
    // The sink is set after loading, so the only message it may see is the one for the switch to
    // xx.
    manager.SetMessageSink(&sink);

    ASSERT_EQ(manager.SetLanguage("xx"), "xx");
    // The sample catalogue's Chinese texts become the table for a language listed under the code
    // xx.
    EXPECT_EQ(manager.LookUp("Open"), "打开");
    EXPECT_EQ(manager.LookUp("Cancel"), "取消");
    // "OK" sorts next to translated keys but has no translation of its own.
    EXPECT_EQ(manager.LookUp("OK"), "OK");
    // Only the keys of the list are taken from the catalogue.
    EXPECT_EQ(manager.LookUp("Zebra"), "Zebra");

    // A catalogue that cannot be read fails the switch; the language in force stays.
    for (const char* code : {"missing", "broken", "escape", "empty"}) {
        // Each failure returns "" while the code and the table in force stay those of xx.
        EXPECT_EQ(manager.SetLanguage(code), "") << code;
        EXPECT_EQ(manager.GetCurrentCode(), "xx");
        EXPECT_EQ(manager.LookUp("Open"), "打开");
    }
    // Four failed switches posted nothing: the count holds the xx announcement alone.
    EXPECT_EQ(sink.messages.size(), 1u);
}

TEST_F(LanguageFolder, WithoutSinkNothingIsPosted) {
    fs::create_directories(app / "language" / "data");
    fs::copy_file(SAMPLE_MO_LITTLE, app / "language" / "data" / "sample.mo");
    Write("{\"majorVersion\":1,\"minorVersion\":0,\"languageSet\":[" + Entry("xx", "sample.mo") + "]}");
    Load();
    // With no sink set, both the switch and an explicit NotifyLanguageChanged must return without
    // anywhere to post.
    EXPECT_EQ(manager.SetLanguage("xx"), "xx");
    manager.NotifyLanguageChanged();
}

}  // namespace
