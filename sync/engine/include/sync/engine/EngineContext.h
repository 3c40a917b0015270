#pragma once
// The parts of the sync program's application object and main window that the engine
// workers touch. The program's application object derives from SyncApp; its main window
// implements SyncWindow. Tests replace both with small fixtures.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/filefacts.h"
#include "platform/waitable.h"
#include "sync/common/CommonTypes.h"
#include "sync/common/SyncOperation.h"
#include "sync/common/TreeNode.h"
#include "sync/engine/ConflictCopies.h"
#include "sync/engine/EmptyHome.h"

class CThreadOfAdapter;
class CThreadOfDriver;
class CThreadOfServer;
class CThreadOfConform;
class CThreadOfAway;
class CThreadOfHome;
class CWebCloud;

// One queued local change, made by the main window from a watcher notification.
enum LocalChangeKind : std::uint32_t {
    kLocalAdded = 1,
    kLocalRemoved = 2,
    kLocalModified = 3,
    kLocalRenamed = 4,
    kLocalRelist = 5,  // folder to list anew (made only when many removals are coalesced)
};

struct LocalChangeRecord {
    std::uint32_t kind = 0;
    std::string pathKey;     // lower-case path key (UTF-8)
    std::string newPathKey;  // lower-case new path key (renames)
    std::string path;        // path relative to the sync folder, beginning with '\\'
    std::string newPath;     // new relative path (renames)
    std::uint64_t time = 0;  // BaseFunc::GetMilliseconds when queued
};

// The main window as the workers see it. Messages are posted (or sent) to its loop;
// OnGammaConform is the reconciliation thread's direct step-finished call, made at the end
// of every step (wParam kGammaStepWithoutWork, SyncMessages.h, when the step did not do
// its work).
class SyncWindow {
public:
    virtual ~SyncWindow() = default;
    virtual bool PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    virtual std::intptr_t SendMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    virtual void OnGammaConform(std::uintptr_t wParam, std::intptr_t lParam) = 0;
    // Called on the network monitor's thread whenever g_bNetworkUp changes; the main
    // window (re)starts its network debounce timer. Must not block.
    virtual void ResetAdapterTimer() {}

    std::atomic<std::uint32_t> paused{0};
    std::atomic<std::uint32_t> localScanning{0};
    std::atomic<std::uint32_t> localListingState{0};   // 1 needs digests, 2 ready
    std::atomic<std::uint32_t> serverListingState{0};  // 2 ready
    std::atomic<std::uint32_t> reconcileState{0};      // 1 built, 2 matched
    std::atomic<std::uint32_t> serverState{0};         // 0 none, 1 login/listing under way, 2 listed
};

// Why a local item is unknown. Every kind but kLinkOrSpecial is an item of the user's
// that the program cannot synchronise, and the program says so (the tray's failed state
// and the failed list); links and special files are never synchronised by rule.
enum class UnknownKind : std::uint8_t {
    kLinkOrSpecial,  // a symbolic link, FIFO, socket or device
    kNameRefused,    // a name the records cannot carry (not UTF-8, control character, '\\', too long)
    kPathTooLong,    // the path below the sync folder is too long to handle
    kCaseClash,      // the name differs only in case from a listed one
    kUnlistable,     // a folder that cannot be opened or read to its end
    kWholeFolder,    // the scan of the sync folder failed: nothing of it is known
    kOtherFolder,    // another item than the state's folder stands at its path: nothing of it is known
};

// Local items that exist but were not listed into the Driver tree (links, special files,
// unreadable folders, case clashes, names that cannot be recorded). They are unknown, not
// absent: an item missing from the Driver tree whose path Covers() is not a local delete.
// Paths are relative to the sync folder with '\\' or '/' separators; keys are ASCII
// lower-case (the trees compare names ignoring ASCII case) with '/' separators, a leading
// '/' and no trailing one; the key "" (from "" or "/") stands for the whole folder.
// Each entry keeps why the item is unknown and its path as it was given (separators made
// '/'), which Rename carries along. One entry per path as spelt: names that differ only in
// case are items of their own on the disk (two twins of one listed name are both
// recorded), and for one spelling the last Add wins.
// Written by the local scan thread (see ThreadOfDriver.h); safe to use from any thread.
class LocalUnknownSet {
public:
    static std::string Key(std::string_view relativePath) {
        std::string key = Normal(relativePath);
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
        return key;
    }
    // The entry path of a local item named by its path on disk below the sync folder
    // ('/' as the only separator). A name there may hold '\\', which record paths take as
    // a separator: such a '\\' is kept as NUL, which no name can hold, so that the entry
    // covers only that item and never the one its name would read as in a record path.
    static std::string DiskPath(std::string_view slashPath) {
        std::string out(slashPath);
        for (char& c : out) {
            if (c == '\\') c = '\0';
        }
        return out;
    }
    // An item the program cannot synchronise (every kind but kLinkOrSpecial).
    static bool CountsAsUnsynced(UnknownKind kind) { return kind != UnknownKind::kLinkOrSpecial; }

    // One recorded item: why, and its path as the user sees it below the sync folder ('/'
    // separators, a leading '/'; "/" for the whole folder; a '\\' of a name as it is).
    struct Item {
        std::string path;
        UnknownKind kind = UnknownKind::kLinkOrSpecial;
        bool operator==(const Item&) const = default;
    };

    // Records the item and everything below it; true when it was not recorded yet.
    bool Add(std::string_view relativePath, UnknownKind kind) {
        std::string path = Normal(relativePath);
        std::lock_guard<std::mutex> hold(lock_);
        const auto [at, added] = entries_.insert_or_assign(Slot{Key(relativePath), path}, Entry{path, kind});
        return added;
    }
    // Forgets the item's entry and every entry below it (the item is gone or listed anew).
    // A case clash of another spelling stays: it is the twin of the item, not the item.
    void Remove(std::string_view relativePath) {
        const std::string path = Normal(relativePath);
        const std::string key = Key(relativePath);
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = entries_.lower_bound(Slot{key, {}}); it != entries_.end() && StartsWith(it->first.key, key);) {
            const bool item = IsAtOrBelow(it->first.key, key) && !OtherTwin(it->second, path);
            it = item ? entries_.erase(it) : std::next(it);
        }
    }
    // Forgets the entries at and below the path as spelt: an item of another spelling
    // (the listed item a twin clashed with, or the folder a case-only rename brought
    // back) keeps its entries.
    void RemoveSpelt(std::string_view relativePath) {
        const std::string path = Normal(relativePath);
        const std::string key = Key(relativePath);
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = entries_.lower_bound(Slot{key, {}}); it != entries_.end() && StartsWith(it->first.key, key);) {
            const bool item = IsAtOrBelow(it->first.key, key) && StartsWith(it->second.path, path);
            it = item ? entries_.erase(it) : std::next(it);
        }
    }
    // Moves the entries at and below `from` to the same places below `to` (the item was
    // renamed). A case clash of another spelling at `from` itself stays: it is the twin of
    // the item, not the item.
    void Rename(std::string_view from, std::string_view to) {
        const std::string oldKey = Key(from);
        const std::string oldPath = Normal(from);
        const std::string newKey = Key(to);
        const std::string newPath = Normal(to);
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::pair<Slot, Entry>> moved;
        for (auto it = entries_.lower_bound(Slot{oldKey, {}});
             it != entries_.end() && StartsWith(it->first.key, oldKey);) {
            if (!IsAtOrBelow(it->first.key, oldKey) || (it->first.key == oldKey && OtherTwin(it->second, oldPath))) {
                ++it;
                continue;
            }
            // A key and its path differ in case only, so the part below `from` starts at
            // the same place in both.
            Entry entry = std::move(it->second);
            entry.path = newPath + entry.path.substr(oldKey.size());
            moved.emplace_back(Slot{newKey + it->first.key.substr(oldKey.size()), entry.path}, std::move(entry));
            it = entries_.erase(it);
        }
        for (auto& [slot, entry] : moved) entries_.insert_or_assign(std::move(slot), std::move(entry));
    }
    // True when the item or one of the folders above it was recorded.
    // A case clash covers only its own spelling: the listed item it clashes with is
    // another item, never unknown because of its twin.
    bool Covers(std::string_view relativePath) const {
        const std::string path = Normal(relativePath);
        const std::string key = Key(relativePath);
        std::lock_guard<std::mutex> hold(lock_);
        if (HoldsKey(std::string()) || CoveredAt(path, key, key.size())) return true;
        for (std::size_t slash = key.find('/', 1); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            if (CoveredAt(path, key, slash)) return true;
        }
        return false;
    }
    // True when some recorded item lies at or below the path (the folder's listing is
    // incomplete); a case clash only below the path as spelt.
    bool HasAtOrBelow(std::string_view relativePath) const {
        const std::string path = Normal(relativePath);
        const std::string key = Key(relativePath);
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = entries_.lower_bound(Slot{key, {}}); it != entries_.end() && StartsWith(it->first.key, key);
             ++it) {
            if (IsAtOrBelow(it->first.key, key) && !OtherTwin(it->second, path)) return true;
        }
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        entries_.clear();
    }
    bool Empty() const {
        std::lock_guard<std::mutex> hold(lock_);
        return entries_.empty();
    }
    // The entries' keys, in order (a key once for each spelling recorded under it).
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> keys;
        keys.reserve(entries_.size());
        for (const auto& entry : entries_) keys.push_back(entry.first.key);
        return keys;
    }
    // Whether the item at the path, as spelt, is recorded as a case clash.
    bool IsCaseClash(std::string_view relativePath) const {
        const std::string path = Normal(relativePath);
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = entries_.find(Slot{Key(relativePath), path});
        return it != entries_.end() && it->second.kind == UnknownKind::kCaseClash;
    }
    // The items recorded under the key of `relativePath` itself (every spelling), in the
    // byte order of their paths.
    std::vector<Item> At(std::string_view relativePath) const {
        const std::string key = Key(relativePath);
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Item> items;
        for (auto it = entries_.lower_bound(Slot{key, {}}); it != entries_.end() && it->first.key == key; ++it) {
            items.push_back(Shown(it->second));
        }
        return items;
    }
    // The recorded items, in key order.
    std::vector<Item> Items() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Item> items;
        items.reserve(entries_.size());
        for (const auto& entry : entries_) items.push_back(Shown(entry.second));
        return items;
    }
    // The items the program cannot synchronise (CountsAsUnsynced), in key order, leaving
    // out those below another recorded item: a folder that is not synchronised stands for
    // what it holds.
    std::vector<Item> NotSynced() const { return TopItems(true); }
    // The links and special files recorded, in key order, leaving out those below another
    // recorded item as NotSynced does (what lies there is not listed at all).
    std::vector<Item> LinksAndSpecialFiles() const { return TopItems(false); }

private:
    struct Entry {
        std::string path;  // as given, separators made '/' (Normal)
        UnknownKind kind = UnknownKind::kLinkOrSpecial;
    };
    // The entries that count as unsynced (`unsynced`) or the links and special files (not
    // `unsynced`), in key order, but for those below another recorded item.
    std::vector<Item> TopItems(bool unsynced) const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Item> items;
        for (const auto& [slot, entry] : entries_) {
            if (CountsAsUnsynced(entry.kind) != unsynced || HasRecordedFolderAbove(slot.key, entry.path)) continue;
            items.push_back(Shown(entry));
        }
        return items;
    }
    // Where an entry is kept: its key, then its path as spelt (Normal), so that the entries
    // of one key lie together in the byte order of their paths.
    struct Slot {
        std::string key;
        std::string path;
        bool operator<(const Slot& other) const {
            return key != other.key ? key < other.key : path < other.path;
        }
    };
    // A case clash not spelt as `path` at or above its own place: another item than the
    // one `path` names (its twin, or what lies below the twin).
    static bool OtherTwin(const Entry& entry, const std::string& path) {
        return entry.kind == UnknownKind::kCaseClash && !StartsWith(entry.path, path);
    }
    // With the lock held: whether some entry has the key.
    bool HoldsKey(const std::string& key) const {
        const auto it = entries_.lower_bound(Slot{key, {}});
        return it != entries_.end() && it->first.key == key;
    }
    // With the lock held: whether an entry keyed by the first `length` characters of
    // `key` covers `path` (its Normal form, as long as the key).
    bool CoveredAt(const std::string& path, const std::string& key, std::size_t length) const {
        const std::string at = key.substr(0, length);
        for (auto it = entries_.lower_bound(Slot{at, {}}); it != entries_.end() && it->first.key == at; ++it) {
            if (it->second.kind != UnknownKind::kCaseClash ||
                it->second.path.compare(0, std::string::npos, path, 0, length) == 0) {
                return true;
            }
        }
        return false;
    }

    // The path with '/' as its separators, a leading '/' and no trailing one: the key
    // before its letters are folded ("" for the whole folder).
    static std::string Normal(std::string_view relativePath) {
        std::string path;
        path.reserve(relativePath.size() + 1);
        for (char c : relativePath) {
            if (c == '\\' || c == '/') {
                if (path.empty() || path.back() != '/') path.push_back('/');
            } else {
                path.push_back(c);
            }
        }
        if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
        while (!path.empty() && path.back() == '/') path.pop_back();
        return path;
    }
    static Item Shown(const Entry& entry) {
        Item item{entry.path.empty() ? std::string("/") : entry.path, entry.kind};
        // The NUL of DiskPath is the '\\' of the name.
        for (char& c : item.path) {
            if (c == '\0') c = '\\';
        }
        return item;
    }
    // True when a folder above the entry is recorded under the very path the entry lies
    // below (its names spelt alike: a twin differing in case is another folder).
    bool HasRecordedFolderAbove(const std::string& key, const std::string& path) const {
        if (!key.empty() && HoldsKey(std::string())) return true;
        for (std::size_t slash = key.find('/', 1); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            if (entries_.count(Slot{key.substr(0, slash), path.substr(0, slash)}) != 0) return true;
        }
        return false;
    }
    static bool StartsWith(const std::string& candidate, const std::string& key) {
        return candidate.compare(0, key.size(), key) == 0;
    }
    // Keys sharing the text prefix "/a" include "/a b" and "/ab": only whole components count.
    static bool IsAtOrBelow(const std::string& candidate, const std::string& key) {
        return StartsWith(candidate, key) &&
               (key.empty() || candidate.size() == key.size() || candidate[key.size()] == '/');
    }

    mutable std::mutex lock_;
    std::map<Slot, Entry> entries_;
};

// The application object's shared state.
class SyncApp {
public:
    SyncApp()
        : DriverTree(SyncFileInfo("Driver")),
          ServerTree(SyncFileInfo("Server")),
          TracerTree(SyncFileInfo("Tracer")),
          WaiterTree(SyncFileInfo("Waiter")),
          UniformTree(SyncTaskInfo::CreateUniformRoot()) {}
    virtual ~SyncApp() = default;
    SyncApp(const SyncApp&) = delete;
    SyncApp& operator=(const SyncApp&) = delete;

    FileNode DriverTree;
    FileNode ServerTree;
    FileNode TracerTree;
    // A commit run is about to delete the item at `unifiedPath` (a unified-tree path, '\\'
    // separated) on either side, or to move it away: the application notes it with the
    // account's state, so that the state of the run before, read after the program was
    // killed in this run, no longer holds it as synchronised (UnifiedPathsLeaveState). Called
    // by the commit threads, each for its own items.
    virtual void NoteStateDelete(const std::string& unifiedPath) { (void)unifiedPath; }

    // The server inventory's last whole listing while it waits to be taken. The inventory
    // lists into a tree of its own and hands the whole listing over here before it posts
    // its message; the main window (a cycle's first listing) or the reconciliation thread
    // (a newer listing merged) takes it. A newer listing replaces one not taken yet (it
    // holds all the older one said), so a message may find nothing waiting: its listing
    // went with an earlier take, and the message has nothing left to do. No one ever takes
    // an emptied tree for a listing. Touched only through the calls below, which hold
    // waiterLock_ (never while waiting for another lock or thread).
    FileNode WaiterTree;
    TaskNode UniformTree;

    // The inventory thread: `listing` replaces whatever waits (it is left empty); `asked`:
    // the number EmptyHomeGuard::Asking gave when the listing was asked for.
    void HandOverServerListing(FileNode& listing, std::uint64_t asked);
    enum class ListingTake {
        kTaken,        // the waiting listing was moved into the caller's tree
        kTakenBefore,  // none waits, and one was taken since the last drop: the newest
                       // listing is in the cycle already
        kNone,         // none waits, and none was taken since the last drop (a rescan
                       // waits for its own listing)
    };
    // Moves the waiting listing into `into` (its old content dropped); `into` is
    // untouched unless the answer is kTaken.
    ListingTake TakeServerListing(FileNode& into);
    // A rescan starts over: a listing that waits is dropped, and none counts as taken.
    void DropServerListing();
    bool ServerListingWaits() const;
    // Local items the last scan or change intake saw but could not or would not list.
    LocalUnknownSet driverUnknown;
    // The server's home listed empty against the synchronised state, across cycles.
    EmptyHomeGuard emptyHome;
    // The conflict copies made since the main window last told the user of them.
    ConflictCopies conflictCopies;

    // Local sync folder's path, as the account keeps it (no trailing separator), and the
    // download staging folder. Changed only while every worker is stopped, so workers read
    // them without a lock.
    std::u16string syncFolder;
    std::u16string tempFolder;

    // The sync folder is the folder its path leads to (plat::fs::FolderPathLeadsTo), through
    // a link the user keeps there or not: everything of synchronisation goes to that folder
    // (the scan, the watch, the downloads and the folders made for them), and its identity
    // is what the state records. This is the one place where the path is followed: when the
    // path is first used (the first call after `syncFolder` changed) and again at
    // ResolveSyncFolder; nothing below the folder is ever followed. While the path leads to
    // no folder it is the path itself, as the file system takes it (which cannot be listed:
    // the folder cannot be used until the path is followed again). Any thread may ask.
    std::string SyncFolderOnDisk() const;
    // Follows the path again. On the main window's thread while no worker uses the sync
    // folder: at the start of every full scan of it.
    void ResolveSyncFolder();
    // Whether the path leads now to another folder than SyncFolderOnDisk (a link put at the
    // path or turned to another folder, a folder put where none was): a full scan takes the
    // folder anew. Any thread may ask; it looks at the disk.
    bool SyncFolderPathMoved() const;
    // The sync folder's path as the file system takes it, not followed ("" when none).
    std::string SyncFolderPath() const;

    // The folder the synchronised state (the Tracer tree) was made in: the identity of the
    // folder the sync folder's path led to when the state began (plat::fs::IdentityOf of
    // SyncFolderOnDisk), kept with the state. None while no state has taken one. A folder
    // the path leads to that is not that one (a folder or a link put in its place, a copy
    // of it) is handled as a folder that cannot be used, until the user chooses a folder
    // again. Written by the main window's thread; read from any thread.
    std::optional<plat::fs::ItemIdentity> StateFolder() const {
        std::lock_guard<std::mutex> hold(stateFolderLock_);
        return stateFolder_;
    }
    void SetStateFolder(const std::optional<plat::fs::ItemIdentity>& identity) {
        std::lock_guard<std::mutex> hold(stateFolderLock_);
        stateFolder_ = identity;
    }
    // A state just read into the Tracer tree (the caller holds the tree locks), with the
    // folder identity its file records (none: none recorded), for the sync folder's path
    // `folderPath`. A state that proves its folder keeps it as the state's folder. One that
    // cannot (it records no identity, written before the identity was kept or by hand, or
    // the identity of the link standing at the path, which proves nothing of the folder the
    // link leads to) may be another folder's: it is not proven (StateFolderProven), so that
    // its first cycle is a first synchronisation, nothing deleted on either side; the state
    // saved after it records the folder. The state's folder is then left as it is (none for
    // a state read anew, or the folder taken since).
    void TakeLoadedState(const std::string& folderPath, const std::optional<plat::fs::ItemIdentity>& recorded);
    // Whether the state in the Tracer tree proved the folder it was made in when it was
    // read (TakeLoadedState); true for no state at all. A cycle built on a state that did
    // not is built as a first synchronisation. Any thread may ask.
    bool StateFolderProven() const { return stateFolderProven_.load(); }
    // A state that has no folder yet takes the folder the sync folder's path leads to now,
    // when there is one. A state whose folder is that one takes its identity as found now:
    // one recorded by an older version (device and inode only) gains what stays with the
    // folder, and one of a renumbered device the new number.
    void AdoptStateFolder();
    // Whether the folder the sync folder's path leads to is the folder the state was made in
    // (true while the state has none): plat::fs::IsSameItem, so a renumbered device alone
    // never makes it another folder. Any thread may ask.
    bool SyncFolderIsStateFolder() const {
        const std::optional<plat::fs::ItemIdentity> recorded = StateFolder();
        return !recorded || plat::fs::IsItemAt(SyncFolderOnDisk(), *recorded);
    }
    // Whether something stands at the sync folder's place that is not the folder the state
    // was made in (another folder, a link, a file): nothing there, or a state with no
    // folder yet, is not that.
    bool SyncFolderReplaced() const {
        const std::optional<plat::fs::ItemIdentity> recorded = StateFolder();
        if (!recorded) return false;
        // Only a folder stands in the sync folder's place: a link that leads nowhere (a disk
        // not mounted), a file or nothing at the path is a sync folder that cannot be used.
        const std::string path = SyncFolderOnDisk();
        plat::fs::ItemFacts facts;
        if (!plat::fs::StatItem(path, facts) || facts.kind != plat::fs::Kind::Directory) return false;
        const std::optional<plat::fs::ItemIdentity> found = plat::fs::IdentityOf(path);
        return found && !plat::fs::IsSameItem(*recorded, *found);
    }

    // Held by every thread while it changes or walks the shared trees; workers take it as
    // the last object of a WaitAny with their quit and break events.
    plat::WaitableMutex treeLock;
    // Held while queued local changes are applied (and around the main window's lookups).
    std::recursive_mutex treeEditLock;
    // Guards localChanges.
    std::mutex changeListLock;
    std::deque<LocalChangeRecord> localChanges;

    // Workers (null when not made). Their lives belong to the application's WorkerRoster
    // (sync/app, WorkerRoster.h), which makes, publishes, replaces, stops and destroys
    // them. Only the main window's thread writes a slot, under workerSlotLock; other
    // threads read a slot only under it.
    std::mutex workerSlotLock;
    CThreadOfAdapter* adapterThread = nullptr;
    CThreadOfDriver* driverThread = nullptr;
    CThreadOfServer* serverThread = nullptr;
    CThreadOfConform* conformThread = nullptr;
    CThreadOfAway* awayThread = nullptr;
    CThreadOfHome* homeThread = nullptr;

    CWebCloud* webCloud = nullptr;
    SyncWindow* mainWindow = nullptr;

    // The `current` operation records of the commit-to-local (home) and commit-to-server
    // (away) threads. They live here so that they outlive a replaced thread object.
    SyncOperationSlot homeOperation;
    SyncOperationSlot awayOperation;
    // Called on the commit-to-local thread right after one of its operations changed the
    // sync folder, with that operation, before the trees follow it and before the next
    // operation begins (tests hold the program there). Empty in the program; set before
    // the workers start.
    std::function<void(const SyncOperation&)> afterLocalOperation;
    // Called on the local scan thread when a full scan of the sync folder begins, once it
    // took the folder the path leads to and before it lists it (tests change the disk
    // there). Empty in the program; set before the workers start.
    std::function<void()> beforeFolderScan;

    // The failed rows the commit threads listed since the main window last set this to 0
    // (when it starts a commit run): each run adds its own count as it ends, before its
    // result reaches the main window, which so learns from the runs' reports whether any
    // item of the run failed, whatever else the failed list holds.
    std::atomic<std::uint32_t> failedCommitRows{0};

    // Set while no commit-to-server run is about to look at the server. That run first
    // lists the server and merges the listing into the unified tree; the commit-to-local
    // thread waits for this event before its passes, so that the merge never changes
    // records it is working on. The main window resets it just before it asks the
    // commit-to-server thread for a run; that thread sets it once the listing is merged
    // (or the run ends, or the thread stops).
    plat::Event serverLookDone{true, true};

    // Done events of the commit-to-server (away) and commit-to-local (home) threads, set
    // while the thread is idle. The reconciliation thread waits on them before it changes
    // the unified tree that a commit run walks. Null when there is no such thread (it
    // counts as idle). The program's application object answers from its worker slots and
    // destroys a replaced thread object only while the reconciliation thread is idle.
    virtual plat::Event* AwayDoneEvent() { return nullptr; }
    virtual plat::Event* HomeDoneEvent() { return nullptr; }

private:
    // The folder the path led to when it was last followed (SyncFolderOnDisk), and the
    // path it was followed for.
    mutable std::mutex folderOnDiskLock_;
    mutable std::u16string folderFollowedFor_;
    mutable std::string folderOnDisk_;
    mutable bool folderFollowed_ = false;
    mutable std::mutex stateFolderLock_;
    std::optional<plat::fs::ItemIdentity> stateFolder_;
    std::atomic<bool> stateFolderProven_{true};
    mutable std::mutex waiterLock_;
    bool listingWaits_ = false;
    bool listingTaken_ = false;
    std::uint64_t waiterAsked_ = 0;  // EmptyHomeGuard::Asking's number of the waiting listing
};

// Process-wide network flag: written only by the network monitor, read by everyone.
extern std::atomic<bool> g_bNetworkUp;
// Seconds by which local time is ahead of UTC, set by the application at start-up (0
// until then); the commit threads turn it into the local time of finished and failed rows.
extern std::atomic<std::int64_t> g_nLocalTimeOffset;
