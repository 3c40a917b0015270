// The end of a commit run: whether the run's own view of both sides agrees.
#include <string>
#include <string_view>

#include "sync/common/BaseFunc.h"
#include "sync/engine/Reconcile.h"
#include "ReconcileInternal.h"

using namespace reconcile;

namespace {

class ViewWalk {
public:
    ViewWalk(const LocalUnknownSet* unknown, std::string* difference)
        : unknown_(unknown != nullptr && !unknown->Empty() ? unknown : nullptr), difference_(difference) {}

    // The two folders hold alike items below them.
    bool Agree(const FileNode& local, const FileNode& server, const std::string& relPath) {
        const DigestText& localSum = local.data->checksum;
        if (!localSum.empty() && BaseFunc::EqualNoCase(localSum, server.data->checksum)) return true;
        auto l = local.children.begin();
        auto s = server.children.begin();
        while (l != local.children.end() || s != server.children.end()) {
            const FileNode* ln = l != local.children.end() ? l->get() : nullptr;
            const FileNode* sn = s != server.children.end() ? s->get() : nullptr;
            const int order = ln == nullptr   ? 1
                              : sn == nullptr ? -1
                                              : BaseFunc::CompareNoCase(ln->data->name, sn->data->name);
            if (order < 0) {
                if (!Alone(*ln, relPath, "only on the local side")) return false;
                ++l;
            } else if (order > 0) {
                if (!Alone(*sn, relPath, "only on the server")) return false;
                ++s;
            } else {
                if (!Alike(*ln, *sn, relPath)) return false;
                ++l;
                ++s;
            }
        }
        return true;
    }

private:
    // An item on one side only: alike only when it takes no part in synchronisation.
    bool Alone(const FileNode& item, const std::string& relPath, const char* what) {
        if (Skipped(item, relPath)) return true;
        return Differ(JoinRel(relPath, item.data->name), what);
    }

    // Items of one name on both sides. Whether they take part in synchronisation is looked
    // at only where they differ (or, for folders, on the way down: a name never
    // synchronised holds nothing that is), so a walk over alike items costs no look-up.
    bool Alike(const FileNode& local, const FileNode& server, const std::string& relPath) {
        const bool localFile = local.data->isFile != 0;
        if (localFile == (server.data->isFile != 0)) {
            if (!localFile) {
                if (!BaseFunc::IsSyncableName(local.data->name)) return true;
                return Agree(local, server, JoinRel(relPath, local.data->name));
            }
            const DigestText& a = local.data->checksum;
            const DigestText& b = server.data->checksum;
            if (a.empty() || b.empty() || BaseFunc::EqualNoCase(a, b)) return true;
        }
        if (Skipped(local, relPath)) return true;
        const std::string rel = JoinRel(relPath, local.data->name);
        if (localFile != (server.data->isFile != 0)) return Differ(rel, "a file on one side, a folder on the other");
        return Differ(rel, "other contents on the two sides");
    }

    // Never synchronised by its name, or at a local place the scan could not read (or
    // below one).
    bool Skipped(const FileNode& item, const std::string& relPath) const {
        if (!BaseFunc::IsSyncableName(item.data->name)) return true;
        return unknown_ != nullptr && unknown_->Covers(JoinRel(relPath, item.data->name));
    }

    bool Differ(const std::string& rel, const char* what) {
        if (difference_ != nullptr) *difference_ = "'" + LogPath(rel) + "': " + what;
        return false;
    }

    const LocalUnknownSet* unknown_;
    std::string* difference_;
};

}  // namespace

bool RunViewAgrees(const FileNode& local, const FileNode& server, const LocalUnknownSet* unknown,
                   std::string* difference) {
    return ViewWalk(unknown, difference).Agree(local, server, std::string());
}
