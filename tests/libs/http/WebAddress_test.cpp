// The server address check both programs make before a login: read by libcurl's own URL
// parser, so what passes is what libcurl will send, and every form it reads with a user
// name or password, without a host, with another scheme or a query is refused.
#include "http/WebAddress.h"

#include <gtest/gtest.h>

#include "support/webaddresses.h"

namespace {

using http::WebAddressFault;
using http::WebAddressFaultOf;
using http::WebAddressParts;

TEST(WebAddress, TheSharedTableIsJudgedAsLibcurlReadsIt) {
    for (const testsupport::WebAddressCase& c : testsupport::WebAddressCases("cloud.example.com:8443")) {
        EXPECT_EQ(WebAddressFaultOf(c.address), c.fault) << c.address;
    }
}

TEST(WebAddress, AGoodAddressGivesItsParts) {
    const struct Case {
        const char* address;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
    } cases[] = {
        {"cloud.example.com", "http", "cloud.example.com", "", "/"},
        {"HTTPS://Cloud.Example.com:8443/dravik/", "https", "Cloud.Example.com", "8443", "/dravik/"},
        {"\thttp://[::1]:8080/base ", "http", "[::1]", "8080", "/base"},
        {"localhost:5000", "http", "localhost", "5000", "/"},
    };
    for (const Case& c : cases) {
        WebAddressParts parts;
        ASSERT_EQ(WebAddressFaultOf(c.address, &parts), WebAddressFault::None) << c.address;
        EXPECT_EQ(parts.scheme, c.scheme) << c.address;
        EXPECT_EQ(parts.host, c.host) << c.address;
        EXPECT_EQ(parts.port, c.port) << c.address;
        EXPECT_EQ(parts.path, c.path) << c.address;
    }
    // A refused address leaves the parts as they were.
    WebAddressParts untouched;
    untouched.host = "kept";
    EXPECT_EQ(WebAddressFaultOf("http:///evil@cloud.example.com", &untouched), WebAddressFault::UserInfo);
    EXPECT_EQ(untouched.host, "kept");
}

TEST(WebAddress, BlanksControlCharactersAndBadPortsAreUnreadable) {
    for (const char* address : {"", "   ", "http://cloud.example.com:99999", "http://cloud.example.com/a b",
                                "http://cloud.example.com/a\nb", "http://cloud\x01.example.com", "://cloud.example.com"}) {
        const WebAddressFault fault = WebAddressFaultOf(address);
        EXPECT_TRUE(fault == WebAddressFault::Unreadable || fault == WebAddressFault::NoHost) << address;
    }
}

}  // namespace
