#include "sync/app/Login.h"

#include <log4cpp/Category.hh>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/fileops.h"
#include "platform/longpath.h"
#include "platform/text.h"
#include "sync/app/SyncGlobals.h"
#include "sync/app/UserRoutine.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncBase.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/EngineContext.h"

namespace {

constexpr std::string_view kUserInfoLabel = "存储历史用户文件";
// How often the folder is asked for again when the one chosen is another account's. The
// dialog proposes and accepts only folders of no other account, so a second round is
// rare (a folder made for the choice that turns out to be another account's).
constexpr int kFolderChoiceRounds = 8;

// The folder in the form the programs keep (plat::NormalizeFolderPathUtf8, a ".." resolved
// on the disk by plat::fs::ResolveFolderPath); a path that cannot take that form stays as
// it is, and its scan then says it cannot be used.
void NormalizeFolderInPlace(std::string& folder) {
    std::string normalised;
    if (plat::fs::ResolveFolderPath(folder, normalised)) folder = std::move(normalised);
}

}  // namespace

bool IsUsableAccountName(std::string_view account) {
    if (account.empty() || account == "." || account == ".." || !plat::IsValidUtf8(account)) return false;
    for (const char c : account) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::string LoginFailureText(std::string_view reply) {
    if (reply.empty()) return "网络访问失败，请检查是否联网";
    const std::size_t colon = reply.find(':');
    const std::size_t start = colon == std::string_view::npos ? 0 : colon + 1;
    const std::size_t brace = reply.find('}', start);
    const std::size_t end = brace == std::string_view::npos ? reply.size() : brace;
    return "网络返回错误信息：" + std::string(reply.substr(start, end - start));
}

std::optional<std::pair<std::string, std::string>> SplitLoginCookie(std::string_view cookie) {
    const std::size_t equals = cookie.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    return std::make_pair(std::string(cookie.substr(0, equals)), std::string(cookie.substr(equals + 1)));
}

std::string Login::UserInfoPath() const { return plat::fs::Join(env_.dataFolder, "UserInfo.txt"); }

int Login::Logging(std::string user, std::string password) {
    SyncLog().debug("call Login::Logging");
    CurrentUser current;
    current.UserName = user;
    current.PassWord = password;
    current.AutoLogin = 0;
    current.MemoPassWord = 1;
    env_.globals->SetCurrentUser(current);
    const LoginRefusal refusal = env_.loadServer                           ? env_.loadServer()
                                 : env_.globals->BuildServerURLName() ? LoginRefusal::None
                                                                      : LoginRefusal::ServerAddress;
    if (refusal != LoginRefusal::None) {
        // Never an earlier or built-in server in its place: the password would go to a
        // server the user did not name.
        env_.globals->SetLogin(std::string(), std::string());
        if (env_.window) env_.window->LoginRefused(refusal);
        return 1;
    }
    env_.globals->SetLogin(user, password);
    if (env_.window) env_.window->LoginBegin();
    return 1;
}

int Login::EndLogin() {
    SyncLog().debug("call Login::EndLogin");
    SyncGlobals& globals = *env_.globals;
    CurrentUser current = globals.CurrentUserRecord();
    if (!IsUsableAccountName(current.UserName)) {
        SyncLog().alert("Account name cannot name a folder: '" + EscapeForLog(current.UserName) +
                        "' filepath:Login");
        return 0;
    }

    // The account's records leave the list; the last one's folder is the one known.
    std::vector<CurrentUser> known = globals.KnownUsers();
    std::string folder;
    std::vector<CurrentUser> others;
    for (CurrentUser& user : known) {
        if (user.UserName == current.UserName) {
            folder = user.Path;
        } else {
            others.push_back(std::move(user));
        }
    }

    // A folder is kept in one form ("/home//me/..." becomes "/home/me/..."): the scan,
    // the watch, the shared value and the comparisons with other accounts' folders all
    // take it as written here.
    NormalizeFolderInPlace(folder);
    // Set when the account's folder is chosen anew in place of a known one: the state
    // describes the old folder and goes.
    bool chosenAnew = false;
    std::optional<std::int32_t> choose;
    // A link at the folder's path is not a folder gone: the sync folder is the folder it
    // leads to (the user keeps the folder elsewhere), which the scan finds to be the folder
    // the state was made in or another one, and tells as such. Nothing of the account is
    // moved for it.
    const plat::fs::Kind atPath = folder.empty() ? plat::fs::Kind::Missing : plat::fs::GetKind(folder);
    if (atPath == plat::fs::Kind::Link) {
        SyncLog().info("A link stands at the sync folder's path '" + EscapeForLog(folder) +
                       "': the sync folder is the folder it leads to filepath:Login");
    } else if (atPath != plat::fs::Kind::Directory) {
        chosenAnew = !folder.empty();
        choose = chosenAnew ? CSetCloudPath::kFolderGone : CSetCloudPath::kFirstLogin;
    }
    for (int round = 0;; ++round) {
        if (choose) {
            if (round > kFolderChoiceRounds) {
                // Only a chooser that keeps handing back a taken folder gets here.
                SyncLog().alert("No folder of the account's own was chosen filepath:Login");
                return 0;
            }
            CSetCloudPath dialog(current.UserName, *choose, others, env_.documentsFolder);
            dialog.Init();
            if (env_.chooser) env_.chooser->RunSetCloudPath(dialog);
            if (g_pTerminateEvent != nullptr && g_pTerminateEvent->IsSet()) {
                // The dialog ended because the program exits: the user chose nothing, and
                // nothing of the account is kept or made.
                SyncLog().info("The program exits during the folder choice of the login");
                return 0;
            }
            folder = BaseFunc::WideToUtf8(dialog.Folder());
            NormalizeFolderInPlace(folder);
        }
        // A folder that cannot be made stays the account's folder: its scan fails, and the
        // tray and the failed list say that the folder cannot be used until it can (or the
        // user chooses another one). Nothing of it is taken as removed meanwhile.
        if (folder.empty()) {
            SyncLog().alert("No sync folder was chosen filepath:Login");
            return 0;
        }
        // A path that leads to a folder, through a link or not, is the sync folder as it
        // is; only where it leads to none is a folder made (never through a link at the
        // path).
        std::string why = plat::FolderPathProblemUtf8(folder);
        if (why.empty() && plat::fs::FolderPathLeadsTo(folder).empty()) {
            if (plat::fs::GetKind(folder) == plat::fs::Kind::Link) {
                why = "the link at the path leads to no folder";
            } else if (!plat::fs::MakeDirectories(folder)) {
                why = plat::fs::LastErrorText();
            }
        }
        if (!why.empty()) {
            SyncLog().alert("Sync folder cannot be made '" + EscapeForLog(folder) + "': " + EscapeForLog(why) +
                            " filepath:Login");
        }
        // One folder serves one account: a folder that another saved account's path leads
        // to as well (written alike, or through a link) is refused with the box of the
        // folder choice, and another one is chosen. Two accounts never synchronise into
        // one folder.
        const std::optional<std::string> other = OtherUserOfFolder(folder, current.UserName, others);
        if (!other) break;
        SyncLog().alert("The sync folder '" + EscapeForLog(folder) + "' is the folder of the account '" +
                        EscapeForLog(*other) + "' too: another folder is chosen filepath:Login");
        if (env_.folderTaken) env_.folderTaken(*other);
        choose = CSetCloudPath::kFolderTaken;
        chosenAnew = true;
    }

    const std::string accountFolder = plat::fs::Join(env_.dataFolder, current.UserName);
    if (!plat::fs::MakeDirectories(accountFolder)) {
        SyncLog().alert("Account folder cannot be made '" + EscapeForLog(accountFolder) + "': " +
                        plat::fs::LastErrorText() + " filepath:Login");
        return 0;
    }
    const std::string tracerPath = plat::fs::Join(accountFolder, "Tracer.txt");

    current.Path = folder;
    others.push_back(current);
    UserRoutine::SaveUserInfoList(UserInfoPath(), kUserInfoLabel, others);

    // A folder chosen anew holds nothing of the last synchronised state, nor of what was
    // kept with it of an emptied cloud.
    if (chosenAnew && plat::fs::GetKind(tracerPath) != plat::fs::Kind::Missing &&
        !plat::fs::RemoveFile(tracerPath)) {
        SyncLog().alert("Tracer.txt of a vanished folder cannot be deleted: " + plat::fs::LastErrorText() +
                        " filepath:Login");
        return 0;
    }
    if (chosenAnew) {
        UserRoutine::SaveEmptiedCloudFile(plat::fs::Join(accountFolder, UserRoutine::kEmptiedCloudFile), folder, {});
        const std::string deleted = plat::fs::Join(accountFolder, UserRoutine::kDeletedJournalFile);
        if (plat::fs::GetKind(deleted) != plat::fs::Kind::Missing) plat::fs::RemoveFile(deleted);
    }

    globals.SetKnownUsers(std::move(others));
    globals.SetCurrentUser(current);
    globals.SetTracerPath(tracerPath);

    if (env_.app) {
        std::lock_guard<std::recursive_mutex> edit(env_.app->treeEditLock);
        plat::MutexHolder trees(env_.app->treeLock);
        std::optional<plat::fs::ItemIdentity> stateFolder;
        UserRoutine::LoadTreeFile(env_.app->TracerTree, tracerPath, "Tracer", &stateFolder);
        UserRoutine::ForgetNotedDeletes(env_.app->TracerTree,
                                        plat::fs::Join(accountFolder, UserRoutine::kDeletedJournalFile));
        // The account's state and the folder it was made in (none: the folder the path leads
        // to when the scan begins).
        env_.app->SetStateFolder(std::nullopt);
        env_.app->TakeLoadedState(folder, stateFolder);
    }
    return 1;
}

bool Login::ChangeFolder(const std::u16string& folder) {
    SyncGlobals& globals = *env_.globals;
    const std::string account = globals.LoginUser();
    const std::string path = BaseFunc::WideToUtf8(folder);

    std::vector<CurrentUser> known = globals.KnownUsers();
    for (CurrentUser& user : known) {
        if (user.UserName == account) user.Path = path;
    }
    CurrentUser current = globals.CurrentUserRecord();
    if (current.UserName == account) {
        current.Path = path;
        globals.SetCurrentUser(current);
    }
    const bool saved = UserRoutine::SaveUserInfoList(UserInfoPath(), kUserInfoLabel, known);
    globals.SetKnownUsers(std::move(known));

    const std::string tracerPath = globals.TracerPath();
    const bool removed = tracerPath.empty() || plat::fs::GetKind(tracerPath) == plat::fs::Kind::Missing ||
                         plat::fs::RemoveFile(tracerPath);
    if (!removed) {
        SyncLog().alert("Tracer.txt cannot be deleted: " + plat::fs::LastErrorText() + " filepath:Login");
    }
    return saved && removed;
}
