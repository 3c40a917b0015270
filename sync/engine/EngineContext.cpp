#include "sync/engine/EngineContext.h"

#include "platform/longpath.h"
#include "sync/common/unicode.h"

std::atomic<bool> g_bNetworkUp{false};
std::atomic<std::int64_t> g_nLocalTimeOffset{0};

std::string SyncApp::SyncFolderOnDisk() const {
    // As EngineFs::SetRoot takes it: a '\\' is part of a name, and no path means none.
    std::string utf8;
    std::string normalised;
    if (syncFolder.empty() || !UTF16toUTF8(syncFolder, utf8) || !plat::NormalizeFolderPathUtf8(utf8, normalised)) {
        return {};
    }
    return normalised;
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

void SyncApp::AdoptStateFolder() {
    std::lock_guard<std::mutex> hold(stateFolderLock_);
    const std::string path = SyncFolderOnDisk();
    if (stateFolder_) {
        const std::optional<plat::fs::ItemIdentity> found = path.empty() ? std::nullopt : plat::fs::IdentityOf(path);
        if (found && *found != *stateFolder_ && plat::fs::IsSameItem(*stateFolder_, *found)) stateFolder_ = found;
        return;
    }
    // A file or nothing at the path is no folder to take: a folder put there later is.
    plat::fs::ItemFacts target;
    if (path.empty() || !plat::fs::StatTarget(path, target) || target.kind != plat::fs::Kind::Directory) return;
    stateFolder_ = plat::fs::IdentityOf(path);
}
