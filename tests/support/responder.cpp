/*
 * Serves scripted HTTP replies on a loopback port from one background thread that the constructor
 * starts. Serve accepts one connection at a time and passes it to Handle with the script step
 * whose index is the connection count, clamped to the last step. Handle reads and records the
 * request, sends the step's reply, may wait on a Gate before sending later bytes, and may drain
 * input until the peer leaves. Every blocking wait also polls an eventfd, so Stop wakes the thread
 * by writing to it. One mutex guards the stopping flag, the requests, the count and, through Open,
 * the gates.
 */
#include "support/responder.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

void Gate::Open() { open_ = true; }

bool Gate::IsOpen() const { return open_; }

// Checks open_ under the responder's mutex, which ScriptedResponder::Open also holds while
// opening, so an open cannot fall between the check and the sleep. It returns open_, not
// !stopping, so a gate opened before the stop still counts as open.
bool Gate::Wait(const bool& stopping, std::mutex& mutex, std::condition_variable& changed) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return open_ || stopping; });
    return open_;
}

ScriptedResponder::ScriptedResponder(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {
    // An empty script becomes one default step: read the request, send nothing. This keeps
    // steps_.size() - 1 in Serve from wrapping around.
    if (steps_.empty()) steps_.emplace_back();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The zeroed address has port 0, so bind lets the kernel pick a free loopback port, and
    // getsockname reads that port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted responder: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once every member Serve reads has been set.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedResponder::~ScriptedResponder() {
    // Stop joins the thread before the descriptors close, so Serve never polls a closed
    // descriptor.
    Stop();
    ::close(listener_);
    ::close(wake_);
}

void ScriptedResponder::Stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Set under the mutex so that a Gate::Wait predicate sees it once notified.
        stopping_ = true;
    }
    changed_.notify_all();
    const std::uint64_t one = 1;
    // Nothing ever reads the eventfd, so its counter stays nonzero and every later poll in
    // WaitReadable returns at once as well.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedResponder::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ScriptedResponder::Requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

std::size_t ScriptedResponder::Connections() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return connections_;
}

void ScriptedResponder::Open(Gate& gate) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        gate.Open();
    }
    changed_.notify_all();
}

std::string ScriptedResponder::Reply(int status, const std::string& body, const std::string& headers,
                                     const std::string& type) {
    // Each extra header line must end in "\r\n" because it goes straight before Connection.
    // Example: Reply(200, "{}") gives "HTTP/1.1 200 X\r\nContent-Type:
    // application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}".
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

// True when `fd` has bytes (or its end) to read; false when the responder stops first.
bool ScriptedResponder::WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // A wake takes precedence: when the socket and the eventfd are both ready, the result is
        // false.
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return false;
        // Any event on fd counts, hangup and error included, so the caller's recv then reports the
        // end or the error.
        if (fds[0].revents != 0) return true;
    }
}

bool ScriptedResponder::ReadRequest(int fd, std::string& raw) {
    std::size_t headerEnd = std::string::npos;
    std::size_t wanted = 0;
    char buffer[65536];
    while (true) {
        // The check comes before any wait, so a request completed by bytes already read returns at
        // once. Without Content-Length, wanted stays 0 and the headers alone complete it. Example:
        // headerEnd 44 with Content-Length 5 needs raw.size() >= 49.
        if (headerEnd != std::string::npos && raw.size() >= headerEnd + wanted) return true;
        if (!WaitReadable(fd)) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        raw.append(buffer, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos) {
            const std::size_t end = raw.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            headerEnd = end + 4;
            // The search runs on a lowercased copy so the field matches in any case. Requiring
            // "\r\n" before the name keeps it from matching inside the request line.
            std::string lower = raw.substr(0, headerEnd);
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::size_t field = lower.find("\r\ncontent-length:");
            // 17 is the length of "\r\ncontent-length:". stoull skips the leading spaces and stops
            // at the "\r".
            if (field != std::string::npos) wanted = std::stoull(lower.substr(field + 17));
        }
    }
}

void ScriptedResponder::Handle(int fd, const ScriptStep& step) {
    if (step.readRequest) {
        std::string raw;
        const bool whole = ReadRequest(fd, raw);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // The request is recorded even when incomplete, so a test can see a partial request.
            requests_.push_back(raw);
        }
        // Only a read that got no bytes at all ends the step here. A partial request still gets
        // the reply.
        if (!whole && raw.empty()) return;
    }
    const auto send = [fd](const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!send(step.reply)) return;
    if (step.gate) {
        // stopping_ is passed by reference so the predicate reads its current value under the
        // mutex. A stop ends the step without sending the later bytes.
        if (!step.gate->Wait(stopping_, mutex_, changed_)) return;
        if (!send(step.later)) return;
    }
    if (step.stall) {
        // Until the client gives up (its end of the connection) or the responder stops.
        char sink[4096];
        while (WaitReadable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
}

void ScriptedResponder::Serve() {
    while (true) {
        // This returns only when the eventfd signals a stop.
        if (!WaitReadable(listener_)) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is ignored, and the loop waits again.
        if (fd < 0) continue;
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Example: with 2 steps, connections 0 and 1 get steps 0 and 1, and connection 2 and
            // every later one get step 1.
            index = std::min(connections_, steps_.size() - 1);
            ++connections_;
        }
        // Connections are handled one at a time, so a gated or stalling step holds up later
        // connections until it ends.
        Handle(fd, steps_[index]);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket stays bound, and never listens, until the test process ends: a connection
    // to the port is refused, and no server of another test is given the port meanwhile.
    return ntohs(address.sin_port);
}

}  // namespace testsupport
