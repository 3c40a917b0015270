#include "sync/app/LocalChangeFilter.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace localchange {

namespace {

// Operation codes of the commit threads' operation records.
constexpr std::uint32_t kOpCreate = 1;      // create a folder, or download a new file
constexpr std::uint32_t kOpOverwrite = 2;   // download over an existing file
constexpr std::uint32_t kOpDelete = 3;
constexpr std::uint32_t kOpMove = 4;        // move or rename
constexpr std::uint32_t kOpCopy = 5;
constexpr std::uint32_t kOpMoveNew = 6;     // move or rename to a path that did not exist

// The keys of one change, and of one operation; an empty path gives no key.
struct ChangeKeys {
    std::string r, n;
};
struct OperationKeys {
    std::string p1, p2;
    std::string parent1, parent2;  // the keys of their parent folders
    bool hasP1 = false, hasP2 = false;
};
struct Keys {
    std::string r, n, p1, p2;
    bool hasP1 = false, hasP2 = false;
};

ChangeKeys KeysOf(const LocalChangeRecord& change) {
    return ChangeKeys{Key(change.path), change.newPath.empty() ? std::string() : Key(change.newPath)};
}

OperationKeys KeysOf(const SyncOperation& op) {
    OperationKeys k;
    k.hasP1 = !op.path1.empty();
    k.hasP2 = !op.path2.empty();
    if (k.hasP1) k.p1 = Key(op.path1);
    if (k.hasP2) k.p2 = Key(op.path2);
    k.parent1 = ParentKey(k.p1);
    k.parent2 = ParentKey(k.p2);
    return k;
}

Keys MakeKeys(const LocalChangeRecord& change, const SyncOperation& op) {
    ChangeKeys c = KeysOf(change);
    OperationKeys o = KeysOf(op);
    return Keys{std::move(c.r), std::move(c.n), std::move(o.p1), std::move(o.p2), o.hasP1, o.hasP2};
}

bool Is(const std::string& key, bool has, const std::string& other) { return has && key == other; }
bool Under(const std::string& key, const std::string& base, bool hasBase) { return hasBase && AtOrBelow(key, base); }
// `parent`: the key of the parent of `path` (ParentKey).
bool IsParentOf(const std::string& key, bool hasPath, const std::string& path, const std::string& parent) {
    return hasPath && !path.empty() && key == parent;
}

}  // namespace

std::string Key(std::string_view path) { return LocalUnknownSet::Key(path); }

bool AtOrBelow(const std::string& key, const std::string& base) {
    if (base.empty()) return false;
    if (key.size() < base.size() || key.compare(0, base.size(), base) != 0) return false;
    return key.size() == base.size() || key[base.size()] == '/';
}

std::string ParentKey(const std::string& key) {
    const std::size_t slash = key.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return key.substr(0, slash);
}

namespace {

// What the disk must show for a report to be the operation's own. Nothing is dropped on
// its path and time alone: each rule below names the look that proves it.
enum class Proof {
    kNone,    // not the operation's: kept
    kPlaced,  // the item at the path is the one the operation put there, as it left it
    kGone,    // nothing is at the path: the operation removed the item or moved it away
    kFolder,  // a folder is at the path: the folder whose entries the operation changed
};

struct Claim {
    Proof proof = Proof::kNone;
    bool atNewPath = false;  // the look is at the report's new path (a rename)
};

Claim Needs(Proof proof, bool atNewPath = false) { return Claim{proof, atNewPath}; }

// The rules of the table: which reports an operation may have caused, and what the disk
// must show to prove it. A report that no rule names is the user's.
Claim ClaimOf(const LocalChangeRecord& change, const SyncOperation& op, const ChangeKeys& c,
              const OperationKeys& o) {
    const bool file = op.kind == 1;
    const std::uint32_t code = op.opCode;

    // The parent folder whose entries the operation changed. A folder's report tells only
    // that it is a folder (the intake lists nothing for it); every entry the user changed
    // in it is reported on its own and judged by its own rule.
    if (change.kind == kLocalModified) {
        if (code != kOpCopy && IsParentOf(c.r, o.hasP1, o.p1, o.parent1)) return Needs(Proof::kFolder);
        if ((code == kOpMove || code == kOpCopy || code == kOpMoveNew) && IsParentOf(c.r, o.hasP2, o.p2, o.parent2)) {
            return Needs(Proof::kFolder);
        }
    }

    switch (change.kind) {
        case kLocalAdded:
            switch (code) {
                case kOpCreate:
                    if (Is(c.r, o.hasP1, o.p1)) return Needs(Proof::kPlaced);
                    break;
                case kOpOverwrite:
                    if (file && Is(c.r, o.hasP1, o.p1)) return Needs(Proof::kPlaced);
                    break;
                case kOpMove:
                case kOpMoveNew:
                    if (Is(c.r, o.hasP2, o.p2)) return Needs(Proof::kPlaced);
                    break;
                case kOpCopy:
                    // Below a copied folder only what the copy placed, each item by its record.
                    if (file ? Is(c.r, o.hasP2, o.p2) : Under(c.r, o.p2, o.hasP2)) return Needs(Proof::kPlaced);
                    break;
                default: break;
            }
            break;
        case kLocalRemoved:
            switch (code) {
                case kOpDelete:
                    if (file ? Is(c.r, o.hasP1, o.p1) : Under(c.r, o.p1, o.hasP1)) return Needs(Proof::kGone);
                    break;
                case kOpMove:
                    if (Is(c.r, o.hasP1, o.p1)) return Needs(Proof::kGone);
                    // The file the move put over an older one.
                    if (file && Is(c.r, o.hasP2, o.p2)) return Needs(Proof::kPlaced);
                    break;
                case kOpMoveNew:
                    if (Is(c.r, o.hasP1, o.p1)) return Needs(Proof::kGone);
                    break;
                default: break;
            }
            break;
        case kLocalModified:
            switch (code) {
                case kOpCreate:
                case kOpOverwrite:
                case kOpMoveNew: {
                    const std::string& target = code == kOpMoveNew ? o.p2 : o.p1;
                    const bool has = code == kOpMoveNew ? o.hasP2 : o.hasP1;
                    if ((file || code == kOpCreate) && Is(c.r, has, target)) return Needs(Proof::kPlaced);
                    break;
                }
                case kOpDelete:
                    if (file ? Is(c.r, o.hasP1, o.p1) : Under(c.r, o.p1, o.hasP1)) return Needs(Proof::kGone);
                    break;
                case kOpMove:
                    if (file && Is(c.r, o.hasP1, o.p1)) return Needs(Proof::kGone);
                    if (file && Is(c.r, o.hasP2, o.p2)) return Needs(Proof::kPlaced);
                    break;
                case kOpCopy:
                    if (file ? Is(c.r, o.hasP2, o.p2) : Under(c.r, o.p2, o.hasP2)) return Needs(Proof::kPlaced);
                    break;
                default: break;
            }
            break;
        case kLocalRenamed:
            switch (code) {
                case kOpCreate:
                case kOpOverwrite:
                    // A download is put in place by renaming its temporary file onto the target.
                    if (file && !c.n.empty() && Is(c.n, o.hasP1, o.p1)) return Needs(Proof::kPlaced, true);
                    break;
                case kOpMove:
                case kOpMoveNew:
                    if (Is(c.r, o.hasP1, o.p1) && Is(c.n, o.hasP2, o.p2)) return Needs(Proof::kPlaced, true);
                    break;
                case kOpCopy:
                    // A copied file is put in place by renaming its temporary file onto its name.
                    if (!c.n.empty() && (file ? Is(c.n, o.hasP2, o.p2) : Under(c.n, o.p2, o.hasP2))) {
                        return Needs(Proof::kPlaced, true);
                    }
                    break;
                default: break;
            }
            break;
        default:
            break;
    }
    return {};
}

// The operation's record of the item it put at `path`: the one file it noted, or an item
// of a folder operation's record.
std::optional<PlacedItem> RecordOf(const SyncOperation& op, const std::string& path) {
    if (!op.placedPath.empty() && Key(path) == Key(op.placedPath)) return PlacedItem::File(op.placed);
    if (op.placedItems) return op.placedItems->Find(path);
    return std::nullopt;
}

bool Proven(const Claim& claim, const LocalChangeRecord& change, const SyncOperation& op, const DiskReader& read) {
    if (claim.proof == Proof::kNone || !read) return false;
    const std::string& path = claim.atNewPath ? change.newPath : change.path;
    const DiskItem now = read(path);
    switch (claim.proof) {
        case Proof::kGone: return now.kind == DiskItem::Kind::Missing;
        case Proof::kFolder: return now.kind == DiskItem::Kind::Folder;
        case Proof::kPlaced: {
            const std::optional<PlacedItem> placed = RecordOf(op, path);
            if (!placed) return false;  // nothing noted there: the user's
            if (!placed->folder) return now.kind == DiskItem::Kind::File && now.stamp == placed->stamp;
            // A folder being made has no identity yet; once made, it must be that folder.
            return now.kind == DiskItem::Kind::Folder &&
                   (placed->stamp.inode == 0 ||
                    (now.stamp.device == placed->stamp.device && now.stamp.inode == placed->stamp.inode));
        }
        default: return false;
    }
}

}  // namespace

namespace {

// The operation may have caused reports at `nowMs`: it touched the disk and ended no more
// than kEchoWindowMs ago, or has not ended.
bool MayEcho(const SyncOperation& op, std::uint64_t nowMs) {
    if (op.opCode == 0 || op.state == 0) return false;
    return !(op.state == 2 && nowMs >= op.endMs && nowMs - op.endMs > kEchoWindowMs);
}

}  // namespace

bool KeepChange(const LocalChangeRecord& change, const SyncOperation& op, std::uint64_t nowMs,
                const DiskReader& read) {
    if (!MayEcho(op, nowMs)) return true;
    return !Proven(ClaimOf(change, op, KeysOf(change), KeysOf(op)), change, op, read);
}

bool KeepChange(const LocalChangeRecord& change, const std::vector<SyncOperation>& recent, std::uint64_t nowMs,
                const DiskReader& read) {
    return std::all_of(recent.begin(), recent.end(),
                       [&](const SyncOperation& op) { return KeepChange(change, op, nowMs, read); });
}

struct EchoFilter::Known {
    SyncOperation op;
    OperationKeys keys;
};

EchoFilter::EchoFilter(const SyncOperationSlot& slot) : slot_(slot) {}
EchoFilter::~EchoFilter() = default;

bool EchoFilter::Keep(const LocalChangeRecord& change, std::uint64_t nowMs, const DiskReader& read) {
    // No report is judged between a rename that places an item and its note.
    const std::unique_lock<std::mutex> placing = slot_.Placing();
    const std::uint64_t generation = slot_.Generation();
    if (!known_ || generation != generation_) {
        std::vector<SyncOperation> recent;
        slot_.Recent(recent);
        generation_ = generation;
        known_ = true;
        ops_.resize(recent.size());
        for (std::size_t i = 0; i < recent.size(); ++i) {
            ops_[i].op = std::move(recent[i]);
            ops_[i].keys = KeysOf(ops_[i].op);
        }
    }
    std::optional<ChangeKeys> keys;  // made once, when an operation may have caused the report
    for (const Known& known : ops_) {
        if (!MayEcho(known.op, nowMs)) continue;
        if (!keys) keys = KeysOf(change);
        if (Proven(ClaimOf(change, known.op, *keys, known.keys), change, known.op, read)) return false;
    }
    return true;
}

Conflict FindConflict(const LocalChangeRecord& change, const SyncOperation& homeOp, const SyncOperation& awayOp) {
    Conflict out;
    if (homeOp.opCode != 0 && homeOp.state == 0 && !homeOp.path1.empty()) {
        out.home = Key(change.path) == Key(homeOp.path1);
    }
    if (awayOp.opCode == 0 || awayOp.state != 0) return out;

    const Keys k = MakeKeys(change, awayOp);
    // "x begins with y" of the tables, at whole components.
    const auto rUnder1 = Under(k.r, k.p1, k.hasP1);
    const auto rUnder2 = Under(k.r, k.p2, k.hasP2);
    const auto p1UnderR = k.hasP1 && AtOrBelow(k.p1, k.r);
    const auto p2UnderR = k.hasP2 && AtOrBelow(k.p2, k.r);
    const bool renamed = change.kind == kLocalRenamed && k.r != k.n;
    const auto nUnder1 = renamed && Under(k.n, k.p1, k.hasP1);
    const auto nUnder2 = renamed && Under(k.n, k.p2, k.hasP2);
    const std::uint32_t code = awayOp.opCode;

    bool hit = false;
    switch (change.kind) {
        case kLocalAdded:
            if (code == kOpDelete) hit = rUnder1;
            else if (code == kOpMove || code == kOpCopy || code == kOpMoveNew) hit = rUnder1 || rUnder2;
            break;
        case kLocalRemoved:
            if (code == kOpCreate || code == kOpOverwrite || code == kOpDelete) hit = p1UnderR;
            else if (code == kOpMove || code == kOpMoveNew) hit = rUnder2 || p1UnderR || p2UnderR;
            else if (code == kOpCopy) hit = rUnder1 || rUnder2 || p1UnderR || p2UnderR;
            break;
        case kLocalModified:
            if (code == kOpCreate || code == kOpOverwrite || code == kOpDelete) hit = p1UnderR;
            else if (code == kOpMove || code == kOpCopy || code == kOpMoveNew) {
                hit = rUnder1 || rUnder2 || p1UnderR || p2UnderR;
            }
            break;
        case kLocalRenamed:
            if (!renamed) break;
            if (code == kOpCreate || code == kOpOverwrite) hit = p1UnderR;
            else if (code == kOpDelete) hit = Is(k.n, k.hasP1, k.p1);
            else if (code == kOpMove || code == kOpMoveNew) hit = rUnder2 || p1UnderR || p2UnderR || nUnder1;
            else if (code == kOpCopy) hit = rUnder1 || rUnder2 || p1UnderR || p2UnderR || nUnder1 || nUnder2;
            break;
        default:
            break;
    }
    out.away = hit;
    return out;
}

}  // namespace localchange
