#pragma once
// The operation a commit thread has under way, shared between the commit threads, the
// HTTP client that marks when its request was sent, and the main window.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filefacts.h"
#include "sync/common/CommonTypes.h"

// A regular file as it is on disk: identity, size, modification time and change time. A
// file the program put in place keeps its stamp until something writes it, changes its
// attributes, renames it or puts another file at its name. A tool may put the size and the
// modification time back (a copy that keeps times onto the file, a touch to another file's
// time), but no call puts the change time back; a rename sets it, so the stamp of a file
// put in place by a rename is read once the rename is done (SyncOperationSlot::Placing).
struct DiskStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const DiskStamp&) const = default;

    // The time mark of the stamp (SyncFileInfo::timeMark).
    std::uint32_t Mark() const {
        return SyncFileInfo::TimeMark(modifiedSeconds, modifiedNanoseconds, inode, changedSeconds, changedNanoseconds);
    }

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
        out.changedSeconds = facts.changedSeconds;
        out.changedNanoseconds = facts.changedNanoseconds;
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
    // there next is not the operation's, even should it get a reused identity. Costs the
    // log of the count of items plus the items forgotten.
    void ForgetAtOrBelow(std::string_view relativePath);

private:
    mutable std::mutex lock_;
    // By SyncOperation::CanonicalPath, in byte order: the items below a path are one range.
    std::map<std::string, PlacedItem, std::less<>> items_;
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
//
// Time: the slot keeps no clock. Every call that needs the time takes it from its caller
// (milliseconds of the clock the operations' times are on), as the commit threads and the
// echo filter share one.
//
// Placing: a commit thread puts a file at its name by a rename, which sets the file's
// change time; the stamp it notes is read after the rename. It holds Placing() from
// before the rename until the note is made, and the echo filter holds it while it judges a
// report, so no report is judged between the rename and the note (the report would find
// the file with a stamp not yet noted). Lock order: Placing() before the slot's own lock.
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
        std::vector<SyncOperation> out;
        Recent(out);
        return out;
    }
    // The same into `out` (its capacity reused).
    void Recent(std::vector<SyncOperation>& out) const {
        std::lock_guard<std::mutex> hold(lock_);
        out.clear();
        out.reserve(recent_.size() + 1);
        out.push_back(op_);
        out.insert(out.end(), recent_.rbegin(), recent_.rend());
    }
    // A count that changes whenever the operations change (Set, Place, PlaceItems,
    // Update): a reader that kept Recent() may keep using it while the count is the same.
    std::uint64_t Generation() const {
        std::lock_guard<std::mutex> hold(lock_);
        return generation_;
    }
    // The thread's next operation, at `nowMs`: the one under way leaves for the recent
    // ones (ending now if it had not ended), and those older than kRecentKeepMs go.
    void Set(const SyncOperation& op, std::uint64_t nowMs) {
        std::lock_guard<std::mutex> hold(lock_);
        while (!recent_.empty() &&
               (recent_.size() >= kRecentCount || recent_.front().endMs + kRecentKeepMs < nowMs)) {
            recent_.pop_front();
        }
        if (op_.opCode != 0 && op_.state != 0) {
            recent_.push_back(std::move(op_));
            if (recent_.back().state != 2) {
                recent_.back().state = 2;
                recent_.back().endMs = nowMs;
            }
        }
        op_ = op;
        ++generation_;
    }
    // Held from before a step that puts an item at its name until the item is noted as
    // the step left it, and by the echo filter while it judges one report (see above).
    // Nothing else is done while it is held: no wait for another thread.
    [[nodiscard]] std::unique_lock<std::mutex> Placing() const { return std::unique_lock<std::mutex>(placing_); }
    // Notes the file the operation has put at the record path `relativePath`, with its
    // stamp as read once it was there (under Placing() when a rename put it there).
    // DiskStamp{} for a file that could not be read: a stamp no file has, so no report for
    // that path passes as an echo.
    void Place(std::string_view relativePath, const DiskStamp& stamp) {
        std::lock_guard<std::mutex> hold(lock_);
        op_.placedPath = SyncOperation::CanonicalPath(relativePath);
        op_.placed = stamp;
        ++generation_;
    }
    // Gives the current operation a record of the items it places (PlacedItems), which
    // the thread fills as it goes.
    std::shared_ptr<PlacedItems> PlaceItems() {
        auto items = std::make_shared<PlacedItems>();
        std::lock_guard<std::mutex> hold(lock_);
        op_.placedItems = items;
        ++generation_;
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
        ++generation_;
    }

private:
    mutable std::mutex placing_;
    mutable std::mutex lock_;
    SyncOperation op_;
    std::deque<SyncOperation> recent_;  // oldest first
    std::uint64_t generation_ = 0;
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
    std::string key = SyncOperation::CanonicalPath(relativePath);
    if (key.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    items_.erase(key);
    // Below it: the keys from "key\\" up to "key]" (']' follows '\\'), and no others
    // ("key b" sorts before them, "key\\x" among them).
    key.push_back('\\');
    const auto first = items_.lower_bound(key);
    key.back() = static_cast<char>('\\' + 1);
    items_.erase(first, items_.lower_bound(key));
}
