/*
 * Adapts an EngineFs to the transfer layer's disk interface, forwarding each call and wrapping its
 * write and read handles as TransferTempFile and TransferSource objects. A download goes through
 * OpenTemporaryBeside, then writes and Finish on the returned temporary, then PutInPlace, which
 * moves the temporary onto the target. A temporary that was never placed is removed when it is
 * destroyed. SetFolderAside moves an existing item to a backup name built from the local time.
 */
#include "sync/engine/EngineTransferDisk.h"

#include <cerrno>

#include "platform/timetext.h"

namespace {

// The record path's folder part ("" for an item at the top of the sync folder).
std::string FolderOf(const std::string& path) {
    // Either separator counts: "a/b\\c.txt" gives "a/b", and "c.txt" gives "".
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

class EngineTempFile : public TransferTempFile {
public:
    EngineTempFile(EngineFs& fs, std::unique_ptr<EngineFs::WriteFile> file, std::string path)
        : fs_(fs), file_(std::move(file)), path_(std::move(path)) {}
    ~EngineTempFile() override {
        // Once placed, the path names the target, so nothing is removed. Otherwise the handle is
        // closed before the file is removed, and errno is restored so the caller's failure cause
        // survives the cleanup.
        if (placed_) return;
        const int saved = errno;
        file_.reset();
        fs_.RemoveFile(path_);
        errno = saved;
    }
    EngineTempFile(const EngineTempFile&) = delete;
    EngineTempFile& operator=(const EngineTempFile&) = delete;

    bool Write(const char* data, std::size_t size) override { return file_->Write(data, size); }
    bool Finish() override { return file_->Finish(); }

    const std::string& Path() const { return path_; }
    void Placed() { placed_ = true; }

private:
    EngineFs& fs_;
    std::unique_ptr<EngineFs::WriteFile> file_;
    std::string path_;
    bool placed_ = false;
};

class EngineSource : public TransferSource {
public:
    explicit EngineSource(std::unique_ptr<EngineFs::ReadFile> file) : file_(std::move(file)) {}
    std::uint64_t Size() const override { return file_->Size(); }
    std::size_t Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) override {
        return file_->Read(offset, out, capacity, windowEnded);
    }

private:
    std::unique_ptr<EngineFs::ReadFile> file_;
};

}  // namespace

bool EngineTransferDisk::MakeFolderFor(const std::string& path) { return fs_.MakeFolders(FolderOf(path)); }

std::unique_ptr<TransferTempFile> EngineTransferDisk::OpenTemporaryBeside(const std::string& path) {
    std::string temporary;
    std::unique_ptr<EngineFs::WriteFile> file = fs_.OpenTemporaryBeside(path, temporary);
    if (!file) return nullptr;
    return std::make_unique<EngineTempFile>(fs_, std::move(file), std::move(temporary));
}

bool EngineTransferDisk::Stamp(const std::string& path, DiskStamp& out) { return fs_.Stamp(path, out); }

bool EngineTransferDisk::IsFolder(const std::string& path) { return fs_.KindOf(path) == EngineFs::Kind::Folder; }

bool EngineTransferDisk::SetFolderAside(const std::string& path, std::string& backup) {
    backup = fs_.MakeBackupName(path, plat::NowLocal());
    // An empty backup name reports failure with errno cleared, so no stale errno is read as the
    // cause.
    if (backup.empty()) {
        errno = 0;
        return false;
    }
    return fs_.Move(path, backup, false);
}

bool EngineTransferDisk::PutInPlace(TransferTempFile& file, const std::string& path) {
    // Only a temporary made by OpenTemporaryBeside carries its own path, so any other
    // TransferTempFile is refused with EINVAL.
    auto* temporary = dynamic_cast<EngineTempFile*>(&file);
    if (temporary == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (!fs_.Move(temporary->Path(), path, true)) return false;
    // The temporary is marked only after the move succeeds, so a failed move still lets the
    // destructor delete it.
    temporary->Placed();
    return true;
}

std::unique_ptr<TransferSource> EngineTransferDisk::OpenForReading(const std::string& path) {
    std::unique_ptr<EngineFs::ReadFile> file = fs_.OpenForReading(path);
    if (!file) return nullptr;
    return std::make_unique<EngineSource>(std::move(file));
}
