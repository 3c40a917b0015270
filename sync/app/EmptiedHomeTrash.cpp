/*
 * Moves to the trash the items listed in `covered`, walking the engine's file system down from its
 * root. Trasher keeps the list as a hash set. Folder lists one folder and skips every entry the
 * list does not name. It moves files, and folders whose whole contents are covered, in one step
 * each, and descends into folders that are only partly covered. Move turns an engine path into a
 * disk path and hands it to the caller's callback; each item ends up in the outcome's moved or
 * refused list.
 */
#include "sync/app/EmptiedHomeTrash.h"

#include <unordered_set>

namespace emptiedhome {
namespace {

class Trasher {
public:
    Trasher(EngineFs& fs, const std::vector<std::string>& covered,
            const std::function<bool(const std::string&)>& moveToTrash)
        : fs_(fs), covered_(covered.begin(), covered.end()), moveToTrash_(moveToTrash) {}

    void Folder(const std::string& path, TrashOutcome& out) {
        std::vector<EngineFs::Entry> entries;
        std::string error;
        // The root is the empty path and is listed as "/"; a root that cannot be listed is not
        // reported as refused.
        if (!fs_.List(path.empty() ? std::string_view("/") : std::string_view(path), entries, error)) {
            if (!path.empty()) out.refused.push_back(path);
            return;
        }
        for (const EngineFs::Entry& entry : entries) {
            // At the root this gives "/name", so covered entries must be written as absolute
            // engine paths such as "/a/b".
            const std::string at = path + "/" + entry.name;
            if (covered_.count(at) == 0) continue;
            // A kind other than these three records nothing, neither moved nor refused.
            const EngineFs::Kind kind = fs_.KindOf(at);
            // Example: covered {"/a", "/a/x"} with /a holding x and y, so /a is not all covered;
            // /a/x is moved alone and y stays.
            if (kind == EngineFs::Kind::File || (kind == EngineFs::Kind::Folder && AllCovered(at))) {
                Move(at, out);
            } else if (kind == EngineFs::Kind::Folder) {
                Folder(at, out);
            } else if (kind == EngineFs::Kind::Other) {
                // A link or a special file where a synchronised item was: left alone.
                out.refused.push_back(at);
            }
        }
    }

private:
    // Whether every item below the folder is one the answer covers (a real file or folder).
    bool AllCovered(const std::string& folder) {
        std::vector<EngineFs::Entry> entries;
        std::string error;
        // A folder that cannot be listed counts as not covered, so Folder descends into it, fails
        // to list it again and records it as refused.
        if (!fs_.List(folder, entries, error)) return false;
        for (const EngineFs::Entry& entry : entries) {
            const std::string at = folder + "/" + entry.name;
            if (covered_.count(at) == 0) return false;
            const EngineFs::Kind kind = fs_.KindOf(at);
            if (kind == EngineFs::Kind::Folder ? !AllCovered(at) : kind != EngineFs::Kind::File) return false;
        }
        return true;
    }

    void Move(const std::string& path, TrashOutcome& out) {
        std::string disk;
        // A refused resolution, an empty disk path and a failing callback all leave the item
        // refused.
        if (fs_.Resolve(path, disk) != EngineFs::Refusal::None || disk.empty() || !moveToTrash_(disk)) {
            out.refused.push_back(path);
            return;
        }
        out.moved.push_back(path);
    }

    EngineFs& fs_;
    const std::unordered_set<std::string> covered_;
    // Held by reference: MoveCoveredToTrash's argument outlives the temporary Trasher it builds.
    const std::function<bool(const std::string&)>& moveToTrash_;
};

}  // namespace

TrashOutcome MoveCoveredToTrash(EngineFs& fs, const std::vector<std::string>& covered,
                                const std::function<bool(const std::string& diskPath)>& moveToTrash) {
    TrashOutcome out;
    Trasher(fs, covered, moveToTrash).Folder(std::string(), out);
    return out;
}

}  // namespace emptiedhome
