#pragma once
// What a login is checked for before anything goes out, and how a refusal is told: the
// server address (http or https, no user information) and the CA file, in the user's
// language. Plain text logic, any thread.
#include <functional>
#include <string>
#include <string_view>

#include "http/CaFile.h"

// Why an address is none a login may go to.
enum class WebAddressFault {
    None,
    OtherScheme,  // a scheme other than http or https ("ftp://", "file://")
    UserInfo,     // an '@' before the first '/' after the scheme: a user name (and password)
                  // ahead of the host, so the host after the '@' would get the login
};

// The fault of a server address: "host[:port][/path]", or the same after "http://" or
// "https://" (any letter case), surrounding blanks ignored. Nothing else is judged here
// (an address without a host fails when it is called).
WebAddressFault WebAddressFaultOf(std::string_view address);

// Looks a text key up in the language in force.
using TextLookUp = std::function<std::string(const std::string& key)>;

// "Please input the correct URL of the Server." and, on a line of its own, why; empty for
// WebAddressFault::None.
std::string WebAddressRefusal(WebAddressFault fault, const TextLookUp& text);

// Why `path` cannot serve as the CA file, in the user's language ("The CA file '/x.pem'
// cannot be used: it is not a regular file."); empty for a usable file.
std::string CaFileRefusal(const std::string& path, http::CaFileState state, const TextLookUp& text);
