/*
 * Drives WinHttpClient against ScriptedResponder, a local server that plays its scripted steps in
 * order, one per request, and records each raw request and each accepted connection. The tests pin
 * the exact bytes the client sends and show that every request's status, body, cookies and length
 * fields replace those of the one before. They cover when a request is sent again and when it is
 * not, the time, speed and size limits, and the break event on the fixture's checkpoint, which
 * stops a request. They also cover the download, upload and progress paths. LogCapture collects
 * the log lines that some cases check, including that a password in a query never reaches the log.
 */
#include "sync/net/WinHttpClient.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "FolderDisk.h"
#include "NetTestSupport.h"
#include "platform/text.h"
#include "support/responder.h"
#include "support/sandbox.h"
#include "support/synclogcapture.h"
#include "support/wait.h"
#include "sync/common/SyncOperation.h"

namespace {

using nettest::ClosedPort;
using nettest::Gate;
using nettest::ScriptedResponder;
using nettest::ScriptStep;

// A step whose reply is sent verbatim; an empty reply means the connection gets no answer at all,
// which the retry and stall cases below rely on.
ScriptStep Answer(const std::string& reply) {
    ScriptStep step;
    step.reply = reply;
    return step;
}

// True when any captured line contains the text as a substring, so a check can match part of a
// longer log line.
bool LogHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Every client in these tests is built with the fixture's checkpoint, so setting its break event
// reaches whatever request is running.
class WinHttpClientTest : public ::testing::Test {
protected:
    // Short send and receive limits, so that the stalled-server cases end quickly instead of
    // waiting out the defaults.
    static HttpTimeouts Quick() {
        HttpTimeouts limits;
        limits.send = 300;
        limits.receive = 300;
        return limits;
    }
    std::string Host(const ScriptedResponder& server) const { return "127.0.0.1:" + std::to_string(server.Port()); }

    nettest::GlobalEvents events;
    nettest::Checkpoint checkpoint;
};

// ---- what goes on the wire -------------------------------------------------------------------

TEST_F(WinHttpClientTest, GetSendsHostAgentAndCookieOnly) {
    // A single scripted step: a second request on this client would find nothing left in the
    // script.
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "[]"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/dravik/allChildNodes");
    client.SetCookies("DRAVSID=t1;");
    // The verb is given in lower case and still goes out as GET on the request line.
    ASSERT_TRUE(client.SendHttpRequest("get", nullptr, nullptr));
    EXPECT_EQ(0u, client.lastError);
    EXPECT_EQ(200u, client.statusCode);
    EXPECT_EQ("200", client.statusText);
    EXPECT_EQ("[]", client.GetResponseContent());
    ASSERT_EQ(1u, server.Requests().size());
    // The whole request is compared byte for byte: only Host, User-Agent and the cookie string as
    // given, with no Accept or Content-Length lines on a GET.
    EXPECT_EQ("GET /dravik/allChildNodes HTTP/1.1\r\nHost: " + Host(server) +
                  "\r\nUser-Agent: WinHttpClient\r\nCookie: DRAVSID=t1;\r\n\r\n",
              server.Requests()[0]);
}

TEST_F(WinHttpClientTest, LoginRequestCarriesItsFixedHeadersAndNoCookie) {
    ScriptedResponder server(
        {Answer(ScriptedResponder::Reply(200, "{}", "Set-Cookie: DRAVSID=abc; Path=/\r\nSet-Cookie: lang=zh\r\n"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/dravik/app/login?user[email]=a%40b&user[pw]=p");
    // The cookies and the extra header set here are expected to be ignored by the login request:
    // neither shows up in the bytes compared below.
    client.SetCookies("old=1;");
    client.SetAdditionalRequestHeaders("X-Ignored:1\r\n");
    ASSERT_TRUE(client.SendLoginRequest());
    // The two Set-Cookie headers are folded to their name=value parts, each ending in ';' and
    // joined by a space; attributes such as Path are dropped.
    EXPECT_EQ("DRAVSID=abc; lang=zh;", client.GetResponseCookies());
    ASSERT_EQ(1u, server.Requests().size());
    // The login request is expected to carry its fixed header lines exactly as written here,
    // whatever the caller set beforehand.
    EXPECT_EQ("GET /dravik/app/login?user[email]=a%40b&user[pw]=p HTTP/1.1\r\nHost: " + Host(server) +
                  "\r\nUser-Agent: WinHttpClient\r\nAccept-Language: zh-cn/r/n\r\n"
                  "Accept-Encoding: gzip, deflate/r/n\r\nContent-Type: text/xml/r/n\r\n\r\n",
              server.Requests()[0]);
}

TEST_F(WinHttpClientTest, PostSendsTheHeaderBlockAsGivenAndTheBody) {
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/dravik/file/delete");
    const std::string body = R"({"nodeRef":["w://s/1"]})";
    // The body is given as a pointer and a length; the length counts, so the test passes the
    // string's size explicitly.
    client.SetPostData(body.data(), body.size());
    // The caller's block carries its own Host line with another host and port; the expected
    // request shows that this line is used in place of the client's own.
    client.SetAdditionalRequestHeaders("Accept:*/*\r\nContent-Length:" + std::to_string(body.size()) +
                                       "\r\nContent-Type:application/json\r\nCookie:C=1;\r\nHost:example:81\r\n"
                                       "User-Agent:Agent/1\r\n");
    // The verb is given in lower case here too and goes out as POST.
    ASSERT_TRUE(client.SendHttpRequest("post", nullptr, nullptr));
    ASSERT_EQ(1u, server.Requests().size());
    // The caller's lines go out in their order, except that a Host line always leads.
    EXPECT_EQ("POST /dravik/file/delete HTTP/1.1\r\nHost:example:81\r\nAccept:*/*\r\nContent-Length:" +
                  std::to_string(body.size()) +
                  "\r\nContent-Type:application/json\r\nCookie:C=1;\r\nUser-Agent:Agent/1\r\n\r\n" + body,
              server.Requests()[0]);
}

TEST_F(WinHttpClientTest, AContentLengthLineThatIsNotTheBodysIsReplaced) {
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
    // A 2-byte body, while the header block below claims 999.
    client.SetPostData("{}", 2);
    client.SetAdditionalRequestHeaders("Content-Length:999\r\nContent-Type:application/json\r\n");
    ASSERT_TRUE(client.SendHttpRequest("POST", nullptr, nullptr));
    const std::string request = server.Requests().at(0);
    // Only the header lines are looked at: the Host line's port may hold "999" too.
    EXPECT_EQ(std::string::npos, request.find("Length:999"));
    EXPECT_EQ(std::string::npos, request.find("Length: 999"));
    // The replacement is written in the client's own form, with a space after the colon and the
    // body's real length.
    EXPECT_NE(std::string::npos, request.find("\r\nContent-Length: 2\r\n"));
    // The body still closes the request, right after the blank line.
    EXPECT_EQ("{}", request.substr(request.size() - 2));
}

TEST_F(WinHttpClientTest, BadUrlOrVerbFailsWithoutARequest) {
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    // Each of the three bad inputs is refused with its own lastError code before any socket is
    // opened.
    WinHttpClient empty(&checkpoint, "");
    EXPECT_FALSE(empty.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ(httperr::kEmptyUrl, empty.lastError);
    WinHttpClient put(&checkpoint, server.BaseUrl() + "/x");
    EXPECT_FALSE(put.SendHttpRequest("PUT", nullptr, nullptr));
    EXPECT_EQ(httperr::kInvalidVerb, put.lastError);
    WinHttpClient ftp(&checkpoint, "ftp://127.0.0.1/x");
    EXPECT_FALSE(ftp.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ(httperr::kUnrecognizedScheme, ftp.lastError);
    // No connection was made for any of the three, so the checks come ahead of connecting.
    EXPECT_EQ(0u, server.Connections());
}

// ---- every request's results are its own -----------------------------------------------------

TEST_F(WinHttpClientTest, ResultsOfAnEarlierRequestAreNeverReused) {
    // Three steps used one after another by the same client: a reply with a cookie and a gbk
    // charset, a 404, and a reply without a length that ends when the server closes the
    // connection.
    ScriptedResponder server({
        Answer(ScriptedResponder::Reply(200, "first", "Set-Cookie: a=1\r\n", "text/plain; charset=gbk")),
        Answer(ScriptedResponder::Reply(404, "{\"msg\":\"gone\"}")),
        Answer("HTTP/1.1 200 OK\r\nSet-Cookie: b=2\r\nConnection: close\r\n\r\nno length"),
    });
    // Captures the log line that the 404 leaves behind.
    LogCapture log;
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
    ASSERT_TRUE(client.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ("first", client.GetResponseContent());
    EXPECT_EQ("a=1;", client.GetResponseCookies());
    // The charset is taken from the Content-Type parameter of the first reply.
    EXPECT_EQ("gbk", client.charset);
    EXPECT_TRUE(client.hasContentLength);

    // A 404 reply makes the send fail, and lastError holds the HTTP status itself rather than a
    // client code.
    EXPECT_FALSE(client.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ(404u, client.lastError);
    EXPECT_EQ("404", client.statusText);
    // The failed reply's body and cookies are not kept, and the first reply's are not left behind
    // either.
    EXPECT_EQ("", client.GetResponseContent());
    EXPECT_EQ("", client.GetResponseCookies());
    // The failure is logged with the fixed text that this check looks for.
    EXPECT_TRUE(LogHas(log.Lines(), "line:689, 发送请求失败"));

    // The third reply has no Content-Length, so its body is read until the server closes the
    // connection.
    ASSERT_TRUE(client.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ(0u, client.lastError);
    EXPECT_EQ("no length", client.GetResponseContent());
    EXPECT_EQ("b=2;", client.GetResponseCookies());  // not "a=1;b=2;"
    // With no length header, hasContentLength and contentLength go back to false and 0, and the
    // charset goes back to empty because this reply has no Content-Type.
    EXPECT_FALSE(client.hasContentLength);
    EXPECT_EQ(0u, client.contentLength);
    EXPECT_EQ("", client.charset);
}

// The first reply redirects with its own cookie; the client follows Location on its own, and only
// the final reply's cookies and headers are kept.
TEST_F(WinHttpClientTest, OnlyTheFinalResponsesHeadersCount) {
    ScriptedResponder server({
        Answer("HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: x=1\r\nContent-Length: 0\r\n\r\n"),
        Answer(ScriptedResponder::Reply(200, "ok", "Set-Cookie: y=2\r\n")),
    });
    // A single call to SendHttpRequest makes both requests.
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/first");
    ASSERT_TRUE(client.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ("ok", client.GetResponseContent());
    EXPECT_EQ("y=2;", client.GetResponseCookies());
    // responseHeaders starts at the final status line and holds nothing of the 302.
    EXPECT_EQ(0u, client.responseHeaders.find("HTTP/1.1 200"));
    EXPECT_EQ(std::string::npos, client.responseHeaders.find("302"));
    ASSERT_EQ(2u, server.Requests().size());
    // The follow-up request uses the path from the Location header.
    EXPECT_EQ(0u, server.Requests()[1].find("GET /next HTTP/1.1\r\n"));
}

// ---- failures of the connection --------------------------------------------------------------

TEST_F(WinHttpClientTest, AGetIsSentAgainWhenNoReplyCame) {
    // The first connection is answered with nothing; a GET is then sent again on a new connection,
    // which the second step answers.
    ScriptedResponder server({Answer(""), Answer(ScriptedResponder::Reply(200, "second"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
    client.SetCookies("S=1;");
    client.SetAdditionalRequestHeaders("X-Trace:7\r\n");
    // The retry is hidden from the caller: the call succeeds with the second body.
    ASSERT_TRUE(client.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ("second", client.GetResponseContent());
    const auto requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    // The second attempt carries its headers once, exactly as the first.
    EXPECT_EQ(requests[0], requests[1]);
    // The caller's extra lines come before the Cookie line, which closes the header block.
    EXPECT_NE(std::string::npos, requests[1].find("\r\nX-Trace:7\r\nCookie: S=1;\r\n\r\n"));
}

// Unlike the GET above, the POST whose first connection gets no reply is not tried again.
TEST_F(WinHttpClientTest, APostWhoseBodyWentOutIsNotSentAgain) {
    ScriptedResponder server({Answer(""), Answer(ScriptedResponder::Reply(200, "{}"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/file/copy/x");
    client.SetPostData("{\"a\":1}", 7);
    // The client reports a connection error instead of using the second scripted step.
    EXPECT_FALSE(client.SendHttpRequest("POST", nullptr, nullptr));
    EXPECT_EQ(httperr::kConnectionError, client.lastError);
    // One connection only: the second step is never asked for.
    EXPECT_EQ(1u, server.Connections());
}

// ClosedPort gives a loopback port with nothing listening on it.
TEST_F(WinHttpClientTest, UnreachableServerGivesAConnectCode) {
    WinHttpClient client(&checkpoint, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
    EXPECT_FALSE(client.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ(httperr::kCannotConnect, client.lastError);
    // The code must be at least 400 and must differ from 502.
    EXPECT_GE(client.lastError, 400u);
    EXPECT_NE(502u, client.lastError);
}

// A stalled step keeps its connection open after sending its reply, so the client is left waiting,
// not closed on.
TEST_F(WinHttpClientTest, AStalledServerEndsByTheLimits) {
    struct Case {
        const char* name;
        std::string reply;
    };
    // One case with nothing sent at all and one case that stops after 10 of 100 announced body
    // bytes.
    const Case cases[] = {
        {"no reply at all", ""},
        {"reply stops mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"},
    };
    for (const Case& c : cases) {
        ScriptStep step = Answer(c.reply);
        // Marks the step as stalled, so the connection stays open after the reply.
        step.stall = true;
        ScriptedResponder server({step});
        WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
        // Applies the short limits from Quick, so that each case ends in well under a second.
        client.timeouts = Quick();
        EXPECT_FALSE(client.SendHttpRequest("GET", nullptr, nullptr)) << c.name;
        EXPECT_EQ(httperr::kTimeout, client.lastError) << c.name;
        // A time-out is not retried, unlike the closed connection with no reply in the retry test
        // above.
        EXPECT_EQ(1u, server.Connections()) << c.name;
    }
}

// A reply kept in memory ends at its ceiling with a code of its own and a log line, and is
// not asked for again; the server listing has a ceiling of its own (it grows with the
// account: a million items take some 350 MB); a download to a file streams and has none.
TEST_F(WinHttpClientTest, RepliesKeptInMemoryHaveACeilingDownloadsNone) {
    // With replyCeiling 2000 and listingReplyCeiling 8000: 1500 bytes fit; 5000 in memory fails;
    // 5000 into a file passes, because a download has no ceiling; a listing of 5000 passes under
    // its own 8000; a listing of 9000 fails.
    testsupport::Sandbox sandbox;
    struct Case {
        const char* name;
        bool toFile;
        std::size_t size;
        std::uint32_t error;
        bool listing = false;
    };
    const Case cases[] = {
        {"in memory, within", false, 1500, httperr::kNone},
        {"in memory, past", false, 5000, httperr::kReplyTooLarge},
        {"to a file, past the memory ceiling", true, 5000, httperr::kNone},
        {"a listing, past the ceiling of other replies", false, 5000, httperr::kNone, true},
        {"a listing, past its own ceiling", false, 9000, httperr::kReplyTooLarge, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const std::string bytes = nettest::Pattern(c.size);
        ScriptedResponder server({Answer(ScriptedResponder::Reply(200, bytes, "", "application/octet-stream"))});
        // The query holds a password, so the size-limit log line must name the base address
        // without it.
        WinHttpClient client(&checkpoint, server.BaseUrl() + "/x?user[pw]=secret");
        // Lowered ceilings keep the replies small; every field not set keeps its default.
        client.timeouts.bounds.replyCeiling = 2000;
        client.timeouts.bounds.listingReplyCeiling = 8000;
        // wholeCallLimit marks the call as a listing, which switches it to the listing ceiling.
        client.wholeCallLimit = c.listing;
        nettest::MemoryFile file;
        // A download target makes the body go into the file instead of memory.
        client.downloadFile = c.toFile ? &file : nullptr;
        EXPECT_EQ(c.error == httperr::kNone, client.SendHttpRequest("GET", nullptr, nullptr)) << c.name;
        EXPECT_EQ(c.error, client.lastError) << c.name;
        // A reply over the ceiling is not asked for again, so there is one connection in every
        // case.
        EXPECT_EQ(1u, server.Connections()) << c.name;
        if (c.error == httperr::kNone) {
            EXPECT_EQ(bytes, c.toFile ? file.bytes : client.GetResponseContent())
                << c.name;
        } else {
            EXPECT_TRUE(client.GetResponseContent().empty()) << c.name;
            const std::vector<std::string> lines = log.Lines();
            EXPECT_TRUE(LogHas(lines, "The reply of " + server.BaseUrl() + " passed its size limit")) << c.name;
            // Neither the password nor any other part of the query appears in any log line.
            EXPECT_FALSE(LogHas(lines, "secret")) << c.name;
        }
    }
}

// A reply that trickles ends on the least speed (any call) or the listing's total limit,
// as a time-out whose reason the log names; the bounds are shortened so the test is fast.
TEST_F(WinHttpClientTest, ASlowReplyEndsOnTheSpeedOrTotalLimit) {
    struct Case {
        const char* name;
        bool listing;
        http::Bounds bounds;
        const char* reason;
    };
    // 100000 bytes per 1-second window cannot be met by a reply that sends 10 bytes and stalls.
    http::Bounds slow;
    slow.minSpeedBytes = 100000;
    slow.minSpeedWindowSeconds = 1;
    http::Bounds total;
    // A 300-millisecond total limit that applies only when wholeCallLimit is set.
    total.listingTotalMs = 300;
    const Case cases[] = {
        {"below the least speed", false, slow, "too slow"},
        {"a listing past its total limit", true, total, "timed out after"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The reply announces 100000 bytes, sends 10 and then stalls, so only the bounds under
        // test can end it.
        ScriptStep step = Answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
        step.stall = true;
        ScriptedResponder server({step});
        WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
        // Replaces the whole bounds, so each case has only its own limit set and every other field
        // at its default.
        client.timeouts.bounds = c.bounds;
        client.wholeCallLimit = c.listing;
        EXPECT_FALSE(client.SendHttpRequest("GET", nullptr, nullptr)) << c.name;
        EXPECT_EQ(httperr::kTimeout, client.lastError) << c.name;
        // failureReason names which limit ended the call: "too slow" for the speed limit, "timed
        // out after" for the total limit.
        EXPECT_NE(std::string::npos, client.failureReason.find(c.reason)) << c.name << ": " << client.failureReason;
        // Both limits leave the same log line; it names only the base address.
        EXPECT_TRUE(LogHas(log.Lines(), "The request to " + server.BaseUrl() + " took too long or stalled")) << c.name;
    }
}

// Unlike the stall cases, the responder closes the connection after 10 of 100 bytes.
TEST_F(WinHttpClientTest, AReplyCutShortFails) {
    ScriptedResponder server({Answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
    EXPECT_FALSE(client.SendHttpRequest("GET", nullptr, nullptr));
    // A body cut short is a connection error rather than a time-out, and it is not retried.
    EXPECT_EQ(httperr::kConnectionError, client.lastError);
    EXPECT_EQ(1u, server.Connections());
}

// ---- checkpoints -----------------------------------------------------------------------------

TEST_F(WinHttpClientTest, ASetBreakStopsTheRequestBeforeItGoesOut) {
    // The break is set before the client is even built.
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    LogCapture log;
    // Because the break is already set, the request is stopped before any connection is opened.
    checkpoint.breakEvent.Set();
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
    EXPECT_FALSE(client.SendHttpRequest("GET", nullptr, nullptr));
    EXPECT_EQ(httperr::kStopped, client.lastError);
    EXPECT_EQ(0u, server.Connections());
    // The log line names the stopping function with this marker.
    EXPECT_TRUE(LogHas(log.Lines(), "WinHttpClient::SendHttpRequest() #382"));
}

// Run once without and once with an operation slot; in both rounds the break is set in the middle
// of the reply.
TEST_F(WinHttpClientTest, ABreakDuringTheReplyStopsItUnlessTheOperationWasAnnounced) {
    for (const bool withOperation : {false, true}) {
        // The gate holds back the second half of the body until the progress callback opens it.
        auto gate = std::make_shared<Gate>();
        ScriptStep step = Answer("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789");
        step.gate = gate;
        // The 10 bytes sent once the gate opens, which bring the body to the 20 bytes announced.
        step.later = "abcdefghij";
        ScriptedResponder server({step});
        // Clears the break left set by the round before.
        checkpoint.breakEvent.Reset();
        // The slot lets the request be announced as an operation, which the test expects to carry
        // it past a break.
        SyncOperationSlot operation;
        WinHttpClient client(&checkpoint, server.BaseUrl() + "/x");
        // The first progress report, which needs the announced length, sets the break and then
        // releases the rest of the reply.
        client.progressCallback = [&](double) {
            checkpoint.breakEvent.Set();
            server.Open(*gate);
        };
        // The slot, when given, is passed as the second argument.
        const bool done = client.SendHttpRequest("GET", withOperation ? &operation : nullptr, nullptr);
        if (withOperation) {
            EXPECT_TRUE(done);
            EXPECT_EQ("0123456789abcdefghij", client.GetResponseContent());
            // With a slot, the request finishes, and the slot's snapshot shows state 1 and a sent
            // time other than zero.
            EXPECT_EQ(1u, operation.Snapshot().state);
            EXPECT_NE(0u, operation.Snapshot().sentMs);
        } else {
            EXPECT_FALSE(done);
            EXPECT_EQ(httperr::kStopped, client.lastError);
        }
        // Opens the gate again at the end of each round, whichever way the request ended.
        server.Open(*gate);
    }
}

// ---- replies into a file ---------------------------------------------------------------------

TEST_F(WinHttpClientTest, FileModeWritesTheBodyAndItsDigest) {
    // 300000 bytes are streamed into a file target instead of memory.
    testsupport::Sandbox sandbox;
    const std::string bytes = nettest::Pattern(300000);
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, bytes, "", "application/octet-stream"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/content");
    nettest::MemoryFile file;
    // The file target takes the body, so GetResponseContent stays empty.
    client.downloadFile = &file;
    // The expected size is checked against the bytes that arrive; the test after this one shows
    // each mismatch.
    client.expectedDownloadSize = static_cast<std::int64_t>(bytes.size());
    ASSERT_TRUE(client.SendHttpRequest("GET", nullptr, nullptr));
    // Nothing of the body is kept in memory in file mode.
    EXPECT_EQ("", client.GetResponseContent());
    EXPECT_EQ(bytes.size(), client.fileBytesWritten);
    // fileMd5 is the lower-case hex MD5 of the bytes written.
    EXPECT_EQ(plat::Md5HexLower(bytes), client.fileMd5);
    EXPECT_EQ(bytes, file.bytes);
    EXPECT_TRUE(file.finished);
}

// The expected size is 4 in every case: a 5-byte announced body, an announced empty body, 9
// unannounced bytes, and a 404 refusal.
TEST_F(WinHttpClientTest, FileModeStopsOnAnyLengthOtherThanExpected) {
    struct Case {
        const char* name;
        std::string reply;
        std::int64_t expected;
        std::uint32_t error;
    };
    // A length mismatch is an invalid response; a refusal keeps its HTTP status, 404, as
    // lastError.
    const Case cases[] = {
        {"announced length differs", ScriptedResponder::Reply(200, "12345", "", "application/octet-stream"), 4,
         httperr::kInvalidResponse},
        {"announced empty, more expected", ScriptedResponder::Reply(200, "", "", "application/octet-stream"), 4,
         httperr::kInvalidResponse},
        {"unannounced bytes beyond expected", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n123456789", 4,
         httperr::kInvalidResponse},
        {"refused", ScriptedResponder::Reply(404, "{\"msg\":\"no\"}"), 4, 404},
    };
    for (const Case& c : cases) {
        // A fresh sandbox for each case.
        testsupport::Sandbox sandbox;
        ScriptedResponder server({Answer(c.reply)});
        WinHttpClient client(&checkpoint, server.BaseUrl() + "/content");
        nettest::MemoryFile file;
        client.downloadFile = &file;
        client.expectedDownloadSize = c.expected;
        EXPECT_FALSE(client.SendHttpRequest("GET", nullptr, nullptr)) << c.name;
        EXPECT_EQ(c.error, client.lastError) << c.name;
        // fileBytesWritten never goes past the 4 bytes expected, even when 9 bytes arrive.
        EXPECT_LE(client.fileBytesWritten, static_cast<std::uint64_t>(c.expected)) << c.name;
        // The file is never marked finished on a failure.
        EXPECT_FALSE(file.finished) << c.name;
        if (c.error == 404) {
            // A 404 reply writes nothing into the file.
            EXPECT_TRUE(file.bytes.empty()) << c.name;
        }
    }
}

// ---- uploads and progress --------------------------------------------------------------------

TEST_F(WinHttpClientTest, AnInMemoryBodyGoesOutInPiecesWithAReportAfterEach) {
    // The recording progress object keeps every percentage reported.
    nettest::RecordingProgress progress;
    const std::string body = nettest::Pattern(200000);
    WinHttpClient::ResetProgressPacing();  // the reply (with a length) must still report nothing
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{\"nodeRef\":\"w://s/1\"}"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/upload");
    client.SetPostData(body.data(), body.size());
    ASSERT_TRUE(client.SendHttpRequestAndCallBack(&progress, "POST", nullptr, false));
    // The body goes out in 65536-byte pieces: 65536/200000 = 32.768 %, then 65.536 and 98.304, and
    // the last 3392 bytes reach 100.
    EXPECT_EQ((std::vector<double>{32.768, 65.536, 98.304, 100.0}), progress.Percents());
    const std::string request = server.Requests().at(0);
    // The body arrives whole, at the end of the request.
    EXPECT_EQ(body, request.substr(request.size() - body.size()));
}

// The progress callback sets the break at the first report, so the upload stops between pieces.
TEST_F(WinHttpClientTest, ABreakBetweenBodyPiecesEndsTheUpload) {
    // The callback runs at each report; here it sets the break the first time.
    nettest::RecordingProgress progress([&](double) { checkpoint.breakEvent.Set(); });
    const std::string body = nettest::Pattern(200000);
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    LogCapture log;
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/upload");
    client.SetPostData(body.data(), body.size());
    EXPECT_FALSE(client.SendHttpRequestAndCallBack(&progress, "POST", nullptr, false));
    EXPECT_EQ(httperr::kStopped, client.lastError);
    // Only the first piece's report came before the stop.
    EXPECT_EQ(1u, progress.Percents().size());
    // The stop is logged with this marker from the callback path.
    EXPECT_TRUE(LogHas(log.Lines(), "WinHttpClient::SendHttpRequestAndCallBack() #1281"));
    // The first piece fits the socket's buffers, so the client may stop before the
    // responder has even accepted the connection: wait for that, then check it was the only one.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.Connections() >= 1; }));
    EXPECT_EQ(1u, server.Connections());
}

// The streamed body is postHead, then the file's bytes, then a closing line made from the
// boundary: "\r\n--B--\r\n".
TEST_F(WinHttpClientTest, AStreamedBodyIsHeadFileAndClosingLine) {
    testsupport::Sandbox sandbox;
    nettest::RecordingProgress progress;
    const std::string bytes = nettest::Pattern(300000);
    testsupport::WriteFile(sandbox.Root() / "big.bin", bytes);
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    WinHttpClient client(&checkpoint, server.BaseUrl() + "/upload");
    // The caller writes the head of the body, boundary included.
    client.postHead = "--B\r\nhead\r\n\r\n";
    client.boundary = "B";
    const auto source = nettest::FileSource::Open((sandbox.Root() / "big.bin").string());
    client.uploadSource = source.get();
    client.uploadFileSize = bytes.size();
    // The whole body's length, which the caller must state through its own Content-Length line.
    const std::string expected = client.postHead + bytes + "\r\n--B--\r\n";
    // The client passes the caller's Content-Length line through unchanged, as the check below
    // shows.
    client.SetAdditionalRequestHeaders("Content-Length:" + std::to_string(expected.size()) + "\r\n");
    ASSERT_TRUE(client.SendHttpRequestAndCallBackForBig(&progress, "POST", nullptr, false));
    const std::string request = server.Requests().at(0);
    EXPECT_NE(std::string::npos, request.find("\r\nContent-Length:" + std::to_string(expected.size()) + "\r\n"));
    EXPECT_EQ(expected, request.substr(request.size() - expected.size()));
    const std::vector<double> percents = progress.Percents();
    ASSERT_EQ(3u, percents.size());  // one report per 131072-byte window
    // Progress counts file bytes, not body bytes: after one window, 131072 * 100 / 300000 ≈ 43.69
    // %.
    EXPECT_DOUBLE_EQ(131072 * 100.0 / 300000, percents[0]);
    // The third report, after the last 37856 bytes, is 100.
    EXPECT_DOUBLE_EQ(100.0, percents[2]);
}

// A 5-byte file declared as 6 bytes, and an empty file declared as 0 bytes: each upload is refused
// before it starts.
TEST_F(WinHttpClientTest, AStreamedFileOfAnotherSizeIsNotSent) {
    testsupport::Sandbox sandbox;
    testsupport::WriteFile(sandbox.Root() / "f.bin", "12345");
    // An empty file is refused even though its declared size of 0 matches.
    testsupport::WriteFile(sandbox.Root() / "empty.bin", "");
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    // Each case builds its own client against the same responder.
    for (const auto& [name, size] : {std::pair<const char*, std::uint64_t>{"f.bin", 6}, {"empty.bin", 0}}) {
        WinHttpClient client(&checkpoint, server.BaseUrl() + "/upload");
        client.postHead = "head";
        client.boundary = "B";
        const auto source = nettest::FileSource::Open((sandbox.Root() / name).string());
        client.uploadSource = source.get();
        client.uploadFileSize = size;
        // A null progress pointer is accepted.
        EXPECT_FALSE(client.SendHttpRequestAndCallBackForBig(nullptr, "POST", nullptr, false)) << name;
        // Both refusals give the file-open code.
        EXPECT_EQ(httperr::kFileOpen, client.lastError) << name;
    }
    // No connection is made in either case.
    EXPECT_EQ(0u, server.Connections());
}

// ReportProgress works only when a length is known, and it paces what reaches the recording
// object.
TEST_F(WinHttpClientTest, ReplyProgressNeedsALengthAndIsPacedAcrossClients) {
    nettest::RecordingProgress row;
    WinHttpClient client(&checkpoint, "http://127.0.0.1/x");
    int hookCalls = 0;
    client.progressCallback = [&](double) { ++hookCalls; };
    // Without a known length the call returns false and does not call the hook.
    EXPECT_FALSE(client.ReportProgress(10, &row));
    EXPECT_EQ(0, hookCalls);

    // With a 200-byte length set, 50 bytes are 25 %.
    client.hasContentLength = true;
    client.contentLength = 200;
    WinHttpClient::ResetProgressPacing();
    // The pacing is reset through the class, not through this client, so the first report is let
    // through.
    EXPECT_TRUE(client.ReportProgress(50, &row));
    EXPECT_TRUE(client.ReportProgress(100, &row));
    EXPECT_EQ(2, hookCalls);
    // The hook ran for both calls, but only the first reached the recording object: 50/200 = 25 %.
    EXPECT_EQ((std::vector<double>{25.0}), row.Percents());
}

}  // namespace
