// Every text the sync program shows in a box or a notice has its entry in both sections of
// its language file, so that a box speaks the user's language. The texts are read from the
// program's sources: the string literals of every call that shows a box, a question or a
// notice (and the named constants such a call passes), so that a new box is checked as
// soon as it is written.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini.h"
#include "platform/text.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// The calls whose literals are texts of a box, a question or a notice.
const char* const kShowingCalls[] = {"MessageBox", "Confirm", "Ask", "Notify", "notifier", "refuse", "BoxMessage"};

std::string Unescape(const std::string& literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 == literal.size()) {
            out += literal[i];
            continue;
        }
        const char c = literal[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The literal whose opening quote is at `quote`: its text (unescaped) and the position after it.
std::pair<std::string, std::size_t> LiteralAt(const std::string& code, std::size_t quote) {
    std::string raw;
    std::size_t i = quote + 1;
    for (; i < code.size() && code[i] != '"'; ++i) {
        if (code[i] == '\\' && i + 1 < code.size()) raw += code[i++];
        raw += code[i];
    }
    return {Unescape(raw), i + 1};
}

// The string literals of some code, adjacent ones joined as the compiler joins them.
std::vector<std::string> Literals(const std::string& code) {
    std::vector<std::string> out;
    std::size_t lastEnd = std::string::npos;
    for (std::size_t quote = code.find('"'); quote != std::string::npos; quote = code.find('"', quote)) {
        std::size_t start = quote;
        while (start > 0 && IsWordChar(code[start - 1])) --start;  // u"", u8""
        auto [text, end] = LiteralAt(code, quote);
        const bool adjacent = lastEnd != std::string::npos && code.find_first_not_of(" \t\r\n", lastEnd) == start;
        if (adjacent) out.back() += text;
        else out.push_back(std::move(text));
        lastEnd = end;
        quote = end;
    }
    return out;
}

// The names of the constants ("kName") some code uses.
std::set<std::string> Constants(const std::string& code) {
    std::set<std::string> out;
    for (std::size_t i = 0; i + 1 < code.size(); ++i) {
        if (code[i] == '"') {
            i = LiteralAt(code, i).second - 1;
            continue;
        }
        if (code[i] != 'k' || !std::isupper(static_cast<unsigned char>(code[i + 1])) || (i > 0 && IsWordChar(code[i - 1])))
            continue;
        std::size_t end = i;
        while (end < code.size() && IsWordChar(code[end])) ++end;
        out.insert(code.substr(i, end - i));
        i = end;
    }
    return out;
}

// The argument text of the call whose opening bracket is at `open` ('(' or '{').
std::string ArgumentsAt(const std::string& code, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            for (++i; i < code.size() && code[i] != '"'; ++i)
                if (code[i] == '\\') ++i;
            continue;
        }
        if (c == '(' || c == '{') ++depth;
        if ((c == ')' || c == '}') && --depth == 0) return code.substr(open + 1, i - open - 1);
    }
    return code.substr(open + 1);
}

struct Sources {
    std::map<std::string, std::string> files;  // path relative to the source folder -> text
};

Sources ReadSyncSources(const fs::path& root) {
    Sources sources;
    for (const auto& entry : fs::recursive_directory_iterator(root / "sync")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        sources.files[fs::relative(entry.path(), root).string()] = testsupport::ReadFile(entry.path());
    }
    return sources;
}

// The string constant `name` is defined as, when it is one ("kName = u\"...\"").
std::optional<std::string> ConstantText(const Sources& sources, const std::string& name) {
    for (const auto& [path, text] : sources.files) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            if ((at > 0 && IsWordChar(text[at - 1])) || IsWordChar(text[at + name.size()])) continue;
            std::size_t i = text.find_first_not_of(" \t[]", at + name.size());
            if (i == std::string::npos || text[i] != '=') continue;
            i = text.find_first_not_of(" \t\r\n", i + 1);
            while (i < text.size() && IsWordChar(text[i])) ++i;  // u"", u8""
            if (i < text.size() && text[i] == '"') return LiteralAt(text, i).first;
        }
    }
    return std::nullopt;
}

// Every text shown in a box or notice, with where it is shown.
std::map<std::string, std::string> ShownTexts(const Sources& sources) {
    std::map<std::string, std::string> texts;
    for (const auto& [path, text] : sources.files) {
        for (const std::string call : kShowingCalls) {
            for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
                if (at > 0 && IsWordChar(text[at - 1])) continue;
                const std::size_t open = text.find_first_not_of(" \t", at + call.size());
                if (open == std::string::npos || (text[open] != '(' && text[open] != '{')) continue;
                const std::string arguments = ArgumentsAt(text, open);
                const std::string where = path + " (" + call + ")";
                for (const std::string& literal : Literals(arguments)) texts.emplace(literal, where);
                for (const std::string& name : Constants(arguments)) {
                    if (const auto value = ConstantText(sources, name)) texts.emplace(*value, where + " " + name);
                }
            }
        }
        // A function that chooses a box's text by a reason ("...NoticeKey"): every text its
        // body returns is shown.
        for (std::size_t at = text.find("NoticeKey("); at != std::string::npos; at = text.find("NoticeKey(", at + 1)) {
            const std::size_t open = at + std::string("NoticeKey").size();
            const std::size_t close = open + ArgumentsAt(text, open).size() + 1;
            const std::size_t body = text.find_first_not_of(" \t\r\n", close + 1);
            if (body == std::string::npos || text[body] != '{') continue;  // a call, not the definition
            for (const std::string& literal : Literals(ArgumentsAt(text, body))) texts.emplace(literal, path + " (NoticeKey)");
        }
    }
    return texts;
}

// A line break stands as "\n" in the file's keys and values.
std::string AsIniKey(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// What the catalogue reader keeps of a text (CLanguageIni::kMaxText): a longer one is cut
// where it is shown.
constexpr std::size_t kMaxCatalogueText = 199;

bool HasChineseCharacter(const std::string& text) {
    for (const char16_t unit : plat::ToUtf16(text)) {
        if (unit >= 0x2E80) return true;
    }
    return false;
}

std::size_t Conversions(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2)) {
        if (at + 1 < text.size() && text[at + 1] != '%') ++count;
    }
    return count;
}

}  // namespace

TEST(NoticeTexts, EveryTextOfABoxOrNoticeHasItsEntryInBothLanguages) {
    const char* source = std::getenv("DRAVIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path root(source);
    plat::IniFile language;
    ASSERT_TRUE(language.Load((root / "resources" / "orvane" / "language" / "language.ini").string()));

    const std::map<std::string, std::string> texts = ShownTexts(ReadSyncSources(root));
    // The scan finds the program's boxes (a scan that found nothing would check nothing).
    for (const char* known : {"同步目录文件扫描/更新失败！", "云盘客户端已启动！", "无效路径", "服务器证书未通过验证: %s\n%s",
                              "当前目录已经被%s占用，请重新选择目录", "CA 文件无法读取，没有登录。请检查 CA 文件的设置：%s",
                              "没有浏览器能打开地址：%s", "移到回收站", "保留"}) {
        EXPECT_EQ(texts.count(known), 1u) << "not found among the boxes' texts: " << known;
    }

    for (const auto& [text, where] : texts) {
        SCOPED_TRACE(where + ": '" + text + "'");
        const std::optional<std::string> chinese = language.Get("中文简体", AsIniKey(text));
        const std::optional<std::string> english = language.Get("Englist", AsIniKey(text));
        EXPECT_TRUE(chinese.has_value()) << "no Chinese entry";
        EXPECT_TRUE(english.has_value()) << "no English entry";
        if (english) {
            EXPECT_FALSE(HasChineseCharacter(*english)) << "the English entry is not English: " << *english;
            EXPECT_EQ(Conversions(*english), Conversions(text)) << *english;
            EXPECT_LE(plat::ToUtf16(*english).size(), kMaxCatalogueText) << "cut where it is shown: " << *english;
        }
        if (chinese) {
            EXPECT_EQ(Conversions(*chinese), Conversions(text)) << *chinese;
            EXPECT_LE(plat::ToUtf16(*chinese).size(), kMaxCatalogueText) << "cut where it is shown: " << *chinese;
        }
    }
}
