// Matching: a transfer whose content already exists on the receiving side becomes a move
// (reusing an item the cycle deletes there) or a copy (of an item that stays).
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <log4cpp/Category.hh>

#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/engine/Reconcile.h"
#include "ReconcileInternal.h"

using namespace reconcile;

// Records by their partners' checksums (which stay in place, unchanged, for the pass):
// sorted once, records of one checksum in walk order. Taken entries are nulled, not
// erased. One flat array instead of a tree node per record.
class MatchIndex {
public:
    using Entry = std::pair<const DigestText*, TaskNode*>;
    using Range = std::pair<std::vector<Entry>::iterator, std::vector<Entry>::iterator>;

    void Add(const DigestText& key, TaskNode* node) { entries_.emplace_back(&key, node); }
    void Seal() { std::stable_sort(entries_.begin(), entries_.end(), KeyLess); }
    bool Empty() const { return entries_.empty(); }
    Range Find(const DigestText& key) {
        return std::equal_range(entries_.begin(), entries_.end(), Entry(&key, nullptr), KeyLess);
    }

private:
    static bool KeyLess(const Entry& a, const Entry& b) { return *a.first < *b.first; }

    std::vector<Entry> entries_;
};

namespace {

using Index = MatchIndex;

struct PassSides {
    std::uint32_t direction;  // aspect of the records that transfer in this pass
    std::uint32_t receiving;  // side that receives them
    std::uint32_t sending;
};

// Bits of SyncTaskInfo::matchMark during a pass.
constexpr std::uint8_t kAboveTransfer = 1;  // a folder above a transfer of the pass
constexpr std::uint8_t kNotWhollyNew = 2;   // a folder above a record not new in the pass's direction

PassSides SidesOf(int pass) {
    return pass == 1 ? PassSides{kSideServer, kSideLocal, kSideServer} : PassSides{kSideLocal, kSideServer, kSideLocal};
}

// The two items (of two trees) stand in folders of the same path, ignoring case.
bool SameParentFolder(const FileNode* a, const FileNode* b) { return SamePathNoCase(a->parent, b->parent); }

void EraseEntry(Index& index, const DigestText& key, const TaskNode* node) {
    auto [first, last] = index.Find(key);
    for (auto it = first; it != last; ++it) {
        if (it->second == node) {
            it->second = nullptr;
            return;
        }
    }
}

}  // namespace

void Reconciler::ClearDuties(TaskNode* root) {
    for (TaskNode* n : root->Preorder()) {
        n->data->duty = 0;
        n->data->source = std::monostate{};
    }
}

void Reconciler::MatchPass(TaskNode* root, int pass) {
    const PassSides sides = SidesOf(pass);
    Index all;
    Index deletes;
    // One walk clears the marks and marks the folders above every transfer of this pass
    // (kAboveTransfer), and the folders above a record that is not new in this pass's
    // direction (kNotWhollyNew): a folder comes before everything below it, so it is
    // cleared before anything below can mark it.
    for (TaskNode* n : root->Preorder()) {
        n->data->matchMark = 0;
        const SyncTaskInfo& r = *n->data;
        const bool transfer = r.aspect == sides.direction && r.IsCreateOrUpdate();
        const bool whollyNew = r.aspect == sides.direction && r.task == kTaskNew;
        const auto markUp = [n](std::uint8_t bit) {
            for (TaskNode* p = n->parent; p != nullptr && p->parent != nullptr && (p->data->matchMark & bit) == 0;
                 p = p->parent) {
                p->data->matchMark |= bit;
            }
        };
        if (transfer) markUp(kAboveTransfer);
        if (!whollyNew) markUp(kNotWhollyNew);
    }
    for (TaskNode* n : root->Preorder()) {
        const SyncTaskInfo& r = *n->data;
        if ((r.matchMark & kAboveTransfer) != 0) continue;
        const FileNode* q = PartnerOf(r, sides.receiving);
        if (q == nullptr || q->data->checksum.empty()) continue;
        all.Add(q->data->checksum, n);
        if (r.aspect == sides.direction && r.task == kTaskDeleted) deletes.Add(q->data->checksum, n);
    }
    all.Seal();
    deletes.Seal();
    if (!all.Empty()) MatchWalk(root, pass, 0, all, deletes);
    if (!all.Empty()) MatchWalk(root, pass, 1, all, deletes);
}

void Reconciler::MatchWalk(TaskNode* node, int pass, std::uint32_t kind, Index& all, Index& deletes) {
    const PassSides sides = SidesOf(pass);
    for (const auto& child : node->children) {
        TaskNode* n = child.get();
        SyncTaskInfo& r = *n->data;
        if (r.duty == kDutyMove || r.duty == kDutyCopy) continue;
        const FileNode* sender = PartnerOf(r, sides.sending);
        // A folder is moved or copied whole, with everything below it in step afterwards:
        // only a folder that is new with everything below it is one. A folder made again
        // only to hold something new below it (the other side deleted or moved it) keeps
        // the work of its other items: those may be the very items the other side moved
        // away, and taking them along would move them both ways.
        const bool candidate = r.kind == kind && r.aspect == sides.direction && r.task == kTaskNew &&
                               sender != nullptr && !sender->data->checksum.empty() &&
                               (r.kind != 0 || (r.matchMark & kNotWhollyNew) == 0);
        if (candidate) {
            const SyncFileInfo& p = *sender->data;
            auto [first, last] = deletes.Find(p.checksum);
            for (auto it = first; it != last; ++it) {
                TaskNode* e = it->second;
                if (e == nullptr || e->data->kind != r.kind) continue;
                const FileNode* q = PartnerOf(*e->data, sides.receiving);
                if (pass == 2 && (q == nullptr || (!SameParentFolder(sender, q) &&
                                                   !BaseFunc::EqualNoCase(q->data->name, p.name)))) {
                    continue;
                }
                r.duty = kDutyMove;
                r.source = e;
                it->second = nullptr;
                if (e->data->kind == 0) {
                    for (TaskNode* below : e->Preorder()) {
                        const FileNode* bq = PartnerOf(*below->data, sides.receiving);
                        if (bq != nullptr && !bq->data->checksum.empty()) EraseEntry(deletes, bq->data->checksum, below);
                    }
                }
                break;
            }
            if (r.duty == kDutyMove) continue;
            if (!(pass == 2 && kind == 0)) {
                auto [from, to] = all.Find(p.checksum);
                for (auto it = from; it != to; ++it) {
                    TaskNode* e = it->second;
                    if (e->data->kind != r.kind) continue;
                    FileNode* q = PartnerOf(*e->data, sides.receiving);
                    if (pass == 2 && (SameParentFolder(sender, q) || !BaseFunc::EqualNoCase(q->data->name, p.name))) {
                        continue;
                    }
                    r.duty = kDutyCopy;
                    r.source = q;
                    break;
                }
                if (r.duty == kDutyCopy) continue;
            }
        }
        if (r.kind == 0) MatchWalk(n, pass, kind, all, deletes);
    }
}

namespace {

// A copy or move of the plan: its record, and where its content comes from and goes to
// (unified-tree paths, ASCII lower case, '\\' separated).
struct Relocation {
    TaskNode* node;
    bool move;
    std::string from;
    std::string to;
};

// `path` is `top` or lies below it.
bool AtOrBelowPath(std::string_view path, std::string_view top) {
    return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '\\');
}

bool Overlap(const std::string& a, const std::string& b) { return AtOrBelowPath(a, b) || AtOrBelowPath(b, a); }

}  // namespace

int Reconciler::RefuseBothWaysMoves(TaskNode* root) {
    std::vector<Relocation> up;
    std::vector<Relocation> down;
    for (TaskNode* n : root->Preorder()) {
        const SyncTaskInfo& r = *n->data;
        if (r.duty != kDutyMove && r.duty != kDutyCopy) continue;
        std::string from;
        if (const TaskNode* source = r.SourceTaskNode()) {
            from = NodePath(source, 1);
        } else if (const FileNode* source = r.SourceFileNode()) {
            from = NodePath(source, 1);
        } else {
            continue;
        }
        Relocation place{n, r.duty == kDutyMove, ToLowerString(from), ToLowerString(NodePath(n, 1))};
        if (r.aspect == kSideLocal) up.push_back(std::move(place));
        if (r.aspect == kSideServer) down.push_back(std::move(place));
    }
    if (up.empty() || down.empty()) return 0;
    // The relocations toward the server by where their content comes from: those at or
    // below a place are one range of the sorted list, those above it are found by the
    // paths of its folders. The targets of the other direction never nest (nothing inside
    // a folder moved or copied whole is matched again), so no relocation toward the
    // server lies below two of them and the search stays near linear.
    std::sort(up.begin(), up.end(), [](const Relocation& a, const Relocation& b) { return a.from < b.from; });
    std::unordered_multimap<std::string_view, const Relocation*> upByFrom;
    for (const Relocation& u : up) upByFrom.emplace(u.from, &u);
    std::vector<std::pair<Relocation*, const Relocation*>> refused;
    for (Relocation& d : down) {
        const auto crosses = [&d](const Relocation& u) { return (u.move || d.move) && Overlap(u.to, d.from); };
        // At or below the place the content comes down to.
        for (auto it = std::lower_bound(up.begin(), up.end(), d.to,
                                        [](const Relocation& a, const std::string& key) { return a.from < key; });
             it != up.end() && it->from.compare(0, d.to.size(), d.to) == 0; ++it) {
            if (AtOrBelowPath(it->from, d.to) && crosses(*it)) refused.emplace_back(&d, &*it);
        }
        // Above it.
        for (std::size_t cut = d.to.rfind('\\'); cut != std::string::npos && cut > 0; cut = d.to.rfind('\\', cut - 1)) {
            const auto [first, last] = upByFrom.equal_range(std::string_view(d.to).substr(0, cut));
            for (auto it = first; it != last; ++it) {
                if (crosses(*it->second)) refused.emplace_back(&d, it->second);
            }
        }
    }
    int count = 0;
    for (const auto& [d, u] : refused) {
        SyncLog().alert("A move planned both ways is refused: up '" + LogPath(u->from) + "' -> '" + LogPath(u->to) +
                        "', down '" + LogPath(d->from) + "' -> '" + LogPath(d->to) +
                        "'; both items are carried as plain transfers filepath:ThreadOfConform");
        for (TaskNode* n : {d->node, u->node}) {
            SyncTaskInfo& r = *n->data;
            if (r.duty == 0) continue;
            r.duty = 0;
            r.source = std::monostate{};
            ++count;
        }
    }
    return count;
}
