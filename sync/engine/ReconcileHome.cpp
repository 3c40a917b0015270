// What a server listing says of the home folder the records were made against: the one
// judgement (ServerLoss) that the build of a cycle, the merge of a newer listing and the
// commit-to-server thread's look before a run share.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/clock.h"
#include "sync/common/BaseFunc.h"
#include "sync/engine/Reconcile.h"
#include "ReconcileInternal.h"

using namespace reconcile;

namespace {

// The synchronised items found so far and whether the listing still holds one of them.
class HomeTally {
public:
    // How an item recorded without a reference (a state written before references were
    // kept) is judged: never listed (a place proves nothing of the home: a new home commonly
    // holds a welcome file and default folders), or listed when its place holds a file of
    // the same content (kFilesByPlace) or an item of the same kind with that (kItemsByPlace).
    enum class Place { kProvesNothing, kFilesByPlace, kItemsByPlace };

    HomeTally(const FileNode& listing, Place place) : listing_(listing), place_(place) {}

    int items = 0;
    int referenced = 0;  // items recorded with a reference
    bool anyListed = false;

    // One synchronised item, with its counterpart at the same place of the listing (null
    // when there is none). An item recorded with a reference is still listed when that
    // reference is listed anywhere (a move on the server keeps it).
    void Count(const NodeRefText& ref, std::uint32_t isFile, const DigestText& checksum, const FileNode* there) {
        ++items;
        if (!ref.empty()) ++referenced;
        if (anyListed) return;
        if (!ref.empty()) {
            anyListed = (there != nullptr && there->data->nodeRef == ref) || Indexed(ref);
        } else if (place_ != Place::kProvesNothing && there != nullptr && there->data->isFile == isFile) {
            anyListed = isFile != 0 ? BaseFunc::EqualNoCase(there->data->checksum, checksum)
                                    : place_ == Place::kItemsByPlace;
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
    const Place place_;
    bool indexed_ = false;
    std::unordered_set<std::string> refs_;
};

const FileNode* ListedChild(const FileNode* listing, const std::string& name) {
    if (listing == nullptr) return nullptr;
    const auto it = listing->FindChild(std::string_view(name));
    return it == listing->children.end() ? nullptr : it->get();
}

// The items of a synchronised state (`all`: every one, not only until one is listed).
void TallyState(const FileNode& state, const FileNode* listing, HomeTally& tally, bool all) {
    for (const auto& child : state.children) {
        if (tally.Done() && !all) return;
        if (all && tally.referenced > 0) return;
        const SyncFileInfo& r = *child->data;
        if (!BaseFunc::IsSyncableName(r.name)) continue;
        const FileNode* there = ListedChild(listing, r.name);
        tally.Count(r.nodeRef, r.isFile, r.checksum, there);
        if (r.isFile == 0) TallyState(*child, there, tally, all);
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
    // Synchronised items and no reference at all (neither the home's nor an item's): a
    // state written before references were kept, which nothing of the listing can tie to
    // this home. Another home: a first synchronisation, nothing deleted on either side; the
    // state saved after it carries the references.
    if (homeRef.empty() && tally.items > 0 && tally.referenced == 0) return ServerLoss::kOtherHome;
    if (tally.items < 2 || tally.anyListed) return ServerLoss::kNone;
    // Two or more synchronised items and none of them listed: an empty listing of the
    // same home (unless the local folder is missing too), or any other listing, which
    // holds none of the items the records were made against, another home. Items recorded
    // without references (a state written when only the home's was kept) cannot be found
    // in the listing: there the home's reference, the same as listed, proves the home.
    if (!HasSyncableChild(&listing)) return localMissing ? ServerLoss::kNone : ServerLoss::kEmptyHome;
    if (tally.referenced == 0 && !homeRef.empty() && homeRef == listed) return ServerLoss::kNone;
    return ServerLoss::kOtherHome;
}

}  // namespace

ServerLoss JudgeServerListing(const FileNode& listing, const FileNode& state, bool localMissing) {
    HomeTally tally(listing, HomeTally::Place::kProvesNothing);
    TallyState(state, &listing, tally, false);
    return Judge(listing, state.data->nodeRef, tally, localMissing);
}

bool StateWithoutReferences(const FileNode& state) {
    if (!state.data->nodeRef.empty()) return false;
    HomeTally tally(state, HomeTally::Place::kProvesNothing);
    TallyState(state, nullptr, tally, true);
    return tally.items > 0 && tally.referenced == 0;
}

bool ListsAnyInPlace(const FileNode& listing, const FileNode& state) {
    HomeTally tally(listing, HomeTally::Place::kItemsByPlace);
    TallyState(state, &listing, tally, false);
    return tally.anyListed;
}

ServerLoss JudgeServerListing(const FileNode& listing, const TaskNode& cycle) {
    HomeTally tally(listing, HomeTally::Place::kProvesNothing);
    TallyCycle(cycle, &listing, tally);
    const FileNode* cycleServer = cycle.data->serverPartner;
    return Judge(listing, cycleServer != nullptr ? cycleServer->data->nodeRef : std::string(), tally, false);
}

// ---------------------------------------------------------------------------------------
// The home listed empty across cycles

namespace {

// Whether the listing holds one of the items of `state` again. A folder without a
// reference tells nothing by its place here: one is made anew on the server for the new
// local items that go up while the items are held.
bool ListsAnyOf(const FileNode& listing, const FileNode& state) {
    HomeTally tally(listing, HomeTally::Place::kFilesByPlace);
    TallyState(state, &listing, tally, false);
    return tally.anyListed;
}

// The items of `more` that `into` does not hold yet, added to it (a folder held in both
// gains what it lacks).
void AddMissing(FileNode& into, const FileNode& more) {
    for (const auto& child : more.children) {
        const auto there = into.FindChild(std::string_view(child->data->name));
        if (there == into.children.end()) {
            into.InsertSubtree(*child);
        } else if (child->data->isFile == 0 && (*there)->data->isFile == 0) {
            AddMissing(**there, *child);
        }
    }
}

// The item at the '/' path `path` (beginning with '/') into `into`, with the folders on
// the way; `folder`: the item itself is a folder.
void AddPath(FileNode& into, const std::string& path, bool folder) {
    FileNode* at = &into;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t cut = path.find('/', start);
        const bool last = cut == std::string::npos;
        const std::string name = path.substr(start, last ? std::string::npos : cut - start);
        if (name.empty()) return;
        const auto there = at->FindChild(std::string_view(name));
        if (there != at->children.end()) {
            at = there->get();
        } else {
            SyncFileInfo item(name);
            item.isFile = last && !folder ? 1 : 0;
            at = at->InsertChild(item).Node();
            if (at == nullptr) return;
        }
        if (last) return;
        start = cut + 1;
    }
}

// The items of `state` that stand where `putBack` has an item of the same kind: the
// put-back items as they went up (with the references the server gave them).
void PutBackPart(const FileNode& state, const FileNode& putBack, FileNode& into) {
    for (const auto& child : state.children) {
        const FileNode* was = ListedChild(&putBack, child->data->name);
        if (was == nullptr || was->data->isFile != child->data->isFile) continue;
        if (child->data->isFile != 0) {
            into.InsertSubtree(*child);
            continue;
        }
        FileNode folder{*child->data};
        PutBackPart(*child, *was, folder);
        into.InsertSubtree(folder);
    }
}

// Whether the listing shows one of the put-back items as they went up.
bool ListsPutBack(const FileNode& listing, const FileNode& state, const FileNode& putBack) {
    FileNode wentUp{*state.data};
    PutBackPart(state, putBack, wentUp);
    return ListsAnyOf(listing, wentUp);
}

}  // namespace

std::uint64_t EmptyHomeGuard::Asking() {
    std::lock_guard<std::mutex> hold(lock_);
    return ++asked_;
}

void EmptyHomeGuard::Listed(std::uint64_t asked) {
    std::lock_guard<std::mutex> hold(lock_);
    if (asked > lastListed_) lastListed_ = asked;
}

void EmptyHomeGuard::Listed() { Listed(Asking()); }

void EmptyHomeGuard::Sent(const std::string& path, bool folder) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        const bool putBackItem = FindFileNodeByPath(putBack_.get(), 2, path) != nullptr;
        if (!putBackItem && HoldsLocked()) {
            // A new item went up while the others are held: it is not of the state they are
            // kept with (it may have gone to another home), but the next home found empty or
            // made anew holds it with them, as one that went up there.
            if (sentWhileHeld_ == nullptr) sentWhileHeld_ = std::make_shared<FileNode>(SyncFileInfo("Sent"));
            AddPath(*sentWhileHeld_, path, folder);
            return;
        }
        if (mode_ != Mode::kUploaded || sent_ || !putBackItem) return;
        sent_ = true;
        sentAt_ = asked_;
        for (const std::string& home : putBackTo_) AddHomeLocked(home);
        // A put-back went up: a home made anew soon after it is no first synchronisation.
        // The window runs from this put-back alone, also across a restart.
        anewWindow_ = true;
        anewWindowEnd_ = putBackDecidedAt_ + kAnewWindowMs;
        recalledPutBackAt_.reset();
        putBackAtWall_ = putBackDecidedWall_;
        // A hold after it is told of, unless the user heard of the last window's end.
        if (!putBackIsAgain_) holdTold_ = false;
    }
    KeepMemory();
}

void EmptyHomeGuard::StartPutBackLocked(std::vector<std::string> homes, std::uint64_t now, bool again) {
    putBack_ = held_;
    putBackTo_ = std::move(homes);
    sent_ = false;
    putBackDecidedAt_ = now;
    putBackDecidedWall_ = wallClock_ ? wallClock_() : plat::WallMilliseconds();
    putBackIsAgain_ = again;
    holdFor_ = HeldFor::kNothing;
    putBackAgain_ = false;
}

bool EmptyHomeGuard::MadeAnewSoonLocked(std::uint64_t now) {
    if (recalledPutBackAt_) {
        // A put-back of an earlier run: the part of the window left now, by the wall clock.
        // A time in the future (a clock set back) or one the window has passed opens none:
        // at worst the items go up once more, they are never held longer than the window.
        const std::int64_t at = *recalledPutBackAt_;
        recalledPutBackAt_.reset();
        const std::int64_t wall = wallClock_ ? wallClock_() : plat::WallMilliseconds();
        const bool open = at > 0 && at <= wall && static_cast<std::uint64_t>(wall - at) < kAnewWindowMs;
        anewWindow_ = open;
        if (open) anewWindowEnd_ = now + (kAnewWindowMs - static_cast<std::uint64_t>(wall - at));
    }
    return anewWindow_ && now < anewWindowEnd_;
}

bool EmptyHomeGuard::AnewHoldOverLocked(std::uint64_t now) {
    return mode_ == Mode::kUploaded && holdFor_ == HeldFor::kMadeAnewSoon && !MadeAnewSoonLocked(now);
}

bool EmptyHomeGuard::KnownHomeLocked(const std::string& home) const {
    return std::find(putBackHomes_.begin(), putBackHomes_.end(), home) != putBackHomes_.end();
}

void EmptyHomeGuard::AddHomeLocked(const std::string& home) {
    if (home.empty()) return;
    putBackHomes_.erase(std::remove(putBackHomes_.begin(), putBackHomes_.end(), home), putBackHomes_.end());
    putBackHomes_.push_back(home);
    // The latest ones: a home put back to long ago that comes back is put back to again.
    if (putBackHomes_.size() > kKeptHomes) putBackHomes_.erase(putBackHomes_.begin());
}

bool EmptyHomeGuard::ListedSinceSentLocked() const { return sent_ && lastListed_ > sentAt_; }

EmptyHomeGuard::Verdict EmptyHomeGuard::See(const FileNode& listing, const FileNode* state, std::uint64_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    // The server was listed since the put-back's first send: the tree is not only the
    // program's own picture of its uploads.
    const bool listedSince = ListedSinceSentLocked();
    if (mode_ == Mode::kNone) {
        // The items of a put-back from before a login, listed again: it is over.
        if (putBackUnlisted_ && listedSince && state != nullptr && putBack_ != nullptr &&
            ListsPutBack(listing, *state, *putBack_)) {
            putBackUnlisted_ = false;
            putBack_.reset();
        }
        return Verdict::kIdle;
    }
    // A home made anew soon after a put-back is held until the window ends; then the items
    // go up to the home listed now, as after "Keep", and the user is told.
    if (AnewHoldOverLocked(now)) {
        mode_ = Mode::kKeep;
        putBackAgain_ = true;
    }
    // Nothing of the put-back was sent yet: nothing is held, the put-back is still due
    // (OnEmptyHome) unless the listing shows the items again.
    const bool due = mode_ == Mode::kUploaded && !sent_;
    // No listing since the items went up: nothing the tree shows is the server's word.
    if (mode_ == Mode::kUploaded && !due && !listedSince) return Verdict::kHold;
    const std::string listed = listing.data->nodeRef.str();
    // Another home that holds items is judged as another home; one named anew and listed
    // empty stands under the guard as the emptied one did, and so does one made anew soon
    // after a put-back (a welcome file in it): the guard stands for it now (the window
    // still runs from the put-back).
    bool ended = false;
    if (!home_.empty() && !listed.empty() && listed != home_) {
        if (MadeAnewSoonLocked(now)) {
            home_ = listed;
        } else {
            ended = HasSyncableChild(&listing);
        }
    }
    if (!ended && mode_ == Mode::kKeep) return Verdict::kPutBack;
    if (!ended) ended = held_ != nullptr && ListsAnyOf(listing, *held_);
    // The items as the state had them when they were held (after a put-back, with the
    // references the server gave them), listed again: a merge sees it as a build does.
    if (!ended) ended = keptState_ != nullptr && ListsAnyOf(listing, *keptState_);
    // After a put-back, the items as they went up (with the references the server gave
    // them, in the state) listed again show that the server keeps them.
    if (!ended && mode_ == Mode::kUploaded && state != nullptr && putBack_ != nullptr) {
        ended = ListsPutBack(listing, *state, *putBack_);
    }
    if (!ended) return due ? Verdict::kIdle : Verdict::kHold;
    // A merge into a held cycle ends nothing: the cycle is built anew from a new listing,
    // against the state, and that build ends the hold.
    if (state == nullptr && HoldsLocked()) return Verdict::kEnded;
    EndLocked();
    putBackUnlisted_ = false;
    putBack_.reset();
    return Verdict::kEnded;
}

EmptyHomeGuard::Action EmptyHomeGuard::OnEmptyHome(const FileNode& listing, const FileNode& state, bool madeAnew,
                                                   std::uint64_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string listed = listing.data->nodeRef.str();
    if (mode_ == Mode::kKeep) {
        // The user's "Keep", or the end of the window of a home held for being made anew.
        mode_ = Mode::kUploaded;
        const bool again = putBackAgain_;
        StartPutBackLocked({home_, listed}, now, again);
        // The build after the answer judges against the state kept until now (its caller
        // took it before); from now on the put-back's records are the state.
        keptState_.reset();
        if (again) return Action::kPutBackAgain;
        kept_ = true;
        return Action::kPutBackKept;
    }
    if (mode_ == Mode::kUploaded && !sent_) {
        // The put-back sent nothing yet (its run was cut short, or a listing came before
        // it): it is still due, to the home listed now, and nobody is told again.
        putBackTo_.push_back(listed);
        home_ = listed;
        return kept_ ? Action::kPutBackKept : Action::kPutBack;
    }
    // Sent, and no listing asked for since: the tree is no word of the server's on the
    // put-back (a listing asked for before it went up), not a new emptying.
    if (mode_ == Mode::kUploaded && !ListedSinceSentLocked()) return Action::kHold;
    if (mode_ == Mode::kNone || held_ == nullptr) {
        held_ = std::make_shared<const FileNode>(state);
    } else {
        // Found empty again while the guard stands: what went up meanwhile is held too.
        auto both = std::make_shared<FileNode>(*held_);
        AddMissing(*both, state);
        if (sentWhileHeld_ != nullptr) AddMissing(*both, *sentWhileHeld_);
        held_ = std::move(both);
    }
    sentWhileHeld_.reset();
    // What the saved state keeps of the items while they are held: the state as this
    // build has it (during a hold, the one kept so far).
    keptState_ = std::make_shared<const FileNode>(state);
    // A home made anew soon after a put-back went up (a server that names a new home at
    // each login, listed empty or holding a welcome file, whether or not a listing showed
    // the items in between) is taken as an emptying. One made anew after the window ended
    // gets the items once more, and the user is told.
    const bool soon = madeAnew && MadeAnewSoonLocked(now);
    const bool again = madeAnew && anewWindow_ && !soon;
    // The items went up to this home before (a home that flaps), or, for the same home
    // found empty, to it or to the homes named anew before it while no listing showed them.
    const bool putBackBefore =
        KnownHomeLocked(listed) || (!madeAnew && (mode_ == Mode::kUploaded || putBackUnlisted_));
    const bool sameHome = home_ == listed;
    home_ = listed;
    kept_ = false;
    if (canAsk.load() && (!madeAnew || soon)) {
        // Asked each time the home is found emptied; nothing goes up before the answer.
        mode_ = Mode::kAsking;
        holdFor_ = HeldFor::kNothing;
        return Action::kAsk;
    }
    mode_ = Mode::kUploaded;
    // The items go up once for a home (or for the homes named anew one after the other
    // while the last put-back was not listed again, within its window); afterwards they
    // are held.
    if (putBackBefore || soon) {
        if (soon) {
            holdFor_ = HeldFor::kMadeAnewSoon;
        } else if (!sameHome || holdFor_ == HeldFor::kNothing) {
            holdFor_ = HeldFor::kEmptiedAgain;
        }
        return Action::kHold;
    }
    StartPutBackLocked({listed}, now, again);
    keptState_.reset();
    if (again) return Action::kPutBackAgain;
    // The user hears of a put-back once: a later one (after a put-back that a listing of
    // the items ended before anything went up, or one to a home named anew after a login)
    // goes without a word.
    if (told_) return Action::kPutBack;
    told_ = true;
    return Action::kUploadAll;
}

std::shared_ptr<const FileNode> EmptyHomeGuard::Held() const {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

std::shared_ptr<const FileNode> EmptyHomeGuard::KeptState() const {
    std::lock_guard<std::mutex> hold(lock_);
    return HoldsLocked() ? keptState_ : nullptr;
}

void EmptyHomeGuard::SetQuestion(Question question) {
    std::lock_guard<std::mutex> hold(lock_);
    question_ = std::move(question);
}

EmptyHomeGuard::Question EmptyHomeGuard::AskedAbout() const {
    std::lock_guard<std::mutex> hold(lock_);
    return question_;
}

bool EmptyHomeGuard::HoldsLocked() const {
    return (cycleHolds_ && (mode_ == Mode::kAsking || mode_ == Mode::kUploaded)) || mode_ == Mode::kKeep;
}

EmptyHomeGuard::Mode EmptyHomeGuard::Current() const {
    std::lock_guard<std::mutex> hold(lock_);
    return mode_;
}

bool EmptyHomeGuard::Holding() const {
    std::lock_guard<std::mutex> hold(lock_);
    return cycleHolds_ && (mode_ == Mode::kAsking || mode_ == Mode::kUploaded);
}

void EmptyHomeGuard::SetCycleHolds(bool holds) {
    std::lock_guard<std::mutex> hold(lock_);
    cycleHolds_ = holds;
}

bool EmptyHomeGuard::AnswerKeep() {
    std::lock_guard<std::mutex> hold(lock_);
    if (mode_ != Mode::kAsking) return false;
    mode_ = Mode::kKeep;
    return true;
}

namespace {

void GatherPaths(const FileNode& folder, const std::string& path, std::vector<std::string>& files,
                 std::vector<std::string>& folders) {
    for (const auto& child : folder.children) {
        const std::string at = path + "/" + child->data->name;
        if (child->data->isFile != 0) {
            files.push_back(at);
            continue;
        }
        GatherPaths(*child, at, files, folders);
        folders.push_back(at);  // after everything below it
    }
}

}  // namespace

bool EmptyHomeGuard::AnswerRemove(std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> hold(lock_);
    if (mode_ != Mode::kAsking) return false;
    std::vector<std::string> folders;
    paths.clear();
    if (held_ != nullptr) GatherPaths(*held_, std::string(), paths, folders);
    paths.insert(paths.end(), folders.begin(), folders.end());
    EndLocked();
    return true;
}

void EmptyHomeGuard::Reset(bool keepPutBack) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (keepPutBack) {
            // A put-back no listing has shown yet stays known across the login; one that sent
            // nothing is no put-back.
            if (mode_ == Mode::kUploaded && sent_) putBackUnlisted_ = true;
            EndLocked();
            return;
        }
        putBackHomes_.clear();
        told_ = false;
        putBackUnlisted_ = false;
        putBack_.reset();
        putBackTo_.clear();
        sent_ = false;
        anewWindow_ = false;
        recalledPutBackAt_.reset();
        putBackAtWall_ = 0;
        holdTold_ = false;
        EndLocked();
    }
    KeepMemory();
}

void EmptyHomeGuard::End() {
    std::lock_guard<std::mutex> hold(lock_);
    EndLocked();
}

void EmptyHomeGuard::EndLocked() {
    mode_ = Mode::kNone;
    cycleHolds_ = false;
    home_.clear();
    held_.reset();
    keptState_.reset();
    sentWhileHeld_.reset();
    kept_ = false;
    holdFor_ = HeldFor::kNothing;
    putBackAgain_ = false;
}

// ---------------------------------------------------------------------------------------
// What crosses a restart

void EmptyHomeGuard::SetWallClock(std::function<std::int64_t()> clock) {
    std::lock_guard<std::mutex> hold(lock_);
    wallClock_ = std::move(clock);
}

void EmptyHomeGuard::SetKeeper(std::function<void(const Memory&)> keeper) {
    std::lock_guard<std::mutex> hold(lock_);
    keeper_ = std::move(keeper);
}

EmptyHomeGuard::Memory EmptyHomeGuard::MemoryLocked() const {
    Memory memory;
    memory.homes = putBackHomes_;
    memory.putBackAt = putBackAtWall_;
    memory.holdTold = holdTold_;
    return memory;
}

EmptyHomeGuard::Memory EmptyHomeGuard::Remembered() const {
    std::lock_guard<std::mutex> hold(lock_);
    return MemoryLocked();
}

void EmptyHomeGuard::KeepMemory() {
    // The Memory is taken while the keeper is held: the last call hands the latest.
    std::lock_guard<std::mutex> keeping(keepLock_);
    Memory memory;
    std::function<void(const Memory&)> keeper;
    {
        std::lock_guard<std::mutex> hold(lock_);
        memory = MemoryLocked();
        keeper = keeper_;
    }
    if (keeper) keeper(memory);
}

void EmptyHomeGuard::Recall(const Memory& memory) {
    std::lock_guard<std::mutex> hold(lock_);
    putBackHomes_.clear();
    for (const std::string& home : memory.homes) AddHomeLocked(home);
    told_ = false;
    putBackUnlisted_ = false;
    putBack_.reset();
    putBackTo_.clear();
    // A put-back that went up in an earlier run is no put-back still due: a home it holds
    // the items for is held, not put back to.
    sent_ = !putBackHomes_.empty() || memory.putBackAt != 0;
    sentAt_ = 0;
    anewWindow_ = false;
    putBackAtWall_ = memory.putBackAt;
    holdTold_ = memory.holdTold;
    recalledPutBackAt_.reset();
    if (memory.putBackAt != 0) recalledPutBackAt_ = memory.putBackAt;
    EndLocked();
}

namespace {

std::uint64_t CountHeld(const FileNode* folder) {
    if (folder == nullptr) return 0;
    std::uint64_t count = 0;
    for (const auto& child : folder->children) count += 1 + CountHeld(child.get());
    return count;
}

}  // namespace

std::optional<EmptyHomeGuard::HoldNotice> EmptyHomeGuard::TakeHoldNotice(std::uint64_t now) {
    HoldNotice notice;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!cycleHolds_ || mode_ != Mode::kUploaded || holdFor_ == HeldFor::kNothing || holdTold_) {
            return std::nullopt;
        }
        holdTold_ = true;
        notice.why = holdFor_;
        notice.items = CountHeld(held_.get());
        if (holdFor_ == HeldFor::kMadeAnewSoon && MadeAnewSoonLocked(now)) notice.leftMs = anewWindowEnd_ - now;
    }
    KeepMemory();
    return notice;
}

bool EmptyHomeGuard::HoldsUnasked() const {
    std::lock_guard<std::mutex> hold(lock_);
    return cycleHolds_ && mode_ == Mode::kUploaded && holdFor_ != HeldFor::kNothing;
}

// ---------------------------------------------------------------------------------------
// Holding the items of a home found empty

namespace {

bool WorkBelow(const TaskNode& node) {
    for (const auto& child : node.children) {
        const SyncTaskInfo& r = *child->data;
        if (r.task != kTaskNone || r.duty != 0 || WorkBelow(*child)) return true;
    }
    return false;
}

bool HasWork(const SyncTaskInfo& r) { return r.aspect != 0 || r.task != kTaskNone || r.duty != 0; }

void ClearWork(SyncTaskInfo& r) {
    r.aspect = 0;
    r.task = kTaskNone;
    r.duty = 0;
    r.flag = 0;
}

const TaskNode* RecordOf(const TaskNode& u, const std::string& name) {
    const auto it = u.FindChild(std::string_view(name));
    return it == u.children.end() ? nullptr : it->get();
}

// `visit(record, held item)` for every child of `u` at the name of an item of `held`; the
// sum of what it returns.
template <typename Visit>
int EachHeldRecord(TaskNode* u, const FileNode* held, Visit visit) {
    if (u == nullptr || held == nullptr) return 0;
    int count = 0;
    for (const auto& child : u->children) {
        const FileNode* hc = ListedChild(held, child->data->name);
        if (hc != nullptr) count += visit(*child, *hc);
    }
    return count;
}

}  // namespace

int Reconciler::HoldBack(TaskNode* u, const FileNode* held) {
    return EachHeldRecord(u, held, [this](TaskNode& uc, const FileNode& hc) {
        SyncTaskInfo& r = *uc.data;
        if (hc.data->isFile != r.kind) return 0;
        int count = 0;
        if (r.kind == 0) {
            if (r.localPartner == nullptr) {
                // A held folder deleted locally meanwhile: nothing of the server's folder of
                // that name comes down over it.
                if (r.serverPartner == nullptr) return 0;
                for (TaskNode* n : uc.Preorder()) ClearWork(*n->data);
                ClearWork(r);
                return 1;
            }
            count += HoldBack(&uc, &hc);
            // A folder on both sides is in step; its items are judged one by one.
            if (r.serverPartner != nullptr && r.serverPartner->data->isFile == 0) return count;
            if (r.serverPartner == nullptr && WorkBelow(uc)) {
                // A held folder that holds new local items is made on the server for them.
                r.aspect = kSideLocal;
                r.task = kTaskNew;
                r.flag = 0;
                return count;
            }
        }
        // Nothing of a held item is committed in either direction: no upload, no download
        // over it or in place of a local delete, no conflict copy, no delete. The local
        // item stays as the user left it; the state keeps what it held of it.
        if (!HasWork(r)) return count;
        ClearWork(r);
        return count + 1;
    });
}

namespace {

std::string DigestKey(const std::string& checksum) {
    std::string key = checksum;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The digests of the files below `held` that are no longer at their names locally (moved,
// renamed or deleted); `u`: the cycle's record of `held` (null: none).
void GoneHeldDigests(const TaskNode* u, const FileNode& held, std::unordered_set<std::string>& into) {
    for (const auto& child : held.children) {
        const SyncFileInfo& h = *child->data;
        const TaskNode* record = u != nullptr ? RecordOf(*u, h.name) : nullptr;
        const FileNode* local = record != nullptr ? record->data->localPartner : nullptr;
        if (h.isFile == 0) {
            GoneHeldDigests(record, *child, into);
        } else if (!h.checksum.empty() && (local == nullptr || local->data->isFile == 0)) {
            into.insert(DigestKey(h.checksum));
        }
    }
}

bool NewLocally(const SyncTaskInfo& r) {
    return r.localPartner != nullptr && r.serverPartner == nullptr && r.aspect == kSideLocal &&
           r.task == kTaskNew;
}

// The new local item `u`: a file whose content is in `gone`, or a folder that holds only
// such items, keeps no work (true); `count` grows by the records cleared.
bool HoldByContent(TaskNode& u, const std::unordered_set<std::string>& gone, int& count) {
    SyncTaskInfo& r = *u.data;
    bool held = true;
    if (r.kind != 0) {
        const std::string& digest = r.localPartner->data->checksum;
        held = !digest.empty() && gone.count(DigestKey(digest)) != 0;
    } else {
        for (const auto& child : u.children) {
            if (!NewLocally(*child->data) || !HoldByContent(*child, gone, count)) held = false;
        }
        held = held && !u.children.empty();
    }
    if (held) {
        ClearWork(r);
        ++count;
    }
    return held;
}

// HoldByContent for every new local item below `u`, looked for below the folders that are
// not new.
void HoldByContentBelow(TaskNode& u, const std::unordered_set<std::string>& gone, int& count) {
    for (const auto& child : u.children) {
        const SyncTaskInfo& r = *child->data;
        if (r.localPartner == nullptr) continue;
        if (NewLocally(r)) {
            HoldByContent(*child, gone, count);
        } else if (r.kind == 0) {
            HoldByContentBelow(*child, gone, count);
        }
    }
}

}  // namespace

int Reconciler::HoldMovedAway(TaskNode* uniform, const FileNode* held, const FileNode* state) {
    if (uniform == nullptr) return 0;
    std::unordered_set<std::string> gone;
    if (held != nullptr) GoneHeldDigests(uniform, *held, gone);
    if (state != nullptr) GoneHeldDigests(uniform, *state, gone);
    int count = 0;
    if (!gone.empty()) HoldByContentBelow(*uniform, gone, count);
    return count;
}

void Reconciler::KeepHeld(TaskNode* uniform, const FileNode* state) {
    if (emptyHome == nullptr || !emptyHome->Holding()) return;
    const std::shared_ptr<const FileNode> held = emptyHome->Held();
    HoldBack(uniform, held.get());
    HoldBack(uniform, state);
    HoldMovedAway(uniform, held.get(), state);
}

void TallyHeldItems(const TaskNode& cycle, const FileNode& held, EmptyHomeGuard::Question& question,
                    const std::string& path) {
    for (const auto& child : held.children) {
        const SyncFileInfo& h = *child->data;
        if (!BaseFunc::IsSyncableName(h.name)) continue;
        const TaskNode* u = RecordOf(cycle, h.name);
        if (u == nullptr) continue;
        const SyncTaskInfo& r = *u->data;
        const FileNode* local = r.localPartner;
        const FileNode* server = r.serverPartner;
        // Gone locally (or another kind now): nothing of it to ask about.
        if (local == nullptr || local->data->isFile != h.isFile) continue;
        const std::string at = path + "/" + local->data->name;
        if (server == nullptr || server->data->isFile != h.isFile) {
            ++question.lacking;
            if (h.isFile == 0) TallyHeldItems(*u, *child, question, at);
            continue;
        }
        if (h.isFile == 0) {
            TallyHeldItems(*u, *child, question, at);
            continue;
        }
        ++question.sameNames;
        if (!local->data->SameChecksum(*server->data)) {
            if (question.otherVersions++ == 0) question.firstOtherVersion = at;
        }
    }
}

void KeptPartOfState(const FileNode& held, const FileNode* listing, FileNode& into) {
    for (const auto& child : held.children) {
        const SyncFileInfo& h = *child->data;
        const FileNode* there = ListedChild(listing, h.name);
        if (there == nullptr || there->data->isFile != h.isFile) continue;
        if (h.isFile != 0) {
            if (h.SameChecksum(*there->data)) into.InsertSubtree(*child);
            continue;
        }
        FileNode folder{h};
        KeptPartOfState(*child, there, folder);
        into.InsertSubtree(folder);
    }
}

int Reconciler::KeepServerVersionsBeside(TaskNode* u, const FileNode* held) {
    return EachHeldRecord(u, held, [this](TaskNode& uc, const FileNode& hc) {
        SyncTaskInfo& r = *uc.data;
        const FileNode* local = r.localPartner;
        const FileNode* server = r.serverPartner;
        if (local == nullptr || server == nullptr || local->data->isFile != server->data->isFile) return 0;
        if (local->data->isFile == 0) return hc.data->isFile == 0 ? KeepServerVersionsBeside(&uc, &hc) : 0;
        if (r.aspect != 0 || r.task != kTaskModified) return 0;
        r.aspect = kSideLocal;
        r.flag = 0;
        r.keepBeside = 1;
        return 1;
    });
}

void StateWhileHeld(const TaskNode& cycle, const FileNode& kept, bool sameHome, FileNode& into) {
    for (const auto& child : kept.children) {
        const SyncFileInfo& k = *child->data;
        const TaskNode* u = sameHome && k.isFile == 0 ? RecordOf(cycle, k.name) : nullptr;
        if (u == nullptr || u->data->kind != 0) {
            into.InsertSubtree(*child);
            continue;
        }
        FileNode folder{k};
        StateWhileHeld(*u, *child, sameHome, folder);
        into.InsertSubtree(folder);
    }
    if (!sameHome) return;
    static const FileNode kNothingKept{SyncFileInfo("")};
    for (const auto& child : cycle.children) {
        const SyncTaskInfo& r = *child->data;
        if (ListedChild(&kept, r.name) != nullptr) continue;
        const FileNode* partner = SavedStatePartner(r);
        if (partner == nullptr) continue;
        SyncFileInfo item(r.name);
        item.isFile = r.kind;
        if (r.kind != 0) item.checksum = partner->data->checksum;
        if (r.serverPartner != nullptr) item.nodeRef = r.serverPartner->data->nodeRef;
        item.size = partner->data->size;
        FileNode* node = into.InsertChild(item).Node();
        if (node != nullptr && r.kind == 0) StateWhileHeld(*child, kNothingKept, true, *node);
    }
}
