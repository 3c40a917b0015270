// What a server listing says of the home folder the records were made against: the one
// judgement (ServerLoss) that the build of a cycle, the merge of a newer listing and the
// commit-to-server thread's look before a run share.
#include <string>
#include <string_view>
#include <unordered_set>

#include "sync/common/BaseFunc.h"
#include "sync/engine/Reconcile.h"
#include "ReconcileInternal.h"

using namespace reconcile;

namespace {

// The synchronised items found so far and whether the listing still holds one of them.
class HomeTally {
public:
    explicit HomeTally(const FileNode& listing) : listing_(listing) {}

    int items = 0;
    bool anyListed = false;

    // One synchronised item, with its counterpart at the same place of the listing (null
    // when there is none). An item recorded with a reference is still listed when that
    // reference is listed anywhere (a move on the server keeps it); one recorded without
    // (a state written before references were kept) when its place holds an item of the
    // same kind, a file with the same content.
    void Count(const NodeRefText& ref, std::uint32_t isFile, const DigestText& checksum, const FileNode* there) {
        ++items;
        if (anyListed) return;
        if (!ref.empty()) {
            anyListed = (there != nullptr && there->data->nodeRef == ref) || Indexed(ref);
        } else if (there != nullptr && there->data->isFile == isFile) {
            anyListed = isFile == 0 || BaseFunc::EqualNoCase(there->data->checksum, checksum);
        }
    }

    // Enough is known: an item is still listed (the home is the same whatever the count).
    bool Done() const { return anyListed; }

private:
    bool Indexed(const NodeRefText& ref) {
        if (!indexed_) {
            // Made once, on the first item that is not at its place: most listings of the
            // same home hold the first items where they were.
            Index(listing_);
            indexed_ = true;
        }
        return refs_.count(ref.str()) != 0;
    }

    void Index(const FileNode& folder) {
        for (const auto& child : folder.children) {
            if (!child->data->nodeRef.empty()) refs_.insert(child->data->nodeRef.str());
            Index(*child);
        }
    }

    const FileNode& listing_;
    bool indexed_ = false;
    std::unordered_set<std::string> refs_;
};

const FileNode* ListedChild(const FileNode* listing, const std::string& name) {
    if (listing == nullptr) return nullptr;
    const auto it = listing->FindChild(std::string_view(name));
    return it == listing->children.end() ? nullptr : it->get();
}

// The items of a synchronised state.
void TallyState(const FileNode& state, const FileNode* listing, HomeTally& tally) {
    for (const auto& child : state.children) {
        if (tally.Done()) return;
        const SyncFileInfo& r = *child->data;
        if (!BaseFunc::IsSyncableName(r.name)) continue;
        const FileNode* there = ListedChild(listing, r.name);
        tally.Count(r.nodeRef, r.isFile, r.checksum, there);
        if (r.isFile == 0) TallyState(*child, there, tally);
    }
}

// The records of a cycle that hold an item on both sides, judged by their server items.
void TallyCycle(const TaskNode& cycle, const FileNode* listing, HomeTally& tally) {
    for (const auto& child : cycle.children) {
        if (tally.Done()) return;
        const SyncTaskInfo& r = *child->data;
        if (!BaseFunc::IsSyncableName(r.name)) continue;
        const FileNode* there = ListedChild(listing, r.name);
        if (r.localPartner != nullptr && r.serverPartner != nullptr) {
            const SyncFileInfo& s = *r.serverPartner->data;
            tally.Count(s.nodeRef, s.isFile, s.checksum, there);
        }
        if (r.kind == 0) TallyCycle(*child, there, tally);
    }
}

ServerLoss Judge(const FileNode& listing, const std::string& homeRef, const HomeTally& tally, bool localMissing) {
    const std::string& listed = listing.data->nodeRef;
    if (!homeRef.empty() && !listed.empty() && homeRef != listed) return ServerLoss::kOtherHome;
    if (tally.items < 2 || tally.anyListed) return ServerLoss::kNone;
    // Two or more synchronised items and none of them listed: an empty listing of the
    // same home (unless the local folder is missing too), or any other listing, which
    // holds none of the items the records were made against, another home.
    if (!HasSyncableChild(&listing)) return localMissing ? ServerLoss::kNone : ServerLoss::kEmptyHome;
    return ServerLoss::kOtherHome;
}

}  // namespace

ServerLoss JudgeServerListing(const FileNode& listing, const FileNode& state, bool localMissing) {
    HomeTally tally(listing);
    TallyState(state, &listing, tally);
    return Judge(listing, state.data->nodeRef, tally, localMissing);
}

ServerLoss JudgeServerListing(const FileNode& listing, const TaskNode& cycle) {
    HomeTally tally(listing);
    TallyCycle(cycle, &listing, tally);
    const FileNode* cycleServer = cycle.data->serverPartner;
    return Judge(listing, cycleServer != nullptr ? cycleServer->data->nodeRef : std::string(), tally, false);
}
