#pragma once
// The sync program's state files, all in one XML layout (root element "Orvane"):
// - "Tracer.txt", "Server.txt", "Driver.txt": trees, one nested "fileitem" element per
//   node with the attributes iF, t, h, N, P, F ("Tracer.txt"'s root "Orvane" also keeps
//   the home folder's reference in N, and the sync folder the state was made in as
//   FolderDevice and FolderInode);
// - "UserInfo.txt": the known accounts, one "UserInfo" element each (never a password);
// - "history.txt": the finished items of the sync-details window, one "Item" each;
// - "EmptiedCloud.txt": what the guard of an emptied cloud keeps across a restart.
//
// Saves build a fresh document and write it through a temporary file that is renamed
// into place; they return their real result and leave the old file untouched on failure.
// Loads use a file only when it parses: a file that does not is kept aside by the XML
// library and counts as missing. Paths are UTF-8. None of these routines locks anything:
// callers hold the locks of the trees and lists they pass.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filefacts.h"
#include "sync/common/TreeNode.h"
#include "sync/common/UserRecord.h"
#include "sync/common/FeedLists.h"
#include "sync/engine/EmptyHome.h"

class XmlElement;
class XmlElementSink;

namespace UserRoutine {

// ------------------------------------------------------------------- tree files

// Writes the tree below `root` (the root itself is not written), paths with the separator
// of `mode` (see WriteTreeNode), and logs the label, ":" and "成功" or "失败". True when the
// file was written.
bool SaveTreeFile(const FileNode& root, const std::string& path, std::string_view label, int mode);
// Writes the synchronised state of the unified tree (see WriteTracerNode); logs
// "同步历史列表文件存储" with the result. A non-empty `homeRef`, the node reference of the
// server's home folder the state was made against, is the root element's "N" value;
// LoadTreeFile gives it back as the root record's `nodeRef` (empty for a file written
// without it).
// `folder`, the sync folder the state was made in (SyncApp::StateFolder), goes with it as
// the root element's "FolderDevice" and "FolderInode" values; LoadTreeFile gives it back.
bool SaveTracerFile(const TaskNode& root, const std::string& homeRef, const std::string& path,
                    const std::optional<plat::fs::ItemIdentity>& folder = std::nullopt);
// The same for a synchronised state kept as a tree (StateWhileHeld): each item as it
// stands in `state`, its reference and the path below the state's root.
bool SaveTracerFile(const FileNode& state, const std::string& homeRef, const std::string& path,
                    const std::optional<plat::fs::ItemIdentity>& folder = std::nullopt);

// One "fileitem" per child of `node`, recursively, appended to `parent` (the elements
// go to the sink inside its open element). Each item's path is its NodePath with '\\'
// separators when mode is 1, '/' otherwise.
int WriteTreeNode(const FileNode& node, XmlElementSink& parent, int mode);
int WriteTreeNode(const FileNode& node, XmlElement& parent, int mode);
// One "fileitem" per child of the unified-tree node that is in step (flag 1) or carries
// an update (2) or delete (3) task and has a partner: the local partner when in step or
// when the task goes from server to local, else the server partner. Values: the kind,
// the name, the partner's checksum (files only), no node reference, the partner's path
// with '\\' separators and its size. A folder's children follow; a file's never.
int WriteTracerNode(const TaskNode& node, XmlElementSink& parent);
int WriteTracerNode(const TaskNode& node, XmlElement& parent);

// Reads the child elements of `element` into new children of `node`: 1 when every one
// was taken in. A name that is already taken at its level (ignoring case) stops that
// level; a name that cannot be a path component (empty, ".", "..", holding '/', '\\' or
// a control character) is skipped with its subtree. `depth` starts at 1; levels deeper
// than kMaxTreeDepth are not read.
inline constexpr int kMaxTreeDepth = 2048;
int ReadTreeFile(const XmlElement& element, FileNode& node, int depth);

// Empties the tree, gives its root a fresh record named `rootName` and reads the file
// into it; the root element's "N" becomes the root record's `nodeRef`. False when the
// file is missing or unusable (the tree then stays empty) or not every element was taken
// in.
// With `folder` (may be null): the root element's sync folder (see SaveTracerFile), none
// for a file written without it or when the file is not read.
bool LoadTreeFile(FileNode& root, const std::string& path, const char* rootName = "Tracer",
                  std::optional<plat::fs::ItemIdentity>* folder = nullptr);

// ------------------------------------------------------------------ user list

// Writes the accounts (without passwords) and logs the label with the result.
bool SaveUserInfoList(const std::string& path, std::string_view label, const std::vector<CurrentUser>& users);
void WriteUserInfoFile(XmlElement& parent, const std::vector<CurrentUser>& users);
// Appends one record per child element; always 1.
int ReadUserInfoFile(const XmlElement& element, std::vector<CurrentUser>& users);
// Empties `users` and reads the file into it; false when the file is missing or unusable.
bool LoadUserInfoList(const std::string& path, std::vector<CurrentUser>& users);

// ---------------------------------------------------------------------- history

bool SaveHistoryFile(const std::string& path, const std::vector<SyncDoneItem>& items);
void WriteHistoryFile(XmlElement& parent, const std::vector<SyncDoneItem>& items);
// Appends one entry per child element; always 1.
int ReadHistoryFile(const XmlElement& element, std::vector<SyncDoneItem>& items);
// Appends the file's entries to `items`; false when the file is missing or unusable.
bool LoadHistoryFile(const std::string& path, std::vector<SyncDoneItem>& items);

// ---------------------------------------------------------------- emptied cloud

// "EmptiedCloud.txt", beside the account's "Tracer.txt": what the guard of an emptied or
// new home keeps across a restart (EmptyHomeGuard::Memory) for one sync folder. The root
// "Orvane" holds "Folder" (the sync folder's path), "PutBackAt" (milliseconds since 1970
// UTC, decimal) and "HoldTold" (0 or 1), one "Home" element per home put back to, its
// reference as "N", the latest last.
inline constexpr const char* kEmptiedCloudFile = "EmptiedCloud.txt";
// Writes the memory kept for `folder`; an empty memory removes the file. The real result.
bool SaveEmptiedCloudFile(const std::string& path, const std::string& folder, const EmptyHomeGuard::Memory& memory);
// Reads the memory kept for `folder` into `memory`. False, with `memory` empty, when the
// file is missing, does not parse or does not hold the values as written (it is kept aside
// then), or was kept for another folder (it is removed then).
bool LoadEmptiedCloudFile(const std::string& path, const std::string& folder, EmptyHomeGuard::Memory& memory);

// ---------------------------------------------------------------- deletes of a commit run

// "Deleted.txt", beside the account's "Tracer.txt": the items a commit run deletes or moves
// away on either side, noted before each such commit and dropped once the state is saved.
// A program killed in the middle of a run leaves the state of the run before, which still
// holds them as synchronised; read with it, they leave it (UnifiedPathsLeaveState), so
// that what the run already did is never taken for the other side's delete. One unified-tree
// path ('\\' separated) a line, '\\' and line breaks escaped ("\\\\", "\\n").
inline constexpr const char* kDeletedJournalFile = "Deleted.txt";
// Appends `unifiedPath` to the file at `path`. The real result.
bool AppendDeletedJournal(const std::string& path, const std::string& unifiedPath);
// The paths the file at `path` holds, in order (none when it is missing); a line that ends
// cut off is left out.
std::vector<std::string> LoadDeletedJournal(const std::string& path);
// The state just read into `state` leaves what the file at `path` notes (a run broken off
// before its state was saved), which is said in the log. The number of items that left.
int ForgetNotedDeletes(FileNode& state, const std::string& path);

}  // namespace UserRoutine

// The finished list of the sync-details window and its file "history.txt". The file is
// read into the list once per account: a second login of the same account reads nothing.
// When another account logs in, the list is written to the file and emptied first, so
// the entries are neither doubled nor lost. Any thread.
class SyncHistory {
public:
    explicit SyncHistory(std::string path) : path_(std::move(path)) {}

    // Reads the file into the finished list unless it was read for `account` already.
    // True when the file was read.
    bool ReadOnce(const std::string& account);
    // Writes the finished list to the file; its real result.
    bool Save();

private:
    std::mutex lock_;
    std::string path_;
    bool loaded_ = false;
    std::string account_;
};
