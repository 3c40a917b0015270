#pragma once
// One table of server addresses for every place that checks one before a login goes out
// (the client's login dialog and settings, its HTTP client, the sync program's server
// address): the forms libcurl reads with a user name or password or without a host, other
// schemes, queries, server's names not in plain ASCII, and good addresses with ports and
// paths. Each address names `server` ("host:port", the host written with a '.', as
// "127.0.0.1:8080"), so that a check letting a bad one through would send the login to the
// test's own server, where it shows. A name not in plain ASCII goes there only where
// libcurl's international-name step runs in a UTF-8 locale (Utf8LocaleHere).
#include <locale.h>

#include <string>
#include <vector>

#include "http/WebAddress.h"

namespace testsupport {

// `server` with the last '.' of its host written as `dot` ("127.0.0。1:8080").
inline std::string WithDot(const std::string& server, const std::string& dot) {
    const std::size_t last = server.rfind('.', server.rfind(':'));
    return last == std::string::npos ? dot + server : server.substr(0, last) + dot + server.substr(last + 1);
}

// The full-width form of the printable ASCII character `c` ('1' -> "１", 'c' -> "ｃ"), UTF-8.
inline std::string FullWidth(char c) {
    const unsigned code = 0xFF01u + static_cast<unsigned>(c - '!');
    return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
}

// Runs this thread in the C.UTF-8 locale while it lives (uselocale: the thread's own, the
// rest of the process keeps its locale): libcurl's international-name step then maps a
// name such as "127.0.0。1" to "127.0.0.1", as in a desktop session.
class Utf8LocaleHere {
public:
    Utf8LocaleHere() : utf8_(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
        if (utf8_ != nullptr) before_ = uselocale(utf8_);
    }
    ~Utf8LocaleHere() {
        if (utf8_ == nullptr) return;
        uselocale(before_);
        freelocale(utf8_);
    }
    Utf8LocaleHere(const Utf8LocaleHere&) = delete;
    Utf8LocaleHere& operator=(const Utf8LocaleHere&) = delete;
    bool Active() const { return utf8_ != nullptr; }

private:
    locale_t utf8_;
    locale_t before_ = nullptr;
};

struct WebAddressCase {
    std::string address;
    http::WebAddressFault fault;  // None: a login may go there
};

inline std::vector<WebAddressCase> WebAddressCases(const std::string& server) {
    using F = http::WebAddressFault;
    // `server` with its first letter written as a '%' code ("%31" for '1'): libcurl
    // decodes it and goes to `server`, a host the address does not show.
    const char* const hex = "0123456789ABCDEF";
    const auto first = static_cast<unsigned char>(server.at(0));
    const std::string encoded = std::string("%") + hex[first >> 4] + hex[first & 15] + server.substr(1);
    return {
        // libcurl reads one to three '/' after the scheme: these name the user "evil".
        {"http:///evil@" + server, F::UserInfo},
        {"https:///evil@" + server, F::UserInfo},
        {"HTTP:///evil@" + server, F::UserInfo},
        {"http://user:pw@" + server, F::UserInfo},
        {"http://@" + server, F::UserInfo},
        {"http://:@" + server, F::UserInfo},
        {"http://:pw@" + server, F::UserInfo},
        {"cloud.example@" + server, F::UserInfo},  // no scheme: http, still a user
        {"http://cloud.example\\@" + server, F::UserInfo},
        {"http://", F::NoHost},
        {"http:///", F::NoHost},
        {"https://", F::NoHost},
        {"http:////evil@" + server, F::Unreadable},
        {"http:/evil@" + server, F::Unreadable},  // a scheme without its "//"
        {"HTTPS:evil@" + server, F::Unreadable},
        {"http://cloud example@" + server, F::Unreadable},
        {"http://" + encoded + "/base", F::HostNotAsWritten},
        // libcurl's international-name step maps each of these names to `server`'s at
        // connect time: full stops of other scripts, a soft hyphen (dropped), a full-width
        // letter; a '%' code of a full stop is decoded first. An accented letter, a control
        // byte and a DEL are no plain ASCII either.
        {"http://" + WithDot(server, "\u3002") + "/dravik", F::NonAsciiHost},  // ideographic full stop
        {"http://" + WithDot(server, "\uFF0E") + "/dravik", F::NonAsciiHost},  // full-width full stop
        {WithDot(server, "\uFF61"), F::NonAsciiHost},                          // half-width ideographic full stop
        {"http://" + server.substr(0, 1) + "\u00AD" + server.substr(1), F::NonAsciiHost},  // soft hyphen
        {"http://" + FullWidth(server.at(0)) + server.substr(1), F::NonAsciiHost},  // "１27.0.0.1"
        {"http://b\u00FCcher." + server, F::NonAsciiHost},       // "bücher.": write it "xn--bcher-kva."
        {"http://" + WithDot(server, "\x01."), F::NonAsciiHost},
        {"http://" + WithDot(server, "\x7F."), F::NonAsciiHost},
        {"http://" + WithDot(server, "%E3%80%82") + "/dravik", F::HostNotAsWritten},
        {"http://" + server + "?@cloud.example", F::QueryOrFragment},
        {"http://" + server + "#@cloud.example", F::QueryOrFragment},
        {"ftp://" + server, F::OtherScheme},
        {"FILE:///etc/passwd", F::OtherScheme},
        {"http://" + server, F::None},
        {server, F::None},
        {"  HTTP://" + server + "/  ", F::None},
        {"http://" + server + "/base/path", F::None},
        {"http://" + server + "/people/a@b", F::None},  // an '@' in the path names no user
    };
}

}  // namespace testsupport
