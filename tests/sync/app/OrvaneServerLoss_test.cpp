// The sync program when the server comes back from a restart without the account's
// files: the test server is stopped, the account changed as such a server shows it, and
// started again on the same port. A home folder made anew (another reference) or the same
// home emptied is the server's loss: every local file stays and goes up again, together
// with a file made after the change, every later request goes to the home the server
// names now, and the user is told once. A delete of one folder among several is still a
// delete. A server that lists the home empty at every poll while it takes every upload
// gets each file once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneWorld.h"
#include "support/synclogcapture.h"
#include "support/wait.h"

using namespace orvanetest;
using namespace std::chrono_literals;

namespace {

// How long the program may take, under load, to put a lost home's files back.
constexpr auto kSettle = 90s;

enum class Change { kHomeMadeAnew, kHomeMadeAnewHoldingAFile, kHomeEmptied, kFolderDeleted };

struct LossRow {
    const char* name;
    Change change;
};

void PrintTo(const LossRow& row, std::ostream* os) { *os << row.name; }

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string Describe(OrvaneWorld& world) { return world.DescribeTrayAndSides(); }

class ServerLoss : public ::testing::TestWithParam<LossRow> {};

TEST_P(ServerLoss, EveryLocalFileStaysAndGoesBackUnlessTheServerDeletedSomeItems) {
    const LossRow& row = GetParam();
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/sub/deep/c.txt", "c"}, {"/other/d.txt", "d"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    world.Local().Write("/local.txt", "made locally");
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    ASSERT_TRUE(world.Server().Find(kAccount, "/local.txt").has_value());

    testsupport::TreeImage expected = world.Local().Image();
    const std::string oldHome = world.Server().Account(kAccount).homeRef;
    LogCapture log;
    testserver::TestServer& server = world.Server();
    server.Stop();
    switch (row.change) {
        case Change::kHomeMadeAnew:
            server.RecreateHome(kAccount);
            break;
        case Change::kHomeMadeAnewHoldingAFile:
            server.RecreateHome(kAccount);
            server.PutFile(kAccount, "/sub/on the new home.txt", "put there by another user");
            expected["/sub/on the new home.txt"] = "file:put there by another user";
            break;
        case Change::kHomeEmptied:
            for (const testserver::TreeEntry& item : server.Tree(kAccount)) {
                if (item.path.find('/', 1) == std::string::npos) server.Remove(kAccount, item.path, true);
            }
            break;
        case Change::kFolderDeleted:
            server.Remove(kAccount, "/sub");
            for (auto it = expected.begin(); it != expected.end();) {
                it = it->first == "/sub" || it->first.rfind("/sub/", 0) == 0 ? expected.erase(it) : std::next(it);
            }
            break;
    }
    server.Start();
    server.ClearRequests();
    const std::string home = server.Account(kAccount).homeRef;
    ASSERT_EQ(home == oldHome, row.change == Change::kHomeEmptied || row.change == Change::kFolderDeleted);

    world.Local().Write("/after.txt", "made after the change");
    expected["/after.txt"] = "file:made after the change";
    ASSERT_TRUE(world.WaitBothEqual(expected, kSettle)) << Describe(world);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);

    // Every request went to the home the server names now: nothing was refused as gone.
    for (const testserver::LoggedRequest& request : server.Requests()) {
        EXPECT_NE(request.status, 404) << request.route << " " << request.path;
        for (const testserver::LoggedPart& part : request.parts) {
            if (part.name == "destination" && home != oldHome) {
                EXPECT_NE(part.content, oldHome) << "the old home";
            }
        }
    }
    const std::vector<std::string> lines = log.Lines();
    const bool lost = row.change != Change::kFolderDeleted;
    EXPECT_EQ(Logged(lines, "ThreadOfHome: operation 3 "), !lost) << "a local delete";
    if (!lost) {
        EXPECT_TRUE(Logged(lines, "ThreadOfHome: operation 3 '/sub'"));
    }
    // An emptied home tells the user once: the tray's second line while the files go up, a
    // notice and the log; a home made anew once too, with a notice of its own.
    const bool told = row.change == Change::kHomeEmptied;
    const bool madeAnew = home != oldHome;
    const std::vector<std::string> boxes = world.Shell().Boxes();
    const std::string notice = "提示: " + std::string(orvane::kServerContentsLostNotice);
    const std::string newHome = "提示: " + std::string(orvane::kHomeMadeAnewNotice);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), notice), told ? 1 : 0);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), newHome), madeAnew ? 1 : 0);
    EXPECT_EQ(Logged(lines, "/ '" + std::string(orvane::kServerContentsLostTray) + "'"), told);
    EXPECT_EQ(Logged(lines, "the server no longer shows the sync folder's contents"), told);
    EXPECT_EQ(Logged(lines, "the server's home folder was made anew"), madeAnew);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); })) << Describe(world);
    EXPECT_EQ(world.Exit(), 0);
}

const LossRow kRows[] = {
    {"home_made_anew_after_a_restart", Change::kHomeMadeAnew},
    {"home_made_anew_holding_a_file", Change::kHomeMadeAnewHoldingAFile},
    {"same_home_emptied", Change::kHomeEmptied},
    {"one_folder_among_several_deleted", Change::kFolderDeleted},
};

INSTANTIATE_TEST_SUITE_P(Rows, ServerLoss, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The home made anew while the program runs (the server forgot the account and made it
// again): the first call after it meets a lost session, and the login again names the new
// home. That refusal leads at once to the inventory's own login and listing, so the new home
// is taken in at that poll, not the one after it; the tray never says the server cannot be
// reached meanwhile, and the user is told of the new home once. The call that finds it is
// the next poll's listing, or the look of a run a local change starts before that poll.
struct HomeAnewRow {
    const char* name;
    bool localChangeFirst;  // a local file made right after the change starts a run
};

void PrintTo(const HomeAnewRow& row, std::ostream* os) { *os << row.name; }

class ServerLossWhileRunning : public ::testing::TestWithParam<HomeAnewRow> {};

TEST_P(ServerLossWhileRunning, AHomeMadeAnewIsTakenInAtThePollThatFindsIt) {
    const HomeAnewRow& row = GetParam();
    // A poll period long enough that the poll after the one that finds the change falls
    // well outside the wait below, even under load.
    constexpr auto kPoll = 30s;
    constexpr auto kWithinAPoll = kPoll + 15s;
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}}, {{"/local.txt", "made locally"}});
    world.SetServerPollMs(static_cast<std::uint32_t>(std::chrono::milliseconds(kPoll).count()));
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    testsupport::TreeImage expected = world.Local().Image();
    testserver::TestServer& server = world.Server();
    const std::string oldHome = server.Account(kAccount).homeRef;
    LogCapture log;
    // The change comes just after a poll's listing: the next poll is the one that finds it.
    server.ClearRequests();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !server.Requests("allChildNodes").empty(); }, kWithinAPoll))
        << Describe(world);
    server.ClearRequests();

    const auto changed = std::chrono::steady_clock::now();
    server.RecreateHome(kAccount);
    const std::string home = server.Account(kAccount).homeRef;
    ASSERT_NE(home, oldHome);
    if (row.localChangeFirst) {
        world.Local().Write("/made after.txt", "made after the change");
        expected = world.Local().Image();
    }
    // Every file on the new home within a poll period of the change; the tray is looked at
    // throughout.
    std::vector<std::string> unreachable;
    const auto onTheNewHome = [&] {
        const HeadlessTray::State tray = world.Tray().Snapshot();
        if (tray.tooltipKey == "Nuvet云盘 无法访问服务器") unreachable.push_back(tray.tooltipDetailKey);
        return world.Remote().Image() == expected;
    };
    ASSERT_TRUE(testsupport::WaitUntil(onTheNewHome, kWithinAPoll))
        << "not on the new home within a poll period\n" << Describe(world);
    const HeadlessTray::State atThatMoment = world.Tray().Snapshot();
    EXPECT_NE(atThatMoment.tooltipKey, "Nuvet云盘 无法访问服务器") << Describe(world);
    EXPECT_LT(std::chrono::steady_clock::now() - changed, kWithinAPoll);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); })) << Describe(world);
    EXPECT_TRUE(unreachable.empty()) << "the tray said the server cannot be reached: " << unreachable.front();

    const std::vector<std::string> lines = log.Lines();
    // However short the moment, the tray never showed it (the tray logs each text it shows).
    EXPECT_FALSE(Logged(lines, "tooltip 'Nuvet云盘 无法访问服务器'")) << Describe(world);
    EXPECT_TRUE(Logged(lines, "logging in again named another home folder"));
    EXPECT_FALSE(Logged(lines, "ThreadOfHome: operation 3 ")) << "a local delete";
    const std::vector<std::string> boxes = world.Shell().Boxes();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "提示: " + std::string(orvane::kHomeMadeAnewNotice)), 1);
    // Nothing went to the old home, and only the login again and the inventory's own login
    // were made.
    std::size_t logins = 0;
    for (const testserver::LoggedRequest& request : server.Requests()) {
        logins += request.route == "login";
        for (const testserver::LoggedPart& part : request.parts) {
            if (part.name == "destination") {
                EXPECT_NE(part.content, oldHome) << "the old home";
            }
        }
    }
    EXPECT_LE(logins, 2u);
    EXPECT_EQ(world.Exit(), 0);
}

const HomeAnewRow kHomeAnewRows[] = {
    {"found_by_the_poll", false},
    {"found_by_the_look_of_a_run_a_local_change_starts", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, ServerLossWhileRunning, ::testing::ValuesIn(kHomeAnewRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that takes every upload but lists the home empty at every poll (a lost index):
// the first empty listing puts the files back once and tells the user once; every later
// one holds them (the program is not in step, the tray says why) until a listing shows
// items again. A file made meanwhile goes up once too.
TEST(EmptyListingAtEveryPoll, EachFileGoesUpOnceAndTheUserIsToldOnce) {
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/c.txt", "c"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testserver::TestServer& server = world.Server();
    LogCapture log;
    server.ClearRequests();
    server.ListHomeEmpty(kAccount, true);

    // The name of every file each upload carried (its last part, as the program sends it).
    const auto uploads = [&server] { return UploadsByName(server); };
    const auto listings = [&server] { return server.Requests("allChildNodes").size(); };
    const auto sentOnce = [&](const std::vector<std::string>& files) {
        const std::map<std::string, int> sent = uploads();
        return std::all_of(files.begin(), files.end(), [&](const std::string& f) { return sent.count(f) != 0; });
    };
    const std::vector<std::string> files = {"/a.txt", "/b.txt", "/c.txt"};
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sentOnce(files); }, kSettle)) << Describe(world);
    // Five polls more (each lists the home at least once).
    std::size_t seen = listings();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return listings() >= seen + 5; }, kSettle)) << Describe(world);
    world.Local().Write("/new.txt", "made while the home lists nothing");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sentOnce({"/new.txt"}); }, kSettle)) << Describe(world);
    seen = listings();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return listings() >= seen + 5; }, kSettle)) << Describe(world);

    const std::map<std::string, int> sent = uploads();
    for (const char* file : {"/a.txt", "/b.txt", "/c.txt", "/new.txt"}) {
        const auto it = sent.find(file);
        EXPECT_EQ(it == sent.end() ? 0 : it->second, 1) << file;
    }
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_TRUE(server.Requests("delete").empty());
    const std::vector<std::string> boxes = world.Shell().Boxes();
    const std::string notice = "提示: " + std::string(orvane::kServerContentsLostNotice);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), notice), 1);
    EXPECT_FALSE(world.TrayShowsInSync()) << Describe(world);
    EXPECT_TRUE(world.Tray().Snapshot().tooltipDetailKey == orvane::kServerContentsLostTray) << Describe(world);
    EXPECT_EQ(world.Local().Image().size(), 5u) << "every local file stays";

    // The home lists its items again: the program is in step without sending anything.
    server.ClearRequests();
    server.ListHomeEmpty(kAccount, false);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); })) << Describe(world);
    EXPECT_TRUE(server.Requests("upload").empty());
    EXPECT_EQ(world.Exit(), 0);
}

// A home that flaps, as a security review found two servers do: one that takes every
// upload but lists the home empty during every other period, and one that names a new,
// empty home at each login and refuses the next listing, so that the program logs in
// again. Five periods of either (a period: a few polls of the program's short poll, for
// the minutes of the review): each file goes up at most once, the user is told at most
// once, nothing is deleted on either side.
enum class Flap { kEmptyEveryOtherPeriod, kNewEmptyHomeAtEachLogin };

struct FlapRow {
    const char* name;
    Flap flap;
};

void PrintTo(const FlapRow& row, std::ostream* os) { *os << row.name; }

class HomeThatFlaps : public ::testing::TestWithParam<FlapRow> {};

TEST_P(HomeThatFlaps, EachFileGoesUpAtMostOnceAndTheUserIsToldAtMostOnce) {
    const FlapRow& row = GetParam();
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/c.txt", "c"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testserver::TestServer& server = world.Server();
    LogCapture log;
    server.ClearRequests();
    const auto uploads = [&server] { return UploadsByName(server); };
    // One period: the home listed three times (for homes named anew, three logins or listings).
    const auto period = [&] {
        if (row.flap == Flap::kEmptyEveryOtherPeriod) {
            const std::size_t seen = server.Requests("allChildNodes").size();
            return testsupport::WaitUntil([&] { return server.Requests("allChildNodes").size() >= seen + 3; },
                                          kSettle);
        }
        // Logins and listings: once the items are held the program makes no other call,
        // and such a server then answers its listings.
        const auto calls = [&server] { return server.Requests("login").size() + server.Requests("allChildNodes").size(); };
        const std::size_t seen = calls();
        return testsupport::WaitUntil([&] { return calls() >= seen + 3; }, kSettle);
    };
    std::size_t files = 3;
    if (row.flap == Flap::kNewEmptyHomeAtEachLogin) {
        server.SetSessionQuirk(testserver::SessionQuirk::LoginMakesHomeAnewListingRefused);
        server.DropSessions();
        // Once the items went up to the first new home, a local file is made: it goes up
        // once too, and is held with them at the next home.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return uploads().size() >= 3; }, kSettle)) << Describe(world);
        world.Local().Write("/new.txt", "made after the put-back");
        ++files;
    }
    for (int i = 0; i < 5; ++i) {
        if (row.flap == Flap::kEmptyEveryOtherPeriod) server.ListHomeEmpty(kAccount, i % 2 == 0);
        ASSERT_TRUE(period()) << "period " << i << "\n" << Describe(world);
    }

    std::string routes;
    for (const testserver::LoggedRequest& request : server.Requests()) {
        routes += request.route + ":" + std::to_string(request.status) + " ";
    }
    const std::map<std::string, int> sent = uploads();
    for (const auto& [file, count] : sent) EXPECT_LE(count, 1) << file << "\n" << routes;
    // The first empty listing put them back, once (and a file made meanwhile went up once).
    EXPECT_EQ(sent.size(), files) << testing::PrintToString(sent) << "\n" << routes;
    EXPECT_TRUE(server.Requests("delete").empty());
    const std::vector<std::string> boxes = world.Shell().Boxes();
    const auto told = [&boxes](std::string_view notice) {
        return std::count(boxes.begin(), boxes.end(), "提示: " + std::string(notice));
    };
    EXPECT_EQ(told(orvane::kServerContentsLostNotice) + told(orvane::kHomeMadeAnewNotice), 1)
        << testing::PrintToString(boxes);
    EXPECT_EQ(world.Local().Image().size(), files + 1) << "every local file stays";
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("ThreadOfHome: operation 3 "), std::string::npos) << line;
    }
    server.SetSessionQuirk(testserver::SessionQuirk::None);
    server.ListHomeEmpty(kAccount, false);
    EXPECT_EQ(world.Exit(), 0);
}

const FlapRow kFlapRows[] = {
    {"home_listed_empty_every_other_period", Flap::kEmptyEveryOtherPeriod},
    {"new_empty_home_at_each_login", Flap::kNewEmptyHomeAtEachLogin},
};

INSTANTIATE_TEST_SUITE_P(Rows, HomeThatFlaps, ::testing::ValuesIn(kFlapRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A put-back whose first run sends nothing (the server refuses every upload and every new
// folder for a while) is still due: once the server takes them again, every file goes up,
// each once, and the program is in step. Nothing is deleted on either side.
TEST(PutBackRefused, TheFilesGoUpOnceTheServerTakesThemAgain) {
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}, {"/c.txt", "c"}}, {});
    world.SetServerPollMs(500);
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    const testsupport::TreeImage expected = world.Local().Image();
    testserver::TestServer& server = world.Server();
    server.Stop();
    for (const testserver::TreeEntry& item : server.Tree(kAccount)) {
        if (item.path.find('/', 1) == std::string::npos) server.Remove(kAccount, item.path, true);
    }
    for (const char* route : {"upload", "createFolder", "appcreateFolder"}) {
        testserver::Fault refused;
        refused.route = route;
        refused.status = 503;
        refused.count = testserver::kEveryRequest;
        server.InjectFault(refused);
    }
    server.Start();
    server.ClearRequests();

    // The file names each upload the server answered with `status` carried.
    const auto uploaded = [&server](int status) {
        std::map<std::string, int> sent;
        for (const testserver::LoggedRequest& request : server.Requests("upload")) {
            if (request.status != status) continue;
            for (const testserver::LoggedPart& part : request.parts) {
                if (part.name == "Filedata") ++sent[part.filename];
            }
        }
        return sent;
    };
    // The put-back's run met the refusals, and two polls listed the home empty after that.
    std::uint64_t refusedBy = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const std::map<std::string, int> refused = uploaded(503);
            if (refused.count("/a.txt") == 0 || refused.count("/c.txt") == 0) return false;
            if (refusedBy == 0) refusedBy = server.LatestRequest();
            std::size_t later = 0;
            for (const testserver::LoggedRequest& request : server.Requests("allChildNodes")) {
                if (request.seq > refusedBy) ++later;
            }
            return later >= 2;
        },
        kSettle))
        << Describe(world);
    EXPECT_TRUE(uploaded(200).empty());
    EXPECT_FALSE(world.TrayShowsInSync()) << Describe(world);
    server.ClearFaults();

    ASSERT_TRUE(world.WaitBothEqual(expected, kSettle)) << Describe(world);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return world.TrayShowsInSync(); })) << Describe(world);
    const std::map<std::string, int> sent = uploaded(200);
    for (const char* file : {"/a.txt", "/b.txt", "/c.txt"}) {
        const auto it = sent.find(file);
        EXPECT_EQ(it == sent.end() ? 0 : it->second, 1) << file;
    }
    EXPECT_TRUE(server.Requests("delete").empty());
    EXPECT_EQ(world.Local().Image(), expected);
    EXPECT_EQ(world.Exit(), 0);
}

// A home made anew while the program was not running, holding another user's file by the
// time it starts, is not taken as the server's delete of every synchronised item: not with
// the state this version writes (the home's reference and the items' references), and not
// with a state file of the last version (no home reference, no item references), which is
// synchronised as at a first synchronisation whatever the new home holds: a place proves
// nothing, so an empty folder of a synchronised folder's name or an identical copy of a
// synchronised file deletes nothing either. The user hears of a home made anew unless
// such an item makes it look like the same home (an upgrade of a state of the last version
// meets the home it was made against in just that way). A state as the version before
// last wrote it (the home's reference on the root, none on the items, no folder identity)
// that meets the same home, unchanged, is told nothing: the root's reference proves the
// home; its first cycle is a first synchronisation, which deletes nothing.
enum class NewHomeHolds { kANewFile, kAFolderOfASynchronisedName, kAnIdenticalCopy, kTheSameHomeUnchanged };
enum class StateWritten { kByThisVersion, kByTheLastVersion, kByTheVersionBeforeLast };

struct StoppedRow {
    const char* name;
    StateWritten state;
    NewHomeHolds holds;
    bool toldOfAHomeMadeAnew;
};

void PrintTo(const StoppedRow& row, std::ostream* os) { *os << row.name; }

class ServerLossWhileNotRunning : public ::testing::TestWithParam<StoppedRow> {};

// The state file as the last version wrote it: no "N" on the root, every item's "N" empty.
void WriteAsTheLastVersion(const std::filesystem::path& tracer) {
    std::string text = testsupport::ReadFile(tracer);
    const std::size_t root = text.find("<Orvane N=\"");
    ASSERT_NE(root, std::string::npos);
    text.erase(root + 7, text.find('>', root) - root - 7);
    for (std::size_t at = text.find(" N=\""); at != std::string::npos; at = text.find(" N=\"", at + 5)) {
        text.erase(at + 4, text.find('"', at + 4) - at - 4);
    }
    ASSERT_EQ(text.find("SpacesStore"), std::string::npos) << text;
    testsupport::WriteFile(tracer, text);
}

// The state file as the version before last wrote it: the home's "N" on the root, every
// item's "N" empty, no folder identity.
void WriteAsTheVersionBeforeLast(const std::filesystem::path& tracer) {
    std::string text = testsupport::ReadFile(tracer);
    const std::size_t root = text.find("<Orvane N=\"");
    ASSERT_NE(root, std::string::npos);
    const std::size_t rootEnd = text.find('>', root);
    const std::size_t homeEnd = text.find('"', root + 11);
    // The root keeps only its home reference.
    text.erase(homeEnd + 1, rootEnd - homeEnd - 1);
    for (std::size_t at = text.find(" N=\"", text.find('>', root)); at != std::string::npos;
         at = text.find(" N=\"", at + 5)) {
        text.erase(at + 4, text.find('"', at + 4) - at - 4);
    }
    ASSERT_EQ(text.find("Folder"), std::string::npos) << text;
    testsupport::WriteFile(tracer, text);
}

TEST_P(ServerLossWhileNotRunning, AHomeMadeAnewMeanwhileIsSynchronisedAsAtAFirstSynchronisation) {
    const StoppedRow& row = GetParam();
    OrvaneWorld world({{"/a.txt", "a"}, {"/sub/b.txt", "b"}}, {{"/local.txt", "made locally"}});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);
    testsupport::TreeImage expected = world.Local().Image();
    EXPECT_EQ(expected.size(), 4u);
    ASSERT_EQ(world.Exit(), 0);
    const std::string oldHome = world.Server().Account(kAccount).homeRef;
    const std::string state = testsupport::ReadFile(world.TracerFile());
    EXPECT_NE(state.find("<Orvane N=\"" + oldHome + "\" "), std::string::npos);
    // Every item keeps its server item's reference.
    const std::optional<testserver::TreeEntry> b = world.Server().Find(kAccount, "/sub/b.txt");
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(state.find(" N=\"" + b->ref + "\""), std::string::npos) << state;
    if (row.state == StateWritten::kByTheLastVersion) WriteAsTheLastVersion(world.TracerFile());
    if (row.state == StateWritten::kByTheVersionBeforeLast) WriteAsTheVersionBeforeLast(world.TracerFile());

    testserver::TestServer& server = world.Server();
    if (row.holds != NewHomeHolds::kTheSameHomeUnchanged) server.RecreateHome(kAccount);
    switch (row.holds) {
        case NewHomeHolds::kANewFile:
            server.PutFile(kAccount, "/welcome.txt", "welcome to the new home");
            expected["/welcome.txt"] = "file:welcome to the new home";
            break;
        case NewHomeHolds::kAFolderOfASynchronisedName:
            server.MakeFolder(kAccount, "/sub");
            server.PutFile(kAccount, "/welcome.txt", "welcome to the new home");
            expected["/welcome.txt"] = "file:welcome to the new home";
            break;
        case NewHomeHolds::kAnIdenticalCopy:
            server.PutFile(kAccount, "/a.txt", "a");
            break;
        case NewHomeHolds::kTheSameHomeUnchanged:
            ASSERT_EQ(server.Account(kAccount).homeRef, oldHome);
            break;
    }
    const std::string home = server.Account(kAccount).homeRef;
    LogCapture log;
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitBothEqual(expected, kSettle)) << Describe(world);
    ASSERT_TRUE(world.WaitInSync(kSettle)) << Describe(world);
    EXPECT_FALSE(Logged(log.Lines(), "ThreadOfHome: operation 3 ")) << "a local delete";
    EXPECT_TRUE(server.Requests("delete").empty()) << "a server delete";
    const std::vector<std::string> boxes = world.Shell().Boxes();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "提示: " + std::string(orvane::kHomeMadeAnewNotice)),
              row.toldOfAHomeMadeAnew ? 1 : 0);
    EXPECT_EQ(world.Exit(), 0);
    // The state saved after that first cycle carries the new home's references: from now on
    // it is judged by them.
    const std::string saved = testsupport::ReadFile(world.TracerFile());
    EXPECT_NE(saved.find("<Orvane N=\"" + home + "\" "), std::string::npos);
    const std::optional<testserver::TreeEntry> newB = server.Find(kAccount, "/sub/b.txt");
    ASSERT_TRUE(newB.has_value());
    EXPECT_NE(saved.find(" N=\"" + newB->ref + "\""), std::string::npos) << saved;
}

const StoppedRow kStoppedRows[] = {
    {"state_of_this_version", StateWritten::kByThisVersion, NewHomeHolds::kANewFile, true},
    {"state_of_the_last_version_without_references", StateWritten::kByTheLastVersion, NewHomeHolds::kANewFile, true},
    {"state_of_the_last_version_home_holding_a_folder_of_a_synchronised_name", StateWritten::kByTheLastVersion,
     NewHomeHolds::kAFolderOfASynchronisedName, false},
    {"state_of_the_last_version_home_holding_an_identical_copy", StateWritten::kByTheLastVersion,
     NewHomeHolds::kAnIdenticalCopy, false},
    {"state_of_the_version_before_last_the_same_home", StateWritten::kByTheVersionBeforeLast,
     NewHomeHolds::kTheSameHomeUnchanged, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ServerLossWhileNotRunning, ::testing::ValuesIn(kStoppedRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The local versions the program keeps as conflict copies are told at the end of the run
// that made them, whatever else the user was told: at a start after a home made anew that
// holds another version of a local file that changed meanwhile (the login's one notice of
// the new home comes too), and again at a later run of the same login, once for all the
// copies of that run. The notice names the copy (or the count and the first copy).
TEST(ConflictCopies, EachRunThatKeepsLocalVersionsAsCopiesSaysSoOnce) {
    OrvaneWorld world({{"/a.txt", "a"}, {"/b.txt", "b"}, {"/c.txt", "c"}}, {});
    ASSERT_TRUE(world.Start());
    ASSERT_TRUE(world.WaitInSync()) << Describe(world);

    // The home made anew while the program was not running: another user put another
    // version of a.txt there, and the local a.txt was edited meanwhile.
    ASSERT_EQ(world.Exit(), 0);
    testserver::TestServer& server = world.Server();
    server.RecreateHome(kAccount);
    server.PutFile(kAccount, "/a.txt", "another user's a");
    world.Local().Write("/a.txt", "my newer a");
    ASSERT_TRUE(world.Start());

    // The copies of `path` on the local side (the versions set aside beside it).
    const auto copiesOf = [&world](const std::string& path) {
        std::vector<std::string> copies;
        for (const auto& [item, value] : world.Local().Image()) {
            if (item.rfind(path + ".冲突备份.", 0) == 0) copies.push_back(item);
        }
        return copies;
    };
    const auto boxesWith = [&world](const std::string& text) {
        const std::vector<std::string> boxes = world.Shell().Boxes();
        return static_cast<std::size_t>(std::count(boxes.begin(), boxes.end(), "提示: " + text));
    };
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            const TreeImage local = world.Local().Image();
            return local == world.Remote().Image() && copiesOf("/a.txt").size() == 1 &&
                   local.at("/a.txt") == "file:another user's a" && world.Window()->InStep();
        },
        kSettle))
        << Describe(world);
    const std::string firstCopy = copiesOf("/a.txt").front();
    EXPECT_EQ(world.Local().Image().at(firstCopy), "file:my newer a");
    EXPECT_EQ(boxesWith(std::string(orvane::kHomeMadeAnewNotice)), 1u);
    EXPECT_EQ(boxesWith(FormatBoxText(orvane::kConflictCopyNotice, {firstCopy})), 1u) << Describe(world);

    // A later run of the same login: b.txt and c.txt changed on both sides while paused.
    ASSERT_TRUE(world.SendByte(5));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return world.App()->SuspendEvent().IsSet(); }));
    for (const std::string path : {"/b.txt", "/c.txt"}) {
        world.Local().Write(path, "local " + path);
        world.Remote().Write(path, "server " + path);
    }
    ASSERT_TRUE(world.SendByte(6));
    ASSERT_TRUE(world.WaitCycleEnd(
        [&] {
            return world.Local().Image() == world.Remote().Image() && copiesOf("/b.txt").size() == 1 &&
                   copiesOf("/c.txt").size() == 1 && world.Window()->InStep();
        },
        kSettle))
        << Describe(world);
    const std::string secondRunFirst = std::min(copiesOf("/b.txt").front(), copiesOf("/c.txt").front());
    const std::string secondRunSecond = std::max(copiesOf("/b.txt").front(), copiesOf("/c.txt").front());
    const std::size_t told =
        boxesWith(FormatBoxText(orvane::kConflictCopiesNotice, {"2", secondRunFirst})) +
        boxesWith(FormatBoxText(orvane::kConflictCopiesNotice, {"2", secondRunSecond}));
    EXPECT_EQ(told, 1u) << "one notice for both copies of the run";
    EXPECT_EQ(boxesWith(FormatBoxText(orvane::kConflictCopyNotice, {firstCopy})), 1u) << "the first run's, once";
    EXPECT_EQ(world.Exit(), 0);
}
