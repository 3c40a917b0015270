#pragma once
// The local side of one download, on the disk the caller hands in: the file it replaces is
// noted as it is when the download begins, the reply goes to a temporary file beside the
// target, and only a complete, checked reply is put in place by one rename. A user's file
// written or created meanwhile is kept, a folder in the way is set aside under a conflict
// backup name, and the temporary file is removed on every path that does not put it in
// place (when the landing is dropped).
#include <cstdint>
#include <memory>
#include <string>

#include "sync/net/TransferDisk.h"

class SyncOperationSlot;

class DownloadLanding {
public:
    // The step that failed.
    enum class Step {
        None,
        Path,     // the record path is refused (errno EINVAL, ELOOP or ENAMETOOLONG)
        Folder,   // the target's folder could not be made
        Open,     // the temporary file could not be made
        Changed,  // the local file changed during the download (kept)
        Aside,    // the folder at the target could not be set aside
        Place,    // the file could not be put in place
    };

    DownloadLanding(TransferDisk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}

    // Notes the file at the target, makes its folder and opens the temporary file.
    bool Begin();
    // The temporary file the reply's bytes go to (after Begin succeeded).
    TransferTempFile& File() { return *file_; }
    // After every byte was written, finished and checked: keeps a file changed since Begin,
    // marks `operation` sent (null: none), sets a folder in the way aside, renames the file
    // into place and notes in `operation` the file's stamp as the rename left it.
    bool Land(SyncOperationSlot* operation);

    Step FailedStep() const { return step_; }
    // The errno of the failed step (0 when it has none).
    int Error() const { return error_; }
    // The failed step's code (httperr), 0 for a refused path.
    std::uint32_t Status() const;
    // The record path a folder in the way was moved to (empty when none was).
    const std::string& Backup() const { return backup_; }

private:
    bool Failed(Step step, int error);

    TransferDisk& disk_;
    std::string path_;
    DiskStamp replaced_;
    bool replacesFile_ = false;
    std::unique_ptr<TransferTempFile> file_;
    Step step_ = Step::None;
    int error_ = 0;
    std::string backup_;
};
