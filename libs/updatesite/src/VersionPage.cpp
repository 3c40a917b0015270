/*
 * Builds the download page's and installer's addresses from a site address, fetches the page
 * through http::Exchange into a collector capped at 4 MiB, and reads the version out of its marked
 * div with htmlcxx. Every version text, whether from the page or elsewhere, is trimmed and checked
 * by VersionFromText before it is used. CompareVersionTexts walks two texts dot by dot, with
 * NextPart supplying "0" for a text that has run out and ComparePart ordering single parts by
 * number and then by trailing text.
 */
#include "updatesite/VersionPage.h"

#include <htmlcxx/html/ParserDom.h>

#include <algorithm>

#include "http/Bounds.h"
#include "http/Exchange.h"

namespace {

constexpr const char* kVersionDivId = "WindowsClientVersionInfo";
constexpr std::string_view kFullwidthColon = "\xEF\xBC\x9A";  // U+FF1A
// 4 MiB, that is 4,194,304 bytes.
constexpr std::size_t kMaxPageBytes = 4 * 1024 * 1024;

std::string SiteBase(const std::string& updateSite) {
    std::string base = updateSite;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool IsBlank(const std::string& text) { return std::all_of(text.begin(), text.end(), IsBlankChar); }

// Collects the page's body, up to a size no download page reaches.
class PageCollector final : public http::Hooks {
public:
    std::size_t OnBody(const char* data, std::size_t size) override {
        // A chunk that would pass the cap is refused whole, returning 0 instead of size; page
        // keeps only earlier chunks.
        if (page.size() + size > kMaxPageBytes) return 0;  // not a download page
        page.append(data, size);
        return size;
    }
    std::string page;
};

}  // namespace

std::string VersionPageUrl(const std::string& updateSite) { return SiteBase(updateSite) + "/download.html"; }

std::string InstallerUrl(const std::string& updateSite) {
    return SiteBase(updateSite) + "/download/DravikClient.exe";
}

bool IsVersionText(std::string_view text) {
    // 1 to 64 characters, the ASCII letters, digits, '.' and '-' only.
    if (text.empty() || text.size() > kMaxVersionLength) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    });
}

std::string VersionFromText(std::string_view text) {
    while (!text.empty() && IsBlankChar(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlankChar(text.back())) text.remove_suffix(1);
    return IsVersionText(text) ? std::string(text) : std::string();
}

bool ParseVersionPage(const std::string& page, std::string& version, std::string* found) {
    // Cleared first, so every failing path leaves both outputs empty.
    version.clear();
    if (found != nullptr) found->clear();
    htmlcxx::HTML::ParserDom parser;
    const tree<htmlcxx::HTML::Node>& dom = parser.parseTree(page);
    std::string latest;
    for (auto it = dom.begin(); it != dom.end(); ++it) {
        if (!it->isTag() || it->tagName() != "div") continue;
        // Copied because parseAttributes changes the node and the tree is reached only through a
        // const reference.
        htmlcxx::HTML::Node node = *it;
        node.parseAttributes();
        const auto id = node.attribute("id");
        if (!id.first || id.second != kVersionDivId) continue;

        // The div's own text: the text nodes directly inside it.
        std::string text;
        // begin(it) and end(it) step through the direct children only, so text inside nested tags
        // does not count.
        for (auto child = dom.begin(it); child != dom.end(it); ++child) {
            if (!child->isTag() && !child->isComment()) text += child->text();
        }
        // A blank div is skipped, so it never replaces a text found earlier.
        if (text.empty() || IsBlank(text)) continue;
        const std::size_t colon = text.find(kFullwidthColon);
        // "Version：2.3.1" gives "2.3.1"; without the colon the whole text is taken.
        std::string candidate = colon == std::string::npos ? text : text.substr(colon + kFullwidthColon.size());
        if (candidate.empty() || IsBlank(candidate)) continue;
        latest = std::move(candidate);
    }
    // The trimming and checking happen only here; found receives the raw text so a refused one can
    // be logged.
    version = VersionFromText(latest);
    if (found != nullptr) *found = std::move(latest);
    return !version.empty();
}

std::string GetServerVersion(const std::string& updateSite, std::chrono::milliseconds timeout, std::string* failure) {
    std::string version;
    const auto fail = [failure](std::string why) {
        if (failure != nullptr) *failure = std::move(why);
    };
    // Cleared up front so that a success leaves failure empty.
    fail({});
    http::Exchange exchange;
    if (!exchange.Open()) {
        fail("no transfer could be set up");
        return version;
    }
    http::Request request;
    request.url = VersionPageUrl(updateSite);
    // The default of 4 seconds becomes 4000 milliseconds for the whole transfer.
    request.limits.totalMs = timeout.count();
    PageCollector collector;
    const http::Result result = exchange.Perform(request, collector);
    const long status = exchange.ResponseCode();
    if (!result.Ok() || status != 200) {
        // A completed transfer with another status is told by its status; otherwise by the
        // transfer's code.
        fail(result.Ok() ? "status " + std::to_string(status) : "transfer failure " + std::to_string(result.code));
        return version;
    }
    std::string found;
    if (ParseVersionPage(collector.page, version, &found)) return version;
    fail(found.empty() ? "the page names no version" : "the page's version text is no version: " + http::LogExcerpt(found));
    return version;
}

namespace {

// One part of a version: its leading digits (leading zeros dropped) and the text after.
struct VersionPart {
    std::string_view number;
    std::string_view rest;
};

VersionPart PartOf(std::string_view part) {
    std::size_t digits = 0;
    while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
    std::string_view number = part.substr(0, digits);
    while (!number.empty() && number.front() == '0') number.remove_prefix(1);
    return {number, part.substr(digits)};
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

int ComparePart(std::string_view a, std::string_view b) {
    const VersionPart pa = PartOf(a), pb = PartOf(b);
    // Numbers of any length: the longer is the larger, else the digits decide.
    if (pa.number.size() != pb.number.size()) return pa.number.size() < pb.number.size() ? -1 : 1;
    if (const int c = pa.number.compare(pb.number); c != 0) return Sign(c);
    // After equal numbers the plain part is newer: "0" against "0-rc1" gives 1.
    if (pa.rest.empty() != pb.rest.empty()) return pa.rest.empty() ? 1 : -1;
    return Sign(pa.rest.compare(pb.rest));
}

// The next part of `text` from `at` (the text up to the next dot); `at` moves past it.
std::string_view NextPart(std::string_view text, std::size_t& at) {
    // Past the end, a text yields "0" and at goes beyond size, which ends its side of the loop; an
    // empty text therefore compares like "0".
    if (at >= text.size()) {
        at = text.size() + 1;
        return "0";  // a missing part
    }
    const std::size_t dot = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, dot - at);
    at = dot + 1;
    return part;
}

}  // namespace

int CompareVersionTexts(std::string_view a, std::string_view b) {
    std::size_t atA = 0, atB = 0;
    // Runs until both texts are used up: for "1.0" against "1.0.0" the third round compares a
    // supplied "0" with "0" and returns 0.
    while (atA <= a.size() || atB <= b.size()) {
        const std::string_view partA = NextPart(a, atA);
        const std::string_view partB = NextPart(b, atB);
        if (const int c = ComparePart(partA, partB); c != 0) return c;
    }
    return 0;
}
