#pragma once
// The two tests a local change passes before it is queued.
//
// Echo filter: the commit-to-local thread writes into the sync folder, and the directory
// watcher reports those writes like any other change, sometimes only after the thread has
// gone on to its next operation. A report is dropped as the echo of the operation under
// way or of one the thread did just before (SyncOperationSlot keeps a few, each for a
// moment after its end) only when the disk proves it the operation's own; its path and
// time only say which operation could have caused it. Paths are compared as canonical
// keys (ASCII lower case, '/' separators, a leading '/', no trailing one) at whole
// components, so "\a b" is never taken for something below "\a". An operation that is
// only recorded (state 0) has touched nothing yet, and a download writes its target only
// by the final rename, so a user's edit during a download is always kept.
//
// The proofs, one per rule (operation against report):
//   - the item at the path is what the operation put there: a file with the stamp the
//     operation noted (identity, size, modification time and change time: a user's edit
//     that keeps the size and puts the modification time back still sets the change time,
//     which the program noted after its own rename) (SyncOperation::placedPath for the one file of a download, a file
//     copy, a move or a set-aside; SyncOperation::placedItems for every file of a copied
//     folder), a folder with the identity it noted (a folder made, moved or copied, and
//     every folder below a copied one). A report about an added, modified or renamed-to
//     item of a download, copy, move or folder creation takes this proof; an item the
//     operation did not note (a user's file made in a copied folder) or one whose stamp
//     differs (a user's save over a copied or downloaded file) is kept, however soon.
//   - nothing is at the path: a removal (or a modification report) of an item the
//     operation deleted or moved away.
//   - a folder is at the path: the modification report of the parent folder whose entries
//     the operation changed. A folder's report carries nothing else; each entry the user
//     changed there is reported on its own and judged by its own rule.
// Without a way to look at the disk, nothing is dropped.
// Conflict test: a change that meets an operation the commit threads have recorded but
// not yet sent (state 0) tells that thread to let go of the item.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/engine/EngineContext.h"

namespace localchange {

// The canonical key of a relative path (either separator).
std::string Key(std::string_view path);
// True when `key` is `base` or lies below it (whole components); false for an empty base.
bool AtOrBelow(const std::string& key, const std::string& base);
// The key of the parent folder ("" for an item directly below the root, and for "").
std::string ParentKey(const std::string& key);

// How long after its end an operation's echoes are still expected.
inline constexpr std::uint64_t kEchoWindowMs = 500;

// What is at a record path now: a regular file with its stamp, a folder with its identity
// (device and inode in `stamp`), nothing, or something else (a link, a special file, a
// path that cannot be looked at).
struct DiskItem {
    enum class Kind { Missing, File, Folder, Other };
    Kind kind = Kind::Missing;
    DiskStamp stamp;
};
// Looks at a record path (relative to the sync folder, either separator).
using DiskReader = std::function<DiskItem(const std::string& relativePath)>;

// The echo filter (ValidityCheck): true to keep the change, false when it is the echo of
// the commit-to-local thread's operation `homeOp` at time `nowMs`, as `read` shows the
// disk; without a reader every change is kept.
bool KeepChange(const LocalChangeRecord& change, const SyncOperation& homeOp, std::uint64_t nowMs,
                const DiskReader& read = {});
// The same against the thread's recent operations (SyncOperationSlot::Recent: the one under
// way and those it did just before): the change is kept unless one of them takes it for its
// own echo. The watcher may report the program's own change only once the thread has gone
// on to its next operation; the user's change beside them is still kept.
bool KeepChange(const LocalChangeRecord& change, const std::vector<SyncOperation>& recent, std::uint64_t nowMs,
                const DiskReader& read = {});

// The echo filter of one reporting thread over a slot's recent operations (the change
// under way and those before it): KeepChange against them, with the slot's Placing() held
// while the report is judged, so no report is judged between a rename that places an item
// and its note. The operations and their keys are taken anew only when the slot changed
// (SyncOperationSlot::Generation), not at every report, and a report's keys are made once
// and only when an operation may have caused it. One per thread; the slot must outlive it.
class EchoFilter {
public:
    explicit EchoFilter(const SyncOperationSlot& slot);
    ~EchoFilter();
    EchoFilter(const EchoFilter&) = delete;
    EchoFilter& operator=(const EchoFilter&) = delete;

    bool Keep(const LocalChangeRecord& change, std::uint64_t nowMs, const DiskReader& read);

private:
    struct Known;
    const SyncOperationSlot& slot_;
    std::vector<Known> ops_;
    std::uint64_t generation_ = 0;
    bool known_ = false;
};

// The conflict test (ConflictCheck): which commit thread's recorded operation the change
// touches.
struct Conflict {
    bool home = false;
    bool away = false;

    bool operator==(const Conflict&) const = default;
};
Conflict FindConflict(const LocalChangeRecord& change, const SyncOperation& homeOp, const SyncOperation& awayOp);

}  // namespace localchange
