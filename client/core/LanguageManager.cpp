/*
 * Loads the list of offered languages from a JSON file under the application directory, builds a
 * translation table for one chosen language from its catalogue file, and answers text lookups from
 * that table. When a key has no translation, the lookup returns the key itself. One shared mutex
 * guards all state: readers take it shared and writers take it unique. File reading, parsing and
 * table building run outside the lock, so lookups are not held up by them. The expected order is
 * SetAppDirectory, then LoadLanguageList, then SetLanguage, which ends by telling the message
 * sink, if one is set, that the language changed.
 */
#include "client/core/LanguageManager.h"

#include <mutex>
#include <sstream>

#include <rapidjson/document.h>

#include "client/core/ClientFiles.h"
#include "client/core/ClientLog.h"
#include "client/core/MessageManage.h"
#include "client/core/MoCatalog.h"
#include "client/core/TextHelpers.h"
#include "platform/text.h"

namespace {
// Joined to appDirectory_, these give the list at appDir + "/language/language.json" and each
// catalogue at appDir + "/language/data/" + DataFileName.
const char kLanguageFolder[] = "/language";
const char kDataFolder[] = "/data";
const char kListFile[] = "/language.json";

// A catalogue name must name a file inside the data folder.
bool IsPlainFileName(const std::string& name) {
    // Refuses empty names, "." and "..", any slash or backslash and an embedded NUL, so the joined
    // path cannot leave the data folder; for example "../x.mo" fails on its slash.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}
}  // namespace

// The tables built by SetLanguage hold exactly these keys, so a key not listed here is never
// translated and LookUp returns it unchanged. Keys are looked up in the catalogue exactly as
// written, spelling and punctuation included, so changing one here loses its translation until the
// catalogue changes too. The static local is built once, on first call.
const std::vector<std::string>& LanguageManager::DefaultKeys() {
    static const std::vector<std::string> keys = {
    "Company Name",
    "Dravik Information Technology Co., Ltd.",
    "Dravik",
    "Open",
    "Close",
    "OK",
    "Cancel",
    "Fail",
    "Success",
    "Refresh",
    "Reset",
    "Progress",
    "Direction",
    "Type",
    "Finish Time",
    "User Name",
    "Password",
    "Auto Login",
    "Memory Password",
    "Server",
    "Login",
    "Logout",
    "Exit",
    "Configure",
    "About",
    "Version",
    "Copyright",
    "Language",
    "Save",
    "None",
    "State",
    "CloudRoot",
    "MyDocument",
    "RecycleBin",
    "CollaborateGroup",
    "PublicGroup",
    "Save && Close",
    "Global",
    "Current User",
    "Auto Start",
    "Directory Refresh Interval(second)",
    "Used while no user is logged in.",
    "Settings saved.",
    "Settings saved. The global language is used once no user is logged in; the current user's language stays in force.",
    "Max Number of Trans File",
    "Please input the correct URL of the Server.",
    "Input Error data of %s, correct range is [%d, %d].",
    "Name",
    "Ver",
    "Permission",
    "Size",
    "Modifier",
    "Modify Time",
    "New",
    "Upload",
    "Download",
    "Delete",
    "Restore",
    "Rename",
    "Transfer List",
    "Empty Recycle Bin",
    "Up Folder",
    "Root",
    "Edit",
    "Preview",
    "No permission",
    "Uploading",
    "Downloading",
    "Editing",
    "Previewing",
    "Input Window - New Folder",
    "Input the new Folder Name:",
    "Input Window - Rename",
    "Old name is \"",
    "\", Input the new Name:",
    "Select the location to save file",
    "No permission to UPLOAD.",
    "The folder could not be opened.",
    "The folder could not be created.",
    "The item could not be renamed.",
    "The items could not be deleted.",
    "The items could not be restored.",
    "The Recycle Bin could not be emptied.",
    "The folder \"%s\" no longer exists on the server.",
    "The folder \"%s\" is now in the Recycle Bin (it or a folder above it was deleted). It can be restored from there.",
    "It is in the Recycle Bin now.",
    "The server cannot be reached.",
    "The session has ended and logging in again failed.",
    "You have no permission for this.",
    "There is not enough space on the server.",
    "The server refused the data.",
    "The server refused the request.",
    "Log in again",
    "Reason",
    "The session has ended.",
    "The server's reply could not be read.",
    "The transfer failed.",
    "Stopped by the logout or the exit.",
    "The local file is missing.",
    "The local file cannot be read.",
    "The cloud item could not be listed.",
    "The cloud folder could not be made.",
    "The cloud file was changed by someone else since it was opened; it was not replaced.",
    "Item Name:",
    "You can't open this location using this program. Please try a different location.",
    "All files and folders",
    "Folders",
    "Select files and folders to upload - Dravik",
    "Select folder to save download files - Dravik",
    "Add download task failed.",
    "File exists in the edit list.",
    "Exceed the maximum of the edit file. Please CLOSE some open files.",
    "Local file has been occupied.",
    "No permissions to open the file.",
    "Edit file by double click, auto-upload when save it local.",
    "You can upload folder(s) and/or file(s) by drag it to main window, or use 'Ctrl+C' to copy folder(s) and/or file(s) and then 'Ctrl+V' to paste them in main window more easily.",
    "Transferring List",
    "Finished List",
    "Waitting",
    "Transfer",
    "Succeed List",
    "Failed List",
    "Operation",
    "Retry",
    "All retry",
    "Have failed",
    "All successful",
    "Transfer prompt",
    "Tranfer Finished: %d",
    "Total / Waiting / Transferring: %d / %d / %d",
    "Tranfer Succeed: %d",
    "Tranfer Failed: %d",
    "Transfer a total of %d files, including %d successful transmission files, failure %d files.",
    "Are you sure you want to empty the Recycle Bin？",
    "Delete files",
    "Are you sure you want to delete？",
    "Sync",
    "Start",
    "Cloud path",
    "Sync list",
    "Restore/Pause sync",
    "Restore sync",
    "Pause sync",
    "Change path",
    "Abnormal synchronization function, automatic exit.",
    "Synchronization function login failed.",
    "Version upgrade",
    "Update",
    "Not update",
    "Cancel update",
    "Skip this version",
    "Downloading new version...",
    "New version detected:",
    "The current version is the latest version.",
    "Failed to detect version!",
    "Installation file occupied!",
    "Download failed!",
    "Current version:",
    "Check update",
    "Login - Dravik",
    "Login failed. Please make sure Username, Password and Domain Name are all correct.",
    "Please input Username, password and server domain name.",
    "Main Window",
    "Cloud Web",
    "Dravik Client",
    "Login information",
    "Logout information",
    "Tips",
    "Welcome ",
    ". You're in Dravik now.",
    "Sorry, login failed. Please login again.",
    ", see you next time.",
    "About Dravik",
    "Enterprises content management cloud platform",
    // Texts of this build: a login the sync program cannot take, the saved installer.
    "The account and password cannot be handed to the synchronization function (too long, or holding characters it cannot take).",
    "The installer of the new version was saved in this folder:",
    // The settings dialog: a configuration file that could not be written.
    "The settings could not be written to Config.xml.",
    // Balloon titles, and what the user is told when no program opens a file or address.
    "Information",
    "Error",
    "No application is installed to open this file. Its copy is here: ",
    "No application is installed to open this file. You can download it and open it with another program.",
    "The application of this file could not be started. Its copy is here: ",
    // An edit saved after someone else changed the cloud file: not uploaded, kept.
    "Someone else changed this file on the server since it was opened here. Your edit was not uploaded, so that their change is not overwritten: download the file to compare, and upload your edit under another name to keep both. Your edit is kept here: ",
    "The server address is no web address: ",
    "No web browser could open the address: ",
    // A login refused before it goes out: why the address is none, or why the CA file
    // cannot be used.
    "Only http:// and https:// addresses are accepted.",
    "The address must not hold a user name or password (an '@' before the server's name).",
    "The server's name must be written as it is: without '%' codes, and an IP address in full.",
    "The server's name must be written in plain ASCII characters: write an international name in its xn-- form.",
    "The CA file '%s' cannot be used: %s.",
    "it does not exist",
    "it is not a regular file",
    "it is larger than %d MiB",
    "it cannot be read",
    // A login that got no answer from the server: what happened, and libcurl's words.
    "The server %s could not be reached.",
    "The secure connection (https) to the server %s failed.",
    "The certificate of the server %s was refused.",
    "The login request to the server %s failed.",
    "The server %s failed to answer the login. Try again later; if it goes on, tell the server's administrator.",
    "Details: %s",
    };
    return keys;
}

void LanguageManager::SetAppDirectory(const std::string& appDirectory) {
    std::unique_lock lock(mutex_);
    // The directory is stored as given; the list and catalogue paths are joined from it later, so
    // it must be set before LoadLanguageList.
    appDirectory_ = appDirectory;
}

void LanguageManager::SetMessageSink(SendControlMessageInterface* sink) {
    std::unique_lock lock(mutex_);
    // Only the pointer is stored; NotifyLanguageChanged calls it later without locking the sink,
    // so it has to remain valid while set or be reset first.
    sink_ = sink;
}

void LanguageManager::LoadLanguageList() {
    std::string path;
    {
        std::shared_lock lock(mutex_);
        // The path is copied under the shared lock so that the file read below runs without
        // holding the lock.
        path = appDirectory_ + kLanguageFolder + kListFile;
    }
    std::string bytes;
    // Any outcome other than Read leaves the previous list and versions as they were.
    if (ReadWholeFile(path, bytes) != FileRead::Read) return;
    const std::string text = SkipUtf8Bom(bytes);

    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());  // no recursion, however deep
    // Any parse error, or a root that is not an object, changes nothing.
    if (doc.HasParseError() || !doc.IsObject()) return;
    const auto major = doc.FindMember("majorVersion");
    const auto minor = doc.FindMember("minorVersion");
    const auto set = doc.FindMember("languageSet");
    // All three members must be present with the right types, or nothing changes; for example,
    // majorVersion written as the string "1" rejects the whole file.
    if (major == doc.MemberEnd() || !major->value.IsInt() || minor == doc.MemberEnd() || !minor->value.IsInt() ||
        set == doc.MemberEnd() || !set->value.IsArray())
        return;

    std::vector<LanguageEntry> entries;
    for (const auto& element : set->value.GetArray()) {
        LanguageEntry entry;
        if (element.IsObject()) {
            // fields and names are parallel arrays: index i of one matches index i of the other,
            // and the bound 5 in the loop below must match both.
            std::string* fields[] = {&entry.LangCode, &entry.EnglishName, &entry.NativeName, &entry.DataFileName,
                                     &entry.ImageName};
            const char* names[] = {"LangCode", "EnglishName", "NativeName", "DataFileName", "ImageName"};
            bool complete = true;
            // Stops at the first missing or non-string member; the members read before it are
            // assigned, but the entry is then dropped by the break below.
            for (int i = 0; i < 5 && complete; ++i) {
                const auto m = element.FindMember(names[i]);
                complete = m != element.MemberEnd() && m->value.IsString();
                if (complete) fields[i]->assign(m->value.GetString(), m->value.GetStringLength());
            }
            // For example, with elements [A, {only LangCode}, C], entries holds A alone and C is
            // never read.
            if (!complete) break;  // the list ends before an incomplete entry
        }
        // The empty entry keeps its place, so indexes match the file's order; SetLanguage can
        // match its empty code, but the empty DataFileName is then refused by IsPlainFileName.
        entries.push_back(std::move(entry));  // an element that is not an object: empty entry
    }

    // Versions and entries are replaced under one unique lock, so readers never see the versions
    // of one file with the entries of another. currentCode_ is not touched: if the new list lacks
    // it, GetCurrentLanguage returns 0.
    std::unique_lock lock(mutex_);
    majorVersion_ = major->value.GetInt();
    minorVersion_ = minor->value.GetInt();
    entries_ = std::move(entries);
}

// Returns the code now in force, or an empty string when the code is not listed, its file name is
// refused or its catalogue cannot be read; on failure the table in force stays.
std::string LanguageManager::SetLanguage(const std::string& code) {
    LanguageEntry entry;
    std::string path;
    {
        std::shared_lock lock(mutex_);
        // The code in force returns at once, without rereading the catalogue or notifying the
        // sink.
        if (code == currentCode_) return currentCode_;
        const LanguageEntry* found = nullptr;
        for (const LanguageEntry& e : entries_) {
            if (e.LangCode == code) {
                found = &e;
                break;
            }
        }
        if (!found) return std::string();
        // A copy is taken because LoadLanguageList may replace entries_ once the shared lock is
        // released.
        entry = *found;
        // The raw DataFileName is joined here, but the path is used only after IsPlainFileName
        // accepts the name below.
        path = appDirectory_ + kLanguageFolder + kDataFolder + "/" + entry.DataFileName;
    }

    // Build the new table aside; the one in force stays until it is complete. The
    // catalogue is held only while the table is filled.
    const auto catalog = IsPlainFileName(entry.DataFileName) ? MoCatalog::FromFile(path) : nullptr;
    if (!catalog) {
        LogClientInfo("<language>The catalogue of " + code + " could not be read: " + path);
        return std::string();
    }
    Table table;
    // One entry per default key: the catalogue's text when it has one, otherwise the key; for
    // example, a catalogue lacking "Open" maps "Open" to "Open".
    for (const std::string& key : DefaultKeys()) {
        const std::string* text = catalog->Find(key);
        table.emplace(key, text ? *text : key);
    }

    {
        std::unique_lock lock(mutex_);
        // The old table moves into the local and is freed when the function returns, outside the
        // lock.
        table_.swap(table);
        currentCode_ = entry.LangCode;
    }
    // Called after the unique lock is released: a sink handler may call LookUp, which takes the
    // shared lock and would block on a unique lock held here.
    NotifyLanguageChanged();
    return entry.LangCode;
}

// Returns 1 and fills entry and index when the current code is in the list. Otherwise it returns
// 0, leaves entry untouched and sets index to the list size, one past the last entry, for example
// 3 for a list of three.
int LanguageManager::GetCurrentLanguage(LanguageEntry& entry, int& index) const {
    std::shared_lock lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].LangCode == currentCode_) {
            entry = entries_[i];
            index = static_cast<int>(i);
            return 1;
        }
    }
    index = static_cast<int>(entries_.size());
    return 0;
}

std::string LanguageManager::GetCurrentCode() const {
    std::shared_lock lock(mutex_);
    return currentCode_;
}

std::vector<LanguageEntry> LanguageManager::GetLanguages() const {
    std::shared_lock lock(mutex_);
    // A copy is returned so the caller can use it after the lock is released.
    return entries_;
}

std::int32_t LanguageManager::MajorVersion() const {
    std::shared_lock lock(mutex_);
    return majorVersion_;
}

std::int32_t LanguageManager::MinorVersion() const {
    std::shared_lock lock(mutex_);
    return minorVersion_;
}

// Until a SetLanguage succeeds, the table gives back each key unchanged, as it does for any key
// outside DefaultKeys. The result is a copy, so it stays valid after the lock is released.
std::string LanguageManager::LookUp(std::string_view key) const {
    std::shared_lock lock(mutex_);
    const auto it = table_.find(key);
    return it != table_.end() ? it->second : std::string(key);
}

// The lookup finishes and releases the lock before the UTF-8 text is converted to UTF-16.
std::u16string LanguageManager::LookUpWide(std::string_view key) const { return plat::ToUtf16(LookUp(key)); }

void LanguageManager::NotifyLanguageChanged() {
    SendControlMessageInterface* sink = nullptr;
    std::string code;
    {
        // Sink and code are read together under the shared lock and the call is made outside it.
        // The code sent is the one in force now, which can differ from the one just set if another
        // SetLanguage ran in between.
        std::shared_lock lock(mutex_);
        sink = sink_;
        code = currentCode_;
    }
    if (sink) sink->SendControlMessage(ControlMessage::Make(MessageSourceService, MessageLanguageChanged, code));
}
