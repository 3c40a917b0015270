#pragma once
// One table of server addresses for every place that checks one before a login goes out
// (the client's login dialog and settings, its HTTP client, the sync program's server
// address): the forms libcurl reads with a user name or password or without a host, other
// schemes, queries, and good addresses with ports and paths. Each address names `server`
// ("host:port"), so that a check letting a bad one through would send the login to the
// test's own server, where it shows.
#include <string>
#include <vector>

#include "http/WebAddress.h"

namespace testsupport {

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
