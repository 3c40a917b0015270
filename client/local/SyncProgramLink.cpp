/*
 * Starts and drives a separate sync program over two local pipes. On the command link the client
 * writes single command bytes and one login message; on the reply link a reader thread receives
 * event bytes. Start writes the server address into the program's profile, listens on both pipes,
 * spawns the program through a SyncProcessControl, accepts one connection on each pipe, sends the
 * language and the login, then starts SyncPipeReader with a new generation number. The reader
 * posts window messages tagged with that generation, and HandleMessage on the window thread drops
 * those from earlier sessions. Stopping sends an exit byte, closes the links, and reaps the
 * process by polling on a timer. linkMutex_ guards the pipes among writers, CreateSyncPipes and
 * CloseLinks.
 */
#include "client/local/SyncProgramLink.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "client/core/ClientLog.h"
#include "client/core/LoginChecks.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/userdirs.h"

namespace {

using Clock = std::chrono::steady_clock;

// BuildSyncLoginMessage refuses any account that contains kPasswordKey, since that key would then
// appear twice in one message.
constexpr std::string_view kUserNameKey = "UserName:";
constexpr std::string_view kPasswordKey = "Password:";
// How often a wait for a connection looks whether the started program still runs.
constexpr std::uint32_t kAliveCheckMs = 100;
// Time the sync program gets to end by itself when a start is abandoned.
constexpr int kTerminateGraceMs = 2000;

// The platform's processes: the sync program is a child of this one.
class ChildProcessControl final : public SyncProcessControl {
public:
    bool Start(const std::string& program, int& pid) override { return plat::Spawn({program}, false, pid); }
    // Asks without waiting (timeout 0). Only the one status value counts as running, so every
    // other answer, an error included, reads as ended.
    bool IsAlive(int pid) override { return plat::WaitChild(pid, 0) == 258; }
    void Terminate(int pid) override { plat::TerminateChild(pid, kTerminateGraceMs); }
};

ChildProcessControl& DefaultProcessControl() {
    // One static control is shared by every link whose options name no process control of their
    // own.
    static ChildProcessControl control;
    return control;
}

// Entries of the sync program's profile, before any section header.
constexpr const char* kProfileServerAddress = "ServerAddress";
constexpr const char* kProfileCaFile = "CaFile";

// Bytes 0 to 9 count. The test is unsigned, so bytes of 0x80 and above in UTF-8 text pass.
bool HoldsCommandByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 10; });
}

}  // namespace

// Any other code gives 0, and callers send nothing for 0.
std::uint8_t SyncLanguageByte(const std::string& languageCode) {
    if (languageCode == "en") return ProcessMsgEnglish;
    if (languageCode == "zh-CN") return ProcessMsgChinese;
    return 0;
}

bool BuildSyncLoginMessage(const std::string& account, const std::string& password, std::string& out) {
    out.clear();
    // Example: account "bob" and password "pw12" give 1 + 9 + 3 + 9 + 4 = 26 bytes, which must not
    // exceed kSyncPipeReadSize - 1.
    const std::size_t size = 1 + kUserNameKey.size() + account.size() + kPasswordKey.size() + password.size();
    if (size > kSyncPipeReadSize - 1 || account.find(kPasswordKey) != std::string::npos ||
        HoldsCommandByte(account) || HoldsCommandByte(password)) {
        return false;
    }
    out.reserve(size);
    out += static_cast<char>(ProcessMsgLogin);
    out += kUserNameKey;
    out += account;
    out += kPasswordKey;
    out += password;
    return true;
}

std::string SyncProfileServerAddress(const std::string& clientAddress) {
    // The address as the client's own login sends it: the check takes the blanks off.
    http::WebAddressParts parts;
    // A faulty address gives an empty string, which WriteSyncServerProfile never writes because it
    // checks the same fault first.
    if (WebAddressFaultOf(clientAddress, &parts) != WebAddressFault::None) return std::string();
    std::string address = parts.address;
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address.empty() ? address : address + "/dravik";
}

bool WriteSyncServerProfile(const std::string& path, const SyncLoginData& login) {
    if (WebAddressFaultOf(login.serverAddress) != WebAddressFault::None) return false;
    std::vector<std::pair<std::string, std::string>> entries{
        {kProfileServerAddress, SyncProfileServerAddress(login.serverAddress)}};
    if (!login.caFile.empty()) entries.emplace_back(kProfileCaFile, login.caFile);
    // Each value must read back as it was meant (the profile drops blanks around a value).
    plat::IniFile check;
    // Nothing reaches the file unless every entry reads back unchanged from the parsed text.
    for (const auto& [key, value] : entries) {
        if (!check.Set("", key, value)) return false;
        check.Parse(check.Text());
        if (check.Get("", key) != value) return false;
    }
    // Without a CA file of its own the client trusts the system's authorities: an older
    // "CaFile" line goes in the same write, so the sync program trusts what the client does.
    std::vector<std::string> removed;
    if (login.caFile.empty()) removed.emplace_back(kProfileCaFile);
    // Entries and removals go in one call, so the profile never holds the new server beside a
    // stale CaFile line.
    return plat::WriteProfileStrings(path, "", entries, removed);
}

SyncProgramLink::SyncProgramLink(SyncLinkHost& host, plat::WindowId window)
    : SyncProgramLink(host, window, Options()) {}

// process_ reads options_, so options_ must be declared before process_ for this initialiser to
// see the moved value.
SyncProgramLink::SyncProgramLink(SyncLinkHost& host, plat::WindowId window, Options options)
    : host_(host),
      window_(window),
      options_(std::move(options)),
      process_(options_.process != nullptr ? options_.process : &DefaultProcessControl()) {}

SyncProgramLink::~SyncProgramLink() {
    // The reap timer is killed so that no timer message reaches a destroyed link.
    if (reapArmed_) plat::KillTimer(window_, kTimerSyncReap);
    running_ = false;
    CloseLinks();
    if (pid_ != 0) process_->IsAlive(pid_);  // reaps a program that has ended
}

// ----------------------------------------------------------------- start and stop

void SyncProgramLink::ToggleSync() {
    if (running_) {
        StopSync();
        return;
    }
    // A ToggleSync that arrives while a start is under way does nothing.
    if (starting_.exchange(true)) return;
    const StartResult result = Start();
    // running_ is set here and not by Start, so only a start through ToggleSync marks the link as
    // running.
    starting_ = false;
    switch (result) {
        case StartResult::Started:
            paused_ = false;
            running_ = true;
            break;
        case StartResult::LoginRefused:
            host_.ShowSyncNotice(kSyncLoginRefusedKey);
            break;
        case StartResult::Failed:
            host_.ShowSyncNotice(kSyncLoginFailedKey);
            break;
    }
}

// Unlike ToggleSync, this leaves running_ and paused_ unchanged and shows no notice.
int SyncProgramLink::StartSyncProgram() { return Start() == StartResult::Started ? 1 : 0; }

SyncProgramLink::StartResult SyncProgramLink::Start() {
    // A program from an earlier start that still runs blocks a second one. A pid that has ended is
    // forgotten.
    if (pid_ != 0) {
        if (IsProcessAlive(pid_)) {
            LogClientInfo("<sync> The sync program started earlier still runs; no second start");
            return StartResult::Failed;
        }
        pid_ = 0;
    }
    SyncLoginData data;
    std::string login;
    if (!host_.SyncLogin(data)) return StartResult::Failed;
    if (!BuildSyncLoginMessage(data.account, data.password, login)) {
        LogClientInfo("<sync> The login cannot be handed to the sync program in one message; not started");
        return StartResult::LoginRefused;
    }
    // The server goes first: the sync program reads it when the login arrives.
    const std::string profile = options_.profilePath.empty() ? plat::ProfilePath("Orvane") : options_.profilePath;
    if (!WriteSyncServerProfile(profile, data)) {
        LogClientInfo("<sync> The server address cannot be written to " + profile + "; not started");
        return StartResult::Failed;
    }

    // Both links listen before the program starts, so that it finds them at once.
    plat::LocalPipeListener commandListener;
    plat::LocalPipeListener replyListener;
    if (!ListenSyncPipes(commandListener, replyListener)) return StartResult::Failed;

    const std::string program =
        options_.programPath.empty() ? plat::ExecutableDir() + "/Orvane" : options_.programPath;
    int pid = 0;
    // A pid of zero or below counts as a failed start even when the control reports success.
    if (!process_->Start(program, pid) || pid <= 0) {
        LogClientInfo("<sync> The sync program " + program + " cannot be started");
        return StartResult::Failed;
    }
    pid_ = pid;

    // If the program does not connect to both pipes in time, AbandonStart closes the links and
    // terminates it.
    if (!CreateSyncPipes(commandListener, replyListener)) {
        AbandonStart();
        return StartResult::Failed;
    }
    // One connection each: nobody else may connect later.
    commandListener.Close();
    replyListener.Close();

    const std::uint8_t language = SyncLanguageByte(host_.SyncLanguageCode());
    if (language != 0) WriteByte(language);  // its result does not matter
    if (!WriteCommand(login.data(), login.size())) {
        LogClientInfo("<sync> The login could not be handed to the sync program");
        AbandonStart();
        return StartResult::Failed;
    }

    // The generation goes up before the reader starts, so every message this reader posts carries
    // the new value, and HandleMessage ignores older readers' messages.
    const std::uint64_t generation = ++generation_;
    reader_ = std::jthread([this, generation](std::stop_token stop) { SyncPipeReader(stop, generation); });
    return StartResult::Started;
}

bool SyncProgramLink::ListenSyncPipes(plat::LocalPipeListener& command, plat::LocalPipeListener& reply) {
    const std::string commandPath =
        options_.commandPath.empty() ? plat::LocalPipePath("WritePipe") : options_.commandPath;
    const std::string replyPath = options_.replyPath.empty() ? plat::LocalPipePath("ReadPipe") : options_.replyPath;
    // If either listen fails, both listeners are closed.
    if (command.Listen(commandPath) && reply.Listen(replyPath)) return true;
    LogClientInfo("<sync> Cannot listen on the links in the runtime folder");
    command.Close();
    reply.Close();
    return false;
}

int SyncProgramLink::CreateSyncPipes(plat::LocalPipeListener& command, plat::LocalPipeListener& reply) {
    plat::LocalPipe commandLink;
    plat::LocalPipe replyLink;
    if (!AcceptFrom(command, commandLink) || !AcceptFrom(reply, replyLink)) {
        LogClientInfo("<sync> The sync program did not connect to both links");
        return 0;
    }
    // The accepted pipes are moved in under linkMutex_, so a writer sees either no links or both.
    std::lock_guard<std::mutex> hold(linkMutex_);
    command_ = std::move(commandLink);
    reply_ = std::move(replyLink);
    return 1;
}

bool SyncProgramLink::AcceptFrom(plat::LocalPipeListener& listener, plat::LocalPipe& out) {
    // Each call has its own deadline, so the two accepts together may take up to twice
    // connectTimeoutMs. Example: 350 ms gives waits of 100, 100, 100 and 50 ms, with an aliveness
    // check after each timeout.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.connectTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const auto slice = static_cast<std::uint32_t>(std::min<long long>(left, kAliveCheckMs));
        const plat::PipeStatus status = listener.Accept(out, slice);
        if (status == plat::PipeStatus::Ok) return true;
        if (status != plat::PipeStatus::Timeout) return false;
        if (!process_->IsAlive(pid_)) return false;  // it ended without connecting
    }
}

void SyncProgramLink::AbandonStart() {
    CloseLinks();
    // The program gets kTerminateGraceMs to end on its own. pid_ is cleared so the next Start does
    // not find it.
    process_->Terminate(pid_);
    pid_ = 0;
}

void SyncProgramLink::StopSync() {
    // The exit byte goes only to a program that is alive.
    if (pid_ != 0 && IsProcessAlive(pid_) && !WriteByte(ProcessMsgExit)) {
        // The link is broken: the sync program ends by itself when it notices.
        LogClientInfo("<sync> The exit command could not be written; the link is closed");
    }
    running_ = false;
    CloseLinks();
    // The stopped program is reaped once it ends (no zombie is left behind).
    ReapStopped();
}

void SyncProgramLink::OnClientExit() {
    // No reaping happens here, and restoreWanted_ is cleared so that a pending restart does not
    // run.
    if (running_ && pid_ != 0 && IsProcessAlive(pid_)) WriteByte(ProcessMsgExit);
    running_ = false;
    restoreWanted_ = false;
    CloseLinks();
}

// Called by StopSync, by the reap timer and by RestoreAfterLogin. Once the program has ended, it
// clears pid_, stops the timer and runs any restart that was asked for. Otherwise it arms the
// timer once.
void SyncProgramLink::ReapStopped() {
    if (running_ || pid_ == 0) return;
    if (IsProcessAlive(pid_) == 0) {  // ended: the check reaped it
        pid_ = 0;
        if (reapArmed_) plat::KillTimer(window_, kTimerSyncReap);
        reapArmed_ = false;
        if (restoreWanted_) {
            restoreWanted_ = false;
            ToggleSync();
        }
        return;
    }
    // SetTimer's result is stored, so a failed arm leaves reapArmed_ false and the next call tries
    // again.
    if (!reapArmed_) reapArmed_ = plat::SetTimer(window_, kTimerSyncReap, kSyncReapMs);
}

void SyncProgramLink::RestoreAfterLogin() {
    if (running_) return;
    if (pid_ == 0) {
        ToggleSync();
        return;
    }
    // The program stopped at the logout is still ending: start once it has.
    restoreWanted_ = true;
    ReapStopped();
}

// A pid of zero or below counts as not alive without asking the control.
int SyncProgramLink::IsProcessAlive(int pid) { return pid > 0 && process_->IsAlive(pid) ? 1 : 0; }

void SyncProgramLink::CloseLinks() {
    // A stop asked first: the reader woken below ends without reporting a broken link.
    reader_.request_stop();
    // Shutting down wakes the reader and any writer blocked on a full link; the
    // descriptors stay valid until they are closed below.
    command_.Shutdown();
    reply_.Shutdown();
    // The reader uses reply_ without linkMutex_. It is joined before the descriptors close, so it
    // never reads a closed pipe.
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> hold(linkMutex_);
    command_.Close();
    reply_.Close();
}

// ------------------------------------------------------------------------ writing

bool SyncProgramLink::WriteCommand(const void* data, std::size_t size) {
    // The open check and the write happen under one lock, so after CloseLinks a write fails
    // instead of reaching a closed pipe.
    std::lock_guard<std::mutex> hold(linkMutex_);
    return command_.IsOpen() && command_.Write(data, size);
}

void SyncProgramLink::OpenCloudFolder() {
    if (running_) WriteByte(ProcessMsgOpenFolder);
}

void SyncProgramLink::ShowSyncList() {
    if (running_) WriteByte(ProcessMsgShowDetails);
}

void SyncProgramLink::ChangeFolder() {
    if (running_) WriteByte(ProcessMsgChooseFolder);
}

void SyncProgramLink::TogglePause() {
    if (!running_) return;
    // paused_ flips whatever WriteByte returns. The program's paused and resumed replies set it
    // again through HandleMessage.
    if (paused_) {
        WriteByte(ProcessMsgPauseOff);
        paused_ = false;
    } else {
        WriteByte(ProcessMsgPauseOn);
        paused_ = true;
    }
}

void SyncProgramLink::SendLanguage(const std::string& languageCode) {
    const std::uint8_t byte = SyncLanguageByte(languageCode);
    if (byte != 0) WriteByte(byte);
}

// ------------------------------------------------------------------------ reading

bool ScanSyncReplies(const unsigned char* bytes, std::size_t size, std::vector<std::uint32_t>& out) {
    // Example: the bytes Paused, Resumed, Exit, Paused give PAUSED, RESUMED and EXIT, and the
    // function returns true; the last byte is dropped. Unknown bytes are skipped.
    for (std::size_t i = 0; i < size; ++i) {
        switch (bytes[i]) {
            case SyncEventExit: out.push_back(WM_SYNC_EXIT); return true;  // later bytes are dropped
            case SyncEventPaused: out.push_back(WM_SYNC_PAUSED); break;
            case SyncEventResumed: out.push_back(WM_SYNC_RESUMED); break;
            default: break;
        }
    }
    return false;
}

void SyncProgramLink::SyncPipeReader(const std::stop_token& stop, std::uint64_t generation) {
    const auto post = [this, generation](std::uint32_t message) {
        plat::PostMessage(window_, message, static_cast<std::uintptr_t>(generation));
    };
    unsigned char buffer[kSyncPipeReadSize];
    std::vector<std::uint32_t> messages;
    for (;;) {
        std::size_t received = 0;
        // Any read that is not Ok ends the reader. It reports a broken link only when no stop was
        // requested, so CloseLinks ends it silently.
        if (reply_.Read(buffer, sizeof buffer, received) != plat::PipeStatus::Ok) {
            if (!stop.stop_requested()) post(WM_SYNC_PIPE_BROKEN);
            return;
        }
        messages.clear();
        const bool ended = ScanSyncReplies(buffer, received, messages);
        for (const std::uint32_t message : messages) post(message);
        // After an exit reply the reader stops reading. The pipes stay open until CloseLinks.
        if (ended) return;
    }
}

bool SyncProgramLink::HandleMessage(const plat::Message& message) {
    // Timer messages carry no generation, so they are handled before the generation check.
    if (message.message == plat::kWmTimer && message.wParam == kTimerSyncReap) {
        ReapStopped();
        return true;
    }
    switch (message.message) {
        case WM_SYNC_EXIT:
        case WM_SYNC_PAUSED:
        case WM_SYNC_RESUMED:
        case WM_SYNC_PIPE_BROKEN: break;
        default: return false;
    }
    // wParam holds the posting reader's generation. Stale messages still count as handled.
    if (message.wParam != generation_.load()) return true;  // an earlier session's
    switch (message.message) {
        case WM_SYNC_EXIT: OnSyncExit(); break;
        case WM_SYNC_PAUSED: paused_ = true; break;
        case WM_SYNC_RESUMED: paused_ = false; break;
        default: OnSyncPipeBroken(); break;
    }
    return true;
}

void SyncProgramLink::OnSyncExit() {
    ClientLog().debug("Call CDravikClientDlg::OnSyncExit");
    // An exit that arrives after a stop does nothing.
    if (running_) StopSync();
}

void SyncProgramLink::OnSyncPipeBroken() {
    // A broken link on a link that is already stopped shows no notice.
    if (!running_) return;
    host_.ShowSyncNotice(kSyncBrokenKey);
    StopSync();
}
