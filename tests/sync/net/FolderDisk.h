/*
 * Gives the net tests a TransferDisk over a real folder. Every record path goes through Resolve,
 * which checks each name and the steps below the root before any method touches the disk.
 * Downloads write into a Temp beside the target, and PutInPlace renames it over the target; a Temp
 * that is never renamed deletes its file when destroyed. Uploads read through FileSource, and
 * MemoryFile keeps download bytes in memory instead. Failures return false or null with errno set.
 */
#pragma once
// The net tests' local disk for transfers: a real folder, record paths resolved below it
// (each name judged, no link or file on the way), the temporary file a ".dravik-....tmp"
// beside the target and removed unless it was put in place.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/fileops.h"
#include "platform/longpath.h"
#include "platform/newfile.h"
#include "platform/timetext.h"
#include "platform/windowreader.h"
#include "sync/common/BaseFunc.h"
#include "sync/net/TransferDisk.h"

namespace nettest {

// A download file in memory: what was written and whether it was finished.
struct MemoryFile : TransferTempFile {
    // Once Finish has run, further writes fail with EBADF and leave bytes as they are.
    bool Write(const char* data, std::size_t size) override {
        if (finished) {
            errno = EBADF;
            return false;
        }
        bytes.append(data, size);
        return true;
    }
    bool Finish() override {
        finished = true;
        return true;
    }
    std::string bytes;
    bool finished = false;
};

// A file on disk read for an upload.
struct FileSource : TransferSource {
    // Returns null when the reader cannot open the path, so a caller never gets a source without
    // an open reader.
    static std::unique_ptr<FileSource> Open(const std::string& path) {
        auto source = std::make_unique<FileSource>();
        if (!source->reader.Open(path)) return nullptr;
        return source;
    }
    std::uint64_t Size() const override { return reader.Size(); }
    std::size_t Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) override {
        return reader.Read(offset, out, capacity, windowEnded);
    }
    plat::fs::WindowReader reader;
};

class FolderDisk : public TransferDisk {
public:
    explicit FolderDisk(std::string root) : root_(std::move(root)) {}

    bool MakeFolderFor(const std::string& path) override {
        std::string full;
        if (!Resolve(path, full)) return false;
        // The folder is the resolved path up to its last slash, which Resolve always puts before
        // the final name; an existing directory counts as success without creating anything.
        const std::string folder = full.substr(0, full.rfind('/'));
        return plat::fs::GetKind(folder) == plat::fs::Kind::Directory || plat::fs::MakeDirectories(folder);
    }
    std::unique_ptr<TransferTempFile> OpenTemporaryBeside(const std::string& path) override {
        std::string full;
        if (!Resolve(path, full)) return nullptr;
        char name[32];
        // The counter keeps names unique per disk: the first call gives "/.dravik-00000001.tmp",
        // the tenth "/.dravik-0000000A.tmp".
        std::snprintf(name, sizeof name, "/.dravik-%08X.tmp", ++made_);
        auto file = std::make_unique<Temp>(full.substr(0, full.rfind('/')) + name);
        // When creation fails the Temp is dropped here, and its destructor still calls remove on
        // the path.
        if (!file->file.Create(file->path)) return nullptr;
        return file;
    }
    bool Stamp(const std::string& path, DiskStamp& out) override {
        std::string full;
        return Resolve(path, full) && DiskStamp::Read(full, out);
    }
    bool IsFolder(const std::string& path) override { return KindOf(path) == plat::fs::Kind::Directory; }
    bool SetFolderAside(const std::string& path, std::string& backup) override {
        std::string full;
        if (!Resolve(path, full)) return false;
        backup = BaseFunc::MakeConflictBackupName(full, plat::NowLocal());
        // Cleared first so that an empty backup name fails with errno 0 rather than a stale value.
        errno = 0;
        return !backup.empty() && plat::fs::Move(full, backup, false);
    }
    bool PutInPlace(TransferTempFile& file, const std::string& path) override {
        std::string full;
        auto& temp = static_cast<Temp&>(file);  // every temporary file of this disk is its own
        // When resolving or renaming fails, the temporary keeps its path and is removed when
        // destroyed.
        if (!Resolve(path, full) || std::rename(temp.path.c_str(), full.c_str()) != 0) return false;
        // An empty path tells the destructor the file now belongs to the target and must stay.
        temp.path.clear();
        return true;
    }
    std::unique_ptr<TransferSource> OpenForReading(const std::string& path) override {
        std::string full;
        // Only a regular file is opened; a folder, a missing entry or a refused path gives null.
        if (!Resolve(path, full) || plat::fs::GetKind(full) != plat::fs::Kind::File) return nullptr;
        return FileSource::Open(full);
    }

private:
    struct Temp : TransferTempFile {
        explicit Temp(std::string p) : path(std::move(p)) {}
        ~Temp() override {
            if (!path.empty()) std::remove(path.c_str());
        }
        bool Write(const char* data, std::size_t size) override { return file.Write(data, size); }
        bool Finish() override { return file.Finish(); }
        std::string path;
        plat::fs::NewFile file;
    };

    plat::fs::Kind KindOf(const std::string& path) {
        std::string full;
        return Resolve(path, full) ? plat::fs::GetKind(full) : plat::fs::Kind::Missing;
    }
    // Rebuilds the path under root_ one name at a time, splitting on either slash: root "/s" and
    // "\docs\r.txt" give "/s/docs/r.txt". An empty path or any name JudgeName refuses sets EINVAL,
    // and a blocked step below the root sets ELOOP.
    bool Resolve(const std::string& path, std::string& full) {
        full = root_;
        bool any = false;
        for (std::size_t pos = 0; pos <= path.size();) {
            std::size_t end = path.find_first_of("/\\", pos);
            if (end == std::string::npos) end = path.size();
            const std::string_view name = std::string_view(path).substr(pos, end - pos);
            // Only a leading separator is skipped; an empty name anywhere else, as in "a//b" or
            // after a trailing slash, still goes to JudgeName.
            if (!(pos == 0 && name.empty())) {
                if (plat::JudgeName(name) != plat::NameRefusal::kOk) return Refused(EINVAL);
                full += '/';
                full += name;
                any = true;
            }
            pos = end + 1;
        }
        if (!any) return Refused(EINVAL);
        // Refused always returns false, so this yields true only when no blocked step is reported.
        return plat::fs::BlockedStepBelow(root_, full).empty() || Refused(ELOOP);
    }
    static bool Refused(int error) {
        errno = error;
        return false;
    }

    std::string root_;
    // Counts temporaries opened and is never reset, so names do not repeat within one disk.
    unsigned made_ = 0;
};

}  // namespace nettest
