// dravik-pipe-client: the client program's side of the link with the sync program, for
// the local demo and manual runs.
//
//   dravik-pipe-client --user NAME (--password-file FILE | --password PASSWORD)
//                      [--language en|zh-CN] [--exit-on-eof] -- PROGRAM [ARGS...]
//
// --password-file reads the password from the first line of FILE ("-": the first line of
// standard input, before the commands). --password shows it to every user of the machine in
// the process list; it is kept for tests.
//
// Like the client program it listens on "WritePipe" and "ReadPipe" in the runtime folder
// before it starts the sync program, accepts its two connections, writes the language
// byte and the login message, and then passes commands typed on its standard input on:
// exit, open, details, pause, resume, folder, en, zh (bytes 2, 3, 4, 5, 6, 7, 8, 9). The
// bytes the sync program writes back (5 paused, 6 resumed) are printed. A sync program
// that ends before it connects (one that refuses to start because another copy of it runs,
// say) is noticed at once: the tool reaps it, tells why it ended and ends with its exit
// code; one that does not connect within 30 s is ended. SIGINT or SIGTERM
// send the exit byte and wait for the sync program to end; so does the end of input when
// --exit-on-eof is given. The exit code is the sync program's. The sync program runs in a
// process group of its own: a Ctrl-C in the terminal reaches this tool, which ends the sync
// program with the exit byte.
//
// Standard input is polled (with a time-out) so that a signal or the program's end is
// noticed while no line comes: the platform layer has no call for that, so the tool polls
// itself.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/localpipe.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {

std::atomic<bool> g_stop{false};

int Usage() {
    std::fprintf(stderr,
                 "usage: dravik-pipe-client --user NAME (--password-file FILE | --password PASSWORD)\n"
                 "                          [--language en|zh-CN] [--exit-on-eof] -- PROGRAM [ARGS...]\n"
                 "  --password-file FILE  the password is FILE's first line (-: the first line of\n"
                 "                        standard input, before the commands)\n"
                 "  --password PASSWORD   shows the password to every user in the process list\n");
    return 2;
}

// Waits for the child up to `timeoutMs`; its exit code (128 + the signal that ended it),
// or -1 while it still runs.
int WaitChild(int child, int timeoutMs) {
    int exitCode = 0;
    const int state = plat::WaitChild(child, timeoutMs, &exitCode);
    if (state == 258) return -1;
    return state == 0 ? exitCode : 1;
}

// How often a wait for the sync program's connection looks whether it still runs.
constexpr std::uint32_t kAliveCheckMs = 100;
constexpr std::uint32_t kConnectTimeoutMs = 30000;

// Accepts the sync program's connection on `listener` while it runs, up to `deadline`.
// Ok when it connected; Closed when it ended first (reaped, its exit code in `ended`);
// Timeout or Failed otherwise.
plat::PipeStatus AcceptFromChild(plat::LocalPipeListener& listener, plat::LocalPipe& out, int child,
                                 std::chrono::steady_clock::time_point deadline, int& ended) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return plat::PipeStatus::Timeout;
        const auto slice = static_cast<std::uint32_t>(std::min<long long>(left, kAliveCheckMs));
        const plat::PipeStatus status = listener.Accept(out, slice);
        if (status != plat::PipeStatus::Timeout) return status;
        ended = WaitChild(child, 0);
        if (ended >= 0) return plat::PipeStatus::Closed;
    }
}

// Why the sync program ended with `code` (an exit status, or 128 + a signal): its own
// exit codes, or the signal.
std::string EndReason(int code) {
    if (code > 128 && code < 128 + 65) {
        const int signal = code - 128;
        const char* name = ::sigabbrev_np(signal);
        return "killed by signal " + std::to_string(signal) + (name != nullptr ? std::string(" (SIG") + name + ")" : "");
    }
    switch (code) {
        case 0: return "exit status 0: it ended by itself";
        case 1:
            return "exit status 1: it refused to start, as it does while another copy of it runs for this user "
                   "(or without a usable runtime or data folder)";
        case 2: return "exit status 2: it could not set itself up (its log in the data folder says why)";
        default: return "exit status " + std::to_string(code);
    }
}

// The program to start: a path as given (made absolute), or a name found in $PATH; empty
// when there is none.
std::string ProgramPath(const std::string& program) {
    if (program.find('/') == std::string::npos) return plat::FindProgram(program);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(program, error);
    return error ? std::string() : absolute.string();
}

// The first line of `file` ("-": standard input) without its line end; false when it
// cannot be read.
bool ReadPasswordLine(const std::string& file, std::string& password) {
    std::ifstream opened;
    if (file != "-") {
        opened.open(file);
        if (!opened) return false;
    }
    std::istream& in = file == "-" ? std::cin : opened;
    if (!std::getline(in, password)) return false;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

int CommandByte(const std::string& word) {
    static const std::pair<const char*, int> kWords[] = {
        {"exit", 2}, {"open", 3}, {"details", 4}, {"pause", 5}, {"resume", 6}, {"folder", 7}, {"en", 8}, {"zh", 9},
    };
    for (const auto& [name, byte] : kWords) {
        if (word == name) return byte;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string user;
    std::string password;
    std::string language = "en";
    bool exitOnEof = false;
    int programIndex = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--" && i + 1 < argc) {
            programIndex = i + 1;
            break;
        }
        if (arg == "--user" && i + 1 < argc) {
            user = argv[++i];
        } else if (arg == "--password" && i + 1 < argc) {
            password = argv[++i];
        } else if (arg == "--password-file" && i + 1 < argc) {
            const std::string file = argv[++i];
            if (!ReadPasswordLine(file, password)) {
                std::fprintf(stderr, "dravik-pipe-client: cannot read the password from %s\n", file.c_str());
                return 2;
            }
        } else if (arg == "--language" && i + 1 < argc) {
            language = argv[++i];
        } else if (arg == "--exit-on-eof") {
            exitOnEof = true;
        } else {
            return Usage();
        }
    }
    if (programIndex < 0 || user.empty()) return Usage();

    plat::BlockExitSignals();
    plat::ExitSignalThread exitSignals([] { g_stop = true; });

    // Both links listen before the sync program starts.
    plat::LocalPipeListener commandListener;
    plat::LocalPipeListener replyListener;
    if (!commandListener.Listen(plat::LocalPipePath("WritePipe")) ||
        !replyListener.Listen(plat::LocalPipePath("ReadPipe"))) {
        std::fprintf(stderr, "dravik-pipe-client: cannot listen in the runtime folder\n");
        return 1;
    }

    int child = 0;
    std::vector<std::string> childArgs(argv + programIndex, argv + argc);
    const std::string program = childArgs[0];
    childArgs[0] = ProgramPath(program);
    if (childArgs[0].empty() || !plat::Spawn(childArgs, false, child)) {
        std::fprintf(stderr, "dravik-pipe-client: cannot start %s\n", program.c_str());
        return 1;
    }

    // A program that ends before it connects (one refused because another copy runs,
    // say) is noticed at once and reaped, and why it ended is told.
    plat::LocalPipe command;
    plat::LocalPipe reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    int ended = -1;
    plat::PipeStatus status = AcceptFromChild(commandListener, command, child, deadline, ended);
    if (status == plat::PipeStatus::Ok) status = AcceptFromChild(replyListener, reply, child, deadline, ended);
    if (status != plat::PipeStatus::Ok) {
        if (ended >= 0) {
            std::fprintf(stderr, "dravik-pipe-client: the sync program ended before it connected: %s\n",
                         EndReason(ended).c_str());
            return ended != 0 ? ended : 1;
        }
        if (status == plat::PipeStatus::Timeout) {
            std::fprintf(stderr, "dravik-pipe-client: the sync program did not connect within %u s; it is ended\n",
                         kConnectTimeoutMs / 1000);
        } else {
            std::fprintf(stderr, "dravik-pipe-client: the links to the sync program failed; it is ended\n");
        }
        plat::TerminateChild(child, 10000);
        return 1;
    }
    std::string hello;
    hello.push_back(static_cast<char>(language == "zh-CN" || language == "zh" ? 9 : 8));
    hello.push_back('\x01');
    hello += "UserName:" + user + "Password:" + password;
    if (!command.Write(hello.data(), hello.size())) {
        std::fprintf(stderr, "dravik-pipe-client: the login could not be handed over\n");
    }

    std::thread replies([&reply] {
        char buffer[64];
        for (;;) {
            std::size_t received = 0;
            if (reply.Read(buffer, sizeof buffer, received) != plat::PipeStatus::Ok) return;
            for (std::size_t i = 0; i < received; ++i) {
                if (buffer[i] == 5) std::printf("sync paused\n");
                if (buffer[i] == 6) std::printf("sync resumed\n");
            }
            std::fflush(stdout);
        }
    });

    int code = -1;
    bool inputOpen = true;
    while (code < 0) {
        if (g_stop) break;
        code = WaitChild(child, 0);
        if (code >= 0) break;
        if (!inputOpen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        std::string line;
        if (!std::getline(std::cin, line)) {
            inputOpen = false;
            if (exitOnEof) break;
            continue;
        }
        const int byte = CommandByte(line);
        if (byte == 0) {
            std::fprintf(stderr, "commands: exit open details pause resume folder en zh\n");
            continue;
        }
        command.WriteByte(static_cast<std::uint8_t>(byte));
    }
    if (code < 0) {
        command.WriteByte(2);
        code = WaitChild(child, 60000);
        if (code < 0) {
            int exitCode = 1;
            code = plat::TerminateChild(child, 10000, &exitCode) ? exitCode : -1;
        }
    }
    reply.Shutdown();
    command.Shutdown();
    replies.join();
    return code < 0 ? 1 : code;
}
