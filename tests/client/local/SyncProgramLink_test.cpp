// The client's side of the link with the sync program: the bytes it writes, the events it
// reads, starting and stopping, against an in-process sync program (a peer thread on the
// platform's sockets behind a fake process control).
#include "client/local/SyncProgramLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/localpipe.h"
#include "platform/userdirs.h"
#include "platform/waitable.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "support/webaddresses.h"
#include "testserver/TestServer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

constexpr std::uint32_t kLong = 20000;  // ms; only reached when something is broken

// The sync program's side, on a thread: connects to both links as the sync program does,
// records what arrives on "WritePipe", writes what the test asks on "ReadPipe" and ends
// when the exit byte arrives.
class FakeSync {
public:
    enum class Behaviour { Connect, NeverConnect, EndAtOnce };

    explicit FakeSync(Behaviour behaviour) : behaviour_(behaviour) {
        if (behaviour_ == Behaviour::EndAtOnce) {
            alive_ = false;
            return;
        }
        thread_ = std::thread([this] { Main(); });
    }
    ~FakeSync() { End(); }

    // The program ends: its links close.
    void End() {
        alive_ = false;
        stop_.Set();
        ShutdownLinks();
        if (thread_.joinable()) thread_.join();
        command_.Close();
        reply_.Close();
    }
    // Closes its links but keeps running (as a hung program would look).
    void CloseLinks() {
        ShutdownLinks();
        if (thread_.joinable()) thread_.join();
    }

    bool Alive() const { return alive_; }
    bool Connected() const { return connected_; }
    std::string Received() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }
    bool Send(const std::string& bytes) {
        if (!WaitUntil([&] { return connected_.load(); })) return false;
        std::lock_guard<std::mutex> hold(mutex_);
        return reply_.Write(bytes.data(), bytes.size());
    }

private:
    void ShutdownLinks() {
        std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
        command_.Shutdown();
        reply_.Shutdown();
    }

    void Main() {
        if (behaviour_ == Behaviour::NeverConnect) {
            stop_.Wait(0xFFFFFFFFu);
            return;
        }
        plat::LocalPipe command;
        plat::LocalPipe reply;
        if (plat::ConnectLocalPipe(plat::LocalPipePath("WritePipe"), command, &stop_, kLong) != plat::PipeStatus::Ok ||
            plat::ConnectLocalPipe(plat::LocalPipePath("ReadPipe"), reply, &stop_, kLong) != plat::PipeStatus::Ok) {
            return;
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!alive_ || closing_) return;  // ended or closed meanwhile
            command_ = std::move(command);
            reply_ = std::move(reply);
            connected_ = true;
        }
        char buffer[100];
        for (;;) {
            std::size_t received = 0;
            if (command_.Read(buffer, sizeof buffer, received) != plat::PipeStatus::Ok) return;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                received_.append(buffer, received);
            }
            if (std::string_view(buffer, received).find('\x02') != std::string_view::npos) {
                alive_ = false;
                ShutdownLinks();
                return;
            }
        }
    }

    Behaviour behaviour_;
    std::thread thread_;
    plat::Event stop_{true, false};
    plat::LocalPipe command_;
    plat::LocalPipe reply_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> connected_{false};
    std::mutex mutex_;  // guards the links while they are stored and shut down, and received_
    bool closing_ = false;
    std::string received_;
};

// The sync program's profile as it stands now (empty while there is none).
std::string ProfileText() {
    const fs::path path = plat::ProfilePath("Orvane");
    std::error_code ec;
    return fs::is_regular_file(path, ec) ? testsupport::ReadFile(path) : std::string();
}

class FakeProcesses : public SyncProcessControl {
public:
    bool Start(const std::string& program, int& pid) override {
        programs.push_back(program);
        profilesAtStart.push_back(ProfileText());
        if (failStart) return false;
        pid = nextPid++;
        peers[pid] = std::make_unique<FakeSync>(behaviour);
        return true;
    }
    bool IsAlive(int pid) override { return peers.count(pid) != 0 && peers[pid]->Alive(); }
    void Terminate(int pid) override {
        terminated.push_back(pid);
        if (peers.count(pid) != 0) peers[pid]->End();
    }

    FakeSync& Last() { return *peers.rbegin()->second; }

    FakeSync::Behaviour behaviour = FakeSync::Behaviour::Connect;
    bool failStart = false;
    int nextPid = 100;
    std::vector<std::string> programs;
    std::vector<std::string> profilesAtStart;  // the profile each start found
    std::vector<int> terminated;
    std::map<int, std::unique_ptr<FakeSync>> peers;
};

class RecordingHost : public SyncLinkHost {
public:
    bool SyncLogin(SyncLoginData& login) override {
        login.account = account;
        login.password = password;
        login.serverAddress = server;
        login.caFile = caFile;
        return loggedIn;
    }
    std::string SyncLanguageCode() override { return language; }
    void ShowSyncNotice(const std::string& key) override { notices.push_back(key); }

    bool loggedIn = true;
    std::string account = "alice";
    std::string password = "secret";
    std::string server = "https://cloud.example.com";
    std::string caFile;
    std::string language = "en";
    std::vector<std::string> notices;
};

class SyncProgramLinkTest : public ::testing::Test {
protected:
    SyncProgramLinkTest() {
        window_ = loop_.CreateWindow([this](plat::Message& m) -> plat::MsgResult {
            if (m.message == kMarker) ++markers_;
            if (link_->HandleMessage(m)) ++handled_;
            return 0;
        });
        SyncProgramLink::Options options;
        options.programPath = "/opt/dravik/Orvane";
        options.process = &processes_;
        link_ = std::make_unique<SyncProgramLink>(host_, window_, options);
    }
    ~SyncProgramLinkTest() override { link_.reset(); }

    // Starts the sync program through the tray command and checks it runs.
    void Open() {
        link_->ToggleSync();
        ASSERT_TRUE(link_->IsRunning());
        ASSERT_TRUE(host_.notices.empty());
    }
    // Handles the window's messages until `condition` holds.
    bool PumpUntil(const std::function<bool()>& condition) {
        return WaitUntil([&] {
            loop_.ProcessDue();
            return condition();
        });
    }
    bool PeerReceived(const std::string& bytes) {
        return WaitUntil([&] { return processes_.Last().Received() == bytes; });
    }

    testsupport::Sandbox sandbox_;
    plat::MessageLoop loop_;
    plat::WindowId window_ = plat::kNoWindow;
    int handled_ = 0;
    // A message of the test's own, posted behind others: once it is handled, so are they.
    static constexpr std::uint32_t kMarker = plat::kWmUser + 0x3f0;
    int markers_ = 0;
    FakeProcesses processes_;
    RecordingHost host_;
    std::unique_ptr<SyncProgramLink> link_;
};

const std::string kHello = std::string("\x08") + "\x01UserName:alicePassword:secret";

TEST(SyncLoginMessageTest, FitsOneReadOfTheSyncProgramOrIsRefused) {
    struct Case {
        std::string account;
        std::string password;
        bool ok;
    };
    const Case cases[] = {
        {"alice", "secret", true},
        {"", "", true},
        {std::string(40, 'a'), std::string(40, 'p'), true},  // 99 bytes, the language byte makes 100
        {std::string(41, 'a'), std::string(40, 'p'), false},
        {"用户", "密码", true},
        {"bobPassword:x", "pw", false},  // the sync program would cut the account there
        {"bob", "Password:is fine here", true},
        {std::string("b\0b", 3), "pw", false},
        {"bob", "p\x05w", false},  // read as a command byte
        {"bob", "tab\there", false},
        {"bob", "line\nfeed", true},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(BuildSyncLoginMessage(c.account, c.password, message), c.ok) << c.account << " / " << c.password;
        if (c.ok) {
            EXPECT_EQ(message, "\x01UserName:" + c.account + "Password:" + c.password);
            EXPECT_LE(message.size() + 1, kSyncPipeReadSize);
        } else {
            EXPECT_TRUE(message.empty());
        }
    }
    EXPECT_EQ(SyncLanguageByte("en"), 8);
    EXPECT_EQ(SyncLanguageByte("zh-CN"), 9);
    EXPECT_EQ(SyncLanguageByte("zh"), 0);
    EXPECT_EQ(SyncLanguageByte(""), 0);
}

TEST_F(SyncProgramLinkTest, StartHandsOverLanguageAndLoginAndLeavesNoListener) {
    Open();
    EXPECT_EQ(processes_.programs, std::vector<std::string>{"/opt/dravik/Orvane"});
    ASSERT_TRUE(PeerReceived(kHello));
    EXPECT_FALSE(link_->IsPaused());
    EXPECT_EQ(link_->ProcessId(), 100);
    // One connection each: the listening sockets are gone.
    EXPECT_FALSE(fs::exists(sandbox_.RuntimeDir() / "WritePipe"));
    EXPECT_FALSE(fs::exists(sandbox_.RuntimeDir() / "ReadPipe"));
}

TEST(SyncServerProfileTest, TheClientsServerGoesIntoTheProfileInTheSyncProgramsForm) {
    const std::pair<std::string, std::string> forms[] = {
        {"https://cloud.example.com", "https://cloud.example.com/dravik"},
        {"cloud.example.com/", "cloud.example.com/dravik"},
        {"  http://h:8080/base//  ", "http://h:8080/base/dravik"},
        {"", ""},
        {"  ", ""},
    };
    for (const auto& [client, sync] : forms) EXPECT_EQ(SyncProfileServerAddress(client), sync) << client;

    testsupport::Sandbox box;
    const fs::path path = box.ConfigHome() / "Parv" / "Orvane.ini";
    const auto read = [&](const char* key) {
        plat::IniFile file;
        file.Load(path.string());
        return file.Get("", key);
    };
    // A profile that does not exist yet is made, folder and all.
    SyncLoginData login;
    login.serverAddress = "127.0.0.1:8080";
    ASSERT_TRUE(WriteSyncServerProfile(path.string(), login));
    EXPECT_EQ(read("ServerAddress"), "127.0.0.1:8080/dravik");
    EXPECT_FALSE(read("CaFile"));

    // The other lines stay as they stand, line ends and comments included.
    testsupport::WriteFile(path, "; the user's note\r\nServerTime=5\r\nServerAddress=old.example.com/dravik\r\n"
                                 "CaFile=/etc/old-ca.pem\r\n[Other]\r\nServerAddress=not this one\r\n");
    login.serverAddress = "https://new.example.com/";
    login.caFile = "/etc/dravik/own ca.pem";
    ASSERT_TRUE(WriteSyncServerProfile(path.string(), login));
    EXPECT_EQ(testsupport::ReadFile(path),
              "; the user's note\r\nServerTime=5\r\nServerAddress=https://new.example.com/dravik\r\n"
              "CaFile=/etc/dravik/own ca.pem\r\n[Other]\r\nServerAddress=not this one\r\n");
    // A login without a CA file removes the profile's older one in the same write: the
    // sync program then trusts what the client trusts. The other lines stay as they stand.
    login.caFile.clear();
    ASSERT_TRUE(WriteSyncServerProfile(path.string(), login));
    EXPECT_EQ(testsupport::ReadFile(path),
              "; the user's note\r\nServerTime=5\r\nServerAddress=https://new.example.com/dravik\r\n"
              "[Other]\r\nServerAddress=not this one\r\n");
    EXPECT_FALSE(read("CaFile"));
    login.caFile = "/etc/dravik/own ca.pem";
    ASSERT_TRUE(WriteSyncServerProfile(path.string(), login));

    // What would not read back as written is refused, and the file stays as it was.
    const std::string before = testsupport::ReadFile(path);
    // So is an address the sync program would take as another server (or refuse): one of
    // another scheme, or with user information before an '@'.
    for (const char* bad : {"https://a.example.com\nServerAddress=evil.example.com", "h\r.example.com",
                            "https://cloud.example@127.0.0.1:8080", "http://alice:secret@a.example.com",
                            "cloud.example@127.0.0.1", "ftp://a.example.com"}) {
        login.serverAddress = bad;
        EXPECT_FALSE(WriteSyncServerProfile(path.string(), login)) << bad;
    }
    login.serverAddress = "https://a.example.com";
    login.caFile = "/ca.pem\nServerAddress=evil.example.com";
    EXPECT_FALSE(WriteSyncServerProfile(path.string(), login));
    EXPECT_EQ(testsupport::ReadFile(path), before);
    // The shared table of addresses: only one a login may go to is written (a server's name
    // not in plain ASCII is refused with the others), and the file stays as it was otherwise.
    login.caFile.clear();
    for (const testsupport::WebAddressCase& c : testsupport::WebAddressCases("127.0.0.1:8080")) {
        const std::string was = testsupport::ReadFile(path);
        login.serverAddress = c.address;
        EXPECT_EQ(WriteSyncServerProfile(path.string(), login), c.fault == http::WebAddressFault::None) << c.address;
        EXPECT_EQ(SyncProfileServerAddress(c.address).empty(), c.fault != http::WebAddressFault::None) << c.address;
        if (c.fault != http::WebAddressFault::None) {
            EXPECT_EQ(testsupport::ReadFile(path), was) << c.address;
        }
    }
    // The write went through a temporary file that is gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Orvane.ini"});
}

TEST_F(SyncProgramLinkTest, TheServerIsInTheProfileBeforeTheProgramStarts) {
    // A CA file named there before, which the client no longer has, is gone too.
    testsupport::WriteFile(plat::ProfilePath("Orvane"),
                           "ServerTime=1\nServerAddress=old.example.com/dravik\nCaFile=/gone/ca.pem\n");
    Open();
    ASSERT_EQ(processes_.profilesAtStart.size(), 1u);
    EXPECT_EQ(processes_.profilesAtStart[0], "ServerTime=1\nServerAddress=https://cloud.example.com/dravik\n");
    ASSERT_TRUE(PeerReceived(kHello));  // the pipe's bytes are as they were

    // A profile that cannot be written: the program is not started, the user is told.
    link_->ToggleSync();
    ASSERT_FALSE(link_->IsRunning());
    ASSERT_TRUE(WaitUntil([&] { return link_->ProcessId() == 0 || link_->IsProcessAlive(link_->ProcessId()) == 0; }));
    fs::remove(plat::ProfilePath("Orvane"));
    fs::create_directories(plat::ProfilePath("Orvane"));
    processes_.programs.clear();
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_TRUE(processes_.programs.empty());
    EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncLoginFailedKey});
}

TEST_F(SyncProgramLinkTest, ALanguageWithoutItsByteSendsOnlyTheLogin) {
    host_.language = "fr";
    Open();
    EXPECT_TRUE(PeerReceived("\x01UserName:alicePassword:secret"));
}

TEST_F(SyncProgramLinkTest, TrayCommandsAndLanguageChangesWriteTheirBytes) {
    // Nothing is written while the sync program does not run.
    link_->OpenCloudFolder();
    link_->TogglePause();
    EXPECT_FALSE(link_->IsPaused());

    Open();
    link_->OpenCloudFolder();
    link_->ShowSyncList();
    link_->TogglePause();
    EXPECT_TRUE(link_->IsPaused());
    link_->TogglePause();
    EXPECT_FALSE(link_->IsPaused());
    link_->ChangeFolder();
    std::thread bus([this] {  // language changes come from the bus's thread
        link_->SendLanguage("zh-CN");
        link_->SendLanguage("de");
        link_->SendLanguage("en");
    });
    bus.join();
    EXPECT_TRUE(PeerReceived(kHello + "\x03\x04\x05\x06\x07\x09\x08"));
}

TEST_F(SyncProgramLinkTest, PauseAndResumeFromTheSyncProgramFollowInTheClient) {
    Open();
    ASSERT_TRUE(processes_.Last().Send("\x05"));
    ASSERT_TRUE(PumpUntil([&] { return link_->IsPaused(); }));
    ASSERT_TRUE(processes_.Last().Send(std::string("\x01\x06\x00", 3)));  // other bytes are ignored
    ASSERT_TRUE(PumpUntil([&] { return !link_->IsPaused(); }));
    EXPECT_TRUE(link_->IsRunning());
    // The next pause command follows the reported state.
    link_->TogglePause();
    EXPECT_TRUE(PeerReceived(kHello + "\x05"));
}

TEST_F(SyncProgramLinkTest, CloseWritesTheExitByteAndShowsNoNotice) {
    Open();
    ASSERT_TRUE(PeerReceived(kHello));
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_TRUE(PeerReceived(kHello + "\x02"));
    // The sync program ends; its broken link after a deliberate stop shows nothing.
    ASSERT_TRUE(WaitUntil([&] { return !processes_.Last().Alive(); }));
    loop_.ProcessDue();
    EXPECT_TRUE(host_.notices.empty());
    EXPECT_TRUE(processes_.terminated.empty());
}

TEST_F(SyncProgramLinkTest, TheSyncProgramEndingBreaksTheLinkWithANotice) {
    Open();
    processes_.Last().End();
    ASSERT_TRUE(PumpUntil([&] { return !link_->IsRunning(); }));
    EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncBrokenKey});
    // It can be opened again.
    host_.notices.clear();
    Open();
    EXPECT_EQ(link_->ProcessId(), 101);
}

TEST_F(SyncProgramLinkTest, ExitEventStopsTheLinkAndDropsWhatFollows) {
    Open();
    ASSERT_TRUE(processes_.Last().Send("\x02\x05"));
    ASSERT_TRUE(PumpUntil([&] { return !link_->IsRunning(); }));
    EXPECT_FALSE(link_->IsPaused()) << "the byte after the exit is not read";
    EXPECT_TRUE(PeerReceived(kHello + "\x02")) << "the program still ran: it is told to exit";
    EXPECT_TRUE(host_.notices.empty());
}

TEST_F(SyncProgramLinkTest, MessagesOfAnEarlierSessionAreIgnored) {
    Open();
    const std::uintptr_t first = 1;
    link_->ToggleSync();
    ASSERT_TRUE(WaitUntil([&] { return !processes_.Last().Alive(); }));
    Open();
    ASSERT_TRUE(PeerReceived(kHello));
    // A broken-link report of the first session arriving late must not stop the second.
    plat::PostMessage(window_, WM_SYNC_PIPE_BROKEN, first);
    plat::PostMessage(window_, WM_SYNC_EXIT, first);
    plat::PostMessage(window_, WM_SYNC_PAUSED, first);
    // The first session's own reader may still report its end: count by a marker posted
    // behind the three, not by the number handled.
    plat::PostMessage(window_, kMarker, 0);
    ASSERT_TRUE(PumpUntil([&] { return markers_ == 1; }));
    EXPECT_TRUE(link_->IsRunning());
    EXPECT_FALSE(link_->IsPaused());
    EXPECT_TRUE(host_.notices.empty());
    // The current session's messages count.
    plat::PostMessage(window_, WM_SYNC_PAUSED, first + 1);
    ASSERT_TRUE(PumpUntil([&] { return link_->IsPaused(); }));
}

TEST_F(SyncProgramLinkTest, AFailedExitByteStillLeavesTheRunningState) {
    Open();
    // The links break while the process still looks alive.
    processes_.Last().CloseLinks();
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    loop_.ProcessDue();
    EXPECT_TRUE(host_.notices.empty());
    // A new start is refused while that process lives.
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncLoginFailedKey});
    EXPECT_EQ(processes_.programs.size(), 1u);
}

TEST_F(SyncProgramLinkTest, ClientExitWritesTheExitByteOnlyToALiveProgram) {
    Open();
    link_->OnClientExit();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_TRUE(PeerReceived(kHello + "\x02"));
    ASSERT_TRUE(WaitUntil([&] { return !processes_.Last().Alive(); }));

    Open();
    ASSERT_TRUE(PeerReceived(kHello));
    processes_.Last().End();
    link_->OnClientExit();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_EQ(processes_.Last().Received(), kHello);
}

TEST_F(SyncProgramLinkTest, ALoginTooLongForOneReadIsRefusedBeforeAnythingStarts) {
    host_.password = std::string(80, 'p');
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncLoginRefusedKey});
    EXPECT_TRUE(processes_.programs.empty());
    EXPECT_FALSE(fs::exists(sandbox_.RuntimeDir() / "WritePipe"));
}

TEST_F(SyncProgramLinkTest, FailedStartsEndTheProgramAndShowTheLoginNotice) {
    struct Case {
        const char* name;
        bool failStart;
        FakeSync::Behaviour behaviour;
        bool terminated;
    };
    const Case cases[] = {
        {"not startable", true, FakeSync::Behaviour::Connect, false},
        {"never connects", false, FakeSync::Behaviour::NeverConnect, true},
        // Ends at once: the wait gives up without waiting for the time-out.
        {"ends without connecting", false, FakeSync::Behaviour::EndAtOnce, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcesses processes;
        processes.failStart = c.failStart;
        processes.behaviour = c.behaviour;
        RecordingHost host;
        SyncProgramLink::Options options;
        options.process = &processes;
        options.connectTimeoutMs = c.behaviour == FakeSync::Behaviour::NeverConnect ? 300 : 600000;
        SyncProgramLink link(host, window_, options);
        link.ToggleSync();
        EXPECT_FALSE(link.IsRunning());
        EXPECT_FALSE(link.IsStarting());
        EXPECT_EQ(host.notices, std::vector<std::string>{kSyncLoginFailedKey});
        EXPECT_EQ(processes.terminated.size(), c.terminated ? 1u : 0u);
        EXPECT_EQ(link.ProcessId(), 0);
        EXPECT_FALSE(fs::exists(sandbox_.RuntimeDir() / "WritePipe"));
        EXPECT_FALSE(fs::exists(sandbox_.RuntimeDir() / "ReadPipe"));
    }
}

TEST_F(SyncProgramLinkTest, NobodyLoggedInStartsNothing) {
    host_.loggedIn = false;
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_TRUE(processes_.programs.empty());
    EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncLoginFailedKey});
}

TEST_F(SyncProgramLinkTest, DestroyingTheLinkWhileRunningEndsTheReader) {
    Open();
    ASSERT_TRUE(PeerReceived(kHello));
    link_.reset();  // joins the reader; nothing is written
    EXPECT_EQ(processes_.Last().Received(), kHello);
}

// ------------------------------------------------------------ real processes

// Text of a file, empty while it does not exist.
std::string FileText(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? testsupport::ReadFile(path) : std::string();
}

bool ProcessGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// A listening socket on 127.0.0.1 that nobody should reach: it never accepts while the
// test runs, so whatever connected stays in its queue to be counted afterwards.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return port_; }
    // The connections made so far (taken from the queue).
    int Connections() {
        for (;;) {
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (peer < 0) break;
            ::close(peer);
            ++connections_;
        }
        return connections_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int connections_ = 0;
};

// Sets an environment variable for the test's lifetime (empty value: removes it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value.empty()) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class SyncProgramProcessTest : public ::testing::Test {
protected:
    SyncProgramProcessTest() {
        window_ = loop_.CreateWindow([this](plat::Message& m) -> plat::MsgResult {
            if (link_) link_->HandleMessage(m);
            return 0;
        });
    }
    void MakeLink(const std::string& program, std::uint32_t connectTimeoutMs = 30000) {
        SyncProgramLink::Options options;
        options.programPath = program;
        options.connectTimeoutMs = connectTimeoutMs;
        link_ = std::make_unique<SyncProgramLink>(host_, window_, options);
    }
    fs::path Runtime(const char* name) const { return sandbox_.RuntimeDir() / name; }
    // A test server with the account "demo" (password "secret") holding "/hello.txt", and
    // the link to the real sync program of this build, logging in as "demo".
    testserver::TestServer& ServeDemoToTheRealProgram() {
        const fs::path seed = sandbox_.Dir("seed");
        testsupport::WriteFile(seed / "hello.txt", "hello");
        testserver::ServerOptions serverOptions;
        serverOptions.dataDir = sandbox_.Dir("server");
        serverOptions.users = {{"demo", "secret"}};
        serverOptions.seedDir = seed;
        server_ = std::make_unique<testserver::TestServer>(serverOptions);
        server_->Start();
        const char* binary = std::getenv("DRAVIK_BINARY_DIR");
        if (binary == nullptr) ADD_FAILURE() << "DRAVIK_BINARY_DIR is not set";
        MakeLink((fs::path(binary != nullptr ? binary : ".") / "bin" / "Orvane").string());
        host_.account = "demo";
        return *server_;
    }
    int StubPid() const {
        const std::string text = FileText(Runtime("sync-stub.pid"));
        return text.empty() ? 0 : std::stoi(text);
    }

    testsupport::Sandbox sandbox_;
    plat::MessageLoop loop_;
    plat::WindowId window_ = plat::kNoWindow;
    RecordingHost host_;
    std::unique_ptr<testserver::TestServer> server_;
    std::unique_ptr<SyncProgramLink> link_;
};

TEST_F(SyncProgramProcessTest, AStubProgramIsStartedHandedTheLoginAndStopped) {
    MakeLink(SYNC_STUB_PATH);
    link_->ToggleSync();
    ASSERT_TRUE(link_->IsRunning());
    const int pid = link_->ProcessId();
    EXPECT_EQ(pid, StubPid());
    ASSERT_TRUE(WaitUntil([&] { return FileText(Runtime("sync-stub.received")) == kHello; }));
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    ASSERT_TRUE(WaitUntil([&] { return FileText(Runtime("sync-stub.ended")) == "ended"; }));
    EXPECT_EQ(FileText(Runtime("sync-stub.received")), kHello + "\x02");
    EXPECT_TRUE(WaitUntil([&] { return link_->IsProcessAlive(pid) == 0; }));
    EXPECT_TRUE(ProcessGone(pid)) << "reaped";
    EXPECT_TRUE(host_.notices.empty());
}

TEST_F(SyncProgramProcessTest, AProgramThatEndsOrNeverConnectsFailsTheStart) {
    for (const char* mode : {"exit", "silent"}) {
        SCOPED_TRACE(mode);
        testsupport::WriteFile(Runtime("sync-stub.mode"), mode);
        fs::remove(Runtime("sync-stub.pid"));
        host_.notices.clear();
        // A program that ended is noticed at once; one that never connects is waited for
        // (long enough for a slow start on a loaded machine to have written its process id).
        MakeLink(SYNC_STUB_PATH, std::string(mode) == "exit" ? 600000 : 15000);
        link_->ToggleSync();
        EXPECT_FALSE(link_->IsRunning());
        EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncLoginFailedKey});
        const int pid = StubPid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ProcessGone(pid)) << "ended and reaped";
    }
}

// How the sync program ends decides what the client shows: an exit its user chose in the
// program's own menu (the program writes byte 2 before it ends) returns the client to "not
// running" without a notice; a killed program, as after a crash, shows the failure notice.
TEST_F(SyncProgramProcessTest, AnExitChosenInTheSyncProgramIsNoFailureButAKillIs) {
    struct Case {
        const char* what;
        bool realProgram;  // else the stub, which ends as the real one does on its menu's Exit
        bool failureNotice;
    };
    for (const Case& c : {Case{"Exit chosen in the sync program", false, false},
                          Case{"the real sync program killed", true, true}}) {
        SCOPED_TRACE(c.what);
        host_.notices.clear();
        if (c.realProgram) {
            testserver::TestServer& server = ServeDemoToTheRealProgram();
            host_.server = "http://127.0.0.1:" + std::to_string(server.Port());
        } else {
            testsupport::WriteFile(Runtime("sync-stub.mode"), "chosen-exit");
            MakeLink(SYNC_STUB_PATH);
        }
        link_->ToggleSync();
        ASSERT_TRUE(link_->IsRunning()) << (host_.notices.empty() ? "" : host_.notices[0]);
        const int pid = link_->ProcessId();
        if (c.realProgram) {
            // Killed once it runs for the client.
            const fs::path log = sandbox_.DataHome() / "DravikSync" / "DravikSync.Log";
            ASSERT_TRUE(WaitUntil([&] { return FileText(log).find("Pipe login for") != std::string::npos; },
                                  std::chrono::seconds(60)));
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        ASSERT_TRUE(WaitUntil([&] {
            loop_.ProcessDue();
            return !link_->IsRunning();
        }, std::chrono::seconds(60)));
        // Each message the end caused is handled, and the ended program is reaped.
        EXPECT_TRUE(WaitUntil([&] {
            loop_.ProcessDue();
            return ProcessGone(pid);
        }, std::chrono::seconds(30)));
        if (c.failureNotice) {
            EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncBrokenKey});
        } else {
            EXPECT_TRUE(host_.notices.empty()) << host_.notices[0];
        }
    }
}

TEST_F(SyncProgramProcessTest, AMissingProgramFailsTheStart) {
    MakeLink((sandbox_.Root() / "no-such-program").string());
    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncLoginFailedKey});
}

// The real sync program, started as the client starts it: it takes the login, fills the
// sync folder from the test server, follows a pause and ends on the exit byte.
TEST_F(SyncProgramProcessTest, TheRealSyncProgramRunsForTheClient) {
    testserver::TestServer& server = ServeDemoToTheRealProgram();
    // The client names the server it logged in to; the profile's other values stay.
    testsupport::WriteFile(sandbox_.ConfigHome() / "Parv" / "Orvane.ini", "ServerTime=1\n");
    host_.server = "http://127.0.0.1:" + std::to_string(server.Port());

    link_->ToggleSync();
    ASSERT_TRUE(link_->IsRunning()) << (host_.notices.empty() ? "" : host_.notices[0]);
    const int pid = link_->ProcessId();
    const fs::path file = sandbox_.Home() / "Documents" / "Nuvet云盘" / "demo" / "hello.txt";
    ASSERT_TRUE(WaitUntil([&] { return FileText(file) == "hello"; }, std::chrono::seconds(60)));

    const fs::path log = sandbox_.DataHome() / "DravikSync" / "DravikSync.Log";
    link_->TogglePause();
    EXPECT_TRUE(link_->IsPaused());
    EXPECT_TRUE(WaitUntil([&] { return FileText(log).find("OnSyncPause") != std::string::npos; }));

    link_->ToggleSync();
    EXPECT_FALSE(link_->IsRunning());
    EXPECT_TRUE(WaitUntil([&] { return link_->IsProcessAlive(pid) == 0; }, std::chrono::seconds(60)));
    EXPECT_NE(FileText(log).find("call COrvaneApp::ExitInstance()"), std::string::npos);
    loop_.ProcessDue();
    EXPECT_TRUE(host_.notices.empty());
}

// The sync program logs in only to the server the client logged in to. An address it
// cannot use is refused: no request leaves it, neither to the address named before in its
// profile, nor to its built-in server (every other host is reached through a proxy here),
// and it says why. An address of another scheme or with a user name before an '@' does not
// even reach its profile: the client starts no program for it. A usable address is the one
// it logs in to.
TEST_F(SyncProgramProcessTest, TheSyncProgramLogsInOnlyToTheClientsServer) {
    testserver::TestServer& server = ServeDemoToTheRealProgram();
    SilentListener earlier;  // the server the profile named before
    SilentListener proxy;    // every host but 127.0.0.1
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    ScopedEnv httpProxy("http_proxy", proxyUrl);
    ScopedEnv httpsProxy("https_proxy", proxyUrl);
    ScopedEnv httpsProxyUpper("HTTPS_PROXY", proxyUrl);
    ScopedEnv allProxy("ALL_PROXY", proxyUrl);
    ScopedEnv allProxyLower("all_proxy", proxyUrl);
    ScopedEnv noProxy("no_proxy", "127.0.0.1");
    ScopedEnv noProxyUpper("NO_PROXY", "127.0.0.1");

    const fs::path profile = sandbox_.ConfigHome() / "Parv" / "Orvane.ini";
    const fs::path log = sandbox_.DataHome() / "DravikSync" / "DravikSync.Log";
    const std::string earlierHost = "127.0.0.1:" + std::to_string(earlier.Port());

    struct Case {
        const char* name;
        std::string clientServer;  // as the client logged in to it
        bool usable;
        bool written = true;  // false: the client writes no profile and starts no program
    };
    const Case cases[] = {
        {"empty", "", false, false},
        {"no host", "http:///", false, false},
        {"a user as libcurl reads it", "http:///demo@" + earlierHost, false, false},
        {"misspelt scheme", "htps://" + earlierHost, false, false},
        {"user and password in it", "http://demo:secret@" + earlierHost, false, false},
        {"a file", "file:///x", false, false},
        // Taken by the client, refused by the sync program's stricter reading (port 0).
        {"port 0", "127.0.0.1:0", false},
        {"the client's server", "127.0.0.1:" + std::to_string(server.Port()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = "ServerTime=1\nServerAddress=" + earlierHost + "/dravik\n";
        testsupport::WriteFile(profile, before);
        fs::remove(log);
        server.ClearRequests();
        host_.server = c.clientServer;
        host_.notices.clear();

        link_->ToggleSync();
        if (!c.written) {
            // An address no login may go to: the profile stays as it was, the user is told.
            EXPECT_FALSE(link_->IsRunning());
            EXPECT_EQ(host_.notices, std::vector<std::string>{kSyncLoginFailedKey});
            EXPECT_EQ(testsupport::ReadFile(profile), before);
            loop_.ProcessDue();
            EXPECT_EQ(earlier.Connections(), 0);
            EXPECT_EQ(proxy.Connections(), 0);
            EXPECT_TRUE(server.Requests("login").empty());
            continue;
        }
        ASSERT_TRUE(link_->IsRunning()) << (host_.notices.empty() ? "" : host_.notices[0]);
        const int pid = link_->ProcessId();
        if (c.usable) {
            ASSERT_TRUE(WaitUntil([&] { return !server.Requests("login").empty(); }, std::chrono::seconds(60)));
            ASSERT_TRUE(WaitUntil([&] { return FileText(log).find("帐户登录成功") != std::string::npos; },
                                  std::chrono::seconds(60)));
        } else {
            // Told in the log, in the tray and in a notice.
            EXPECT_TRUE(WaitUntil([&] { return FileText(log).find("no login is made") != std::string::npos; },
                                  std::chrono::seconds(60)));
            EXPECT_TRUE(WaitUntil(
                [&] { return FileText(log).find("tooltip 'Nuvet云盘 服务器地址无效'") != std::string::npos; }));
            // The notice is logged when its box is shown, which may come after the tooltip.
            EXPECT_TRUE(
                WaitUntil([&] { return FileText(log).find("服务器地址无效，没有登录") != std::string::npos; }));
            // The password is never written down.
            EXPECT_EQ(FileText(log).find("secret"), std::string::npos);
        }
        link_->ToggleSync();
        ASSERT_TRUE(WaitUntil([&] { return link_->IsProcessAlive(pid) == 0; }, std::chrono::seconds(60)));
        loop_.ProcessDue();

        // With the program gone, nothing more can arrive: count what did.
        EXPECT_EQ(earlier.Connections(), 0);
        EXPECT_EQ(proxy.Connections(), 0);
        EXPECT_EQ(server.Requests("login").empty(), !c.usable);
        EXPECT_NE(testsupport::ReadFile(profile).find("ServerTime=1\n"), std::string::npos);
    }
}

}  // namespace
