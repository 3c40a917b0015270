#include "sync/engine/UnsyncedItems.h"

#include "platform/text.h"
#include "sync/engine/CommitThread.h"
#include "sync/engine/FailReasons.h"

namespace unsynced {

std::vector<SyncDoneItem> FailedRows(const LocalUnknownSet& unknown, EngineFs& disk) {
    const std::vector<LocalUnknownSet::Item> items = unknown.NotSynced();
    const std::string time = CommitTimeText();
    std::vector<SyncDoneItem> rows;
    rows.reserve(items.size());
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const FailReason why = UnsyncedItemReason(it->kind);
        SyncDoneItem row;
        row.File = it->path.substr(it->path.rfind('/') + 1);
        row.Path = it->path;
        std::uint64_t size = 0;
        if (disk.KindAsSpelt(it->path, &size) == EngineFs::Kind::File) row.Size = static_cast<std::int64_t>(size);
        row.Time = time;
        row.Reason = why.key;
        row.ReasonCode = why.code;
        row.Origin = FailedRowOrigin::kUnsyncedItem;
        rows.push_back(std::move(row));
    }
    return rows;
}

bool IsUnsyncedRow(const SyncDoneItem& row) { return row.Origin == FailedRowOrigin::kUnsyncedItem; }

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
    for (const LocalUnknownSet::Item& item : unknown.At(listedPath)) {
        if (item.kind == UnknownKind::kCaseClash && disk.KindOf(item.path) != EngineFs::Kind::Missing) return item;
    }
    return std::nullopt;
}

}  // namespace unsynced
