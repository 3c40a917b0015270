/*
 * Builds the failed-page rows for items the local unknown set keeps out of sync, and finds those
 * items' later changes on disk. HeldServerItems finds the server items that sit at the place of a
 * local link or special file. FailedRows turns those server items and the unknown set's not-synced
 * items into rows marked with the unsynced-item origin, which IsUnsyncedRow recognises.
 * GoneUntextualItems and FreedTwin look at the disk through EngineFs to find not-synced items that
 * have disappeared or case twins that remain.
 */
#include "sync/engine/UnsyncedItems.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "sync/common/BaseFunc.h"
#include "sync/engine/CommitThread.h"
#include "sync/engine/FailReasons.h"

namespace unsynced {

// Each link or special file is looked up at the same path in the server tree, and the server item
// there is kept only when its name is syncable; it is recorded with its server path, kind and
// size.
std::vector<HeldServerItem> HeldServerItems(const LocalUnknownSet& unknown, const FileNode& server) {
    std::vector<HeldServerItem> held;
    for (const LocalUnknownSet::Item& item : unknown.LinksAndSpecialFiles()) {
        const FileNode* found = FindFileNodeByPath(&server, 2, item.path);
        if (found == nullptr || !BaseFunc::IsSyncableName(found->data->name)) continue;
        held.push_back({NodePath(found, 2), found->data->isFile != 0, found->data->size});
    }
    return held;
}

// Local not-synced items become upload rows (bLocal 0) carrying their unknown kind's reason, and
// held server items become download rows (bLocal 1) with kLinkInPlace; every row gets the same
// commit time text.
std::vector<SyncDoneItem> FailedRows(const LocalUnknownSet& unknown, EngineFs& disk,
                                     const std::vector<HeldServerItem>& held) {
    const std::vector<LocalUnknownSet::Item> items = unknown.NotSynced();
    const std::string time = CommitTimeText();
    // Both kinds in the order of their keys, then turned round: oldest first.
    std::vector<std::pair<std::string, SyncDoneItem>> keyed;
    keyed.reserve(items.size() + held.size());
    const auto add = [&](const std::string& path, const FailReason& why, std::int64_t size, bool download) {
        SyncDoneItem row;
        // The name is what follows the last '/': "a/b.txt" gives "b.txt", and "c" gives "c"
        // because rfind returns npos and npos + 1 wraps to 0.
        row.File = path.substr(path.rfind('/') + 1);
        row.Path = path;
        row.Size = size;
        row.bLocal = download ? 1 : 0;
        row.Time = time;
        row.Reason = why.key;
        row.ReasonCode = why.code;
        row.Origin = FailedRowOrigin::kUnsyncedItem;
        // The key the unknown set keeps the item under (a '\\' of a name is no separator).
        keyed.emplace_back(LocalUnknownSet::Key(LocalUnknownSet::DiskPath(path)), std::move(row));
    };
    for (const LocalUnknownSet::Item& item : items) {
        std::uint64_t size = 0;
        // Only an item the disk reports as a file gets a size; folders and other kinds show 0.
        const bool file = disk.KindAsSpelt(item.path, &size) == EngineFs::Kind::File;
        add(item.path, UnsyncedItemReason(item.kind), file ? static_cast<std::int64_t>(size) : 0, false);
    }
    for (const HeldServerItem& item : held) {
        add(item.path, {failreason::kLinkInPlace, 0}, item.isFile ? static_cast<std::int64_t>(item.size) : 0, true);
    }
    // The sort is descending by key, and rows with equal keys fall back to descending Path, so the
    // order is the same on every call.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.Path > b.second.Path;
    });
    std::vector<SyncDoneItem> rows;
    rows.reserve(keyed.size());
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
    return rows;
}

bool IsUnsyncedRow(const SyncDoneItem& row) { return row.Origin == FailedRowOrigin::kUnsyncedItem; }

// Only file-level unknown items are checked, and only those whose path is not valid UTF-8 and
// contains no '\\'; each one the disk reports as missing at its exact spelling is returned.
std::vector<std::string> GoneUntextualItems(const LocalUnknownSet& unknown, EngineFs& disk) {
    std::vector<std::string> gone;
    for (const LocalUnknownSet::Item& item : unknown.NotSynced()) {
        if (item.kind == UnknownKind::kWholeFolder || item.kind == UnknownKind::kOtherFolder ||
            plat::IsValidUtf8(item.path) ||
            item.path.find('\\') != std::string::npos) {
            continue;
        }
        if (disk.KindAsSpelt(item.path) == EngineFs::Kind::Missing) gone.push_back(item.path);
    }
    return gone;
}

std::optional<LocalUnknownSet::Item> FreedTwin(const LocalUnknownSet& unknown, EngineFs& disk,
                                               std::string_view listedPath) {
    // The first case-clash item listed at that path that still exists on disk is returned; KindOf
    // is used here where the others use KindAsSpelt.
    for (const LocalUnknownSet::Item& item : unknown.At(listedPath)) {
        if (item.kind == UnknownKind::kCaseClash && disk.KindOf(item.path) != EngineFs::Kind::Missing) return item;
    }
    return std::nullopt;
}

}  // namespace unsynced
