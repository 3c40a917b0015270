/*
 * Links this process to a client over two local pipes: commands are read from one and single-byte
 * replies are written to the other. Start runs ReaderMain on its own thread, which connects both
 * pipes and feeds bytes read into PipeCommandReader. The reader turns those bytes into window
 * messages posted to the given window, with login text collected after byte 1. Stop sets stopping_
 * under lock_, signals stopEvent_ to end connect waits, and shuts the links so a blocked Read
 * returns. It then joins the thread before closing the pipes.
 */
#include "sync/app/SyncPipeLink.h"

#include <log4cpp/Category.hh>

#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/SyncMessages.h"

namespace {

constexpr std::string_view kUserNameKey = "UserName:";
constexpr std::string_view kPasswordKey = "Password:";
constexpr std::size_t kReadSize = 100;

}  // namespace

// ---------------------------------------------------------------- PipeCommandReader

PipeLoginData PipeCommandReader::ParseLogin(std::string_view text) {
    PipeLoginData login;
    // The prefix is skipped by length without checking its content, and text no longer than the
    // prefix leaves both fields empty.
    const std::string_view rest = text.size() > kUserNameKey.size() ? text.substr(kUserNameKey.size()) : "";
    const std::size_t key = rest.find(kPasswordKey);
    // For example, "UserName:amyPassword:pw" gives account "amy" and password "pw". Without
    // "Password:", the whole rest becomes the account.
    login.account = std::string(rest.substr(0, key));
    if (key != std::string_view::npos) login.password = std::string(rest.substr(key + kPasswordKey.size()));
    return login;
}

void PipeCommandReader::FinishLogin(std::vector<PipeCommand>& out) {
    // Does nothing unless a login is being collected, and resets the collecting state whether the
    // message is kept or dropped.
    if (!collecting_) return;
    collecting_ = false;
    if (overflow_) {
        SyncLog().alert("Pipe login message longer than " + std::to_string(maxLogin_) +
                        " bytes dropped filepath:SyncPipeLink");
    } else {
        PipeCommand command;
        command.message = WM_PIPE_LOGIN;
        command.login = ParseLogin(login_);
        out.push_back(std::move(command));
    }
    login_.clear();
    overflow_ = false;
}

void PipeCommandReader::Feed(std::string_view bytes, std::vector<PipeCommand>& out) {
    for (const char c : bytes) {
        // After the exit byte, every later byte is ignored, including those in later calls.
        if (ended_) return;
        const auto byte = static_cast<unsigned char>(c);
        if (collecting_) {
            // Bytes of 10 and above are login text. A lower byte ends the message and is then
            // handled as a command, so a second byte 1 starts a new login.
            if (byte >= 10) {
                if (login_.size() < maxLogin_) {
                    login_ += c;
                } else {
                    // Excess bytes are dropped but remembered, so the whole message is discarded
                    // in FinishLogin.
                    overflow_ = true;
                }
                continue;
            }
            FinishLogin(out);  // a zero byte or a command ends the message
        }
        auto post = [&out](std::uint32_t message, std::uintptr_t wParam) {
            PipeCommand command;
            command.message = message;
            command.wParam = wParam;
            out.push_back(std::move(command));
        };
        switch (byte) {
            case 1:
                collecting_ = true;
                break;
            case 2:
                post(WM_PIPE_EXIT, 0);
                ended_ = true;
                return;
            case 3: post(WM_PIPE_OPEN_FOLDER, 0); break;
            case 4: post(WM_PIPE_SHOW_DETAILS, 0); break;
            case 5:
            // The byte itself travels in wParam to tell 5 from 6.
            case 6: post(WM_PIPE_SYNC_PAUSE, byte); break;
            case 7: post(WM_PIPE_CHOOSE_FOLDER, 0); break;
            case 8: post(WM_PIPE_LANGUAGE_ENGLISH, 0); break;
            case 9: post(WM_PIPE_LANGUAGE_CHINESE, 0); break;
            default: break;
        }
    }
}

// ---------------------------------------------------------------------- SyncPipeLink

SyncPipeLink::~SyncPipeLink() { Stop(); }

bool SyncPipeLink::Start(plat::WindowId window) {
    std::lock_guard<std::mutex> hold(lock_);
    // Because stopping_ is never reset, a link that has been stopped cannot be started again.
    if (reader_.joinable() || stopping_) return false;
    running_ = true;
    reader_ = std::thread([this, window] { ReaderMain(window); });
    return true;
}

void SyncPipeLink::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        // Setting stopEvent_ ends a connect still waiting, and Shutdown makes a blocked Read
        // return.
        stopEvent_.Set();
        command_.Shutdown();
        reply_.Shutdown();
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> hold(lock_);
    // Closing only after the join keeps the reader thread from using a closed pipe.
    command_.Close();
    reply_.Close();
    connected_ = false;
    running_ = false;
}

bool SyncPipeLink::WritePauseState(bool paused) {
    return paused ? WriteReply(5, "ProcessMsgPauseOn") : WriteReply(6, "ProcessMsgPauseOff");
}

bool SyncPipeLink::WriteExitNotice() { return WriteReply(2, "ProcessMsgExit"); }

bool SyncPipeLink::WriteReply(std::uint8_t byte, const char* what) {
    std::lock_guard<std::mutex> hold(lock_);
    // When no connection is up, the write fails and is logged.
    if (connected_ && reply_.WriteByte(byte)) return true;
    SyncLog().debug(std::string("Pipe send data <") + what + "> failed");
    return false;
}

bool SyncPipeLink::ConnectOne(const std::string& name, const std::string& configured, plat::LocalPipe& out) {
    // A configured path overrides the one derived from the name.
    const std::string path = configured.empty() ? plat::LocalPipePath(name) : configured;
    if (path.empty()) {
        SyncLog().alert("No runtime folder for the link '" + name + "' filepath:SyncPipeLink");
        return false;
    }
    plat::LocalPipe link;
    // The connect runs outside lock_, so Stop can take the lock and set stopEvent_ meanwhile.
    const plat::PipeStatus status = plat::ConnectLocalPipe(path, link, &stopEvent_, options_.connectTimeoutMs);
    std::lock_guard<std::mutex> hold(lock_);
    // A connection made after Stop began is not kept.
    if (status != plat::PipeStatus::Ok || stopping_) {
        if (!stopping_) {
            SyncLog().alert("Link '" + EscapeForLog(path) + "' cannot be made filepath:SyncPipeLink");
        }
        return false;
    }
    out = std::move(link);
    return true;
}

void SyncPipeLink::ShutdownLinks() {
    // The links are shut down but not closed; closing is left to Stop after the join.
    std::lock_guard<std::mutex> hold(lock_);
    command_.Shutdown();
    reply_.Shutdown();
    connected_ = false;
}

void SyncPipeLink::ReaderMain(plat::WindowId window) {
    auto stopped = [this] {
        std::lock_guard<std::mutex> hold(lock_);
        return stopping_;
    };
    // The client leaving ends the program with WM_PIPE_EXIT, whereas a Stop from this side posts
    // nothing.
    auto exitProgram = [&] {
        if (stopped()) return;
        SyncLog().debug("DravikClient Exit");
        plat::PostMessage(window, WM_PIPE_EXIT);
        ShutdownLinks();
    };

    // The command pipe is connected before the reply pipe.
    if (!ConnectOne("WritePipe", options_.commandPath, command_) ||
        !ConnectOne("ReadPipe", options_.replyPath, reply_)) {
        exitProgram();
        running_ = false;
        return;
    }
    connected_ = true;

    PipeCommandReader reader(options_.maxLoginBytes);
    std::vector<PipeCommand> commands;
    char buffer[kReadSize];
    for (;;) {
        std::size_t received = 0;
        // The read waits only loginQuietMs while a login is open, so a login without a terminating
        // byte still completes; otherwise it blocks.
        const int timeout = reader.CollectingLogin() ? static_cast<int>(options_.loginQuietMs) : -1;
        const plat::PipeStatus status = command_.Read(buffer, sizeof buffer, received, timeout);
        commands.clear();
        if (status == plat::PipeStatus::Timeout) {
            reader.FinishLogin(commands);
        } else if (status == plat::PipeStatus::Ok) {
            reader.Feed(std::string_view(buffer, received), commands);
        } else {
            exitProgram();  // the client closed its end, or Stop() shut the link down
            break;
        }
        for (PipeCommand& command : commands) {
            if (command.message == WM_PIPE_LOGIN) {
                SyncLog().debug("Pipe login for '" + EscapeForLog(command.login.account) + "'");
                // Login data travels in the message payload rather than in wParam.
                plat::PostMessage(window, command.message, 0, 0,
                                  plat::Payload::Make<PipeLoginData>(std::move(command.login)));
            } else {
                plat::PostMessage(window, command.message, command.wParam);
            }
        }
        // The exit command has already been posted by Feed, so the links are shut without a second
        // exit message.
        if (reader.Ended()) {
            ShutdownLinks();
            break;
        }
    }
    running_ = false;
}
