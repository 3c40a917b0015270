#pragma once
// The update site's download page, shared by both programs' version checks: where it
// lies, how the version is read from it and how two version texts compare. The site's
// address is each program's configuration; only the paths "/download.html" and
// "/download/DravikClient.exe" below it are fixed. Any thread; nothing here keeps state.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "updatesite/DefaultSite.h"

// The page and the installer below an update site's address ("http://host[:port][/path]",
// a trailing '/' ignored).
std::string VersionPageUrl(const std::string& updateSite);
std::string InstallerUrl(const std::string& updateSite);

// A version as both programs take it from the update site: 1 to kMaxVersionLength
// characters, each a digit, an ASCII letter, '.' or '-'. `VersionFromText` drops the
// blanks around a text (a page's layout puts them there) and gives the rest when it is
// such a version, else an empty text: anything else the site sends is no version, so it
// never reaches a window or a comparison as it came.
inline constexpr std::size_t kMaxVersionLength = 64;
bool IsVersionText(std::string_view text);
std::string VersionFromText(std::string_view text);

// Reads the version from the page's HTML (UTF-8): the text of each div whose id is
// exactly "WindowsClientVersionInfo" (its own text, the text nodes directly inside it),
// after the first U+FF1A FULLWIDTH COLON when it holds one, else whole. A later matching
// div replaces the text of an earlier one; an empty one (no text, or only blanks) adds
// nothing. The text found goes through VersionFromText: true when it is a version, which
// `version` then holds (else it is empty). `found` (when given) receives the text as the
// page held it, for a log line that says what was refused.
bool ParseVersionPage(const std::string& page, std::string& version, std::string* found = nullptr);

// Fetches the page (GET, status 200, at most `timeout` in all) and reads its version;
// empty on any failure, and then `failure` (when given) says why in one line of English
// for the log: the transfer's failure, the page's status, a page without a version, or
// an excerpt of a version text that is none.
std::string GetServerVersion(const std::string& updateSite,
                             std::chrono::milliseconds timeout = std::chrono::seconds(4),
                             std::string* failure = nullptr);

// Compares two versions part by part between the dots: negative, 0 or positive. A part's
// leading digits compare as a number (so 2.2.10 is newer than 2.2.9, and leading zeros
// do not count); a missing part counts as 0 (so 1.0.0 equals 1.0.0.0); after equal
// numbers, a part with more text after its digits ("0-rc1") comes before the plain
// number, and two such texts compare character by character.
int CompareVersionTexts(std::string_view a, std::string_view b);
