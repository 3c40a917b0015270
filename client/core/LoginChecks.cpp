/*
 * Turns the fault codes of the server-address check, the CA-file check and a failed login request
 * into text for the user. Each function takes a lookup callable that translates a key. Keys with
 * %s or %d placeholders go through FillTranslated, which receives both the key and its
 * translation. The None and Usable states give an empty string.
 */
#include "client/core/LoginChecks.h"

#include "client/core/TextHelpers.h"

namespace {

// Each of these keys must match an entry of the language manager's default key list exactly, since
// only those keys are translated; a key that differs by one character is shown untranslated.
constexpr const char* kBadAddressKey = "Please input the correct URL of the Server.";
constexpr const char* kSchemeKey = "Only http:// and https:// addresses are accepted.";
constexpr const char* kUserInfoKey =
    "The address must not hold a user name or password (an '@' before the server's name).";
constexpr const char* kHostKey =
    "The server's name must be written as it is: without '%' codes, and an IP address in full.";
constexpr const char* kNonAsciiKey =
    "The server's name must be written in plain ASCII characters: write an international name in its xn-- form.";
constexpr const char* kCaFileKey = "The CA file '%s' cannot be used: %s.";
constexpr const char* kTooLargeKey = "it is larger than %d MiB";
constexpr const char* kUnreachableKey = "The server %s could not be reached.";
constexpr const char* kSecureKey = "The secure connection (https) to the server %s failed.";
constexpr const char* kCertificateKey = "The certificate of the server %s was refused.";
constexpr const char* kOtherKey = "The login request to the server %s failed.";
constexpr const char* kServerErrorKey =
    "The server %s failed to answer the login. Try again later; if it goes on, tell the server's administrator.";
constexpr const char* kDetailKey = "Details: %s";

}  // namespace

std::string WebAddressRefusal(WebAddressFault fault, const TextLookUp& text) {
    switch (fault) {
        case WebAddressFault::None: return std::string();
        // The four named faults give the general message followed by a second line with the
        // reason; for example, UserInfo gives the URL request, a newline, then the '@' rule, both
        // translated.
        case WebAddressFault::OtherScheme: return text(kBadAddressKey) + "\n" + text(kSchemeKey);
        case WebAddressFault::UserInfo: return text(kBadAddressKey) + "\n" + text(kUserInfoKey);
        case WebAddressFault::HostNotAsWritten: return text(kBadAddressKey) + "\n" + text(kHostKey);
        case WebAddressFault::NonAsciiHost: return text(kBadAddressKey) + "\n" + text(kNonAsciiKey);
        // These three faults, like any value outside the cases, fall through to the general
        // message alone.
        case WebAddressFault::Unreadable:
        case WebAddressFault::NoHost:
        case WebAddressFault::QueryOrFragment: break;
    }
    return text(kBadAddressKey);
}

std::string CaFileRefusal(const std::string& path, http::CaFileState state, const TextLookUp& text) {
    std::string why;
    switch (state) {
        case http::CaFileState::Usable: return std::string();
        case http::CaFileState::Missing: why = text("it does not exist"); break;
        case http::CaFileState::NotAFile: why = text("it is not a regular file"); break;
        case http::CaFileState::TooLarge:
            // The shift turns the ceiling in bytes into whole MiB, rounding down; for example, a
            // ceiling of 4194304 bytes gives "4".
            why = FillTranslated(kTooLargeKey, text(kTooLargeKey), {std::to_string(http::kCaFileCeiling >> 20)});
            break;
        case http::CaFileState::Unreadable: why = text("it cannot be read"); break;
    }
    // The path fills the first %s and the translated reason the second.
    return FillTranslated(kCaFileKey, text(kCaFileKey), {path, why});
}

std::string LoginFailureText(const LoginTransportFailure& failure, const TextLookUp& text) {
    const char* key = nullptr;
    switch (failure.kind) {
        case LoginTransportFailure::Kind::None: return std::string();
        case LoginTransportFailure::Kind::Unreachable: key = kUnreachableKey; break;
        case LoginTransportFailure::Kind::SecureConnection: key = kSecureKey; break;
        case LoginTransportFailure::Kind::Certificate: key = kCertificateKey; break;
        case LoginTransportFailure::Kind::Other: key = kOtherKey; break;
        case LoginTransportFailure::Kind::ServerError: key = kServerErrorKey; break;
    }
    // Only the server origin is filled into the main message.
    std::string told = FillTranslated(key, text(key), {failure.origin});
    // An empty detail adds no second line.
    if (!failure.detail.empty()) told += "\n" + FillTranslated(kDetailKey, text(kDetailKey), {failure.detail});
    return told;
}
