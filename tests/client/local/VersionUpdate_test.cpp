// The version dialog's logic: the decision, the skip list, the states it shows and the
// end codes of a download against the test server.
#include "client/local/VersionUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http/Bounds.h"
#include "support/clientlogcapture.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "testserver/TestServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// A skip list naming 1.0.1 and 1.0.2, in the layout the dialog itself writes. When a version is
// appended, the test expects it before the closing tag with the same tab indent and trailing blank
// line.
const char kTwoSkipped[] =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<SkipVersions>\n"
    "\t<version>1.0.1</version>\n"
    "\t<version>1.0.2</version>\n"
    "</SkipVersions>\n\n";

// The tests share a sandbox, an optional test server and a message-loop window. The window's
// handler passes progress and result messages to whichever dialog `model` holds at the time. It
// records the last percent and end code, which WaitForEnd polls.
class VersionUpdateTest : public ::testing::Test {
protected:
    VersionUpdateTest() {
        // The window is how a download reports back. WM_UPDATE_PROGRESS stores what
        // OnDownloadProgress returns. WM_UPDATE_RESULT hands wParam to OnDownloadResult and stores
        // the end code.
        window = loop.CreateWindow([this](plat::Message& m) -> plat::MsgResult {
            // Messages can still be queued after the dialog is reset (see
            // DestroyedDuringTheDownloadItJoinsTheThread). The check keeps them from reaching a
            // destroyed dialog and leaves `end` empty.
            if (!model) return 0;  // the dialog is gone
            if (m.message == WM_UPDATE_PROGRESS) percent = model->OnDownloadProgress();
            if (m.message == WM_UPDATE_RESULT) end = model->OnDownloadResult(static_cast<int>(m.wParam));
            return 0;
        });
    }
    // The dialog, and any download it joins on destruction, is destroyed in the destructor body.
    // This runs before the loop, server and sandbox members it uses are destroyed.
    ~VersionUpdateTest() override { model.reset(); }

    // Without a started server the site is port 9 on the loopback, where nothing is expected to
    // answer. A fetching Decide() then ends with EndNoServerVersion. fileVersion defaults to four
    // parts.
    VersionUpdate::Options Options(bool automatic, const std::string& fileVersion = "1.0.0.0") {
        VersionUpdate::Options options;
        options.updateSite = server ? server->BaseUrl() : "http://127.0.0.1:9";
        options.baseFolder = box.Root().string();
        options.fileVersion = fileVersion;
        options.automatic = automatic;
        return options;
    }
    // The skip list and the installer share the WindowsClientApplication folder under the base
    // folder. Tests delete or replace that folder to set up each case.
    fs::path SkipFile() const { return box.Root() / "WindowsClientApplication" / "SkipVersions.xml"; }
    fs::path Installer() const { return box.Root() / "WindowsClientApplication" / "DravikClient.exe"; }

    // Each call starts a server on its own data folder and publishes the version text and
    // installer bytes. Decide() and the download fetch them from there.
    void StartServer(const std::string& version, const std::string& installerBytes) {
        testserver::ServerOptions options;
        options.dataDir = box.Dir("server");
        server = std::make_unique<testserver::TestServer>(options);
        server->Start();
        server->SetClientVersion(version, installerBytes);
    }
    // Only the installer route is affected: either a status reply or a held-back reply of `delay`.
    // The version page stays normal, so Decide() still offers the update.
    void InstallerFault(testserver::FaultKind kind, int status = 500, std::chrono::milliseconds delay = 0ms) {
        testserver::Fault fault;
        fault.route = "installer";
        fault.kind = kind;
        fault.status = status;
        fault.delay = delay;
        server->InjectFault(fault);
    }
    // Offers the server's version and presses Update; the dialog's end code.
    std::optional<int> Download(VersionUpdate::Options options) {
        // The dialog is kept in the fixture so the window's handler can hand it the download's
        // messages.
        model = std::make_unique<VersionUpdate>(std::move(options));
        // With no argument, Decide() fetches the version from the site. nullopt means the dialog
        // shows instead of ending at once.
        EXPECT_EQ(model->Decide(), std::nullopt);
        EXPECT_EQ(model->GetState(), VersionUpdate::StateOffer);
        // `window` becomes the target of the progress and result messages. nullopt means the
        // dialog stays open while downloading.
        EXPECT_EQ(model->OnUpdate(window), std::nullopt);
        EXPECT_EQ(model->GetState(), VersionUpdate::StateDownloading);
        return WaitForEnd();
    }
    // Messages are only handled when the loop is pumped, so the loop is processed on each poll. If
    // WaitUntil gives up, `end` is still empty and the caller's comparison fails.
    std::optional<int> WaitForEnd() {
        WaitUntil([&] {
            loop.ProcessDue();
            return end.has_value();
        });
        return end;
    }

    testsupport::Sandbox box;
    std::unique_ptr<testserver::TestServer> server;
    plat::MessageLoop loop;
    plat::WindowId window = plat::kNoWindow;
    std::unique_ptr<VersionUpdate> model;
    std::optional<int> end;
    int percent = -1;
};

TEST_F(VersionUpdateTest, TheVersionDecision) {
    struct Case {
        const char* name;
        bool automatic;
        const char* fileVersion;
        const char* server;
        const char* skipFile;  // null: none
        std::optional<int> end;
        // Checked only when `end` is nullopt, since a dialog that ends at once shows no state.
        VersionUpdate::State state;  // when it shows
        bool skipBox;
    };
    // Automatic mode ends quietly when up to date or skipped. Manual mode instead shows
    // StateLatest and ignores the skip list. A truncated skip list is read as empty, so the newer
    // version is still offered.
    const Case cases[] = {
        {"no server version", true, "1.0.0.0", "", nullptr, VersionUpdate::EndNoServerVersion, {}, false},
        {"no server version, manual", false, "1.0.0.0", "", nullptr, VersionUpdate::EndNoServerVersion, {}, false},
        {"up to date", true, "2.2.3.0", "2.2.3", nullptr, VersionUpdate::EndNothingToDo, {}, false},
        {"2.2.10 is newer than 2.2.9", true, "2.2.9.1", "2.2.10", nullptr, std::nullopt, VersionUpdate::StateOffer, true},
        {"the site names one part more", true, "1.0.0", "1.0.0.0", nullptr, VersionUpdate::EndNothingToDo, {}, false},
        {"the site names one part less", false, "1.0.0.0", "1.0.0", nullptr, std::nullopt, VersionUpdate::StateLatest,
         false},
        {"rich text is no version", true, "1.0.0", "<font color=red>9.9</font>", nullptr,
         VersionUpdate::EndNoServerVersion, {}, false},
        {"a line break is no version", false, "1.0.0", "9.9\nforged", nullptr, VersionUpdate::EndNoServerVersion, {},
         false},
        {"newer", true, "1.0.0.0", "1.0.2", nullptr, std::nullopt, VersionUpdate::StateOffer, true},
        {"skipped", true, "1.0.0.0", "1.0.2", kTwoSkipped, VersionUpdate::EndNothingToDo, {}, false},
        {"unreadable skip list", true, "1.0.0.0", "1.0.2", "<SkipVersions><version>", std::nullopt,
         VersionUpdate::StateOffer, true},
        {"manual: no skip list", false, "1.0.0.0", "1.0.2", kTwoSkipped, std::nullopt, VersionUpdate::StateOffer, false},
        {"manual: up to date", false, "2.2.3.0", "2.2.3", nullptr, std::nullopt, VersionUpdate::StateLatest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is cleared per case, so one case's skip list never affects the next.
        fs::remove_all(box.Root() / "WindowsClientApplication");
        if (c.skipFile != nullptr) WriteFile(SkipFile(), c.skipFile);
        VersionUpdate update(Options(c.automatic, c.fileVersion));
        EXPECT_EQ(update.Decide(c.server), c.end);
        // An end code means the dialog never shows; there is no state or view to check.
        if (c.end) continue;
        EXPECT_EQ(update.GetState(), c.state);
        EXPECT_EQ(update.GetView().skipBox, c.skipBox);
    }
}

TEST_F(VersionUpdateTest, WhatEachStateShows) {
    VersionUpdate offer(Options(true));
    ASSERT_EQ(offer.Decide("1.0.2"), std::nullopt);
    VersionUpdate::View view = offer.GetView();
    EXPECT_TRUE(view.headline && view.notUpdateButton && view.skipBox);
    EXPECT_FALSE(view.status || view.progress);
    EXPECT_EQ(view.headlineKey, "New version detected:");
    EXPECT_EQ(view.headlineVersion, "1.0.2");
    EXPECT_EQ(view.updateButtonKey, "Update");

    VersionUpdate latest(Options(false, "1.0.2.0"));
    ASSERT_EQ(latest.Decide("1.0.2"), std::nullopt);
    view = latest.GetView();
    EXPECT_TRUE(view.headline);
    EXPECT_FALSE(view.notUpdateButton || view.skipBox || view.status || view.progress);
    EXPECT_EQ(view.headlineKey, "The current version is the latest version.");
    EXPECT_EQ(view.updateButtonKey, "OK");
    // In the latest state the button reads OK and ends with nothing to do instead of starting a
    // download.
    EXPECT_EQ(latest.OnUpdate(window), VersionUpdate::EndNothingToDo);
}

TEST_F(VersionUpdateTest, SkippingAVersionAppendsItToTheList) {
    WriteFile(SkipFile(), kTwoSkipped);
    VersionUpdate update(Options(true));
    ASSERT_EQ(update.Decide("1.0.3"), std::nullopt);
    // true means the skip box is ticked, so the offered 1.0.3 is appended to the list.
    EXPECT_EQ(update.OnNotUpdate(true), VersionUpdate::EndNothingToDo);
    EXPECT_EQ(ReadFile(SkipFile()),
              "<?xml version='1.0' encoding='utf-8'?>\n<SkipVersions>\n\t<version>1.0.1</version>\n"
              "\t<version>1.0.2</version>\n\t<version>1.0.3</version>\n</SkipVersions>\n\n");
    // Skipped once is enough.
    EXPECT_TRUE(update.AddSkipVersion());
    EXPECT_EQ(update.SkippedVersions().size(), 3u);

    // The next automatic check ends quietly; declining without the box writes nothing.
    VersionUpdate again(Options(true));
    EXPECT_EQ(again.Decide("1.0.3"), VersionUpdate::EndNothingToDo);
    VersionUpdate declined(Options(true));
    ASSERT_EQ(declined.Decide("1.0.4"), std::nullopt);
    // With the box unticked the list is left alone; the manual check below confirms 1.0.4 was
    // never written.
    EXPECT_EQ(declined.OnNotUpdate(false), VersionUpdate::EndNothingToDo);
    // In manual mode the box is not offered and nothing is written either.
    VersionUpdate manual(Options(false));
    ASSERT_EQ(manual.Decide("1.0.4"), std::nullopt);
    // Manual mode shows no skip box, so even passing true writes nothing.
    EXPECT_EQ(manual.OnNotUpdate(true), VersionUpdate::EndNothingToDo);
    EXPECT_EQ(ReadFile(SkipFile()).find("1.0.4"), std::string::npos);
}

TEST_F(VersionUpdateTest, AnUnreadableSkipListIsRewrittenWithTheNewVersionOnly) {
    WriteFile(SkipFile(), "not xml <<<");
    VersionUpdate update(Options(true));
    ASSERT_EQ(update.Decide("1.0.3"), std::nullopt);
    EXPECT_EQ(update.OnNotUpdate(true), VersionUpdate::EndNothingToDo);
    // The unreadable content is discarded, and the list is rebuilt holding only 1.0.3.
    EXPECT_EQ(ReadFile(SkipFile()),
              "<?xml version='1.0' encoding='utf-8'?>\n<SkipVersions>\n\t<version>1.0.3</version>\n</SkipVersions>\n\n");
}

TEST_F(VersionUpdateTest, EscapeOrTheCloseBoxNeverEndsWithSuccess) {
    VersionUpdate offer(Options(true));
    ASSERT_EQ(offer.Decide("1.0.2"), std::nullopt);
    EXPECT_EQ(offer.OnCloseRequest(), VersionUpdate::EndNothingToDo);

    // Closed while downloading: even a download that completes ends with 4.
    StartServer("1.0.2", "installer bytes");
    model = std::make_unique<VersionUpdate>(Options(true));
    ASSERT_EQ(model->Decide(), std::nullopt);
    // No window means no result message arrives, so the test hands the result to the dialog
    // itself.
    ASSERT_EQ(model->OnUpdate(plat::kNoWindow), std::nullopt);  // the result is handed over below
    // Waiting for the file ensures the download has really finished before the close request.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Installer()); }));
    EXPECT_EQ(model->OnCloseRequest(), std::nullopt) << "the end comes with the result";
    // Once a close was requested, even a completed download ends with EndNothingToDo. No installer
    // path is handed over.
    EXPECT_EQ(model->OnDownloadResult(InstallerDownloaded), VersionUpdate::EndNothingToDo);
    EXPECT_EQ(model->InstallerPath(), "");
}

TEST_F(VersionUpdateTest, TheInstallerIsDownloadedFromTheSite) {
    // Two MiB plus five bytes. The whole file must arrive byte for byte, and the last progress
    // reported must be 100.
    const std::string bytes(2 * 1024 * 1024 + 5, 'x');
    StartServer("1.0.2", bytes);
    EXPECT_EQ(Download(Options(true)), VersionUpdate::EndInstallerReady);
    EXPECT_EQ(model->ServerVersion(), "1.0.2");
    EXPECT_EQ(model->InstallerPath(), Installer().string());
    EXPECT_EQ(ReadFile(Installer()), bytes);
    EXPECT_EQ(percent, 100);
}

TEST_F(VersionUpdateTest, DownloadFailuresEndWithTheirCodes) {
    StartServer("1.0.2", "installer bytes");

    InstallerFault(testserver::FaultKind::Status, 404);
    EXPECT_EQ(Download(Options(true)), VersionUpdate::EndDownloadFailed);
    EXPECT_FALSE(fs::exists(Installer()));
    EXPECT_EQ(model->InstallerPath(), "");

    // The previous end code is cleared first; otherwise WaitForEnd would return it at once.
    end.reset();
    InstallerFault(testserver::FaultKind::Delay, 0, 3s);
    VersionUpdate::Options quiet = Options(true);
    // A 200 ms no-data limit against a 3 s held reply detects the stall long before the reply
    // comes.
    quiet.noDataLimit = 200ms;
    EXPECT_EQ(Download(quiet), VersionUpdate::EndDownloadFailed) << "no data for too long";

    end.reset();
    fs::remove_all(box.Root() / "WindowsClientApplication");
    // A plain file where the update folder belongs makes the installer unwritable, which ends with
    // EndFileOccupied.
    WriteFile(box.Root() / "WindowsClientApplication", "a file in the way");
    EXPECT_EQ(Download(Options(true)), VersionUpdate::EndFileOccupied);
    fs::remove(box.Root() / "WindowsClientApplication");

    // The update button turns into cancel while downloading.
    end.reset();
    InstallerFault(testserver::FaultKind::Delay, 0, 3s);
    model = std::make_unique<VersionUpdate>(Options(true));
    ASSERT_EQ(model->Decide(), std::nullopt);
    ASSERT_EQ(model->OnUpdate(window), std::nullopt);
    EXPECT_EQ(model->GetView().updateButtonKey, "Cancel update");
    // While downloading, the same button cancels. The download's end is then reported as
    // EndNothingToDo.
    EXPECT_EQ(model->OnUpdate(window), std::nullopt);
    EXPECT_EQ(WaitForEnd(), VersionUpdate::EndNothingToDo);
}

// A site's text that is no version reaches the log only as an excerpt: one line, short,
// whatever it holds; and the version is never shown.
TEST_F(VersionUpdateTest, AHostileVersionTextIsLoggedAsAnExcerpt) {
    struct Case {
        const char* name;
        std::string served;
        const char* start;  // the excerpt begins so
    };
    // Control bytes appear in the excerpt as \xNN, so a newline becomes \x0A and ESC becomes \x1B.
    // A forged line therefore stays inside one log line.
    const Case cases[] = {
        {"a forged log line", "9.9\n2000-01-01 00:00:00,000: ERROR: forged", "9.9\\x0A2000-01-01"},
        {"3 MiB", std::string(3 << 20, '7'), "7777777"},
        {"terminal escapes", "9.9\t\x1b[31mred", "9.9\\x09\\x1B[31mred"},
    };
    StartServer("1.0.2", "installer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->SetClientVersion(c.served, "installer");
        ClientLogCapture log;
        // The 3 MiB page takes a loaded machine well past the usual time limit of the page;
        // this test is of what the log says, not of that limit.
        VersionUpdate::Options options = Options(false);
        // The longer page time limit lets the 3 MiB case finish on a slow machine.
        options.pageTimeout = std::chrono::seconds(60);
        VersionUpdate update(options);
        EXPECT_EQ(update.Decide(), VersionUpdate::EndNoServerVersion);
        EXPECT_EQ(update.ServerVersion(), "");
        bool excerpt = false;
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(line.find('\n'), std::string::npos) << line.substr(0, 200);
            // Lines are capped below twice kLoggedBodyBytes, so even the 3 MiB page appears only
            // in excerpt.
            EXPECT_LT(line.size(), 2 * http::kLoggedBodyBytes) << line.substr(0, 200);
            excerpt = excerpt || line.find(c.start) != std::string::npos;
        }
        EXPECT_TRUE(excerpt) << "the log says what the site sent";
    }
}

// An installer larger than its ceiling, or slower than its time limit, fails: nothing is
// left in the update folder and the dialog ends with "Download failed!".
TEST_F(VersionUpdateTest, AnInstallerTooLargeOrTooSlowFails) {
    // The installer is 64 KiB, well over the first case's ceiling of 1000 bytes.
    StartServer("1.0.2", std::string(64 * 1024, 'i'));
    struct Case {
        const char* name;
        std::int64_t ceiling;
        std::chrono::milliseconds timeLimit;
        bool hold;  // the site holds its reply back
    };
    // One case fails by size with a generous time limit. The other fails by time: the default
    // ceiling, but a reply held 3 s against a 300 ms limit.
    const Case cases[] = {
        {"larger than the ceiling", 1000, 60s, false},
        {"slower than the time limit", InstallerDownload::kDefaultMaxBytes, 300ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        end.reset();
        if (c.hold) InstallerFault(testserver::FaultKind::Delay, 0, 3s);
        VersionUpdate::Options options = Options(true);
        options.installerCeiling = c.ceiling;
        options.installerTimeLimit = c.timeLimit;
        EXPECT_EQ(Download(options), VersionUpdate::EndDownloadFailed);
        EXPECT_EQ(model->InstallerPath(), "");
        // Either failure must remove the partial file, leaving the update folder empty.
        EXPECT_TRUE(fs::is_empty(box.Root() / "WindowsClientApplication")) << "the partial file is removed";
    }
}

TEST_F(VersionUpdateTest, AnUnreachableSiteGivesNoVersion) {
    VersionUpdate update(Options(false));
    EXPECT_EQ(update.Decide(), VersionUpdate::EndNoServerVersion);
}

// The held reply keeps the download running while the dialog is destroyed. Pumping the loop
// afterwards must record no end code, because the handler finds no dialog.
TEST_F(VersionUpdateTest, DestroyedDuringTheDownloadItJoinsTheThread) {
    StartServer("1.0.2", "installer bytes");
    InstallerFault(testserver::FaultKind::Delay, 0, 3s);
    model = std::make_unique<VersionUpdate>(Options(true));
    ASSERT_EQ(model->Decide(), std::nullopt);
    ASSERT_EQ(model->OnUpdate(window), std::nullopt);
    model.reset();
    loop.ProcessDue();
    EXPECT_FALSE(end.has_value());
}

}  // namespace
