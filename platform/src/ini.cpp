/*
 * Keeps every line of an INI file (its text, line end, kind, and parsed name and value) so that
 * untouched lines are written back byte for byte. Parse classifies each line. FindSection turns a
 * section name into a half-open range of line indices, and Get, Set, Remove and Keys work within
 * that range. Set rebuilds only the line it changes or adds. The Profile functions at the end
 * build a fresh IniFile for each call: they Load, query or edit, and for writes Save the whole
 * text back atomically.
 */
#include "platform/ini.h"

#include "platform/fileops.h"

namespace plat {

namespace {

// Blanks that Trim strips and that make Quoted add quotes; the two must agree for a written value
// to read back unchanged.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

// Returns a view into the same text, so it must not outlive it; all-blank text gives an empty
// view.
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// ASCII only: bytes of 0x80 and above are left alone, so non-ASCII letters in names compare
// case-sensitively.
unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// One pair of matching quotes around the value is not part of it.
std::string Unquote(std::string_view value) {
    // "\"a\"" gives a, while "\"a'" and a lone quote are kept as they are, because only a matching
    // pair of at least two characters is removed.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// The form written for a value, so that reading gives it back unchanged.
std::string Quoted(std::string_view value) {
    // Quotes are needed only where Parse would change the value: " a" would lose its blank to
    // Trim, and 'x' would lose its quotes to Unquote. So 'x' is written as "'x'" and Unquote takes
    // off only the outer pair.
    const bool needsQuotes = !value.empty() &&
                             (Trim(value).size() != value.size() ||
                              ((value.front() == '"' || value.front() == '\'') && value.size() >= 2 &&
                               value.back() == value.front()));
    return needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// "a.ini" gives ".", "/a.ini" gives "/", and "/etc/x/a.ini" gives "/etc/x".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// Parse runs whatever the read returned, so earlier lines are always discarded; the result reports
// only whether the read succeeded.
bool IniFile::Load(const std::string& path) {
    std::string text;
    const bool ok = fs::ReadWholeFile(path, text) == fs::ReadResult::Read;
    Parse(text);
    return ok;
}

// The whole line list is rebuilt. lineEnd_ is taken from the first line ending in '\n' and is the
// end used for new lines.
void IniFile::Parse(std::string_view text) {
    lines_.clear();
    lineEnd_ = "\n";
    // Only one mark is taken off; a second one is the start of the first line's text.
    byteOrderMark_ = text.substr(0, 3) == "\xEF\xBB\xBF";
    if (byteOrderMark_) text.remove_prefix(3);
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // After the last '\n' the remaining text is empty, so "a\n" gives one line with end "\n"
        // and no empty line after it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A '\r' on a final line with no '\n' stays in text; Trim still ignores it when the line
        // is classified.
        const bool crlf = end != std::string_view::npos && !raw.empty() && raw.back() == '\r';
        if (crlf) raw.remove_suffix(1);
        if (first && end != std::string_view::npos) lineEnd_ = crlf ? "\r\n" : "\n";
        first = false;

        Line line;
        line.text = std::string(raw);
        line.end = end == std::string_view::npos ? "" : (crlf ? "\r\n" : "\n");
        const std::string_view trimmed = Trim(raw);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
            line.kind = Line::Kind::Other;
        } else if (trimmed.front() == '[') {
            const std::size_t close = trimmed.find(']');
            line.kind = Line::Kind::Section;
            // The name runs from '[' to the first ']', or to the end of the line if there is none,
            // and is trimmed: "[ Main ] ;x" gives "Main".
            line.name = std::string(Trim(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
        } else if (const std::size_t eq = trimmed.find('='); eq != std::string_view::npos) {
            line.kind = Line::Kind::Entry;
            line.name = std::string(Trim(trimmed.substr(0, eq)));
            line.value = Unquote(Trim(trimmed.substr(eq + 1)));
        }
        lines_.push_back(std::move(line));
    }
}

std::string IniFile::Text() const {
    // The byte order mark is written back only if the loaded text had one.
    std::string out = byteOrderMark_ ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].text;
        // A line that had no end was the last; when lines follow it now, it gets one.
        out += lines_[i].end.empty() && i + 1 < lines_.size() ? lineEnd_ : lines_[i].end;
    }
    return out;
}

// Written for this user only (mode 0600), as the profile always was.
bool IniFile::Save(const std::string& path) const { return fs::WriteFileAtomic(path, Text(), 0600); }

// An empty name means the lines before the first header. Otherwise only the first header that
// matches without regard to case is used, and a later header with the same name is never searched.
// The range ends before the next header or at the end of the file.
std::optional<std::pair<std::size_t, std::size_t>> IniFile::FindSection(std::string_view section) const {
    std::size_t begin = 0;
    if (!section.empty()) {
        std::size_t i = 0;
        while (i < lines_.size() &&
               !(lines_[i].kind == Line::Kind::Section && EqualNoCase(lines_[i].name, section))) {
            ++i;
        }
        if (i == lines_.size()) return std::nullopt;
        begin = i + 1;
    }
    std::size_t end = begin;
    while (end < lines_.size() && lines_[end].kind != Line::Kind::Section) ++end;
    return std::make_pair(begin, end);
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    // If the section is found, the first matching key in it wins.
    const auto range = FindSection(Trim(section));
    if (!range) return std::nullopt;
    const std::string_view wanted = Trim(key);
    for (std::size_t i = range->first; i < range->second; ++i) {
        if (lines_[i].kind == Line::Kind::Entry && EqualNoCase(lines_[i].name, wanted)) return lines_[i].value;
    }
    return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
    const auto value = Get(section, key);
    return value ? *value : std::string(fallback);
}

// Reads an optional sign and then digits up to the first other character: "42abc" gives 42, and
// "abc" or "+" gives 0, not the fallback.
std::int64_t IniFile::GetInt(std::string_view section, std::string_view key, std::int64_t fallback) const {
    const auto value = Get(section, key);
    if (!value) return fallback;
    std::string_view text = Trim(*value);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Stops before number * 10 + digit could pass INT64_MAX. So "-9223372036854775808"
        // saturates and returns -INT64_MAX.
        if (number > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) {
            number = static_cast<std::uint64_t>(INT64_MAX);  // saturates
            break;
        }
        number = number * 10 + digit;
    }
    const auto magnitude = static_cast<std::int64_t>(number);
    return negative ? -magnitude : magnitude;
}

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // Each refusal keeps the written line from parsing back as something else: an '=' in the key
    // would move the split, a key starting with '[', ';' or '#' would read as a header or a
    // comment, a ']' would end the header early, and a line break would split the line.
    if (key.empty() || key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
        key.front() == '#' || HasLineBreak(key) || HasLineBreak(section) ||
        section.find(']') != std::string_view::npos || HasLineBreak(value)) {
        return false;
    }
    Line entry;
    entry.kind = Line::Kind::Entry;
    entry.name = std::string(key);
    entry.value = std::string(value);
    entry.text = entry.name + "=" + Quoted(value);
    entry.end = lineEnd_;

    auto range = FindSection(section);
    // FindSection("") is never empty, so a "[]" header is never added. Any other missing section
    // goes at the end of the file.
    if (!range) {
        Line header;
        header.kind = Line::Kind::Section;
        header.name = std::string(section);
        header.text = "[" + header.name + "]";
        header.end = lineEnd_;
        lines_.push_back(std::move(header));
        lines_.push_back(std::move(entry));
        return true;
    }
    // A new key goes after the section's last entry, or just after the header if there is none, so
    // blank lines and comments before the next header stay below it.
    std::size_t insertAt = range->first;
    for (std::size_t i = range->first; i < range->second; ++i) {
        if (lines_[i].kind != Line::Kind::Entry) continue;
        if (EqualNoCase(lines_[i].name, key)) {
            entry.name = lines_[i].name;  // keeps the spelling of the file
            entry.text = entry.name + "=" + Quoted(value);
            // Keeps the replaced line's end, including an empty one; Text supplies an end if lines
            // follow it.
            entry.end = lines_[i].end;
            lines_[i] = std::move(entry);
            return true;
        }
        insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
    return true;
}

bool IniFile::Remove(std::string_view section, std::string_view key) {
    const auto range = FindSection(Trim(section));
    if (!range) return false;
    const std::string_view wanted = Trim(key);
    bool removed = false;
    // Walks backwards so that erasing does not shift lines still to be visited; every duplicate of
    // the key in the section is removed.
    for (std::size_t i = range->second; i-- > range->first;) {
        if (lines_[i].kind == Line::Kind::Entry && EqualNoCase(lines_[i].name, wanted)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    return removed;
}

std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    // The unnamed section "" is listed first only when it holds an entry. Header names that differ
    // only in case are listed once, in their first spelling.
    for (std::size_t i = 0; i < FindSection("")->second; ++i) {
        if (lines_[i].kind == Line::Kind::Entry) {
            names.emplace_back();
            break;
        }
    }
    for (const Line& line : lines_) {
        if (line.kind != Line::Kind::Section) continue;
        bool seen = false;
        for (const std::string& n : names) seen = seen || EqualNoCase(n, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    const auto range = FindSection(Trim(section));
    if (!range) return keys;
    for (std::size_t i = range->first; i < range->second; ++i) {
        if (lines_[i].kind != Line::Kind::Entry) continue;
        bool seen = false;
        for (const std::string& k : keys) seen = seen || EqualNoCase(k, lines_[i].name);
        if (!seen) keys.push_back(lines_[i].name);
    }
    return keys;
}

std::string GetProfileString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view fallback) {
    IniFile file;
    // The result of Load is ignored, so the lookup runs on whatever was parsed.
    file.Load(path);
    return file.GetString(section, key, fallback);
}

std::int64_t GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                           std::int64_t fallback) {
    IniFile file;
    file.Load(path);
    return file.GetInt(section, key, fallback);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    return WriteProfileStrings(path, section, {{std::string(key), std::string(value)}});
}

bool WriteProfileStrings(const std::string& path, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::vector<std::string>& removed) {
    IniFile file;
    // An existing file that cannot be read is not replaced by a file holding only the new entries;
    // only a missing file starts empty.
    if (!file.Load(path) && fs::GetKind(path) != fs::Kind::Missing) return false;
    for (const auto& [key, value] : entries) {
        // If a Set is refused, nothing is saved.
        if (!file.Set(section, key, value)) return false;
    }
    // Removals follow the sets, so a key given in both lists ends up removed; a key that is not
    // there is not a failure.
    for (const std::string& key : removed) file.Remove(section, key);
    if (!fs::MakeDirectories(FolderOf(path))) return false;
    return file.Save(path);
}

}  // namespace plat
