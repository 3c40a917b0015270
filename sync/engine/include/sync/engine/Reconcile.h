#pragma once
// Reconciliation over the sync trees, free of threads: the unified tree "Uniform" is
// built from the local listing ("Driver") and the server listing ("Server"), each
// compared with the state after the last finished sync ("Tracer"); every item gets its
// work (direction and operation), conflicts are resolved by backup copies, moves and
// copies are matched, and local changes and newer server listings are folded into a
// cycle already built. The reconciliation thread (ThreadOfConform.h) runs these steps
// under its locks and checkpoints; tests run them directly.
//
// The rule over everything here: nothing either side changed is ever lost. Where one side
// deleted an item the other side changed (or created something inside it), the changed
// side wins and the folders around it are recreated; where both sides changed an item,
// the local version is kept under a backup name and the server version is taken.
//
// Sides and directions share one encoding: side 1 is the local side (`localPartner`,
// Driver tree), side 2 the server side (`serverPartner`, server-side tree); `aspect` 1
// carries local content to the server and `aspect` 2 server content to the local disk,
// so a record whose item is new on side s gets aspect s.
//
// Items are left out of the comparison when they are excluded by name (the one syncable
// predicate, for both sides) and, on the server side, when the local scan could not list
// the local item of that path (unknown local items, LocalUnknownSet): an unknown item is
// never deleted on the server nor overwritten by a download.
#include <cstdint>
#include <functional>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sync/common/CommonTypes.h"
#include "sync/common/TreeNode.h"
#include "sync/engine/EngineContext.h"
#include "sync/engine/EngineFs.h"
#include "sync/engine/LocalListing.h"

class CSyncBase;
class MatchIndex;  // ReconcileMatch.cpp: records by checksum for the match passes

using LocalChangeBatch = std::list<LocalChangeRecord>;

enum ReconcileSide : std::uint32_t {
    kSideLocal = 1,
    kSideServer = 2,
};

// Presence and work values of SyncTaskInfo (see CommonTypes.h).
enum ReconcileTask : std::uint32_t {
    kTaskNone = 0,
    kTaskNew = 1,
    kTaskModified = 2,
    kTaskDeleted = 3,
};

enum ReconcileDuty : std::uint32_t {
    kDutyMove = 4,
    kDutyCopy = 5,
};

// The fields of the saved state ("Tracer.txt") come from the unified tree: a record that
// is still undecided (no direction, but work) is not in step with either side and must
// stay out of it, with its subtree.
bool BelongsToSavedState(const SyncTaskInfo& record);
// The item whose values the saved state keeps for `record` (the one rule its writer
// follows): the local item once the record is in step or takes the server's content, the
// server item while local content or a delete goes up; null when the record stays out of
// the state with its subtree. An undecided record (a conflict whose local version could
// not be set aside: the file moved or went meanwhile) is left out, so the server version
// the local side never had is never taken as synchronised: the next cycle sees it as new
// and downloads it instead of reading a local move or delete as the delete of it.
const FileNode* SavedStatePartner(const SyncTaskInfo& record);
// The record's local file is to replace its server file, which is first set aside on the
// server under a conflict backup name (SyncTaskInfo::keepBeside): the user's version keeps
// the name, the other version is kept beside it. Such a record stays out of the saved
// state until its upload is done.
bool KeepsServerVersionBeside(const SyncTaskInfo& record);

// What a server listing says of the folder the synchronised state was made against (the
// root of every server tree holds the home folder's reference as its `nodeRef`):
//   kOtherHome  the listing is of another home folder (the account's home was made anew):
//               its root names another reference, or it lists items but none of the two
//               or more synchronised items (whatever its root names: a state written
//               before the home was recorded has none). The synchronised state and the
//               cycle's records describe a folder that is gone, so nothing of them may
//               delete anything on either side;
//   kEmptyHome  the same home lists nothing while two or more synchronised items were in
//               it: the server lost them (a restore, storage gone), or the user emptied
//               it; never "delete everything locally".
// In both cases the folder is synchronised as at a first synchronisation of a folder that
// already holds files: local items go up, server items come down, a name on both sides
// with other contents keeps both versions. A delete of some items (even of all but one)
// is a delete as ever: one synchronised item still listed is enough.
enum class ServerLoss : std::uint8_t { kNone, kOtherHome, kEmptyHome };

// The one judgement of a server listing (its root the home folder). A synchronised item
// is still listed when its reference is listed anywhere in the listing; an item recorded
// without a reference is never taken as listed (its place proves nothing), and a state
// that holds no reference at all (written before references were kept) is of another
// home: its first cycle is a first synchronisation, after which the state carries them.
// Against a synchronised state (the Tracer tree, its root's reference the home it was
// made against; a root without one names no home): `localMissing` tells that the sync
// folder counts as missing in this cycle, and an empty listing is then no loss.
ServerLoss JudgeServerListing(const FileNode& listing, const FileNode& state, bool localMissing);
// Against a cycle already built (the unified tree, its root's server partner the listing
// it was built from): the records that hold an item on both sides are its synchronised
// items.
ServerLoss JudgeServerListing(const FileNode& listing, const TaskNode& cycle);
// Whether `state` holds synchronised items and no reference at all (neither the home's nor
// an item's).
bool StateWithoutReferences(const FileNode& state);
// Whether one of the items of `state` has a like item at its place in `listing` (a file of
// the same content, a folder): a sign for what the user is told, never for a delete.
bool ListsAnyInPlace(const FileNode& listing, const FileNode& state);

// The items at `unifiedPaths` (unified-tree paths, '\\' separated, ASCII case ignored) leave
// the synchronised state `state`, with everything below them: what a commit run deleted or
// moved away before the program was killed, read with the state of the run before it.
// Such an item is then new on whichever side still holds it (copied to the other, never
// taken for a delete there). The number of items that left.
int UnifiedPathsLeaveState(FileNode& state, const std::vector<std::string>& unifiedPaths);

// The end of a commit run: whether the run's own view of both sides agrees, the local and
// the server listing as the run left them (what the cycle listed, with what its commits
// placed): the same names (ASCII case ignored), kinds and file contents (a file whose
// digest one side lacks is taken as alike, as the reconciliation takes it). Names that
// are never synchronised, and local places the scan could not read (with what the server
// holds there), are left out. Folders whose digests are known and equal agree without a
// look inside: the caller computes the digests first (BaseFunc::ComputeFolderChecksum),
// so a view that agrees costs no walk. `difference`, when given, names the first place
// found where the two differ. Only a run whose view agrees may end "in step".
bool RunViewAgrees(const FileNode& local, const FileNode& server, const LocalUnknownSet* unknown,
                   std::string* difference = nullptr);
// What a question about a home found empty covers (EmptyHomeGuard::Question), counted over
// the records of `cycle` at the names of the items of `held` that are still there locally;
// `path` is the '/' path of `cycle` below the sync folder ("" for the root).
void TallyHeldItems(const TaskNode& cycle, const FileNode& held, EmptyHomeGuard::Question& question,
                    const std::string& path = std::string());
// The items of `held` that `listing` holds unchanged at their places (a folder as a
// folder, a file with the same content), into `into`: what a build after "Keep" takes as
// synchronised, so that the user's edits and deletes of them are carried out, while an
// item the home lacks goes up and one it holds in another version keeps both.
void KeptPartOfState(const FileNode& held, const FileNode* listing, FileNode& into);
// The synchronised state to save while a hold stands, into `into`: every item of `kept`
// (EmptyHomeGuard::KeptState) as it is there, and, when the cycle's server tree is of the
// home `kept` was made against (`sameHome`), the records of `cycle` at other names as
// the saved state takes them (SavedStatePartner; the server item's reference). Items that
// went to another home while it stands are left out: they are judged afresh.
void StateWhileHeld(const TaskNode& cycle, const FileNode& kept, bool sameHome, FileNode& into);

class Reconciler {
public:
    // A checkpoint between steps: true to go on. `line` names the place.
    using Checkpoint = std::function<bool(int line)>;

    // `fs` is the sync folder's disk, rooted by its owner: every record path is read below it.
    Reconciler(EngineFs& fs, EngineClock& clock) : fs_(fs), clock_(clock) {}

    // Set when a step found a conflict; RenameConflicts resolves them.
    std::uint32_t conflictPending = 0;
    // Where a conflict rename is announced (the commit-to-local thread's operation
    // record), so that the main window drops the notifications it causes. May be null.
    SyncOperationSlot* announce = nullptr;
    // Local items the scan could not list; may be null (nothing unknown).
    LocalUnknownSet* unknown = nullptr;
    // Where each conflict copy RenameConflicts made is recorded; may be null.
    ConflictCopies* copies = nullptr;
    // Stop owner handed to the local listing of new folders; may be null.
    CSyncBase* owner = nullptr;
    // How a new local folder is listed into the Driver tree: by default the local scan's own
    // listing (ListLocalFolder) on this reconciler's disk, with `unknown` and `owner`.
    LocalFolderLister listFolder = ListLocalFolder;

    // What the last BuildCycle or MergeServerListing found of the server's home (see
    // ServerLoss); kNone when the listing was taken as it is.
    ServerLoss serverLoss = ServerLoss::kNone;
    // The last BuildCycle took a listing as another home only because the state holds no
    // reference, while a like item stands at the place of one of its items: the home may
    // well be the same one (a state of an earlier version at its first cycle).
    bool homeUnproven = false;
    // The synchronised state cannot prove that it was made in this sync folder (it records
    // no folder: SyncApp::StateFolderProven): BuildCycle builds against no synchronised
    // state, a first synchronisation in which nothing is deleted on either side. The home
    // is still judged against the state.
    bool stateUnproven = false;
    // The home listed empty across cycles (EmptyHome.h); may be null (an empty home is
    // then always synchronised as at a first synchronisation).
    EmptyHomeGuard* emptyHome = nullptr;
    // What the last BuildCycle did with a home found empty (kNone: nothing of the kind).
    EmptyHomeGuard::Action emptyHomeAction = EmptyHomeGuard::Action::kNone;

    // ---- A home found empty ----
    // The records below `u` at the names of the items of `held` keep no work, whatever
    // either side holds there now: nothing is uploaded, downloaded, set aside as a conflict
    // copy or deleted (a folder that holds new local items is still made on the server,
    // and the user's new items go up). What the user did to them stays on the disk, and the
    // saved state keeps them as they were synchronised (EmptyHomeGuard::KeptState), so the
    // build that ends the hold judges it. The number of records that lost their work.
    // Called before conflicts are resolved.
    int HoldBack(TaskNode* u, const FileNode* held);
    // A held file the user moved or renamed is held under its new name too: the new local
    // items below `uniform` whose content is a file of `held` or `state` that is no longer
    // at its own name locally keep no work (nor does a new local folder that holds only
    // such files), so nothing of it goes up while the hold stands; the build that ends the
    // hold finds the move. The number of records that lost their work.
    int HoldMovedAway(TaskNode* uniform, const FileNode* held, const FileNode* state);
    // While `emptyHome` holds: HoldBack of the guard's items and of the synchronised state
    // `state`, after a step that may have given them work again (before its conflicts are
    // resolved).
    void KeepHeld(TaskNode* uniform, const FileNode* state);
    // After "Keep": every undecided record below `u` at the name of a file of `held` with
    // a file on both sides (the home holds another version than the user's) keeps the
    // user's version under its name, the home's is set aside beside it (keepBeside). The
    // number of such records.
    int KeepServerVersionsBeside(TaskNode* u, const FileNode* held);

    // ---- Building a cycle ----
    // Before a build: a case twin whose listed item is no longer in the Driver tree (it
    // went while its record stood, and the record went without a commit that could take
    // the twin in) is listed in its place, as a scan would list it now; of several twins
    // of one name, the first in byte order.
    void ListFreedTwins(FileNode* driverRoot);

    // Deletes the unified tree's children, rewrites its root and lays both listings into it
    // with presence states, then derives the tasks and, when a conflict was found, renames
    // the local versions. False when a checkpoint stopped it (the tree is half built).
    // A listing of another home than the synchronised state's, or an empty home against
    // two or more synchronised items (`serverLoss`), is built against no synchronised
    // state: a first synchronisation, in which nothing is deleted. With `emptyHome`, an
    // empty home holds the state's items instead (HoldBack) while a question waits or once
    // they went up for that home (`emptyHomeAction`); after "Keep" it is built against the
    // part of the state the home still holds unchanged (KeptPartOfState,
    // KeepServerVersionsBeside).
    bool BuildCycle(FileNode* driver, FileNode* server, FileNode* tracer, TaskNode* uniform,
                    const Checkpoint& checkpoint = {});

    void CopyToChangeTree(FileNode* src, ChangeNode* dst, std::uint32_t state, const std::string& relPath,
                          bool localSide);
    void MarkNewInChangeTree(ChangeNode* d, FileNode* t);
    void DiffAgainstTracer(FileNode* t, ChangeNode* d, const std::string& relPath, bool localSide);
    void CopyToUniformTree(FileNode* src, TaskNode* dst, std::uint32_t side, std::uint32_t aspect,
                           std::uint32_t task);
    void MarkLocalOnly(TaskNode* u, FileNode* s);
    void MergeServerIntoUniform(FileNode* s, TaskNode* u, const std::string& relPath);
    void DeriveTasks(ChangeNode* l, ChangeNode* s, TaskNode* u);
    // Keeps the local version of every undecided record (aspect 0, task 2) under a backup
    // name, uploaded as a new item, and downloads the server version in its place. A record
    // whose local version cannot be set aside (moved or gone meanwhile, a refused rename)
    // stays undecided: no work either way, and out of the saved state (SavedStatePartner)
    // until the next scan and listing judge it again.
    void RenameConflicts(TaskNode* root);

    // ---- Matching moves and copies ----
    // Pass 1 matches downloads (the local side receives), pass 2 uploads. A folder is
    // matched only when it is new with everything below it.
    void ClearDuties(TaskNode* root);
    void MatchPass(TaskNode* root, int pass);
    // The check of a matched plan: it never moves one item both ways. A copy or move toward
    // the server whose content comes from the place (or from inside, or around it) that a
    // copy or move toward the local side brings content to, and goes where that one takes
    // its content from, one of the two a move, would have each side give up what the other
    // takes. Both records of such a pair lose their duty and are carried as plain
    // transfers (logged). Returns the number of duties refused; after the match passes it
    // finds none.
    int RefuseBothWaysMoves(TaskNode* root);

    // ---- Local changes ----
    // Coalesces a batch of local change records in place (drops, merges, filters).
    // `driverRoot` tells the kind an item had before (null: unknown).
    void SortLocalChanges(LocalChangeBatch& list, const FileNode* driverRoot);
    // Applies every record in order to the Driver and unified trees, then empties the list.
    void ApplyLocalChange(LocalChangeBatch& list, FileNode* driverRoot, TaskNode* uniformRoot);
    void ApplyLocalInsert(TaskNode* uniformRoot, FileNode* driverRoot, const std::string& relPath);
    // `checkDisk`: a removal of an item whose recorded path still exists on disk with its
    // kind is taken as a modification of it.
    void ApplyLocalRemove(TaskNode* uniformRoot, std::uint32_t side, const std::string& relPath,
                          bool checkDisk = true);

    // ---- Server changes ----
    // A newer listing of the server (`w`, its root the home folder) merged into the cycle:
    // items gone from it are detached, new and changed ones merged. False, with nothing
    // changed, when the listing is of another home than the cycle's server tree (the
    // unified root's server partner) or lists nothing while two or more records hold an
    // item on both sides, or none of those items (`serverLoss`): the caller lists the
    // server anew and builds the cycle again, which then judges the listing against the
    // synchronised state. While `emptyHome` stands, an empty listing changes nothing (true;
    // the cycle holds from then on), and one that would end a hold (a held item listed
    // again, another home) or a "Keep" that waits is refused (false) and ends nothing: the
    // build from a new listing does, against the synchronised state.
    bool MergeServerListing(FileNode* w, TaskNode* u);
    void DropVanishedServerItems(FileNode* w, TaskNode* u);
    void MergeServerChanges(FileNode* w, TaskNode* u, const std::string& relPath = std::string());

    // ---- Partners ----
    // Re-judges every record below `root` (and, `withRoot`, itself) a local change left
    // pending (`linked`).
    void RelinkPendingLocal(TaskNode* root, bool withRoot = false);
    // Links the listing node as the record's partner on `side` and derives its work again.
    // False when the file could not be judged yet (its checksum is still empty): the
    // earlier work stays and, on the local side, the record stays `linked`.
    bool LinkPartner(FileNode* n, TaskNode* u, std::uint32_t side);
    void ExpandPartnerFolder(FileNode* n, TaskNode* u, std::uint32_t side);
    // Clears the record's partner on `side` (its listing node is removed from its tree
    // unless `keepOwnNode`: a renamed item whose node lives on under its new name).
    void DetachPartner(TaskNode* u, std::uint32_t side, bool keepOwnNode = false);
    // Clears the links on `side` below the record (the listing nodes themselves are not
    // touched); items only on the other side stay.
    void DetachPartnerBelow(TaskNode* u, std::uint32_t side);

private:
    bool Syncable(const std::string& name);
    bool UnknownLocally(const std::string& relPath) const;
    void ReviveAncestors(TaskNode* u, std::uint32_t aspect);
    bool Judge(TaskNode* u, FileNode* n, std::uint32_t side, FileNode* other, bool competing,
               std::uint32_t earlierAspect, std::uint32_t earlierTask);
    void MarkLocalPending(TaskNode* u);
    void MarkDifferent(TaskNode* u, std::uint32_t side, bool competing);
    void LoseSide(TaskNode* u, std::uint32_t side, FileNode* other);
    bool RenameOneConflict(TaskNode* u);
    void AttachLocalItem(TaskNode* u, FileNode* d);
    void ApplyLocalModify(TaskNode* uniformRoot, FileNode* driverRoot, const std::string& relPath);
    void ApplyLocalRelist(TaskNode* uniformRoot, FileNode* driverRoot, const std::string& relPath);
    void ApplyLocalRename(TaskNode* uniformRoot, FileNode* driverRoot, const std::string& oldPath,
                          const std::string& newPath);
    bool RenameDriverNode(FileNode* d, FileNode* newParent, const std::string& newName);
    void ForgetLocalItem(TaskNode* u);
    // The path of the item at or above `relPath` whose name differs only in case from a
    // listed item that still exists on disk (its "twin", never listed: the trees cannot
    // tell them apart); empty when there is none.
    std::string TwinAt(FileNode* driverRoot, const std::string& relPath);
    // A change at or below such a twin: the twin, if it exists, is unknown.
    void NoteTwin(const std::string& twinPath);
    // Forgets the unknown entry at `relPath` (and below) only when nothing is there on disk;
    // true when one was recorded there.
    bool ForgetUnknownIfGone(const std::string& relPath);
    // The server item at `relPath` that the unknown local item there kept out of the cycle
    // (none when the place is still unknown) gets the work a newer listing would give it.
    void AdoptHiddenServerItemAt(TaskNode* uniformRoot, const std::string& relPath);
    // The server item `sc` below `n` without a record of its own gets one, as a new item of
    // the server's with what it holds, unless its local place is unknown.
    void AdoptHiddenServerChild(TaskNode* n, FileNode* sc);
    // Whether the unknown set holds the item at `relPath`, as spelt, as a case clash.
    bool IsRecordedTwin(const std::string& relPath) const;
    // After the listed item at `relPath` went: its twin, when one is recorded and still
    // there, is listed in its place.
    void BringInTwinOf(TaskNode* uniformRoot, FileNode* driverRoot, const std::string& relPath);
    // Digests every file at or below the Driver node that has no digest yet; false at the
    // first that cannot be digested (those after it stay without one).
    bool DigestUndigested(FileNode* node);
    void AdoptHiddenServerItems(TaskNode* uniformRoot, const std::string& relPath);
    void LinkHiddenServerItem(TaskNode* node);
    void KeepLocalFolderOverServerFile(TaskNode* u);
    void ForgetDeletesAtUnknownPlaces(TaskNode* top);
    void ReplaceServerKind(FileNode* wc, TaskNode* uc, FileNode* sp, const std::string& relPath);
    void KeepServerFolderOverLocalFile(TaskNode* u);
    void KeepFoldersAroundUnknownPlace(TaskNode* u);
    void MatchWalk(TaskNode* node, int pass, std::uint32_t kind, MatchIndex& all, MatchIndex& deletes);

    EngineFs& fs_;
    EngineClock& clock_;
    // While a build runs: the sync folder is empty although the synchronised state is not,
    // so every local item counts as unknown.
    bool localMissing_ = false;
};

// Takes the queued local changes for one application step: once the newest record is at
// least 120 ms old (sleeping 30 ms at a time meanwhile) and, when it is a modification,
// its file is not held open for writing; every record is then moved to `out` in order.
// False, leaving the queue as it is, when the queue is empty, `stop` answers true, or the
// file is still being written.
bool TakeQuietLocalChanges(std::mutex& queueLock, std::deque<LocalChangeRecord>& queue, EngineClock& clock,
                           EngineFs& fs, const std::function<bool()>& stop, LocalChangeBatch& out);
