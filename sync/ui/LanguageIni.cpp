/*
 * Translates interface texts through an INI file that has one section per language, keyed by the
 * original text. `GetString` takes `lock_`, lets `Refresh` reread the file when its modification
 * time or size changed, and looks the key up in the current language's section. It falls back to
 * the key itself and caps the result at `kMaxText` code units. `Format` uses the translation only
 * when it has the same conversions, in the same order, as the key. `ApplyFormat` then fills them
 * from typed arguments. The language, path, loaded file and its stamp and size are shared between
 * threads under `lock_`.
 */
#include "sync/ui/LanguageIni.h"

#include <optional>

#include "platform/filefacts.h"
#include "platform/fileops.h"
#include "platform/text.h"
#include "platform/userdirs.h"

namespace {

const char kChineseSection[] = "中文简体";
const char kEnglishSection[] = "Englist";

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// A line break cannot stand in an INI line: keys and values write it as "\\n".
std::string EscapeBreaks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

// Reverses EscapeBreaks: the two characters backslash and n become one line break, while a lone
// backslash, including one at the very end, stays as it is.
std::string UnescapeBreaks(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

// The catalogue beside the executable, in its "language" folder.
CLanguageIni::CLanguageIni()
    : CLanguageIni(plat::fs::Join(plat::fs::Join(plat::ExecutableDir(), "language"), "language.ini")) {}

CLanguageIni::CLanguageIni(std::string path) : path_(std::move(path)) {}

CLanguageIni& CLanguageIni::Global() {
    // Created on the first call; C++ guarantees that one thread constructs it while others wait.
    // The object is never deleted.
    static CLanguageIni* catalogue = new CLanguageIni();
    return *catalogue;
}

// Any value other than kEnglish selects Chinese. The result is true only when the language really
// changed, so callers retranslate only then.
bool CLanguageIni::SetLanguage(int language) {
    std::lock_guard<std::mutex> hold(lock_);
    const int wanted = language == kEnglish ? kEnglish : kChinese;
    if (wanted == language_) return false;
    language_ = wanted;
    return true;
}

int CLanguageIni::Language() const {
    std::lock_guard<std::mutex> hold(lock_);
    return language_;
}

std::string CLanguageIni::Section() const {
    std::lock_guard<std::mutex> hold(lock_);
    return language_ == kEnglish ? kEnglishSection : kChineseSection;
}

std::string CLanguageIni::Path() const {
    std::lock_guard<std::mutex> hold(lock_);
    return path_;
}

void CLanguageIni::SetPath(std::string path) {
    std::lock_guard<std::mutex> hold(lock_);
    path_ = std::move(path);
    // Clearing loaded_ makes the next lookup read the new path even if its time and size equal the
    // old file's.
    loaded_ = false;
}

// Runs with lock_ held by the caller, since it replaces file_, stamp_ and size_. A missing file
// gives stamp -1 and an empty file_, so every lookup falls back to its key; once the file appears
// its stamp differs and it is loaded.
void CLanguageIni::Refresh() const {
    // The file (or what a link there leads to) is read again when its time or size changed.
    plat::fs::ItemFacts facts;
    std::int64_t stamp = -1, size = -1;
    if (plat::fs::StatTarget(path_, facts)) {
        // Nanoseconds since the epoch: 5 s and 20 ns give 5000000020.
        stamp = facts.modifiedSeconds * 1000000000 + facts.modifiedNanoseconds;
        size = static_cast<std::int64_t>(facts.size);
    }
    if (loaded_ && stamp == stamp_ && size == size_) return;
    file_ = plat::IniFile();
    if (stamp >= 0) file_.Load(path_);
    stamp_ = stamp;
    size_ = size;
    loaded_ = true;
}

std::u16string CLanguageIni::GetString(std::u16string_view key) const {
    // The key is escaped the same way the file writes it, so a key with line breaks still matches
    // its INI entry.
    const std::string utf8Key = EscapeBreaks(plat::ToUtf8(key));
    std::optional<std::string> value;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Refresh();
        value = file_.Get(language_ == kEnglish ? kEnglishSection : kChineseSection, utf8Key);
    }
    // Without an entry, or when the entry is not valid UTF-8, the key itself is shown.
    std::u16string text(key);
    if (value) {
        std::u16string translated;
        if (plat::Utf8ToUtf16(UnescapeBreaks(*value), translated)) text = std::move(translated);
    }
    if (text.size() > kMaxText) {
        std::size_t cut = kMaxText;
        // When the cut falls right after a high surrogate, that unit goes too, so no half pair is
        // left at the end.
        if (IsHighSurrogate(text[cut - 1])) --cut;
        text.resize(cut);
    }
    return text;
}

std::u16string CLanguageIni::GetString(std::string_view utf8Key) const { return GetString(plat::ToUtf16(utf8Key)); }

std::u16string CLanguageIni::Format(std::u16string_view key, const std::vector<Argument>& arguments) const {
    std::u16string text = GetString(key);
    // A translation that drops, adds or changes a conversion (say "%s" translated with "%d") is
    // replaced by the key, so the arguments always meet the conversions they were written for.
    if (ConversionsOf(text) != ConversionsOf(key)) text = std::u16string(key);
    return ApplyFormat(text, arguments);
}

namespace {

// Length of the conversion that starts at text[i] == '%' (0 when none is complete).
std::size_t ConversionLength(std::u16string_view text, std::size_t i) {
    // "%%" gives 2. "%5.2ld" skips the flags and width "5.2" and the length "l", then ends at 'd',
    // giving 6. "%5" at the end of the text gives 0.
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == u'%') return 2;
    while (j < text.size() && std::u16string_view(u"-+ #0123456789.").find(text[j]) != std::u16string_view::npos) ++j;
    while (j < text.size() && std::u16string_view(u"hlLqjzt").find(text[j]) != std::u16string_view::npos) ++j;
    if (j >= text.size()) return 0;
    return j - i + 1;
}

}  // namespace

// Each conversion except "%%", in order: "%d of %s%%" gives {"%d", "%s"}. An unfinished one at the
// end is kept as the rest of the text, and scanning stops there.
std::vector<std::u16string> ConversionsOf(std::u16string_view text) {
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        const std::size_t length = ConversionLength(text, i);
        if (length == 0) {
            out.push_back(std::u16string(text.substr(i)));
            break;
        }
        if (length != 2 || text[i + 1] != u'%') out.push_back(std::u16string(text.substr(i, length)));
        i += length - 1;
    }
    return out;
}

// Only bare two-character conversions are filled. A conversion with flags, width or length, a
// missing argument, or an argument of the wrong type returns the text unformatted. For example,
// "%d files" with the integer 3 gives "3 files", but with a string it gives "%d files". Surplus
// arguments are ignored.
std::u16string ApplyFormat(std::u16string_view text, const std::vector<CLanguageIni::Argument>& arguments) {
    std::u16string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t length = ConversionLength(text, i);
        if (length == 2 && text[i + 1] == u'%') {
            out.push_back(u'%');
            ++i;
            continue;
        }
        if (length != 2 || next >= arguments.size()) return std::u16string(text);
        const char16_t kind = text[i + 1];
        const CLanguageIni::Argument& argument = arguments[next++];
        if ((kind == u'd' || kind == u'i' || kind == u'u') && std::holds_alternative<std::int64_t>(argument)) {
            out += plat::ToUtf16(std::to_string(std::get<std::int64_t>(argument)));
        } else if (kind == u's' && std::holds_alternative<std::u16string>(argument)) {
            out += std::get<std::u16string>(argument);
        } else {
            return std::u16string(text);
        }
        ++i;
    }
    return out;
}
