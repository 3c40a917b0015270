#pragma once
// The bounds every call of both programs keeps, in one place: how much of a reply may be
// held in memory, how long a listing may take in all, and how slow a transfer may get
// before it ends. The numbers are generous: they only end calls of a server that floods
// or trickles. Each program carries a copy in its own limits (so tests can shorten it)
// and hands it to the exchange with every request.
//
// Also here: the one way a reply body reaches a log line (LogExcerpt), so a huge or
// hostile error body never becomes a huge or broken log line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

struct Bounds {
    // A reply kept in memory (a listing, a JSON answer) may hold this many bytes at most.
    std::int64_t replyCeiling = std::int64_t{64} << 20;
    // The sync program's listing of the whole account grows with it (some 350 bytes an
    // item): its own ceiling leaves room for about three million items.
    std::int64_t listingReplyCeiling = std::int64_t{1} << 30;
    // ...and may hold this many items at most: items of a few bytes each would fit many
    // more into the byte ceiling, and every item read costs far more memory than its text.
    std::int64_t listingItemCeiling = 3'000'000;
    // A refused reply's body (status 400 or more), kept only to be logged.
    std::int64_t errorReplyCeiling = std::int64_t{1} << 20;
    // A listing ends after this long in all.
    std::int64_t listingTotalMs = 15 * 60 * 1000;
    // A call whose average speed stays below this many bytes a second...
    long minSpeedBytes = 256;
    // ...over this many seconds ends as timed out.
    long minSpeedWindowSeconds = 60;
};

// Bytes a log line shows of a reply body at most (escapes counted).
constexpr std::size_t kLoggedBodyBytes = 2048;

// The start of `body` for a log line, escaped by the one log escaping of both programs
// (plat::EscapeForLog) and at most kLoggedBodyBytes long; when not all of it fits,
// "... (N bytes)" follows.
std::string LogExcerpt(std::string_view body);

}  // namespace http
