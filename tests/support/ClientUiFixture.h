#pragma once
// Fixtures of the client window tests: a controller against the test server (account
// "alice"/"secret") with the program's languages, the UI thread's message loop, and
// recording stand-ins of the tray, the window openers and the desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/local/ClientControl.h"
#include "client/local/WinFileSystemAdapter.h"
#include "client/ui/ClientDesktop.h"
#include "client/ui/ClientTray.h"
#include "client/ui/ClientWindowOpeners.h"
#include "client/ui/UiTexts.h"
#include "platform/msgloop/MessageLoop.h"
#include "support/QtApp.h"
#include "support/sandbox.h"
#include "support/server.h"
#include "support/wait.h"

namespace clientui {

// What the recording ports (and the bus witness below) saw, in the order they saw it, each
// line with the milliseconds since the journal began: the message of a failed check.
class Journal {
public:
    void Note(const std::string& line) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back("+" + std::to_string(ms.count()) + " ms " + line);
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += "\n  " + line;
        return text.empty() ? "\n  (nothing happened)" : text;
    }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Notes the bus's login, logout and tip notices as the dispatch thread hands them out.
class BusWitness : public MessageListener {
public:
    explicit BusWitness(Journal& journal) : journal_(journal) {}
    void OnLoginResult(const TextNotice& notice) override {
        journal_.Note(std::string("bus: login ") + (notice.ok ? "ok: " : "failed: ") + notice.text);
    }
    void OnLogoutResult(const std::string& text) override { journal_.Note("bus: logout: " + text); }
    void OnLanguageChanged(const std::string& code) override { journal_.Note("bus: language " + code); }

private:
    Journal& journal_;
};

inline const char* NameOf(ClientWindow window) {
    switch (window) {
        case ClientWindow::Login: return "Login";
        case ClientWindow::MainWindow: return "MainWindow";
        case ClientWindow::TransferList: return "TransferList";
        case ClientWindow::Settings: return "Settings";
        case ClientWindow::About: return "About";
    }
    return "?";
}

inline std::string BinDir() {
    const char* binary = std::getenv("DRAVIK_BINARY_DIR");
    return std::string(binary != nullptr ? binary : ".") + "/bin";
}

class RecordingTray : public client_tray::TrayPort {
public:
    void SetNotifyWindow(plat::WindowId window) override { notify = window; }
    bool AddIcon(const std::string& t) override {
        tip = t;
        shown = available;
        return available;
    }
    void SetTip(const std::string& t) override { tip = t; }
    void ShowBalloon(const client_tray::Balloon& b) override {
        if (journal) journal->Note("balloon " + b.title + ": " + b.text);
        balloons.push_back(b);
    }
    void ClearBalloon() override { ++cleared; }
    void RemoveIcon() override { shown = false; }
    void ShowMenu(const std::vector<client_tray::MenuItem>& menu, plat::WindowId) override {
        if (journal) journal->Note("menu");
        menus.push_back(menu);
    }

    Journal* journal = nullptr;
    bool available = true;
    bool shown = false;
    std::string tip;
    int cleared = 0;
    plat::WindowId notify = plat::kNoWindow;
    std::vector<client_tray::Balloon> balloons;
    std::vector<std::vector<client_tray::MenuItem>> menus;
};

class RecordingWindows : public ClientWindowOpeners {
public:
    void OpenLoginDialog() override { Run(ClientWindow::Login); }
    void OpenMainWindow() override { Run(ClientWindow::MainWindow); }
    void OpenTransferList() override { Run(ClientWindow::TransferList); }
    void OpenSettings() override { Run(ClientWindow::Settings); }
    void OpenAbout() override { Run(ClientWindow::About); }
    int RunVersionCheck(bool automatic) override {
        versionChecks.push_back(automatic);
        return versionResult;
    }
    std::string InstallerPath() const override { return installer; }
    void SetClosedHandler(std::function<void(ClientWindow)> handler) override { onClosed = std::move(handler); }
    void Raise(ClientWindow window) override {
        if (journal) journal->Note(std::string("raise ") + NameOf(window));
        raised.push_back(window);
    }
    void Close(ClientWindow window) override {
        if (journal) journal->Note(std::string("close ") + NameOf(window));
        closed.push_back(window);
        if (open.erase(window) != 0 && onClosed) onClosed(window);
    }
    // The user closes a window left open.
    void UserCloses(ClientWindow window) {
        if (journal && open.contains(window)) journal->Note(std::string("user closes ") + NameOf(window));
        if (open.erase(window) != 0 && onClosed) onClosed(window);
    }

    int Runs(ClientWindow window) const {
        const auto it = runs.find(window);
        return it == runs.end() ? 0 : it->second;
    }

    // What a window does while it is open; it then closes unless its kind is in `stayOpen`.
    std::map<ClientWindow, std::function<void()>> during;
    std::set<ClientWindow> stayOpen;
    Journal* journal = nullptr;
    std::set<ClientWindow> open;
    std::function<void(ClientWindow)> onClosed;
    std::map<ClientWindow, int> runs;
    std::vector<ClientWindow> order;
    std::vector<ClientWindow> raised;
    std::vector<ClientWindow> closed;
    std::vector<bool> versionChecks;
    int versionResult = 4;
    std::string installer;

private:
    void Run(ClientWindow window) {
        if (journal) journal->Note(std::string("open ") + NameOf(window));
        ++runs[window];
        order.push_back(window);
        open.insert(window);
        if (auto it = during.find(window); it != during.end() && it->second) it->second();
        if (!stayOpen.contains(window)) UserCloses(window);
    }
};

class RecordingDesktop : public ClientDesktop {
public:
    void MessageBox(const std::string& caption, const std::string& text, BoxIcon) override {
        boxes.push_back(caption + ": " + text);
    }
    void OpenAddress(const std::string& url, std::function<void()> failed) override {
        addresses.push_back(url);
        if (!opens && failed) failed();
    }
    void OpenFolder(const std::string& path, std::function<void()> failed) override {
        folders.push_back(path);
        if (!opens && failed) failed();
    }
    void EndDialogs() override { ++dialogEnds; }
    std::vector<std::string> boxes, addresses, folders;
    bool opens = true;  // false: a desktop without a browser or file manager
    int dialogEnds = 0;
};

// A controller against the running test server, its languages from the build's bin/.
class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        server = std::make_unique<testsupport::RunningServer>(box);
        control = std::make_unique<ClientControl>();
        control->SetFileSystem(&files);
        Config config;
        config.DefaultDomainName = server->BaseUrl();
        config.DefaultLanguageCode = "en";  // the global language: the one set below
        control->SetConfig(config);
        ASSERT_EQ(control->SetDirectories(BinDir(), box.Dir("data").string()), 1);
        facade.SetControl(control.get());
        control->SetLanguage("en");
    }
    void TearDown() override {
        if (control) {
            control->Logout();
            control->Bus().Stop();
        }
        control.reset();
        server.reset();
    }

    UserInfo Alice(int autoLogin = 0, const std::string& password = testsupport::kServerPassword) {
        UserInfo user;
        user.Account = testsupport::kServerAccount;
        user.Password = password;
        user.ServerDomainName = server->BaseUrl();
        user.LanguageCode = "en";
        user.KeepPassword = 1;
        user.AutoLogin = autoLogin;
        return user;
    }
    // Logs `user` in and out again: a login the list keeps, as an earlier run left it.
    void SaveLogin(const UserInfo& user) {
        ASSERT_EQ(control->Login(user), 1);
        LogoutUntilHeard();
    }
    // Logs the logged-in controller out. The bus hands its notices out on its own thread,
    // later: this returns once the logout notice (and so every notice before it) has been
    // handed out, so that a window that starts listening afterwards hears only what
    // happens from then on.
    void LogoutUntilHeard() {
        struct Probe : MessageListener {
            std::atomic<bool> heard{false};
            void OnLogoutResult(const std::string&) override { heard = true; }
        } probe;
        ASSERT_TRUE(control->Bus().AddListener(&probe));
        struct Leave {
            MessageManage& bus;
            MessageListener* listener;
            ~Leave() { bus.RemoveListener(listener); }  // waits for a delivery in progress
        } leave{control->Bus(), &probe};
        ASSERT_EQ(control->GetLoginState(), ClientLoggedIn) << "only a logout from a login has a notice";
        control->Logout();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return probe.heard.load(); }))
            << "the bus never handed out the logout notice";
    }
    // Handles the loop's messages until `condition` holds (or 20 s passed).
    bool PumpUntil(const std::function<bool()>& condition) {
        return testsupport::WaitUntil([&] {
            QCoreApplication::processEvents();
            loop.ProcessDue();
            return condition();
        });
    }
    void Pump() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            loop.ProcessDue();
        }
    }

    testsupport::Sandbox box;
    plat::MessageLoop loop;
    std::unique_ptr<testsupport::RunningServer> server;
    WinFileSystemAdapter files;
    std::unique_ptr<ClientControl> control;
    ClientControlFacade facade;
};

}  // namespace clientui
