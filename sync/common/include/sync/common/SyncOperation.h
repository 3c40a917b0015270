#pragma once
// The operation a commit thread has under way, shared between the commit threads, the
// HTTP client that marks when its request was sent, and the main window.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/filefacts.h"

// A regular file as it is on disk: identity, size and modification time. A file the
// program put in place keeps its stamp until something writes it or puts another file at
// its name (a rename keeps identity and time, so a download's temporary file already has
// the stamp its target gets).
struct DiskStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const DiskStamp&) const = default;

    // The stamp of the regular file at `fsPath` (a link is not followed); false when
    // there is none there.
    static bool Read(const std::string& fsPath, DiskStamp& out) {
        plat::fs::ItemFacts facts;
        return plat::fs::StatItem(fsPath, facts) && Of(facts, out);
    }
    // The stamp of an item already looked at; false when it is not a regular file.
    static bool Of(const plat::fs::ItemFacts& facts, DiskStamp& out) {
        if (facts.kind != plat::fs::Kind::File) return false;
        out.device = facts.device;
        out.inode = facts.inode;
        out.size = facts.size;
        out.modifiedSeconds = facts.modifiedSeconds;
        out.modifiedNanoseconds = facts.modifiedNanoseconds;
        return true;
    }
};

// An item an operation put in place, as it left it: a regular file with its stamp, or a
// folder with its identity (`stamp` holds only device and inode: a folder's time changes
// with its entries, each of which is an item of its own). A folder with inode 0 is being
// made at that moment and has no identity yet.
struct PlacedItem {
    bool folder = false;
    DiskStamp stamp;

    static PlacedItem File(const DiskStamp& stamp) { return PlacedItem{false, stamp}; }
    static PlacedItem Folder(std::uint64_t device = 0, std::uint64_t inode = 0) {
        PlacedItem item;
        item.folder = true;
        item.stamp.device = device;
        item.stamp.inode = inode;
        return item;
    }
};

// Every item a folder operation put in place (a folder copied with all it holds, a folder
// made or moved), by canonical path. The thread notes each item before the watcher can
// see it at its name (a copied file under a temporary name, a folder before it is made or
// moved), so a report about an item arrives only after its note. Shared by the operation
// and its snapshots, which see the notes as they are made; any thread may read.
class PlacedItems {
public:
    void Note(std::string_view relativePath, const PlacedItem& item);
    std::optional<PlacedItem> Find(std::string_view relativePath) const;
    // Forgets the items at or below the path: something left that name, so what is made
    // there next is not the operation's, even should it get a reused identity.
    void ForgetAtOrBelow(std::string_view relativePath);

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, PlacedItem> items_;  // by SyncOperation::CanonicalPath
};

// The operation a commit thread has under way, announced so that the main window can tell
// the program's own disk changes from the user's. Written by its thread, read by others
// only as a snapshot under `lock` (SyncOperationSlot).
struct SyncOperation {
    std::uint32_t kind = 0;    // 1 file, 0 folder
    std::uint32_t state = 0;   // 0 under way, 1 announced, 2 finished
    std::uint32_t opCode = 0;  // 0 none; operation codes of the commit threads
    std::string path1;         // canonical (lower-case, one separator kind) relative path
    std::string path2;         // second path (rename, move, copy target)
    std::uint64_t startMs = 0;
    std::uint64_t sentMs = 0;
    std::uint64_t endMs = 0;
    // The file the operation put in place (canonical like path1; empty: none yet) and its
    // stamp as the program left it. The main window takes a report for that path as the
    // operation's echo only while the file there still has this stamp.
    std::string placedPath;
    DiskStamp placed;
    // A folder operation's items as it placed them (null: none noted).
    std::shared_ptr<PlacedItems> placedItems;

    // The form of `path1` and `path2`: ASCII lower case, '\\' as the only separator, one
    // leading '\\', no doubled or trailing separator ("" stays ""). Record paths of either
    // side ('/' or '\\') and the watcher's relative paths compare equal in this form.
    static std::string CanonicalPath(std::string_view path) {
        std::string out;
        out.reserve(path.size() + 1);
        for (char c : path) {
            if (c == '\\' || c == '/') {
                if (out.empty() || out.back() != '\\') out.push_back('\\');
            } else {
                if (out.empty()) out.push_back('\\');
                out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c);
            }
        }
        while (out.size() > 1 && out.back() == '\\') out.pop_back();
        if (out == "\\") out.clear();
        return out;
    }
};

// The slot also keeps the operations it held before the current one, for a while: the
// watcher may report a change after its thread has gone on to the next operation (a folder
// made, then at once a file moved into it), and that report is still the program's own.
// An operation leaves the slot when the next one is set; one still under way then ends at
// that moment. Operations that never touched the disk (state 0) are not kept. At most
// kRecentCount are kept, each for kRecentKeepMs after its end.
class SyncOperationSlot {
public:
    static constexpr std::size_t kRecentCount = 32;
    static constexpr std::uint64_t kRecentKeepMs = 5000;

    SyncOperation Snapshot() const {
        std::lock_guard<std::mutex> hold(lock_);
        return op_;
    }
    // The current operation first, then the ones before it, newest first.
    std::vector<SyncOperation> Recent() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<SyncOperation> out;
        out.reserve(recent_.size() + 1);
        out.push_back(op_);
        out.insert(out.end(), recent_.rbegin(), recent_.rend());
        return out;
    }
    void Set(const SyncOperation& op) {
        const std::uint64_t now = plat::SteadyMilliseconds();
        std::lock_guard<std::mutex> hold(lock_);
        while (!recent_.empty() && (recent_.size() >= kRecentCount || recent_.front().endMs + kRecentKeepMs < now)) {
            recent_.pop_front();
        }
        if (op_.opCode != 0 && op_.state != 0) {
            recent_.push_back(std::move(op_));
            if (recent_.back().state != 2) {
                recent_.back().state = 2;
                recent_.back().endMs = now;
            }
        }
        op_ = op;
    }
    // Notes the file the operation has put (or is about to put by a rename) at the record
    // path `relativePath`; `fsPath` is where it is on disk now. A file that cannot be read
    // leaves a stamp no file has, so no report for that path passes as an echo.
    void Place(std::string_view relativePath, const std::string& fsPath) {
        DiskStamp stamp;
        if (!DiskStamp::Read(fsPath, stamp)) stamp = DiskStamp{};
        Place(relativePath, stamp);
    }
    // The same with the stamp already read (DiskStamp{} for a file that could not be).
    void Place(std::string_view relativePath, const DiskStamp& stamp) {
        std::lock_guard<std::mutex> hold(lock_);
        op_.placedPath = SyncOperation::CanonicalPath(relativePath);
        op_.placed = stamp;
    }
    // Gives the current operation a record of the items it places (PlacedItems), which
    // the thread fills as it goes.
    std::shared_ptr<PlacedItems> PlaceItems() {
        auto items = std::make_shared<PlacedItems>();
        std::lock_guard<std::mutex> hold(lock_);
        op_.placedItems = items;
        return items;
    }
    // A report that the item at the path went (removed, or renamed away) was kept: the
    // operations' notes of items at or below it are forgotten (PlacedItems::ForgetAtOrBelow).
    void ForgetPlacedAtOrBelow(std::string_view relativePath) {
        std::lock_guard<std::mutex> hold(lock_);
        if (op_.placedItems) op_.placedItems->ForgetAtOrBelow(relativePath);
        for (const SyncOperation& op : recent_) {
            if (op.placedItems) op.placedItems->ForgetAtOrBelow(relativePath);
        }
    }
    template <typename F>
    void Update(F&& change) {
        std::lock_guard<std::mutex> hold(lock_);
        change(op_);
    }

private:
    mutable std::mutex lock_;
    SyncOperation op_;
    std::deque<SyncOperation> recent_;  // oldest first
};

inline void PlacedItems::Note(std::string_view relativePath, const PlacedItem& item) {
    std::string key = SyncOperation::CanonicalPath(relativePath);
    std::lock_guard<std::mutex> hold(lock_);
    items_[std::move(key)] = item;
}

inline std::optional<PlacedItem> PlacedItems::Find(std::string_view relativePath) const {
    const std::string key = SyncOperation::CanonicalPath(relativePath);
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = items_.find(key);
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

inline void PlacedItems::ForgetAtOrBelow(std::string_view relativePath) {
    const std::string key = SyncOperation::CanonicalPath(relativePath);
    if (key.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(items_, [&key](const auto& item) {
        const std::string& path = item.first;
        return path.compare(0, key.size(), key) == 0 && (path.size() == key.size() || path[key.size()] == '\\');
    });
}
