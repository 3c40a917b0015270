/*
 * Turns the platform's bounded whole-file read into CA file states, and words a message for each
 * refused state. CheckCaFile is ReadCaFile with the bytes thrown away, so both judge a path the
 * same way.
 */
#include "http/CaFile.h"

#include "platform/fileops.h"

namespace http {

CaFileState ReadCaFile(const std::string& path, std::string& pem) {
    switch (plat::fs::ReadWholeFile(path, pem, kCaFileCeiling)) {
        case plat::fs::ReadResult::Read: return CaFileState::Usable;
        case plat::fs::ReadResult::Missing: return CaFileState::Missing;
        case plat::fs::ReadResult::NotAFile: return CaFileState::NotAFile;
        case plat::fs::ReadResult::TooLarge: return CaFileState::TooLarge;
        // A failed read ends as Unreadable, and so does any value outside the listed cases.
        case plat::fs::ReadResult::Failed: break;
    }
    return CaFileState::Unreadable;
}

CaFileState CheckCaFile(const std::string& path) {
    std::string pem;
    return ReadCaFile(path, pem);
}

std::string CaFileProblemText(const std::string& path, CaFileState state) {
    std::string why;
    switch (state) {
        case CaFileState::Usable: return std::string();
        case CaFileState::Missing: why = "it does not exist"; break;
        case CaFileState::NotAFile: why = "it is not a regular file"; break;
        // kCaFileCeiling >> 20 gives the ceiling in whole MiB: 4 << 20 bytes reads as "larger than
        // 4 MiB".
        case CaFileState::TooLarge: why = "it is larger than " + std::to_string(kCaFileCeiling >> 20) + " MiB"; break;
        case CaFileState::Unreadable: why = "it cannot be read"; break;
    }
    // Example: "The CA file '/x.pem' cannot be used: it does not exist." The path goes in as
    // given, without escaping.
    return "The CA file '" + path + "' cannot be used: " + why + ".";
}

}  // namespace http
