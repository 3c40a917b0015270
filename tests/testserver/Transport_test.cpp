// The HTTP side every route shares: fault injection and the request log.
#include <fcntl.h>

#include <future>
#include <optional>

#include "ServerFixture.h"

namespace tstest {
namespace {

using testserver::Fault;
using testserver::FaultKind;

// Adds raw-socket helpers on top of the logged-in fixture, so that tests can see the bytes an HTTP
// client would hide from them: a cut body, a misstated Content-Length, or a connection closed with
// no answer at all.
class FaultsTest : public LoggedInFixture {
protected:
    // The download of data.bin on a connection of its own, read to its end.
    RawReply RawDownload() {
        // "Connection: close" makes the server end the connection after its reply, so the read
        // stops at the close rather than at Content-Length. A CutBody or WrongLength reply is
        // therefore seen exactly as it was sent, split into head and body.
        return RawReply(RawExchange(server_->Port(), "GET /dravik/api/node/" + PathRef(fileRef_) +
                                                         "/content HTTP/1.1\r\nHost: x\r\nCookie: " + cookie_ +
                                                         "\r\nConnection: close\r\n\r\n"));
    }

    // Returns the raw reply text. The Drop tests expect an empty string when the server closed
    // without answering.
    std::string RawDelete(const std::string& ref) {
        const std::string body = R"({"nodeRef":[")" + ref + R"("],"parentId":"p"})";
        return RawExchange(server_->Port(), "POST /dravik/file/delete HTTP/1.1\r\nHost: x\r\nCookie:" + cookie_ +
                                                "\r\nContent-Type:application/json\r\nContent-Length:" +
                                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
};

// The fault's count defaults to 1. The first delete gets 502 and the file stays; the second delete
// is served normally and removes it.
TEST_F(FaultsTest, StatusFaultAnswersItsStatusWithoutCarryingTheCallOut) {
    Fault fault = Make("delete", FaultKind::Status);
    fault.status = 502;
    server_->InjectFault(fault);
    const std::string body = R"({"nodeRef":[")" + fileRef_ + R"("],"parentId":"p"})";
    auto first = PostJson("/dravik/file/delete", cookie_, body);
    ASSERT_TRUE(first);
    EXPECT_EQ(502, first->status);
    EXPECT_TRUE(server_->Find("alice", "/data.bin"));
    // Count 1: the next request is served normally.
    EXPECT_EQ(200, PostJson("/dravik/file/delete", cookie_, body)->status);
    EXPECT_FALSE(server_->Find("alice", "/data.bin"));
}

// Faults are tried in the order they were added, one per request. Trace: the listing of "x"
// matches only "*" and gets 418, which uses that fault up. The "allChildNodes" requests meet the
// 503 fault first, twice. After that they meet the 500 fault for good (kEveryRequest), so they
// never reach "*".
TEST_F(FaultsTest, FaultsApplyToTheirRouteForTheirCountInOrder) {
    Fault status = Make("allChildNodes", FaultKind::Status);
    status.status = 503;
    status.count = 2;
    server_->InjectFault(status);
    status.status = 500;
    status.count = testserver::kEveryRequest;
    server_->InjectFault(status);
    Fault any = Make("*", FaultKind::Status);
    any.status = 418;
    server_->InjectFault(any);

    EXPECT_EQ(418, Get("/dravik/appw/new/list/x", cookie_)->status);  // "*" matches another route
    // With "*" used up, the route answers on its own: 404 for the id "x".
    EXPECT_EQ(404, Get("/dravik/appw/new/list/x", cookie_)->status);
    EXPECT_EQ(503, Get("/dravik/allChildNodes", cookie_)->status);
    EXPECT_EQ(503, Get("/dravik/allChildNodes", cookie_)->status);
    // A kEveryRequest fault is not used up; it stays until ClearFaults.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(500, Get("/dravik/allChildNodes", cookie_)->status);
    server_->ClearFaults();
    EXPECT_EQ(200, Get("/dravik/allChildNodes", cookie_)->status);
}

// Only a lower bound is checked, because the steady clock also counts the request's own time.
TEST_F(FaultsTest, DelayHoldsTheAnswerBack) {
    Fault fault = Make("allChildNodes", FaultKind::Delay);
    fault.delay = std::chrono::milliseconds(300);
    server_->InjectFault(fault);
    const auto start = std::chrono::steady_clock::now();
    auto res = Get("/dravik/allChildNodes", cookie_);
    ASSERT_TRUE(res);
    EXPECT_EQ(200, res->status);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// Both kinds give an empty raw reply; only the account's tree tells them apart.
TEST_F(FaultsTest, DropClosesWithoutAnyAnswer) {
    Inject("delete", FaultKind::Drop);
    EXPECT_EQ("", RawDelete(fileRef_));
    EXPECT_TRUE(server_->Find("alice", "/data.bin"));  // not carried out

    Inject("delete", FaultKind::DropAfterHandling);
    EXPECT_EQ("", RawDelete(fileRef_));
    EXPECT_FALSE(server_->Find("alice", "/data.bin"));  // carried out, answer lost

    // Both dropped requests are logged, each with status 0, since no status was ever answered.
    const auto logged = server_->Requests("delete");
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ(0, logged[0].status);
    EXPECT_EQ(0, logged[1].status);
}

// 127.0.0.<host>:<port>.
sockaddr_in Loopback(int host, int port) {
    // host fills the lowest byte: host 2 gives 127.0.0.2. Every address in 127/8 is loopback on
    // Linux, so each one can be bound.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(host));
    return address;
}

// Port 0 lets the kernel pick a free port. A failed bind is only an expectation failure, so the
// test goes on with the descriptor.
int BoundSocket(int host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(host, port);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) << host << ":" << port;
    return fd;
}

// Reads back the port the kernel chose when binding to port 0.
int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool Connect(int fd, int host, int port) {
    const sockaddr_in address = Loopback(host, port);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// One message from `from` arrives whole at `to`.
bool Carries(int from, int to, const std::string& message) {
    // A single send. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and a partial send
    // counts as failure.
    if (send(from, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) return false;
    std::string received;
    char buffer[64];
    // TCP may deliver the message in pieces, so this loops until enough bytes have come. Each wait
    // lasts up to 10 s, and a timeout, an error or a close yields false.
    while (received.size() < message.size()) {
        pollfd p{to, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        const ssize_t n = recv(to, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received == message;
}

// Builds a decoy connection on fd 0 with the same port pair as the client–server connection, but
// on other loopback addresses. Then the server drops the real request, and the test checks that
// the decoy still carries data both ways.
TEST_F(FaultsTest, DropCutsOnlyTheServersOwnConnection) {
    // Another connection of this process with the same port numbers as the one to drop
    // (local port = the server's, peer port = the client's), on other loopback addresses:
    // the fault must leave it alone. It takes descriptor 0, so that anything looking
    // through the process's descriptors meets it first.
    const int client = BoundSocket(1, 0);
    // The client's port P is known before it connects, so the decoy can be built to match it.
    const int clientPort = PortOf(client);
    const int listener = BoundSocket(2, clientPort);
    ASSERT_EQ(0, listen(listener, 1));
    // Keeps a copy of standard input at descriptor 3 or above, so that it can be put back at the
    // end.
    const int standardInput = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(standardInput, 0);
    const int bound = BoundSocket(3, server_->Port());
    ASSERT_EQ(0, dup2(bound, 0));
    close(bound);
    const int decoy = 0;
    ASSERT_TRUE(Connect(decoy, 2, clientPort));
    // The accepted end of the decoy, used below to send "pong" back.
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);

    Inject("delete", FaultKind::Drop);
    ASSERT_TRUE(Connect(client, 1, server_->Port()));
    const std::string body = R"({"nodeRef":[")" + fileRef_ + R"("],"parentId":"p"})";
    const std::string request = "POST /dravik/file/delete HTTP/1.1\r\nHost: x\r\nCookie:" + cookie_ +
                                "\r\nContent-Type:application/json\r\nContent-Length:" + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    ASSERT_EQ(static_cast<ssize_t>(request.size()), send(client, request.data(), request.size(), MSG_NOSIGNAL));
    char byte;
    pollfd p{client, POLLIN, 0};
    // A close also makes the socket readable, so poll returns 1 either way. The recv below tells a
    // close apart from data.
    ASSERT_EQ(1, poll(&p, 1, 30000));
    // recv returning 0 is an orderly close with nothing sent.
    EXPECT_EQ(0, recv(client, &byte, 1, 0));  // closed without a single byte of answer
    EXPECT_EQ(0, server_->Requests("delete").at(0).status);

    EXPECT_TRUE(Carries(decoy, peer, "ping"));
    EXPECT_TRUE(Carries(peer, decoy, "pong"));
    // dup2 closes the decoy at descriptor 0 first, then puts standard input back.
    dup2(standardInput, 0);
    for (int fd : {client, listener, peer, standardInput}) close(fd);
}

// content_ is 1000 bytes, as the head asserts. The fault announces 1000 but sends only the first
// 100.
TEST_F(FaultsTest, CutBodyAnnouncesTheFullLengthButSendsOnlyThePrefix) {
    Inject("content", FaultKind::CutBody, 100);
    RawReply cut = RawDownload();
    EXPECT_NE(std::string::npos, cut.head.find("Content-Length: 1000"));
    EXPECT_EQ(content_.substr(0, 100), cut.body);

    // A cut at 0 still sends the head but no body bytes.
    Inject("content", FaultKind::CutBody, 0);
    EXPECT_EQ(0u, RawDownload().body.size());

    Inject("content", FaultKind::CutBody, 100);
    // The HTTP client reads the short body as a failed transfer and yields no result.
    auto viaClient = Get("/dravik/api/node/" + PathRef(fileRef_) + "/content", cookie_);
    EXPECT_FALSE(viaClient);  // a real client sees a broken transfer

    // Each of the three faults had count 1, so this fourth download is whole.
    EXPECT_EQ(content_, RawDownload().body);  // the faults are used up
}

// Trace: +50 announces 1050 and sends all 1000 bytes; -10 announces 990 and still sends all 1000.
// Because the raw read stops at the close, it sees every byte either way.
TEST_F(FaultsTest, WrongLengthMisstatesContentLength) {
    Inject("content", FaultKind::WrongLength, 50);
    RawReply longer = RawDownload();
    EXPECT_NE(std::string::npos, longer.head.find("Content-Length: 1050"));
    EXPECT_EQ(content_, longer.body);  // then the connection closes short of the promise

    Inject("content", FaultKind::WrongLength, -10);
    RawReply shorter = RawDownload();
    EXPECT_NE(std::string::npos, shorter.head.find("Content-Length: 990"));
    EXPECT_EQ(content_, shorter.body);  // ten bytes beyond the announced end

    // On a JSON reply too.
    Inject("allChildNodes", FaultKind::WrongLength, 7);
    // A JSON reply with a misstated length also makes the client fail.
    auto json = Get("/dravik/allChildNodes", cookie_);
    EXPECT_FALSE(json);
}

// The folder is created even though the reply body does not parse.
TEST_F(FaultsTest, InvalidJsonAnswersGarbageAfterCarryingTheCallOut) {
    Inject("createFolder", FaultKind::InvalidJson);
    const std::string home = server_->Account("alice").homeRef;
    auto res = PostJson("/dravik/file/createFolder", cookie_,
                        R"({"alf_destination":")" + home + R"(","prop_cm_name":"made"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(200, res->status);
    rapidjson::Document doc;
    doc.Parse(res->body.c_str());
    EXPECT_TRUE(doc.HasParseError());
    EXPECT_TRUE(server_->Find("alice", "/made"));
}

// The held move starts on its own thread because PostJson blocks for the whole hold. WaitUntil
// checks that the request has arrived before the file is edited.
TEST_F(FaultsTest, AHeldCallMeetsWhatTheAccountBecameMeanwhile) {
    // A move is held before it is carried out; the file is edited meanwhile; the move then
    // takes the edited file along and its reply is spoiled (as kind InvalidJson says).
    server_->PutFile("alice", "/docs/keep.txt", "k");
    const std::string docs = server_->Find("alice", "/docs")->ref;
    Fault fault = Make("move", FaultKind::InvalidJson);
    fault.hold = std::chrono::seconds(60);
    server_->InjectFault(fault);
    const std::string body = R"({"nodeRefs":[")" + fileRef_ + R"("],"parentId":"p"})";
    auto moved = std::async(std::launch::async, [&] { return PostJson("/dravik/file/move/" + PathRef(docs), cookie_, body); });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->InFlight("move") == 1; }));
    EXPECT_TRUE(server_->Find("alice", "/data.bin"));
    // The edit lands while the move is waiting, so the move carries the edited content.
    server_->PutFile("alice", "/data.bin", "edited meanwhile");
    // The request counts as in flight a moment before its hold begins: release until it ends.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        server_->ReleaseDelays();
        return server_->InFlight("move") == 0;
    }));
    auto res = moved.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(200, res->status);
    rapidjson::Document doc;
    doc.Parse(res->body.c_str());
    EXPECT_TRUE(doc.HasParseError());
    EXPECT_FALSE(server_->Find("alice", "/data.bin"));
    // true asks for the content, so the edit can be compared.
    const auto there = server_->Find("alice", "/docs/data.bin", true);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->content, "edited meanwhile");
    // The reference survives both the edit and the move.
    EXPECT_EQ(there->ref, fileRef_);

    // The same hold through the control interface; a Status fault is answered at once.
    auto set = http_->Post("/__test/fault", R"({"route":"change","kind":"delay","delay_ms":0,"hold_ms":60000})",
                           "application/json");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200);
    auto renamed = std::async(std::launch::async, [&] {
        return PostJson("/dravik/file/change/" + PathRef(fileRef_), cookie_, R"({"prop_cm_name":"held.bin"})");
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->InFlight("change") == 1; }));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        server_->ReleaseDelays();
        return server_->InFlight("change") == 0;
    }));
    ASSERT_TRUE(renamed.get());
    // The rename applies where the earlier move put the file.
    EXPECT_TRUE(server_->Find("alice", "/docs/held.bin"));
}

// Another user's write is numbered among the requests by their arrival: a request held
// before it is handled came before a write made meanwhile (though it then meets it), every
// later one after it; the control interface takes no number, and a cleared log goes on
// from where it was.
TEST_F(FaultsTest, AnotherUsersWriteIsPlacedAmongTheRequests) {
    // The login is the latest logged request so far.
    const std::uint64_t login = server_->LatestRequest();
    ASSERT_FALSE(server_->Requests().empty());
    EXPECT_EQ(server_->Requests().back().seq, login);
    std::uint64_t after = 0;
    // No request has arrived since the login, so the write is placed right after it.
    server_->PutFile("alice", "/a.txt", "one", nullptr, &after);
    EXPECT_EQ(after, login);

    Fault fault = Make("allChildNodes", FaultKind::Delay);
    fault.hold = std::chrono::seconds(60);
    server_->InjectFault(fault);
    auto listed = std::async(std::launch::async, [&] { return Get("/dravik/allChildNodes", cookie_); });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server_->InFlight("allChildNodes") == 1; }));
    std::optional<testserver::TreeEntry> replaced;
    // The held listing was numbered when it arrived, so the write made meanwhile is placed after
    // it. replaced shows the write took the place of "one".
    server_->PutFile("alice", "/a.txt", "two", &replaced, &after);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->content, "one");
    const std::uint64_t held = server_->Requests("allChildNodes").back().seq;
    EXPECT_GT(held, login);
    EXPECT_EQ(after, held);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        server_->ReleaseDelays();
        return server_->InFlight("allChildNodes") == 0;
    }));
    auto res = listed.get();
    ASSERT_TRUE(res);
    // The listing was handled after the hold, so it shows the checksum of "two".
    EXPECT_NE(res->body.find(Md5Upper("two")), std::string::npos) << res->body;

    // Clearing the log keeps the counter, and the control GET takes no number, so the latest
    // number stays held.
    server_->ClearRequests();
    ASSERT_TRUE(http_->Get("/__test/requests"));
    EXPECT_EQ(server_->LatestRequest(), held);
    ASSERT_EQ(200, Get("/dravik/allChildNodes", cookie_)->status);
    ASSERT_EQ(server_->Requests().size(), 1u);
    // The next request continues the numbering past the write.
    EXPECT_GT(server_->Requests().back().seq, after);
    EXPECT_EQ(server_->LatestRequest(), server_->Requests().back().seq);
}

// Five files with pageSize 2: the first unpaged listing gets 2 items, more announced, 5 in total.
// The fault is then used up, so the second listing gets all 5.
TEST_F(FaultsTest, PagedFirstReplyShortensAnUnpagedListing) {
    for (int i = 0; i < 5; ++i) server_->PutFile("alice", "/p/f" + std::to_string(i), "x");
    const std::string folder = Id(server_->Find("alice", "/p")->ref);
    Fault fault = Make("list", FaultKind::PagedFirstReply);
    fault.pageSize = 2;
    server_->InjectFault(fault);
    auto first = Ok(Get("/dravik/appw/new/list/" + folder, cookie_));
    EXPECT_EQ(2u, first["items"].Size());
    EXPECT_TRUE(first["hasMoreItems"].GetBool());
    EXPECT_EQ(5, first["totalRecords"].GetInt());
    auto second = Ok(Get("/dravik/appw/new/list/" + folder, cookie_));
    EXPECT_EQ(5u, second["items"].Size());
    EXPECT_FALSE(second["hasMoreItems"].GetBool());
}

// Four logged requests are expected from the five sent: a change, a login without a cookie, an
// unknown path and an upload. The control GET is left out.
TEST_F(FaultsTest, RequestLogKeepsWhatWasSent) {
    server_->ClearRequests();
    const std::string body = R"({"prop_cm_name":"renamed.bin"})";
    PostJson("/dravik/file/change/" + PathRef(fileRef_), cookie_, body);
    http_->Get("/dravik/app/login?user[email]=alice&user[pw]=secret");
    http_->Get("/no/such/call");
    const std::string boundary = "------------------ABCDEF012345";
    const std::string form = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" +
                             server_->Account("alice").homeRef + "\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"/bin.dat\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             std::string("\0\xFF", 2) + "\r\n--" + boundary + "--\r\n";
    http_->Post("/upload", httplib::Headers{{"Cookie", cookie_}}, form, "multipart/form-data; boundary=" + boundary);
    http_->Get("/__test/requests");  // the control interface is not logged

    const auto log = server_->Requests();
    // Requests are logged in arrival order, so the indexes follow the calls above.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("change", log[0].route);
    EXPECT_EQ("POST", log[0].method);
    EXPECT_EQ("/dravik/file/change/" + PathRef(fileRef_), log[0].path);
    EXPECT_EQ(body, log[0].body);
    EXPECT_EQ(cookie_, log[0].Header("cookie"));
    EXPECT_EQ(200, log[0].status);
    EXPECT_EQ("login", log[1].route);
    EXPECT_EQ("/dravik/app/login", log[1].path);
    EXPECT_EQ("user[email]=alice&user[pw]=secret", log[1].query);
    EXPECT_EQ("unknown", log[2].route);
    EXPECT_EQ(404, log[2].status);
    EXPECT_EQ("upload", log[3].route);
    // A multipart request logs its parts and leaves body empty.
    EXPECT_EQ("", log[3].body);
    ASSERT_EQ(2u, log[3].parts.size());
    const auto file = std::find_if(log[3].parts.begin(), log[3].parts.end(),
                                   [](const testserver::LoggedPart& p) { return p.name == "Filedata"; });
    ASSERT_NE(log[3].parts.end(), file);
    EXPECT_EQ("/bin.dat", file->filename);
    EXPECT_EQ(std::string("\0\xFF", 2), file->content);
    EXPECT_LT(log[0].seq, log[1].seq);
}

}  // namespace
}  // namespace tstest
