#pragma once
// The CA file both programs may name for an https server with its own authority: a PEM
// file of the authorities its certificate is checked against. Only a regular, readable
// file of at most kCaFileCeiling bytes serves; anything else (a FIFO, a folder, a device,
// a file too large) is refused without being waited for, so a setting that names one
// never stalls a login. Any thread.
#include <cstdint>
#include <string>

namespace http {

// The most bytes a CA file may hold (a whole system bundle takes about 200 KiB).
inline constexpr std::uint64_t kCaFileCeiling = std::uint64_t{4} << 20;

enum class CaFileState {
    Usable,
    Missing,     // nothing at the path (or a folder on the way is missing)
    NotAFile,    // a folder, a FIFO, a socket, a device
    TooLarge,    // more than kCaFileCeiling bytes
    Unreadable,  // a regular file that could not be opened or read
};

// Reads the CA file whole into `pem` (empty unless Usable). Never blocks.
CaFileState ReadCaFile(const std::string& path, std::string& pem);
// Checks the CA file the same way (it is read, then dropped).
CaFileState CheckCaFile(const std::string& path);

// The sentence that tells the user why `path` cannot serve as a CA file: "The CA file
// '/x.pem' cannot be used: it is not a regular file." (a log line escapes it). Empty for a
// usable file.
std::string CaFileProblemText(const std::string& path, CaFileState state);

}  // namespace http
