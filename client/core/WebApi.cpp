// The web calls of HttpClient: login and logout, listings, upload, download, folder
// creation, delete, restore and rename.
#include <algorithm>
#include <cctype>
#include <sstream>

#include "HttpRequest.h"
#include "client/core/ClientLog.h"
#include "client/core/HttpClient.h"
#include "client/core/LocalFileIO.h"
#include "client/core/LoginChecks.h"
#include "client/core/TextHelpers.h"
#include "http/Bounds.h"
#include "http/Exchange.h"

namespace {

// Leaves the code at HttpErrorNone so each public call starts clean; a null pointer means the
// caller wants no code, and every write of the code goes through these two helpers for that
// reason.
void ResetCode(int* errorCode) {
    if (errorCode != nullptr) *errorCode = HttpErrorNone;
}

void SetCode(int* errorCode, int code) {
    if (errorCode != nullptr) *errorCode = code;
}

// How the user is told a login's transport failure.
LoginTransportFailure::Kind LoginFailureKind(http::Failure failure) {
    // Name resolution, connect failures and timeouts all count as an unreachable server; any
    // failure not listed here falls to Other.
    switch (failure) {
        case http::Failure::NameNotResolved:
        case http::Failure::CannotConnect:
        case http::Failure::TimedOut: return LoginTransportFailure::Kind::Unreachable;
        case http::Failure::SecureFailure: return LoginTransportFailure::Kind::SecureConnection;
        case http::Failure::CertificateRejected: return LoginTransportFailure::Kind::Certificate;
        default: return LoginTransportFailure::Kind::Other;
    }
}

}  // namespace

// Splits the message into runs of letters, lowercased, and judges each run as it ends. A negating
// word ends the scan at once with false, even after a success word, and at least one success word
// must appear. "Deleted successfully" gives true; "Success, no errors" stops at "no" and gives
// false; an empty message has no success word and gives false. Digits and punctuation only
// separate words.
bool HttpClient::IsSuccessMessage(const std::string& message) {
    bool success = false;
    std::string word;
    auto judge = [&] {
        if (word == "success" || word == "successful" || word == "successfully") success = true;
        if (word == "not" || word == "no" || word == "fail" || word == "failed" || word == "failure" ||
            word == "error") {
            return false;
        }
        word.clear();
        return true;
    };
    for (const char c : message) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!judge()) {
            return false;
        }
    }
    // The last word has no separator after it, so it is judged here once the loop ends.
    return judge() && success;
}

bool HttpClient::IsWebAddress(std::string_view address) { return WebAddressFaultOf(address) == WebAddressFault::None; }

// Refuses the address before anything else is touched, then splits parts.address into scheme, host
// and base path.
std::optional<HttpClient::Session> HttpClient::SessionOfAddress(const std::string& address, int* errorCode) {
    http::WebAddressParts parts;
    if (WebAddressFaultOf(address, &parts) != WebAddressFault::None) {
        // The address itself stays out of the log: what stands before an '@' may be a password.
        LogClientInfo("<http> Login, refused: the server address is no http or https address, holds a user name, "
                      "or names its server other than libcurl reads it");
        SetCode(errorCode, HttpErrorAddress);
        return std::nullopt;
    }
    // scheme://authority/base-path, without a trailing '/'.
    std::string rest = parts.address;
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    Session session;
    const std::size_t scheme = rest.find("://");
    if (scheme == std::string::npos) {
        session.scheme = "http://";
    } else {
        session.scheme = rest.substr(0, scheme + 3);
        session.secure = rest.size() > 4 && rest[4] == 's' ? 1 : 0;
        rest = rest.substr(scheme + 3);
    }
    // The host runs up to the first '/'; the rest, leading slash included, is the base path, so
    // "srv/app" yields host "srv" and base path "/app", while "srv" alone yields an empty base
    // path.
    const std::size_t slash = rest.find('/');
    session.host = rest.substr(0, slash);
    session.basePath = slash == std::string::npos ? std::string() : rest.substr(slash);
    return session;
}

// Sends one login request on its own exchange and fills session.cookie and user only when every
// step passes; the caller decides whether to publish them. On failure it sets errorCode, records
// the reason in loginFailure_ where one applies, and returns false.
bool HttpClient::PerformLogin(const std::string& account, const std::string& password, Session& session,
                              ServerUserInfo& user, bool exempt, int* errorCode) {
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        // Cleared first so a failure kept from an earlier attempt is never reported for this one;
        // a 4xx status or a bad reply leaves it empty.
        loginFailure_ = LoginTransportFailure{};
    }
    http::Exchange exchange;
    // If the exchange cannot be opened, false comes back with errorCode left as the caller had it.
    if (!exchange.Open()) return false;
    LogClientInfo(std::string("<http> Login") + (session.secure ? ", Use HTTPS" : ", Use HTTP"));

    // Account and password travel URL-encoded in the query string; the URL itself is never logged
    // below.
    const std::string url = session.scheme + session.host + session.basePath + "/dravik/app/login?user[email]=" +
                            UrlEncode(account) + "&user[pw]=" + UrlEncode(password);
    Request request;
    request.ignoresLoginState = exempt;
    http::Request call;
    StartRequest(exchange, request, call, true);
    call.url = url;
    // Recording cookies is needed because ReadCookies takes the session cookie from this exchange
    // after the call.
    call.recordCookies = true;
    const http::Result result = exchange.Perform(call, request);
    if (!result.Ok()) {
        const std::string origin = session.scheme + session.host;
        TransportFailed(" Login", origin, result, errorCode);
        std::lock_guard<std::mutex> lock(sessionMutex_);
        loginFailure_ = LoginTransportFailure{LoginFailureKind(result.failure), origin, result.detail};
        return false;
    }
    // Reaching here means the server answered, whatever the status, so the network is marked up
    // before the status is judged.
    SetNetworkState(1);
    const long status = CheckHttpStatusCode(exchange.ResponseCode(), errorCode);
    // Any status of 400 or more fails the login, but only 5xx also records a failure for the user.
    if (status >= 400) {
        LogClientInfo("<http>Login, error, Http response Status Code Error. ResponseString = " +
                      http::LogExcerpt(request.body));
        if (status >= 500) {
            // The server's own failure: nothing the user typed is wrong.
            std::lock_guard<std::mutex> lock(sessionMutex_);
            loginFailure_ = LoginTransportFailure{LoginTransportFailure::Kind::ServerError,
                                                  session.scheme + session.host, "HTTP " + std::to_string(status)};
        }
        return false;
    }
    // The cookie is checked before the body, so valid user data without a usable cookie still
    // fails with HttpErrorCookies.
    if (!ReadCookies(exchange, session.cookie)) {
        SetCode(errorCode, HttpErrorCookies);
        LogClientInfo("<http>Login, error, Save Cookie Error");
        return false;
    }
    if (!ParseUserInfo(request.body, user)) {
        SetCode(errorCode, HttpErrorReplyData);
        LogClientInfo("<http>Login, error, Response data");
        return false;
    }
    return true;
}

// Returns 1 on success, 0 otherwise. The address is checked before Logout, so a mistyped address
// leaves the current session running. Then the old session ends, the state becomes HttpLoggingIn
// and session_ takes the new address with a fresh epoch before the request goes out.
int HttpClient::Login(const std::string& account, const std::string& password, const std::string& address,
                      int* errorCode) {
    ResetCode(errorCode);
    const std::optional<Session> checked = SessionOfAddress(address, errorCode);
    if (!checked) return 0;
    Logout();
    SetLoginState(HttpLoggingIn);
    Session session = *checked;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        session_ = session;
        ++sessionEpoch_;
    }
    ServerUserInfo user;
    // exempt is true because the state is HttpLoggingIn, not HttpLoggedIn, while this request
    // runs.
    const bool ok = PerformLogin(account, password, session, user, true, errorCode);
    if (ok) {
        // Only cookie and user are copied in; session_ already holds the scheme, host and base
        // path stored above.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        session_.cookie = session.cookie;
        user_ = user;
    }
    // Every outcome leaves a settled state, so a failed login ends logged out rather than stuck in
    // HttpLoggingIn.
    SetLoginState(ok ? HttpLoggedIn : HttpLoggedOut);
    return ok ? 1 : 0;
}

// Logs in again without leaving the logged-in state and swaps in the new session only if nothing
// changed it meanwhile; returns 1 then, 0 otherwise.
int HttpClient::RenewLogin(const std::string& account, const std::string& password, const std::string& address,
                           int* errorCode) {
    ResetCode(errorCode);
    const std::optional<Session> checked = SessionOfAddress(address, errorCode);
    if (!checked) return 0;
    std::uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        // The epoch is read before the state check, so a Logout or Login starting after this point
        // bumps it and the result below is dropped.
        epoch = sessionEpoch_;
    }
    // Not being logged in is no error here: errorCode stays HttpErrorNone.
    if (loginState_.load() != HttpLoggedIn) return 0;
    Session session = *checked;
    ServerUserInfo user;
    // The login state stays "logged in" throughout, so the requests in flight go on with
    // the cookie they were sent with; a logout meanwhile ends this request as it ends them.
    if (!PerformLogin(account, password, session, user, false, errorCode)) return 0;
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // A logout or another login while the request ran wins over this one.
    if (loginState_.load() != HttpLoggedIn || sessionEpoch_ != epoch) return 0;
    // Unlike Login, the whole session is replaced, and the epoch is bumped so another renewal that
    // read the old epoch cannot overwrite this one.
    session_ = session;
    ++sessionEpoch_;
    user_ = user;
    return 1;
}

void HttpClient::SendLogoutRequest() {
    // Logout calls this before it clears session_, so the copy still holds the address and cookie.
    const Session session = CopySession();
    http::Exchange exchange;
    if (!exchange.Open()) return;
    Request request;
    request.ignoresLoginState = true;
    http::Request call;
    StartRequest(exchange, request, call, true);
    // Nobody waits for the outcome: a stalled server must not hold the logout long.
    call.limits.totalMs = std::min<std::int64_t>(GetLimits().callTimeout.count(), 10000);
    call.url = session.scheme + session.host + session.basePath + "/dravik/logout";
    call.headerLines = BuildHeaders(0);
    // The result is ignored; a failed logout request changes nothing on the client.
    exchange.Perform(call, request);
}

// Always returns 1. The atomic exchange lets only the one caller that saw HttpLoggedIn send the
// logout request; a client still logging in or already out sends none.
int HttpClient::Logout() {
    LogClientInfo("<http>Logout...");
    if (loginState_.exchange(HttpLoggedOut) == HttpLoggedIn) SendLogoutRequest();
    // Transfers are cancelled before the session is cleared, and the wait is bounded: after 500 ms
    // the session is cleared even if some are still running.
    CancelAll();
    {
        // Running transfers notice at their next callback; give them a moment to end.
        std::unique_lock<std::mutex> lock(activeMutex_);
        activeChanged_.wait_for(lock, std::chrono::milliseconds(500), [this] { return active_.empty(); });
    }
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        session_ = Session();
        // Bumping the epoch makes a RenewLogin that began before this Logout discard its result.
        ++sessionEpoch_;
    }
    NotifyLoginState();
    return 1;
}

// Runs the request and hands the body to read when one is given; an empty read accepts any
// successful reply. A refused body yields HttpErrorReplyData and a log line under dataErrorName,
// or the operation name when that is empty, with the status appended when logsStatus is set.
// Returns 1 or 0.
int HttpClient::Call(CallSpec& spec, const std::function<bool(const std::string&)>& read, int* errorCode,
                     const std::string& dataErrorName) {
    const Reply reply = Perform(spec, errorCode);
    if (!reply.ok) return 0;
    if (read && !read(reply.body)) {
        SetCode(errorCode, HttpErrorReplyData);
        LogDataError(dataErrorName.empty() ? spec.operation : dataErrorName, reply.body,
                     spec.logsStatus ? ", http status code=" + std::to_string(reply.status) : std::string());
        return 0;
    }
    return 1;
}

// For replies that carry only a message: the body must yield a "msg" text, else
// HttpErrorReplyData, and that text must read as success, else notConfirmedCode.
int HttpClient::ConfirmedCall(CallSpec& spec, int notConfirmedCode, const std::string& logName, int* errorCode) {
    std::string message;
    if (!Call(spec, [&](const std::string& body) { return ParseReplyMessage(body, message); }, errorCode, logName)) {
        return 0;
    }
    if (!IsSuccessMessage(message)) {
        SetCode(errorCode, notConfirmedCode);
        LogClientInfo("<http>" + logName + ", return value is not SUCCESS");
        return 0;
    }
    return 1;
}

int HttpClient::EnumGroupRoots(int kind, CloudListing& listing, int* errorCode) {
    ResetCode(errorCode);
    // Kinds 1 and 2 ask the same endpoint, kind 2 with public=true added; any other kind returns 0
    // with errorCode still HttpErrorNone.
    if (kind != 1 && kind != 2) return 0;
    CallSpec spec;
    spec.operation = "EnumGroupRoots";
    spec.listing = true;
    spec.path = kind == 1 ? "/dravik/app/collaborateManage?isApp2=true&size=-1"
                          : "/dravik/app/collaborateManage?public=true&isApp2=true&size=-1";
    const std::string prefix = GetUserInfo().nodeRefPrefix;
    return Call(spec, [&](const std::string& body) { return ParseGroupRoots(body, prefix, listing); }, errorCode);
}

int HttpClient::EnumDirectory(const std::string& folderId, int pageSize, int position, CloudListing& listing,
                              int* errorCode) {
    ResetCode(errorCode);
    const std::string prefix = GetUserInfo().nodeRefPrefix;
    // A folderId that begins with the user's nodeRefPrefix loses it before entering the path: with
    // prefix "p/q/" and id "p/q/f" the path ends in "/list/f". Other ids go in whole.
    const bool prefixed = !prefix.empty() && folderId.compare(0, prefix.size(), prefix) == 0;
    CallSpec spec;
    spec.operation = "EnumDirectory";
    spec.listing = true;
    spec.path = "/dravik/appw/new/list/" + EncodePath(prefixed ? folderId.substr(prefix.size()) : folderId);
    // Paging is added only for a position above 0, so position 0 sends neither size nor pos and
    // pageSize goes unused.
    if (position > 0) spec.path += "?size=" + std::to_string(pageSize) + "&pos=" + std::to_string(position);
    return Call(spec, [&](const std::string& body) { return ParseListing(body, prefix, listing); }, errorCode);
}

// Posts a multipart form in this order: the cookie text, the destination, the optional update
// reference, and last the file streamed from source for contentLength bytes. The reply must parse
// as one item into reply.
int HttpClient::Upload(int requestId, const std::string& fileName, std::int64_t contentLength, CLocalFileIO* source,
                       const std::string& destination, const std::string& updateNodeRef, CloudItem& reply,
                       int* errorCode) {
    ResetCode(errorCode);
    CallSpec spec;
    spec.operation = "Upload";
    spec.path = "/upload";
    spec.post = true;
    spec.requestId = requestId;
    spec.direction = 1;
    spec.source = source;
    spec.sourceLength = contentLength;
    spec.form.push_back(http::FormPart::Text("cookie", GetCookieText()));
    spec.form.push_back(http::FormPart::Text("destination", destination));
    if (!updateNodeRef.empty()) spec.form.push_back(http::FormPart::Text("updatenoderef", updateNodeRef));
    spec.form.push_back(http::FormPart::Streamed("Filedata", fileName, contentLength));
    return Call(spec, [&](const std::string& body) { return ParseItemReply(body, reply); }, errorCode);
}

// Streams the body into target; a negative expectedSize means the size is not known in advance.
// Returns 1 only when the transfer succeeds and the byte count matches both the expected size and
// any announced length.
int HttpClient::Download(int requestId, std::int64_t expectedSize, CLocalFileIO* target, const std::string& nodeRef,
                         int* errorCode) {
    ResetCode(errorCode);
    // Checked before target, so a logged-out call returns 0 with errorCode HttpErrorNone.
    if (loginState_.load() != HttpLoggedIn) return 0;
    if (target == nullptr) {
        SetCode(errorCode, HttpErrorTransport);
        return 0;
    }
    CallSpec spec;
    spec.operation = "Download";
    spec.path = "/dravik/api/node/" + ReferencePath(nodeRef) + "/content";
    spec.requestId = requestId;
    spec.direction = 2;
    spec.bodyFile = target;
    spec.bodyLimit = expectedSize;
    const Reply reply = Perform(spec, errorCode);
    // Both problems are logged before reply.ok is tested, so their cause reaches the log even when
    // the transfer failed as a whole.
    if (spec.bodyOverflow) {
        LogClientInfo("<http>Download, error, more bytes than expected, expected=" + std::to_string(expectedSize));
    }
    if (spec.bodyWriteFailed) {
        std::string reason;
        target->GetErrorText(reason);
        LogClientInfo("<http>Download, error, the local file cannot be written: " + reason);
    }
    if (!reply.ok) return 0;
    // A negative announced or expected length means none was given and that side is skipped.
    // Expected 1000, announced 1000 and 900 received fails on both; expected -1 with no announced
    // length accepts any count.
    const bool announcedDiffers = spec.announcedLength >= 0 && spec.announcedLength != spec.bodyBytes;
    const bool expectedDiffers = expectedSize >= 0 && expectedSize != spec.bodyBytes;
    if (announcedDiffers || expectedDiffers) {
        SetCode(errorCode, HttpErrorTransport);
        std::ostringstream line;
        line << "<http>Download, error, length mismatch, received=" << spec.bodyBytes << ", expected=" << expectedSize
             << ", announced=" << spec.announcedLength;
        LogClientInfo(line.str());
        return 0;
    }
    // A file created at its final size before the body came holds exactly the body.
    if (target->GetLength() != spec.bodyBytes && !target->SetLength(&spec.bodyBytes)) {
        SetCode(errorCode, HttpErrorTransport);
        LogClientInfo("<http>Download, error, the local file cannot be cut to its length");
        return 0;
    }
    return 1;
}

int HttpClient::CreateMultiLayers(const std::string& destination, const std::string& folderPath,
                                  std::vector<CloudItem>& created, int* errorCode) {
    ResetCode(errorCode);
    CallSpec spec = JsonPost("CreateMultiLayers", "/dravik/file/appcreateFolder",
                             CreateFolderBody(destination, folderPath));
    // With logsStatus, a reply that fails to parse also logs its HTTP status; created receives the
    // folders parents first.
    spec.logsStatus = true;
    return Call(spec, [&](const std::string& body) { return ParseCreatedFolders(body, created); }, errorCode);
}

int HttpClient::Delete(const std::string& parentId, const std::vector<std::string>& nodeRefs, int* errorCode) {
    ResetCode(errorCode);
    CallSpec spec = JsonPost("Delete", "/dravik/file/delete", DeleteBody(parentId, nodeRefs));
    return ConfirmedCall(spec, HttpErrorDeleteNotConfirmed, "Delete", errorCode);
}

int HttpClient::Restore(const std::vector<std::string>& nodeRefs, int* errorCode) {
    ResetCode(errorCode);
    CallSpec spec = JsonPost("Restore", "/dravik/file/untrashes", RestoreBody(nodeRefs));
    // The restore's data and confirmation lines have always spelt it this way.
    return ConfirmedCall(spec, HttpErrorRestoreNotConfirmed, "Resotre", errorCode);
}

int HttpClient::Rename(const std::string& nodeRef, const std::string& newName, CloudItem& reply, int* errorCode) {
    ResetCode(errorCode);
    // The node ref enters the path through ReferencePath; the reply must describe the renamed
    // item.
    CallSpec spec = JsonPost("Rename", "/dravik/file/change/" + ReferencePath(nodeRef), RenameBody(newName));
    return Call(spec, [&](const std::string& body) { return ParseItemReply(body, reply); }, errorCode);
}

// Builds the spec shared by the JSON calls: a POST carrying body with the timeout applied; callers
// add options such as logsStatus afterwards.
HttpClient::CallSpec HttpClient::JsonPost(const std::string& operation, const std::string& path, std::string body) {
    CallSpec spec;
    spec.operation = operation;
    spec.path = path;
    spec.post = true;
    spec.withTimeout = true;
    spec.body = std::move(body);
    return spec;
}
