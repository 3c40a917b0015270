#pragma once
// The local disk of the web transfers, over the sync folder's EngineFs: every path a
// transfer names is resolved there, by its one resolver, and a download's temporary file is
// removed unless it was put in place.
#include <memory>
#include <string>

#include "sync/engine/EngineFs.h"
#include "sync/net/TransferDisk.h"

class EngineTransferDisk : public TransferDisk {
public:
    explicit EngineTransferDisk(EngineFs& fs) : fs_(fs) {}

    bool MakeFolderFor(const std::string& path) override;
    std::unique_ptr<TransferTempFile> OpenTemporaryBeside(const std::string& path) override;
    bool Stamp(const std::string& path, DiskStamp& out) override;
    bool IsFolder(const std::string& path) override;
    bool SetFolderAside(const std::string& path, std::string& backup) override;
    bool PutInPlace(TransferTempFile& file, const std::string& path) override;
    std::unique_ptr<TransferSource> OpenForReading(const std::string& path) override;

private:
    EngineFs& fs_;
};
