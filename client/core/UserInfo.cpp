/*
 * Keeps the saved logins in most-recently-used order, with one entry marked as current and at most
 * one marked for automatic login. The automatic login is marked by an index, not by the entries'
 * own AutoLogin field, which stays 0 in the stored list and is set to 1 only in the copies handed
 * out. ToXml and FromXml write and read the list as XML, with each kept password enciphered as
 * hex. The file helpers restrict the file to its owner, move an unreadable file aside, and write
 * the new file in place of the old with mode 0600.
 */
#include "client/core/UserInfo.h"

#include <sstream>

#include "client/core/ClientFiles.h"
#include "client/core/ClientLog.h"
#include "client/core/TextHelpers.h"
#include "client/core/XmlSupport.h"

namespace {
const char kRoot[] = "Dravik";
const char kUser[] = "User";
}  // namespace

// Compares only the fields that are saved; AutoLogin is left out because the list's index holds
// that mark.
bool UserInfo::Differs(const UserInfo& other) const {
    return Account != other.Account || Password != other.Password || ServerDomainName != other.ServerDomainName ||
           LanguageCode != other.LanguageCode || KeepPassword != other.KeepPassword;
}

// Matches on server and account only, and takes the server from the parameter, not from login;
// returns the index or -1.
int UserInfoList::FindLogin(const UserInfo& login, const std::string& serverDomain) const {
    for (std::size_t i = 0; i < users_.size(); ++i)
        if (users_[i].ServerDomainName == serverDomain && users_[i].Account == login.Account) return static_cast<int>(i);
    return -1;
}

bool UserInfoList::AddOrUpdate(const UserInfo& login) {
    UserInfo entry = login;
    entry.AutoLogin = 0;  // the auto-login index alone marks the entry
    const bool wantsAuto = login.AutoLogin != 0;
    const int a = FindLogin(login, login.ServerDomainName);

    // A new login goes to the front, so an older auto-login mark moves down one place with its
    // entry; for example, index 2 becomes 3.
    if (a < 0) {
        users_.insert(users_.begin(), entry);
        currentIndex_ = 0;
        if (wantsAuto) autoLoginIndex_ = 0;
        else if (autoLoginIndex_ >= 0) ++autoLoginIndex_;
        return true;
    }
    // An unchanged login only becomes current, and false tells the caller there is nothing to
    // save; for example, a = 1 with the auto-login index at 1 and wantsAuto true.
    if (!users_[static_cast<std::size_t>(a)].Differs(login) && wantsAuto == (a == autoLoginIndex_)) {
        currentIndex_ = a;
        return false;
    }
    // Where the auto-login mark points before the entry moves to the front.
    int autoEntry = autoLoginIndex_;
    if (wantsAuto) autoEntry = a;
    else if (a == autoLoginIndex_) autoEntry = -1;

    // For example, with [X, Y, Z], the auto-login mark on X (0) and Z updated without it (a = 2):
    // the list becomes [Z, X, Y] and the mark follows X to 1. With auto-login asked for on Z, it
    // goes to 0.
    users_.erase(users_.begin() + a);
    users_.insert(users_.begin(), entry);
    currentIndex_ = 0;
    if (autoEntry == a) autoLoginIndex_ = 0;
    else if (autoEntry >= 0 && autoEntry < a) autoLoginIndex_ = autoEntry + 1;
    else autoLoginIndex_ = autoEntry;  // -1, or behind the moved entry: unchanged
    return true;
}

// Returns the number of entries copied, with only the auto-login entry's copy marked.
int UserInfoList::GetUsers(std::vector<UserInfo>& out) const {
    out = users_;
    if (autoLoginIndex_ >= 0 && autoLoginIndex_ < static_cast<int>(out.size()))
        out[static_cast<std::size_t>(autoLoginIndex_)].AutoLogin = 1;
    return static_cast<int>(out.size());
}

UserInfo UserInfoList::GetCurrentUser() const {
    // An index of -1, or one out of range, gives a default-constructed login.
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(users_.size())) return UserInfo();
    UserInfo user = users_[static_cast<std::size_t>(currentIndex_)];
    if (currentIndex_ == autoLoginIndex_) user.AutoLogin = 1;
    return user;
}

bool UserInfoList::ToXml(std::string& out) const {
    rapidxml::xml_document<> doc;
    xmlsupport::StartDocument(doc);
    auto* root = doc.allocate_node(rapidxml::node_element, kRoot);
    root->append_attribute(doc.allocate_attribute("type", "UserInfoList"));
    // The automatic login is saved as an index on the root, -1 when there is none.
    root->append_attribute(doc.allocate_attribute("autoLogin", xmlsupport::Keep(doc, std::to_string(autoLoginIndex_))));
    doc.append_node(root);
    for (const UserInfo& u : users_) {
        auto* node = doc.allocate_node(rapidxml::node_element, kUser);
        const auto attr = [&](const char* name, std::string_view value) {
            node->append_attribute(doc.allocate_attribute(name, xmlsupport::Keep(doc, value)));
        };
        // The password is written enciphered only when KeepPassword is exactly 1; otherwise the
        // attribute is empty and no password is stored.
        const bool keep = u.KeepPassword == 1;
        attr("Account", u.Account);
        attr("ServerDomainName", u.ServerDomainName);
        attr("LanguageCode", u.LanguageCode);
        attr("KeepPassword", keep ? "T" : "F");
        attr("Password", keep ? cipher_.EncryptToHex(u.Password) : std::string());
        root->append_node(node);
    }
    out = xmlsupport::Print(doc);
    // Anything after the last '>', such as a final newline from printing, is cut off.
    const std::size_t last = out.rfind('>');
    if (last != std::string::npos) out.resize(last + 1);
    return true;
}

int UserInfoList::FromXml(std::string_view text) {
    // The list is cleared first, so a failed parse returns -1 with an empty list and no automatic
    // login.
    users_.clear();
    autoLoginIndex_ = -1;
    xmlsupport::ParsedXml xml;
    if (!xml.Parse(text)) return -1;
    rapidxml::xml_node<>* root = xml.Root(kRoot);
    if (!root) return -1;

    int dropped = 0;
    std::vector<bool> noPassword;  // per entry: no password kept, or the kept one did not decipher
    for (auto* node = root->first_node(kUser); node; node = node->next_sibling(kUser)) {
        UserInfo u;
        u.Account = xmlsupport::ValueOf(node->first_attribute("Account"));
        u.ServerDomainName = xmlsupport::ValueOf(node->first_attribute("ServerDomainName"));
        u.LanguageCode = xmlsupport::ValueOf(node->first_attribute("LanguageCode"));
        // Any value other than "T" reads as not kept.
        u.KeepPassword = xmlsupport::ValueOf(node->first_attribute("KeepPassword")) == "T" ? 1 : 0;
        bool lost = false;
        if (u.KeepPassword == 1) {
            // A password that does not decipher keeps its entry, with an empty password.
            if (auto plain = cipher_.DecryptFromHex(xmlsupport::ValueOf(node->first_attribute("Password"))))
                u.Password = std::move(*plain);
            else
                lost = true;
        }
        if (lost) ++dropped;
        users_.push_back(std::move(u));
        noPassword.push_back(lost || users_.back().KeepPassword == 0);
    }
    // An index that designates no entry marks none. Nor does one without a password (none
    // kept, or the kept one dropped): it would log in with an empty password, so the login
    // dialog asks for it.
    const int autoLogin = ParseLeadingInt(xmlsupport::ValueOf(root->first_attribute("autoLogin")));
    // An index outside the entries read, for example 5 with three entries, marks none.
    autoLoginIndex_ = autoLogin >= 0 && autoLogin < static_cast<int>(users_.size()) ? autoLogin : -1;
    if (autoLoginIndex_ >= 0 && noPassword[autoLoginIndex_]) {
        autoLoginIndex_ = -1;
        LogClientInfo("<userlist>the automatic login has no password to log in with; it logs in no more");
    }
    if (dropped > 0) {
        std::ostringstream line;
        line << "<userlist>" << dropped << " saved password(s) could not be deciphered and were dropped";
        LogClientInfo(line.str());
    }
    return static_cast<int>(users_.size());
}

bool LoadUserInfoListFile(const std::string& path, UserInfoList& list) {
    // Saved passwords are the user's alone: a list others could read is closed first.
    if (MakeFilePrivate(path) == 1) {
        LogClientInfo("<userlist>" + path + " was readable by other users; it is now readable by its owner only");
    }
    std::string text;
    const FileRead read = ReadWholeFile(path, text);
    // A missing or empty file loads nothing and counts as success.
    if (read == FileRead::Missing || (read == FileRead::Read && text.empty())) return true;
    if (read == FileRead::Read && list.FromXml(text) >= 0) return true;
    // Not readable, not a file, or not a login list: keep it under another name.
    const std::string aside = SetFileAside(path);
    std::ostringstream line;
    line << "<userlist>" << path << " is not a readable login list; "
         << (aside.empty() ? std::string("it could not be moved aside") : "kept as " + aside);
    LogClientInfo(line.str());
    // Returns false only when the read itself failed; a file that was no login list still returns
    // true, with the list left empty by FromXml.
    return read != FileRead::Failed;
}

bool SaveUserInfoListFile(const std::string& path, const UserInfoList& list) {
    std::string text;
    if (!list.ToXml(text)) return false;
    // Mode 0600 lets only the owner read and write the file.
    return WriteFileReplacing(path, text, 0600);
}
