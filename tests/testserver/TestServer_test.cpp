// The test server as tests hold it: seeding at start, stop and restart, reset, and the
// control interface's calls that change an account's tree.
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ServerFixture.h"

namespace tstest {
namespace {

using testserver::Fault;
using testserver::FaultKind;
using testserver::TreeEntry;

using TestServerTest = LoggedInFixture;

TEST(SeedTest, SeedFolderIsCopiedIntoTheFirstAccountsHome) {
    testsupport::Sandbox sandbox;
    const auto seed = sandbox.Dir("seed");
    testsupport::WriteFile(seed / "a.txt", "alpha");
    testsupport::WriteFile(seed / "sub/deeper/b.bin", std::string("\0b", 2));
    std::filesystem::create_directories(seed / "emptydir");
    std::filesystem::create_symlink(seed / "a.txt", seed / "link");
    testserver::ServerOptions options;
    options.users = {{"carol", "pw"}, {"dave", "pw"}};
    options.seedDir = seed;
    options.dataDir = sandbox.Dir("data");
    testserver::TestServer server(options);
    server.Start();
    std::vector<std::string> paths;
    for (const TreeEntry& e : server.Tree("carol", true)) paths.push_back(e.path);
    EXPECT_EQ((std::vector<std::string>{"/emptydir", "/sub", "/sub/deeper", "/sub/deeper/b.bin", "/a.txt"}), paths);
    EXPECT_EQ(std::string("\0b", 2), server.Find("carol", "/sub/deeper/b.bin", true)->content);
    EXPECT_EQ(Md5Upper("alpha"), server.Find("carol", "/a.txt")->checksum);
    EXPECT_TRUE(server.Tree("dave").empty());
}

TEST_F(TestServerTest, StopEndsAPendingDelay) {
    Fault fault = Make("allChildNodes", FaultKind::Delay);
    fault.delay = std::chrono::hours(1);
    server_->InjectFault(fault);
    auto pending = std::async(std::launch::async, [this] {
        httplib::Client client("127.0.0.1", server_->Port());
        return client.Get("/dravik/allChildNodes", httplib::Headers{{"Cookie", cookie_}});
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !server_->Requests("allChildNodes").empty(); }));
    server_->Stop();  // returns although the delayed call had an hour to go
    pending.get();
}

// Whether a socket of this process is bound to 127.0.0.1:`port` (a listening server, or
// a stopped one holding its port).
bool PortHeldHere(int port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
        if (address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            address.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
            return true;
        }
    }
    return false;
}

// While stopped, the port stays the server's: a call is refused as by a server that is
// down, and no other server (of this or another test) can be given the port meanwhile,
// where a program still calling it would log in with the same account.
TEST_F(TestServerTest, RestartListensOnTheSamePortWithTheSameState) {
    const int port = server_->Port();
    server_->Stop();
    EXPECT_FALSE(Get("/dravik/allChildNodes", cookie_));  // the server is down
    EXPECT_TRUE(PortHeldHere(port)) << "the stopped server's port is held";
    server_->Start();
    EXPECT_EQ(port, server_->Port());
    EXPECT_EQ(200, Get("/dravik/allChildNodes", cookie_)->status);
    EXPECT_TRUE(server_->Find("alice", "/data.bin"));
}

// A restart of a real server ends its sessions: a restart here keeps them unless they are
// dropped, through the C++ API or the control interface; nothing else changes.
TEST_F(TestServerTest, DroppedSessionsAreRefusedUntilTheNextLoginAndNothingElseChanges) {
    for (const bool overHttp : {false, true}) {
        SCOPED_TRACE(overHttp ? "control interface" : "C++ API");
        server_->Stop();
        if (overHttp) {
            server_->Start();
            ASSERT_EQ(200, http_->Post("/__test/sessions/clear", "{}", "application/json")->status);
        } else {
            server_->DropSessions();
            server_->Start();
        }
        EXPECT_EQ(401, Get("/dravik/allChildNodes", cookie_)->status);
        EXPECT_TRUE(server_->Find("alice", "/data.bin"));
        cookie_ = Login("alice", "secret");
        EXPECT_EQ(200, Get("/dravik/allChildNodes", cookie_)->status);
    }
}

// A restart that lost the account's items shows a new, empty home folder (and recycle
// bin) under another reference, and ends the sessions: through the C++ API or the control
// interface. The old home's items are gone; the new home takes items.
TEST_F(TestServerTest, AHomeMadeAnewIsEmptyUnderANewReferenceAndEndsTheSessions) {
    for (const bool overHttp : {false, true}) {
        SCOPED_TRACE(overHttp ? "control interface" : "C++ API");
        server_->PutFile("alice", "/old/x.txt", "x");
        server_->Remove("alice", "/old/x.txt");
        const testserver::AccountInfo before = server_->Account("alice");
        if (overHttp) {
            ASSERT_EQ(200, http_->Post("/__test/home/recreate", R"({"user":"alice"})", "application/json")->status);
            EXPECT_EQ(404, http_->Post("/__test/home/recreate", R"({"user":"nobody"})", "application/json")->status);
        } else {
            server_->RecreateHome("alice");
        }
        const testserver::AccountInfo after = server_->Account("alice");
        EXPECT_NE(before.homeRef, after.homeRef);
        EXPECT_NE(before.trashRef, after.trashRef);
        EXPECT_TRUE(server_->Tree("alice").empty());
        EXPECT_TRUE(server_->Trash("alice").empty());
        EXPECT_EQ(401, Get("/dravik/allChildNodes", cookie_)->status);
        cookie_ = Login("alice", "secret");
        EXPECT_EQ(200, Get("/dravik/allChildNodes", cookie_)->status);
        server_->PutFile("alice", "/new.txt", "n");
        EXPECT_EQ(1u, server_->Tree("alice").size());
    }
}

// A server that names a new home by mistake and then behaves again: with homes kept
// aside, the home a new one replaces keeps its items and references out of sight, and once
// brought back it is the account's home again, as it was, for the sessions of the new
// one too (no login) and for the next login. Reset ends it.
TEST_F(TestServerTest, AHomeKeptAsideComesBackAsItWas) {
    const std::string first = server_->Account("alice").homeRef;
    server_->SetHomesAside(true);
    server_->RecreateHome("alice");
    const std::string second = server_->Account("alice").homeRef;
    ASSERT_NE(first, second);
    EXPECT_TRUE(server_->Tree("alice").empty());
    cookie_ = Login("alice", "secret");
    EXPECT_EQ(Get("/dravik/allChildNodes", cookie_)->body.find(fileRef_), std::string::npos) << "out of sight";
    server_->PutFile("alice", "/on the second.txt", "s");

    server_->BringBackHomeSetAside("alice");
    EXPECT_EQ(server_->Account("alice").homeRef, first);
    EXPECT_EQ(server_->Find("alice", "/data.bin")->ref, fileRef_);
    EXPECT_FALSE(server_->Find("alice", "/on the second.txt"));
    const auto listed = Get("/dravik/allChildNodes", cookie_);
    ASSERT_TRUE(listed);
    EXPECT_EQ(200, listed->status) << "the session stays";
    EXPECT_NE(listed->body.find(fileRef_), std::string::npos);
    // The one it replaced is kept aside in turn.
    server_->BringBackHomeSetAside("alice");
    EXPECT_EQ(server_->Account("alice").homeRef, second);
    EXPECT_TRUE(server_->Find("alice", "/on the second.txt"));

    server_->Reset();
    EXPECT_THROW(server_->BringBackHomeSetAside("alice"), std::runtime_error);
    server_->RecreateHome("alice");
    EXPECT_THROW(server_->BringBackHomeSetAside("alice"), std::runtime_error) << "a reset ends it";
}

// A server that lost its index: the home's listing answers empty while uploads go on
// working on the items as they are (a file sent again is a new version of the same
// item), through the C++ API or the control interface, until it is switched off.
TEST_F(TestServerTest, AHomeListedEmptyStillTakesUploads) {
    const auto listing = [this] { return Get("/dravik/allChildNodes", cookie_); };
    for (const bool overHttp : {false, true}) {
        SCOPED_TRACE(overHttp ? "control interface" : "C++ API");
        const auto listEmpty = [&](bool empty) {
            if (overHttp) {
                const std::string body = std::string(R"({"user":"alice","empty":)") + (empty ? "true" : "false") + "}";
                ASSERT_EQ(200, http_->Post("/__test/home/list_empty", body, "application/json")->status);
            } else {
                server_->ListHomeEmpty("alice", empty);
            }
        };
        const std::string full = listing()->body;
        ASSERT_NE(full.find("data.bin"), std::string::npos);
        listEmpty(true);
        auto answer = listing();
        ASSERT_TRUE(answer);
        EXPECT_EQ(200, answer->status);
        EXPECT_EQ("[]", answer->body);
        const std::string ref = server_->PutFile("alice", "/data.bin", overHttp ? "v3" : "v2");
        EXPECT_EQ(ref, server_->Find("alice", "/data.bin")->ref);
        EXPECT_EQ("[]", listing()->body);
        listEmpty(false);
        EXPECT_NE(listing()->body.find("data.bin"), std::string::npos);
    }
    server_->ListHomeEmpty("alice", true);
    server_->Reset();
    server_->PutFile("alice", "/after.txt", "a");
    cookie_ = Login("alice", "secret");
    EXPECT_NE(listing()->body.find("after.txt"), std::string::npos) << "a reset ends it";
}

TEST_F(TestServerTest, ResetClearsItemsSessionsFaultsAndLogButKeepsAccounts) {
    const std::string home = server_->Account("alice").homeRef;
    Inject("allChildNodes", FaultKind::Status, 0, testserver::kEveryRequest);
    server_->Reset();
    EXPECT_TRUE(server_->Tree("alice").empty());
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_EQ(401, Get("/dravik/allChildNodes", cookie_)->status);
    const std::string again = Login("alice", "secret");
    EXPECT_EQ(200, Get("/dravik/allChildNodes", again)->status);
    EXPECT_EQ(home, server_->Account("alice").homeRef);
}

// A session quirk bends every call of a session but the first after its login: the
// listing answers the home empty, or 401 with another home named at the next login, or
// every call is refused; logins and the first call go as ever, and "none" ends it. Set
// through the C++ API or the control interface.
TEST_F(TestServerTest, SessionQuirksBendEveryCallButTheFirstAfterALogin) {
    using testserver::SessionQuirk;
    const struct Row {
        SessionQuirk quirk;
        int listing;          // the status of a later listing
        bool listedEmpty;     // a later listing that succeeds shows nothing
        int content;          // the status of a later download
        bool otherHomeAfter;  // the next login names another home
    } rows[] = {
        {SessionQuirk::ListingFullOnlyAfterLogin, 200, true, 200, false},
        {SessionQuirk::ListingRefusedRenewalNamesOtherHome, 401, false, 200, true},
        {SessionQuirk::FirstCallOnlyAfterLogin, 401, false, 401, false},
        {SessionQuirk::None, 200, false, 200, false},
    };
    const std::string home = server_->Account("alice").homeRef;
    const auto login = [&](std::string& cookie) {
        auto res = http_->Get("/dravik/app/login", httplib::Params{{"user[email]", "alice"}, {"user[pw]", "secret"}},
                              httplib::Headers{});
        const std::string setCookie = res ? res->get_header_value("Set-Cookie") : "";
        cookie = setCookie.substr(0, setCookie.find(';')) + ";";
        return Str(Ok(res), "homeFolder");
    };
    const std::string content = "/dravik/api/node/" + PathRef(fileRef_) + "/content";
    for (const bool overHttp : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(testserver::SessionQuirkName(row.quirk)) + (overHttp ? " over http" : ""));
            if (overHttp) {
                const std::string body = std::string(R"({"quirk":")") + testserver::SessionQuirkName(row.quirk) + "\"}";
                ASSERT_EQ(200, http_->Post("/__test/session-quirk", body, "application/json")->status);
            } else {
                server_->SetSessionQuirk(row.quirk);
            }
            std::string cookie;
            EXPECT_EQ(home, login(cookie));
            const auto first = Get("/dravik/allChildNodes", cookie);
            ASSERT_TRUE(first);
            EXPECT_EQ(200, first->status);
            EXPECT_EQ(1u, Ok(first).GetArray().Size()) << "the first call after a login goes as ever";
            const auto later = Get("/dravik/allChildNodes", cookie);
            ASSERT_TRUE(later);
            EXPECT_EQ(row.listing, later->status);
            if (later->status == 200) {
                EXPECT_EQ(row.listedEmpty ? 0u : 1u, Ok(later).GetArray().Size());
            }
            EXPECT_EQ(row.content, Get(content, cookie)->status);
            const std::string next = login(cookie);
            EXPECT_EQ(row.otherHomeAfter, next != home) << next;
            if (row.otherHomeAfter) {
                EXPECT_EQ(200, Get("/dravik/allChildNodes", cookie)->status);
                EXPECT_EQ(401, Get("/dravik/allChildNodes", cookie)->status);
                const std::string again = login(cookie);
                EXPECT_NE(home, again);
                EXPECT_NE(next, again) << "another home each time";
                EXPECT_EQ(home, login(cookie)) << "a login that follows no refusal names the home";
            }
            EXPECT_EQ(home, server_->Account("alice").homeRef) << "the account keeps its home";
        }
    }
    EXPECT_EQ(400, http_->Post("/__test/session-quirk", R"({"quirk":"sometimes"})", "application/json")->status);
}

TEST_F(TestServerTest, CppApiRefusesImpossibleChanges) {
    EXPECT_THROW(server_->PutFile("alice", "/data.bin/child", "x"), std::runtime_error);
    EXPECT_THROW(server_->PutFile("alice", "relative", "x"), std::runtime_error);
    EXPECT_THROW(server_->PutFile("alice", "/bad\\name", "x"), std::runtime_error);
    EXPECT_THROW(server_->PutFile("nobody", "/x", "x"), std::runtime_error);
    EXPECT_THROW(server_->Remove("alice", "/missing"), std::runtime_error);
    EXPECT_THROW(server_->Move("alice", "/data.bin", "/nowhere/x"), std::runtime_error);
    server_->MakeFolder("alice", "/dir/sub");
    EXPECT_THROW(server_->Move("alice", "/dir", "/dir/sub/dir"), std::runtime_error);
    EXPECT_THROW(server_->AddUser("alice", "again"), std::runtime_error);

    server_->Move("alice", "/data.bin", "/dir/Moved.bin");
    EXPECT_EQ(fileRef_, server_->Find("alice", "/dir/moved.bin")->ref);
    server_->PutFile("alice", "/dir/moved.bin", "overwritten");
    EXPECT_EQ(fileRef_, server_->Find("alice", "/dir/Moved.bin")->ref);
    EXPECT_EQ("overwritten", server_->Find("alice", "/dir/Moved.bin", true)->content);
}

TEST_F(TestServerTest, NamesAreFoundUnderTheirCurrentSpellingAfterRenamesAndMoves) {
    server_->PutFile("alice", "/a/Doc.txt", "one");
    const std::string ref = server_->Find("alice", "/a/Doc.txt")->ref;
    server_->Move("alice", "/a/Doc.txt", "/a/DOC.txt");  // a change of case only, in place
    server_->PutFile("alice", "/a/doc.txt", "two");
    EXPECT_EQ(ref, server_->Find("alice", "/a/DOC.txt")->ref);
    EXPECT_EQ("two", server_->Find("alice", "/a/DOC.txt", true)->content);

    server_->Move("alice", "/a/DOC.txt", "/b.txt");
    server_->PutFile("alice", "/a/doc.txt", "three");  // the old name is free again
    EXPECT_NE(ref, server_->Find("alice", "/a/doc.txt")->ref);
    EXPECT_EQ(ref, server_->Find("alice", "/B.TXT")->ref);

    // The recycle bin holds two items of one name; the home folder is free of both.
    server_->Remove("alice", "/b.txt");
    server_->PutFile("alice", "/b.txt", "four");
    server_->Remove("alice", "/B.txt");
    EXPECT_EQ(2u, server_->Trash("alice").size());
    EXPECT_FALSE(server_->Find("alice", "/b.txt"));
    server_->PutFile("alice", "/b.txt", "five");
    EXPECT_EQ("five", server_->Find("alice", "/b.txt", true)->content);
}

}  // namespace
}  // namespace tstest
