// Login, logout, the login state and the server address of the web-API class.
#include <atomic>
#include <thread>

#include "WebCloudFixture.h"
#include "support/webaddresses.h"

namespace {

using nettest::ClosedPort;
using nettest::Logged;
using nettest::WebCloudTest;
using testserver::Fault;
using testserver::FaultKind;

// Builds a server failure on one route; the status, 500 by default, matters for the Status kind.
Fault FaultOn(const std::string& route, FaultKind kind, int status = 500) {
    Fault fault;
    fault.route = route;
    fault.kind = kind;
    fault.status = status;
    return fault;
}

TEST(ServerAddressTest, ConfiguredTextsBecomeBaseRootAndHost) {
    struct Case {
        const char* text;
        const char* url;
        const char* root;
        const char* host;
    };
    const Case cases[] = {
        {"cloud.example.com/dravik", "http://cloud.example.com/dravik", "http://cloud.example.com", "cloud.example.com"},
        {"http://10.0.0.5:8080/dravik/", "http://10.0.0.5:8080/dravik", "http://10.0.0.5:8080", "10.0.0.5:8080"},
        {" HTTPS://secure.example/dravik ", "https://secure.example/dravik", "https://secure.example", "secure.example"},
        {"example:81", "http://example:81", "http://example:81", "example:81"},
    };
    for (const Case& c : cases) {
        const auto address = ParseServerAddress(c.text);
        ASSERT_TRUE(address.has_value()) << c.text;
        EXPECT_EQ(c.url, address->url) << c.text;
        EXPECT_EQ(c.root, address->root) << c.text;
        EXPECT_EQ(c.host, address->host) << c.text;
    }
    // Rejected texts: empty or blank, a scheme other than http or https, an empty host, user info,
    // a space in the host, and a newline.
    for (const char* bad : {"", "   ", "ftp://example/dravik", "http:///dravik", "user:pw@example/dravik",
                            "exa mple/dravik", "example/dr\navik"}) {
        EXPECT_FALSE(ParseServerAddress(bad).has_value()) << bad;
    }
    // The shared table: what passes names the server itself, as libcurl reads it.
    for (const testsupport::WebAddressCase& c : testsupport::WebAddressCases("10.0.0.5:8080")) {
        const auto address = ParseServerAddress(c.address);
        EXPECT_EQ(address.has_value(), c.fault == http::WebAddressFault::None) << c.address;
        if (address) {
            EXPECT_EQ(address->host, "10.0.0.5:8080") << c.address;
        }
    }
    FileNode tree{SyncFileInfo("Waiter")};
    CWebCloud cloud(&tree);
    ASSERT_TRUE(cloud.SetServerAddress("a.example/dravik"));
    // A rejected address returns false and leaves the earlier one in place.
    EXPECT_FALSE(cloud.SetServerAddress("ftp://b.example"));
    EXPECT_EQ("http://a.example/dravik", cloud.GetServerAddress().url);
}

TEST(UrlPartsTest, EncodingAndReferences) {
    // Letters, digits and -._~ pass unchanged; every other byte becomes %XX in uppercase hex. A
    // three-byte UTF-8 sequence therefore gives three escapes.
    EXPECT_EQ("a%20b%40x.cn", CWebCloud::UrlEncode("a b@x.cn"));
    EXPECT_EQ("AZaz09-._~%2F%3F%26%3D%25", CWebCloud::UrlEncode("AZaz09-._~/?&=%"));
    EXPECT_EQ("%E4%B8%AD", CWebCloud::UrlEncode("\xE4\xB8\xAD"));
    EXPECT_EQ("", CWebCloud::UrlEncode(""));

    EXPECT_EQ("workspace/SpacesStore/9f", CWebCloud::UrlReference("workspace://SpacesStore/9f").value_or("?"));
    EXPECT_EQ("workspace/SpacesStore/a%20b%3Fc", CWebCloud::UrlReference("workspace://SpacesStore/a b?c").value_or("?"));
    for (const char* bad : {"workspace/SpacesStore/9f", "workspace://SpacesStore/../x", "workspace://SpacesStore//x",
                            "workspace://", "://x"}) {
        EXPECT_FALSE(CWebCloud::UrlReference(bad).has_value()) << bad;
    }
}

TEST_F(WebCloudTest, LoginKeepsTheCookieAndTheHomeFolder) {
    LogCapture log;
    // Before any request, LastStatus reads 200.
    EXPECT_EQ(200u, cloud.LastStatus());
    ASSERT_EQ(1, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    EXPECT_TRUE(cloud.LoggedIn());
    EXPECT_EQ(Home(), cloud.HomeFolder());
    const std::string cookie = cloud.LoginCookie();
    // The cookie starts with the session cookie's name and "=" and ends with ';'.
    EXPECT_EQ(0u, cookie.find(std::string(testserver::kSessionCookie) + "="));
    EXPECT_EQ(';', cookie.back());
    EXPECT_NE(std::u16string::npos, cloud.LoginReply().find(u"homeFolder"));
    EXPECT_EQ(u"alice", cloud.Account());
    const auto logins = server.Requests("login");
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ("user[email]=alice&user[pw]=secret", logins[0].query);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(Logged(lines, "CWebCloud::iLogin 帐户登录成功"));
    // The password must not appear in any log line.
    for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find("secret")) << line;
}

TEST_F(WebCloudTest, AccountAndPasswordArePercentEncoded) {
    server.AddUser("a b@x.cn", "p\xC3\xA4 ss");
    ASSERT_EQ(1, cloud.iLogin(&checkpoint, u"a b@x.cn", u"p\u00E4 ss"));
    // The password's two UTF-8 bytes become %C3%A4, and each space becomes %20, in both fields.
    EXPECT_EQ("user[email]=a%20b%40x.cn&user[pw]=p%C3%A4%20ss", server.Requests("login").at(0).query);
}

// A second login first logs out with the old cookie, then logs in sending no cookie at all.
TEST_F(WebCloudTest, ASecondLoginLogsOutFirstAndKeepsOnlyTheNewCookie) {
    ASSERT_EQ(1, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    const std::string first = cloud.LoginCookie();
    ASSERT_EQ(1, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    const auto requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("login", requests[0].route);
    EXPECT_EQ("logout", requests[1].route);
    EXPECT_EQ(first, requests[1].Header("Cookie"));
    EXPECT_EQ("login", requests[2].route);
    EXPECT_EQ("", requests[2].Header("Cookie"));
    const std::string second = cloud.LoginCookie();
    EXPECT_NE(first, second);
    EXPECT_EQ(std::string::npos, second.find(first.substr(0, first.size() - 1)));  // no pile-up
}

TEST_F(WebCloudTest, ARefusedLoginKeepsTheCookieButIsNotLoggedIn) {
    LogCapture log;
    // The refusal reply lacks homeFolder, so the login fails. The cookie it set is still kept, and
    // no notice is shown.
    EXPECT_EQ(0, cloud.iLogin(&checkpoint, u"alice", u"wrong"));
    EXPECT_FALSE(cloud.LoggedIn());
    EXPECT_FALSE(cloud.LoginCookie().empty());
    EXPECT_NE(std::u16string::npos, cloud.LoginReply().find(u"Wrong account or password"));
    EXPECT_TRUE(Logged(log.Lines(), "Not found 'homeFolder' in JSON"));
    EXPECT_TRUE(notices.empty());
}

TEST_F(WebCloudTest, AnUnreachableServerShowsTheNotice) {
    LogCapture log;
    // A closed port makes the connection fail: LastStatus becomes kCannotConnect, one notice is
    // shown, and the reply stays empty.
    ASSERT_TRUE(cloud.SetServerAddress("127.0.0.1:" + std::to_string(ClosedPort()) + "/dravik"));
    EXPECT_EQ(0, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    EXPECT_EQ(httperr::kCannotConnect, cloud.LastStatus());
    EXPECT_EQ((std::vector<std::string>{"提示信息|连接服务器失败\n请稍后重试"}), notices);
    EXPECT_TRUE(Logged(log.Lines(), "CWebCloud::iLogin 发送请求失败 filepath:WebCloud line:312"));
    EXPECT_TRUE(cloud.LoginReply().empty());
    EXPECT_FALSE(cloud.LoggedIn());
}

TEST_F(WebCloudTest, ALoginReplyWithoutUsableContentFails) {
    server.InjectFault(FaultOn("login", FaultKind::InvalidJson));
    // Invalid JSON and then a 500 both fail, but only one notice is added over the two failures.
    EXPECT_EQ(0, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    EXPECT_FALSE(cloud.LoggedIn());
    server.InjectFault(FaultOn("login", FaultKind::Status, 500));
    EXPECT_EQ(0, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    EXPECT_EQ(500u, cloud.LastStatus());
    EXPECT_EQ(1u, notices.size());
}

TEST_F(WebCloudTest, LogoutSendsTheCookieAndForgetsTheLoginWhateverTheReply) {
    // Without a login, logout returns 0 and sends nothing.
    EXPECT_EQ(0, cloud.iLogout(&checkpoint));
    EXPECT_TRUE(server.Requests().empty());

    Login();
    const std::string cookie = cloud.LoginCookie();
    EXPECT_EQ(1, cloud.iLogout(&checkpoint));
    EXPECT_EQ(cookie, server.Requests("logout").at(0).Header("Cookie"));
    EXPECT_FALSE(cloud.LoggedIn());
    EXPECT_TRUE(cloud.LoginCookie().empty());

    Login();
    server.InjectFault(FaultOn("logout", FaultKind::Status, 500));
    // A failed logout still returns 0 and records 500, yet the cookie is forgotten all the same.
    EXPECT_EQ(0, cloud.iLogout(&checkpoint));
    EXPECT_EQ(500u, cloud.LastStatus());
    EXPECT_TRUE(cloud.LoginCookie().empty());
}

// When not logged in, every call returns 0 before any request is sent.
TEST_F(WebCloudTest, CallsFailWithoutARequestWhenNotLoggedIn) {
    nettest::RecordingProgress progress;
    testsupport::WriteFile(Local("a.txt"), "x");
    EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(0, cloud.iDownload(disk, &checkpoint, 1, nullptr, nullptr, "workspace://SpacesStore/1", "\\a.txt", ""));
    EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 1, &progress, nullptr, Home(), "", "9DD4E461268C8034F5C8564E155C67A6",
                               "\\a.txt"));
    EXPECT_EQ(0, cloud.iCreateFolder(&checkpoint, nullptr, Home(), "x"));
    EXPECT_EQ(0, cloud.iCopy(&checkpoint, nullptr, Home(), Home(), Home()));
    EXPECT_EQ(0, cloud.iMove(&checkpoint, nullptr, Home(), Home(), Home()));
    EXPECT_EQ(0, cloud.iDelete(&checkpoint, nullptr, Home(), Home()));
    EXPECT_EQ(0, cloud.iRename(&checkpoint, nullptr, Home(), "y"));
    EXPECT_TRUE(server.Requests().empty());
}

// A 403 ends the login (the next inventory logs in again); a 401 says the server lost the
// session: the call logs in again at once and goes once more; any other refusal keeps it.
TEST_F(WebCloudTest, ARefusalWith403EndsTheLoginAnd401RenewsIt) {
    // For 401 the server sees the listing, a login and the listing again, which succeeds with a
    // new cookie. 403 ends the login, and 404 keeps it with the old cookie.
    const struct Case {
        int status;
        int listed;  // the listing's result
        std::vector<std::string> routes;  // what reached the server, in order
        bool loggedIn;
        bool newCookie;
    } cases[] = {
        {401, 1, {"allChildNodes", "login", "allChildNodes"}, true, true},
        {403, 0, {"allChildNodes"}, false, false},
        {404, 0, {"allChildNodes"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Login();
        const std::string cookie = cloud.LoginCookie();
        server.InjectFault(FaultOn("allChildNodes", FaultKind::Status, c.status));
        EXPECT_EQ(c.listed, cloud.iListServerDirs(&checkpoint));
        // A listing renewed after a 401 ends with 200, so the 401 is not kept in LastStatus.
        EXPECT_EQ(c.listed == 1 ? 200u : static_cast<std::uint32_t>(c.status), cloud.LastStatus());
        std::vector<std::string> routes;
        for (const auto& request : server.Requests()) routes.push_back(request.route);
        EXPECT_EQ(c.routes, routes);
        EXPECT_EQ(c.loggedIn, cloud.LoggedIn());
        EXPECT_EQ(c.loggedIn, !cloud.LoginCookie().empty());
        if (c.loggedIn) {
            EXPECT_EQ(c.newCookie, cloud.LoginCookie() != cookie);
        }
        server.ClearRequests();
        // A second listing sends exactly one request when the login survived, and none after a
        // 403.
        EXPECT_EQ(c.loggedIn ? 1 : 0, cloud.iListServerDirs(&checkpoint));
        EXPECT_EQ(c.loggedIn ? 1u : 0u, server.Requests().size());
        // LastStatus keeps failures, so it is reset to stop one case's status leaking into the
        // next.
        cloud.ResetLastStatus();
    }
}

// A 404 stays in LastStatus through a later successful folder creation and listing, until it is
// reset.
TEST_F(WebCloudTest, LastStatusKeepsAFailureThroughLaterSuccesses) {
    Login();
    server.InjectFault(FaultOn("createFolder", FaultKind::Status, 404));
    EXPECT_EQ(0, cloud.iCreateFolder(&checkpoint, nullptr, Home(), "one"));
    EXPECT_EQ(404u, cloud.LastStatus());
    EXPECT_EQ(1, cloud.iCreateFolder(&checkpoint, nullptr, Home(), "two"));
    EXPECT_EQ(1, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(404u, cloud.LastStatus());
}

TEST_F(WebCloudTest, TheLimitsReachEveryClient) {
    Login();
    HttpTimeouts quick;
    // Short send and receive limits set through SetTimeouts must reach the listing's client, so a
    // 60-second delay ends as kTimeout.
    quick.send = 300;
    quick.receive = 300;
    cloud.SetTimeouts(quick);
    Fault slow{"allChildNodes", FaultKind::Delay};
    slow.delay = std::chrono::seconds(60);
    server.InjectFault(slow);
    EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(httperr::kTimeout, cloud.LastStatus());
}

TEST_F(WebCloudTest, LoginAndLogoutFromTwoThreadsStayConsistent) {
    // The inventory thread logs in and lists while the main window logs out.
    std::atomic<bool> done{false};
    // The inventory thread logs in and lists 40 times while the main thread keeps logging out; the
    // return values are not checked because any of them may fail.
    std::thread inventory([&] {
        nettest::Checkpoint own;
        for (int i = 0; i < 40; ++i) {
            cloud.iLogin(&own, u"alice", u"secret");
            cloud.iListServerDirs(&own);
        }
        done = true;
    });
    while (!done) cloud.iLogout(&checkpoint);
    inventory.join();
    // Every logout that reached the server must carry a cookie, and afterwards a login and a
    // listing still succeed.
    for (const auto& request : server.Requests("logout")) EXPECT_FALSE(request.Header("Cookie").empty());
    ASSERT_EQ(1, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    EXPECT_EQ(1, cloud.iListServerDirs(&checkpoint));
}

}  // namespace
