// The installer download against the test server: complete files only, every failure
// leaves nothing behind, cancel and the no-data limit, and the messages to the window;
// against a scripted site, the size ceiling and the limit on the whole call.
#include "client/local/InstallerDownload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/clientlogcapture.h"
#include "support/responder.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "testserver/TestServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testserver::Fault;
using testserver::FaultKind;
using testsupport::ReadFile;
using testsupport::WaitUntil;

// Fills the buffer with (i * 7 + 3) cut to a char, so bytes 0, 1, 2 are 3, 10, 17; a copy that is
// shifted, shortened or padded with zeros cannot compare equal.
std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// Each test gets its own sandbox, a test server started on it that offers the installer for
// version 9.9.9, and a window whose handler records what the download posts.
class InstallerDownloadTest : public ::testing::Test {
protected:
    InstallerDownloadTest() {
        testserver::ServerOptions options;
        options.dataDir = box.Dir("server");
        server = std::make_unique<testserver::TestServer>(options);
        server->Start();
        // 3 * 1024 * 1024 + 17 = 3145745 bytes, large enough to need many reads and so to post
        // many progress messages.
        installer = Bytes(3 * 1024 * 1024 + 17);
        server->SetClientVersion("9.9.9", installer);
        // The handler runs only inside loop.ProcessDue, so Percent() is read when a message is
        // handled, not when it was posted; results keeps each result code from wParam.
        window = loop.CreateWindow([this](plat::Message& m) -> plat::MsgResult {
            if (m.message == WM_UPDATE_PROGRESS) progress.push_back(download.Percent());
            if (m.message == WM_UPDATE_RESULT) results.push_back(static_cast<int>(m.wParam));
            return 0;
        });
    }

    // Points at the test server's installer route and an update folder in the sandbox; tests
    // change single fields of the copy before running.
    InstallerDownload::Request Request() const {
        InstallerDownload::Request request;
        request.url = server->BaseUrl() + "/download/DravikClient.exe";
        request.folder = (box.Root() / "update").string();
        return request;
    }
    fs::path Target() const { return box.Root() / "update" / "DravikClient.exe"; }
    // Only the installer (when given) lies in the update folder.
    bool OnlyInstaller(bool withInstaller) const {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error_code the iteration does not throw on a missing folder, so
        // OnlyInstaller(false) holds whether the folder is absent or empty.
        for (const auto& entry : fs::directory_iterator(box.Root() / "update", ec)) {
            names.push_back(entry.path().filename().string());
        }
        return names == (withInstaller ? std::vector<std::string>{"DravikClient.exe"} : std::vector<std::string>{});
    }
    // The fault applies to the installer route only; status, byte count and delay matter just for
    // the kinds that use them.
    void Fail(FaultKind kind, int status = 500, std::int64_t bytes = 0, std::chrono::milliseconds delay = 0ms) {
        Fault fault;
        fault.route = "installer";
        fault.kind = kind;
        fault.status = status;
        fault.bytes = bytes;
        fault.delay = delay;
        server->InjectFault(fault);
    }

    testsupport::Sandbox box;
    std::unique_ptr<testserver::TestServer> server;
    std::string installer;
    plat::MessageLoop loop;
    plat::WindowId window = plat::kNoWindow;
    std::vector<int> progress;
    std::vector<int> results;
    InstallerDownload download;
};

TEST_F(InstallerDownloadTest, TheWholeInstallerArrivesWithProgress) {
    ASSERT_TRUE(download.Start(Request(), window));
    // Start returns at once; the loop has to be pumped inside the wait, or the result message is
    // never handled.
    ASSERT_TRUE(WaitUntil([&] {
        loop.ProcessDue();
        return !results.empty();
    }));
    download.Join();
    // Progress posted just before the thread ended is handled here, after Join, so the last
    // recorded value is 100.
    loop.ProcessDue();
    EXPECT_EQ(results, std::vector<int>{InstallerDownloaded});
    EXPECT_EQ(download.InstallerPath(), Target().string());
    EXPECT_EQ(ReadFile(Target()), installer);
    EXPECT_TRUE(OnlyInstaller(true)) << "no temporary file left";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Whole percents 0 to 100 allow at most 101 messages.
    EXPECT_LE(progress.size(), 101u) << "one message per whole percent at most";
}

TEST_F(InstallerDownloadTest, FailedTransfersLeaveTheEarlierInstallerAlone) {
    testsupport::WriteFile(Target(), "earlier installer");
    struct Case {
        const char* name;
        FaultKind kind;
        int status;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {"not found", FaultKind::Status, 404, 0},
        {"server error", FaultKind::Status, 500, 0},
        {"body cut short", FaultKind::CutBody, 0, 1000},
        {"connection dropped", FaultKind::Drop, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fail(c.kind, c.status, c.bytes);
        // Run works on the calling thread and with kNoWindow posts nothing, so the result comes
        // back as its return value.
        EXPECT_EQ(download.Run(Request(), plat::kNoWindow), InstallerTransferFailed);
        EXPECT_EQ(download.InstallerPath(), "");
        EXPECT_EQ(ReadFile(Target()), "earlier installer");
        EXPECT_TRUE(OnlyInstaller(true));
    }
    // The next download replaces it.
    EXPECT_EQ(download.Run(Request(), plat::kNoWindow), InstallerDownloaded);
    EXPECT_EQ(ReadFile(Target()), installer);
}

TEST_F(InstallerDownloadTest, NoDataForTooLongEndsAsAFailure) {
    // The server holds its reply for 3 s while the client waits at most 200 ms for data, so the
    // no-data limit ends the run and TimedOut reports it.
    Fail(FaultKind::Delay, 0, 0, 3s);
    InstallerDownload::Request request = Request();
    request.noDataLimit = 200ms;
    EXPECT_EQ(download.Run(request, plat::kNoWindow), InstallerTransferFailed);
    EXPECT_TRUE(download.TimedOut());
    EXPECT_TRUE(OnlyInstaller(false));
}

// A site that sends more than the ceiling, or takes longer than the whole call may, ends
// the download as failed at once: nothing of it is left, and an earlier installer stays.
TEST_F(InstallerDownloadTest, ASiteThatFloodsOrTricklesIsCutOff) {
    testsupport::WriteFile(Target(), "earlier installer");
    struct Case {
        const char* name;
        std::string reply;  // then the site holds the connection open
        std::int64_t maxBytes;
        std::chrono::milliseconds totalLimit;
        const char* why;  // in the log line
    };
    // The first case can be refused from its header alone, the second only once 1000 bytes have
    // been read, and the third sends 3 of 100000 announced bytes and then nothing, so only the 300
    // ms total limit can end it.
    const Case cases[] = {
        {"an announced length above the ceiling",
         "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n" + std::string(500, 'a'), 1000, 600s,
         "larger than 1000 bytes"},
        {"a body without a length that passes the ceiling",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(64 * 1024, 'b'), 1000, 600s,
         "larger than 1000 bytes"},
        {"a body that does not end in time", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc",
         InstallerDownload::kDefaultMaxBytes, 300ms, "not done within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptStep step;
        step.reply = c.reply;
        // The site keeps the connection open after its reply, so the download cannot end on its
        // own.
        step.stall = true;
        testsupport::ScriptedResponder site({step});
        InstallerDownload::Request request = Request();
        request.url = site.BaseUrl() + "/download/DravikClient.exe";
        request.maxBytes = c.maxBytes;
        request.totalLimit = c.totalLimit;
        request.noDataLimit = 600s;  // only the limit under test ends it
        // Captures the client's log for this case only, so the reason line is checked per case.
        ClientLogCapture log;
        EXPECT_EQ(download.Run(request, plat::kNoWindow), InstallerTransferFailed);
        EXPECT_FALSE(download.TimedOut()) << "not the no-data limit";
        EXPECT_EQ(download.InstallerPath(), "");
        EXPECT_EQ(ReadFile(Target()), "earlier installer");
        EXPECT_TRUE(OnlyInstaller(true)) << "the partial file is removed";
        EXPECT_NE(log.All().find(c.why), std::string::npos) << log.All();
    }
}

TEST_F(InstallerDownloadTest, CancelEndsAsCancelled) {
    Fail(FaultKind::Delay, 0, 0, 3s);
    ASSERT_TRUE(download.Start(Request(), window));
    // Cancel comes while the server still holds the reply, so the result is cancelled and not
    // timed out.
    download.Cancel();
    ASSERT_TRUE(WaitUntil([&] {
        loop.ProcessDue();
        return !results.empty();
    }));
    EXPECT_EQ(results, std::vector<int>{InstallerCancelled});
    EXPECT_FALSE(download.TimedOut());
    EXPECT_TRUE(OnlyInstaller(false));
}

TEST_F(InstallerDownloadTest, LocalFailures) {
    // The update folder cannot be made: a file stands in its way.
    testsupport::WriteFile(box.Root() / "update", "a file");
    EXPECT_EQ(download.Run(Request(), plat::kNoWindow), InstallerFolderFailed);
    // Removes the file so that the folder of the next case can be made.
    fs::remove(box.Root() / "update");

    // The installer's name is taken by a folder: nothing replaces it.
    fs::create_directories(Target());
    // A folder in the installer's place makes the file step fail; the check on the temporary name
    // shows no partial file is left beside it.
    EXPECT_EQ(download.Run(Request(), plat::kNoWindow), InstallerFileFailed);
    EXPECT_TRUE(fs::is_directory(Target()));
    EXPECT_FALSE(fs::exists(Target().string() + ".draviktemp"));
}

TEST_F(InstallerDownloadTest, DestroyedWhileRunningItJoinsItsThread) {
    Fail(FaultKind::Delay, 0, 0, 3s);
    // Held by pointer so it can be destroyed while its thread is still waiting on the server.
    auto running = std::make_unique<InstallerDownload>();
    ASSERT_TRUE(running->Start(Request(), window));
    EXPECT_FALSE(running->Start(Request(), window)) << "one download at a time";
    running.reset();  // cancels and joins
    // The cancelled result was posted before the destructor returned, and reaches the window only
    // now.
    loop.ProcessDue();
    EXPECT_EQ(results, std::vector<int>{InstallerCancelled});
}

}  // namespace
