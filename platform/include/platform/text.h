#pragma once
// UTF-8 <-> UTF-16 conversions. UI and path text is UTF-16 (std::u16string); files,
// network and records are UTF-8 (std::string). The strict forms refuse malformed input
// instead of repairing it; the lenient forms substitute U+FFFD and never fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Strict UTF-16 -> UTF-8 of at most `length` units, stopping at the first U+0000.
// Fails on an unpaired surrogate; `out` is then empty.
bool Utf16ToUtf8(const char16_t* text, std::size_t length, std::string& out);
bool Utf16ToUtf8(std::u16string_view text, std::string& out);

// Strict UTF-8 -> UTF-16 of at most `length` bytes, stopping at the first zero byte.
// Fails on a malformed, truncated or overlong sequence, an encoded surrogate or a code
// point above U+10FFFF; `out` is then empty. Never reads past `length`.
bool Utf8ToUtf16(const char* text, std::size_t length, std::u16string& out);
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Decodes one strict UTF-8 sequence of at most `available` bytes at `p`.
// Returns its length in bytes (1 to 4) and sets `codePoint` and `units` (UTF-16 units
// it takes: 1 or 2); 0 when the sequence is malformed or cut short.
int DecodeUtf8Char(const unsigned char* p, std::size_t available, std::uint32_t& codePoint, int& units);

// True when the bytes are well-formed UTF-8 (zero bytes included).
bool IsValidUtf8(std::string_view text);

// Lenient conversions (malformed input becomes U+FFFD).
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// The bytes made safe for one log line: valid UTF-8 stays as it is, except control characters (C0 and C1,
// DEL, line breaks among them), the line and paragraph separators U+2028 and U+2029, the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), the invisible format characters (U+00AD,
// U+180E, U+200B-U+200D, U+2060-U+2064, U+206A-U+206F, U+FEFF, U+FFF9-U+FFFB, tags U+E0001, U+E0020-U+E007F)
// and backslashes: each byte of those and every byte of a malformed sequence is written as \xNN. Every text
// from outside (a server, a file, a name on the disk) goes through it before it reaches a log, so that it
// can never forge a line of its own nor make one show otherwise than it reads.
std::string EscapeForLog(std::string_view bytes);

// The start of `bytes` escaped as EscapeForLog does, at most `limit` bytes long (a
// character or an escape is never cut); when not all of it fits, "... (N bytes)" follows
// with the whole text's length.
std::string ExcerptForLog(std::string_view bytes, std::size_t limit);

// u"..." helpers for tests and literals.
inline std::u16string U16(std::string_view utf8) { return ToUtf16(utf8); }

}  // namespace plat
