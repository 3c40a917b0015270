/*
 * Holds process-wide login and server settings behind one mutex and reads the profile file.
 * Globals() hands out a single SyncGlobals, and each accessor takes lock_ and returns a copy, so
 * callers on any thread get a consistent snapshot. The configured server address is parsed into
 * url, root, host and noScheme. SetConfiguredServerAddress does not re-parse it, so
 * BuildServerURLName must follow to refresh Server(). ReadSyncProfile clamps the numeric entries
 * into range and falls back to defaults for missing ones.
 */
#include "sync/app/SyncGlobals.h"

#include <algorithm>

#include <log4cpp/Category.hh>

#include "platform/fileops.h"
#include "platform/ini.h"
#include "platform/userdirs.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/net/WebCloud.h"

namespace {

// The address as the log may show it: user information before an '@' of the authority
// (a name and a password, as like as not) is left out.
std::string AddressForLog(std::string_view address) {
    // Without a scheme, the authority starts at the beginning of the text.
    const std::size_t scheme = address.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The authority ends at the first '/' after it, or at the end of the text.
    const std::size_t end = std::min(address.find('/', start), address.size());
    const std::size_t at = address.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return EscapeForLog(address);
    return EscapeForLog(address.substr(0, start)) + "***" + EscapeForLog(address.substr(start + at));
}

}  // namespace

bool BuildServerURLName(std::string_view configured, SyncServerAddress& out) {
    const std::optional<ServerAddress> address = ParseServerAddress(configured);
    if (!address) return false;
    // On a failed parse, out is left untouched.
    out.url = address->url;
    out.root = address->root;
    out.host = address->host;
    out.noScheme = address->url.substr(address->url.find("://") + 3);
    return true;
}

// ------------------------------------------------------------------------ globals

SyncGlobals::SyncGlobals() : configuredAddress_(kDefaultServerAddress) {
    // Parsing at construction fills Server() before any explicit rebuild.
    serverUsable_ = ::BuildServerURLName(configuredAddress_, server_);
}

void SyncGlobals::SetLogin(const std::string& account, const std::string& password) {
    std::lock_guard<std::mutex> hold(lock_);
    loginUser_ = account;
    loginPassword_ = password;
}

std::string SyncGlobals::LoginUser() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loginUser_;
}

std::string SyncGlobals::LoginPassword() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loginPassword_;
}

CurrentUser SyncGlobals::CurrentUserRecord() const {
    std::lock_guard<std::mutex> hold(lock_);
    return currentUser_;
}

void SyncGlobals::SetCurrentUser(const CurrentUser& user) {
    std::lock_guard<std::mutex> hold(lock_);
    currentUser_ = user;
}

std::string SyncGlobals::CurrentSyncFolder() const {
    std::lock_guard<std::mutex> hold(lock_);
    return currentUser_.Path;
}

std::vector<CurrentUser> SyncGlobals::KnownUsers() const {
    std::lock_guard<std::mutex> hold(lock_);
    return knownUsers_;
}

void SyncGlobals::SetKnownUsers(std::vector<CurrentUser> users) {
    std::lock_guard<std::mutex> hold(lock_);
    knownUsers_ = std::move(users);
}

std::string SyncGlobals::LoginError() const {
    std::lock_guard<std::mutex> hold(lock_);
    return loginError_;
}

void SyncGlobals::SetLoginError(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    loginError_ = text;
}

std::string SyncGlobals::ConfiguredServerAddress() const {
    std::lock_guard<std::mutex> hold(lock_);
    return configuredAddress_;
}

void SyncGlobals::SetConfiguredServerAddress(const std::string& address) {
    std::lock_guard<std::mutex> hold(lock_);
    configuredAddress_ = address;
}

SyncServerAddress SyncGlobals::Server() const {
    std::lock_guard<std::mutex> hold(lock_);
    return server_;
}

bool SyncGlobals::BuildServerURLName() {
    SyncLog().debug("call COrvaneApp::BuildServerURLName");
    std::lock_guard<std::mutex> hold(lock_);
    serverUsable_ = ::BuildServerURLName(configuredAddress_, server_);
    if (serverUsable_) return true;
    // A failed parse empties server_, so an older address is not used with the new configuration.
    server_ = SyncServerAddress{};
    // The address is logged without its user information.
    SyncLog().alert("Server address '" + AddressForLog(configuredAddress_) +
                    "' is not usable; no login is made. filepath:SyncGlobals");
    return false;
}

bool SyncGlobals::ServerAddressUsable() const {
    std::lock_guard<std::mutex> hold(lock_);
    return serverUsable_;
}

std::string SyncGlobals::TracerPath() const {
    std::lock_guard<std::mutex> hold(lock_);
    return tracerPath_;
}

void SyncGlobals::SetTracerPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    tracerPath_ = path;
}

SyncGlobals& Globals() {
    // The instance is built on first call, and that first use is thread-safe under C++11 rules.
    static SyncGlobals globals;
    return globals;
}

// ------------------------------------------------------------------------ profile

namespace {

constexpr std::string_view kProfileSection{};  // entries stand before any header
constexpr std::string_view kOriginate = "Originate";
constexpr std::string_view kServerTime = "ServerTime";
constexpr std::string_view kLocalRescanMinutes = "LocalRescanMinutes";
constexpr std::string_view kServerAddress = "ServerAddress";
constexpr std::string_view kCaFile = "CaFile";
constexpr std::string_view kUpdateSite = "UpdateSiteAddress";

}  // namespace

std::string SyncProfilePath() { return plat::ProfilePath("Orvane"); }

SyncProfile ReadSyncProfile(const std::string& path) {
    plat::IniFile file;
    file.Load(path);
    SyncProfile profile;
    // Any non-zero value reads as 1.
    profile.originate = file.GetInt(kProfileSection, kOriginate, 0) != 0 ? 1u : 0u;

    // A missing ServerTime gives 1. Zero or negative values also become 1, and large ones are
    // capped at kMaxServerTime.
    const std::int64_t minutes = file.GetInt(kProfileSection, kServerTime, 1);
    if (minutes <= 0) {
        profile.serverTime = 1;
    } else if (minutes > static_cast<std::int64_t>(SyncProfile::kMaxServerTime)) {
        profile.serverTime = SyncProfile::kMaxServerTime;
    } else {
        profile.serverTime = static_cast<std::uint32_t>(minutes);
    }

    const std::int64_t rescan =
        file.GetInt(kProfileSection, kLocalRescanMinutes, SyncProfile::kDefaultLocalRescanMinutes);
    // Unlike ServerTime, zero or negative values stay 0 here, though the same cap applies.
    profile.localRescanMinutes = rescan <= 0 ? 0u
                                 : rescan > static_cast<std::int64_t>(SyncProfile::kMaxServerTime)
                                     ? SyncProfile::kMaxServerTime
                                     : static_cast<std::uint32_t>(rescan);

    // Without the key, the profile keeps its own default address.
    if (const std::optional<std::string> address = file.Get(kProfileSection, kServerAddress)) {
        profile.serverAddress = *address;
    }
    profile.caFile = file.GetString(kProfileSection, kCaFile, "");
    profile.updateSite = file.GetString(kProfileSection, kUpdateSite, kDefaultUpdateSiteAddress);
    return profile;
}

bool WriteProfileOriginate(const std::string& path, std::uint32_t value) {
    // The value is written in decimal.
    return plat::WriteProfileString(path, kProfileSection, kOriginate, std::to_string(value));
}
