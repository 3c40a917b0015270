// The sync program against a server that answers oddly by session for a while, as a
// confused back end behind a proxy does: a listing that is full only right after a login
// (the run's look finds the home empty), a look refused with 401 whose login again names
// another home folder each time, and a server that lets only the first call after each
// login through. While it lasts (many poll periods) the program logs in at most once a
// poll period beyond its first login, sends nothing to a home folder it did not list nor
// after a look the server did not answer in full, and sends no request in a tight loop;
// once the server behaves, the files made meanwhile are on the server within a poll. Local
// files made every two seconds meanwhile (each starts a run) change none of that: the
// logins again are counted per poll period, not per run, and the hold is logged once a
// poll period.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/synclogcapture.h"
#include "support/wait.h"

using namespace orvanetest;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

constexpr auto kPoll = 1s;     // the program's poll period in this test
constexpr auto kWindow = 20s;  // how long the server plays its part: twenty poll periods
// What a sanitized build under load may add to one poll period.
constexpr auto kMargin = 20s;

struct ConfusedRow {
    const char* name;
    testserver::SessionQuirk quirk;
    bool filesEveryTwoSeconds = false;  // a local file made every two seconds meanwhile
};

void PrintTo(const ConfusedRow& row, std::ostream* os) { *os << row.name; }

const std::vector<std::string> kPending = {"/p1.txt", "/p2.txt", "/p3.txt", "/p4.txt", "/p5.txt", "/p6.txt"};

std::string Content(const std::string& path) { return "made while the server is confused: " + path; }

// What the program asked of the server so far.
struct Counts {
    std::size_t logins = 0;
    std::size_t listings = 0;
    std::size_t uploads = 0;
};

Counts Count(testserver::TestServer& server) {
    Counts c;
    for (const testserver::LoggedRequest& request : server.Requests()) {
        c.logins += request.route == "login";
        c.listings += request.route == "allChildNodes";
        c.uploads += request.route == "upload";
    }
    return c;
}

// Poll periods begun since `since` (one more than have passed: a poll may fall on either
// side of the moment).
std::size_t PollsSince(steady_clock::time_point since) {
    return static_cast<std::size_t>((steady_clock::now() - since) / kPoll) + 1;
}

// What went up meanwhile without a look at the server to stand on: the runs (each begins
// with its look) whose look failed and that still carried an item out, and the uploads the
// server took before it had answered any listing in full (these servers bend no session's
// first call, so a listing that was one saw the true home).
std::vector<std::string> SentWithoutALook(testserver::TestServer& server, const std::vector<std::string>& lines) {
    std::vector<std::string> problems;
    bool lookFailed = false;
    for (const std::string& line : lines) {
        if (line.find("Client operation -> Server operation") != std::string::npos) lookFailed = false;
        if (line.find("Server listing before the commit run failed!") != std::string::npos) lookFailed = true;
        if (lookFailed && line.find("ThreadOfAway: operation") != std::string::npos) {
            problems.push_back("carried out in a run whose look failed: " + line);
        }
    }
    std::map<std::string, std::size_t> callsOfSession;
    bool listedInFull = false;
    for (const testserver::LoggedRequest& request : server.Requests()) {
        std::string session = request.Header("Cookie");
        for (const testserver::LoggedPart& part : request.parts) {
            if (part.name == "cookie") session = part.content;
        }
        const std::size_t calls = session.empty() ? 0 : ++callsOfSession[session];
        listedInFull |= request.route == "allChildNodes" && request.status == 200 && calls == 1;
        if (request.route == "upload" && request.status == 200 && !listedInFull) {
            problems.push_back("upload #" + std::to_string(request.seq) + " before any full listing");
        }
    }
    return problems;
}

std::string Describe(OrvaneWorld& world) {
    const Counts c = Count(world.Server());
    return "logins " + std::to_string(c.logins) + ", listings " + std::to_string(c.listings) + ", uploads " +
           std::to_string(c.uploads) + "\n" + world.DescribeTray() + "\n" +
           testsupport::DescribeDifference(world.Local().Image(), world.Remote().Image());
}

class ConfusedServer : public ::testing::TestWithParam<ConfusedRow> {};

TEST_P(ConfusedServer, LogsInAtMostOnceAPollSendsNothingElsewhereAndCatchesUpWithinAPoll) {
    const ConfusedRow& row = GetParam();
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}}, {});
    world.SetServerPollMs(static_cast<std::uint32_t>(std::chrono::milliseconds(kPoll).count()));
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testserver::TestServer& server = world.Server();
    const std::string home = server.Account(kAccount).homeRef;

    server.ClearRequests();
    LogCapture log;
    server.SetSessionQuirk(row.quirk);
    const steady_clock::time_point confused = steady_clock::now();
    // Files made meanwhile: a run of several uploads, each of which such a server refuses.
    std::vector<std::string> pending = kPending;
    for (const std::string& path : pending) world.Local().Write(path, Content(path));
    // And, in a row, one more every two seconds, each of which starts a run of its own.
    steady_clock::time_point lastMade = confused;
    const auto makeFiles = [&] {
        if (!row.filesEveryTwoSeconds || steady_clock::now() - lastMade < 2s) return;
        lastMade = steady_clock::now();
        const std::string path = "/every two seconds " + std::to_string(pending.size()) + ".txt";
        world.Local().Write(path, Content(path));
        pending.push_back(path);
    };

    // The server plays its part for the whole window; more logins than poll periods begun,
    // beyond one for the run the new files start, end the wait early. (The program's own
    // first login came before the window.)
    std::size_t allowed = 0;
    const auto tooMany = [&] {
        allowed = PollsSince(confused) + 1;
        return Count(server).logins > allowed;
    };
    testsupport::WaitUntil(
        [&] {
            makeFiles();
            return tooMany() || steady_clock::now() - confused >= kWindow;
        },
        kWindow + kMargin);
    const Counts during = Count(server);
    EXPECT_LE(during.logins, allowed) << "logins while the server was confused\n" << Describe(world);
    // The looks and listings follow the polls too (a poll's listing, a new start's listing
    // and a run's look, each with its one try again after a login), never a loop.
    EXPECT_LE(during.listings, 4 * PollsSince(confused)) << Describe(world);
    EXPECT_GE(during.listings, 2u) << "the program kept listing the server";
    // A file may go up meanwhile only in a run whose look the server answered: these servers
    // bend no session's first call, so a look that was the first call after a login saw the
    // true home, and that run may send (to the home it listed, as checked below).
    for (const std::string& problem : SentWithoutALook(server, log.Lines())) ADD_FAILURE() << problem;
    if (row.filesEveryTwoSeconds) {
        EXPECT_GE(pending.size(), kPending.size() + 5) << "files made meanwhile";
    }
    // A login again held back is logged once a poll period, not once a call.
    std::size_t holds = 0;
    for (const std::string& line : log.Lines()) holds += line.find("logged in again already") != std::string::npos;
    EXPECT_LE(holds, PollsSince(confused) + 1) << Describe(world);
    EXPECT_TRUE(server.Find(kAccount, "/a.txt").has_value());
    EXPECT_TRUE(server.Find(kAccount, "/sub/b.txt").has_value());

    // The server behaves again: the files are up within a poll.
    server.SetSessionQuirk(testserver::SessionQuirk::None);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            for (const std::string& path : pending) {
                const auto entry = server.Find(kAccount, path, true);
                if (!entry || entry->content != Content(path)) return false;
            }
            return true;
        },
        kPoll + kMargin))
        << Describe(world);
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); })) << Describe(world);

    // Every upload went to the home folder the program listed, and no request named a home
    // folder that only a login again had named.
    for (const testserver::LoggedRequest& request : server.Requests()) {
        for (const testserver::LoggedPart& part : request.parts) {
            if (part.name == "destination") {
                EXPECT_EQ(part.content, home) << request.route;
            }
        }
        EXPECT_EQ(request.body.find("other-home"), std::string::npos) << request.route << " " << request.body;
        EXPECT_EQ(request.path.find("other-home"), std::string::npos) << request.route << " " << request.path;
    }
    EXPECT_EQ(server.Account(kAccount).homeRef, home);
    EXPECT_EQ(world.Exit(), 0);
}

const ConfusedRow kRows[] = {
    {"listing_full_only_right_after_a_login", testserver::SessionQuirk::ListingFullOnlyAfterLogin},
    {"look_refused_and_login_again_names_another_home",
     testserver::SessionQuirk::ListingRefusedRenewalNamesOtherHome},
    {"only_the_first_call_after_each_login_goes_through", testserver::SessionQuirk::FirstCallOnlyAfterLogin},
    {"only_the_first_call_after_each_login_goes_through_with_a_local_file_every_two_seconds",
     testserver::SessionQuirk::FirstCallOnlyAfterLogin, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ConfusedServer, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
