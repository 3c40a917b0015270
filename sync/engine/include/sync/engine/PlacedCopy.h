#pragma once
// A local copy that notes what it places before anyone can judge a report of it. The
// commit-to-local thread copies a file or a whole folder inside the sync folder; the
// directory watcher reports every item the copy makes, and the echo filter
// (LocalChangeFilter.h) drops such a report only when the disk shows the item as the copy
// noted it. A file is copied under a temporary name beside its target (a ".tmp" name,
// which synchronisation leaves alone) and renamed onto its name; the rename sets the
// file's change time, so its stamp is read and noted after the rename, with the slot's
// Placing() held from before the rename until the note is made (no report is judged in
// between). A folder is noted before it is made (no identity yet) and again with its
// identity once made. A user's file made in the copy, or a user's save over a copied file,
// however soon and whatever times it keeps, has no note or another stamp.
//
// Who calls it: CThreadOfHome's copy step, on its own thread, through its EngineFs.
#include <functional>
#include <string>

#include "sync/common/SyncOperation.h"
#include "sync/engine/EngineFs.h"

// Receives the record path of an item the copy is placing and what it will find there.
using PlacedNote = std::function<void(const std::string& relativePath, const PlacedItem& item)>;

// Copies the regular file at `from` over `to` (record paths). False, with errno set, when
// it fails; the temporary file is removed then. `slot` (may be null) is the operation's
// slot, whose Placing() is held around each rename and its note.
bool CopyFileNoting(EngineFs& fs, const std::string& from, const std::string& to, const PlacedNote& note,
                    const SyncOperationSlot* slot);

// Copies the folder tree at `from` to `to`: every folder and regular file (links and
// special files are left out), into a folder that exists already too. A target at or
// inside the source is refused. False, with errno set, at the first failure.
bool CopyTreeNoting(EngineFs& fs, const std::string& from, const std::string& to, const PlacedNote& note,
                    const SyncOperationSlot* slot);
