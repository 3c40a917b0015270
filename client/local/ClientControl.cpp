/*
 * Ties together the message bus, the HTTP session, the transfer queue, the edit copies, the
 * language list and the saved logins, and reports results both as return codes and as messages
 * posted on the bus. SetDirectories must run, with files_ already set, before the transfer queue
 * and the edits have their services and folders. Login checks the address and the CA file, logs in
 * over HTTP, fills the current user and starts the transfers; Logout and the destructor stop edits
 * and transfers, log out over HTTP and wait for what still runs. loginState_ is atomic and is read
 * without locks. The configuration, the user records and the last failure text each have their own
 * mutex.
 */
#include "client/local/ClientControl.h"

#include <algorithm>
#include <map>

#include "client/core/ActionFlags.h"
#include "client/core/ClientFiles.h"
#include "client/core/ClientLog.h"
#include "client/core/LoginChecks.h"
#include "client/local/LocalFileSystem.h"
#include "http/CaFile.h"
#include "platform/text.h"

// The bus starts before anything else so later calls have somewhere to post. The transfer queue is
// registered as a listener of the HTTP layer from construction on.
ClientControl::ClientControl() {
    bus_.Start();
    http_.SetControl(this);
    http_.AddListener(&transfers_);
}

// Edits stop before transfers because the edits were given the transfer queue as a service in
// SetDirectories.
ClientControl::~ClientControl() {
    edits_.StopAll();
    transfers_.Stop();
    loginState_ = ClientLoggedOut;
    // Logged out explicitly, while everything its listeners use still lives: what still
    // runs is cancelled, and nothing of the queue outlives the controller.
    http_.Logout();
    // Repeats the bounded wait until it reports no transfer left. There is no overall limit, so
    // destruction blocks until every transfer has ended.
    while (!transfers_.WaitForTransfers(kLogoutWait)) {
    }
    // The listener is removed only after the wait, so transfers that end during it still report to
    // the queue.
    http_.RemoveListener(&transfers_);
}

// ---- set-up -----------------------------------------------------------------------------

int ClientControl::SetDirectories(const std::string& appDir, const std::string& dataDir) {
    // Without files_ nothing is set and 0 is returned. Folders are joined with a plain '/': a
    // dataDir of "/home/u/app" gives "/home/u/app/Config", "/home/u/app/PreView" and so on.
    if (files_ == nullptr) return 0;
    appDirectory_ = appDir;
    dataDirectory_ = dataDir;
    configDirectory_ = dataDir + "/Config";
    previewDirectory_ = dataDir + "/PreView";
    editDirectory_ = dataDir + "/Edit";
    uploadDirectory_ = dataDir + "/Upload";
    downloadDirectory_ = dataDir + "/Download";

    // A single snapshot of the configuration goes to both the transfers and the edits, so both
    // start from the same settings.
    const Config config = GetConfig();
    // Transfers and edits name each other as services, so both are wired before the recovery below
    // reads the edit folder.
    transfers_.SetServices(&http_, this, files_, &edits_, downloadDirectory_);
    transfers_.SetConfig(config);
    edits_.SetServices(editDirectory_, previewDirectory_, files_, &transfers_, this);
    edits_.SetTranslator([this](const std::string& key) { return GetText(key); });
    edits_.SetConfig(config);

    // Content of an earlier run is discarded, except edits that never reached the server.
    files_->DeleteDirectory(previewDirectory_);
    // The edit folder is not deleted: its copies are what the recovery reads.
    edits_.RecoverEditCopies();
    files_->DeleteDirectory(downloadDirectory_);
    // The working folders hold copies of the user's cloud files: the user's alone.
    for (const std::string* folder : {&configDirectory_, &previewDirectory_, &editDirectory_, &downloadDirectory_}) {
        MakePrivateFolder(*folder);
    }

    // The language list is loaded last. The result is 1 whatever the folder calls above did.
    languages_.SetAppDirectory(appDir);
    languages_.SetMessageSink(this);
    languages_.LoadLanguageList();
    return 1;
}

void ClientControl::SetConfig(const Config& config) {
    {
        // The copy is stored under its lock before it is handed on, so GetConfig never returns
        // half of an old and half of a new record.
        std::lock_guard<std::mutex> lock(configMutex_);
        config_ = config;
    }
    // The new CA file also governs the next LoginRefusal, which reads it back through GetConfig.
    http_.SetCaFile(config.CaFile);
    transfers_.SetConfig(config);
    edits_.SetConfig(config);
}

Config ClientControl::GetConfig() const {
    // Returns a copy, so callers use the configuration without holding the lock.
    std::lock_guard<std::mutex> lock(configMutex_);
    return config_;
}

// ---- login and logout -------------------------------------------------------------------

namespace {

// The user record of a login is usable when it names the home folder (the browser's root
// and every listing's reference prefix come from it).
bool UsableUserRecord(const ServerUserInfo& info) { return !info.homeFolder.empty(); }

}  // namespace

std::string ClientControl::LastLoginFailure() const {
    // Empty after a successful login, and also after a failure that had no specific reason, such
    // as wrong fields.
    std::lock_guard<std::mutex> lock(failureMutex_);
    return lastLoginFailure_;
}

std::string ClientControl::LoginRefusal(const UserInfo& user) const {
    // Returns an empty string when the login may go ahead: the address has no fault, and either no
    // CA file is configured or that file is usable. Otherwise it returns the user-facing refusal
    // text.
    const TextLookUp text = [this](const std::string& key) { return GetText(key); };
    const WebAddressFault fault = WebAddressFaultOf(user.ServerDomainName);
    // The scheme alone, never the address: what stands before an '@' may be a password.
    if (fault == WebAddressFault::OtherScheme) {
        const std::string& address = user.ServerDomainName;
        LogClientInfo("<control>Login, refused, the server address is neither http nor https: " +
                      plat::EscapeForLog(address.substr(0, address.find("://"))));
    } else if (fault == WebAddressFault::UserInfo) {
        LogClientInfo("<control>Login, refused, the server address holds a user name before an '@'");
    } else if (fault == WebAddressFault::HostNotAsWritten) {
        LogClientInfo("<control>Login, refused, the server's name is written in a form libcurl reads as another");
    } else if (fault == WebAddressFault::NonAsciiHost) {
        LogClientInfo("<control>Login, refused, the server's name is not written in plain ASCII");
    } else if (fault != WebAddressFault::None) {
        LogClientInfo("<control>Login, refused, the server address names no server");
    }
    if (fault != WebAddressFault::None) return WebAddressRefusal(fault, text);
    const std::string caFile = GetConfig().CaFile;
    // An empty CA setting means none is configured, so nothing is checked.
    if (caFile.empty()) return std::string();
    const http::CaFileState state = http::CheckCaFile(caFile);
    if (state == http::CaFileState::Usable) return std::string();
    LogClientInfo("<control>Login, refused. " + plat::EscapeForLog(http::CaFileProblemText(caFile, state)));
    return CaFileRefusal(caFile, state, text);
}

int ClientControl::Login(const UserInfo& user) {
    // Returns 0 with no message while a login is in force. It also returns 0 on any refusal or
    // failure and 1 only on success.
    if (loginState_.load() != ClientLoggedOut) return 0;
    int error = 0;
    // An address of another scheme or an unusable CA file: no request is made at all.
    const std::string refusal = LoginRefusal(user);
    // A non-empty refusal short-circuits the call, so no request reaches the server.
    bool ok = refusal.empty() && http_.Login(user.Account, user.Password, user.ServerDomainName, &error) == 1;
    // The user record, read before any lock of the controller is taken.
    const ServerUserInfo info = ok ? http_.GetUserInfo() : ServerUserInfo();
    // A server that accepted the credentials but left the session not logged in, or sent a record
    // without a home folder, is logged out again so no half session remains.
    if (ok && (http_.GetLoginState() != HttpLoggedIn || !UsableUserRecord(info))) {
        LogClientInfo("<control>Login, the server gave no usable user record, user account=" +
                      plat::EscapeForLog(user.Account));
        http_.Logout();
        ok = false;
    }
    if (!ok) {
        loginState_ = ClientLoggedOut;
        LogClientInfo("<control>Login, failure, user account=" + plat::EscapeForLog(user.Account));
        // A server that could not be reached, a failed secure connection or a refused
        // certificate is no mistake in the fields: the notice says what happened, names
        // the server and gives libcurl's words; a server that failed to answer (a status of
        // 500 or more) is told as such. So is a refusal before any request.
        const LoginTransportFailure failure = http_.LastLoginFailure();
        // The refusal comes first. A certificate or transport error, or a server error status,
        // gets the libcurl-based text. Any other failure, for example a wrong password, leaves the
        // reason empty, so the message falls back to the generic text and LastLoginFailure returns
        // "".
        const std::string reason =
            !refusal.empty() ? refusal
            : error == HttpErrorCertificate || error == HttpErrorTransport ||
                    failure.kind == LoginTransportFailure::Kind::ServerError
                ? LoginFailureText(failure, [this](const std::string& key) { return GetText(key); })
                : std::string();
        {
            std::lock_guard<std::mutex> lock(failureMutex_);
            // Stored so that LastLoginFailure can give the same reason later.
            lastLoginFailure_ = reason;
        }
        const std::string text = reason.empty() ? GetText("Sorry, login failed. Please login again.") : reason;
        SendControlMessage(ControlMessage::Make(MessageSourceControl, MessageLoginResult, TextNotice{false, text}));
        return 0;
    }
    LogClientInfo("<control>Login, successfully, user account=" + plat::EscapeForLog(user.Account));
    {
        std::lock_guard<std::mutex> lock(failureMutex_);
        lastLoginFailure_.clear();
    }
    bool changed = false;
    std::string displayName;
    {
        // AddOrUpdate reports whether the saved list changed. The list is saved only after this
        // lock is released, because SaveUserInfoList takes userMutex_ itself and a std::mutex is
        // not recursive.
        std::lock_guard<std::mutex> lock(userMutex_);
        changed = users_.AddOrUpdate(user);
        lastLoginUser_ = user;
        currentUser_.Clear();
        currentUser_.account = user.Account;
        currentUser_.password = user.Password;
        currentUser_.server = user.ServerDomainName;
        currentUser_.userName = info.userName;
        currentUser_.displayName = info.name;
        currentUser_.homeFolder = info.homeFolder;
        currentUser_.trashHome = info.trashesHome;
        currentUser_.languageCode = user.LanguageCode;
        currentUser_.valid = true;
        displayName = currentUser_.displayName;
        // Logged in together with the record: nobody sees the state without it.
        loginState_ = ClientLoggedIn;
    }
    if (changed) SaveUserInfoList();
    SendControlMessage(ControlMessage::Make(MessageSourceControl, MessageLoginResult,
                              TextNotice{true, GetText("Welcome ") + displayName + GetText(". You're in Dravik now.")}));
    // The edits learn their owner before the transfers start.
    edits_.SetOwner(user.Account, user.ServerDomainName);
    transfers_.Start();

    // Edits of this login that never reached the server are offered again.
    const std::vector<EditRecoveredCopy> kept = edits_.RecoveredCopies(user.Account, user.ServerDomainName);
    if (!kept.empty()) {
        std::string names;
        for (const EditRecoveredCopy& copy : kept) {
            // The first character of each remote name is dropped: "/a.txt" and "/b.txt" become
            // "a.txt, b.txt".
            names += (names.empty() ? "" : ", ") + copy.record.remoteName.substr(1);
        }
        SendControlMessage(ControlMessage::Make(MessageSourceControl, MessageInfoTip,
                                  GetText("Edited files that were not uploaded are kept. Open them again to upload them: ") +
                                      names));
    }
    return 1;
}

bool ClientControl::RenewSession() {
    // Returns false when no login is in force, no last user is known, the renewal fails or the
    // record has no home folder. None of these change loginState_.
    if (loginState_.load() != ClientLoggedIn) return false;
    const UserInfo user = GetLastLoginUser();
    if (user.Account.empty()) return false;
    LogClientInfo("<control>The server session is lost; logging in again, user account=" +
                  plat::EscapeForLog(user.Account));
    // Transfers and edit uploads in flight are not touched: the new session only serves
    // the calls that start after it.
    int error = 0;
    // Uses the credentials kept in lastLoginUser_ by the last successful Login.
    const bool ok = http_.RenewLogin(user.Account, user.Password, user.ServerDomainName, &error) == 1;
    const ServerUserInfo info = ok ? http_.GetUserInfo() : ServerUserInfo();
    if (!ok || !UsableUserRecord(info)) {
        LogClientInfo("<control>The new login failed, error " + std::to_string(error) +
                      ", user account=" + plat::EscapeForLog(user.Account));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        // A logout while the call ran wins: the record stays the last user's.
        if (loginState_.load() != ClientLoggedIn) return false;
        // Only the home and trash references are refreshed; the rest of the current user's record
        // is kept.
        currentUser_.homeFolder = info.homeFolder;
        currentUser_.trashHome = info.trashesHome;
    }
    LogClientInfo("<control>Logged in again, user account=" + plat::EscapeForLog(user.Account));
    return true;
}

int ClientControl::Logout() {
    std::string account;
    std::string displayName;
    {
        std::lock_guard<std::mutex> lock(userMutex_);
        // The names are read before anything stops, so the log and the farewell text name the user
        // who is leaving.
        account = currentUser_.GetAccount();
        displayName = currentUser_.GetDisplayName();
    }
    LogClientInfo("<control>Begin Logout, user account=" + plat::EscapeForLog(account));
    // Edits and transfers stop on every call, even when no login is in force.
    edits_.StopAll();
    transfers_.Stop();
    // The exchange lets exactly one caller go past this point per login. A second Logout skips the
    // HTTP logout and the message but still waits below.
    if (loginState_.exchange(ClientLoggedOut) != ClientLoggedOut) {
        {
            std::lock_guard<std::mutex> lock(userMutex_);
            // The current entry is cleared under the same lock that UpdateCurrentLogin checks it
            // with.
            users_.SetCurrentIndex(-1);
        }
        // Cancels the transfers that still run; they are then filed as failed.
        http_.Logout();
        SendControlMessage(ControlMessage::Make(MessageSourceControl, MessageLogoutResult,
                                                       displayName + GetText(", see you next time.")));
        LogClientInfo("<control>End Logout, user account=" + plat::EscapeForLog(account));
    }
    // A single bounded wait, unlike the destructor's loop, so Logout can return while transfers
    // are still ending. It always returns 1.
    transfers_.WaitForTransfers(kLogoutWait);
    return 1;
}

// ---- listings and folder operations -----------------------------------------------------

int ClientControl::OpenFolder(CloudListing& listing, const std::string& id, int isRootName, int pos, int size,
                              int* errorCode) {
    // The error code is reset and the listing emptied before the login check, so a caller sees
    // neither stale data nor a stale error.
    if (errorCode != nullptr) *errorCode = HttpErrorNone;
    listing.Clear();
    if (loginState_.load() != ClientLoggedIn) return 0;
    // With isRootName 0 the id is a folder reference. Otherwise it is a root name: "CloudRoot" is
    // built locally, ignoring pos and size. "MyDocument" and "RecycleBin" map to the user's
    // folders, and any other name goes to ListGroups.
    if (isRootName == 0) return ListFolder(listing, id, pos, size, errorCode);
    const CurrentUser user = GetCurrentUser();
    if (id == "CloudRoot") return GetRootListing(listing) ? 1 : 0;
    if (id == "MyDocument") {
        return user.GetHomeFolder().empty() ? 0 : ListFolder(listing, user.GetHomeFolder(), pos, size, errorCode);
    }
    if (id == "RecycleBin") {
        return user.GetTrashHome().empty() ? 0 : ListFolder(listing, user.GetTrashHome(), pos, size, errorCode);
    }
    return ListGroups(listing, id, errorCode);
}

bool ClientControl::GetRootListing(CloudListing& listing) {
    // Built from the user's home and trash references alone; no request is made.
    if (loginState_.load() != ClientLoggedIn) return false;
    const CurrentUser user = GetCurrentUser();
    if (user.GetHomeFolder().empty()) return false;
    listing.BuildRoot(user.GetHomeFolder(), user.GetTrashHome());
    return true;
}

int ClientControl::ListGroups(CloudListing& listing, const std::string& rootName, int* errorCode) {
    if (errorCode != nullptr) *errorCode = HttpErrorNone;
    listing.Clear();
    if (loginState_.load() != ClientLoggedIn) return 0;
    // Any root name other than "CollaborateGroup" lists the public groups: kind 1 or 2 is passed
    // to the HTTP layer.
    const bool collaborate = rootName == "CollaborateGroup";
    const int result = http_.EnumGroupRoots(collaborate ? 1 : 2, listing, errorCode);
    // The node is marked as the group root even when the request failed.
    listing.node.MakeRoot(collaborate ? RootKindCollaborateGroup : RootKindPublicGroup);
    if (result == 1) {
        // A successful group listing arrives as a single page, so the total equals the children
        // received and no more items are announced.
        listing.totalRecords = static_cast<std::int32_t>(listing.children.size());
        listing.hasMoreItems = 0;
    }
    return result;
}

int ClientControl::ListFolder(CloudListing& listing, const std::string& id, int pos, int size, int* errorCode) {
    if (errorCode != nullptr) *errorCode = HttpErrorNone;
    if (loginState_.load() != ClientLoggedIn) return 0;
    const int result = http_.EnumDirectory(id, size, pos, listing, errorCode);
    if (result == 0) return 0;
    const CurrentUser user = GetCurrentUser();
    // This is the bin itself only when the trash reference is known and equals the id exactly.
    const bool recycleBin = !user.GetTrashHome().empty() && id == user.GetTrashHome();
    // A folder below the recycle bin (it, or a folder above it, was deleted there) still
    // lists, its items without rights: for the browser it is gone, as a purged one is. The
    // bin is known by its reference among the folder's ancestors.
    if (!recycleBin && !user.GetTrashHome().empty()) {
        // A parent's reference may lack the user's prefix, so it is compared both bare and
        // prefixed. With prefix "ns:" and trash "ns:t1", a parent "t1" matches.
        const std::string prefix = http_.GetUserInfo().nodeRefPrefix;
        const bool inBin = std::any_of(listing.parents.begin(), listing.parents.end(), [&](const CloudNode& parent) {
            return parent.nodeRef == user.GetTrashHome() || prefix + parent.nodeRef == user.GetTrashHome();
        });
        if (inBin) {
            LogClientInfo("<control>Listing, the folder is in the recycle bin, ref=" + plat::EscapeForLog(id));
            listing.Clear();
            if (errorCode != nullptr) *errorCode = HttpErrorInRecycleBin;
            return 0;
        }
    }
    CloudNode& node = listing.node;
    // The home folder and the bin get their root kind and fixed name. The home folder's actions
    // come from its permissions, and the bin gets none.
    if (!user.GetHomeFolder().empty() && id == user.GetHomeFolder()) {
        node.kindFlags = 7;
        node.rootKind = RootKindMyDocument;
        node.name = CloudNode::RootKindName(RootKindMyDocument);
        node.actionFlags = ActionFlagsFromPermissions(node.permissionBits);
    } else if (recycleBin) {
        node.kindFlags = 2;
        node.rootKind = RootKindRecycleBin;
        node.name = CloudNode::RootKindName(RootKindRecycleBin);
        node.actionFlags = 0;
    } else {
        node.actionFlags = ActionFlagsFromPermissions(node.permissionBits);
    }
    // One question per extension and listing: is there an application to open it with?
    std::map<std::string, bool> hasApplication;
    for (CloudNode& child : listing.children) {
        if (recycleBin) {
            child.actionFlags = kActionFlagsInRecycleBin;
            continue;
        }
        child.actionFlags = ActionFlagsFromPermissions(child.permissionBits);
        // Folders, and files without the open right, keep the flags their permissions gave.
        if (child.IsFolder() || (child.actionFlags & kActionOpen) == 0) continue;
        const std::string extension = NameExtension(child.name);
        auto known = hasApplication.find(extension);
        if (known == hasApplication.end()) {
            FileAssociation association;
            const bool found = files_ != nullptr && files_->GetAssociatedApplication(extension, association) &&
                               association.isExe;
            known = hasApplication.emplace(extension, found).first;
        }
        // Only an association that is an executable counts as an application to open with.
        if (!known->second) child.actionFlags = WithoutApplication(child.actionFlags);
    }
    return result;
}

int ClientControl::CreateMultiLayers(const std::string& parentId, const std::string& path, int* errorCode) {
    if (errorCode != nullptr) *errorCode = HttpErrorNone;
    if (loginState_.load() != ClientLoggedIn) return 0;
    std::vector<CloudItem> created;
    // The folders the call reports as created are discarded; only the result code and the error
    // code reach the caller.
    return http_.CreateMultiLayers(parentId, path, created, errorCode);
}

int ClientControl::Rename(const std::string& id, const std::string& newName, int* errorCode) {
    if (errorCode != nullptr) *errorCode = HttpErrorNone;
    if (loginState_.load() != ClientLoggedIn) return 0;
    CloudItem reply;
    return http_.Rename(id, newName, reply, errorCode);
}

// ---- language and texts -----------------------------------------------------------------

int ClientControl::SetLanguage(const std::string& code) {
    const std::string inForce = languages_.SetLanguage(code);
    // An empty code from the language list means nothing was put in force, so nothing is saved.
    // The language is recorded for the current entry only while logged in and when that entry has
    // an account. The result is always 1.
    if (loginState_.load() == ClientLoggedIn && !inForce.empty()) {
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(userMutex_);
            UserInfo user = users_.GetCurrentUser();
            if (!user.Account.empty()) {
                user.LanguageCode = inForce;
                changed = users_.AddOrUpdate(user);
            }
        }
        // The list is saved after the lock is released, for the same reason as in Login.
        if (changed) SaveUserInfoList();
    }
    return 1;
}

std::string ClientControl::GetText(const std::string& key) const { return languages_.LookUp(key); }

std::u16string ClientControl::GetWideText(const std::string& key) const { return languages_.LookUpWide(key); }

// ---- saved logins -----------------------------------------------------------------------

std::string ClientControl::UserInfoListPath() const { return configDirectory_ + "/" + UserInfoList::kFileName; }

bool ClientControl::LoadUserInfoList() {
    // An empty config folder means SetDirectories has not set it, so nothing is read and false is
    // returned.
    if (configDirectory_.empty()) return false;
    std::lock_guard<std::mutex> lock(userMutex_);
    return LoadUserInfoListFile(UserInfoListPath(), users_);
}

bool ClientControl::SaveUserInfoList() {
    if (configDirectory_.empty()) return false;
    std::lock_guard<std::mutex> lock(userMutex_);
    // Runs under userMutex_, so no caller may already hold it.
    const bool saved = SaveUserInfoListFile(UserInfoListPath(), users_);
    if (!saved) LogClientInfo("<control>The saved logins cannot be written: " + UserInfoListPath());
    return saved;
}

std::vector<UserInfo> ClientControl::GetUsers() const {
    std::lock_guard<std::mutex> lock(userMutex_);
    std::vector<UserInfo> out;
    users_.GetUsers(out);
    return out;
}

int ClientControl::GetAutoLoginIndex() const {
    std::lock_guard<std::mutex> lock(userMutex_);
    return users_.AutoLoginIndex();
}

CurrentUser ClientControl::GetCurrentUser() const {
    std::lock_guard<std::mutex> lock(userMutex_);
    return currentUser_;
}

UserInfo ClientControl::GetCurrentLogin() const {
    std::lock_guard<std::mutex> lock(userMutex_);
    // Returns an empty record whenever no login is in force.
    if (loginState_.load() != ClientLoggedIn) return UserInfo();
    return users_.GetCurrentUser();
}

ClientControl::LoginUpdate ClientControl::UpdateCurrentLogin(const UserInfo& login) {
    bool changed = false;
    {
        // A logout clears the state first and the current entry under this lock, so
        // both are seen together here.
        std::lock_guard<std::mutex> lock(userMutex_);
        // Refused unless a login is in force and the entry has the same account and server as the
        // current one. The same account on another server is refused.
        if (loginState_.load() != ClientLoggedIn || login.Account.empty()) return LoginUpdate::Refused;
        const UserInfo current = users_.GetCurrentUser();
        if (current.Account != login.Account || current.ServerDomainName != login.ServerDomainName) {
            return LoginUpdate::Refused;
        }
        changed = users_.AddOrUpdate(login);
    }
    // The list is saved outside the lock, and only when the entry actually changed.
    if (changed) SaveUserInfoList();
    return changed ? LoginUpdate::Changed : LoginUpdate::Unchanged;
}

UserInfo ClientControl::GetLastLoginUser() const {
    std::lock_guard<std::mutex> lock(userMutex_);
    return lastLoginUser_;
}

// ---- copies for the windows -------------------------------------------------------------

int ClientControl::CopyWaitingTasks(std::list<TransferFileTask>& out) const {
    // The window gets its own copy of the queue's tasks; the result is always 1.
    out = transfers_.CopyWaitingTasks();
    return 1;
}

int ClientControl::CopyRunningTasks(std::list<TransferFileTask>& out) const {
    out = transfers_.CopyRunningTasks();
    return 1;
}

int ClientControl::CopyOtherTasks(std::list<TransferFileTask>& out) const {
    out = transfers_.CopyOtherTasks();
    return 1;
}

int ClientControl::CopyFinishedTasks(std::deque<TransferItem>& out) const {
    out = transfers_.FinishedList().Copy();
    return 1;
}

int ClientControl::CopyFailedTasks(std::deque<TransferItem>& out) const {
    out = transfers_.FailedList().Copy();
    return 1;
}

int ClientControl::CopyEditTasks(std::list<EditListEntry>& out) const { return edits_.CopyEntries(out); }

std::vector<EditRecoveredCopy> ClientControl::GetRecoveredEdits() const {
    const CurrentUser user = GetCurrentUser();
    // The record is read before the state is checked; an empty list is returned when no login is
    // in force.
    if (loginState_.load() != ClientLoggedIn) return {};
    return edits_.RecoveredCopies(user.GetAccount(), user.GetServer());
}

int ClientControl::ReopenRecoveredEdit(const std::string& reference) {
    if (loginState_.load() != ClientLoggedIn) return 1;
    return edits_.ReopenRecoveredCopy(reference);
}

// Works whatever the login state is.
bool ClientControl::DiscardRecoveredEdit(const std::string& reference) { return edits_.DiscardRecoveredCopy(reference); }

// ---- messages ---------------------------------------------------------------------------

void ClientControl::SendControlMessage(ControlMessage message) { bus_.Post(std::move(message)); }

void ClientControl::ForwardViewMessage(ControlMessage message) {
    // Only messages whose source is the controller are passed on; any other source is dropped.
    if (message.source == MessageSourceControl) SendControlMessage(std::move(message));
}

// ---- facade -----------------------------------------------------------------------------

int ClientControlFacade::GetDefaultDomainName(std::string& out) const {
    // With no controller every facade call yields an empty or failed default. This one returns 1
    // even then.
    out = control_ != nullptr ? control_->GetConfig().GetDefaultDomainName() : std::string();
    return 1;
}

int ClientControlFacade::Rename(const std::string& id, const std::string& newName) {
    return control_ != nullptr ? control_->Rename(id, newName) : 0;
}

bool ClientControlFacade::AddMessageListener(MessageListener* listener) {
    // False when there is no controller, or when the bus does not accept the listener.
    return control_ != nullptr && control_->Bus().AddListener(listener);
}

void ClientControlFacade::RemoveMessageListener(MessageListener* listener) {
    if (control_ != nullptr) control_->Bus().RemoveListener(listener);
}

std::string ClientControlFacade::GetText(const std::string& key) const {
    return control_ != nullptr ? control_->GetText(key) : std::string();
}

std::string ClientControlFacade::GetTextFromCString(const std::string& key) const { return GetText(key); }

std::u16string ClientControlFacade::GetWideText(const std::string& key) const {
    return control_ != nullptr ? control_->GetWideText(key) : std::u16string();
}
