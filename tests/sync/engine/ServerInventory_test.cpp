// The server inventory's login: an outage is tried again at the next poll, a refused
// certificate is not (it would fail the same way) until the next login starts the poll.
// Its listing is handed over whole: a take never meets a listing under way nor finds an
// emptied tree.
#include <gtest/gtest.h>

#include <algorithm>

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
    void KillServerPoll() override { ++kills; }
    void ArmServerPoll() override { ++arms; }
    void SaveServerListing(const FileNode&) override {}

    std::vector<bool> results;
    int kills = 0;
    int arms = 0;
};

TEST(ServerInventoryTest, ARefusedCertificateIsNoOutageToRetry) {
    const testsupport::Sandbox sandbox;
    testsupport::TlsResponder server(testsupport::TestAuthority::SelfSigned("other.example"), "");
    const std::string address = "127.0.0.1:" + std::to_string(server.Port()) + "/dravik";
    struct Case {
        const char* name;
        std::string url;
        std::uint32_t state;  // the login state the pass leaves
        int arms;             // the poll armed again
    };
    const Case cases[] = {
        {"refused certificate", "https://" + address, 0, 0},
        {"no answer (plain text to a TLS port)", "http://" + address, 1, 1},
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
        EXPECT_EQ(1, window.kills) << c.name;
        EXPECT_EQ(c.arms, window.arms) << c.name;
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
    const testsupport::Sandbox sandbox;
    testserver::ServerOptions options;
    options.dataDir = sandbox.Dir("server-data");
    options.users = {{"alice", "secret"}};
    testserver::TestServer server(options);
    server.Start();
    server.PutFile("alice", "/a.txt", "alpha");

    g_bNetworkUp = true;
    SyncApp app;
    InventoryWindow window;
    window.serverState = 1;
    CWebCloud cloud(&app.WaiterTree);
    ASSERT_TRUE(cloud.SetServerAddress(server.BaseUrl() + "/dravik"));
    app.mainWindow = &window;
    app.webCloud = &cloud;
    CThreadOfServer inventory(&app, &app.WaiterTree);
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

}  // namespace
