#include "sync/engine/EngineContext.h"

#include <log4cpp/Category.hh>

#include "platform/fileops.h"
#include "platform/longpath.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"

std::atomic<bool> g_bNetworkUp{false};
std::atomic<std::int64_t> g_nLocalTimeOffset{0};

std::string SyncApp::SyncFolderPath() const {
    // As EngineFs::SetRoot takes it: a '\\' is part of a name, and no path means none.
    std::string utf8;
    std::string normalised;
    if (syncFolder.empty() || !UTF16toUTF8(syncFolder, utf8) || !plat::NormalizeFolderPathUtf8(utf8, normalised)) {
        return {};
    }
    return normalised;
}

namespace {

// The folder the sync folder's path leads to; the path itself when it leads to none.
std::string FollowSyncFolderPath(const std::string& path) {
    if (path.empty()) return {};
    std::string folder = plat::fs::FolderPathLeadsTo(path);
    return folder.empty() ? path : folder;
}

}  // namespace

std::string SyncApp::SyncFolderOnDisk() const {
    std::lock_guard<std::mutex> hold(folderOnDiskLock_);
    if (!folderFollowed_ || folderFollowedFor_ != syncFolder) {
        // The path is used for the first time since it changed.
        folderOnDisk_ = FollowSyncFolderPath(SyncFolderPath());
        folderFollowedFor_ = syncFolder;
        folderFollowed_ = true;
    }
    return folderOnDisk_;
}

void SyncApp::ResolveSyncFolder() {
    std::string folder = FollowSyncFolderPath(SyncFolderPath());
    std::lock_guard<std::mutex> hold(folderOnDiskLock_);
    folderOnDisk_ = std::move(folder);
    folderFollowedFor_ = syncFolder;
    folderFollowed_ = true;
}

bool SyncApp::SyncFolderPathMoved() const {
    const std::string path = SyncFolderPath();
    if (path.empty()) return false;
    return FollowSyncFolderPath(path) != SyncFolderOnDisk();
}

void SyncApp::HandOverServerListing(FileNode& listing, std::uint64_t asked) {
    // The older listing that nobody took is destroyed after the lock is let go.
    FileNode older(SyncFileInfo("Waiter"));
    {
        std::lock_guard<std::mutex> hold(waiterLock_);
        older.TakeContent(WaiterTree);
        WaiterTree.TakeContent(listing);
        waiterAsked_ = asked;
        listingWaits_ = true;
    }
    listing.SetData(SyncFileInfo("Waiter"));
}

SyncApp::ListingTake SyncApp::TakeServerListing(FileNode& into) {
    FileNode listing(SyncFileInfo("Waiter"));
    std::uint64_t asked = 0;
    {
        std::lock_guard<std::mutex> hold(waiterLock_);
        if (!listingWaits_) return listingTaken_ ? ListingTake::kTakenBefore : ListingTake::kNone;
        asked = waiterAsked_;
        listing.TakeContent(WaiterTree);
        WaiterTree.SetData(SyncFileInfo("Waiter"));
        listingWaits_ = false;
        listingTaken_ = true;
    }
    // The guard of a home found empty judges only what the server listed, by when it was
    // asked for.
    emptyHome.Listed(asked);
    into.TakeContent(listing);
    return ListingTake::kTaken;
}

void SyncApp::DropServerListing() {
    FileNode dropped(SyncFileInfo("Waiter"));
    std::lock_guard<std::mutex> hold(waiterLock_);
    dropped.TakeContent(WaiterTree);
    WaiterTree.SetData(SyncFileInfo("Waiter"));
    listingWaits_ = false;
    listingTaken_ = false;
}

bool SyncApp::ServerListingWaits() const {
    std::lock_guard<std::mutex> hold(waiterLock_);
    return listingWaits_;
}

void SyncApp::TakeLoadedState(const std::string& folderPath, const std::optional<plat::fs::ItemIdentity>& recorded) {
    // An identity of the link at the path is that of the link itself (an earlier version
    // recorded it so): the link proves nothing of the folder it leads to.
    const bool linksOwn = recorded && !folderPath.empty() && plat::fs::GetKind(folderPath) == plat::fs::Kind::Link &&
                          plat::fs::IsItemAt(folderPath, *recorded);
    if (recorded && !linksOwn) {
        SetStateFolder(recorded);
        stateFolderProven_ = true;
        return;
    }
    stateFolderProven_ = TracerTree.children.empty();
    if (TracerTree.children.empty()) return;
    SyncLog().alert(std::string("The synchronised state ") +
                    (linksOwn ? "records the link at the sync folder's path" : "records no sync folder") +
                    ": it cannot tell whether the folder is the one it was made in, so its first cycle is a "
                    "first synchronisation (nothing is deleted on either side) filepath:Tracer");
}

void SyncApp::AdoptStateFolder() {
    const std::string path = SyncFolderOnDisk();
    std::lock_guard<std::mutex> hold(stateFolderLock_);
    if (stateFolder_) {
        const std::optional<plat::fs::ItemIdentity> found = path.empty() ? std::nullopt : plat::fs::IdentityOf(path);
        if (found && *found != *stateFolder_ && plat::fs::IsSameItem(*stateFolder_, *found)) stateFolder_ = found;
        return;
    }
    // Only a folder the path leads to is taken: a folder put there later is.
    plat::fs::ItemFacts target;
    if (path.empty() || !plat::fs::StatItem(path, target) || target.kind != plat::fs::Kind::Directory) return;
    stateFolder_ = plat::fs::IdentityOf(path);
}
