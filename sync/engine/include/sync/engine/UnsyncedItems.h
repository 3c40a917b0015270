#pragma once
// The local items the program cannot synchronise (LocalUnknownSet::NotSynced: names the
// records cannot carry, paths too long, case twins, folders that cannot be read, the sync
// folder itself when its scan failed), and the server items that cannot come down because
// a local link or special file holds their names, as the main window names them in the
// Failed tab and notices that they went.
//
// Who calls it: the main window, on its thread: HeldServerItems and FailedRows whenever it
// settles the end of a cycle, GoneUntextualItems at its server poll while the last cycle
// ended failed. They read the unknown set (safe from any thread), the server tree under
// the caller's tree lock, and look at the disk only through the EngineFs they are given,
// rooted at the sync folder by the caller, with each item's path as the disk spells it
// (EngineFs::KindAsSpelt): nothing outside the sync folder or through a link is looked at,
// and an item whose name reads as another one in a record path ('\\' in a name) is looked
// at as itself.
//
// What is never lost: every item NotSynced names has its row, whether or not it can be
// looked at (it then shows no size), and so has every server item a link or special file
// keeps from coming down (the reconciliation leaves such an item out of the cycle, never
// downloading over the link nor through it); an item is gone only when nothing is at its
// place, never when its place cannot be looked at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/common/FeedLists.h"
#include "sync/common/TreeNode.h"
#include "sync/engine/EngineContext.h"
#include "sync/engine/EngineFs.h"

namespace unsynced {

// A server item whose local name a link or special file holds, as the server tree lists it:
// its path ('/' separators, a leading '/') and, for a file, its size.
struct HeldServerItem {
    std::string path;
    bool isFile = false;
    std::uint64_t size = 0;
    bool operator==(const HeldServerItem&) const = default;
};

// The server items at the places of the recorded links and special files
// (LocalUnknownSet::LinksAndSpecialFiles), in the order of those: the item at the link's
// path, its name matched ignoring ASCII case as the trees match names. What lies below a
// server folder held so is not listed apart: the folder stands for it. A name the
// synchronisation leaves out by rule has none. The caller holds the tree lock over
// `server` (the server tree, its root the home folder).
std::vector<HeldServerItem> HeldServerItems(const LocalUnknownSet& unknown, const FileNode& server);

// The Failed tab's rows of the items, one per item, oldest first (so that the page, which
// shows the newest at its top, reads in path order), each with its last name, its path,
// why it is not synchronised, the time text of the commit rows and its origin
// FailedRowOrigin::kUnsyncedItem. A local item's row is an upload that did not happen: a
// file shows its size on the disk; a folder, or what cannot be looked at, none. A held
// server item's row is a download that did not happen (failreason::kLinkInPlace): a file
// shows its size on the server.
std::vector<SyncDoneItem> FailedRows(const LocalUnknownSet& unknown, EngineFs& disk,
                                     const std::vector<HeldServerItem>& held = {});

// Whether a failed row is one of FailedRows' (by its origin).
bool IsUnsyncedRow(const SyncDoneItem& row);

// The items whose names are not text that are gone from the disk, with their paths as the
// disk spells them. Nothing reports that such an item went (the watch passes over a name
// that is not text), so the caller records each one's removal as the watch would have. A
// name that also holds '\\' is left out: a record path cannot carry it.
std::vector<std::string> GoneUntextualItems(const LocalUnknownSet& unknown, EngineFs& disk);

// The case twin that takes the place of the listed item at `listedPath` once that item
// went: of the twins recorded under its name (LocalUnknownSet::At), the first in byte
// order that is still on the disk. The others stay twins, of the one taken in.
std::optional<LocalUnknownSet::Item> FreedTwin(const LocalUnknownSet& unknown, EngineFs& disk,
                                               std::string_view listedPath);

}  // namespace unsynced
