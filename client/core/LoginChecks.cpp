#include "client/core/LoginChecks.h"

#include <algorithm>
#include <cctype>

#include "client/core/TextHelpers.h"

namespace {

constexpr const char* kBadAddressKey = "Please input the correct URL of the Server.";
constexpr const char* kSchemeKey = "Only http:// and https:// addresses are accepted.";
constexpr const char* kUserInfoKey =
    "The address must not hold a user name or password (an '@' before the server's name).";
constexpr const char* kCaFileKey = "The CA file '%s' cannot be used: %s.";
constexpr const char* kTooLargeKey = "it is larger than %d MiB";

}  // namespace

WebAddressFault WebAddressFaultOf(std::string_view address) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!address.empty() && blank(address.front())) address.remove_prefix(1);
    std::string_view rest = address;
    if (const std::size_t end = address.find("://"); end != std::string_view::npos) {
        std::string scheme(address.substr(0, end));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme != "http" && scheme != "https") return WebAddressFault::OtherScheme;
        rest.remove_prefix(end + 3);
    }
    // Up to the first '/': a '?', '#' or '\' ahead of an '@' does not make it a path, as
    // the HTTP layer may still read what stands before the '@' as a user.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    return authority.find('@') == std::string_view::npos ? WebAddressFault::None : WebAddressFault::UserInfo;
}

std::string WebAddressRefusal(WebAddressFault fault, const TextLookUp& text) {
    switch (fault) {
        case WebAddressFault::None: return std::string();
        case WebAddressFault::OtherScheme: return text(kBadAddressKey) + "\n" + text(kSchemeKey);
        case WebAddressFault::UserInfo: return text(kBadAddressKey) + "\n" + text(kUserInfoKey);
    }
    return std::string();
}

std::string CaFileRefusal(const std::string& path, http::CaFileState state, const TextLookUp& text) {
    std::string why;
    switch (state) {
        case http::CaFileState::Usable: return std::string();
        case http::CaFileState::Missing: why = text("it does not exist"); break;
        case http::CaFileState::NotAFile: why = text("it is not a regular file"); break;
        case http::CaFileState::TooLarge:
            why = FillTranslated(kTooLargeKey, text(kTooLargeKey), {std::to_string(http::kCaFileCeiling >> 20)});
            break;
        case http::CaFileState::Unreadable: why = text("it cannot be read"); break;
    }
    return FillTranslated(kCaFileKey, text(kCaFileKey), {path, why});
}
