// The server inventory's login: an outage is tried again at the next poll, a refused
// certificate is not (it would fail the same way) until the next login starts the poll.
// Its listing is handed over whole: a take never meets a listing under way nor finds an
// emptied tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "CommitTestSupport.h"
#include "support/sandbox.h"
#include "support/tlsresponder.h"
#include "support/wait.h"
#include "sync/engine/ThreadOfServer.h"
#include "sync/net/WebCloud.h"
#include "testserver/TestServer.h"

using namespace committest;

namespace {

const auto* const kQuitEnvironment = ::testing::AddGlobalTestEnvironment(new QuitEventEnvironment);

class InventoryWindow : public RecordingWindow, public ServerInventoryHost {
public:
    bool LoginCredentials(std::u16string& account, std::u16string& password) override {
        account = u"alice";
        password = u"secret";
        return true;
    }
    void OnLoginResult(bool success) override { results.push_back(success); }
    void SaveServerListing(const FileNode&) override {}
    // Records, with each end of a pass, whether the inventory read as idle then.
    bool PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message == WM_SERVER_LISTING_END && inventory != nullptr) {
            std::lock_guard<std::mutex> hold(endsLock);
            ends.push_back({wParam == 1, inventory->doneEvent.IsSet()});
        }
        return RecordingWindow::PostMessage(message, wParam, lParam);
    }
    struct End {
        bool byItself = false;
        bool idle = false;
        bool operator==(const End&) const = default;
    };
    std::vector<End> Ends() {
        std::lock_guard<std::mutex> hold(endsLock);
        return ends;
    }

    std::vector<bool> results;
    CThreadOfServer* inventory = nullptr;
    std::mutex endsLock;
    std::vector<End> ends;
};

// An inventory (not started) against a test server whose account "alice" holds "/a.txt",
// with the window's login wanted and the network up.
struct InventoryWorld {
    static testserver::ServerOptions Options(const testsupport::Sandbox& box) {
        testserver::ServerOptions options;
        options.dataDir = box.Dir("server-data");
        options.users = {{"alice", "secret"}};
        return options;
    }
    InventoryWorld() {
        server.Start();
        server.PutFile("alice", "/a.txt", "alpha");
        g_bNetworkUp = true;
        window.serverState = 1;
        addressTaken = cloud.SetServerAddress(server.BaseUrl() + "/dravik");
        app.mainWindow = &window;
        app.webCloud = &cloud;
        window.inventory = &inventory;
    }

    const testsupport::Sandbox sandbox;
    testserver::TestServer server{Options(sandbox)};
    SyncApp app;
    InventoryWindow window;
    CWebCloud cloud{&app.WaiterTree};
    bool addressTaken = false;
    CThreadOfServer inventory{&app, &app.WaiterTree};  // last: its thread ends first
};

TEST(ServerInventoryTest, ARefusedCertificateIsNoOutageToRetry) {
    const testsupport::Sandbox sandbox;
    testsupport::TlsResponder server(testsupport::TestAuthority::SelfSigned("other.example"), "");
    const std::string address = "127.0.0.1:" + std::to_string(server.Port()) + "/dravik";
    struct Case {
        const char* name;
        std::string url;
        std::uint32_t state;  // the login state the pass leaves (0: no poll until the next login)
    };
    const Case cases[] = {
        {"refused certificate", "https://" + address, 0},
        {"no answer (plain text to a TLS port)", "http://" + address, 1},
    };
    for (const Case& c : cases) {
        g_bNetworkUp = true;
        SyncApp app;
        InventoryWindow window;
        window.serverState = 1;
        CWebCloud cloud(&app.WaiterTree);
        ASSERT_TRUE(cloud.SetServerAddress(c.url)) << c.name;
        app.mainWindow = &window;
        app.webCloud = &cloud;
        CThreadOfServer inventory(&app, &app.WaiterTree);
        inventory.app = &app;
        inventory.tree = &app.WaiterTree;

        EXPECT_EQ(0u, inventory.ServerThreadOnRun()) << c.name;
        EXPECT_EQ(std::vector<bool>{false}, window.results) << c.name;
        EXPECT_EQ(c.state, window.serverState.load()) << c.name;
        EXPECT_TRUE(inventory.EndedByItself()) << c.name;
    }
    EXPECT_TRUE(server.Requests().empty());
}

// The main window takes the waiting listing when an inventory's message arrives, and a
// poll may start the next inventory before that. A take while the next inventory is held
// at the server gets the finished listing whole; two listings handed over before either
// message is served leave the newer one to the first message and nothing (never an empty
// home) to the second; a rescan's drop leaves a late message nothing to take.
TEST(ServerInventoryTest, AWaitingListingIsTakenWholeWhateverTheNextInventoryDoes) {
    using Take = SyncApp::ListingTake;
    InventoryWorld world;
    ASSERT_TRUE(world.addressTaken);
    testserver::TestServer& server = world.server;
    SyncApp& app = world.app;
    InventoryWindow& window = world.window;
    CThreadOfServer& inventory = world.inventory;
    inventory.Start();

    // True once `messages` listings were announced and the inventory is idle again.
    const auto inventoryDone = [&](std::size_t messages) {
        return testsupport::WaitUntil(
            [&] { return window.Of(WM_ALPHA_CONFORM).size() >= messages && inventory.doneEvent.IsSet(); });
    };
    const auto names = [](const FileNode& tree) {
        std::vector<std::string> out;
        for (const auto& child : tree.children) out.push_back(child->data->name);
        std::sort(out.begin(), out.end());
        return out;
    };
    using Names = std::vector<std::string>;

    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(inventoryDone(1));
    EXPECT_TRUE(app.ServerListingWaits());

    // The next inventory is held in its listing request while the first message is served.
    server.PutFile("alice", "/b.txt", "beta");
    testserver::Fault hold;
    hold.route = "allChildNodes";
    hold.kind = testserver::FaultKind::Delay;
    hold.delay = std::chrono::seconds(120);
    server.InjectFault(hold);
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.InFlight("allChildNodes") == 1; }));
    FileNode serverTree(SyncFileInfo("Server"));
    EXPECT_EQ(Take::kTaken, app.TakeServerListing(serverTree));
    EXPECT_EQ((Names{"a.txt"}), names(serverTree));
    EXPECT_FALSE(app.ServerListingWaits());
    server.ReleaseDelays();
    ASSERT_TRUE(inventoryDone(2));
    EXPECT_EQ(Take::kTaken, app.TakeServerListing(serverTree));
    EXPECT_EQ((Names{"a.txt", "b.txt"}), names(serverTree));

    // Two listings handed over before either message is served: the first message takes
    // the newer one, the second finds it taken and leaves the cycle's tree as it is.
    server.PutFile("alice", "/c.txt", "gamma");
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(inventoryDone(3));
    server.PutFile("alice", "/d.txt", "delta");
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(inventoryDone(4));
    EXPECT_EQ(Take::kTaken, app.TakeServerListing(serverTree));
    EXPECT_EQ((Names{"a.txt", "b.txt", "c.txt", "d.txt"}), names(serverTree));
    EXPECT_EQ(Take::kTakenBefore, app.TakeServerListing(serverTree));
    EXPECT_EQ((Names{"a.txt", "b.txt", "c.txt", "d.txt"}), names(serverTree));

    // A rescan drops the listing that waits: the message that announced it finds nothing,
    // and nothing counts as taken until the rescan's own listing is.
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(inventoryDone(5));
    app.DropServerListing();
    FileNode untouched(SyncFileInfo("Server"));
    EXPECT_EQ(Take::kNone, app.TakeServerListing(untouched));
    EXPECT_TRUE(untouched.children.empty());
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(inventoryDone(6));
    EXPECT_EQ(Take::kTaken, app.TakeServerListing(untouched));
    EXPECT_EQ((Names{"a.txt", "b.txt", "c.txt", "d.txt"}), names(untouched));
}

// Every pass tells the window that it ended, once the thread reads as idle, however it
// ended: a listing made, a listing that failed, a listing broken off at a checkpoint. The
// window keeps the poll from that; the thread never arms or kills it.
TEST(ServerInventoryTest, EveryPassEndsWithItsEndToldWhileTheThreadIsIdle) {
    InventoryWorld world;
    ASSERT_TRUE(world.addressTaken);
    testserver::TestServer& server = world.server;
    InventoryWindow& window = world.window;
    CThreadOfServer& inventory = world.inventory;
    inventory.Start();
    using End = InventoryWindow::End;
    const auto endsAre = [&](std::size_t count) {
        return testsupport::WaitUntil([&] { return window.Ends().size() >= count; }) && window.Ends().size() == count;
    };

    // A listing made.
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(endsAre(1));
    EXPECT_EQ(window.Of(WM_ALPHA_CONFORM).size(), 1u);

    // A listing the server refuses.
    testserver::Fault refuse;
    refuse.route = "allChildNodes";
    refuse.status = 500;
    server.InjectFault(refuse);
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(endsAre(2));
    EXPECT_EQ(window.Of(WM_ALPHA_CONFORM).size(), 1u);

    // A listing broken off while the server holds it.
    testserver::Fault hold;
    hold.route = "allChildNodes";
    hold.kind = testserver::FaultKind::Delay;
    hold.delay = std::chrono::minutes(5);
    server.InjectFault(hold);
    inventory.PostCommand(THREAD_CMD_RUN);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.InFlight("allChildNodes") == 1; }));
    inventory.breakEvent.Set();
    const bool brokenOff = endsAre(3);
    server.ReleaseDelays();
    ASSERT_TRUE(brokenOff);
    EXPECT_EQ(window.Of(WM_ALPHA_CONFORM).size(), 1u);

    EXPECT_EQ(window.Ends(), (std::vector<End>{{true, true}, {true, true}, {false, true}}));
    EXPECT_EQ(window.serverState.load(), 2u);
}

}  // namespace
