// The libcurl exchange against a scripted socket responder: what goes on the wire, which
// headers are kept, how hooks stop it and how failures are told apart.
#include "http/Exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "http/CaFile.h"
#include "http/Watchdog.h"
#include "support/cafiles.h"
#include "support/responder.h"
#include "support/sandbox.h"
#include "support/tlsresponder.h"

namespace {

using testsupport::ScriptedResponder;
using testsupport::ScriptStep;

// Builds a script step that sends the given text exactly as written. Every other ScriptStep field
// keeps its default, so a caller that wants a stall sets it on the returned step.
ScriptStep Answer(std::string reply) {
    ScriptStep step;
    step.reply = std::move(reply);
    return step;
}

// Hooks that record what they see; each may be told to stop the exchange.
class Recorder : public http::Hooks {
public:
    // Counts a status line whenever opensResponse is set, so a 100 Continue before the final
    // reply, or a followed redirect, makes two. Returning false asks the exchange to stop;
    // HooksStopIt expects that to end as Failure::Other with no body delivered.
    bool OnHeaderLine(std::string_view line, bool opensResponse) override {
        if (opensResponse) ++statusLines;
        return !stopAtHeader;
    }
    // Takes every byte by returning size. Pieces are appended across calls, so after Perform the
    // string holds the whole body and can be compared with what the responder sent.
    std::size_t OnBody(const char* data, std::size_t size) override {
        body.append(data, size);
        return size;
    }
    // Hands out the upload text in slices of at most capacity bytes, resuming at uploaded, and
    // returns 0 once everything has gone. For example, if each call offers 65536 bytes, a
    // 200000-byte upload goes out as 65536, 65536, 65536 and 3392 bytes, then 0.
    std::optional<std::size_t> OnRead(char* out, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, upload.size() - uploaded);
        upload.copy(out, n, uploaded);
        uploaded += n;
        return n;
    }
    // Counts progress callbacks; returning false stops the exchange, which the stopAtTick row of
    // HooksStopIt relies on.
    bool OnProgress(const http::Counters&) override {
        ++ticks;
        return !stopAtTick;
    }
    // The scheme and CA-file tests expect this count to stay at zero, showing that a refused
    // request ended before any connection.
    void OnConnected() override { ++connects; }

    // When set, OnHeaderLine returns false on the first header line; stopAtTick does the same for
    // the first progress tick.
    bool stopAtHeader = false;
    bool stopAtTick = false;
    int statusLines = 0;
    int ticks = 0;
    int connects = 0;
    std::string body;
    // upload is the text OnRead serves, and uploaded is how much of it has been handed out. The
    // form case checks that they end equal.
    std::string upload;
    std::size_t uploaded = 0;
};

// A plain request with default method, body and limits. The path defaults to "/x", which the exact
// wire text in SpeaksHttp11 expects.
http::Request Get(const ScriptedResponder& server, const std::string& path = "/x") {
    http::Request request;
    request.url = server.BaseUrl() + path;
    return request;
}

// Reply status, body bytes, connect and progress hooks, and the exact request bytes are all
// checked on one plain GET.
TEST(Exchange, SpeaksHttp11AndHandsOverTheBodyAsSent) {
    // A body the server claims to be compressed arrives untouched: nothing decompresses it.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 11\r\n\r\nnot gzipped";
    ScriptedResponder server({Answer(reply)});
    http::Exchange exchange;
    Recorder hooks;
    http::Request request = Get(server);
    // "Accept:" with nothing after the colon removes that header. The exact request below shows
    // only Host and X-Trace, so no other header goes out unasked.
    request.headerLines = {"Accept:", "X-Trace: 7"};
    const http::Result result = exchange.Perform(request, hooks);
    // On failure the streamed result.code shows which error ended the exchange.
    ASSERT_TRUE(result.Ok()) << result.code;
    EXPECT_EQ("not gzipped", hooks.body);
    EXPECT_EQ(200, exchange.ResponseCode());
    EXPECT_EQ(1, hooks.connects);
    EXPECT_GT(hooks.ticks, 0);
    ASSERT_EQ(1u, server.Requests().size());
    // Comparing the whole request text pins down the request line, the Host header with the
    // responder's port, the header order and the empty line that ends the headers.
    EXPECT_EQ("GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\nX-Trace: 7\r\n\r\n",
              server.Requests()[0]);
}

// In both rows two status lines pass through the hooks, but Headers() must hold only the final 200
// reply.
TEST(Exchange, OnlyTheFinalResponsesHeadersAreKept) {
    struct Case {
        const char* name;
        std::vector<ScriptStep> steps;
        bool follow;
        int statusLines;
    };
    // The interim row sends 100 Continue and 200 OK in one script step, so both come over one
    // connection. The redirect row needs a second step for the followed request.
    const Case cases[] = {
        {"interim reply",
         {Answer("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok")},
         false,
         2},
        {"followed redirect",
         {Answer("HTTP/1.1 302 Found\r\nLocation: /next\r\nX-Interim: 1\r\nContent-Length: 0\r\n\r\n"),
          Answer("HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok")},
         true,
         2},
    };
    for (const Case& c : cases) {
        ScriptedResponder server(c.steps);
        http::Exchange exchange;
        Recorder hooks;
        http::Request request = Get(server);
        request.followRedirects = c.follow;
        ASSERT_TRUE(exchange.Perform(request, hooks).Ok()) << c.name;
        EXPECT_EQ("ok", hooks.body) << c.name;
        EXPECT_EQ(c.statusLines, hooks.statusLines) << c.name;
        // A find result of 0 means the kept headers start with the final status line, with nothing
        // from the earlier response in front of it.
        EXPECT_EQ(0u, exchange.Headers().find("HTTP/1.1 200 OK\r\n")) << c.name;
        EXPECT_NE(std::string::npos, exchange.Headers().find("X-Final: 1\r\n")) << c.name;
        EXPECT_EQ(std::string::npos, exchange.Headers().find("X-Interim")) << c.name;
    }
}

// One Exchange serves two requests in a row. The second one's method, body, status and headers
// must not carry anything over from the first.
TEST(Exchange, AKeptExchangeStartsEachRequestAfresh) {
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "one", "X-First: 1\r\n")),
                              Answer(ScriptedResponder::Reply(404, "two"))});
    http::Exchange exchange;
    Recorder first;
    ASSERT_TRUE(exchange.Perform(Get(server), first).Ok());
    http::Request post = Get(server);
    post.method = http::Method::Post;
    post.body = http::Request::Body::Bytes;
    post.bytes = "{}";
    Recorder second;
    // A 404 reply still counts as Ok: a status the server chose is not a failure of the exchange.
    ASSERT_TRUE(exchange.Perform(post, second).Ok());
    EXPECT_EQ(404, exchange.ResponseCode());
    // Headers from the first reply are gone once the second request has been performed.
    EXPECT_EQ(std::string::npos, exchange.Headers().find("X-First"));
    const std::string request = server.Requests().at(1);
    EXPECT_EQ(0u, request.find("POST /x HTTP/1.1\r\n"));
    // The POST body is the last thing on the wire, so its two bytes end the recorded request.
    EXPECT_EQ("{}", request.substr(request.size() - 2));
}

// Each iteration arms exactly one of the two stops. A stop by the hooks is Failure::Other and is
// never marked retryable.
TEST(Exchange, HooksStopIt) {
    for (const bool atHeader : {true, false}) {
        ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "body"))});
        http::Exchange exchange;
        Recorder hooks;
        hooks.stopAtHeader = atHeader;
        hooks.stopAtTick = !atHeader;
        const http::Result result = exchange.Perform(Get(server), hooks);
        EXPECT_EQ(http::Failure::Other, result.failure) << atHeader;
        EXPECT_FALSE(result.mayRetry) << atHeader;
        // Stopping at a header or at a progress tick comes before any body byte is handed over.
        EXPECT_EQ("", hooks.body) << atHeader;
    }
}

// An empty reply means the server answered nothing, so mayRetry is true. A reply cut off after its
// headers had begun is still ConnectionBroken, but not retryable.
TEST(Exchange, FailuresSayWhetherAReplyBegan) {
    struct Case {
        const char* name;
        std::string reply;
        http::Failure failure;
        bool mayRetry;
    };
    const Case cases[] = {
        {"nothing came back", "", http::Failure::ConnectionBroken, true},
        {"reply cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
         http::Failure::ConnectionBroken, false},
    };
    for (const Case& c : cases) {
        ScriptedResponder server({Answer(c.reply)});
        http::Exchange exchange;
        Recorder hooks;
        const http::Result result = exchange.Perform(Get(server), hooks);
        EXPECT_EQ(c.failure, result.failure) << c.name;
        EXPECT_EQ(c.mayRetry, result.mayRetry) << c.name;
        // Every failure keeps a nonzero underlying code next to the broad category.
        EXPECT_NE(0, result.code) << c.name;
    }
}

// Only http and https are spoken, whatever the address names: another scheme ends before
// any connection (the listener behind it never sees one). An address without a scheme is
// taken as http.
TEST(Exchange, OnlyHttpAndHttpsAreSpoken) {
    // The CA file written here is what lets the https row verify the TlsResponder's certificate,
    // which the test authority issued.
    const testsupport::TestAuthority authority;
    const testsupport::Sandbox sandbox;
    const std::string caFile = (sandbox.Root() / "ca.pem").string();
    authority.WriteCaFile(caFile);
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "ok"))});
    testsupport::TlsResponder https(authority.Issue("127.0.0.1"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Every refused scheme row points at the plain responder, so a connection made despite the
    // refusal would show in its Connections() count.
    const std::string authorityPart = "127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        const char* name;
        std::string url;
        bool passes;
    };
    const Case cases[] = {
        {"http ok", "http://" + authorityPart + "/x", true},
        {"https ok", https.BaseUrl() + "/x", true},
        {"HTTP in capitals", "HTTP://" + authorityPart + "/x", true},
        {"no scheme", authorityPart + "/x", true},
        {"gopher", "gopher://" + authorityPart + "/x", false},
        {"ftp", "ftp://" + authorityPart + "/x", false},
        {"file", "file:///etc/hostname", false},
        {"dict", "dict://" + authorityPart + "/x", false},
        {"telnet", "telnet://" + authorityPart, false},
    };
    for (const Case& c : cases) {
        // Taken per row, so each refused row is checked against its own starting count.
        const std::size_t before = server.Connections();
        http::Exchange exchange;
        Recorder hooks;
        http::Request request;
        request.url = c.url;
        request.caFile = caFile;
        request.limits.totalMs = 10000;  // a protocol that talks on must not hold the test
        const http::Result result = exchange.Perform(request, hooks);
        if (c.passes) {
            EXPECT_TRUE(result.Ok()) << c.name << ": " << result.detail;
            EXPECT_EQ("ok", hooks.body) << c.name;
        } else {
            EXPECT_EQ(http::Failure::UnsupportedScheme, result.failure) << c.name << ": " << result.detail;
            // Zero connects on top of the unchanged listener count shows the refusal happened
            // before connecting, not after a failed protocol exchange.
            EXPECT_EQ(0, hooks.connects) << c.name;
            EXPECT_EQ(before, server.Connections()) << c.name << ": a connection was made";
        }
    }
}

// A followed redirect may lead only to http or https: a Location naming another scheme
// ends the exchange there, and nothing reaches the place it names.
TEST(Exchange, ARedirectToAnotherSchemeIsRefused) {
    // A separate target responder and TlsResponder act as the redirect destinations. The CA file
    // lets the https row pass certificate checks.
    const testsupport::TestAuthority authority;
    const testsupport::Sandbox sandbox;
    const std::string caFile = (sandbox.Root() / "ca.pem").string();
    authority.WriteCaFile(caFile);
    ScriptedResponder target({Answer(ScriptedResponder::Reply(200, "landed"))});
    testsupport::TlsResponder https(authority.Issue("127.0.0.1"),
                                    "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlanded");
    const std::string targetPart = "127.0.0.1:" + std::to_string(target.Port());
    struct Case {
        const char* name;
        std::string location;
        bool follows;
    };
    const Case cases[] = {
        {"to http", "http://" + targetPart + "/next", true},
        {"to https", https.BaseUrl() + "/next", true},
        {"to gopher", "gopher://" + targetPart + "/next", false},
        {"to ftp", "ftp://" + targetPart + "/next", false},
        {"to file", "file:///etc/passwd", false},
        {"to dict", "dict://" + targetPart + "/next", false},
    };
    for (const Case& c : cases) {
        const std::size_t before = target.Connections();
        // Each row gets a fresh first responder whose only reply is a 302 pointing at that row's
        // location.
        ScriptedResponder first({Answer("HTTP/1.1 302 Found\r\nLocation: " + c.location +
                                        "\r\nContent-Length: 0\r\n\r\n")});
        http::Exchange exchange;
        Recorder hooks;
        http::Request request = Get(first, "/login?user[pw]=secret");
        request.followRedirects = true;
        request.caFile = caFile;
        request.limits.totalMs = 10000;
        const http::Result result = exchange.Perform(request, hooks);
        // The first server sees exactly one request whether the redirect was followed or refused,
        // so a refusal never repeats the login request.
        EXPECT_EQ(1u, first.Requests().size()) << c.name;
        if (c.follows) {
            EXPECT_TRUE(result.Ok()) << c.name << ": " << result.detail;
            EXPECT_EQ("landed", hooks.body) << c.name;
        } else {
            EXPECT_EQ(http::Failure::UnsupportedScheme, result.failure) << c.name << ": " << result.detail;
            EXPECT_EQ("", hooks.body) << c.name;
            // An unchanged connection count on the target shows a refused Location was never
            // contacted.
            EXPECT_EQ(before, target.Connections()) << c.name << ": the redirect was followed";
        }
    }
}

// https is verified, peer and host name, whatever the request says; a CA file lets a
// server with its own authority through. A refused server never sees the request.
TEST(Exchange, HttpsChecksTheCertificateAndTheHostName) {
    // The CA file holds only the test authority's certificate. That is why the self-signed row
    // fails even with the file given.
    const testsupport::TestAuthority authority;
    const testsupport::Sandbox sandbox;
    const std::string caFile = (sandbox.Root() / "ca.pem").string();
    authority.WriteCaFile(caFile);
    struct Case {
        const char* name;
        testsupport::TestIdentity identity;
        bool withCaFile;
        bool passes;
    };
    // Each failing row lacks one of two things: a certificate chain the client trusts, or a
    // certificate naming the host actually connected to.
    const Case cases[] = {
        {"self-signed for another name", testsupport::TestAuthority::SelfSigned("other.example"), false, false},
        {"self-signed for this address", testsupport::TestAuthority::SelfSigned("127.0.0.1"), true, false},
        {"own authority without its CA file", authority.Issue("127.0.0.1"), false, false},
        {"own authority with its CA file", authority.Issue("127.0.0.1"), true, true},
        {"right authority, wrong host name", authority.Issue("other.example"), true, false},
    };
    for (const Case& c : cases) {
        testsupport::TlsResponder server(c.identity, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        http::Exchange exchange;
        Recorder hooks;
        http::Request request;
        request.url = server.BaseUrl() + "/login?user[pw]=secret";
        // The request carries a query and a cookie, so the empty server log at the end shows none
        // of them reached a server that was refused.
        request.headerLines = {"Cookie: session=1"};
        // Only rows marked withCaFile name the file; the others rely on whatever default trust the
        // exchange uses.
        if (c.withCaFile) request.caFile = caFile;
        const http::Result result = exchange.Perform(request, hooks);
        if (c.passes) {
            EXPECT_TRUE(result.Ok()) << c.name << ": " << result.detail;
            EXPECT_EQ("ok", hooks.body) << c.name;
            EXPECT_EQ(1u, server.Requests().size()) << c.name;
        } else {
            EXPECT_EQ(http::Failure::CertificateRejected, result.failure) << c.name << ": " << result.detail;
            // A rejected certificate is never retryable, and the detail text must say something
            // for the user.
            EXPECT_FALSE(result.mayRetry) << c.name;
            EXPECT_FALSE(result.detail.empty()) << c.name;
            EXPECT_TRUE(server.Requests().empty()) << c.name << ": the request reached the server";
        }
    }
}

// Only a regular, readable file of bounded size serves as a CA file. Anything else refuses
// the request at once, before it goes out, and says why; a FIFO is never waited on (the
// deadline frees a reader that would wait on it, and the row then fails).
TEST(Exchange, OnlyARegularReadableFileOfBoundedSizeServesAsCaFile) {
    const testsupport::TestAuthority authority;
    const testsupport::Sandbox sandbox;
    testsupport::TlsResponder server(authority.Issue("127.0.0.1"), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    for (const testsupport::CaFileCase& c :
         testsupport::CaFileCases(sandbox.Dir("ca"), authority.CertPem(), http::kCaFileCeiling)) {
        const std::size_t before = server.Requests().size();
        std::optional<testsupport::FifoDeadline> deadline;
        // For a FIFO row a FifoDeadline is armed for ten seconds. If the exchange blocked reading
        // the FIFO, the deadline would free it and Freed() would report so.
        if (c.fifo) deadline.emplace(c.path, std::chrono::seconds(10));
        http::Exchange exchange;
        Recorder hooks;
        http::Request request;
        request.url = server.BaseUrl() + "/login?user[pw]=secret";
        request.caFile = c.path;
        const http::Result result = exchange.Perform(request, hooks);
        if (deadline) {
            EXPECT_FALSE(deadline->Freed()) << c.name << ": the exchange waited on the FIFO";
        }
        // Cross-checks the library's own CheckCaFile against the table, so the standalone check
        // and the exchange agree on what is usable.
        EXPECT_EQ(http::CheckCaFile(c.path) == http::CaFileState::Usable, c.usable) << c.name;
        if (c.usable) {
            EXPECT_TRUE(result.Ok()) << c.name << ": " << result.detail;
            EXPECT_EQ("ok", hooks.body) << c.name;
            continue;
        }
        EXPECT_EQ(http::Failure::CertificateRejected, result.failure) << c.name << ": " << result.detail;
        EXPECT_FALSE(result.mayRetry) << c.name;
        // The refusal text is fixed: the path in quotes, then the table's reason, then a full
        // stop.
        EXPECT_EQ(result.detail, "The CA file '" + c.path + "' cannot be used: " + c.reason + ".") << c.name;
        EXPECT_EQ(0, hooks.connects) << c.name;
        EXPECT_EQ(before, server.Requests().size()) << c.name << ": the request went out";
    }
    // A plain http request following no redirect never reads it.
    ScriptedResponder plain({Answer(ScriptedResponder::Reply(200, "ok"))});
    http::Exchange exchange;
    Recorder hooks;
    http::Request request = Get(plain);
    // The named file does not exist, yet the plain http request still succeeds, because the CA
    // file is read only when it is needed.
    request.caFile = (sandbox.Root() / "missing.pem").string();
    EXPECT_TRUE(exchange.Perform(request, hooks).Ok());
}

// A reply kept in memory ends the exchange once it passes its ceiling (a refused reply's
// body its own, smaller one); a reply within both goes through whole.
TEST(Exchange, RepliesEndAtTheirCeiling) {
    // Every body is a prefix of this 5000-byte string.
    const std::string big(5000, 'x');
    struct Case {
        const char* name;
        int status;
        std::size_t bodySize;
        bool announced;  // with Content-Length, else closed by the server
        bool tooLarge;
    };
    // With ceilings of 2000 and 500 bytes, a 2000-byte body passes, so the ceiling itself is
    // allowed. A 1000-byte body passes under the normal ceiling but fails on a 500 reply.
    const Case cases[] = {
        {"within the ceiling", 200, 1000, true, false},
        {"exactly the ceiling", 200, 2000, true, false},
        {"past the ceiling", 200, 5000, true, true},
        {"past the ceiling, no length", 200, 5000, false, true},
        {"error body within its ceiling", 500, 100, true, false},
        {"error body past its ceiling", 500, 1000, true, true},
    };
    for (const Case& c : cases) {
        const std::string body = big.substr(0, c.bodySize);
        // With announced false the reply has no Content-Length and ends only when the server
        // closes, so the size check must also work on bytes as they arrive.
        const std::string reply = "HTTP/1.1 " + std::to_string(c.status) + " X\r\n" +
                                  (c.announced ? "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                               : std::string("Connection: close\r\n")) +
                                  "\r\n" + body;
        ScriptedResponder server({Answer(reply)});
        http::Exchange exchange;
        Recorder hooks;
        http::Request request = Get(server);
        request.limits.replyCeiling = 2000;
        request.limits.errorReplyCeiling = 500;
        const http::Result result = exchange.Perform(request, hooks);
        if (c.tooLarge) {
            EXPECT_EQ(http::Failure::ReplyTooLarge, result.failure) << c.name;
            EXPECT_FALSE(result.mayRetry) << c.name;
            // A cut-off reply never hands more than the normal ceiling to OnBody.
            EXPECT_LE(hooks.body.size(), 2000u) << c.name;
        } else {
            EXPECT_TRUE(result.Ok()) << c.name << ": " << result.detail;
            EXPECT_EQ(body, hooks.body) << c.name;
        }
    }
}

// A reply that stalls ends on the least-speed rule or on the total limit, whichever the
// request has; the limits here are short so the test stays fast.
TEST(Exchange, AStalledReplyEndsOnItsLimits) {
    struct Case {
        const char* name;
        http::Limits limits;
    };
    // Each Limits starts from its defaults, with one rule set. Slow fails a transfer averaging
    // under 1000 bytes a second for one second; total allows 300 ms in all.
    http::Limits slow;
    slow.lowSpeedBytes = 1000;
    slow.lowSpeedSeconds = 1;
    http::Limits total;
    total.totalMs = 300;
    const Case cases[] = {{"below the least speed", slow}, {"past the total limit", total}};
    for (const Case& c : cases) {
        // The reply promises 100000 bytes but sends three. stall keeps the connection open and
        // silent, so only a limit can end the exchange.
        ScriptStep step = Answer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc");
        step.stall = true;
        ScriptedResponder server({step});
        http::Exchange exchange;
        Recorder hooks;
        http::Request request = Get(server);
        request.limits = c.limits;
        const http::Result result = exchange.Perform(request, hooks);
        EXPECT_EQ(http::Failure::TimedOut, result.failure) << c.name;
        // Stopping the responder releases the stalled connection before the next row builds a new
        // one.
        server.Stop();
    }
}

// One responder and one Exchange serve both POSTs. The first recorded request is the streamed one,
// the second the form.
TEST(Exchange, BodiesGoOutStreamedOrAsAForm) {
    ScriptedResponder server({Answer(ScriptedResponder::Reply(200, "{}"))});
    http::Exchange exchange;

    Recorder streamed;
    streamed.upload = std::string(200000, 's');
    http::Request request = Get(server, "/stream");
    request.method = http::Method::Post;
    request.body = http::Request::Body::Stream;
    // A known stream length lets the request announce Content-Length instead of sending the body
    // chunked. The empty "Expect:" line drops that header, so the body follows without waiting for
    // an interim reply.
    request.streamLength = streamed.upload.size();
    request.uploadBufferSize = 65536;
    request.headerLines = {"Expect:"};
    ASSERT_TRUE(exchange.Perform(request, streamed).Ok());
    const std::string sent = server.Requests().at(0);
    EXPECT_NE(std::string::npos, sent.find("\r\nContent-Length: 200000\r\n"));
    // The streamed upload must arrive byte for byte as the tail of the request.
    EXPECT_EQ(streamed.upload, sent.substr(sent.size() - streamed.upload.size()));

    Recorder form;
    form.upload = "file bytes";
    request = Get(server, "/form");
    request.method = http::Method::Post;
    request.body = http::Request::Body::Form;
    // The text part is sent inline. The streamed part declares its size up front and gets its
    // bytes through the form hooks' OnRead.
    request.form = {http::FormPart::Text("cookie", "C=1;"),
                    http::FormPart::Streamed("Filedata", "a.txt", static_cast<std::int64_t>(form.upload.size()))};
    ASSERT_TRUE(exchange.Perform(request, form).Ok());
    const std::string multipart = server.Requests().at(1);
    EXPECT_NE(std::string::npos, multipart.find("Content-Type: multipart/form-data; boundary="));
    EXPECT_NE(std::string::npos, multipart.find("name=\"cookie\"\r\n\r\nC=1;\r\n"));
    EXPECT_NE(std::string::npos, multipart.find("name=\"Filedata\"; filename=\"a.txt\""));
    EXPECT_NE(std::string::npos, multipart.find("\r\n\r\nfile bytes\r\n--"));
    // All of the streamed part was read through OnRead, no more and no less.
    EXPECT_EQ(form.upload.size(), form.uploaded);
    // The upward transfer count equals everything after the first blank line, which is the whole
    // multipart body with boundaries included.
    EXPECT_EQ(static_cast<std::int64_t>(multipart.size() - multipart.find("\r\n\r\n") - 4),
              exchange.Transfer(http::Direction::Up).done);
}

// Two Set-Cookie headers come back as two name and value pairs in the order sent. Attributes such
// as Path are not part of the value.
TEST(Exchange, RecordedCookiesAreListedByNameAndValue) {
    ScriptedResponder server(
        {Answer(ScriptedResponder::Reply(200, "{}", "Set-Cookie: S=abc; Path=/\r\nSet-Cookie: lang=zh\r\n"))});
    http::Exchange exchange;
    Recorder hooks;
    http::Request request = Get(server);
    request.recordCookies = true;
    ASSERT_TRUE(exchange.Perform(request, hooks).Ok());
    std::vector<http::Cookie> cookies;
    ASSERT_TRUE(exchange.ReceivedCookies(cookies));
    ASSERT_EQ(2u, cookies.size());
    EXPECT_EQ("S", cookies[0].name);
    EXPECT_EQ("abc", cookies[0].value);
    EXPECT_EQ("lang", cookies[1].name);
    EXPECT_EQ("zh", cookies[1].value);
}

// The watchdog reads time through the lambda, so the test moves the clock by hand, starting at
// 5000 ms.
TEST(Watchdog, CountsSilenceFromTheLastSignOfLife) {
    std::uint64_t now = 5000;
    http::Watchdog watchdog([&] { return now; });
    watchdog.Touch();
    now += 700;
    EXPECT_EQ(700u, watchdog.SilentMs(now));
    // Counters that stand still are no sign of life; counters that move are.
    EXPECT_FALSE(watchdog.Observe(0, 0));
    EXPECT_EQ(700u, watchdog.SilentMs(now));
    EXPECT_TRUE(watchdog.Observe(0, 10));
    EXPECT_EQ(0u, watchdog.SilentMs(now));
    now += 300;
    EXPECT_FALSE(watchdog.Observe(0, 10));
    EXPECT_EQ(300u, watchdog.SilentMs(now));
    // The last sign of life is 5700: the time at which the counters moved from (0,0) to (0,10).
    EXPECT_EQ(5700u, watchdog.Last());
    // A reading earlier than the last sign of life gives 0 instead of a wrapped unsigned
    // difference.
    EXPECT_EQ(0u, watchdog.SilentMs(1000));  // a reading older than the last sign of life
}

}  // namespace
