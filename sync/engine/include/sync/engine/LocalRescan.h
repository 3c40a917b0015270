#pragma once
// The local rescan: a net under the directory watch. At intervals the local scan thread
// lists the whole sync folder again, as the full scan lists it (LocalListing.h), into a
// tree of its own, and compares that listing with the Driver tree that the watch's
// reports keep up to date. What the tree lacks becomes change records in the form the
// watch's reports take, queued for the cycle's normal intake, so a change the watch never
// reported reaches the reconciliation as if it had been reported.
//
// Unchanged files cost no digest: a file whose size and time mark (SyncFileInfo::timeMark:
// its modification time, change time and identity) equal its record's gives no record,
// and keeps its digest. The change time is in it because an edit may keep the size and put
// the modification time back (`cp -p` onto the file, `touch -r`), but always sets it. Only a file that differs, or whose record has no time mark, is looked at again
// (a modification record: the intake lists it anew and the hash step digests it).
//
// Who calls it: CThreadOfDriver's rescan pass, on its own thread, holding treeEditLock
// for the comparison (the listing itself runs without it). The comparison reads the disk
// only to tell a removal from an item the listing skipped (KindOf).
#include <vector>

#include "sync/common/TreeNode.h"
#include "sync/engine/EngineContext.h"
#include "sync/engine/EngineFs.h"

// The changes the Driver tree `tree` lacks against `fresh`, a listing of the same folder
// just made, in the trees' pre-order, as records with `path` and `pathKey` set (record
// paths: '\\' separators, a leading '\\') and `time` 0:
//   - an item listed now and not in the tree: added (one record for a folder and all it
//     holds, which the intake lists whole);
//   - an item of the tree that the listing did not find and that is gone from the disk:
//     removed (one record for a folder and all it held); a link or special file in its
//     place: modified (the intake makes it unknown); a file or folder that still exists
//     (the listing could not read it, or it came meanwhile) gives none;
//   - an item that changed kind, and a file whose size or time mark differ from its
//     record's or whose record has no time mark: modified.
// Names that differ only in case: the listed spelling counts; a tree item whose spelling
// is gone from the disk is removed and the listed one added.
std::vector<LocalChangeRecord> LocalChangesMissed(const FileNode& tree, const FileNode& fresh, EngineFs& fs);
