// The sync program on a desktop of its own (Xvfb with an XEmbed tray host), run in this
// process as its main runs it, in English, with its sync-details window, the question of
// an account change and every notice it opens left open: its sync folder is moved away
// across a poll and back, then made unreadable and readable again. Within one poll of
// each change the tray and the failed tab say that the folder cannot be used, the running
// page says so too, and one notice in the user's language shows for the episode; within
// one poll of the folder's return a file made in it reaches the server and the tray is in
// step again. Then the cloud emptied on purpose: the question about it, each answer, and a
// file made while it waits, and a login again while it waits. Skipped where Xvfb, trayer,
// xdotool or xwininfo is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QSystemTrayIcon>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DesktopProgram.h"
#include "platform/localpipe.h"
#include "platform/text.h"
#include "support/desktop.h"
#include "support/folderpermissions.h"
#include "support/sandbox.h"
#include "support/server.h"
#include "support/synclogcapture.h"
#include "support/twosides.h"
#include "support/wait.h"
#include "sync/app/OrvaneApp.h"
#include "sync/app/OrvaneDlg.h"
#include "sync/app/SetCloudPath.h"
#include "sync/common/FeedLists.h"
#include "sync/desktop/Desktop.h"
#include "sync/ui/Dialogs.h"
#include "sync/ui/LanguageIni.h"
#include "sync/ui/QtTrayBackend.h"
#include "sync/ui/StateDlg.h"
#include "sync/ui/SystemTray.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAccount = "demo";
constexpr const char* kPassword = "secret";
// The poll period: long beside what one cycle of a small folder takes, so that "within
// one poll" holds on a busy machine too.
constexpr std::uint32_t kPollMs = 3000;
constexpr auto kDeadline = 60s;
constexpr const char* kPollLine = "call COrvaneDlg::OnTimer - server poll";
const std::u16string kNoticeText =
    u"The sync folder could not be scanned or updated. Synchronisation goes on by itself once the folder can be used "
    u"again.";

// The first login's folder dialog takes the test's folder.
class FixedChooser : public FolderChooser {
public:
    explicit FixedChooser(std::u16string folder) : folder_(std::move(folder)) {}
    void RunSetCloudPath(CSetCloudPath& dialog) override { dialog.SetFolder(folder_); }
    std::optional<std::u16string> BrowseForFolder(std::u16string_view, const std::u16string&) override {
        return std::nullopt;
    }

private:
    std::u16string folder_;
};

// What the desktop shows now, read on the program's (the GUI) thread.
struct Look {
    int trayIcon = 0;
    bool trayAnimating = false;
    std::string tooltip;
    bool trayShown = false;
    std::vector<std::u16string> failedPaths;  // the failed tab's rows
    std::u16string runningStatus;            // the running page's status line
    int noticeBoxes = 0;                     // open boxes of the folder's notice
    int questionBoxes = 0;                   // open questions about an emptied cloud
    std::u16string questionText;
    std::u16string questionTitle;
    std::string tooltipDetail;               // the tray's second line (its key)
    bool confirmationOpen = false;
    bool detailsOpen = false;

    bool FolderUnusable() const {
        return trayIcon == 270 && !trayAnimating && tooltip == "Nuvet云盘 同步文件夹无法使用" &&
               failedPaths == std::vector<std::u16string>{u"/"} && runningStatus == u"The sync folder cannot be used";
    }
    bool InStep() const {
        return trayIcon == 252 && !trayAnimating && tooltip == "Nuvet云盘 同步成功" && failedPaths.empty();
    }
    std::string Describe() const {
        std::string failed;
        for (const auto& path : failedPaths) failed += " '" + plat::ToUtf8(path) + "'";
        return "tray icon " + std::to_string(trayIcon) + (trayAnimating ? " (animating)" : "") + " '" + tooltip +
               "', failed tab:" + failed + ", running page '" + plat::ToUtf8(runningStatus) + "', notice boxes " +
               std::to_string(noticeBoxes);
    }
};

class ProgramOnXvfb {
public:
    explicit ProgramOnXvfb(fs::path folder) : folder_(std::move(folder)) {}
    ~ProgramOnXvfb() { desktoptest::RemoveSharedTable(table_); }

    // Runs the program on this thread until it ends; `scenario` runs on a thread of its own
    // meanwhile and ends the program with the client's exit byte.
    int Run(const std::function<void(ProgramOnXvfb&)>& scenario) {
        EXPECT_TRUE(commandListener_.Listen(plat::LocalPipePath("WritePipe")));
        EXPECT_TRUE(replyListener_.Listen(plat::LocalPipePath("ReadPipe")));
        CLanguageIni& language = CLanguageIni::Global();
        const char* source = std::getenv("DRAVIK_SOURCE_DIR");
        language.SetPath(std::string(source ? source : ".") + "/resources/orvane/language/language.ini");
        desktoptest::DesktopParts parts = desktoptest::MakeDesktopParts(language, table_, kPollMs);
        parts.options.chooser = std::make_shared<FixedChooser>(plat::ToUtf16(folder_.string()));
        COrvaneApp app(parts.options);
        parts.Bind(app);
        app_ = &app;
        shell_ = parts.shell.get();
        tray_ = parts.tray.get();
        running_ = true;
        std::thread driver([&] {
            if (commandListener_.Accept(command_, 20000) == plat::PipeStatus::Ok &&
                replyListener_.Accept(reply_, 20000) == plat::PipeStatus::Ok) {
                scenario(*this);
            } else {
                ADD_FAILURE() << "the program did not connect to its pipes";
            }
            command_.WriteByte(2);  // the client's exit
        });
        const int code = app.Run();
        running_ = false;
        driver.join();
        command_.Close();
        reply_.Close();
        app_ = nullptr;
        return code;
    }

    // Runs `work` on the program's thread and waits for it; false when it did not run in time.
    bool OnGui(const std::function<void()>& work) {
        if (!running_) return false;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        QMetaObject::invokeMethod(
            qApp,
            [work, done] {
                work();
                done->set_value();
            },
            Qt::QueuedConnection);
        return ran.wait_for(30s) == std::future_status::ready;
    }

    Look LookNow() {
        Look look;
        OnGui([&] {
            if (CSystemTray* icon = tray_->Tray()) {
                look.trayIcon = icon->CurrentIcon();
                look.trayAnimating = icon->Animating();
                look.tooltip = plat::ToUtf8(icon->TooltipKey());
                look.tooltipDetail = plat::ToUtf8(icon->TooltipDetailKey());
            }
            look.trayShown = tray_->Backend() != nullptr && tray_->Backend()->Icon().isVisible();
            for (const SyncDoneItem& item : CStateDoneFailedPage::Snapshot()) look.failedPaths.push_back(plat::ToUtf16(item.Path));
            if (CStateDlg* details = shell_->Details(); details && details->isVisible()) {
                look.detailsOpen = true;
                look.runningStatus = details->DoingPage().Model().StatusText();
            }
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = dynamic_cast<CDeleteUserInfo*>(window);
                if (box == nullptr || !box->isVisible()) continue;
                if (box->objectName() == QStringLiteral("question")) {
                    ++look.questionBoxes;
                    look.questionTitle = box->windowTitle().toStdU16String();
                    for (QLabel* label : box->findChildren<QLabel*>()) look.questionText = label->text().toStdU16String();
                    continue;
                }
                if (!box->CancelButton()->isHidden()) {
                    look.confirmationOpen = true;
                    continue;
                }
                for (QLabel* label : box->findChildren<QLabel*>()) {
                    if (label->text().toStdU16String() == kNoticeText) ++look.noticeBoxes;
                }
            }
        });
        return look;
    }

    // Clicks an answer of the open question: the first ("Remove") or the second ("Keep").
    bool Answer(bool first) {
        bool clicked = false;
        OnGui([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = dynamic_cast<CDeleteUserInfo*>(window);
                if (box == nullptr || !box->isVisible() || box->objectName() != QStringLiteral("question")) continue;
                (first ? box->OkButton() : box->CancelButton())->click();
                clicked = true;
                return;
            }
        });
        return clicked;
    }

    // The open boxes whose text is `text`.
    int BoxesSaying(const std::u16string& text) {
        int count = 0;
        OnGui([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = dynamic_cast<CDeleteUserInfo*>(window);
                if (box == nullptr || !box->isVisible()) continue;
                for (QLabel* label : box->findChildren<QLabel*>()) count += label->text().toStdU16String() == text;
            }
        });
        return count;
    }

    bool SendByte(std::uint8_t byte) { return command_.WriteByte(byte); }
    bool PostCommand(std::uint32_t command) {
        return plat::PostMessage(app_->MainWindowId(), orvane::kWmCommand, command, 0);
    }
    bool Login() {
        const std::string hello = std::string("\x08\x01UserName:") + kAccount + "Password:" + kPassword;
        return command_.Write(hello.data(), hello.size());
    }
    orvane_desktop::QtSyncShell& Shell() { return *shell_; }

private:
    fs::path folder_;
    std::string table_ = "OrvaneFolderDesktopTest-" + std::to_string(::getpid());
    plat::LocalPipeListener commandListener_;
    plat::LocalPipeListener replyListener_;
    plat::LocalPipe command_;
    plat::LocalPipe reply_;
    COrvaneApp* app_ = nullptr;
    orvane_desktop::QtSyncShell* shell_ = nullptr;
    orvane_desktop::QtSyncTray* tray_ = nullptr;
    std::atomic<bool> running_{false};
};

std::size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

struct Episode {
    const char* what;
    bool needsPermissions;  // the program must be held to the folders' permissions
    std::function<void(const fs::path& folder)> spoil;
    std::function<void(const fs::path& folder)> mend;
};

// Starts the desktop; the program's windows and its tray icon go to its display.
bool StartDesktop(testsupport::XvfbDesktop& desktop) {
    if (!desktop.Start()) return false;
    ::setenv("DISPLAY", desktop.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}

}  // namespace

TEST(OrvaneFolderOnDesktop, ASyncFolderThatGoesAwayAndComesBackWhileEveryBoxStaysOpen) {
    if (const auto missing = testsupport::XvfbDesktop::Missing()) {
        GTEST_SKIP() << *missing << " is missing (scripts/install-deps installs it): "
                        "the run of the program on a desktop is skipped";
    }
    testsupport::Sandbox box;
    testsupport::XvfbDesktop desktop;
    ASSERT_TRUE(StartDesktop(desktop));
    // The program's threads (started from this one) are held to the folders' permissions.
    testsupport::FolderPermissionsHold permissions;
    const bool permissionsHold = permissions.Held();
    if (!permissionsHold) std::cout << "[ skipped row ] the folder made unreadable: root may read every folder here\n";

    int argc = 1;
    char name[] = "Orvane";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    testsupport::RunningServer server(box, testsupport::ServerAccounts{{kAccount, kPassword}});
    testsupport::ServerSide remote(server, kAccount);
    remote.Seed({{"/server.txt", "on the server"}});
    const fs::path folder = box.Root() / "cloud";
    fs::create_directories(folder);
    testsupport::LocalSide local(folder);
    const std::shared_ptr<void> readable(nullptr, [&](void*) {
        ::chmod(folder.c_str(), 0755);
        std::error_code ec;
        if (fs::exists(folder.string() + "-away", ec)) fs::rename(folder.string() + "-away", folder, ec);
    });
    testsupport::WriteFile(box.ConfigHome() / "Parv" / "Orvane.ini",
                           "ServerTime=1\nServerAddress=127.0.0.1:" + std::to_string(server.Port()) + "/dravik\n");

    const Episode episodes[] = {
        {"the folder moved away across a poll and back", false,
         [](const fs::path& f) { fs::rename(f, f.string() + "-away"); },
         [](const fs::path& f) { fs::rename(f.string() + "-away", f); }},
        {"the folder made unreadable and readable again", true, [](const fs::path& f) { ::chmod(f.c_str(), 0); },
         [](const fs::path& f) { ::chmod(f.c_str(), 0755); }},
    };

    ProgramOnXvfb program(folder);
    std::optional<LogCapture> log;  // from the first cycle on: the start sets up the program's log
    std::vector<std::string> lines;
    const auto logged = [&] {
        const std::vector<std::string> more = log->Lines();
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    const int code = program.Run([&](ProgramOnXvfb& p) {
        ASSERT_TRUE(p.SendByte(8));  // English
        ASSERT_TRUE(p.Login());
        Look look;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                look = p.LookNow();
                return look.InStep() && static_cast<bool>(testsupport::SameTrees(local, remote));
            },
            kDeadline))
            << look.Describe();
        EXPECT_TRUE(look.trayShown) << "the icon shows in the desktop's tray";
        log.emplace();
        // The sync-details window and the question of an account change open, and stay
        // open to the end: the question runs in a loop of its own inside the program's
        // message handler.
        ASSERT_TRUE(p.OnGui([&] { p.Shell().RunDetails(); }));
        ASSERT_TRUE(p.PostCommand(orvane::kCmdChangeAccount));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return (look = p.LookNow()).confirmationOpen && look.detailsOpen; },
                                           kDeadline));

        int file = 0;
        for (const Episode& episode : episodes) {
            SCOPED_TRACE(episode.what);
            if (episode.needsPermissions && !permissionsHold) continue;
            // The folder goes: within one poll the desktop says it cannot be used.
            const std::size_t pollsBefore = Count(logged(), kPollLine);
            episode.spoil(folder);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return (look = p.LookNow()).FolderUnusable(); }, kDeadline))
                << look.Describe();
            EXPECT_LE(Count(logged(), kPollLine), pollsBefore + 1) << "more than one poll passed: " << look.Describe();
            // One notice, in English, for the episode, also after two more polls.
            const std::size_t polls = Count(logged(), kPollLine);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return Count(logged(), kPollLine) >= polls + 2; }, kDeadline));
            look = p.LookNow();
            EXPECT_TRUE(look.FolderUnusable()) << look.Describe();
            EXPECT_EQ(look.noticeBoxes, 1) << look.Describe();

            // It comes back and a file is made in it: within one poll the file is on the
            // server and the tray is in step, with every box still open.
            episode.mend(folder);
            const std::size_t pollsAtReturn = Count(logged(), kPollLine);
            const std::string made = "/made-" + std::to_string(++file) + ".txt";
            local.Write(made, "made after the folder came back");
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] {
                    look = p.LookNow();
                    return look.InStep() && remote.Image().count(made) == 1;
                },
                kDeadline))
                << look.Describe();
            EXPECT_LE(Count(logged(), kPollLine), pollsAtReturn + 1) << "more than one poll passed";
            EXPECT_TRUE(testsupport::SameTrees(local, remote));
            EXPECT_EQ(look.noticeBoxes, 1) << "the notice stays open until the user closes it";
            EXPECT_TRUE(look.confirmationOpen && look.detailsOpen) << look.Describe();
        }
    });
    EXPECT_EQ(code, 0);
}

// What a run of the program about the cloud's home needs: a desktop of its own (started
// before Qt), the Qt application, the test server with the account, the sync folder and the
// program's settings naming that server.
struct CloudOnDesktop {
    testsupport::Sandbox box;
    testsupport::XvfbDesktop desktop;
    const bool started = StartDesktop(desktop);
    int argc = 1;
    char name[7] = "Orvane";
    char* argv[2] = {name, nullptr};
    std::optional<QApplication> application;
    testsupport::RunningServer server{box, testsupport::ServerAccounts{{kAccount, kPassword}}};
    testsupport::ServerSide remote{server, kAccount};
    const fs::path folder = box.Root() / "cloud";
    testsupport::LocalSide local{folder};

    CloudOnDesktop() {
        if (started) {
            application.emplace(argc, argv);
            QApplication::setQuitOnLastWindowClosed(false);
        }
        fs::create_directories(folder);
        testsupport::WriteFile(box.ConfigHome() / "Parv" / "Orvane.ini",
                               "ServerTime=1\nServerAddress=127.0.0.1:" + std::to_string(server.Port()) + "/dravik\n");
    }
    // Every item at the top of the account's home removed, as the user does in the browser.
    void EmptyTheCloud() {
        for (const testserver::TreeEntry& item : server.Tree(kAccount)) {
            if (item.path.find('/', 1) == std::string::npos) server.Remove(kAccount, item.path, true);
        }
    }
    // The names of the files uploaded since the requests were cleared.
    std::vector<std::string> Uploaded() {
        std::vector<std::string> names;
        for (const testserver::LoggedRequest& request : server.Requests("upload")) {
            for (const testserver::LoggedPart& part : request.parts) {
                if (part.name == "Filedata") names.push_back(part.filename);
            }
        }
        return names;
    }
};

// A sync folder reached through a link (a user who keeps the folder on another disk): each
// open of it asks the desktop to open the folder the link leads to, never the home folder:
// the open after the first login's folder choice, the tray menu's Open Cloud Folder, and
// the client's Sync > Cloud path. The desktop's opener is one of the test's, which notes
// what it is asked to open.
TEST(OrvaneFolderOnDesktop, ALinkedSyncFolderOpensTheFolderItLeadsTo) {
    if (const auto missing = testsupport::XvfbDesktop::Missing()) {
        GTEST_SKIP() << *missing << " is missing (scripts/install-deps installs it): "
                        "the run of the program on a desktop is skipped";
    }
    CloudOnDesktop rig;
    ASSERT_TRUE(rig.started);
    testsupport::Sandbox& box = rig.box;
    rig.remote.Seed({{"/server.txt", "on the server"}});
    // The sync folder's path a link to the folder on the other disk.
    const fs::path real = box.Dir("disk/Cloud");
    const fs::path& link = rig.folder;
    fs::remove(link);
    fs::create_directory_symlink(real, link);
    const fs::path opened = box.Root() / "opened.txt";
    const fs::path opener = box.Dir("bin") / "xdg-open";
    testsupport::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::shared_ptr<void> restorePath(nullptr, [&](void*) { ::setenv("PATH", oldPath.c_str(), 1); });
    ::setenv("PATH", (opener.parent_path().string() + ":" + oldPath).c_str(), 1);
    const auto openRequests = [&] {
        std::vector<std::string> lines;
        std::error_code ec;
        if (!fs::exists(opened, ec)) return lines;
        const std::string text = testsupport::ReadFile(opened);
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    };
    const std::string expected = fs::canonical(real).string();

    ProgramOnXvfb program(link);
    const int code = program.Run([&](ProgramOnXvfb& p) {
        ASSERT_TRUE(p.SendByte(8));  // English
        ASSERT_TRUE(p.Login());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return openRequests().size() == 1; }, kDeadline))
            << "the folder is opened after the login";
        ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(real / "server.txt"); }, kDeadline));
        ASSERT_TRUE(p.PostCommand(orvane::kCmdOpenLocalFolder));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return openRequests().size() == 2; }, kDeadline))
            << "Open Cloud Folder in the tray menu";
        ASSERT_TRUE(p.SendByte(3));  // the client's Sync > Cloud path
        ASSERT_TRUE(testsupport::WaitUntil([&] { return openRequests().size() == 3; }, kDeadline))
            << "the client's Cloud path";
        EXPECT_EQ(openRequests(), std::vector<std::string>(3, expected));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::is_symlink(link));
}

// The user empties the cloud on purpose (every item deleted through the browser) while the
// program runs on a desktop: it asks, in the user's language, without holding anything
// else; until the answer none of the items asked about is deleted or uploaded, while a
// file made meanwhile reaches the server, and the tray says a question waits. "Keep" puts
// them back; the cloud emptied again at once is asked about again (titled as a question)
// and nothing goes up before the answer; "Remove" moves the local copies to the desktop's
// trash, one entry per top item (a folder with its contents), and nothing goes up again.
TEST(OrvaneEmptiedCloudOnDesktop, TheUserIsAskedAndEachAnswerIsCarriedOut) {
    if (const auto missing = testsupport::XvfbDesktop::Missing()) {
        GTEST_SKIP() << *missing << " is missing (scripts/install-deps installs it): "
                        "the run of the program on a desktop is skipped";
    }
    CloudOnDesktop rig;
    ASSERT_TRUE(rig.started);
    testsupport::Sandbox& box = rig.box;
    testsupport::RunningServer& server = rig.server;
    testsupport::ServerSide& remote = rig.remote;
    const fs::path& folder = rig.folder;
    testsupport::LocalSide& local = rig.local;
    local.Write("/a.txt", "a");
    local.Write("/sub/b.txt", "b");
    local.Write("/c.txt", "c");
    const auto emptyTheCloud = [&rig] { rig.EmptyTheCloud(); };
    const auto uploaded = [&] { return rig.Uploaded(); };
    const std::u16string question =
        u"None of the files of the sync folder are on the server any more (4 items). Move the local copies to the "
        u"trash as well? Choose \"Keep\" to put them back on the server.";
    const std::string waiting = "有一个问题等待您的回答";

    ProgramOnXvfb program(folder);
    const int code = program.Run([&](ProgramOnXvfb& p) {
        ASSERT_TRUE(p.SendByte(8));  // English
        ASSERT_TRUE(p.Login());
        Look look;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return (look = p.LookNow()).InStep() && remote.Image().size() == 4; }, kDeadline))
            << look.Describe();
        const testsupport::TreeImage before = local.Image();

        // Emptied: the question shows (once), the tray says it waits, and a file made now
        // goes up while nothing asked about is deleted or uploaded.
        server.ClearRequests();
        emptyTheCloud();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return (look = p.LookNow()).questionBoxes == 1 && look.tooltipDetail == waiting; }, kDeadline))
            << look.Describe();
        EXPECT_EQ(look.questionText, question);
        EXPECT_FALSE(look.InStep());
        local.Write("/new.txt", "made while the question waits");
        ASSERT_TRUE(testsupport::WaitUntil([&] { return remote.Image().count("/new.txt") == 1; }, kDeadline))
            << look.Describe();
        // Two more polls with the question open.
        const std::size_t listings = server.Requests("allChildNodes").size();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return server.Requests("allChildNodes").size() >= listings + 2; }, kDeadline));
        EXPECT_EQ(uploaded(), std::vector<std::string>{"/new.txt"});
        EXPECT_EQ(remote.Image().size(), 1u);
        for (const auto& [path, kind] : before) EXPECT_EQ(local.Image().count(path), 1u) << path;
        // Once a poll's run is over (on a loaded machine it may still be settling), nothing
        // runs: the tray's first line says what holds it, not "syncing", and the question
        // still waits.
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                look = p.LookNow();
                return look.tooltip == "Nuvet云盘 服务器上的文件夹已清空" && look.trayIcon == 270 &&
                       !look.trayAnimating;
            },
            kDeadline))
            << look.Describe();
        EXPECT_EQ(look.questionBoxes, 1) << look.Describe();
        EXPECT_EQ(look.tooltipDetail, waiting);

        // "Keep": everything goes back.
        ASSERT_TRUE(p.Answer(false));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                look = p.LookNow();
                return look.InStep() && testsupport::SameTrees(local, remote) && remote.Image().size() == 5;
            },
            kDeadline))
            << look.Describe() << "\n"
            << testsupport::DescribeDifference(local.Image(), remote.Image()) << "server items: " << remote.Image().size();
        EXPECT_EQ(look.questionBoxes, 0);

        // Emptied again at once, before any poll: asked again like the first time, and
        // nothing goes up before the answer.
        server.ClearRequests();
        emptyTheCloud();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return (look = p.LookNow()).questionBoxes == 1 && look.tooltipDetail == waiting; }, kDeadline))
            << look.Describe();
        EXPECT_EQ(look.questionTitle, u"Your answer is needed");
        const std::size_t asked = server.Requests("allChildNodes").size();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return server.Requests("allChildNodes").size() >= asked + 2; }, kDeadline));
        EXPECT_TRUE(uploaded().empty()) << testing::PrintToString(uploaded());
        EXPECT_EQ(p.LookNow().questionBoxes, 1);

        // "Remove": the local copies go to the trash, one entry per top item (the folder
        // with its contents), and nothing goes up again.
        ASSERT_TRUE(p.Answer(true));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                look = p.LookNow();
                return look.InStep() && local.Image().empty() && remote.Image().empty();
            },
            kDeadline))
            << look.Describe();
        const fs::path trash = box.DataHome() / "Trash" / "files";
        std::vector<std::string> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(trash)) {
            entries.push_back(entry.path().filename().string());
        }
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"a.txt", "c.txt", "new.txt", "sub"}));
        EXPECT_TRUE(fs::exists(trash / "sub" / "b.txt"));
        const std::size_t listings2 = server.Requests("allChildNodes").size();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return server.Requests("allChildNodes").size() >= listings2 + 2; }, kDeadline));
        EXPECT_TRUE(uploaded().empty());
        EXPECT_TRUE(server.Requests("delete").empty());
        EXPECT_EQ(p.LookNow().questionBoxes, 0);
    });
    EXPECT_EQ(code, 0);
}

// A new user's trial: an hour after a put-back (here: a home made anew, the files put back
// to it), the test server is restarted from an old copy, so the account's home comes back
// new, holding older versions of README.txt and Documents/notes.txt and an unchanged
// same.txt. The program asks; the question says what the server lacks and what it holds
// under the same names. While it waits nothing is replaced, no copy is made and nothing of
// the held files goes up, while the user edits same.txt, deletes gone.txt and renames
// "old name.txt". After "Keep" each name holds the user's
// version and the server's older one is kept beside it as a conflict copy on both sides;
// the edit of the file the server holds unchanged goes up without a copy, the delete and
// the rename are carried out.
TEST(OrvaneHomeMadeAnewOnDesktop, AfterKeepEachNameHoldsTheUsersVersionAndTheOlderOneIsKeptBeside) {
    if (const auto missing = testsupport::XvfbDesktop::Missing()) {
        GTEST_SKIP() << *missing << " is missing (scripts/install-deps installs it): "
                        "the run of the program on a desktop is skipped";
    }
    CloudOnDesktop rig;
    ASSERT_TRUE(rig.started);
    testsupport::RunningServer& server = rig.server;
    testsupport::ServerSide& remote = rig.remote;
    testsupport::LocalSide& local = rig.local;
    local.Write("/README.txt", "my newest readme");
    local.Write("/Documents/notes.txt", "my newest notes");
    local.Write("/same.txt", "same");
    local.Write("/gone.txt", "gone");
    local.Write("/old name.txt", "renamed");
    const auto uploaded = [&] { return rig.Uploaded(); };
    // The copies of `path` kept beside it on `side`, with their contents.
    const auto copiesOf = [](const testsupport::TreeImage& side, const std::string& path) {
        std::vector<std::string> copies;
        for (const auto& [item, value] : side) {
            if (item.rfind(path + ".冲突备份.", 0) == 0) copies.push_back(value);
        }
        return copies;
    };
    const std::u16string question =
        u"2 items are not on the server any more; of its 3 files with the same names, 2 are other versions (like "
        u"\"/Documents/notes.txt\"). Move the local copies to the trash too? \"Keep\" keeps yours, theirs as copies "
        u"beside.";

    ProgramOnXvfb program(rig.folder);
    const int code = program.Run([&](ProgramOnXvfb& p) {
        ASSERT_TRUE(p.SendByte(8));  // English
        ASSERT_TRUE(p.Login());
        Look look;
        const auto inStep = [&] {
            look = p.LookNow();
            return look.InStep() && static_cast<bool>(testsupport::SameTrees(local, remote));
        };
        ASSERT_TRUE(testsupport::WaitUntil(inStep, kDeadline)) << look.Describe();

        // A put-back: the home made anew, the files go up to it.
        server.RecreateHome(kAccount);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return remote.Image() == local.Image() && inStep(); }, kDeadline))
            << look.Describe();

        // The server restarted from an old copy: a new home with older versions.
        server.RecreateHome(kAccount);
        server.PutFile(kAccount, "/README.txt", "an older readme");
        server.PutFile(kAccount, "/Documents/notes.txt", "older notes");
        server.PutFile(kAccount, "/same.txt", "same");
        server.ClearRequests();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return (look = p.LookNow()).questionBoxes == 1; }, kDeadline))
            << look.Describe();
        EXPECT_EQ(look.questionText, question);

        // While it waits the user edits, deletes and renames held files (three polls).
        local.Write("/same.txt", "same, edited while asked");
        local.Remove("/gone.txt");
        local.Rename("/old name.txt", "/new name.txt");
        const std::size_t listings = server.Requests("allChildNodes").size();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return server.Requests("allChildNodes").size() >= listings + 3; }, kDeadline));
        // Nothing replaced, nothing copied, nothing of the held files sent.
        EXPECT_TRUE(uploaded().empty()) << testing::PrintToString(uploaded());
        EXPECT_TRUE(server.Requests("delete").empty());
        EXPECT_EQ(local.Image(), (testsupport::TreeImage{{"/Documents", "folder"},
                                                         {"/Documents/notes.txt", "file:my newest notes"},
                                                         {"/README.txt", "file:my newest readme"},
                                                         {"/new name.txt", "file:renamed"},
                                                         {"/same.txt", "file:same, edited while asked"}}));
        EXPECT_EQ(remote.Image().at("/README.txt"), "file:an older readme");
        EXPECT_EQ(p.LookNow().questionBoxes, 1);

        // "Keep": each name keeps the user's version, the older one is kept beside it.
        ASSERT_TRUE(p.Answer(false));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const testsupport::TreeImage now = local.Image();
                return inStep() && copiesOf(now, "/README.txt").size() == 1 &&
                       copiesOf(now, "/Documents/notes.txt").size() == 1;
            },
            kDeadline))
            << look.Describe() << "\n" << testsupport::DescribeDifference(local.Image(), remote.Image());
        const testsupport::TreeImage now = local.Image();
        EXPECT_EQ(now.at("/README.txt"), "file:my newest readme");
        EXPECT_EQ(copiesOf(now, "/README.txt"), std::vector<std::string>{"file:an older readme"});
        EXPECT_EQ(now.at("/Documents/notes.txt"), "file:my newest notes");
        EXPECT_EQ(copiesOf(now, "/Documents/notes.txt"), std::vector<std::string>{"file:older notes"});
        EXPECT_EQ(now.at("/same.txt"), "file:same, edited while asked");
        EXPECT_EQ(copiesOf(now, "/same.txt").size(), 0u) << "the server held the version the user edited";
        EXPECT_EQ(now.count("/gone.txt"), 0u);
        EXPECT_EQ(now.count("/old name.txt"), 0u);
        EXPECT_EQ(now.at("/new name.txt"), "file:renamed");
        EXPECT_EQ(now.size(), 7u);
        EXPECT_EQ(remote.Image(), now);
    });
    EXPECT_EQ(code, 0);
}

// A question about the emptied cloud waits when the server ends the session and names a
// new home at the login that renews it: the program logs in again by itself. That login
// is no start after an exit, so nothing says the question was left open at an exit, and
// its mark stays beside the state. The program then ends with the question open: the next
// start says so, once, and the mark goes.
TEST(OrvaneEmptiedCloudOnDesktop, ALoginAgainWhileTheQuestionWaitsIsNoStartAfterAnExit) {
    if (const auto missing = testsupport::XvfbDesktop::Missing()) {
        GTEST_SKIP() << *missing << " is missing (scripts/install-deps installs it): "
                        "the run of the program on a desktop is skipped";
    }
    CloudOnDesktop cloud;
    ASSERT_TRUE(cloud.started);
    cloud.local.Write("/a.txt", "a");
    cloud.local.Write("/sub/b.txt", "b");
    cloud.local.Write("/c.txt", "c");
    testsupport::RunningServer& server = cloud.server;
    const fs::path mark = cloud.box.DataHome() / "DravikSync" / kAccount / "EmptiedCloudQuestion";
    const std::u16string openAtExit =
        u"When the program last ended, the question about the emptied cloud had not been answered, so it was taken as "
        u"\"Keep\": the local files were kept and are being put back on the server.";
    // The program's own logins (not the client's hand-over) seen in its log since `log`
    // began, and the listings of the home the server answered.
    std::vector<std::string> lines;
    const auto loggedIn = [&lines](LogCapture& log) {
        const std::vector<std::string> more = log.Lines();
        lines.insert(lines.end(), more.begin(), more.end());
        return Count(lines, "Login Success <ThreadOfServer>");
    };
    const auto listings = [&server] { return server.Requests("allChildNodes").size(); };
    // The server ends the session and names a new home at the next login: the renewal
    // gets no session, and the program logs in itself; then it behaves again.
    const auto loginAgain = [&](ProgramOnXvfb&) {
        LogCapture log;
        lines.clear();
        server.SetSessionQuirk(testserver::SessionQuirk::LoginMakesHomeAnew);
        server.DropSessions();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return loggedIn(log) >= 1; }, kDeadline));
        server.SetSessionQuirk(testserver::SessionQuirk::None);
        const std::size_t listed = listings();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return listings() >= listed + 2; }, kDeadline));
    };

    {
        ProgramOnXvfb program(cloud.folder);
        const int code = program.Run([&](ProgramOnXvfb& p) {
            ASSERT_TRUE(p.SendByte(8));  // English
            ASSERT_TRUE(p.Login());
            Look look;
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return (look = p.LookNow()).InStep() && cloud.remote.Image().size() == 4; }, kDeadline))
                << look.Describe();
            cloud.EmptyTheCloud();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return p.LookNow().questionBoxes == 1; }, kDeadline));
            ASSERT_TRUE(fs::exists(mark));

            ASSERT_NO_FATAL_FAILURE(loginAgain(p));
            EXPECT_EQ(p.BoxesSaying(openAtExit), 0);
            EXPECT_TRUE(fs::exists(mark)) << "the question still waits";
            EXPECT_EQ(p.LookNow().questionBoxes, 1);
        });
        EXPECT_EQ(code, 0);
    }
    ASSERT_TRUE(fs::exists(mark)) << "the program ended with the question open";

    ProgramOnXvfb again(cloud.folder);
    const int code = again.Run([&](ProgramOnXvfb& p) {
        ASSERT_TRUE(p.SendByte(8));
        ASSERT_TRUE(p.Login());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return p.BoxesSaying(openAtExit) == 1; }, kDeadline));
        EXPECT_FALSE(fs::exists(mark));
        // A login again later says nothing more.
        ASSERT_NO_FATAL_FAILURE(loginAgain(p));
        EXPECT_EQ(p.BoxesSaying(openAtExit), 1);
    });
    EXPECT_EQ(code, 0);
}
