#include "sync/net/DownloadLanding.h"

#include <cerrno>
#include <mutex>

#include "sync/net/WinHttpClient.h"

bool DownloadLanding::Begin() {
    replacesFile_ = disk_.Stamp(path_, replaced_);
    if (!disk_.MakeFolderFor(path_)) {
        const int error = errno;
        const bool refused = error == EINVAL || error == ELOOP || error == ENAMETOOLONG;
        return Failed(refused ? Step::Path : Step::Folder, error);
    }
    file_ = disk_.OpenTemporaryBeside(path_);
    if (!file_) return Failed(Step::Open, errno);
    return true;
}

bool DownloadLanding::Land(SyncOperationSlot* operation) {
    DiskStamp now;
    const bool fileNow = disk_.Stamp(path_, now);
    // Written or created by someone else meanwhile: that version stays, and the next cycle
    // sees both changes and keeps both.
    if (fileNow && (!replacesFile_ || !(now == replaced_))) return Failed(Step::Changed, 0);
    MarkOperationSent(operation);
    if (disk_.IsFolder(path_) && !disk_.SetFolderAside(path_, backup_)) {
        backup_.clear();
        return Failed(Step::Aside, errno);
    }
    // The file as the rename leaves it (the rename sets its change time): the watcher's
    // reports of it are this download's own only while the file keeps that stamp. No
    // report is judged between the rename and the note.
    std::unique_lock<std::mutex> placing;
    if (operation != nullptr) placing = operation->Placing();
    if (!disk_.PutInPlace(*file_, path_)) return Failed(Step::Place, errno);
    if (operation != nullptr) {
        DiskStamp placed;
        operation->Place(path_, disk_.Stamp(path_, placed) ? placed : DiskStamp{});
    }
    return true;
}

std::uint32_t DownloadLanding::Status() const {
    switch (step_) {
        case Step::None:
        case Step::Path: return httperr::kNone;
        case Step::Folder: return httperr::kCannotMake;
        case Step::Open: return httperr::kFileOpen;
        case Step::Changed: return httperr::kLocalFileChanged;
        case Step::Aside:
        case Step::Place: return httperr::kCannotReplace;
    }
    return httperr::kNone;
}

bool DownloadLanding::Failed(Step step, int error) {
    step_ = step;
    error_ = error;
    return false;
}
