#pragma once
// What a login is checked for before anything goes out, and how a refusal is told: the
// server address (http or https, no user information) and the CA file, in the user's
// language; and how a login is told that got no answer from the server. Plain text
// logic, any thread.
#include <functional>
#include <string>
#include <string_view>

#include "http/CaFile.h"
#include "http/WebAddress.h"

// The address check both programs share (http/WebAddress.h): an address is read as
// libcurl reads it when the login is sent.
using http::WebAddressFault;
using http::WebAddressFaultOf;

// Looks a text key up in the language in force.
using TextLookUp = std::function<std::string(const std::string& key)>;

// "Please input the correct URL of the Server." and, on a line of its own, why (another
// scheme, a user name); empty for WebAddressFault::None.
std::string WebAddressRefusal(WebAddressFault fault, const TextLookUp& text);

// Why `path` cannot serve as the CA file, in the user's language ("The CA file '/x.pem'
// cannot be used: it is not a regular file."); empty for a usable file.
std::string CaFileRefusal(const std::string& path, http::CaFileState state, const TextLookUp& text);

// Why a login's request got no answer from the server (HttpClient::LastLoginFailure).
struct LoginTransportFailure {
    enum class Kind {
        None,              // the server answered (or no login was tried)
        Unreachable,       // its name not found, no connection, no answer in time
        SecureConnection,  // the https set-up failed (a server that does not speak it)
        Certificate,       // its certificate or its name was refused
        Other,             // the connection broke, the reply could not be read...
        ServerError,       // it answered with a status of 500 or more: its own failure
    };
    Kind kind = Kind::None;
    std::string origin;  // the server: "https://cloud.example.com:8443"
    std::string detail;  // libcurl's own words (the status, for a server error), told as they are
};

// What happened, in the user's language, and on a line of its own libcurl's words as a
// detail ("The server https://x could not be reached.\nDetails: Failed to connect...");
// empty for Kind::None.
std::string LoginFailureText(const LoginTransportFailure& failure, const TextLookUp& text);
