// The language strings: sections, the cut to 199 units, a byte-order mark, a missing file,
// formats whose translation does not match, switching languages.
#include "sync/ui/LanguageIni.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/text.h"
#include "support/sandbox.h"

namespace {

using plat::ToUtf16;

// The sentences of a text of the language file: the pieces between sentence ends ("。",
// "！", "？", a line break or its "\\n" escape, and '.', '!' or '?' before a blank or the
// end, never the dots of "...") that hold a letter, a digit or a Chinese character.
std::size_t SentencesOf(const std::u16string& text) {
    // count holds the sentences already closed, and words says whether the open piece has seen a
    // letter, a digit or a Chinese character, so ends in a row such as "！\n" add only one.
    std::size_t count = 0;
    bool words = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool last = i + 1 == text.size();
        // At the last unit next is taken as a blank, so a final '.', '!' or '?' closes the
        // sentence; in "no!" the '!' ends it.
        const char16_t next = last ? u' ' : text[i + 1];
        bool end = c == u'。' || c == u'！' || c == u'？' || c == u'\n';
        // The two units '\\' and 'n' make one end; ++i skips the 'n' so that it does not count as
        // a letter of the next sentence.
        if (c == u'\\' && next == u'n') {
            end = true;
            ++i;
        } else if (c == u'.' || c == u'!' || c == u'?') {
            // A dot beside another dot belongs to "..." and never ends a sentence; in "Syncing..."
            // no dot ends one, so the text is counted once by the final return.
            const bool dots = c == u'.' && (next == u'.' || (i > 0 && text[i - 1] == u'.'));
            // Punctuation ends a sentence only before a blank, an escape's backslash or a line
            // break, so "a.b" and "1.5" stay inside one sentence.
            end = !dots && (next == u' ' || next == u'\\' || next == u'\n');
        }
        if (end) {
            count += words ? 1 : 0;
            words = false;
        } else if ((c < 0x80 && std::isalnum(static_cast<unsigned char>(c))) || (c >= 0x3400 && c <= 0x9FFF)) {
            words = true;
        }
    }
    // A trailing piece without an end still counts if it held words; the empty text gives 0.
    return count + (words ? 1 : 0);
}

TEST(LanguageIni, LooksUpTheCurrentSectionAndFallsBackToTheKey) {
    testsupport::Sandbox box;
    const auto path = box.Dir("bin") / "language" / "language.ini";
    // The file opens with a UTF-8 byte-order mark and uses CRLF line ends; the Chinese section
    // comes first, and it is the language expected at start.
    testsupport::WriteFile(path, "\xEF\xBB\xBF[中文简体]\r\n同步完成=同步完成了\r\n[Englist]\r\n同步完成=Synced\r\n"
                                 "两行=first\\nsecond\r\n");
    CLanguageIni ini(path.string());
    EXPECT_EQ(ini.Language(), CLanguageIni::kChinese);
    EXPECT_EQ(ini.GetString(u"同步完成"), u"同步完成了");
    // A key that the section lacks comes back unchanged.
    EXPECT_EQ(ini.GetString(u"没有的"), u"没有的");
    EXPECT_TRUE(ini.SetLanguage(CLanguageIni::kEnglish));
    // SetLanguage reports whether the language changed, so a second call with the same language
    // gives false.
    EXPECT_FALSE(ini.SetLanguage(CLanguageIni::kEnglish));  // twice: nothing changes
    EXPECT_EQ(ini.Section(), "Englist");
    EXPECT_EQ(ini.GetString(u"同步完成"), u"Synced");
    // The value's "\\n" escape comes back as a real line break.
    EXPECT_EQ(ini.GetString(u"两行"), u"first\nsecond");
    // The UTF-8 overload must give the same text as the UTF-16 one.
    EXPECT_EQ(ini.GetString(u"两行"), ini.GetString(std::string_view("两行")));
    // A key holding a line break is found through its escaped form.
    testsupport::WriteFile(path, "[Englist]\r\na\\nb=A and B\r\n");
    EXPECT_EQ(ini.GetString(u"a\nb"), u"A and B");
}

TEST(LanguageIni, MissingFileOrFolderGivesTheChineseKeys) {
    testsupport::Sandbox box;
    // Nothing is written here, so neither the folder nor the file exists.
    CLanguageIni ini((box.Dir("bin") / "language" / "language.ini").string());
    for (int language : {CLanguageIni::kChinese, CLanguageIni::kEnglish}) {
        ini.SetLanguage(language);
        EXPECT_EQ(ini.GetString(u"所有文件已经同步完成"), u"所有文件已经同步完成");
        // Format still fills the argument into the untranslated key.
        EXPECT_EQ(ini.Format(u"正在同步: %d", {std::int64_t{3}}), u"正在同步: 3");
    }
}

TEST(LanguageIni, TranslationIsCutTo199UnitsNeverInsideACharacter) {
    testsupport::Sandbox box;
    const auto path = box.Dir("lang") / "language.ini";
    // 198 letters and then a character outside the basic plane (two UTF-16 units).
    const std::string long1 = std::string(198, 'x') + "\xF0\x9F\x98\x80" + "tail";
    const std::string long2 = std::string(250, 'y');
    testsupport::WriteFile(path, "[Englist]\nk1=" + long1 + "\nk2=" + long2 + "\n");
    CLanguageIni ini(path.string());
    ini.SetLanguage(CLanguageIni::kEnglish);
    EXPECT_EQ(ini.GetString(u"k1"), std::u16string(198, u'x'));
    // A plain ASCII value is cut at exactly 199 units.
    EXPECT_EQ(ini.GetString(u"k2"), std::u16string(199, u'y'));
}

TEST(LanguageIni, FormatUsesTheKeyWhenTheTranslationsConversionsDiffer) {
    testsupport::Sandbox box;
    const auto path = box.Dir("lang") / "language.ini";
    testsupport::WriteFile(path,
                           "[Englist]\n"
                           "正在同步: %d=Syncing: %d\n"
                           "同步完成: %d=Synced %s %s\n"
                           "当前目录已经被%s占用，请重新选择目录=Used by %s (100%%)\n"
                           "同步失败: %d=Failed: %n\n");
    CLanguageIni ini(path.string());
    ini.SetLanguage(CLanguageIni::kEnglish);
    struct Case {
        std::u16string key;
        CLanguageIni::Argument argument;
        std::u16string expected;
    };
    // Where the translation's conversions differ from the key's, as "%s %s" against "%d", or hold
    // "%n", Format uses the key; "%%" becomes a single '%'.
    const Case cases[] = {
        {u"正在同步: %d", std::int64_t{7}, u"Syncing: 7"},
        {u"同步完成: %d", std::int64_t{2}, u"同步完成: 2"},  // %s %s against %d: the key
        {u"当前目录已经被%s占用，请重新选择目录", std::u16string(u"bob"), u"Used by bob (100%)"},
        {u"同步失败: %d", std::int64_t{1}, u"同步失败: 1"},  // %n never runs
    };
    // On a failure the key is printed as UTF-8.
    for (const Case& c : cases) EXPECT_EQ(ini.Format(c.key, {c.argument}), c.expected) << plat::ToUtf8(c.key);
    // A conversion without its argument leaves the text as it is.
    EXPECT_EQ(ApplyFormat(u"a %d b", {}), u"a %d b");
    // ConversionsOf keeps each conversion with its flags and precision, in order, and skips the
    // "%%" escape.
    EXPECT_EQ(ConversionsOf(u"%0.2f %% %s"), (std::vector<std::u16string>{u"%0.2f", u"%s"}));
}

TEST(LanguageIni, TheShippedFileTranslatesEveryWindowText) {
    // The shipped file is found in the source tree named by this variable, and the test stops if
    // it is unset.
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    CLanguageIni ini(std::string(source) + "/resources/orvane/language/language.ini");
    ini.SetLanguage(CLanguageIni::kEnglish);
    const char16_t* keys[] = {u"云盘同步详情", u"正在同步", u"同步完成", u"同步失败", u"恢复同步", u"暂停同步",
                              u"文件名", u"大小", u"同步方向", u"进度", u"正在同步: %d", u"正在计算本地云盘数据...",
                              u"所有文件已经同步完成", u"暂停同步...", u"本地删除", u"本地下载", u"云端删除",
                              u"云端上传", u"时间", u"状态", u"清除历史记录", u"同步完成: %d", u"成功",
                              u"同步失败: %d", u"失败", u"Nuvet云盘 正在连接...", u"Nuvet云盘 正在同步...",
                              u"Nuvet云盘 正在对比...", u"Nuvet云盘 同步成功", u"Nuvet云盘 暂停同步",
                              u"Nuvet云盘 离线状态", u"指定路径", u"确定", u"选择存储位置...",
                              u"该账户第一次登陆云盘，请指定云盘目录，若不指定则按默认路径存储：",
                              u"该账户指定的云盘目录已不存在，请重新指定，若不指定则按默认路径存储：",
                              u"该账户指定的云盘目录已被其他账户使用，请重新指定，若不指定则按默认路径存储：",
                              u"请选择云盘目录：", u"当前目录已经被%s占用，请重新选择目录", u"警告提示", u"无效路径",
                              u"Nuvet云盘 无法访问服务器", u"Nuvet云盘 有项目未能同步", u"%d 个项目同步失败",
                              u"无法访问服务器：%s", u"找不到服务器", u"与服务器的连接中断", u"服务器拒绝了登录",
                              u"无法在本地文件夹中创建文件", u"没有权限写入本地文件夹", u"无法替换本地文件",
                              u"没有权限替换本地文件", u"本地文件正在使用中", u"Nuvet云盘 正在重新登录...",
                              u"正在重新登录..."};
    for (const char16_t* key : keys) {
        const std::u16string text = ini.GetString(key);
        // In English each window text must differ from its key and carry the same conversions, so
        // Format never falls back to the key for them.
        EXPECT_NE(text, key) << plat::ToUtf8(key);
        EXPECT_EQ(ConversionsOf(text), ConversionsOf(key)) << plat::ToUtf8(key);
    }
    // Every text of the Chinese section has its English one, with the same conversions and
    // as many sentences: neither language leaves out what the other says.
    plat::IniFile file;
    ASSERT_TRUE(file.Load(std::string(source) + "/resources/orvane/language/language.ini"));
    const std::vector<std::string> chinese = file.Keys("中文简体");
    // The Chinese section must hold more keys than the window texts listed above.
    EXPECT_GT(chinese.size(), std::size(keys));
    for (const std::string& key : chinese) {
        const std::optional<std::string> english = file.Get("Englist", key);
        // Every Chinese key needs an English entry; the loop stops at the first that lacks one.
        ASSERT_TRUE(english.has_value()) << key;
        EXPECT_EQ(ConversionsOf(plat::ToUtf16(*english)), ConversionsOf(plat::ToUtf16(key))) << key;
        // Where the Chinese entry has no value the key itself is shown, so the key's sentences are
        // the ones compared.
        const std::string shown = file.Get("中文简体", key).value_or(key);
        EXPECT_EQ(SentencesOf(plat::ToUtf16(*english)), SentencesOf(plat::ToUtf16(shown)))
            << key << "\n  " << shown << "\n  " << *english;
    }
}

// The cases pin the rules of SentencesOf: "..." never splits a sentence, while "\\n" escapes and a
// full-width "！" do, and "a.b" or "1.5" do not.
TEST(LanguageIni, SentencesAreCountedInBothScripts) {
    const struct Case {
        std::u16string text;
        std::size_t sentences;
    } cases[] = {
        {u"", 0},
        {u"Synced", 1},
        {u"Nuvet Cloud - Syncing...", 1},
        {u"The sync folder could not be scanned. Synchronisation goes on by itself.", 2},
        {u"Cannot reach the server\\nPlease try again later", 2},
        {u"Version %s", 1},
        {u"同步目录文件扫描/更新失败！", 1},
        {u"同步目录文件扫描/更新失败！同步文件夹可以再次使用后，同步会自动继续。", 2},
        {u"连接服务器失败\\n请稍后重试", 2},
        {u"正在计算本地云盘数据...", 1},
        {u"请选择云盘目录：", 1},
        {u"Choose the cloud folder:", 1},
        {u"a.b 1.5 MiB? no!", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(SentencesOf(c.text), c.sentences) << plat::ToUtf8(c.text);
}

}  // namespace
