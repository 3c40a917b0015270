#include "sync/engine/PlacedCopy.h"

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// `path` is `base` or lies below it, in the record paths' canonical form.
bool AtOrBelowPath(const std::string& path, const std::string& base) {
    const std::string p = SyncOperation::CanonicalPath(path);
    const std::string b = SyncOperation::CanonicalPath(base);
    if (b.empty()) return true;  // the root holds everything
    return p.compare(0, b.size(), b) == 0 && (p.size() == b.size() || p[b.size()] == '\\');
}

std::string Child(const std::string& folder, const std::string& name) { return folder + '/' + name; }

bool CopyInto(EngineFs& fs, const std::string& from, const std::string& to, const PlacedNote& note,
              const SyncOperationSlot* slot) {
    std::vector<EngineFs::Entry> entries;
    std::string error;
    if (!fs.List(from, entries, error)) {
        if (errno == 0) errno = EIO;
        return false;
    }
    note(to, PlacedItem::Folder());
    if (!fs.MakeFolders(to)) return false;
    DiskStamp identity;
    if (fs.Look(to, identity) == EngineFs::Kind::Folder) note(to, PlacedItem::Folder(identity.device, identity.inode));
    for (const EngineFs::Entry& entry : entries) {
        bool ok = true;
        if (entry.kind == plat::fs::Kind::File) {
            ok = CopyFileNoting(fs, Child(from, entry.name), Child(to, entry.name), note, slot);
        } else if (entry.kind == plat::fs::Kind::Directory) {
            ok = CopyInto(fs, Child(from, entry.name), Child(to, entry.name), note, slot);
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool CopyFileNoting(EngineFs& fs, const std::string& from, const std::string& to, const PlacedNote& note,
                    const SyncOperationSlot* slot) {
    // A target the disk refuses is told as such (EngineFs::LastRefusal), before anything
    // is made beside it.
    std::string disk;
    if (fs.Resolve(to, disk) != EngineFs::Refusal::None) {
        errno = EINVAL;
        return false;
    }
    std::string temporary;
    if (fs.OpenTemporaryBeside(to, temporary) == nullptr) return false;
    const auto failed = [&] {
        const int error = errno;
        fs.RemoveFile(temporary);
        errno = error;
        return false;
    };
    if (!fs.CopyFile(from, temporary)) return failed();
    std::unique_lock<std::mutex> placing;
    if (slot != nullptr) placing = slot->Placing();
    if (!fs.Move(temporary, to, true)) return failed();
    // As the rename left it. A file that cannot be looked at leaves a stamp no file has:
    // no report passes for it.
    DiskStamp stamp;
    if (!fs.Stamp(to, stamp)) stamp = DiskStamp{};
    note(to, PlacedItem::File(stamp));
    return true;
}

bool CopyTreeNoting(EngineFs& fs, const std::string& from, const std::string& to, const PlacedNote& note,
                    const SyncOperationSlot* slot) {
    if (AtOrBelowPath(to, from)) {
        errno = EINVAL;
        return false;
    }
    if (fs.KindOf(from) != EngineFs::Kind::Folder) {
        errno = ENOTDIR;
        return false;
    }
    return CopyInto(fs, from, to, note, slot);
}
