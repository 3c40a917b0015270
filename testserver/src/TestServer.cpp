#include "testserver/TestServer.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Connections.h"
#include "ServerImpl.h"
#include "Text.h"

namespace testserver {

namespace fs = std::filesystem;

namespace {

// Maps each fault kind to its name in both directions; the lookups below scan it linearly, so the
// first matching entry wins.
constexpr struct {
    FaultKind kind;
    const char* name;
} kFaultNames[] = {
    {FaultKind::Status, "status"},
    {FaultKind::Delay, "delay"},
    {FaultKind::Drop, "drop"},
    {FaultKind::DropAfterHandling, "drop_after"},
    {FaultKind::CutBody, "cut_body"},
    {FaultKind::WrongLength, "wrong_length"},
    {FaultKind::InvalidJson, "invalid_json"},
    {FaultKind::PagedFirstReply, "paged_first"},
    {FaultKind::ReplaceInBody, "replace_body"},
};

// Handler threads: a connection holds one while it is kept alive, and delayed calls hold
// theirs, so there are plenty.
constexpr std::size_t kHandlerThreads = 48;

}  // namespace

// A kind missing from the table gives the empty string rather than failing.
const char* FaultKindName(FaultKind kind) {
    for (const auto& entry : kFaultNames)
        if (entry.kind == kind) return entry.name;
    return "";
}

// The match is exact and case-sensitive: "drop" gives Drop, while "Drop" or "drop " gives nullopt.
std::optional<FaultKind> FaultKindFromName(const std::string& name) {
    for (const auto& entry : kFaultNames)
        if (name == entry.name) return entry.kind;
    return std::nullopt;
}

// Names are compared ASCII case-insensitively and the first matching header wins. A missing header
// gives "", which looks the same as a header that is present but empty.
std::string LoggedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (EqualsNoCaseAscii(key, name)) return value;
    return {};
}

// ---- Impl ---------------------------------------------------------------------------------

TestServer::Impl::Impl(ServerOptions opts) : options(std::move(opts)) {
    // With no data folder, mkdtemp makes a fresh one by filling in the XXXXXX in place, which is
    // why it gets the string's writable buffer. ownsBlobDir marks that folder for removal in the
    // destructor; a given data folder is created if needed and is never removed.
    if (options.dataDir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "dravik-testserver-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        blobDir = pattern;
        ownsBlobDir = true;
    } else {
        blobDir = options.dataDir;
        fs::create_directories(blobDir);
    }
    // The Store must exist before the accounts are added. Any refused AddUser throws through
    // Check, so the constructor fails as a whole.
    store = std::make_unique<Store>(blobDir);
    for (const auto& [account, password] : options.users) Check(store->AddUser(account, password));
    clientVersion = options.clientVersion;
    installer = options.installer;
    if (options.controlToken.empty()) options.controlToken = RandomHex(16);
}

// Stop comes first so that no handler is still using the Store when it is destroyed. The Store is
// reset before the folder is removed because resetting it removes the blobs.
TestServer::Impl::~Impl() {
    Stop();
    ReleasePort();
    store.reset();  // removes the blobs
    if (ownsBlobDir) {
        std::error_code ec;
        fs::remove_all(blobDir, ec);
    }
}

// Turns any non-200 Status into a Refused exception that carries its code and message.
void TestServer::Impl::Check(const Status& status) {
    if (!status.ok()) throw Refused(status.code, status.message);
}

// A second Start while running does nothing. The seed folder goes into the first account added,
// and clearing it keeps a restart after Stop from seeding again.
void TestServer::Impl::Start() {
    if (started) return;
    if (!options.seedDir.empty()) {
        const std::vector<std::string> accounts = Locked([](Store& st) { return st.Accounts(); });
        if (accounts.empty()) throw std::runtime_error("a seed folder needs an account");
        Seed(accounts.front(), options.seedDir);
        options.seedDir.clear();  // once
    }
    http = std::make_unique<ConnectionServer>();
    // Every connection gets this pool of kHandlerThreads workers instead of the library default.
    http->new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
    // Idle kept-alive connections end soon, so that Stop never waits long for them.
    http->set_keep_alive_timeout(1);
    http->set_socket_options([](int sock) {
        int yes = 1;  // no SO_REUSEPORT: two servers must never share a port
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Replies go out exactly as written: never compressed, whatever the client accepts.
    http->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The pre-routing handler only sees a const request, hence the cast. Returning Unhandled
        // lets normal routing go on with the header gone.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    AddControlRoutes();
    AddProgramRoutes();
    // The catch-all is registered after every other route and for each listed method, so it
    // answers only calls that no earlier route matched.
    const auto unknown = [](const httplib::Request&, CallContext&) {
        return ErrorReply(404, "no such call");
    };
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
        Route(method, ".*", "unknown", unknown);

    // A restart after Stop listens on the port it had before.
    ReleasePort();
    const int wanted = port != 0 ? port : options.port;
    if (wanted == 0) {
        // bind_to_any_port returns the chosen port, or a non-positive value on failure.
        port = http->bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    } else {
        if (!http->bind_to_port("127.0.0.1", wanted))
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(wanted));
        port = wanted;
    }
    stopping = false;
    listenerDone = false;
    // listenerDone is also set when listen_after_bind returns at once, for example after a
    // failure, so the wait loop below cannot spin forever.
    listener = std::thread([this] {
        http->listen_after_bind();
        listenerDone = true;
    });
    // Stop must find the server running, or it would not end the accept loop.
    while (!http->is_running() && !listenerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = true;
}

// stopping is set under pauseMu and every waiter is woken, so handlers held by delay faults let go
// of their threads before the server stops. Only then is the accept loop ended and joined, and the
// port held until the next Start.
void TestServer::Impl::Stop() {
    if (!started) return;
    {
        std::lock_guard<std::mutex> lock(pauseMu);
        stopping = true;
    }
    pauseCv.notify_all();
    http->stop();
    listener.join();
    http.reset();
    started = false;
    HoldPort();
}

// This does nothing when no port is known or one is already held. If socket or bind fails,
// portHold stays -1 and the port is simply not reserved.
void TestServer::Impl::HoldPort() {
    if (port == 0 || portHold >= 0) return;
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return;
    // Bound over the port's closing connections; a bound socket that does not listen
    // still keeps every automatic choice of a port off it.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Both fields are in network byte order, so port 8080 goes through htons and the address is
    // 127.0.0.1.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(sock);
        return;
    }
    portHold = sock;
}

// Safe to call repeatedly: it only closes a held socket and then marks none held.
void TestServer::Impl::ReleasePort() {
    if (portHold < 0) return;
    close(portHold);
    portHold = -1;
}

// The blob is written to disk before the lock is taken, so file I/O never blocks other calls. Only
// the Store update runs under the mutex.
std::string TestServer::Impl::PutFile(const std::string& account, const std::string& path,
                                      const std::string& bytes, std::optional<TreeEntry>* replaced,
                                      std::uint64_t* afterRequest) {
    BlobPtr blob = Blob::Write(blobDir, bytes);
    ItemView file;
    std::optional<ItemView> old;
    std::optional<ItemView>* oldOut = replaced != nullptr ? &old : nullptr;
    // The request log takes its numbers under the same mutex: no request is numbered while
    // the write takes place.
    Check(Locked([&](Store& st) {
        // nextSeq - 1 is the last request number given before the write. Any request numbered
        // higher came after it.
        if (afterRequest != nullptr) *afterRequest = nextSeq - 1;
        return st.PutFileAt(account, path, blob, file, oldOut);
    }));
    // The replaced file is reported with its content, or nullopt when the path held no file.
    if (replaced != nullptr) *replaced = old ? std::optional<TreeEntry>(ToEntry(*old, true)) : std::nullopt;
    return MakeRef(file.id);
}

std::vector<ItemView> TestServer::Impl::Views(const std::string& account, bool trash) const {
    std::vector<ItemView> items;
    Check(Locked([&](Store& st) { return st.Snapshot(account, trash, items); }));
    return items;
}

TreeEntry TestServer::Impl::ToEntry(const ItemView& item, bool withContent) {
    TreeEntry e;
    e.path = item.path;
    e.folder = item.folder;
    e.size = item.size;
    e.checksum = item.checksum;
    e.ref = MakeRef(item.id);
    // Read outside the lock: the blob never changes and lives while the view holds it.
    if (withContent && item.blob) e.content = item.blob->ReadAll();
    return e;
}

std::vector<TreeEntry> TestServer::Impl::Entries(const std::string& account, bool trash,
                                                 bool withContents) const {
    std::vector<TreeEntry> entries;
    for (const ItemView& item : Views(account, trash)) entries.push_back(ToEntry(item, withContents));
    return entries;
}

// Sorting makes the order independent of directory iteration, and a folder's path sorts before the
// paths inside it. Seeding /s with /s/a/b.txt gives the target "/a/b.txt".
void TestServer::Impl::Seed(const std::string& account, const fs::path& folder) {
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        const fs::file_status st = fs::symlink_status(path);
        const std::string target = "/" + path.lexically_relative(folder).generic_string();
        ItemView ignored;
        Status status;
        // Status defaults to 200, so links and special files pass the check below without being
        // added.
        if (fs::is_directory(st)) {
            status = Locked([&](Store& s) { return s.MakeFoldersAt(account, target, ignored); });
        } else if (fs::is_regular_file(st)) {
            BlobPtr blob = Blob::CopyFile(blobDir, path);
            status = Locked([&](Store& s) { return s.PutFileAt(account, target, blob, ignored); });
        }
        // Links and special files are not content: they are left out.
        if (!status.ok()) throw Refused(status.code, "cannot seed " + path.string() + ": " + status.message);
    }
}

// Contents, sessions, faults, quirks, the log and the client version go back to their start.
// maxInFlight restarts from the current counts so that calls still running stay counted. nextSeq
// is not touched, so request numbers keep rising across resets.
void TestServer::Impl::Reset() {
    Locked([&](Store& st) {
        st.ClearContents();
        st.ClearSessions();
        faults.clear();
        quirk = SessionQuirk::None;
        sessionCalls.clear();
        otherHomeDue.clear();
            log.clear();
        emptyListings.clear();
        homesAside = false;
        maxInFlight = inFlight;
        clientVersion = options.clientVersion;
        installer = options.installer;
    });
}

// ---- TestServer ----------------------------------------------------------------------------

TestServer::TestServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

TestServer::~TestServer() = default;

void TestServer::Start() { impl_->Start(); }
void TestServer::Stop() { impl_->Stop(); }
// Every token becomes invalid, but accounts and content stay.
void TestServer::DropSessions() {
    impl_->Locked([](Store& st) { st.ClearSessions(); });
}
int TestServer::Port() const { return impl_->port; }
const std::string& TestServer::ControlToken() const { return impl_->options.controlToken; }
std::string TestServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void TestServer::AddUser(const std::string& account, const std::string& password) {
    Impl::Check(impl_->Locked([&](Store& st) { return st.AddUser(account, password); }));
}

AccountInfo TestServer::Account(const std::string& account) const {
    AccountView view;
    Impl::Check(impl_->Locked([&](Store& st) { return st.Account(account, view); }));
    // The store ids are handed out as refs, the same form PutFile and MakeFolder return.
    return AccountInfo{view.account, MakeRef(view.homeId), MakeRef(view.trashId)};
}

std::string TestServer::AddGroup(const std::string& name, bool isPublic, const std::set<std::string>& members) {
    return MakeRef(impl_->Locked([&](Store& st) { return st.AddGroup(name, isPublic, members); }));
}

std::string TestServer::PutFile(const std::string& account, const std::string& path, const std::string& bytes,
                                std::optional<TreeEntry>* replaced, std::uint64_t* afterRequest) {
    return impl_->PutFile(account, path, bytes, replaced, afterRequest);
}

std::string TestServer::MakeFolder(const std::string& account, const std::string& path) {
    ItemView folder;
    Impl::Check(impl_->Locked([&](Store& st) { return st.MakeFoldersAt(account, path, folder); }));
    return MakeRef(folder.id);
}

void TestServer::Remove(const std::string& account, const std::string& path, bool purge) {
    Impl::Check(impl_->Locked([&](Store& st) { return st.RemoveAt(account, path, purge); }));
}

void TestServer::Move(const std::string& account, const std::string& from, const std::string& to) {
    Impl::Check(impl_->Locked([&](Store& st) { return st.MoveAt(account, from, to); }));
}

void TestServer::Seed(const std::string& account, const fs::path& folder) { impl_->Seed(account, folder); }

// homesAside decides whether the replaced home is kept aside. Sessions are cleared only when the
// recreate succeeds, so clients must log in again, as after a restart.
void TestServer::Impl::RecreateHome(const std::string& account) {
    Check(Locked([&](Store& st) {
        const Status made = st.RecreateHome(account, homesAside);
        if (made.ok()) st.ClearSessions();
        return made;
    }));
}

// This reads the flag under mu directly instead of through Locked.
bool TestServer::Impl::HomesAside() const {
    std::lock_guard<std::mutex> lock(mu);
    return homesAside;
}

void TestServer::RecreateHome(const std::string& account) { impl_->RecreateHome(account); }

void TestServer::SetHomesAside(bool aside) {
    // The flag is read by RecreateHome; setting it under the state lock keeps it from changing
    // during a recreate.
    impl_->Locked([&](Store&) { impl_->homesAside = aside; });
}

void TestServer::BringBackHomeSetAside(const std::string& account) {
    Impl::Check(impl_->Locked([&](Store& st) { return st.BringBackHomeSetAside(account); }));
}

void TestServer::Impl::ListHomeEmpty(const std::string& account, bool empty) {
    Locked([&](Store&) {
        if (empty) {
            emptyListings.insert(account);
        } else {
            emptyListings.erase(account);
        }
    });
}

void TestServer::ListHomeEmpty(const std::string& account, bool empty) { impl_->ListHomeEmpty(account, empty); }

std::vector<TreeEntry> TestServer::Tree(const std::string& account, bool withContents) const {
    return impl_->Entries(account, false, withContents);
}

std::vector<TreeEntry> TestServer::Trash(const std::string& account, bool withContents) const {
    return impl_->Entries(account, true, withContents);
}

// Both sides go through FoldName, so the match follows its folding. The whole home snapshot is
// scanned and the first match wins.
std::optional<TreeEntry> TestServer::Find(const std::string& account, const std::string& path,
                                          bool withContent) const {
    const std::string wanted = FoldName(path);
    for (const ItemView& item : impl_->Views(account, false))
        if (FoldName(item.path) == wanted) return Impl::ToEntry(item, withContent);
    return std::nullopt;
}

void TestServer::InjectFault(const Fault& fault) {
    // A fault with a count of zero is dropped here and never queued.
    if (fault.count == 0) return;
    impl_->Locked([&](Store&) {
        impl_->faults.push_back(fault);
    });
}

void TestServer::ClearFaults() {
    impl_->Locked([&](Store&) {
        impl_->faults.clear();
    });
}

std::vector<LoggedRequest> TestServer::Requests() const {
    // The log is copied under the lock, so callers read the copy without holding it.
    return impl_->Locked([&](Store&) { return std::vector<LoggedRequest>(impl_->log.begin(), impl_->log.end()); });
}

// The route name must match exactly; the filtering runs on the copy, outside the lock.
std::vector<LoggedRequest> TestServer::Requests(const std::string& route) const {
    std::vector<LoggedRequest> all = Requests();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const LoggedRequest& r) { return r.route != route; }),
              all.end());
    return all;
}

std::uint64_t TestServer::LatestRequest() const {
    return impl_->Locked([&](Store&) { return impl_->nextSeq - 1; });
}

// maxInFlight restarts from the current in-flight counts, as in Reset.
void TestServer::ClearRequests() {
    impl_->Locked([&](Store&) {
        impl_->log.clear();
        impl_->maxInFlight = impl_->inFlight;
    });
}

int TestServer::InFlight(const std::string& route) const {
    return impl_->Locked([&](Store&) {
        const auto it = impl_->inFlight.find(route);
        return it == impl_->inFlight.end() ? 0 : it->second;
    });
}

int TestServer::MaxInFlight(const std::string& route) const {
    return impl_->Locked([&](Store&) {
        const auto it = impl_->maxInFlight.find(route);
        return it == impl_->maxInFlight.end() ? 0 : it->second;
    });
}

// The bump happens under pauseMu, so a waiter cannot miss it between checking the generation and
// waiting. Then every thread waiting on pauseCv is woken.
void TestServer::ReleaseDelays() {
    {
        std::lock_guard<std::mutex> lock(impl_->pauseMu);
        ++impl_->pauseGeneration;
    }
    impl_->pauseCv.notify_all();
}

void TestServer::SetClientVersion(const std::string& version, const std::string& installer) {
    impl_->Locked([&](Store&) {
        impl_->clientVersion = version;
        impl_->installer = installer;
    });
}

void TestServer::Reset() { impl_->Reset(); }

// The per-session counters are cleared, so the new quirk starts from a clean state for every
// account.
void TestServer::Impl::SetQuirk(SessionQuirk wanted) {
    std::lock_guard<std::mutex> lock(mu);
    quirk = wanted;
    sessionCalls.clear();
    otherHomeDue.clear();
}

void TestServer::SetSessionQuirk(SessionQuirk quirk) { impl_->SetQuirk(quirk); }

namespace {

// Maps each session quirk to its name in both directions, with the same linear lookups as the
// fault table.
constexpr std::pair<SessionQuirk, const char*> kQuirkNames[] = {
    {SessionQuirk::None, "none"},
    {SessionQuirk::ListingFullOnlyAfterLogin, "listing_full_only_after_login"},
    {SessionQuirk::ListingRefusedRenewalNamesOtherHome, "listing_refused_renewal_names_other_home"},
    {SessionQuirk::LoginMakesHomeAnewListingRefused, "login_makes_home_anew_listing_refused"},
    {SessionQuirk::LoginMakesHomeAnewWithAWelcomeFile, "login_makes_home_anew_with_a_welcome_file"},
    {SessionQuirk::LoginMakesHomeAnew, "login_makes_home_anew"},
    {SessionQuirk::FirstCallOnlyAfterLogin, "first_call_only_after_login"},
};

}  // namespace

// An unknown value gives "none", whereas FaultKindName gives "" for an unknown kind.
const char* SessionQuirkName(SessionQuirk quirk) {
    for (const auto& [value, name] : kQuirkNames) {
        if (value == quirk) return name;
    }
    return "none";
}

// The match is exact and case-sensitive; an unknown name gives nullopt rather than None.
std::optional<SessionQuirk> SessionQuirkFromName(const std::string& name) {
    for (const auto& [value, text] : kQuirkNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

}  // namespace testserver
