#include "sync/engine/LocalRescan.h"

#include <string>

#include "sync/common/BaseFunc.h"

namespace {

class Comparison {
public:
    Comparison(EngineFs& fs, std::vector<LocalChangeRecord>& out) : fs_(fs), out_(out) {}

    void Folder(const FileNode& known, const FileNode& listed) {
        // Items of the tree that the listing no longer holds under their own spelling.
        for (const auto& child : known.children) {
            const auto found = listed.FindChild(std::string_view(child->data->name));
            if (found != listed.children.end() && (*found)->data->name == child->data->name) continue;
            const std::string path = NodePath(child.get(), 1);
            switch (fs_.KindOf(path)) {
                case EngineFs::Kind::Missing: Add(kLocalRemoved, path); break;
                // A link or a special file in its place: the intake makes it unknown.
                case EngineFs::Kind::Other: Add(kLocalModified, path); break;
                // Skipped by the listing (it cannot be read) or made since: left alone.
                default: break;
            }
        }
        for (const auto& child : listed.children) {
            const SyncFileInfo& now = *child->data;
            const auto found = known.FindChild(std::string_view(now.name));
            if (found == known.children.end() || (*found)->data->name != now.name) {
                // New, or another spelling of a tree item that went (removed above).
                if (found == known.children.end() || fs_.KindOf(NodePath(found->get(), 1)) == EngineFs::Kind::Missing) {
                    Add(kLocalAdded, NodePath(child.get(), 1));
                }
                continue;
            }
            const SyncFileInfo& was = *(*found)->data;
            if ((was.isFile != 0) != (now.isFile != 0)) {
                Add(kLocalModified, NodePath(child.get(), 1));
            } else if (now.isFile == 0) {
                Folder(**found, *child);
            } else if (was.size != now.size || was.timeMark == 0 || was.timeMark != now.timeMark) {
                Add(kLocalModified, NodePath(child.get(), 1));
            }
        }
    }

private:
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
