#include "http/WebAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part `what` of `url`, or nothing when the address has none.
bool GetPart(CURLU* url, CURLUPart what, std::string* text) {
    char* value = nullptr;
    if (curl_url_get(url, what, &value, 0) != CURLUE_OK) return false;
    if (text != nullptr && value != nullptr) *text = value;
    curl_free(value);
    return true;
}

bool EqualsNoCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// The server's name as the address writes it: the authority (after "://", up to the
// first '/', '?' or '#') without its port. Empty when a '%' stands anywhere in the
// authority: libcurl decodes it, so the name it goes to is not the one the user reads.
std::string_view WrittenHost(std::string_view text) {
    std::string_view authority = text.substr(text.find("://") + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('%') != std::string_view::npos) return {};
    if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.rfind(':'));
}

// Whether `c` is printable ASCII other than the blank: the only bytes a server's name
// reaches libcurl's connect step with unchanged, whatever the locale. (char may be signed:
// bytes 0x80 and up are then negative.)
bool PlainByte(char c) { return c > ' ' && c <= '~'; }

bool PlainAscii(std::string_view text) { return std::all_of(text.begin(), text.end(), PlainByte); }

// The authority as written, from its last '@' on (the part that names the server and its
// port), for an address libcurl cannot read: only to tell why it is refused.
std::string_view WrittenServer(std::string_view text) {
    std::string_view authority = text.substr(text.find("://") + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

}  // namespace

WebAddressFault WebAddressFaultOf(std::string_view address, WebAddressParts* parts) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!address.empty() && blank(address.front())) address.remove_prefix(1);
    while (!address.empty() && blank(address.back())) address.remove_suffix(1);
    // Both programs put "http://" before an address that names no scheme. "http:/name@host"
    // names one to libcurl and to the eye, without its "//": neither reading is taken.
    const bool schemeless = address.find("://") == std::string_view::npos;
    if (schemeless) {
        const std::string_view first = address.substr(0, address.find(':'));
        if (first.size() < address.size() && (EqualsNoCase(first, "http") || EqualsNoCase(first, "https"))) {
            return WebAddressFault::Unreadable;
        }
    }
    std::string text = schemeless ? "http://" : "";
    text += address;

    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return WebAddressFault::Unreadable;
    // Any scheme is read, so that another one is told as such rather than as unreadable.
    const CURLUcode read = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (read == CURLUE_NO_HOST) return WebAddressFault::NoHost;
    if (read != CURLUE_OK) {
        // libcurl refuses a control byte anywhere: in the server's name it is told as what
        // it is, a name not written in plain ASCII. A blank there stays unreadable.
        const std::string_view server = WrittenServer(text);
        const bool plain = std::all_of(server.begin(), server.end(), [](char c) { return c == ' ' || PlainByte(c); });
        return plain ? WebAddressFault::Unreadable : WebAddressFault::NonAsciiHost;
    }

    WebAddressParts found;
    if (!GetPart(url.get(), CURLUPART_SCHEME, &found.scheme)) return WebAddressFault::Unreadable;
    if (found.scheme != "http" && found.scheme != "https") return WebAddressFault::OtherScheme;
    if (GetPart(url.get(), CURLUPART_USER, nullptr) || GetPart(url.get(), CURLUPART_PASSWORD, nullptr) ||
        GetPart(url.get(), CURLUPART_OPTIONS, nullptr)) {
        return WebAddressFault::UserInfo;
    }
    if (!GetPart(url.get(), CURLUPART_HOST, &found.host) || found.host.empty()) return WebAddressFault::NoHost;
    // The login goes to the host libcurl reads: it must be the one written, letter for
    // letter, or the password goes to a server the user never named.
    if (WrittenHost(text) != found.host) return WebAddressFault::HostNotAsWritten;
    // libcurl's URL parser gives a name such as "cloud.example。other.example" back as it
    // stands, but its connect step maps it to "cloud.example.other.example" (in a UTF-8
    // locale): what the user reads is not where the password goes. Only a name in plain
    // ASCII reaches the connection unchanged; an international one is written "xn--...".
    if (!PlainAscii(found.host)) return WebAddressFault::NonAsciiHost;
    if (GetPart(url.get(), CURLUPART_QUERY, nullptr) || GetPart(url.get(), CURLUPART_FRAGMENT, nullptr) ||
        text.find_first_of("?#") != std::string::npos) {
        return WebAddressFault::QueryOrFragment;
    }
    GetPart(url.get(), CURLUPART_PORT, &found.port);
    GetPart(url.get(), CURLUPART_PATH, &found.path);
    found.address = std::string(address);
    if (parts != nullptr) *parts = std::move(found);
    return WebAddressFault::None;
}

}  // namespace http
