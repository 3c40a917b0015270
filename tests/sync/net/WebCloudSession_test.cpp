// A session the server lost (a restart of the server): every kind of call logs in again at
// once and goes once more, several threads that meet the loss together share one login, and
// a login the server refuses ends the session without any call trying again.
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "WebCloudFixture.h"
#include "support/wait.h"

namespace {

using nettest::Checkpoint;
using nettest::Logged;
using nettest::Md5Upper;
using nettest::WebCloudTest;
using testserver::Fault;
using testserver::FaultKind;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;

class SessionTest : public WebCloudTest {
protected:
    SessionTest() {
        cloud.SetSessionWatcher([this](bool renewing, std::uint32_t status) {
            std::lock_guard<std::mutex> hold(lock);
            renewals.emplace_back(renewing, status);
        });
    }
    std::vector<std::pair<bool, std::uint32_t>> Renewals() {
        std::lock_guard<std::mutex> hold(lock);
        return renewals;
    }
    // The server forgets every session while the object still holds its cookie.
    void ServerRestarts() {
        server.Stop();
        server.DropSessions();
        server.Start();
        server.ClearRequests();
    }
    // The calls (logins aside) the server answered with `status`.
    int AnsweredWith(int status) {
        int count = 0;
        for (const auto& request : server.Requests()) count += request.route != "login" && request.status == status;
        return count;
    }
    static Fault Make(const std::string& route, FaultKind kind, int status = 500, int count = 1) {
        Fault fault;
        fault.route = route;
        fault.kind = kind;
        fault.status = status;
        fault.count = count;
        return fault;
    }
    // Holds the route's next request at the server until ReleaseDelays.
    void HoldNext(const std::string& route) {
        Fault held = Make(route, FaultKind::Delay);
        held.delay = std::chrono::minutes(5);
        server.InjectFault(held);
    }

    // Runs each call on a thread of its own with its own checkpoint (as the inventory and
    // the two commit threads make them); `meanwhile` runs on the test's thread before they
    // are joined. The results and each thread's LastStatus().
    struct Outcome {
        std::vector<int> results;
        std::vector<std::uint32_t> statuses;
    };
    Outcome RunTogether(const std::vector<std::function<int(CSyncBase*)>>& calls,
                        const std::function<void()>& meanwhile) {
        Outcome out{std::vector<int>(calls.size(), -1), std::vector<std::uint32_t>(calls.size(), 0)};
        std::vector<Checkpoint> checkpoints(calls.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            threads.emplace_back([&, i] {
                cloud.ResetLastStatus();
                out.results[i] = calls[i](&checkpoints[i]);
                out.statuses[i] = cloud.LastStatus();
            });
        }
        meanwhile();
        for (std::thread& thread : threads) thread.join();
        return out;
    }

    std::mutex lock;
    std::vector<std::pair<bool, std::uint32_t>> renewals;
};

// One call of each kind, each on a thread of its own (as the inventory and the two commit
// threads make them), all refused with 401 while the one login is held back: the login is
// made once, and every call then goes through with the new session.
TEST_F(SessionTest, CallsThatMeetALostSessionTogetherShareOneLogin) {
    Login();
    const std::string home = Home();
    const std::string oldCookie = cloud.LoginCookie();
    const std::string download = server.PutFile("alice", "/down.txt", "from the server");
    const std::string renamed = server.PutFile("alice", "/old name.txt", "r");
    const std::string deleted = server.PutFile("alice", "/gone.txt", "d");
    WriteFile(Local("up.txt"), "from the desk");
    ServerRestarts();
    HoldNext("login");

    FileNode tree{SyncFileInfo("Commit")};
    const std::vector<std::function<int(CSyncBase*)>> calls = {
        [&](CSyncBase* own) { return cloud.iListServerDirs(own); },
        [&](CSyncBase* own) { return cloud.iListServerTree(own, &tree); },
        [&](CSyncBase* own) { return cloud.iDownload(disk, own, 15, nullptr, nullptr, download, "\\down.txt", ""); },
        [&](CSyncBase* own) {
            return cloud.iUpload(disk, own, 13, nullptr, nullptr, home, "", Md5Upper("from the desk"), "\\up.txt");
        },
        [&](CSyncBase* own) { return cloud.iCreateFolder(own, nullptr, home, "made"); },
        [&](CSyncBase* own) { return cloud.iRename(own, nullptr, renamed, "new name.txt"); },
        [&](CSyncBase* own) { return cloud.iDelete(own, nullptr, home, deleted); },
    };
    bool allRefused = false;
    const Outcome outcome = RunTogether(calls, [&] {
        // Every call has met the loss while the first login waits at the server.
        allRefused = WaitUntil([&] {
            return AnsweredWith(401) == static_cast<int>(calls.size()) && server.InFlight("login") == 1;
        }, nettest::kHeldDeadline);
        server.ReleaseDelays();
    });
    ASSERT_TRUE(allRefused) << AnsweredWith(401) << " calls refused";
    const std::vector<int>& results = outcome.results;
    const std::vector<std::uint32_t>& statuses = outcome.statuses;

    EXPECT_EQ(std::vector<int>(calls.size(), 1), results);
    EXPECT_EQ(std::vector<std::uint32_t>(calls.size(), 200u), statuses);
    ASSERT_EQ(1u, server.Requests("login").size());
    EXPECT_EQ("", server.Requests("login")[0].Header("Cookie"));  // no logout of the lost session first
    EXPECT_TRUE(server.Requests("logout").empty());
    EXPECT_TRUE(cloud.LoggedIn());
    EXPECT_NE(oldCookie, cloud.LoginCookie());
    EXPECT_FALSE(cloud.LoginRefused());
    EXPECT_EQ((std::vector<std::pair<bool, std::uint32_t>>{{true, 0u}, {false, 0u}}), Renewals());
    // Each call was carried out once, with the new session.
    EXPECT_EQ("from the server", ReadFile(Local("down.txt")));
    EXPECT_EQ("from the desk", server.Find("alice", "/up.txt", true)->content);
    EXPECT_TRUE(server.Find("alice", "/made"));
    EXPECT_TRUE(server.Find("alice", "/new name.txt"));
    EXPECT_FALSE(server.Find("alice", "/gone.txt"));
    EXPECT_EQ(static_cast<int>(calls.size()), AnsweredWith(401));
    for (const auto& request : server.Requests()) {
        if (request.route == "login" || request.status == 401 || request.route == "upload") continue;
        EXPECT_EQ(cloud.LoginCookie(), request.Header("Cookie")) << request.route;
    }
}

// How a login again can end, and what each leaves: a refusal (a 401 to the login itself,
// or an answer without a session) ends the session, and no call asks the server again; a
// server that cannot serve the login now leaves the session, and a later loss is renewed.
TEST_F(SessionTest, ALoginAgainThatFailsIsNotRepeatedByTheCalls) {
    Fault noSession = Make("login", FaultKind::ReplaceInBody, 500, testserver::kEveryRequest);
    noSession.from = "homeFolder";
    noSession.to = "elsewhere";
    const struct Case {
        const char* name;
        Fault fault;
        std::uint32_t status;  // of the calls that met the loss
        bool refused;
    } cases[] = {
        {"login refused with 401", Make("login", FaultKind::Status, 401, testserver::kEveryRequest),
         httperr::kLoginRefused, true},
        {"login answered without a session", noSession, httperr::kLoginRefused, true},
        {"login unavailable for now", Make("login", FaultKind::Status, 503), 503u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Login();
        {
            std::lock_guard<std::mutex> hold(lock);
            renewals.clear();
        }
        ServerRestarts();
        // Three threads send with the lost session; they meet the loss together.
        for (const char* route : {"allChildNodes", "createFolder", "delete"}) HoldNext(route);
        server.InjectFault(c.fault);
        const std::vector<std::function<int(CSyncBase*)>> calls = {
            [&](CSyncBase* own) { return cloud.iListServerDirs(own); },
            [&](CSyncBase* own) { return cloud.iCreateFolder(own, nullptr, Home(), "x"); },
            [&](CSyncBase* own) { return cloud.iDelete(own, nullptr, Home(), "workspace://SpacesStore/none"); },
        };
        const Outcome outcome = RunTogether(calls, [&] {
            EXPECT_TRUE(WaitUntil([&] {
                return server.InFlight("allChildNodes") == 1 && server.InFlight("createFolder") == 1 &&
                       server.InFlight("delete") == 1;
            }, nettest::kHeldDeadline));
            server.ReleaseDelays();
        });
        EXPECT_EQ(std::vector<int>(calls.size(), 0), outcome.results);
        EXPECT_EQ(std::vector<std::uint32_t>(calls.size(), c.status), outcome.statuses);
        EXPECT_EQ(3, AnsweredWith(401));
        EXPECT_EQ(1u, server.Requests("login").size());
        EXPECT_EQ(c.refused, cloud.LoginRefused());
        EXPECT_EQ(!c.refused, cloud.LoggedIn());
        EXPECT_EQ((std::vector<std::pair<bool, std::uint32_t>>{{true, 0u}, {false, c.status}}), Renewals());

        // The next call: after a refusal it makes no request at all; otherwise it meets the
        // loss again and this time logs in.
        server.ClearRequests();
        EXPECT_EQ(c.refused ? 0 : 1, cloud.iListServerDirs(&checkpoint));
        EXPECT_EQ(c.refused ? 0u : 1u, server.Requests("login").size());
        EXPECT_EQ(c.refused ? 0u : 2u, server.Requests("allChildNodes").size());
        const std::vector<std::string> lines = log.Lines();
        for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find("secret")) << line;
        EXPECT_TRUE(Logged(lines, "logging in again"));

        // A login of the program's own starts afresh.
        server.ClearFaults();
        Login();
        EXPECT_FALSE(cloud.LoginRefused());
        EXPECT_EQ(1, cloud.iListServerDirs(&checkpoint));
    }
}

// A server that gives a session at every login but refuses every call with 401. The first
// call that meets it logs in again once; that login's session is refused at once, so no
// later call of the cycle logs in (each fails with 401 as the server answered). The next
// cycle (a commit run's NewCycle, or the inventory's listing) may log in once more.
TEST_F(SessionTest, ASessionRefusedAtOnceIsNotRenewedAgainUntilTheNextCycle) {
    constexpr int kUploads = 20;
    Login();
    for (int i = 0; i < kUploads; ++i) WriteFile(Local("up" + std::to_string(i) + ".txt"), "x");
    server.InjectFault(Make("login", FaultKind::Delay, 0, testserver::kEveryRequest));  // answered as ever
    server.InjectFault(Make("*", FaultKind::Status, 401, testserver::kEveryRequest));
    const auto uploadAll = [&] {
        for (int i = 0; i < kUploads; ++i) {
            const std::string name = "up" + std::to_string(i) + ".txt";
            cloud.ResetLastStatus();
            EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 1, nullptr, nullptr, Home(), "", Md5Upper("x"), "\\" + name));
            EXPECT_EQ(401u, cloud.LastStatus()) << name;
        }
    };
    const struct Cycle {
        const char* name;
        std::function<void()> begin;
        std::size_t listings;  // its own listing's requests
    } cycles[] = {
        {"a commit run", [&] { cloud.NewCycle(); }, 0},
        {"the next commit run", [&] { cloud.NewCycle(); }, 0},
        // The listing meets the refusal first and makes the cycle's one login.
        {"the inventory's listing", [&] { EXPECT_EQ(0, cloud.iListServerDirs(&checkpoint)); }, 2},
    };
    for (const Cycle& c : cycles) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        {
            std::lock_guard<std::mutex> hold(lock);
            renewals.clear();
        }
        c.begin();
        uploadAll();
        cloud.ResetLastStatus();
        EXPECT_EQ(0, cloud.iCreateFolder(&checkpoint, nullptr, Home(), "made"));
        EXPECT_EQ(401u, cloud.LastStatus());
        EXPECT_EQ(1u, server.Requests("login").size());
        EXPECT_EQ((std::vector<std::pair<bool, std::uint32_t>>{{true, 0u}, {false, 0u}}), Renewals());
        // Only the call that made the login was sent twice.
        EXPECT_EQ(c.listings, server.Requests("allChildNodes").size());
        EXPECT_EQ(kUploads + (c.listings == 0 ? 1u : 0u), server.Requests("upload").size());
        EXPECT_EQ(1u, server.Requests("createFolder").size());
        // The session stays: the server gave it, and no refusal of a login ended it.
        EXPECT_TRUE(cloud.LoggedIn());
        EXPECT_FALSE(cloud.LoginRefused());
    }

    // The server takes its sessions again: the calls go through with the one held.
    server.ClearFaults();
    server.ClearRequests();
    EXPECT_EQ(1, cloud.iCreateFolder(&checkpoint, nullptr, Home(), "made"));
    EXPECT_TRUE(server.Requests("login").empty());
}

// A session lost and renewed, and the calls go on with it. A later loss in the same cycle
// (the server restarted again, or a server that lets only the first call after each login
// through) is not renewed: the call fails with 401 and makes no login. The next cycle, a
// commit run after another run or the inventory's listing, renews once more.
TEST_F(SessionTest, ASecondLossInACycleWaitsForTheNextCycle) {
    const struct Next {
        const char* name;
        std::function<void()> begin;
    } nexts[] = {
        {"the next commit run", [&] { cloud.NewCycle(); }},
        {"the inventory's listing", [&] { EXPECT_EQ(1, cloud.iListServerDirs(&checkpoint)); }},
    };
    for (const Next& next : nexts) {
        SCOPED_TRACE(next.name);
        Login();
        cloud.NewCycle();
        ServerRestarts();
        cloud.ResetLastStatus();
        EXPECT_EQ(1, cloud.iCreateFolder(&checkpoint, nullptr, Home(), std::string("first ") + next.name));
        EXPECT_EQ(1u, server.Requests("login").size());

        ServerRestarts();
        cloud.ResetLastStatus();
        EXPECT_EQ(0, cloud.iCreateFolder(&checkpoint, nullptr, Home(), std::string("second ") + next.name));
        EXPECT_EQ(401u, cloud.LastStatus());
        EXPECT_EQ(0, cloud.iListServerTree(&checkpoint, &waiter));
        EXPECT_TRUE(server.Requests("login").empty()) << "a second login in one cycle";
        EXPECT_EQ(2, AnsweredWith(401));
        EXPECT_FALSE(server.Find("alice", std::string("/second ") + next.name));
        EXPECT_TRUE(cloud.LoggedIn()) << "the session the server gave stays";

        server.ClearRequests();
        next.begin();
        cloud.ResetLastStatus();
        EXPECT_EQ(1, cloud.iCreateFolder(&checkpoint, nullptr, Home(), std::string("third ") + next.name));
        EXPECT_EQ(1u, server.Requests("login").size());
    }
}

// A login again whose reply names another home folder than the session's gives no
// session for the cycle: the call fails with 401 and is not sent again, the home folder
// stays, and the login is dropped, so that calls make no request until the inventory logs
// in itself. That login takes the home folder the server names now; the cycle it begins
// (its listing and the run that follows) renews nothing, and the cycle after it renews
// again.
TEST_F(SessionTest, ALoginAgainThatNamesAnotherHomeIsARefusalOfThatSession) {
    Login();
    const std::string home = Home();
    const std::string another = "workspace://SpacesStore/another-home";
    ServerRestarts();
    Fault otherHome = Make("login", FaultKind::ReplaceInBody, 500, testserver::kEveryRequest);
    otherHome.from = home;
    otherHome.to = another;
    server.InjectFault(otherHome);

    cloud.ResetLastStatus();
    EXPECT_EQ(0, cloud.iCreateFolder(&checkpoint, nullptr, home, "made"));
    EXPECT_EQ(401u, cloud.LastStatus());
    EXPECT_EQ(1u, server.Requests("login").size());
    EXPECT_EQ(1u, server.Requests("createFolder").size()) << "not sent again";
    EXPECT_EQ(home, cloud.HomeFolder());
    EXPECT_FALSE(cloud.LoggedIn());
    EXPECT_FALSE(cloud.LoginRefused()) << "the account was not refused";
    // The watcher hears of another home as such (the main window has the inventory log in
    // and list at once).
    EXPECT_EQ((std::vector<std::pair<bool, std::uint32_t>>{{true, 0u}, {false, httperr::kOtherHome}}), Renewals());
    server.ClearRequests();
    EXPECT_EQ(0, cloud.iUpload(disk, &checkpoint, 1, nullptr, nullptr, home, "", Md5Upper("x"), "\\up.txt"));
    EXPECT_EQ(0, cloud.iListServerTree(&checkpoint, &waiter));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(server.Find("alice", "/made"));

    // The inventory's own login brings the home folder its reply names.
    ASSERT_EQ(1, cloud.iLogin(&checkpoint, u"alice", u"secret"));
    EXPECT_EQ(another, cloud.HomeFolder());
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(another, waiter.data->nodeRef);
    for (const char* step : {"the listing's cycle", "its run"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "its run") cloud.NewCycle();
        ServerRestarts();
        cloud.ResetLastStatus();
        EXPECT_EQ(0, cloud.iCreateFolder(&checkpoint, nullptr, home, "refused"));
        EXPECT_EQ(401u, cloud.LastStatus());
        EXPECT_TRUE(server.Requests("login").empty());
    }
    server.ClearRequests();
    ASSERT_EQ(1, cloud.iListServerDirs(&checkpoint));
    EXPECT_EQ(1u, server.Requests("login").size());
    EXPECT_EQ(another, cloud.HomeFolder()) << "the server names that home at every login now";
}

// A call that waits for another thread's login again stops with its own checkpoint.
TEST_F(SessionTest, ACallWaitingForTheLoginAgainStopsWithItsWorker) {
    Login();
    ServerRestarts();
    HoldNext("login");
    int first = -1;
    Checkpoint waiting;
    std::uint32_t status = 0;
    std::thread renewing, waiter;
    // A check that fails below still ends both threads (the held login released, the
    // waiting call stopped) before their locals go: a failure, never an abort of the run.
    struct Ending {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending{[&] {
        waiting.breakEvent.Set();
        server.ReleaseDelays();
        for (std::thread* thread : {&waiter, &renewing}) {
            if (thread->joinable()) thread->join();
        }
    }};
    renewing = std::thread([&] {
        Checkpoint own;
        first = cloud.iListServerDirs(&own);
    });
    ASSERT_TRUE(WaitUntil([&] { return server.InFlight("login") == 1; }, nettest::kHeldDeadline));
    waiter = std::thread([&] {
        cloud.ResetLastStatus();
        cloud.iCreateFolder(&waiting, nullptr, Home(), "later");
        status = cloud.LastStatus();
    });
    ASSERT_TRUE(WaitUntil([&] { return AnsweredWith(401) == 2; }, nettest::kHeldDeadline));
    waiting.breakEvent.Set();
    waiter.join();
    EXPECT_EQ(httperr::kStopped, status);
    server.ReleaseDelays();
    renewing.join();
    EXPECT_EQ(1, first);
    EXPECT_FALSE(server.Find("alice", "/later"));
    EXPECT_EQ(1u, server.Requests("login").size());
}

}  // namespace
