// Every include of the product and its tests follows the direction of dependencies, and
// the checker itself catches the edges that once ran the wrong way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "IncludeRules.h"

namespace {

// Formats each violation as file:line: "target": why, one per line, so a failed expectation prints
// every refused edge at once; with no violations it returns an empty string.
std::string Describe(const std::vector<layout::Violation>& found) {
    std::ostringstream out;
    for (const auto& v : found) out << v.file << ":" << v.line << ": \"" << v.target << "\": " << v.why << "\n";
    return out.str();
}

// Runs the checker over the real source tree, whose root comes from the environment, so the test
// fails rather than passes when the tree is missing or barely scanned.
TEST(Layout, ProductIncludesRunOneWay) {
    const char* root = std::getenv("DRAVIK_SOURCE_DIR");
    // getenv gives null when the variable is unset; the fatal assertion stops here instead of
    // handing a null root to the scan.
    ASSERT_NE(root, nullptr) << "DRAVIK_SOURCE_DIR names the source tree";
    // Collects the includes found under root, each with its including file, line, written target
    // and resolved path.
    const auto includes = layout::ScanProduct(root);
    // A scan that found almost nothing would give Check nothing to refuse and let the next
    // expectation pass on no evidence, so at least 101 includes are required.
    ASSERT_GT(includes.size(), 100u) << "the scan found the product sources";
    const auto found = layout::Check(includes);
    // Non-fatal, so the coverage check below still runs; on failure Describe lists each wrong-way
    // edge.
    EXPECT_TRUE(found.empty()) << Describe(found);
    // rfind(prefix, 0) == 0 can only match at position 0, so it is a prefix test. The lambda looks
    // for one include written in a test under tests/sync/net that resolved into tests/support,
    // which shows the scan reads test sources and resolves their includes, not only product files.
    const bool testsScanned = std::any_of(includes.begin(), includes.end(), [](const layout::QuotedInclude& inc) {
        return inc.file.rfind("tests/sync/net/", 0) == 0 && inc.resolved.rfind("tests/support/", 0) == 0;
    });
    EXPECT_TRUE(testsScanned) << "the scan follows the tests' includes into tests/support";
}

// What a shared fixture includes counts at every test that includes it.
TEST(Layout, AFixtureIncludesOnBehalfOfItsTests) {
    // A chain through shared support headers: two tests include the fixture, the fixture includes
    // Files.h, and Files.h includes a client/local header. Each entry gives the including file,
    // its line, the include as written, a flag and the resolved path.
    const std::vector<layout::QuotedInclude> includes = {
        {"tests/client/core/HttpClient_test.cpp", 3, "support/ClientServerFixture.h", false,
         "tests/support/ClientServerFixture.h"},
        {"tests/client/local/LocalDownload_test.cpp", 4, "support/ClientServerFixture.h", false,
         "tests/support/ClientServerFixture.h"},
        {"tests/support/ClientServerFixture.h", 9, "support/Files.h", false, "tests/support/Files.h"},
        {"tests/support/Files.h", 5, "client/local/WinFileSystemAdapter.h", false,
         "client/local/include/client/local/WinFileSystemAdapter.h"},
    };
    // Check is given the whole chain at once, since each test's edge to client/local exists only
    // through the fixture and Files.h.
    const auto found = layout::Check(includes);
    // Exactly one violation: a test under tests/client/core may not reach client/local, while the
    // one under tests/client/local may, and the support headers themselves are not reported.
    ASSERT_EQ(found.size(), 1u) << Describe(found);
    EXPECT_EQ(found[0].file, "tests/client/core/HttpClient_test.cpp");
    EXPECT_EQ(found[0].line, 3);
    // The reason names the intermediate header, so a maintainer can follow the chain to the
    // include that actually reaches client/local.
    EXPECT_NE(found[0].why.find("tests/support/Files.h"), std::string::npos) << found[0].why;
}

// One row of the parameter table; a row becomes a single include, and allowed says whether Check
// must pass it. resolved stays empty unless the case depends on where the header lives (internal,
// sibling or support headers), and angled marks includes written with angle brackets, such as
// system, standard or Qt headers.
struct EdgeCase {
    const char* name;
    const char* file;
    const char* target;
    bool allowed;
    const char* resolved = "";  // the file the include names, where the case needs it
    bool angled = false;
};

// Parameterized fixture: each EdgeCase row runs CheckerJudgesEdge once.
class LayoutEdges : public ::testing::TestWithParam<EdgeCase> {};

// Each row is judged alone: one include is built from it and passed to Check.
TEST_P(LayoutEdges, CheckerJudgesEdge) {
    const auto& c = GetParam();
    layout::QuotedInclude inc;
    inc.file = c.file;
    // A fixed line number, so the reported line can be checked to come from the input.
    inc.line = 7;
    inc.target = c.target;
    // Empty for most rows, which makes sibling below false for them.
    inc.resolved = c.resolved;
    inc.angled = c.angled;
    // Marks an include found beside its resolved file: not angled, the resolved path has a folder,
    // and that folder plus the written target gives the resolved path back. For
    // InternalHeaderBeside, "sync/net/" + "HttpAttempt.h" equals "sync/net/HttpAttempt.h", so
    // sibling is true; for InternalHeaderFromAbove, "sync/net/" + "sync/net/HttpAttempt.h" does
    // not, so it is false; an empty resolved path has no slash and stays false.
    inc.sibling = !inc.angled && inc.resolved.find('/') != std::string::npos &&
                  inc.resolved.substr(0, inc.resolved.rfind('/') + 1) + c.target == inc.resolved;
    const auto found = layout::Check({inc});
    // An allowed edge must give no violation at all; Describe prints whatever was found.
    if (c.allowed) {
        EXPECT_TRUE(found.empty()) << Describe(found);
    } else {
        // Fatal, so found[0] is never read from an empty result; a refused edge must give exactly
        // one violation carrying the input's file, line and target.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].file, c.file);
        EXPECT_EQ(found[0].line, 7);
        EXPECT_EQ(found[0].target, c.target);
    }
}

// Each test is named after its row, so names must stay unique and made only of letters, digits and
// underscores, as gtest requires. Rows with angled true and an empty resolved path test system and
// Qt headers by their bare names; rows that set resolved test whether a header may be reached from
// where it lives, such as InternalHeaderFromTest, refused although PublicHeaderFromTest shows the
// same test folder may include sync/net's public headers.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutEdges,
    ::testing::Values(
        // The edges that once ran the wrong way.
        EdgeCase{"NetIncludesEngine", "sync/net/WinHttpClient.cpp", "sync/engine/EngineContext.h", false},
        EdgeCase{"NetIncludesUi", "sync/net/WinHttpClient.cpp", "sync/ui/FeedLists.h", false},
        EdgeCase{"EngineIncludesUi", "sync/engine/CommitRows.cpp", "sync/ui/FeedLists.h", false},
        EdgeCase{"ClientCoreIncludesLocal", "client/core/HttpClient.cpp", "client/local/LocalFileIO.h", false},
        EdgeCase{"ClientIncludesSync", "client/local/WatcherBridge.cpp", "sync/app/DirectoryChanges.h", false},
        // More that must stay refused.
        EdgeCase{"CommonIncludesNet", "sync/common/SyncBase.cpp", "sync/net/WebCloud.h", false},
        EdgeCase{"AppIncludesUi", "sync/app/OrvaneDlg.cpp", "sync/ui/StateDlg.h", false},
        EdgeCase{"PlatformIncludesLib", "platform/src/text.cpp", "xml/XmlDocument.h", false},
        EdgeCase{"LibIncludesSync", "libs/dirwatch/src/Watcher.cpp", "sync/common/SyncLog.h", false},
        EdgeCase{"EngineIncludesQtLayer", "sync/engine/ThreadOfDriver.cpp", "platform/qt/QtPump.h", false},
        EdgeCase{"TestServerIncludesProduct", "testserver/src/Store.cpp", "platform/text.h", false},
        EdgeCase{"UnknownInclude", "sync/net/WebCloud.cpp", "WebCloudPrivate.h", false},
        EdgeCase{"FileOutsideLibraries", "docs/x.cpp", "platform/text.h", false},
        // Edges that are allowed.
        EdgeCase{"EngineIncludesNet", "sync/engine/WebCloudOps.cpp", "sync/net/WebCloud.h", true},
        EdgeCase{"AppIncludesEngine", "sync/app/OrvaneDlg.cpp", "sync/engine/ThreadOfDriver.h", true},
        EdgeCase{"ClientLocalIncludesWatcher", "client/local/WatcherBridge.cpp", "dirwatch/DirectoryChanges.h", true},
        EdgeCase{"UpdateSiteUsesTheExchange", "libs/updatesite/src/VersionPage.cpp", "http/Exchange.h", true},
        EdgeCase{"OtherLibsKeepApart", "libs/shm/src/SharedMemory.cpp", "http/Exchange.h", false},
        EdgeCase{"ClientLocalIncludesCore", "client/local/LocalDownload.cpp", "client/core/LocalFileIO.h", true},
        EdgeCase{"UiIncludesCommon", "sync/ui/StateDoingPage.cpp", "sync/common/FeedLists.h", true},
        EdgeCase{"ProgramIncludesUi", "sync/program/main.cpp", "sync/ui/SystemTray.h", true},
        EdgeCase{"DesktopIncludesUi", "sync/desktop/Desktop.cpp", "sync/ui/StateDlg.h", true},
        EdgeCase{"DesktopIncludesApp", "sync/desktop/Desktop.cpp", "sync/app/SyncShell.h", true},
        EdgeCase{"AppIncludesDesktop", "sync/app/OrvaneDlg.cpp", "sync/desktop/Desktop.h", false},
        EdgeCase{"UiIncludesDesktop", "sync/ui/StateDlg.cpp", "sync/desktop/Desktop.h", false},
        EdgeCase{"ProgramIncludesDesktop", "sync/program/main.cpp", "sync/desktop/Desktop.h", true},
        // A main inside the application's folder is the application's: it never reaches up.
        EdgeCase{"AppMainIncludesDesktop", "sync/app/main.cpp", "sync/desktop/Desktop.h", false},
        EdgeCase{"ProgramIncludesApp", "sync/program/main.cpp", "sync/app/OrvaneApp.h", true},
        EdgeCase{"ProgramHeaderIsNoLibrary", "sync/app/OrvaneApp.cpp", "sync/program/main.h", false},
        EdgeCase{"ToolsIncludeAnything", "tools/dravik-pipe-client/pipe_client.cpp", "sync/app/SyncPipeLink.h", true},
        EdgeCase{"ClientUiIncludesLocal", "client/ui/DravikClientDlg.cpp", "client/local/SyncProgramLink.h", true},
        // The windows' logic stays free of the toolkit; the widgets bind it.
        EdgeCase{"ClientUiIncludesQtLayer", "client/ui/ClientTray.cpp", "platform/qt/DialogUnits.h", false},
        EdgeCase{"ClientUiIncludesWidgets", "client/ui/DravikClientDlg.cpp", "client/ui/qt/QtClientTray.h", false},
        EdgeCase{"ClientWidgetsIncludeUi", "client/ui/qt/QtClientTray.cpp", "client/ui/ClientTray.h", true},
        EdgeCase{"ClientWidgetsIncludeQtLayer", "client/ui/qt/DialogLayout.cpp", "platform/qt/DialogUnits.h", true},
        EdgeCase{"ClientWidgetsIncludeApp", "client/ui/qt/LoginDlg.cpp", "client/app/DravikClientApp.h", false},
        EdgeCase{"ClientAppIncludesWidgets", "client/app/DravikClientApp.cpp", "client/ui/qt/LoginDlg.h", false},
        EdgeCase{"ClientDesktopIncludesWidgets", "client/desktop/QtClientWindows.cpp", "client/ui/qt/MainDlg.h", true},
        EdgeCase{"UiTestIncludesWidgets", "tests/client/ui/SettingsModel_test.cpp", "client/ui/qt/ConfigureDlg.h",
                 false},
        EdgeCase{"WidgetTestIncludesUi", "tests/client/ui/qt/ConfigureDlg_test.cpp", "client/ui/SettingsModel.h", true},
        EdgeCase{"ClientLocalIncludesUi", "client/local/ClientControl.cpp", "client/ui/SettingsModel.h", false},
        EdgeCase{"ClientUiIncludesApp", "client/ui/DravikClientDlg.cpp", "client/app/DravikClientApp.h", false},
        EdgeCase{"ClientAppIncludesUi", "client/app/DravikClientApp.cpp", "client/ui/DravikClientDlg.h", true},
        EdgeCase{"ClientProgramIncludesApp", "client/program/main.cpp", "client/app/DravikClientApp.h", true},
        EdgeCase{"ClientProgramIncludesDesktop", "client/program/main.cpp", "client/desktop/QtRunDesktop.h", true},
        EdgeCase{"ClientDesktopIncludesApp", "client/desktop/QtRunDesktop.cpp", "client/app/ClientRunDesktop.h",
                 true},
        EdgeCase{"ClientDesktopIncludesQtLayer", "client/desktop/QtRunDesktop.cpp", "platform/qt/LoopPump.h", true},
        EdgeCase{"ClientAppIncludesDesktop", "client/app/DravikClientApp.cpp", "client/desktop/QtClientWindows.h",
                 false},
        EdgeCase{"ClientAppIncludesQtLayer", "client/app/DravikClientApp.cpp", "platform/qt/LoopPump.h", false},
        EdgeCase{"ClientAppIncludesQt", "client/app/DravikClientApp.cpp", "QApplication", false, "", true},
        EdgeCase{"ClientDesktopIncludesQt", "client/desktop/QtRunDesktop.cpp", "QCoreApplication", true, "", true},
        EdgeCase{"ClientUiIncludesDesktop", "client/ui/DravikClientDlg.cpp", "client/desktop/QtClientWindows.h", false},
        EdgeCase{"AppTestIncludesDesktop", "tests/client/app/DravikClientApp_test.cpp",
                 "client/desktop/QtRunDesktop.h", false},
        EdgeCase{"DesktopTestIncludesApp", "tests/client/desktop/QtRunDesktop_test.cpp",
                 "client/app/DravikClientApp.h", true},
        EdgeCase{"ClientAppIncludesSync", "client/app/DravikClientApp.cpp", "sync/ui/SystemTray.h", false},
        EdgeCase{"FuzzTargetsIncludeAnything", "fuzz/sync_pipe.cpp", "sync/app/SyncPipeLink.h", true},
        EdgeCase{"MsgloopIsPlatform", "sync/app/OrvaneApp.cpp", "platform/msgloop/MessageLoop.h", true},
        // The windows of the sync program use only the common layer, the platform and Qt.
        EdgeCase{"SyncUiIncludesLib", "sync/ui/StateDlg.cpp", "xml/XmlDocument.h", false},
        EdgeCase{"SyncUiIncludesQtLayer", "sync/ui/SystemTray.cpp", "platform/qt/DialogUnits.h", true},
        // Internal headers stay inside their library.
        EdgeCase{"InternalHeaderBeside", "sync/net/WinHttpClient.cpp", "HttpAttempt.h", true, "sync/net/HttpAttempt.h"},
        EdgeCase{"InternalHeaderFromAbove", "sync/engine/WebCloudOps.cpp", "sync/net/HttpAttempt.h", false,
                 "sync/net/HttpAttempt.h"},
        EdgeCase{"InternalHeaderFromTest", "tests/sync/net/WinHttpClient_test.cpp", "sync/net/HttpAttempt.h", false,
                 "sync/net/HttpAttempt.h"},
        EdgeCase{"InternalHeaderFromFuzz", "fuzz/server_listing.cpp", "sync/net/WebCloudInternal.h", false,
                 "sync/net/WebCloudInternal.h"},
        EdgeCase{"PublicHeaderFromTest", "tests/sync/net/WinHttpClient_test.cpp", "sync/net/WinHttpClient.h", true,
                 "sync/net/include/sync/net/WinHttpClient.h"},
        // Qt stays above the engine and the control layers.
        EdgeCase{"EngineIncludesQt", "sync/engine/ThreadOfDriver.cpp", "QString", false, "", true},
        EdgeCase{"ClientLocalIncludesQt", "client/local/ClientControl.cpp", "QObject", false, "", true},
        EdgeCase{"ClientUiIncludesQt", "client/ui/ClientTray.cpp", "QIcon", false, "", true},
        EdgeCase{"ClientWidgetsIncludeQt", "client/ui/qt/LoginDlg.cpp", "QDialog", true, "", true},
        EdgeCase{"EngineIncludesStd", "sync/engine/ThreadOfDriver.cpp", "queue", true, "", true},
        // The operating system is reached through the platform layer; tests and tools
        // may call it themselves.
        EdgeCase{"ClientCoreIncludesSysTypes", "client/core/include/client/core/ClientFiles.h", "sys/types.h", false,
                 "", true},
        EdgeCase{"ClientProgramIncludesSignal", "client/program/main.cpp", "signal.h", false, "", true},
        EdgeCase{"SyncProgramIncludesMalloc", "sync/program/main.cpp", "malloc.h", false, "", true},
        EdgeCase{"ClientLocalIncludesUnistd", "client/local/SyncProgramLink.cpp", "unistd.h", false, "", true},
        EdgeCase{"EngineIncludesPthread", "sync/engine/ThreadOfDriver.cpp", "pthread.h", false, "", true},
        EdgeCase{"NetIncludesSocket", "sync/net/WinHttpClient.cpp", "sys/socket.h", false, "", true},
        EdgeCase{"LibIncludesFcntl", "libs/shm/src/SharedMemory.cpp", "fcntl.h", false, "", true},
        EdgeCase{"ClientIncludesCsignal", "client/program/main.cpp", "csignal", true, "", true},
        EdgeCase{"PlatformIncludesUnistd", "platform/src/process.cpp", "unistd.h", true, "", true},
        EdgeCase{"ToolIncludesSysWait", "tools/dravik-pipe-client/pipe_client.cpp", "sys/wait.h", true, "", true},
        EdgeCase{"TestServerIncludesSocket", "testserver/src/Connections.cpp", "sys/socket.h", true, "", true},
        EdgeCase{"TestIncludesSignal", "tests/client/app/ClientDesktop_test.cpp", "signal.h", true, "", true},
        // A test folder: its library and those below it, the test server, tests/support.
        EdgeCase{"TestIncludesItsLibrary", "tests/sync/net/WebCloudLogin_test.cpp", "sync/net/WebCloud.h", true},
        EdgeCase{"TestIncludesBelow", "tests/sync/net/WebCloudLogin_test.cpp", "sync/common/TreeNode.h", true},
        EdgeCase{"NetTestIncludesEngine", "tests/sync/net/WebCloudLogin_test.cpp", "sync/engine/ProgressTarget.h",
                 false},
        EdgeCase{"CoreTestIncludesLocal", "tests/client/core/HttpClient_test.cpp",
                 "client/local/WinFileSystemAdapter.h", false},
        EdgeCase{"TestIncludesTestServer", "tests/client/local/TransferManage_test.cpp", "testserver/TestServer.h",
                 true},
        EdgeCase{"TestIncludesSupport", "tests/client/local/TransferManage_test.cpp", "support/ClientTestSupport.h",
                 true, "tests/support/ClientTestSupport.h"},
        EdgeCase{"TestIncludesItsOwnFixture", "tests/sync/net/WebCloudLogin_test.cpp", "WebCloudFixture.h", true,
                 "tests/sync/net/WebCloudFixture.h"},
        EdgeCase{"TestIncludesAnotherTestFolder", "tests/client/app/DravikClientApp_test.cpp",
                 "client/ui/UiFakes.h", false, "tests/client/ui/UiFakes.h"},
        EdgeCase{"TestFolderOutsideLibraries", "tests/docs/x_test.cpp", "platform/text.h", false},
        EdgeCase{"LayoutTestIncludesProduct", "tests/layout/Layout_test.cpp", "platform/text.h", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
