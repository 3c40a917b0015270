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

// libcurl decodes '%' codes in the host and rewrites short numeric forms: the login would
// go to a host the address does not show, so any server's name that is not the one
// libcurl goes to, letter for letter, is refused; a '%' in the path is no host's.
TEST(WebAddress, AHostLibcurlWouldReadOtherwiseIsRefused) {
    for (const char* address :
         {"http://cloud.company.example%2eattacker.example/base", "https://cloud.company.example%2Eattacker.example",
          "cloud.company.example%2eattacker.example:8080", "http://%63loud.example.com", "http://cloud%2Dexample.com:80",
          "http://[fe80::1%25eth0]:8080/", "http://127.1/", "http://0x7f000001:8080", "http:///cloud.example.com"}) {
        WebAddressParts parts;
        parts.host = "kept";
        EXPECT_EQ(WebAddressFaultOf(address, &parts), WebAddressFault::HostNotAsWritten) << address;
        EXPECT_EQ(parts.host, "kept") << address;
    }
    EXPECT_EQ(WebAddressFaultOf("http://cloud.example.com/a%20b"), WebAddressFault::None);
    EXPECT_EQ(WebAddressFaultOf("http://Cloud.Example.COM./x"), WebAddressFault::None);
}

// The check takes surrounding blanks and tabs off once, and gives back the address it
// judged: every request is made from that text, never from the one typed.
TEST(WebAddress, TheJudgedAddressIsTheOneWithoutSurroundingBlanks) {
    const std::pair<const char*, const char*> cases[] = {
        {"\thttp://cloud.example.com:8080/base\t", "http://cloud.example.com:8080/base"},
        {" \t cloud.example.com \t", "cloud.example.com"},
        {"https://cloud.example.com/", "https://cloud.example.com/"},
    };
    for (const auto& [typed, judged] : cases) {
        WebAddressParts parts;
        ASSERT_EQ(WebAddressFaultOf(typed, &parts), WebAddressFault::None) << typed;
        EXPECT_EQ(parts.address, judged) << typed;
    }
}

// A server's name reaches libcurl's connect step unchanged only in plain ASCII: its
// international-name step maps other full stops, drops a soft hyphen, folds full-width
// letters, so "cloud.company.example。attacker.example" would log in at
// "cloud.company.example.attacker.example". Any byte outside printable ASCII in the name
// is refused, also one libcurl itself refuses (a control byte); the path, the user's
// part of the address, may hold any text. An international name is written "xn--".
TEST(WebAddress, AServerNameNotInPlainAsciiIsRefused) {
    for (const char* address :
         {"http://cloud.company.example\u3002attacker.example/dravik", "https://cloud.company.example\uFF0Eattacker.example",
          "cloud.company.example\uFF61attacker.example:8080", "http://cloud.company.exam\u00ADple.attacker.example",
          "http://b\u00FCcher.example", "http://\uFF43loud.example.com", "http://\xFF.example.com",
          "http://cloud\x01.example.com", "http://cloud.example.com\x7F:80/x", "http://cloud.example.com\u3002:8080/"}) {
        WebAddressParts parts;
        parts.host = "kept";
        EXPECT_EQ(WebAddressFaultOf(address, &parts), WebAddressFault::NonAsciiHost) << address;
        EXPECT_EQ(parts.host, "kept") << address;
    }
    // The same full stop as a '%' code is decoded by libcurl: a name not as written.
    EXPECT_EQ(WebAddressFaultOf("http://cloud.company.example%E3%80%82attacker.example/dravik"),
              WebAddressFault::HostNotAsWritten);
    for (const char* address : {"http://xn--bcher-kva.example/dravik", "http://cloud.example.com/\u6587\u6863",
                                "http://cloud.example.com/b\u00FCcher%20x"}) {
        EXPECT_EQ(WebAddressFaultOf(address), WebAddressFault::None) << address;
    }
    // A blank in the name stays what it was: an address libcurl cannot read.
    EXPECT_EQ(WebAddressFaultOf("http://cloud example.com/dravik"), WebAddressFault::Unreadable);
}

TEST(WebAddress, BlanksControlCharactersAndBadPortsAreUnreadable) {
    for (const char* address : {"", "   ", "http://cloud.example.com:99999", "http://cloud.example.com/a b",
                                "http://cloud.example.com/a\nb", "://cloud.example.com"}) {
        const WebAddressFault fault = WebAddressFaultOf(address);
        EXPECT_TRUE(fault == WebAddressFault::Unreadable || fault == WebAddressFault::NoHost) << address;
    }
}

}  // namespace
