#pragma once
// Path checks shared by both programs. Paths are absolute POSIX paths; '\\' in the
// input is read as a separator (records keep '\\' on the local side, and it is the
// server's separator), except in a chosen folder's own path (NormalizeFolderPathUtf8).
// The normaliser skips ".", resolves ".." (never up to or above the root), refuses empty
// components and checks every name with IsValidFileName. A trailing separator is kept.
#include <cstddef>
#include <string>
#include <string_view>

// The longest path the path checks accept, in characters (UTF-16 units).
inline constexpr std::size_t kLongestPathChars = 32768;

namespace plat {

// The one rule for a single name component, on either side: a name from the server
// before it may become part of a local path, a name the local scan found, a name in a
// record path. Each caller keeps what it does with a refused name (skip it as unknown,
// refuse a listing item, refuse a call) and logs the reason this returns.
enum class NameRefusal {
    kOk,
    kEmpty,      // ""
    kDot,        // "." or ".."
    kSeparator,  // holds '/' or '\\'
    kNul,        // holds U+0000
    kControl,    // holds another control character (below U+0020, or U+007F)
    kNotUtf8,    // malformed UTF-8 (an unpaired surrogate in the UTF-16 form)
    kTooLong,    // longer than kLongestNameBytes in UTF-8 (with NameLength::kLocal)
};

// The longest name the local file system holds as one item, in UTF-8 bytes.
inline constexpr std::size_t kLongestNameBytes = 255;

// Which length limit applies: the local one, or none where a name is only judged as a
// server's name (it meets the local limit when it becomes part of a local path).
enum class NameLength { kLocal, kAny };

// Judges `name` (UTF-8, or UTF-16) against the rule. Of several faults the one first in
// the order of the enum is returned.
NameRefusal JudgeName(std::string_view name, NameLength length = NameLength::kLocal);
NameRefusal JudgeName(std::u16string_view name, NameLength length = NameLength::kLocal);

// The reason for a log line ("the name is empty", "the name holds a control character",
// ...); "" for kOk.
const char* NameRefusalText(NameRefusal refusal);

}  // namespace plat

// FALSE for a name this file system cannot hold as one item, or that the programs read
// as more than one: every name plat::JudgeName refuses with the 255-byte limit. Every
// other name is legal here, "a:b.txt", "x?y" and "CON" included.
bool IsValidFileName(const std::u16string& name);

namespace plat {
// Why IsValidFileName refuses `name` (NameRefusalText of its refusal); empty when it
// accepts it.
std::string FileNameProblem(const std::u16string& name);
}  // namespace plat

// Normalised absolute path in `out` ('/' separators), TRUE on success; on failure `out`
// is empty. FALSE too when the result is longer than 32768 characters.
bool NormalizeLongPath(const std::u16string& path, std::u16string& out);

// There is no long-path prefix on Linux: `out` = path, TRUE when it has at most 32768
// characters.
bool AddLongPathPrefix(const std::u16string& path, std::u16string& out);

namespace plat {
// UTF-8 form of NormalizeLongPath (the form the file system takes).
bool NormalizePathUtf8(const std::string& path, std::string& out);
// A chosen folder (a sync folder, a target folder) as a user, a desktop or a settings
// file writes it, in the one form the programs keep. It is a real POSIX path, not a record
// path: '/' is its only separator and '\\' an ordinary character of a name ("Work\\Cloud"
// is one folder). Empty names (a doubled separator, "/home//me") and "." are dropped, and
// there is no trailing separator but for "/" itself. Each name passes the name rule, '\\'
// aside. ".." is refused: only the disk can tell where it leads (plat::fs::ResolveFolderPath
// resolves it there). False (`out` empty) when the path is not absolute, holds "..", a NUL,
// a name the rule refuses, is not UTF-8 or is longer than 32768 characters.
bool NormalizeFolderPathUtf8(const std::string& path, std::string& out);
// Why NormalizeFolderPathUtf8 refuses `path` ("the path holds '..'", "'a\tb': the name
// holds a control character", ...); empty when it accepts it.
std::string FolderPathProblemUtf8(const std::string& path);
// Why NormalizePathUtf8 refuses `path`, naming the component at fault ("'a\\tb': the
// name holds a control character", "the path is not absolute", ...); empty when it
// accepts it.
std::string PathProblemUtf8(const std::string& path);
}  // namespace plat
