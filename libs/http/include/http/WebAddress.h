#pragma once
// The one check of a server address both programs make before a login goes out: the
// address is read by libcurl's own URL parser, the one that later reads every request
// made from it, so what the check sees is what is sent. Reading by hand misses forms
// libcurl takes (it reads "http:///name@host" as the user "name" at "host"), and the
// password would go to the host after the '@'. Plain text logic, any thread.
#include <string>
#include <string_view>

namespace http {

// Why an address is none a login may go to.
enum class WebAddressFault {
    None,
    Unreadable,   // libcurl cannot read it as an address (blanks, a bad port, too many '/')
    OtherScheme,  // a scheme other than http or https ("ftp://", "file://")
    UserInfo,     // a user name or password (even an empty one) ahead of the host: the
                  // host after the '@' would get the login
    NoHost,       // no server named ("http://", "http:///")
    QueryOrFragment,  // a '?' or '#': a server address names no query or fragment
    HostNotAsWritten,  // the server's name is not the one libcurl goes to: a '%' code in
                       // it ("cloud.example%2eother.example" goes to the host after the
                       // decoded '.'), or a form libcurl rewrites ("127.1", "0x7f000001")
    NonAsciiHost,  // the server's name holds a byte outside printable ASCII: a full stop of
                   // another script ("。", "．", "｡"), a soft hyphen, an accented or full-width
                   // letter, a control byte. libcurl hands its URL parser's host on as
                   // written, but at connect time its international-name step maps such a
                   // name to another one ("a。b" goes to "a.b"), and how depends on the
                   // locale. An international name is written in its "xn--" form.
};

// The parts of an address, as libcurl reads it.
struct WebAddressParts {
    std::string address;  // the address as judged, without surrounding blanks and tabs:
                          // the one text every request is made from
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // as libcurl gives it ("cloud.example.com", "[::1]")
    std::string port;    // "" when the address names none
    std::string path;    // "/" when the address names none
};

// Judges `address`: "host[:port][/path]", or the same after a scheme (any letter case);
// surrounding blanks and tabs are ignored (and left out of `parts.address`, the one place
// they are taken off). An address without "://" is read as the programs send it, after
// "http://". `parts`, when given, gets the parts of an address without fault.
WebAddressFault WebAddressFaultOf(std::string_view address, WebAddressParts* parts = nullptr);

}  // namespace http
