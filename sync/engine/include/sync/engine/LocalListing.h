#pragma once
// The local listing: reads a folder of the sync folder, and every folder below it, into
// the Driver tree, one record per syncable entry, and records what it cannot or will not
// list as unknown (LocalUnknownSet; which items those are and why they are never taken as
// absent is told in ThreadOfDriver.h).
//
// Who calls it:
//   - the local scan thread (CThreadOfDriver): the full scan of the sync folder, and the
//     change intake's listing of a folder that appeared or must be listed anew;
//   - the reconciliation (Reconciler::listFolder, by default ListLocalFolder): a new local
//     folder met while local changes are applied to a built cycle.
// Each runs it on its own thread over a Driver tree that thread holds (the scan thread
// owns its tree; the reconciliation holds the tree lock), with its own stop owner.
//
// The disk is read only through the sync folder's EngineFs (EngineFs.h): Resolve for the
// folder asked for and List for each folder's entries, one call per folder, so no path
// leaves the sync folder or follows a link, and tests list an in-memory disk.
//
// Threads: the listings of a folder's subfolders are read ahead by helper threads (at
// most three in the whole process); they only call EngineFs::List and are joined before
// the folder's listing returns. The tree, the unknown set and the stop owner are touched
// on the calling thread only.
#include <functional>
#include <string>
#include <string_view>

#include "sync/common/TreeNode.h"
#include "sync/engine/EngineContext.h"
#include "sync/engine/EngineFs.h"

class CSyncBase;

// The local listing of the folder at the record path `folder` (on `fs`, which must be
// rooted at the sync folder) recursively under `parent`: one record per syncable entry
// (files: isFile 1, size and the time mark of the same look; folders: isFile 0), path = the entry's path below the sync
// folder as the disk spells it ('/' separators, a leading '/'), mark 0, checksum and extra
// empty. Skipped entries are recorded in `unknown` (may be null). True only when `folder`
// itself was read to its normal end and no quit or break (CheckBreak of `owner`, may be
// null) came; false too when a child of an entry's name already exists under `parent`.
// The scan, the change intake and the reconciliation's listing of a new folder all list
// this way.
bool ListLocalFolder(EngineFs& fs, LocalUnknownSet* unknown, CSyncBase* owner, std::string_view folder,
                     FileNode* parent);

// How a caller lists a new folder, with ListLocalFolder's parameters and answer; tests put
// a counting or a model listing in its place.
using LocalFolderLister = std::function<bool(EngineFs& fs, LocalUnknownSet* unknown, CSyncBase* owner,
                                             std::string_view folder, FileNode* parent)>;

// A skipped local item: its path recorded in `unknown` (may be null) as `kind`, with a
// log line telling why. `diskPath`: the path comes from the disk ('/' separators, names
// as they are there) rather than from a change record.
void RecordUnknownLocalItem(LocalUnknownSet* unknown, const std::string& relativePath, UnknownKind kind,
                            const std::string& why, int line, bool diskPath = false);
