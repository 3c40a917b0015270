#include "sync/engine/LocalRescan.h"

#include <string>

#include "sync/common/BaseFunc.h"

namespace {

class Comparison {
public:
    Comparison(EngineFs& fs, std::vector<LocalChangeRecord>& out) : fs_(fs), out_(out) {}

    // Both trees keep a folder's children in one order (by name ignoring ASCII case): one
    // walk along both lists pairs them, each pair compared once.
    void Folder(const FileNode& known, const FileNode& listed) {
        auto k = known.children.begin();
        auto l = listed.children.begin();
        while (k != known.children.end() || l != listed.children.end()) {
            const int order = k == known.children.end()    ? 1
                              : l == listed.children.end() ? -1
                                                           : BaseFunc::CompareNoCase((*k)->data->name, (*l)->data->name);
            if (order < 0) {
                Unlisted(**k);
                ++k;
            } else if (order > 0) {
                Add(kLocalAdded, NodePath(l->get(), 1));
                ++l;
            } else {
                if ((*k)->data->name != (*l)->data->name) {
                    // Another spelling: the tree's is taken as gone only when the disk no
                    // longer knows it; the listed one is then new.
                    if (Unlisted(**k)) Add(kLocalAdded, NodePath(l->get(), 1));
                } else {
                    Pair(**k, **l);
                }
                ++k;
                ++l;
            }
        }
    }

private:
    // A tree item with no listed item of its spelling; true when it is gone from the disk.
    bool Unlisted(const FileNode& item) {
        const std::string path = NodePath(&item, 1);
        switch (fs_.KindOf(path)) {
            case EngineFs::Kind::Missing: Add(kLocalRemoved, path); return true;
            // A link or a special file in its place: the intake makes it unknown.
            case EngineFs::Kind::Other: Add(kLocalModified, path); return false;
            // Skipped by the listing (it cannot be read) or made since: left alone.
            default: return false;
        }
    }

    void Pair(const FileNode& known, const FileNode& listed) {
        const SyncFileInfo& was = *known.data;
        const SyncFileInfo& now = *listed.data;
        if ((was.isFile != 0) != (now.isFile != 0)) {
            Add(kLocalModified, NodePath(&listed, 1));
        } else if (now.isFile == 0) {
            Folder(known, listed);
        } else if (was.size != now.size || was.timeMark == 0 || was.timeMark != now.timeMark) {
            Add(kLocalModified, NodePath(&listed, 1));
        }
    }

    void Add(std::uint32_t kind, std::string path) {
        LocalChangeRecord record;
        record.kind = kind;
        record.pathKey = ToLowerString(path);
        record.path = std::move(path);
        out_.push_back(std::move(record));
    }

    EngineFs& fs_;
    std::vector<LocalChangeRecord>& out_;
};

}  // namespace

std::vector<LocalChangeRecord> LocalChangesMissed(const FileNode& tree, const FileNode& fresh, EngineFs& fs) {
    std::vector<LocalChangeRecord> out;
    Comparison(fs, out).Folder(tree, fresh);
    return out;
}
