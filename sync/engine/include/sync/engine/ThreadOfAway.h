#pragma once
// The commit-to-server thread: carries the local side's changes (unified-tree items with
// aspect 1) to the server, then brings the server-side tree and the unified tree into the
// state after each operation so that the next reconciliation finds nothing left to do.
// The run frame (passes, rows, report, tree safety) is CCommitThread's.
//
// Before it changes anything on the server, a run that has work looks at the server
// once: it lists the account's tree afresh and merges that listing into the unified tree
// as a newer server listing (Reconciler::MergeServerListing), then matches moves and
// copies again. Items the server changed since the cycle's listing are decided again
// (both changed: the local version is kept under a backup name, the server's is
// downloaded), items the server no longer holds are not deleted there (a delete whose
// reply was lost is not sent twice), and a folder that got new server content is not
// deleted with it. A look that shows another home folder, or the home empty while the
// cycle holds synchronised items, is not merged: the run ends without a request and
// without asking for anything; the next poll's listing meets the same server and asks for
// a new start if it must (never a login at every run).
//
// Right before a request that moves, renames, deletes or replaces a server item, the run
// checks the item against a look at the server: the request goes out only when the item is
// still what the cycle saw, with the same reference in the same folder and, for a file,
// the same checksum (for a folder, everything below it the same). Otherwise nothing is
// sent and the item's place is left for the next listing, which fetches the server's
// version or keeps both (CCommitThread: unknown outcomes). The same holds after a call
// that may have been carried out without a readable answer: its move is not followed by
// a delete of the source and an upload of the target.
//
// The kept look. A listing costs as much as the account is large, so one look serves the
// checks that follow it for a bounded time: the run keeps its last look (the one before
// its first request, then each fresh one) and checks an item against it only while less
// time has passed since that look's request went out than twice what the look took (from
// the request until its tree was built), that is, for as long after its arrival as it took
// to take. Past that bound the check lists the server afresh. So no check uses a look
// whose request went out twice its own listing time or more before the check, and the
// looks of a run take at most about as long as its changes (plus one listing), whatever
// the account's size. The program's own successful calls are made in the kept look as the server made
// them (a deleted item leaves it, a moved or renamed one moves, a made folder or uploaded
// file appears, a replaced file takes the new checksum and reference), so they neither
// make it stale nor read as another user's change. The kept look is dropped (the next
// check lists afresh) when a call's outcome is unknown, when a successful call cannot be
// followed in it exactly (a copy: the server gives the items below it references its reply
// does not name; an item not where the call found it), and when the run ends: it belongs
// to one run. A look that failed changes nothing on the server: the item's request is not
// sent, and the next check lists again.
//
// Items and their partners: "local" is the item's Driver node, "server" its node in the
// server-side tree, the "target parent" the server node of the folder that holds the item
// (the server partner of the unified parent).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sync/engine/CommitThread.h"

class CThreadOfAway : public CCommitThread {
public:
    CThreadOfAway(SyncApp* app, SyncWindow* dialog);
    ~CThreadOfAway() override;

    // Upload progress of the item under way, shown on the running page.
    void OnProgress(const TreeNode<SyncTaskInfo>* node, std::uint32_t value, double percent) override;

    // The operations themselves; true on success (trees updated, finished rows written).
    bool ExecServerCopyTask(const CommitEntry& entry);
    bool ExecServerMoveTask(const CommitEntry& entry);
    bool ExecServerDeleteTask(const CommitEntry& entry);
    bool ExecServerFolderTask(const CommitEntry& entry);
    bool ExecServerFileTask(const CommitEntry& entry);

protected:
    SyncOperationSlot& Current() override;
    const PassTask& TaskOf(std::uint32_t pass) const override;
    const FileNode* RowPartner(std::uint32_t pass, const SyncTaskInfo& record) const override;
    bool PassNeedsNetwork(std::uint32_t) const override { return true; }
    FileNode* CopySourceTree() override;
    void ResultParams(bool ok, std::uintptr_t& wParam, std::intptr_t& lParam) const override;
    void OnRunStart() override;
    bool PrepareRun() override;
    void OnRunEnd() override;
    void LogParentPrecondition(const SyncTaskInfo& record) const override;

private:
    // A copy (`move` false) or a move of the server item to the item's place, with the
    // differences of the two: the source (a server node, or the server partner of the old
    // place), the look right before a move's request (StillAsSeen), the request (copy 5;
    // a rename within one folder 6; else a move 4), its failure lines and how the trees
    // are brought along.
    bool RelocateTask(const CommitEntry& entry, bool move);
    // With the tree lock held: merges a fresh listing of the server into the unified tree
    // and derives the moves and copies again. False, with nothing changed, when the
    // listing is of another home folder or shows the home empty (Reconciler::
    // MergeServerListing).
    bool MergeFreshListing(FileNode& listing);

    // What the cycle saw of a server item that a request is to move, delete or replace:
    // its place, the folder that holds it and a copy of its node with everything below it.
    struct SeenItem {
        std::string path;
        std::string parentRef;
        std::shared_ptr<const FileNode> node;
    };
    // With the tree lock held.
    static SeenItem SeenOf(const FileNode* server);
    // Right before the request: tells whether the item is still what the cycle saw, by the
    // kept look while it serves, else by a fresh one. When it is not (or no look could be
    // taken) nothing may be sent: the item fails and is left for the next listing.
    bool StillAsSeen(const SeenItem& seen);

    // The kept look (see the contract above). Only the thread touches it.
    struct KeptLook {
        std::unique_ptr<FileNode> tree;  // null: none kept
        std::uint64_t askedMs = 0;       // when its request went out
        std::uint64_t tookMs = 0;        // from the request until its tree was built
        std::uint64_t number = 0;        // EmptyHomeGuard::Asking's number for it
    };
    // Lists the server in place of the kept look (which no longer serves when this is
    // called); a listing that succeeded becomes the kept look, a failed one leaves none.
    ServerCallResult TakeLook();
    // The kept look may still serve a check.
    bool LookServes() const;
    void DropLook() { look_ = KeptLook{}; }
    // The end of a call that changes the server: a failure is reported, and an unknown
    // outcome drops the kept look; a success is made in the kept look by `follow`, which
    // returns false (and the kept look is dropped) when it cannot follow the call exactly.
    // The call's success.
    bool CallEnded(const ServerCallResult& result, const CallFailure& failure,
                   const std::function<bool(FileNode& look)>& follow);

    // Right before an upload: the file as it is now. A record without a digest, or whose
    // size is not the file's any more, is digested again (the file must not change while
    // it is read) and `upload` takes the new digest and size (`redigested` says so, and the
    // Driver record follows once the file is sent). False, with the reason, when the file
    // cannot be read or changed meanwhile: nothing is sent, and the watcher's report of
    // that change brings the item to a later cycle. A file that is gone is left to the
    // upload, which reports it.
    bool TakeFileAsItIs(CommitServerOps::Upload& upload, bool& redigested);

    // The item's old server node, when there is one (a file in the way of a folder, a
    // folder in the way of a file, or the file a modified one replaces).
    struct InTheWay {
        bool exists = false;
        bool isFile = false;
        std::string ref;
        std::string parentRef;
        std::string path;
        SeenItem seen;
    };
    // With the tree lock held.
    static InTheWay InTheWayOf(const TaskNode* node, const std::string& parentRef);
    // Deletes the item in the way on the server, then its node (and, for a file's unified
    // node, everything below it).
    bool DeleteInTheWay(const CommitEntry& entry, const InTheWay& old, const CallFailure& failure);
    // Before a local file replaces a server file that is to be kept beside it
    // (KeepsServerVersionBeside): the server file, still as the cycle saw it, is renamed on
    // the server to a conflict backup name free beside the local file (`localPath`), its
    // node leaves the trees (it comes down as a new item after the next listing) and the
    // record uploads its file as a new one. False, logged, when it could not be set aside:
    // nothing is uploaded over it.
    bool KeepInTheWayBeside(const CommitEntry& entry, const InTheWay& old, const std::string& localPath);
    // After a call that took the item in the way off its place on the server: its node
    // leaves the server tree (and the record's links into it go), then `then` runs on the
    // record, all under the tree lock. False, logged, when the record or the node is gone.
    bool ForgetInTheWay(const CommitEntry& entry, const std::function<void(TaskNode& node)>& then);

    KeptLook look_;
};
