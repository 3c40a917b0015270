/*
 * Checks single file names and normalises absolute paths, given as UTF-16 or UTF-8. Judge is the
 * one name rule behind both text forms. Normalize turns backslashes into slashes, resolves "." and
 * "..", and checks each name. The UTF-8 path functions convert to UTF-16, normalise and convert
 * back. The folder functions work on UTF-8 directly with a looser rule: empty names and "." are
 * skipped, '\\' is allowed inside a name, and ".." is refused.
 */
#include "platform/longpath.h"

#include <cstdint>
#include <type_traits>

#include "platform/text.h"

namespace {

// Bytes of the name in UTF-8 (a surrogate pair is one four-byte character).
std::size_t Utf8Bytes(std::u16string_view name) {
    // Counts 1, 2 or 3 bytes per unit, and 2 per surrogate, so "é" counts 2, "€" counts 3, and a
    // pair counts 4.
    std::size_t bytes = 0;
    for (char16_t c : name) {
        if (c < 0x80) bytes += 1;
        else if (c < 0x800) bytes += 2;
        else if (c >= 0xD800 && c <= 0xDFFF) bytes += 2;  // half of a four-byte character
        else bytes += 3;
    }
    return bytes;
}

// True when every surrogate of the UTF-16 text is one half of a pair.
bool IsWellFormedUtf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        // A high half (D800 to DBFF) must be followed by a low half (DC00 to DFFF); a lone low
        // half or a high half at the end fails.
        if (c > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
        ++i;
    }
    return true;
}

// These overloads let the template pick the UTF-8 or UTF-16 check and byte count from Char.
bool IsWellFormed(std::string_view name) { return plat::IsValidUtf8(name); }
bool IsWellFormed(std::u16string_view name) { return IsWellFormedUtf16(name); }
std::size_t BytesOf(std::string_view name) { return name.size(); }
std::size_t BytesOf(std::u16string_view name) { return Utf8Bytes(name); }

// The rule, once for both text forms: the ASCII characters it looks for are single
// units in both.
template <typename Char>
plat::NameRefusal Judge(std::basic_string_view<Char> name, plat::NameLength length) {
    using plat::NameRefusal;
    if (name.empty()) return NameRefusal::kEmpty;
    // Refuses only "." and ".."; "..." goes on to the other checks.
    if (name.size() <= 2 && name.find_first_not_of(Char('.')) == std::basic_string_view<Char>::npos) {
        return NameRefusal::kDot;
    }
    bool separator = false;
    bool nul = false;
    bool control = false;
    // The whole name is scanned before a refusal is chosen, so the order is fixed: separator, then
    // NUL, then control. "a\x01/b" gives kSeparator.
    for (const Char c : name) {
        // Goes through the unsigned type so that UTF-8 bytes of 0x80 and above are not negative
        // and are not taken for control characters.
        const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
        if (unit == '/' || unit == '\\') separator = true;
        else if (unit == 0) nul = true;
        else if (unit < 0x20 || unit == 0x7F) control = true;
    }
    if (separator) return NameRefusal::kSeparator;
    if (nul) return NameRefusal::kNul;
    if (control) return NameRefusal::kControl;
    if (!IsWellFormed(name)) return NameRefusal::kNotUtf8;
    // The byte limit applies only to NameLength::kLocal and is measured in UTF-8 bytes for both
    // forms.
    if (length == plat::NameLength::kLocal && BytesOf(name) > plat::kLongestNameBytes) return NameRefusal::kTooLong;
    return NameRefusal::kOk;
}

// Returns null when the name is accepted, so callers can test the result directly.
const char* NameProblem(std::u16string_view name) {
    const plat::NameRefusal refusal = plat::JudgeName(name);
    return refusal == plat::NameRefusal::kOk ? nullptr : plat::NameRefusalText(refusal);
}

// The normaliser; on failure `problem` says why.
bool Normalize(const std::u16string& path, std::u16string& out, std::string& problem) {
    out.clear();
    problem.clear();
    std::u16string work = path;
    for (char16_t& c : work) {
        if (c == u'\\') c = u'/';
    }
    if (work.empty() || work[0] != u'/') {
        problem = "the path is not absolute";
        return false;
    }
    const auto refuse = [&](const std::u16string& name, const char* why) {
        problem = "'" + plat::ToUtf8(name) + "': " + why;
        return false;
    };

    // result always ends in '/' while names are added, which the ".." step relies on.
    std::u16string result = u"/";
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = work.find(u'/', start);
        if (slash == std::u16string::npos) break;
        const std::u16string name = work.substr(start, slash - start);
        start = slash + 1;
        // A doubled separator, as in "/a//b", gives an empty name and is refused.
        if (name.empty()) {
            problem = "the path holds an empty name";
            return false;
        }
        if (name == u".") continue;
        if (name == u"..") {
            // result ends in '/'; drop its last component, never reaching the root.
            const std::size_t cut = result.rfind(u'/', result.size() - 2);
            if (result.size() <= 1 || cut == std::u16string::npos || cut == 0) {
                problem = "'..' would leave the top folder";
                return false;
            }
            result.resize(cut + 1);
            continue;
        }
        if (const char* why = NameProblem(name)) return refuse(name, why);
        result += name;
        result += u'/';
    }
    // The last component must be a name ("." and ".." there are refused); an empty one
    // means the path ended with a separator, which is kept.
    const std::u16string last = work.substr(start);
    if (!last.empty()) {
        if (const char* why = NameProblem(last)) return refuse(last, why);
        result += last;
    }
    // The limit is counted in UTF-16 units of the normalised path.
    if (result.size() > kLongestPathChars) {
        problem = "the path is longer than 32768 characters";
        return false;
    }
    out = std::move(result);
    return true;
}

}  // namespace

bool IsValidFileName(const std::u16string& name) { return NameProblem(name) == nullptr; }

bool NormalizeLongPath(const std::u16string& path, std::u16string& out) {
    std::string problem;
    return Normalize(path, out, problem);
}

// Copies the path as given; the result reports only whether it fits kLongestPathChars.
bool AddLongPathPrefix(const std::u16string& path, std::u16string& out) {
    out = path;
    return out.size() <= kLongestPathChars;
}

namespace plat {

NameRefusal JudgeName(std::string_view name, NameLength length) { return Judge(name, length); }

NameRefusal JudgeName(std::u16string_view name, NameLength length) { return Judge(name, length); }

// kOk maps to an empty string; the text after the switch covers values outside the listed ones.
const char* NameRefusalText(NameRefusal refusal) {
    switch (refusal) {
        case NameRefusal::kOk:
            return "";
        case NameRefusal::kEmpty:
            return "the name is empty";
        case NameRefusal::kDot:
            return "the name is . or ..";
        case NameRefusal::kSeparator:
            return "the name holds a separator ('/' or '\\')";
        case NameRefusal::kNul:
            return "the name holds a NUL character";
        case NameRefusal::kControl:
            return "the name holds a control character";
        case NameRefusal::kNotUtf8:
            return "the name is not valid UTF-8";
        case NameRefusal::kTooLong:
            return "the name is longer than 255 bytes";
    }
    return "the name is refused";
}

std::string FileNameProblem(const std::u16string& name) {
    const char* why = NameProblem(name);
    return why != nullptr ? std::string(why) : std::string();
}

namespace {

bool NormalizeUtf8(const std::string& path, std::string& out, std::string& problem) {
    out.clear();
    std::u16string wide;
    std::u16string normalised;
    // A zero byte would end the conversion early and silently shorten the path.
    if (path.find('\0') != std::string::npos) {
        problem = "the path holds a NUL character";
        return false;
    }
    if (!Utf8ToUtf16(path, wide)) {
        problem = "the path is not UTF-8";
        return false;
    }
    // If Utf16ToUtf8 fails, problem stays empty, and the Problem functions then report that the
    // path cannot be read.
    return Normalize(wide, normalised, problem) && Utf16ToUtf8(normalised, out);
}

}  // namespace

bool NormalizePathUtf8(const std::string& path, std::string& out) {
    std::string problem;
    return NormalizeUtf8(path, out, problem);
}

namespace {

// The name rule for one name of a chosen folder's path: '\\' is a character of a name
// there, every other refusal holds.
const char* FolderNameProblem(std::string_view name) {
    // Each '\\' becomes '_' so that Judge does not see a separator. The byte count does not
    // change, so every other refusal, including length, still applies.
    std::string judged(name);
    for (char& c : judged) {
        if (c == '\\') c = '_';
    }
    const NameRefusal refusal = JudgeName(judged);
    return refusal == NameRefusal::kOk ? nullptr : NameRefusalText(refusal);
}

// "/a//b/./" becomes "/a/b". A trailing separator is dropped, and "/" alone stays "/" because
// result is left empty.
bool NormalizeFolderUtf8(const std::string& path, std::string& out, std::string& problem) {
    out.clear();
    problem.clear();
    if (path.find('\0') != std::string::npos) {
        problem = "the path holds a NUL character";
        return false;
    }
    if (!IsValidUtf8(path)) {
        problem = "the path is not UTF-8";
        return false;
    }
    if (path.empty() || path.front() != '/') {
        problem = "the path is not absolute";
        return false;
    }
    std::string result;
    result.reserve(path.size());
    // Runs while start <= size, so the name after the last '/' is visited; a trailing '/' gives an
    // empty name, which is skipped.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view name(path.data() + start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            problem = "the path holds '..'";
            return false;
        }
        if (const char* why = FolderNameProblem(name)) {
            problem = "'" + std::string(name) + "': " + why;
            return false;
        }
        result += '/';
        result.append(name);
    }
    if (result.empty()) result = "/";
    std::u16string wide;
    // Length is measured in UTF-16 units, as in Normalize.
    if (!Utf8ToUtf16(result, wide) || wide.size() > kLongestPathChars) {
        problem = "the path is longer than 32768 characters";
        return false;
    }
    out = std::move(result);
    return true;
}

}  // namespace

bool NormalizeFolderPathUtf8(const std::string& path, std::string& out) {
    std::string problem;
    return NormalizeFolderUtf8(path, out, problem);
}

// An empty result means the path is accepted.
std::string FolderPathProblemUtf8(const std::string& path) {
    std::string out;
    std::string problem;
    if (NormalizeFolderUtf8(path, out, problem)) return {};
    return problem.empty() ? std::string("the path cannot be read") : problem;
}

std::string PathProblemUtf8(const std::string& path) {
    std::string out;
    std::string problem;
    if (NormalizeUtf8(path, out, problem)) return {};
    return problem.empty() ? std::string("the path cannot be read") : problem;
}

}  // namespace plat
