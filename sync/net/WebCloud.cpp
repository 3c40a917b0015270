/*
 * Holds a web cloud account's session and server settings behind one mutex, and supplies the
 * helpers its API calls share: JSON parsing, browser-like header blocks, address parsing and URL
 * encoding. iLogin keeps the cookie and home folder from the server's reply, iLogout clears them,
 * and each session change bumps sessionSerial_. Call status lives in thread-local variables, so
 * each thread reads its own last result. WithSession retries a call once after a 401 through
 * RenewSession. There one thread logs in again while others wait on renewIdle_ and then adopt its
 * result, and allowance_ limits how often a cycle may renew.
 */
#include "sync/net/WebCloud.h"

#include <algorithm>

#include <log4cpp/Category.hh>

#include "platform/text.h"
#include "http/Bounds.h"
#include "http/WebAddress.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncBase.h"
#include "sync/common/SyncLog.h"
#include "sync/common/TreeNode.h"
#include "sync/common/unicode.h"
#include "WebCloudInternal.h"

namespace {

constexpr const char* kUserAgentLine =
    "User-Agent:Mozilla/5.0 (Windows NT 5.1) AppleWebKit/537.22 (KHTML, like Gecko) Chrome/25.0.1364.97 "
    "Safari/537.22\r\n";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A text shorter than the prefix never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && BaseFunc::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lines 1 to 4 of every header block after its Accept line.
void AppendBrowserLines(std::string& block) {
    block += "Accept-Charset:GBK,utf-8;q=0.7,*;q=0.3\r\n";
    block += "Accept-Language:zh-CN,zh;q=0.8\r\n";
    block += "Connection:keep-alive\r\n";
}

// The Referer is the server URL plus a slash; ParseServerAddress strips trailing slashes so it
// never gets two.
void AppendOriginLines(std::string& block, const ServerAddress& address) {
    block += "Host:" + address.host + "\r\n";
    block += "Origin:" + address.url + "\r\n";
    block += "Referer:" + address.url + "/\r\n";
    block += kUserAgentLine;
}

}  // namespace

// ---- helpers of the web API ---------------------------------------------------------------

namespace webcloud {

// The message gets a source tag and the given number appended before it is logged at alert level.
void LogAlert(const std::string& message, int line) {
    SyncLog().alert(message + "WebCloud line:" + std::to_string(line));
}

std::string Quoted(std::string_view text) { return EscapeForLog(text); }

bool ParseReply(const std::string& text, rapidjson::Document& doc) {
    // The iterative parser keeps its nesting on the heap: a reply nested a million levels
    // deep is read (or refused) without exhausting the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    return !doc.HasParseError();
}

// False for a non-object, a missing member or a non-string value such as a number. The copy uses
// the stored length, so embedded NUL bytes are kept.
bool StringMember(const rapidjson::Value& object, const char* name, std::string& out) {
    if (!object.IsObject()) return false;
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

// Case-insensitive, and the word must start the text or follow a non-letter; nothing is checked
// after it. "401 unauthorized!" holds "unauthorized", but "xunauthorized" does not.
bool HoldsWord(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (BaseFunc::EqualNoCase(text.substr(i, word.size()), word) && (i == 0 || !IsAsciiLetter(text[i - 1]))) {
            return true;
        }
    }
    return false;
}

// The lines always come in the same order, each ending in CRLF: Accept, browser lines, length,
// JSON type, cookie, origin lines, then the XMLHttpRequest marker.
std::string JsonHeaderBlock(const ServerAddress& address, std::string_view accept, std::uint64_t bodyLength,
                            const std::string& cookie) {
    std::string block = "Accept:" + std::string(accept) + "\r\n";
    AppendBrowserLines(block);
    block += "Content-Length:" + std::to_string(bodyLength) + "\r\n";
    block += "Content-Type:application/json\r\n";
    block += "Cookie:" + cookie + "\r\n";
    AppendOriginLines(block, address);
    block += "X-Requested-With:XMLHttpRequest\r\n";
    return block;
}

// Like the JSON block but with no cookie, a multipart type naming the boundary, and no
// XMLHttpRequest marker.
std::string UploadHeaderBlock(const ServerAddress& address, const std::string& boundary, std::uint64_t bodyLength) {
    std::string block = "Accept:*/*\r\n";
    AppendBrowserLines(block);
    block += "Content-Length:" + std::to_string(bodyLength) + "\r\n";
    block += "Content-Type:multipart/form-data; boundary=" + boundary + "\r\n";
    AppendOriginLines(block, address);
    return block;
}

}  // namespace webcloud

using webcloud::LogAlert;
using webcloud::Quoted;

namespace {

// "host", "host:port" or "[v6]:port": a host that is not empty and a port, when one is
// given, of 1 to 65535 (a colon with anything else after it is a typo, not a server).
bool IsUsableAuthority(std::string_view authority) {
    // '@' would carry a user name; '?' and '#' would begin a query or fragment.
    if (authority.empty() || authority.find_first_of("@?#") != std::string_view::npos) return false;
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // A bracketed IPv6 host may only be followed by nothing or ":port".
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return false;
    }
    if (host.empty() || host == "[]") return false;
    if (!port) return true;
    // At most five digits keeps stoi from overflowing; "99999" and "0" still fail the range check.
    if (port->empty() || port->size() > 5 ||
        !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int number = std::stoi(std::string(*port));
    return number >= 1 && number <= 65535;
}

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
    // Read as libcurl reads every call made from it: whatever it takes for a user name or
    // password, another scheme or no server is refused, however it is spelt.
    // The check takes the blanks around the address off; the rest reads what it judged.
    http::WebAddressParts parts;
    if (http::WebAddressFaultOf(text, &parts) != http::WebAddressFault::None) return std::nullopt;
    text = parts.address;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || IsControl(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    // The scheme first: "http://" alone names no server.
    std::string scheme = "http://";
    if (StartsWithNoCase(text, "http://")) {
        text.remove_prefix(7);
    } else if (StartsWithNoCase(text, "https://")) {
        scheme = "https://";
        text.remove_prefix(8);
    } else if (text.find("://") != std::string_view::npos) {
        return std::nullopt;
    }
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.find('/');
    const std::string_view authority = text.substr(0, slash);
    if (!IsUsableAuthority(authority)) return std::nullopt;
    ServerAddress address;
    address.host = std::string(authority);
    address.root = scheme + address.host;
    address.url = scheme + std::string(text);
    return address;
}

// ---- the object -----------------------------------------------------------------------------

CWebCloud::CWebCloud(TreeNode<SyncFileInfo>* targetTree) : targetTree_(targetTree) {}

CWebCloud::~CWebCloud() {
    std::lock_guard<std::mutex> hold(lock_);
    loggedIn_ = false;
}

// An address that does not parse leaves the previous one in place.
bool CWebCloud::SetServerAddress(std::string_view configured) {
    auto address = ParseServerAddress(configured);
    if (!address) return false;
    std::lock_guard<std::mutex> hold(lock_);
    config_.address = std::move(address);
    return true;
}

// Dropping the address also drops the login, and the serial bump makes any renewal in flight leave
// this state alone.
void CWebCloud::ClearServerAddress() {
    std::lock_guard<std::mutex> hold(lock_);
    config_.address.reset();
    loginCookie_.clear();
    loggedIn_ = false;
    loginRefused_ = false;
    SessionChanged();
}

ServerAddress CWebCloud::GetServerAddress() const {
    std::lock_guard<std::mutex> hold(lock_);
    return config_.address.value_or(ServerAddress{});
}

void CWebCloud::SetNotifier(LoginNotifier notifier) {
    std::lock_guard<std::mutex> hold(lock_);
    config_.notifier = std::move(notifier);
}

void CWebCloud::SetTimeouts(const HttpTimeouts& timeouts) {
    std::lock_guard<std::mutex> hold(lock_);
    config_.timeouts = timeouts;
}

void CWebCloud::SetInMemoryUploadLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    config_.inMemoryUploadLimit = bytes;
}

void CWebCloud::SetCaFile(std::string path) {
    std::lock_guard<std::mutex> hold(lock_);
    config_.caFile = std::move(path);
}

// A copy taken under the lock, so a caller works from one consistent set of settings.
CWebCloud::Config CWebCloud::Settings() const {
    std::lock_guard<std::mutex> hold(lock_);
    return config_;
}

bool CWebCloud::LoggedIn() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loggedIn_;
}

std::string CWebCloud::LoginCookie() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loginCookie_;
}

std::string CWebCloud::HomeFolder() const {
    std::lock_guard<std::mutex> hold(lock_);
    return homeFolder_;
}

std::u16string CWebCloud::Account() const {
    std::lock_guard<std::mutex> hold(lock_);
    return account_;
}

std::u16string CWebCloud::LoginReply() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loginReply_;
}

bool CWebCloud::LoginRefused() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loginRefused_;
}

void CWebCloud::SetSessionWatcher(SessionWatcher watcher) {
    std::lock_guard<std::mutex> hold(lock_);
    sessionWatcher_ = std::move(watcher);
}

// Callers hold lock_; RenewSession compares this serial with the one marked when a call began.
void CWebCloud::SessionChanged() { ++sessionSerial_; }

namespace {
// One status per thread: a request's status belongs to the thread that made it.
thread_local std::uint32_t t_lastStatus = 200;
thread_local int t_lastLocalError = 0;
void SetLastStatus(std::uint32_t status, int localError = 0) {
    t_lastStatus = status;
    t_lastLocalError = localError;
}
}  // namespace

namespace webcloud {
// Whether this thread's last failed request may have been carried out by the server anyway.
thread_local bool t_outcomeUnknown = false;
void SetOutcomeUnknown(bool unknown) { t_outcomeUnknown = unknown; }
}  // namespace webcloud

std::uint32_t CWebCloud::LastStatus() const { return t_lastStatus; }
int CWebCloud::LastLocalError() const { return t_lastLocalError; }
// 200 stands for success, and the outcome is known again.
void CWebCloud::ResetLastStatus() {
    SetLastStatus(200);
    webcloud::SetOutcomeUnknown(false);
}
void CWebCloud::LocalStepFailed(std::uint32_t status, int error) { SetLastStatus(status, error); }
bool CWebCloud::LastOutcomeUnknown() const { return webcloud::t_outcomeUnknown; }

// The slot's client is reused and pointed at the new URL and checkpoint. Timeouts and CA file are
// copied under the lock on every call, so changed settings apply from the next request.
WinHttpClient& CWebCloud::Client(std::unique_ptr<WinHttpClient>& slot, CSyncBase* checkpoint, const std::string& url) {
    if (!slot) {
        slot = std::make_unique<WinHttpClient>(checkpoint, url);
    } else {
        slot->UpdateUrl(checkpoint, url);
    }
    std::lock_guard<std::mutex> hold(lock_);
    slot->timeouts = config_.timeouts;
    slot->caFile = config_.caFile;
    return *slot;
}

// The outcome is unknown when the request went out and no refusal came back. A timeout after
// sending is unknown, a 404 is known, and a 504 is unknown.
void CWebCloud::RequestFailed(const WinHttpClient& client) {
    SetLastStatus(client.lastError, client.fileError);
    // A gateway that gave up waiting (504) does not know what the server did either.
    const bool refused = client.statusCode >= 400 && client.statusCode != 504;
    webcloud::SetOutcomeUnknown(client.requestSent && !refused);
    // A 401 is the caller's to answer (WithSession): the session is renewed, not dropped.
    if (client.lastError == 403) ClearLogin();
}

void CWebCloud::ClearLogin() {
    std::lock_guard<std::mutex> hold(lock_);
    loginCookie_.clear();
    loggedIn_ = false;
    loginRefused_ = false;
    SessionChanged();
}

// Only unreserved characters pass; every other byte becomes %XX in upper case, so "a b/é" in UTF-8
// becomes "a%20b%2F%C3%A9".
std::string CWebCloud::UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> CWebCloud::UrlReference(std::string_view nodeRef) {
    const std::size_t scheme = nodeRef.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const std::string joined = std::string(nodeRef.substr(0, scheme)) + "/" + std::string(nodeRef.substr(scheme + 3));
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = joined.find('/', pos);
        const std::string_view segment = std::string_view(joined).substr(pos, end - pos);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += UrlEncode(segment);
        if (end == std::string::npos) return out;
        pos = end + 1;
    }
}

// ---- login and logout -----------------------------------------------------------------------

bool CWebCloud::SendLogin(std::unique_ptr<WinHttpClient>& slot, CSyncBase* checkpoint, const ServerAddress& address,
                          const std::u16string& account, const std::u16string& password) {
    // The account and password travel in the query string, converted to UTF-8 and percent-encoded.
    const std::string url = address.url + "/app/login?user[email]=" + UrlEncode(BaseFunc::WideToUtf8(account)) +
                            "&user[pw]=" + UrlEncode(BaseFunc::WideToUtf8(password));
    return Client(slot, checkpoint, url).SendLoginRequest();
}

// Returns an empty string when the reply does not parse or has no usable homeFolder, and callers
// treat empty as a failed login.
std::string CWebCloud::HomeOfLoginReply(const std::string& reply) {
    rapidjson::Document doc;
    if (!webcloud::ParseReply(reply, doc)) {
        SyncLog().alert("CWebCloud::iLogin 解析JSON失败\nJSON= " + http::LogExcerpt(reply));
        return {};
    }
    std::string home;
    if (!webcloud::StringMember(doc, "homeFolder", home) || home.empty()) {
        SyncLog().alert("CWebCloud::iLogin 登录返回失败. Not found 'homeFolder' in JSON, JSON=\n" +
                        http::LogExcerpt(reply));
        return {};
    }
    return home;
}

int CWebCloud::iLogin(CSyncBase* checkpoint, const std::u16string& account, const std::u16string& password) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        loginReply_.clear();
    }
    // A held session is logged out first, so the server never keeps two sessions of this object.
    if (!LoginCookie().empty()) iLogout(checkpoint);
    const Config config = Settings();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The credentials are stored before sending, so RenewSession can reuse them later even if
        // this login fails.
        account_ = account;
        password_ = password;
        loginRefused_ = false;
    }
    if (!config.address) {
        // No server named: the account and password go nowhere.
        SyncLog().alert("CWebCloud::iLogin 没有可用的服务器地址");
        return 0;
    }
    if (!SendLogin(loginClient_, checkpoint, *config.address, account, password)) {
        const WinHttpClient& client = *loginClient_;
        SetLastStatus(client.lastError);
        if (config.notifier) {
            // A rejected certificate gets a message naming the server root and the client's
            // reason; any other failure gets a general retry message.
            if (client.lastError == httperr::kCertificateRejected) {
                // Trying again later would fail the same way: say which server and why.
                config.notifier(u"提示信息", u"服务器证书未通过验证: %s\n%s",
                                {config.address->root, client.failureReason});
            } else {
                config.notifier(u"提示信息", u"连接服务器失败\n请稍后重试", {});
            }
        }
        LogAlert("CWebCloud::iLogin 发送请求失败 filepath:", 312);
        return 0;
    }
    const std::string cookie = loginClient_->GetResponseCookies();
    const std::string& reply = loginClient_->GetResponseContent();
    {
        // The cookie is stored even when empty, which clears the old one, and the serial moves
        // either way; the reply text is kept only with a cookie.
        std::lock_guard<std::mutex> hold(lock_);
        loginCookie_ = cookie;
        SessionChanged();
        if (!cookie.empty()) loginReply_ = BaseFunc::AnsiToWide(reply);
    }
    if (cookie.empty()) {
        SyncLog().alert("CWebCloud::iLogin 获取Cookie失败");
        return 0;
    }
    const std::string home = HomeOfLoginReply(reply);
    // loggedIn_ becomes true only once a home folder came back as well.
    if (home.empty()) return 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        homeFolder_ = home;
        loggedIn_ = true;
    }
    SyncLog().info("CWebCloud::iLogin 帐户登录成功");
    return 1;
}

int CWebCloud::iLogout(CSyncBase* checkpoint) {
    // logoutLock_ lets one logout run at a time, and without a cookie there is nothing to do.
    std::lock_guard<std::mutex> serial(logoutLock_);
    const std::string cookie = LoginCookie();
    if (cookie.empty()) return 0;
    const Config config = Settings();
    WinHttpClient& client = Client(logoutClient_, checkpoint, config.address ? config.address->url + "/logout" : "");
    client.SetCookies(cookie);
    const bool ok = client.SendHttpRequest("GET", nullptr, nullptr);
    // The server's status on success and the client's error code on failure; the login is cleared
    // either way.
    SetLastStatus(ok ? client.statusCode : client.lastError);
    ClearLogin();
    return ok ? 1 : 0;
}

// ---- renewal of a lost session ----------------------------------------------------------------

CWebCloud::SessionMark CWebCloud::MarkSession() const {
    std::lock_guard<std::mutex> hold(lock_);
    return SessionMark{sessionSerial_, renewals_};
}

// Only a result of 0 with status 401 leads to a renewal, and the call is retried once. If it
// returns 0 with 401 and the renewal succeeds, the status is reset to 200 and the second call's
// result is returned as it is.
int CWebCloud::WithSession(CSyncBase* checkpoint, const std::function<int()>& call) {
    const SessionMark mark = MarkSession();
    const int result = call();
    if (result != 0 || LastStatus() != 401) return result;
    if (!RenewSession(checkpoint, mark)) return result;
    ResetLastStatus();
    return call();
}

void CWebCloud::NewCycle() {
    std::lock_guard<std::mutex> hold(lock_);
    allowance_.RunBegins(BaseFunc::GetMilliseconds());
}

void CWebCloud::BeginListingCycle() {
    std::lock_guard<std::mutex> hold(lock_);
    allowance_.ListingBegins(BaseFunc::GetMilliseconds());
}

void CWebCloud::SetRenewalPeriod(std::uint64_t periodMs) {
    std::lock_guard<std::mutex> hold(lock_);
    allowance_.SetPeriod(periodMs);
}

// WaitAny's result 0 stands for renewIdle_, the first object listed; terminate, break, abort or
// suspend ending the wait give false.
bool CWebCloud::WaitForRenewal(CSyncBase* checkpoint) {
    std::vector<plat::Waitable*> objects{&renewIdle_};
    if (g_pTerminateEvent != nullptr) objects.push_back(g_pTerminateEvent);
    if (checkpoint != nullptr) {
        objects.push_back(&checkpoint->breakEvent);
        objects.push_back(&checkpoint->abortEvent);
        if (g_pSuspendEvent != nullptr) objects.push_back(g_pSuspendEvent);
    }
    return plat::WaitAny(objects, plat::kInfinite) == 0;
}

bool CWebCloud::RenewSession(CSyncBase* checkpoint, const SessionMark& mark) {
    std::u16string account;
    std::u16string password;
    std::optional<ServerAddress> address;
    SessionWatcher watcher;
    bool spent = false;
    bool tellHold = false;
    // The call's session is gone. Another thread may be renewing it already, or may have
    // done so since the call began: then its result is this call's too.
    while (true) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // A different serial means a login, logout or renewal happened since the call began: a
            // session held now is adopted, and otherwise the call fails as refused or 401.
            if (sessionSerial_ != mark.serial) {
                if (loggedIn_ && !loginCookie_.empty()) return true;
                SetLastStatus(loginRefused_ ? httperr::kLoginRefused : 401);
                return false;
            }
            if (!renewing_) {
                if (renewals_ != mark.renewals) {
                    // A renewal begun since the call could not reach the server: this burst of
                    // calls does not try again.
                    SetLastStatus(lastRenewalStatus_);
                    return false;
                }
                if (!allowance_.Take()) {
                    // The cycle renewed its session once already: the call fails as the
                    // server answered it, and the next cycle may log in again. The hold is
                    // logged once a cycle.
                    spent = true;
                    tellHold = allowance_.FirstHold();
                    break;
                }
                // Claiming the renewal resets renewIdle_ so other threads wait, and copies the
                // credentials so the login runs without holding the lock.
                renewing_ = true;
                ++renewals_;
                renewIdle_.Reset();
                account = account_;
                password = password_;
                address = config_.address;
                watcher = sessionWatcher_;
                break;
            }
        }
        // A woken waiter loops to look at the serial and renewal count again.
        if (!WaitForRenewal(checkpoint)) {
            SetLastStatus(httperr::kStopped);
            return false;
        }
    }
    if (spent) {
        if (tellHold) {
            SyncLog().alert("CWebCloud: the server refused the session (401), and this poll period logged in again "
                            "already: no login again until the next one (further refusals meanwhile are not logged)");
        }
        SetLastStatus(401);
        return false;
    }

    SyncLog().info("CWebCloud: the server no longer knows the session (401): logging in again");
    if (watcher) watcher(true, 0);
    std::uint32_t status = 0;
    std::string cookie;
    std::string home;
    if (account.empty() || !address) {
        status = httperr::kLoginRefused;  // nothing to log in with
    } else if (!SendLogin(renewClient_, checkpoint, *address, account, password)) {
        // An answer with a refusal status is a refusal; no answer says nothing of the account.
        const std::uint32_t answered = renewClient_->statusCode;
        // A 403 becomes kLoginRefused; a 502 or no answer keeps the client's own error code.
        status = answered >= 400 && answered < 500 ? httperr::kLoginRefused : renewClient_->lastError;
    } else {
        cookie = renewClient_->GetResponseCookies();
        home = cookie.empty() ? std::string() : HomeOfLoginReply(renewClient_->GetResponseContent());
        if (home.empty()) status = httperr::kLoginRefused;
    }

    bool renewed = false;
    bool otherHome = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The result is applied only if nobody changed the session during the login.
        if (sessionSerial_ == mark.serial) {
            otherHome = status == 0 && home != homeFolder_;
            if (otherHome) {
                // The session belongs to another home folder than the cycle's: it is none
                // this cycle can use. The login is dropped, so that the inventory logs in
                // (and lists that home) at its next poll.
                status = 401;
                loginCookie_.clear();
                loggedIn_ = false;
                loginRefused_ = false;
                allowance_.HomeRefused();
                SessionChanged();
            } else if (status == 0) {
                loginCookie_ = cookie;
                loggedIn_ = true;
                loginRefused_ = false;
                SessionChanged();
            } else if (status == httperr::kLoginRefused) {
                loginCookie_.clear();
                loggedIn_ = false;
                loginRefused_ = true;
                SessionChanged();
            }
            renewed = status == 0;
        } else {
            // A login or logout of the program's own came meanwhile: its session stands.
            renewed = loggedIn_ && !loginCookie_.empty();
        }
        // Threads whose mark predates this renewal read this status instead of trying again.
        lastRenewalStatus_ = status;
        renewing_ = false;
        // Waking the waiters last means they see the serial or renewal count already updated.
        renewIdle_.Set();
    }
    if (status == 0) {
        SyncLog().info("CWebCloud: logged in again");
    } else if (otherHome) {
        SyncLog().alert("CWebCloud: logging in again named another home folder: the session is refused, the "
                        "inventory logs in and lists the home itself");
    } else if (status == httperr::kLoginRefused) {
        SyncLog().alert("CWebCloud: logging in again was refused: the account or password is no longer accepted");
    } else {
        SyncLog().alert("CWebCloud: logging in again failed, status " + std::to_string(status));
    }
    // The watcher hears of another home as such: the server answered, and the inventory's
    // own login and listing are what it asks for.
    if (watcher) watcher(false, otherHome ? httperr::kOtherHome : status);
    // A renewal that fails with status 0 (the session changed meanwhile and nobody is logged in)
    // reports 401.
    if (!renewed) SetLastStatus(status != 0 ? status : 401);
    return renewed;
}
