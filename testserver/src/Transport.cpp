// The HTTP side every route shares: the request log, the faults, the sessions, and the
// writing of replies (in one piece, or streamed when the body comes from disk or a fault
// bends its length).
#include <algorithm>

#include "Connections.h"
#include "Json.h"
#include "ServerImpl.h"
#include "Text.h"

namespace testserver {

// Sets only the status and the body; headers, content type and file keep whatever a
// default-constructed Reply holds.
Reply JsonReply(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply ErrorReply(int status, const std::string& message) { return JsonReply(status, MessageBody(message)); }

Reply StatusReply(const Status& status) { return ErrorReply(status.code, status.message); }

// Every route is registered through Serve under its name, so logging, faults, quirks and in-flight
// counts apply to all of them. Any method other than GET, POST, PUT, DELETE or PATCH is registered
// as OPTIONS.
void TestServer::Impl::Route(const char* method, const std::string& pattern, const std::string& name,
                             Handler handler) {
    auto serve = [this, name, handler = std::move(handler)](const httplib::Request& req,
                                                             httplib::Response& res) {
        Serve(name, req, res, handler);
    };
    const std::string m = method;
    if (m == "GET") {
        http->Get(pattern, serve);
    } else if (m == "POST") {
        http->Post(pattern, serve);
    } else if (m == "PUT") {
        http->Put(pattern, serve);
    } else if (m == "DELETE") {
        http->Delete(pattern, serve);
    } else if (m == "PATCH") {
        http->Patch(pattern, serve);
    } else {
        http->Options(pattern, serve);
    }
}

void TestServer::Impl::Serve(const std::string& route, const httplib::Request& req,
                             httplib::Response& res, const Handler& handler) {
    // Read before anything else, so a release that bumps the generation after this request arrived
    // cuts its later pauses short, while releases from before it do not.
    const std::uint64_t released = PauseGeneration();
    const std::uint64_t seq = LogRequest(route, req);
    {
        std::lock_guard<std::mutex> lock(mu);
        const int now = ++inFlight[route];
        maxInFlight[route] = std::max(maxInFlight[route], now);
    }
    // The destructor undoes the in-flight count on every way out of Serve, including the early
    // return for a dropped connection.
    struct Leaving {
        Impl& s;
        const std::string& route;
        ~Leaving() {
            std::lock_guard<std::mutex> lock(s.mu);
            --s.inFlight[route];
        }
    } leaving{*this, route};
    // Consumes one use of the first fault matching this route or "*".
    const std::optional<Fault> fault = TakeFault(route);
    const auto is = [&](FaultKind kind) { return fault && fault->kind == kind; };
    Reply reply;
    bool drop = is(FaultKind::Drop);
    try {
        // Session quirks are consulted only when no fault applies, so a fault always takes
        // precedence over a quirk.
        std::optional<Reply> bent = fault ? std::nullopt : QuirkReply(route, req);
        if (is(FaultKind::Status)) {
            reply = ErrorReply(fault->status, "injected fault");
        } else if (bent) {
            reply = std::move(*bent);
        } else if (!drop) {
            // Both waits end early when the server stops or the pause generation moves past the
            // one read at entry.
            if (is(FaultKind::Delay)) Pause(fault->delay, released);
            if (fault && fault->hold.count() > 0) Pause(fault->hold, released);
            CallContext context;
            // A page size of zero or less still yields a first page of 1.
            if (is(FaultKind::PagedFirstReply)) context.firstPageSize = std::max(1, fault->pageSize);
            reply = handler(req, context);
            drop = is(FaultKind::DropAfterHandling);
            if (is(FaultKind::InvalidJson)) {
                reply = JsonReply(200, "{\"msg\":\"the reply ends here");
            }
            // The search resumes after the inserted text, so a replacement that contains `from` is
            // not rewritten again: from "a", to "aa" on "ab" gives "aab" and stops. An empty
            // `from` is skipped because it would match at every position.
            if (is(FaultKind::ReplaceInBody) && !fault->from.empty()) {
                for (std::size_t at = reply.body.find(fault->from); at != std::string::npos;
                     at = reply.body.find(fault->from, at + fault->to.size())) {
                    reply.body.replace(at, fault->from.size(), fault->to);
                }
            }
        }
    } catch (const std::exception& e) {
        // The 500 still goes through Write with the fault, so CutBody or WrongLength also bend an
        // error reply.
        reply = ErrorReply(500, std::string("server error: ") + e.what());
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        // Searched from the newest end; if the entry was already pushed out of the capped log,
        // nothing is updated. A dropped request is logged with status 0.
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->seq != seq) continue;
            it->status = drop ? 0 : reply.status;
            break;
        }
    }
    // The client gets no reply; the status and Connection header only shape httplib's own handling
    // of the closing connection.
    if (drop) {
        DropConnection();
        res.status = 500;
        res.set_header("Connection", "close");
        return;
    }
    Write(std::move(reply), fault, res);
}

// Splits the target at its first '?': "/a?x=1" logs path "/a" and query "x=1", and a target
// without '?' keeps the default query. Body and part contents are cut to kLogContentBytes.
std::uint64_t TestServer::Impl::LogRequest(const std::string& route, const httplib::Request& req) {
    const auto capped = [](const std::string& bytes) { return bytes.substr(0, kLogContentBytes); };
    LoggedRequest entry;
    entry.route = route;
    entry.method = req.method;
    const std::size_t q = req.target.find('?');
    entry.path = req.target.substr(0, q);
    if (q != std::string::npos) entry.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
        // httplib adds the connection's addresses as headers; they were never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        entry.headers.emplace_back(name, value);
    }
    entry.body = capped(req.body);
    for (const auto& [name, part] : req.files)
        entry.parts.push_back(LoggedPart{part.name, part.filename, part.content_type, capped(part.content)});
    std::lock_guard<std::mutex> lock(mu);
    // The sequence number is taken under the lock, so log order and seq order agree; Serve uses it
    // to find this entry again.
    entry.seq = nextSeq++;
    log.push_back(std::move(entry));
    // Keeps at most kLogEntries entries by dropping the oldest.
    if (log.size() > kLogEntries) log.pop_front();
    return log.back().seq;
}

// The copy is taken before the decrement. A positive count expires the fault: count 2 survives the
// first take at 1 and is erased on the second. A count of zero or less never runs out.
std::optional<Fault> TestServer::Impl::TakeFault(const std::string& route) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->route != "*" && it->route != route) continue;
        Fault taken = *it;
        if (it->count > 0 && --it->count == 0) faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

std::uint64_t TestServer::Impl::PauseGeneration() {
    std::lock_guard<std::mutex> lock(pauseMu);
    return pauseGeneration;
}

void TestServer::Impl::Pause(std::chrono::milliseconds delay, std::uint64_t generation) {
    std::unique_lock<std::mutex> lock(pauseMu);
    // The predicate is rechecked on every wakeup, so only a stop, a generation change or the full
    // delay ends the wait.
    pauseCv.wait_for(lock, delay, [&] { return stopping.load() || pauseGeneration != generation; });
}

void TestServer::Impl::DropConnection() {
    // Only the connection this thread is answering: the client gets no answer at all, and
    // the server closes the connection afterwards.
    ConnectionServer::ShutDownCurrentConnection();
}

namespace {

// The bytes of a reply, from memory or from a blob on disk.
class BodySource {
public:
    BodySource(std::string body, BlobPtr file) : body_(std::move(body)), file_(std::move(file)) {}

    std::uint64_t Size() const {
        return file_ ? static_cast<std::uint64_t>(file_->Size()) : body_.size();
    }

    // Sends bytes [from, to). A file is opened once and reused, with a seek on each call, so calls
    // need not be contiguous. A failed open, a short read or a refusing sink returns false, which
    // ends the stream.
    bool Send(std::uint64_t from, std::uint64_t to, httplib::DataSink& sink) {
        if (!file_) return sink.write(body_.data() + from, static_cast<std::size_t>(to - from));
        if (!stream_) {
            stream_ = file_->Open();
            if (!stream_) return false;
        }
        if (fseeko(stream_.get(), static_cast<off_t>(from), SEEK_SET) != 0) return false;
        // 64 KiB at a time bounds memory whatever the file size.
        std::vector<char> buffer(1 << 16);
        while (from < to) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
            if (std::fread(buffer.data(), 1, want, stream_.get()) != want) return false;
            if (!sink.write(buffer.data(), want)) return false;
            from += want;
        }
        return true;
    }

private:
    std::string body_;
    BlobPtr file_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream_{nullptr, &std::fclose};
};

}  // namespace

// Only a reply from disk or a length-bending fault is streamed; anything else is sent whole.
void TestServer::Impl::Write(Reply reply, const std::optional<Fault>& fault, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    const bool cut = fault && fault->kind == FaultKind::CutBody;
    const bool misstated = fault && fault->kind == FaultKind::WrongLength;
    if (!reply.file && !cut && !misstated) {
        res.set_content(std::move(reply.body), reply.contentType);
        return;
    }
    // The shared pointer keeps the source alive for as long as the provider lambda is held.
    auto source = std::make_shared<BodySource>(std::move(reply.body), reply.file);
    const std::uint64_t total = source->Size();
    std::uint64_t limit = total;     // bytes actually sent
    std::uint64_t declared = total;  // the announced Content-Length
    // CutBody sends at most `bytes` bytes while announcing the full size: total 1000, bytes 300
    // sends 300 of an announced 1000, and a negative value sends none.
    if (cut) limit = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(std::max<std::int64_t>(0, fault->bytes)));
    if (misstated)
        declared = static_cast<std::uint64_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(total) + fault->bytes));
    // With nothing announced, no provider is set and no body bytes are written at all.
    if (declared == 0) {
        res.set_content("", reply.contentType);
        return;
    }
    res.set_content_provider(
        static_cast<std::size_t>(declared), reply.contentType,
        [source, limit, declared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset >= limit) return false;  // announced more than there is: close
            // Total 1000 announced as 800: at offset 0, end is 1000, which is at least 800, so all
            // 1000 bytes go out in this one call.
            std::uint64_t end = std::min<std::uint64_t>(limit, offset + (1u << 16));
            // Announced less than there is: the rest goes out in the same call, beyond the
            // announced length.
            if (end >= declared) end = limit;
            return source->Send(offset, end, sink);
        });
}

// Pieces split on ';' are trimmed and compared by name. A cookie of the right name whose token the
// store does not know is passed over for later pieces. Empty text yields one empty piece and no
// session.
std::optional<Session> TestServer::Impl::SessionFromCookieText(const std::string& text) const {
    std::size_t pos = 0;
    // `<=` also visits the empty piece after a trailing ';'.
    while (pos <= text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(pos, end - pos);
        const std::size_t eq = piece.find('=');
        if (eq != std::string::npos && TrimSpace(piece.substr(0, eq)) == kSessionCookie) {
            const std::string token = TrimSpace(piece.substr(eq + 1));
            std::lock_guard<std::mutex> lock(mu);
            if (auto account = store->SessionAccount(token)) return Session{*account, token};
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<Reply> TestServer::Impl::QuirkReply(const std::string& route, const httplib::Request& req) {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (quirk == SessionQuirk::None) return std::nullopt;
    }
    if (route == "login" || route == "logout" || route == "versionPage" || route == "installer" || route == "unknown")
        return std::nullopt;
    // Called before `mu` is taken below, since SessionFromCookieText locks `mu` itself.
    std::optional<Session> session = SessionOf(req);
    // A multipart part named "cookie" stands in when no Cookie header carries a session.
    if (auto it = req.files.find("cookie"); !session && it != req.files.end())
        session = SessionFromCookieText(it->second.content);
    // Without a session the quirk does nothing and the route answers as it would anyway.
    if (!session) return std::nullopt;  // the route refuses it as ever
    std::lock_guard<std::mutex> lock(mu);
    // Counts every call a session makes on the routes not exempted above.
    const int calls = ++sessionCalls[session->token];
    if (quirk == SessionQuirk::LoginMakesHomeAnew) return std::nullopt;
    if (quirk == SessionQuirk::LoginMakesHomeAnewListingRefused ||
        quirk == SessionQuirk::LoginMakesHomeAnewWithAWelcomeFile) {
        // Listings are answered (the new home) until the session made another call (an
        // upload): the next listing is refused.
        if (route != "allChildNodes") {
            workedSessions.insert(session->token);
            return std::nullopt;
        }
        // A session is refused a listing only after it has made some other call.
        if (workedSessions.count(session->token) == 0) return std::nullopt;
        return ErrorReply(401, "session quirk: the listing is refused");
    }
    // For the remaining quirks the first call after a login always goes through.
    if (calls == 1) return std::nullopt;
    switch (quirk) {
        case SessionQuirk::ListingFullOnlyAfterLogin:
            // Later listings come back as an empty array.
            if (route == "allChildNodes") return JsonReply(200, "[]");
            break;
        case SessionQuirk::LoginMakesHomeAnewListingRefused:
        case SessionQuirk::LoginMakesHomeAnewWithAWelcomeFile:
        case SessionQuirk::LoginMakesHomeAnew:
            break;
        case SessionQuirk::ListingRefusedRenewalNamesOtherHome:
            if (route == "allChildNodes") {
                // Marks the account so its next TakeOtherHome yields a fresh home reference.
                otherHomeDue.insert(session->account);
                return ErrorReply(401, "session quirk: the listing is refused");
            }
            break;
        case SessionQuirk::FirstCallOnlyAfterLogin:
            return ErrorReply(401, "session quirk: only the first call after a login goes through");
        case SessionQuirk::None:
            break;
    }
    return std::nullopt;
}

// `welcomeFile` must be non-null; it is written whatever the quirk.
bool TestServer::Impl::LoginMakesHomeAnew(bool* welcomeFile) {
    std::lock_guard<std::mutex> lock(mu);
    *welcomeFile = quirk == SessionQuirk::LoginMakesHomeAnewWithAWelcomeFile;
    return quirk == SessionQuirk::LoginMakesHomeAnewListingRefused || quirk == SessionQuirk::LoginMakesHomeAnew ||
           *welcomeFile;
}

std::optional<std::string> TestServer::Impl::TakeOtherHome(const std::string& account) {
    std::lock_guard<std::mutex> lock(mu);
    // The set holds each account once, so several refused listings before one take still yield one
    // new home. Each take numbers a new one: the first is built from "other-home-1".
    if (quirk != SessionQuirk::ListingRefusedRenewalNamesOtherHome || otherHomeDue.erase(account) == 0)
        return std::nullopt;
    return MakeRef("other-home-" + std::to_string(++otherHomes));
}

std::optional<Session> TestServer::Impl::SessionOf(const httplib::Request& req) const {
    // Cookie headers are tried in order, and the first one naming a known session wins.
    const std::size_t count = req.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count; ++i)
        if (auto session = SessionFromCookieText(req.get_header_value("Cookie", i))) return session;
    return std::nullopt;
}

}  // namespace testserver
