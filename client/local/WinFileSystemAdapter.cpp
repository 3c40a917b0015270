/*
 * Maps the client's local file-system interface onto native paths and the platform helpers. Each
 * method that takes a path first converts it with WinFileSystem::ToNativePath and reports failure
 * (0 or false) when that fails, then hands the native path to WinFileSystem or plat::fs. Watching
 * wraps every caller handler in a CWinWatchDirHandle, which converts each reported path back with
 * ToUtf8Path before calling the handler. The adapter owns those wrappers in wrappers_ under
 * watchMutex_ while the watch service holds plain pointers to them, so a wrapper may only be freed
 * after Unwatch of its folder. Opening a file goes through an AssociationProvider, falling back to
 * the process-wide default.
 */
#include "client/local/WinFileSystemAdapter.h"

#include <filesystem>
#include <new>
#include <sstream>
#include <system_error>

#include "client/core/ClientLog.h"
#include "client/local/LocalSystem.h"
#include "client/local/WinFileIO.h"
#include "client/local/WinFileSystem.h"
#include "platform/clock.h"
#include "platform/fileops.h"
#include "platform/longpath.h"

// The folder is kept in native form, the same string later passed to Watch and Unwatch and
// compared when wrappers are dropped.
CWinWatchDirHandle::CWinWatchDirHandle(CWatchDirHandle* handler, std::string folder)
    : handler_(handler), folder_(std::move(folder)) {}

// An event whose path cannot be converted is dropped without telling the handler; the same holds
// for the other events below.
void CWinWatchDirHandle::OnAdded(const std::string& path) {
    std::string utf8;
    if (WinFileSystem::ToUtf8Path(path, utf8)) handler_->On_FileAdded(utf8);
}

void CWinWatchDirHandle::OnRemoved(const std::string& path) {
    std::string utf8;
    if (WinFileSystem::ToUtf8Path(path, utf8)) handler_->On_FileRemoved(utf8);
}

void CWinWatchDirHandle::OnModified(const std::string& path) {
    std::string utf8;
    if (WinFileSystem::ToUtf8Path(path, utf8)) handler_->On_FileModified(utf8);
}

// If the new name cannot be converted, the rename is dropped. If only the old name fails, the
// handler still learns of the file through an addition under its new name.
void CWinWatchDirHandle::OnRenamed(const std::string& oldPath, const std::string& newPath) {
    std::string newUtf8;
    if (!WinFileSystem::ToUtf8Path(newPath, newUtf8)) return;
    std::string oldUtf8;
    if (!WinFileSystem::ToUtf8Path(oldPath, oldUtf8)) {
        OnAdded(newPath);
        return;
    }
    handler_->On_FileNameChanged(oldUtf8, newUtf8);
}

// The error code is not passed on; the handler only receives the folder.
void CWinWatchDirHandle::OnError(int code, const std::string& folder) {
    std::string utf8;
    if (WinFileSystem::ToUtf8Path(folder, utf8)) handler_->On_WatchError(utf8);
}

// A null provider selects DefaultAssociationProvider(), so associations_ is never null afterwards.
WinFileSystemAdapter::WinFileSystemAdapter(DirectoryWatchService* watcher, AssociationProvider* associations)
    : watcher_(watcher), associations_(associations ? associations : &DefaultAssociationProvider()) {}

// Every folder is unwatched before the wrappers are cleared, so the service stops calling into
// them before they are destroyed.
WinFileSystemAdapter::~WinFileSystemAdapter() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    for (const auto& wrapper : wrappers_) {
        if (watcher_ != nullptr) watcher_->Unwatch(wrapper->Folder());
    }
    wrappers_.clear();
}

// isDirectory is written only when the path exists: kLocalAttrDirectory for a directory, 0 for
// anything else. It is left untouched when false is returned.
bool WinFileSystemAdapter::Exists(const std::string& path, int& isDirectory) {
    std::string native;
    if (!WinFileSystem::ToNativePath(path, native)) return false;
    const plat::fs::Kind kind = plat::fs::GetKind(native);
    if (kind == plat::fs::Kind::Missing) return false;
    isDirectory = kind == plat::fs::Kind::Directory ? static_cast<int>(kLocalAttrDirectory) : 0;
    return true;
}

int WinFileSystemAdapter::CreateDirectory(const std::string& path) {
    std::string native;
    return WinFileSystem::ToNativePath(path, native) ? WinFileSystem::CreateDirectoryRecursive(native) : 0;
}

int WinFileSystemAdapter::CreateNewDirectory(const std::string& path) {
    std::string native;
    if (!WinFileSystem::ToNativePath(path, native)) return 0;
    // One mkdir: it fails on anything that stands there, a link included, never follows it.
    std::error_code ec;
    if (std::filesystem::create_directory(native, ec)) return 1;
    // After a failed mkdir, a second check separates "something already stands there"
    // (kLocalMoveTargetExists) from any other failure (0).
    return plat::fs::GetKind(native) != plat::fs::Kind::Missing ? kLocalMoveTargetExists : 0;
}

int WinFileSystemAdapter::CopyDirectory(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!WinFileSystem::ToNativePath(from, a) || !WinFileSystem::ToNativePath(to, b)) return 0;
    return WinFileSystem::CopyDirectoryRecursive(a, b);
}

// Only 1 or 0 is returned; unlike MoveFileNoReplace, an occupied target is not reported
// separately.
int WinFileSystemAdapter::MoveDirectory(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!WinFileSystem::ToNativePath(from, a) || !WinFileSystem::ToNativePath(to, b)) return 0;
    return plat::fs::Move(a, b, false) ? 1 : 0;
}

int WinFileSystemAdapter::DeleteDirectory(const std::string& path) {
    std::string native;
    return WinFileSystem::ToNativePath(path, native) ? WinFileSystem::DeleteDirectoryRecursive(native) : 0;
}

int WinFileSystemAdapter::CreateFileWithSize(const std::string& path, std::int64_t size) {
    std::string native;
    return WinFileSystem::ToNativePath(path, native) ? WinFileSystem::CreateFileWithSize(native, size) : 0;
}

int WinFileSystemAdapter::CopyFile(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!WinFileSystem::ToNativePath(from, a) || !WinFileSystem::ToNativePath(to, b)) return 0;
    return plat::fs::CopyFile(a, b, true) ? 1 : 0;
}

int WinFileSystemAdapter::MoveFile(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!WinFileSystem::ToNativePath(from, a) || !WinFileSystem::ToNativePath(to, b)) return 0;
    return plat::fs::Move(a, b, true) ? 1 : 0;
}

// Directories are refused here. A failed move whose target exists afterwards yields
// kLocalMoveTargetExists, any other failure 0.
int WinFileSystemAdapter::MoveFileNoReplace(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!WinFileSystem::ToNativePath(from, a) || !WinFileSystem::ToNativePath(to, b)) return 0;
    if (plat::fs::GetKind(a) == plat::fs::Kind::Directory) return 0;
    if (plat::fs::Move(a, b, false)) return 1;
    return plat::fs::GetKind(b) != plat::fs::Kind::Missing ? kLocalMoveTargetExists : 0;
}

// A path that is already missing counts as deleted (1), and a directory is refused (0); everything
// else is removed.
int WinFileSystemAdapter::DeleteFile(const std::string& path) {
    std::string native;
    if (!WinFileSystem::ToNativePath(path, native)) return 0;
    switch (plat::fs::GetKind(native)) {
        case plat::fs::Kind::Missing:
            return 1;
        case plat::fs::Kind::Directory:
            return 0;
        default:
            return plat::fs::RemoveFile(native) ? 1 : 0;
    }
}

// A failed conversion yields 0, while FileSize's UINT64_MAX result is mapped to -1.
std::int64_t WinFileSystemAdapter::GetFileSize(const std::string& path) {
    std::string native;
    if (!WinFileSystem::ToNativePath(path, native)) return 0;
    const std::uint64_t size = plat::fs::FileSize(native);
    return size == UINT64_MAX ? -1 : static_cast<std::int64_t>(size);
}

// A folder that is already watched returns 1 without a new wrapper, so the handler registered
// first keeps receiving its events. The wrapper is kept only when Watch succeeds; otherwise the
// unique_ptr frees it on return.
int WinFileSystemAdapter::StartWatchDirectory(const std::string& folder, CWatchDirHandle* handler) {
    std::string native;
    if (handler == nullptr || !WinFileSystem::ToNativePath(folder, native)) return 0;
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (watcher_ == nullptr) return 0;
    if (watcher_->IsWatching(native)) return 1;
    auto wrapper = std::make_unique<CWinWatchDirHandle>(handler, native);
    LogClientInfo("<winFileSystem>StartWatchDirectory, Starting...");
    const bool ok = watcher_->Watch(native, wrapper.get());
    LogClientInfo(std::string("<winFileSystem>StartWatchDirectory, Starting...") +
                  (ok ? ", start success" : ", start failed"));
    if (!ok) return 0;
    wrappers_.push_back(std::move(wrapper));
    return 1;
}

// Returns 1 when there is nothing to stop (no service or no watch). Returns 0 only when Unwatch
// fails, in which case the wrappers stay alive.
int WinFileSystemAdapter::StopWatchDirectory(const std::string& folder) {
    std::string native;
    if (!WinFileSystem::ToNativePath(folder, native)) return 0;
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (watcher_ == nullptr || !watcher_->IsWatching(native)) return 1;
    if (!watcher_->Unwatch(native)) return 0;
    // Only once the watcher has let go may the wrappers of the folder die.
    std::erase_if(wrappers_, [&](const auto& wrapper) { return wrapper->Folder() == native; });
    return 1;
}

bool WinFileSystemAdapter::GetFileInfo(const std::string& path, LocalFileItem& item) {
    std::string native;
    return WinFileSystem::ToNativePath(path, native) && WinFileSystem::GetFileInfo(native, item);
}

bool WinFileSystemAdapter::ListDirectory(const std::string& folder, std::vector<LocalFileItem>& items) {
    // Cleared first, so a failed conversion or listing leaves an empty list.
    items.clear();
    std::string native;
    return WinFileSystem::ToNativePath(folder, native) && WinFileSystem::ListDirectory(native, items);
}

bool WinFileSystemAdapter::GetDirectoryTree(const std::string& path, LocalFileTree& node, int depth) {
    std::string native;
    return WinFileSystem::ToNativePath(path, native) && WinFileSystem::GetDirectoryTree(native, node, depth);
}

bool WinFileSystemAdapter::GetFileMD5(const std::string& path, std::string& md5) {
    std::string native;
    return WinFileSystem::ToNativePath(path, native) && WinFileSystem::GetFileMD5(native, md5);
}

std::int64_t WinFileSystemAdapter::GetTickTime() { return static_cast<std::int64_t>(plat::SteadyMilliseconds()); }

// Returns null when allocation fails; the object must go back through ReleaseFileIO.
CLocalFileIO* WinFileSystemAdapter::CreateFileIO() { return new (std::nothrow) CWinFileIO(); }

// Tolerates a null pointer and nulls the caller's pointer, so a second release does nothing.
void WinFileSystemAdapter::ReleaseFileIO(CLocalFileIO** io) {
    if (io == nullptr || *io == nullptr) return;
    delete *io;
    *io = nullptr;
}

std::string WinFileSystemAdapter::GetShortcutExtension() { return ".desktop"; }

bool WinFileSystemAdapter::IsFileInUse(const std::string& path) {
    std::string native;
    return WinFileSystem::ToNativePath(path, native) && localsys::IsLockedByOther(native);
}

// Returns 0 for a failed conversion, a successful start, a finished wait, or a single-instance
// program already running; 1 when no association is known or a chooser was offered; 2 when the
// start fails. Only a dot after the last slash starts an extension: "/a/c.TXT" gives ".TXT",
// "/a.b/c" gives none. With no slash at all, slash is npos, so no extension is found.
int WinFileSystemAdapter::OpenWithApplication(const std::string& path, const std::atomic<bool>* stop, bool wait) {
    std::string native;
    if (!WinFileSystem::ToNativePath(path, native)) return 0;
    const std::size_t slash = native.find_last_of('/');
    const std::size_t dot = native.find_last_of('.');
    const std::string extension = dot != std::string::npos && dot > slash ? native.substr(dot) : std::string();

    FileAssociation app;
    if (!associations_->Query(extension, app)) return 1;
    if (!app.isExe) {
        associations_->OfferChooser(native);
        return 1;
    }
    // For single-instance document types, a program that is already running gets a notice instead
    // of a second launch.
    if (IsSingleInstanceDocumentType(extension) && associations_->IsProgramRunning(app.executable) != 0) {
        associations_->ShowAlreadyRunning(app.friendlyAppName);
        return 0;
    }
    int processId = 0;
    if (!associations_->Start(extension, native, wait, processId)) return 2;
    if (!wait) return 0;
    // Polls in 50 ms steps. 0 ends the loop as exited, 258 keeps waiting, and any other result
    // ends the loop. Between polls a set stop flag abandons the process and returns.
    for (;;) {
        const int r = associations_->WaitForExit(processId, 50);
        if (r == 0) {
            std::ostringstream line;
            line << "<WinFileSystem>The online Edit Application has quit. PID=" << processId
                 << ", TID=" << processId;
            LogClientInfo(line.str());
            break;
        }
        if (r != 258) break;
        if (stop != nullptr && stop->load()) {
            associations_->Abandon(processId);
            break;
        }
    }
    return 0;
}

bool WinFileSystemAdapter::GetAssociatedApplication(const std::string& extension, FileAssociation& association) {
    // Reset first, so a failed query leaves a default association rather than stale values.
    association = FileAssociation();
    return associations_->Query(extension, association);
}

bool WinFileSystemAdapter::SetReadOnly(const std::string& path, bool readOnly) {
    std::string native;
    // Only a helper result of exactly 1 counts as success.
    return WinFileSystem::ToNativePath(path, native) && WinFileSystem::SetReadOnly(native, readOnly) == 1;
}

// Trailing slashes are trimmed (a lone "/" is kept), then the path must start with the root plus
// "/" and be longer than that prefix. For folder "/data/", "/data/x" is below, while "/data" and
// "/database/x" are not; a root of "/" uses "/" as its prefix.
bool IsLocalPathBelow(const std::string& folder, const std::string& path) {
    std::string root, inner;
    if (!WinFileSystem::ToNativePath(folder, root) || !WinFileSystem::ToNativePath(path, inner)) return false;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    while (inner.size() > 1 && inner.back() == '/') inner.pop_back();
    const std::string prefix = root == "/" ? root : root + "/";
    return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0;
}

// An empty result means the path is acceptable. Both raw paths are checked with PathProblemUtf8
// first, then containment, then BlockedStepBelow on the native forms for a link or file in the
// way.
std::string LocalPathBelowProblem(const std::string& folder, const std::string& path) {
    std::string root, inner;
    for (const std::string* p : {&folder, &path}) {
        const std::string problem = plat::PathProblemUtf8(*p);
        if (!problem.empty()) return problem;
    }
    if (!IsLocalPathBelow(folder, path) || !WinFileSystem::ToNativePath(folder, root) ||
        !WinFileSystem::ToNativePath(path, inner)) {
        return "the local path would leave its folder";
    }
    const std::string blocked = plat::fs::BlockedStepBelow(root, inner);
    if (!blocked.empty()) return "a link or a file stands on the way: " + blocked;
    return {};
}
