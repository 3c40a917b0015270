/*
 * Collects helper routines of the sync program: ASCII case mapping, a number parser that skips
 * digit-group separators, a name filter that keeps items such as desktop.ini out of sync, checks
 * on sync folders, a test of whether two saved folder paths lead to one folder, and the naming of
 * conflict backups. Paths come in as UTF-16 and are turned into UTF-8 file-system paths before the
 * platform layer is asked. A path holding a zero unit is refused before any conversion. Conflict
 * names draw a four-digit hex tag from one process-wide source guarded by a mutex, and
 * SetConflictTagSource can replace that source with a chosen generator.
 */
#include "sync/common/BaseFunc.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>

#include "platform/clock.h"
#include "platform/filefacts.h"
#include "platform/fileops.h"
#include "platform/fsinfo.h"
#include "platform/handles.h"
#include "platform/longpath.h"
#include "platform/mime.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "sync/common/LocalFileSystem.h"
#include "sync/common/unicode.h"

namespace BaseFunc {
namespace {

// Maps each byte separately through Fold, so the output always has the same length as the input.
template <unsigned char (*Fold)(unsigned char)>
std::string MapBytes(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return out;
}

// The text after the last '\\' or '/'.
template <typename Char>
std::basic_string_view<Char> LastComponent(std::basic_string_view<Char> path) {
    // The trailing zero makes the array a null-terminated set for find_last_of. For example,
    // "a/b\\c.txt" gives "c.txt", and a path that ends in a separator gives an empty name.
    const Char separators[] = {Char('\\'), Char('/'), Char(0)};
    const std::size_t slash = path.find_last_of(separators);
    return slash == std::basic_string_view<Char>::npos ? path : path.substr(slash + 1);
}

// Is `item` one of the '|'-separated entries of `list` (compared case-sensitively)?
template <typename Char>
bool InList(std::basic_string_view<Char> item, std::string_view list) {
    // Walks the list one entry at a time. An empty list matches nothing, and an empty entry (two
    // bars in a row) matches only an empty item.
    while (!list.empty()) {
        const std::size_t bar = list.find('|');
        const std::string_view entry = list.substr(0, bar);
        // Each ASCII list byte is widened to Char before the comparison, so one list serves both
        // UTF-8 and UTF-16 paths. "Thumbs.db" does not match "thumbs.db".
        if (entry.size() == item.size() && std::equal(entry.begin(), entry.end(), item.begin(), [](char e, Char c) {
                return static_cast<Char>(static_cast<unsigned char>(e)) == c;
            })) {
            return true;
        }
        if (bar == std::string_view::npos) break;
        list.remove_prefix(bar + 1);
    }
    return false;
}

// The name filter: excluded names and extensions (ASCII lists, compared exactly).
template <typename Char>
bool NamePasses(std::basic_string_view<Char> path) {
    // An empty path never passes the filter.
    if (path.empty()) return false;
    // Every excluded name ends in one of these letters; most names are decided here.
    const Char last = path.back();
    // "report.docx" ends in 'x' and passes without any search for its last component.
    // "a/desktop.ini" ends in 'i' and goes on to the list checks.
    if (last != Char('i') && last != Char('b') && last != Char('p') && last != Char('e')) return true;
    const std::basic_string_view<Char> name = LastComponent(path);
    // A dot at position 0 is not taken as an extension. The whole name ".tmp" therefore has an
    // empty extension and passes, while "x.tmp" is refused.
    const std::size_t dot = name.rfind(Char('.'));
    const std::basic_string_view<Char> ext =
        (dot == std::basic_string_view<Char>::npos || dot == 0) ? std::basic_string_view<Char>() : name.substr(dot);
    if (!name.empty() && InList(name, "desktop.ini|thumbs.db")) return false;
    if (!ext.empty() && InList(ext, ".tmp|.ds_store")) return false;
    return true;
}

// The path as the file system takes it (UTF-8, '/' separators); empty when it cannot be
// normalised.
std::string FileSystemPath(const std::u16string& path) {
    // Either a failed normalisation or a failed conversion yields the empty string, which callers
    // treat as a refusal.
    std::u16string normalised;
    std::string utf8;
    if (path.find(u'\0') != std::u16string::npos || !NormalizeLongPath(path, normalised) ||
        !plat::Utf16ToUtf8(normalised, utf8)) {
        return {};
    }
    return utf8;
}

// Tags for conflict names come from the custom function when one is set. Otherwise they come from
// a Mersenne Twister seeded once from random_device.
struct TagSource {
    std::mutex mutex;
    std::function<std::uint16_t()> custom;
    std::mt19937 engine{std::random_device{}()};

    std::uint16_t Next() {
        std::lock_guard<std::mutex> lock(mutex);
        // The custom function runs while the non-recursive mutex is held, so it must not call
        // SetConflictTagSource or MakeConflictBackupName.
        if (custom) return custom();
        // Only the low 16 bits of the 32-bit draw are kept.
        return static_cast<std::uint16_t>(engine() & 0xFFFF);
    }
};

// As a function-local static, the source is built on first use and seeded once per process.
TagSource& Tags() {
    static TagSource source;
    return source;
}

}  // namespace

std::string ToLower(std::string_view text) { return MapBytes<AsciiLower>(text); }

std::string ToUpper(std::string_view text) { return MapBytes<AsciiUpper>(text); }

// The lengths are checked first, so CompareNoCase only decides between strings of equal length.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Every ',' and ' ' anywhere in the text is dropped before parsing, so "1, 234" and "1 2 3 4" both
// give 1234. After that, leading tabs and line breaks are skipped.
bool TryParseInt64WithSeparators(std::u16string_view text, std::int64_t& value) {
    // The value is reset first, so a text with no digits leaves 0.
    value = 0;
    std::u16string digits;
    digits.reserve(text.size());
    for (char16_t c : text) {
        if (c != u',' && c != u' ') digits.push_back(c);
    }
    std::size_t i = 0;
    while (i < digits.size() && (digits[i] == u'\t' || digits[i] == u'\n' || digits[i] == u'\v' ||
                                 digits[i] == u'\f' || digits[i] == u'\r')) {
        ++i;
    }
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) negative = digits[i++] == u'-';
    const std::size_t firstDigit = i;
    // Accumulate as a negative number so that INT64_MIN fits.
    std::int64_t acc = 0;
    bool overflow = false;
    for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
        const int d = digits[i] - u'0';
        // This checks that acc*10-d stays at or above LLONG_MIN. After an overflow, the remaining
        // digits are still consumed.
        if (acc < (LLONG_MIN + d) / 10) {
            overflow = true;
        } else {
            acc = acc * 10 - d;
        }
    }
    // No digit after the optional sign gives false with value 0.
    if (i == firstDigit) return false;
    // With no minus sign, acc == LLONG_MIN stands for 9223372036854775808, one past INT64_MAX.
    // Out-of-range text clamps to the nearer limit and returns false: "-9,223,372,036,854,775,809"
    // gives LLONG_MIN and false.
    if (overflow || (!negative && acc == LLONG_MIN)) {
        value = negative ? LLONG_MIN : LLONG_MAX;
        return false;
    }
    // Text after the digit run is ignored, so "12abc" gives 12 and true.
    value = negative ? acc : -acc;
    return true;
}

std::u16string LoadResString(std::uint32_t id) { return plat::LoadString(id); }

std::u16string GetLastErrorText() {
    const std::string text = plat::ErrorDescription(plat::LastErrorCode());
    // When the platform has no description for the last error code, a fixed English text is
    // returned instead.
    return text.empty() ? std::u16string(u"Sorry, cannot find this error info.") : plat::ToUtf16(text);
}

bool IsValidHandle(const void* handle) { return handle != nullptr; }

bool IsValidHandle(int fd) { return plat::IsDescriptorOpen(fd); }

bool CloseHandleSafe(int* fd) {
    // A null pointer or a failed close returns false and leaves the descriptor number as it was.
    // Only a successful close sets it to -1.
    if (fd == nullptr || !plat::CloseDescriptor(*fd)) return false;
    *fd = -1;
    return true;
}

std::uint64_t GetMilliseconds() { return plat::SteadyMilliseconds(); }

// Returns 0 for every path; the argument is not read.
std::uint64_t GetDllVersion(const std::u16string&) { return 0; }

std::uint32_t GetNotifyIconDataSize() { return 956; }

// Gives 0 for a path with a zero unit or one that fails UTF-8 conversion, so a 0 alone does not
// tell an empty file from a refused path.
std::uint64_t GetFileSize(const std::u16string& path) {
    std::string utf8;
    // A zero unit would end the conversion early and name another item.
    if (path.find(u'\0') != std::u16string::npos || !UTF16toUTF8(path, utf8)) return 0;
    return LocalFileSystem::GetItemSize(utf8);
}

// An unknown extension maps to application/octet-stream.
std::string GetMimeType(const std::string& extension) {
    std::string type = plat::LookupMimeType(extension);
    return type.empty() ? std::string("application/octet-stream") : type;
}

// The shift goes through epoch seconds, so it carries across days, months and years. For example,
// 23:30 plus 1 hour and 0 minutes formats as 00:30 of the next day. Either offset may be negative.
std::string GetTimeString(const plat::SystemTime& time, int hours, int minutes) {
    const std::int64_t seconds = plat::ToEpochSeconds(time) + static_cast<std::int64_t>(hours) * 3600 +
                                 static_cast<std::int64_t>(minutes) * 60;
    return plat::FormatDateTime(plat::FromEpochSeconds(seconds));
}

// The folder must exist as a directory and must be neither a mount root nor on a network file
// system. It is normalised with the folder-path routine, not the long-path one.
bool IsUsableSyncFolder(const std::u16string& path) {
    // A folder's own path: '\\' is a character of a name there, never a separator.
    std::string utf8;
    std::string fsPath;
    if (path.find(u'\0') != std::u16string::npos || !plat::Utf16ToUtf8(path, utf8) ||
        !plat::NormalizeFolderPathUtf8(utf8, fsPath) || plat::fs::GetKind(fsPath) != plat::fs::Kind::Directory) {
        return false;
    }
    return !plat::IsMountRoot(fsPath) && !plat::IsOnNetworkFileSystem(fsPath);
}

bool IsSyncableName(std::string_view utf8Path) { return NamePasses(utf8Path); }

// With skipAttributes set, only the name filter runs. Otherwise the item must currently be a file
// or a directory on disk, and a missing item or any other kind is refused.
bool IsSyncableFile(const std::u16string& path, bool skipAttributes) {
    if (!NamePasses(std::u16string_view(path))) return false;
    if (skipAttributes) return true;
    const std::string fsPath = FileSystemPath(path);
    if (fsPath.empty()) return false;
    const plat::fs::Kind kind = plat::fs::GetKind(fsPath);
    return kind == plat::fs::Kind::File || kind == plat::fs::Kind::Directory;
}

namespace {

// A saved folder path as FindOtherUserOfFolder compares it: as written (a trailing
// separator aside) and, where it leads to a folder, that folder and its identity.
struct FolderLead {
    std::u16string written;
    std::string folder;  // empty: the path leads to no folder
    std::optional<plat::fs::ItemIdentity> identity;
};

// Trailing '/' characters are stripped, but a lone "/" stays, so "/home/a//" is kept as "/home/a".
// An identity is looked up only when the path resolves to a folder.
FolderLead LeadOf(std::u16string path) {
    FolderLead lead;
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    lead.written = std::move(path);
    std::string utf8;
    if (lead.written.find(u'\0') == std::u16string::npos && plat::Utf16ToUtf8(lead.written, utf8)) {
        lead.folder = plat::fs::FolderPathLeadsTo(utf8);
        if (!lead.folder.empty()) lead.identity = plat::fs::IdentityOf(lead.folder);
    }
    return lead;
}

// One folder: the same text, or two paths that lead to the same folder (through links on
// the way, or a folder mounted at two places). A path that leads nowhere is only its text.
bool LeadToOneFolder(const FolderLead& a, const FolderLead& b) {
    // The checks run in order: identical text, then the same resolved folder path, then the same
    // file-system identity. The identity check needs both identities to have been read.
    if (a.written == b.written) return true;
    if (a.folder.empty() || b.folder.empty()) return false;
    if (a.folder == b.folder) return true;
    return a.identity && b.identity && plat::fs::IsSameItem(*a.identity, *b.identity);
}

}  // namespace

bool IsSameFolder(const std::u16string& a, const std::u16string& b) {
    // If either path is empty, the result is false, even when both are empty.
    return !a.empty() && !b.empty() && LeadToOneFolder(LeadOf(a), LeadOf(b));
}

std::uint32_t FindOtherUserOfFolder(const std::u16string& folder, const std::u16string& userName,
                                    const std::vector<CurrentUser>& knownUsers,
                                    std::u16string& otherUser) {
    otherUser.clear();
    // An empty folder returns 0 with otherUser empty. A found user also returns 0, so only
    // otherUser tells these two cases apart.
    if (folder.empty()) return 0;
    // Folder names compare exactly (another letter case is another folder here).
    const FolderLead wanted = LeadOf(folder);
    // The first account in list order whose saved path leads to the same folder wins. Accounts
    // named userName and accounts with no saved path are skipped. A result of 1 means none was
    // found.
    for (const CurrentUser& user : knownUsers) {
        const std::u16string name = AnsiToWide(user.UserName);
        if (name != userName && !user.Path.empty() && LeadToOneFolder(LeadOf(AnsiToWide(user.Path)), wanted)) {
            otherUser = name;
            return 0;
        }
    }
    return 1;
}

// A candidate counts as taken when anything of any kind exists at its path.
std::string MakeConflictBackupName(const std::string& path, const plat::SystemTime& time) {
    return MakeConflictBackupName(path, time, [](const std::string& candidate) {
        std::uint32_t kind = 10;  // any kind
        return LocalFileSystem::IsExist(candidate, kind);
    });
}

std::string MakeConflictBackupName(const std::string& path, const plat::SystemTime& time,
                                   const std::function<bool(const std::string&)>& taken) {
    static const std::string kMarker = ".冲突备份.";
    // Only a marker in the item's own name counts: a folder above it may be a backup too,
    // and the backup always stays beside the item.
    const std::size_t nameStart = path.find_last_of("\\/") + 1;
    const std::size_t marker = path.find(kMarker, nameStart);
    // A backup of "a.txt.冲突备份.<stamp>.<tag>.bak" is named from "a.txt" again, so markers never
    // pile up.
    const std::string stem = marker == std::string::npos ? path : path.substr(0, marker);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    // Each try draws a fresh tag: "d/a.txt" gives "d/a.txt.冲突备份.<yyyymmdd-hhmmss>.<four uppercase
    // hex digits>.bak". If all kConflictNameTries candidates are taken, the result is empty.
    for (int attempt = 0; attempt < kConflictNameTries; ++attempt) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%04X", static_cast<unsigned>(Tags().Next()));
        std::string candidate = stem + kMarker + stamp + "." + tag + ".bak";
        if (!taken(candidate)) return candidate;
    }
    return {};
}

// The source is replaced under the same mutex that Next holds. An empty function makes Next fall
// back to the random engine.
void SetConflictTagSource(std::function<std::uint16_t()> source) {
    TagSource& tags = Tags();
    std::lock_guard<std::mutex> lock(tags.mutex);
    tags.custom = std::move(source);
}

// Returns -1 for anything that is not an ASCII hex digit.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// out must hold 2*count chars, and no terminating zero is written. For example, byte 0xA7 gives
// "a7", or "A7" when lower is false.
void WriteHexDigits(const unsigned char* bytes, std::size_t count, bool lower, char* out) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}

}  // namespace BaseFunc

std::string ToLowerString(std::string_view text) { return BaseFunc::ToLower(text); }

std::string ReplaceCharString(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out) {
        if (c == from) c = to;
    }
    return out;
}

// An empty `from` returns the text unchanged. Matches are taken left to right without overlap, and
// the inserted text is not searched again, so "aaa" with "aa" replaced by "b" gives "ba".
std::u16string ReplaceAllW(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
    if (from.empty()) return std::u16string(text);
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = text.find(from); hit != std::u16string_view::npos; hit = text.find(from, pos)) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Returns the parser's value even on failure: 0 when there are no digits, the clamped limit on
// overflow, and the leading number when text follows it.
std::int64_t ParseInt64WithSeparators(std::u16string_view text) {
    std::int64_t value = 0;
    BaseFunc::TryParseInt64WithSeparators(text, value);
    return value;
}
