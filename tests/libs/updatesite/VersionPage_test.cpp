// The update site's download page: reading the version from its HTML, fetching it from
// the test server, what counts as a version, and comparing versions.
#include "updatesite/VersionPage.h"

#include <gtest/gtest.h>

#include <string>

#include "http/Bounds.h"
#include "support/sandbox.h"
#include "testserver/TestServer.h"

namespace {

using namespace std::chrono_literals;

#define DIV "<div id=\"WindowsClientVersionInfo\">"

TEST(VersionPageTest, TheVersionIsTheMatchingDivsOwnText) {
    struct Case {
        const char* name;
        std::string page;
        const char* version;  // null: no version
    };
    const Case cases[] = {
        {"after the colon", "<html><body>" DIV "检测到新版本：2.2.3</div></body></html>", "2.2.3"},
        {"no colon: all of it", DIV "2.2.3</div>", "2.2.3"},
        {"the page's blanks around it dropped", DIV "版本： 2.2.3\n</div>", "2.2.3"},
        {"only the first colon: the rest is no version", DIV "a：b：c</div>", nullptr},
        {"single quotes", "<div id='WindowsClientVersionInfo'>：1.0.1</div>", "1.0.1"},
        {"the last div wins", DIV "：1.0</div><p>x</p>" DIV "：2.0</div>", "2.0"},
        {"the last div wins even when it names no version", DIV "：1.0</div>" DIV "：soon!</div>", nullptr},
        {"an empty later div adds nothing", DIV "：1.0</div>" DIV "</div>", "1.0"},
        {"own text, not the children's", DIV "版本：<b>9.9</b>2.0</div>", "2.0"},
        {"empty div", DIV "</div><p>1.0</p>", nullptr},
        {"unclosed empty div at the end", "<html>" DIV, nullptr},
        {"blank div", DIV " \n\t</div>", nullptr},
        {"nothing after the colon", DIV "版本：</div>", nullptr},
        {"another id", "<div id=\"Other\">：1.0</div>", nullptr},
        {"the id compared exactly", "<div id=\"windowsclientversioninfo\">：1.0</div>", nullptr},
        {"another tag", "<span id=\"WindowsClientVersionInfo\">：1.0</span>", nullptr},
        {"no elements", "just text", nullptr},
        {"empty page", "", nullptr},
    };
    for (const Case& c : cases) {
        std::string version = "stale";
        EXPECT_EQ(ParseVersionPage(c.page, version), c.version != nullptr) << c.name;
        EXPECT_EQ(version, c.version != nullptr ? c.version : "") << c.name;
    }
}

// What a hostile site can put where the version goes: only a short text of digits,
// letters, dots and dashes gets through; everything else is no version, and the text the
// page held is handed back for the log as it was.
TEST(VersionPageTest, OnlyAShortPlainVersionIsAccepted) {
    struct Case {
        const char* name;
        std::string text;
        const char* version;  // null: no version
    };
    const Case cases[] = {
        {"digits and dots", "1.0.7", "1.0.7"},
        {"letters and dashes", "2.0.0-rc1", "2.0.0-rc1"},
        {"blanks around", "\t 1.0.7 \r\n", "1.0.7"},
        {"64 characters", std::string(64, '1'), "1111111111111111111111111111111111111111111111111111111111111111"},
        {"65 characters", std::string(65, '1'), nullptr},
        {"3 MiB", std::string(3 << 20, '9'), nullptr},
        {"coloured rich text", "<font color=red>9.9</font>", nullptr},
        {"a local image", "<img src=\"file:///etc/x.png\">", nullptr},
        {"a line break inside", "1.0.7\nERROR: forged line", nullptr},
        {"a blank inside", "1.0 beta", nullptr},
        {"a control character", std::string("1.0\x07"), nullptr},
        {"not ASCII", "1.0版", nullptr},
        {"an entity", "1.0&amp;", nullptr},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        const std::string expected = c.version != nullptr ? c.version : "";
        EXPECT_EQ(VersionFromText(c.text), expected) << c.name;
        if (c.text.size() < 4096) {
            std::string version = "stale", found;
            EXPECT_EQ(ParseVersionPage(DIV + c.text + "</div>", version, &found), c.version != nullptr) << c.name;
            EXPECT_EQ(version, expected) << c.name;
        }
    }
    std::string version, found;
    const std::string flood(3 << 20, 'x');
    EXPECT_FALSE(ParseVersionPage(DIV "：" + flood + "</div>", version, &found));
    EXPECT_EQ(found, flood) << "the text as the page held it, for the log";
}

TEST(VersionPageTest, VersionsCompareByTheirParts) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // -1: a is older, 0: the same, 1: a is newer
    };
    const Case cases[] = {
        {"2.2.3", "2.2.3", 0},
        {"1.0.0", "1.0.1", -1},
        {"2.2.10", "2.2.9", 1},    // a number, not characters
        {"1.0.0", "1.0.0.0", 0},   // a missing part is 0
        {"1.0", "1.0.0.1", -1},
        {"1.2.3.4", "1.2.3", 1},
        {"01.002", "1.2", 0},      // leading zeros do not count
        {"10.0", "9.99.99", 1},
        {"1.0.0-rc1", "1.0.0", -1},  // more text after the number comes first
        {"1.0.0-rc2", "1.0.0-rc10", 1},  // such texts compare character by character
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},  // any length
        {"", "1", -1},
        {"", "0.0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersionTexts(c.a, c.b), c.order) << c.a << " against " << c.b;
        EXPECT_EQ(CompareVersionTexts(c.b, c.a), -c.order) << c.b << " against " << c.a;
    }
}

TEST(VersionPageTest, AddressesBelowTheSite) {
    EXPECT_EQ(VersionPageUrl("http://127.0.0.1:8080"), "http://127.0.0.1:8080/download.html");
    EXPECT_EQ(VersionPageUrl("http://example.com/updates/"), "http://example.com/updates/download.html");
    EXPECT_EQ(InstallerUrl("http://example.com/"), "http://example.com/download/DravikClient.exe");
}

TEST(VersionPageTest, FetchedFromTheTestServer) {
    testsupport::Sandbox box;
    testserver::ServerOptions options;
    options.dataDir = box.Dir("server");
    testserver::TestServer server(options);
    server.Start();
    server.SetClientVersion("2.2.3", "installer");
    EXPECT_EQ(GetServerVersion(server.BaseUrl()), "2.2.3");
    EXPECT_EQ(GetServerVersion(server.BaseUrl() + "/"), "2.2.3");

    testserver::Fault error;
    error.route = "versionPage";
    error.status = 500;
    server.InjectFault(error);
    EXPECT_EQ(GetServerVersion(server.BaseUrl()), "") << "an error page is no version";

    testserver::Fault slow;
    slow.route = "versionPage";
    slow.kind = testserver::FaultKind::Delay;
    slow.delay = 3s;
    server.InjectFault(slow);
    EXPECT_EQ(GetServerVersion(server.BaseUrl(), 200ms), "") << "too slow";

    // A version text that is none: the failure for the log shows an excerpt of it on one line.
    // (The 3 MiB page gets room for a loaded machine: this is of the log, not of the limit.)
    server.ClearFaults();
    for (const std::string& hostile : {std::string("1.0\nERROR: forged line"), std::string(3 << 20, 'x')}) {
        server.SetClientVersion(hostile, "installer");
        std::string failure;
        EXPECT_EQ(GetServerVersion(server.BaseUrl(), 60s, &failure), "");
        EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
        EXPECT_LT(failure.size(), 2 * http::kLoggedBodyBytes) << "an excerpt, not the whole text";
        EXPECT_NE(failure.find(hostile.substr(0, 3)), std::string::npos) << failure;
    }

    const std::string address = server.BaseUrl();
    server.Stop();
    EXPECT_EQ(GetServerVersion(address), "") << "unreachable";
}

}  // namespace
