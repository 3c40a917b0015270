#pragma once
// What a transfer needs of the local disk. The net layer never reaches the disk itself: the
// caller hands a TransferDisk to each transfer (the engine's one sits on the sync folder's
// file system), and every path given to it is a record path below the sync folder. A disk
// is passed by reference to one call and must outlive it; its calls run on the thread that
// performs the transfer. Failures set errno.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sync/common/SyncOperation.h"

// A download's temporary file, written from its beginning. Removed when dropped, unless it
// was put in place.
class TransferTempFile {
public:
    virtual ~TransferTempFile() = default;
    // Appends all `size` bytes; false (errno set) when they could not be written.
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Flushes the written bytes to the disk and closes the file; false (errno set) when that
    // failed.
    virtual bool Finish() = 0;
};

// A file read for an upload, one window after the other; it must keep the size it had
// when it was opened.
class TransferSource {
public:
    virtual ~TransferSource() = default;
    // The file's size when it was opened (never 0).
    virtual std::uint64_t Size() const = 0;
    // Copies up to `capacity` bytes from `offset`, never past the end of the window that
    // holds it; `windowEnded` tells that the copy reached that end. A request sent again
    // reads from the start again. 0 when
    // the file cannot supply them (it no longer has its size, or a read failed).
    virtual std::size_t Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) = 0;
};

class TransferDisk {
public:
    virtual ~TransferDisk() = default;

    // Makes every missing folder above the record path; true when its folder exists.
    virtual bool MakeFolderFor(const std::string& path) = 0;
    // A new temporary file in the folder of the record path, under a name that keeps it out
    // of synchronisation; null (errno set) when it cannot be made.
    virtual std::unique_ptr<TransferTempFile> OpenTemporaryBeside(const std::string& path) = 0;
    // The stamp of the regular file at the record path; false when none is there.
    virtual bool Stamp(const std::string& path, DiskStamp& out) = 0;
    // True when a real folder stands at the record path.
    virtual bool IsFolder(const std::string& path) = 0;
    // Moves the folder at the record path aside under a free conflict backup name (beside it);
    // the backup's record path goes to `backup`. False (errno set; 0 when no free name was
    // found) when it stays.
    virtual bool SetFolderAside(const std::string& path, std::string& backup) = 0;
    // Renames the finished temporary file over the record path (a file there is replaced,
    // a folder never); false (errno set) when it could not.
    virtual bool PutInPlace(TransferTempFile& file, const std::string& path) = 0;
    // Opens the non-empty regular file at the record path for reading; null when it cannot.
    virtual std::unique_ptr<TransferSource> OpenForReading(const std::string& path) = 0;
};
