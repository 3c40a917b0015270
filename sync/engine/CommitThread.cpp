/*
 * Carries out the commit side of a sync for one aspect and direction. Each run clears the task
 * lists and goes through five passes in a fixed order: copy, move, delete, folder, file. Each pass
 * collects its task nodes under the tree lock, shows them as running rows, then carries the items
 * out one by one. The lock is released while a disk or server call runs, so each entry is resolved
 * again by path and node before and after its work. The run's result goes to the main window as
 * WM_SIGMA_CONFORM.
 */
#include "sync/engine/CommitThread.h"

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/timetext.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/FolderDigest.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/SyncMessages.h"
#include "sync/engine/UnsyncedItems.h"
#include "sync/engine/WebCloudOps.h"
#include "sync/net/WinHttpClient.h"

// The local time offset in seconds is split into hours (mod 24) and minutes (mod 60). For example,
// 19800 gives 5 hours and 30 minutes, because 19800/3600 is 5 and 330 mod 60 is 30. A negative
// offset gives negative parts, since the divisions truncate toward zero.
std::string CommitTimeText() {
    const std::int64_t offset = g_nLocalTimeOffset.load();
    const int hours = static_cast<int>((offset / 3600) % 24);
    const int minutes = static_cast<int>((offset / 60) % 60);
    return BaseFunc::GetTimeString(plat::NowUtc(), hours, minutes);
}

CCommitThread::CCommitThread(SyncApp* a, SyncWindow* d, std::u16string threadName, std::uint32_t aspect,
                             std::uint32_t direction, const char* logSource)
    : CWorkerLoop(a, d, std::move(threadName)), aspect_(aspect), direction_(direction), logSource_(logSource) {}

// Stops the worker and waits for it, so no run still uses this object while its members are
// destroyed.
CCommitThread::~CCommitThread() { StopAndWait(); }

// ---------------------------------------------------------------------------------------
// Command hooks

bool CCommitThread::Bind() {
    // The app and the window come from the worker's two params, and the thread is not bound
    // without both. Server operations of its own are made once, and only when none were given and
    // the app has a web cloud.
    app = static_cast<SyncApp*>(param1);
    dialog = static_cast<SyncWindow*>(param2);
    if (app == nullptr || dialog == nullptr) return false;
    if (serverOps_ == nullptr && !ownOps_ && app->webCloud != nullptr) ownOps_ = MakeWebCloudServerOps(*app);
    return true;
}

std::uint32_t CCommitThread::RunPass(std::uint32_t) {
    ClearLists();
    // Each run starts from an empty operation record stamped with the clock. The failure counters
    // and the places left for listing are reset, because they belong to one run only.
    Current().Set(SyncOperation{}, clock_->Milliseconds());
    itemsFailed_ = 0;
    rowsFailed_ = 0;
    leftForListing_.clear();
    const bool ok = CommitOnRunHandler();
    OnRunEnd();
    ClearLists();
    // The last operation stays (ended) so that the main window still tells its late
    // watcher events from the user's for a moment after the run.
    {
        const std::uint64_t now = clock_->Milliseconds();
        Current().Update([now](SyncOperation& op) {
            if (op.opCode != 0 && op.state != 2) {
                op.state = 2;
                op.endMs = now;
            }
        });
    }
    passCode = 0;
    // The run's report: the failed rows it listed, then its result. Sent before the done
    // event is set: the main window has handled the result before the thread reads as
    // idle. A run in which an item failed did not bring its side in step: it reports a
    // failure, so the program never says "in sync" over failed items.
    if (app != nullptr) app->failedCommitRows += rowsFailed_;
    // A failed item makes the sent result false even when every pass finished. The return value
    // reflects only the passes.
    SendResult(ok && itemsFailed_ == 0);
    return ok ? 1 : 0;
}

void CCommitThread::OnExit() {
    // A run that was asked for but is dropped by the stop is reported as failed.
    OnRunEnd();
    if (RunCommandQueued()) SendResult(false);
}

bool CCommitThread::RunCommandQueued() {
    std::lock_guard<std::recursive_mutex> hold(g_csThread());
    return std::find(commands.begin(), commands.end(), THREAD_CMD_RUN) != commands.end();
}

void CCommitThread::SendResult(bool ok) {
    if (dialog == nullptr) return;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    ResultParams(ok, wParam, lParam);
    // While a stop is under way the main window may be the one waiting for this thread:
    // the result is posted then, never sent.
    if (StopWasRequested()) {
        dialog->PostMessage(WM_SIGMA_CONFORM, wParam, lParam);
    } else {
        dialog->SendMessage(WM_SIGMA_CONFORM, wParam, lParam);
    }
}

void CCommitThread::ClearLists() {
    fileTasks.clear();
    folderTasks.clear();
    deleteTasks.clear();
    moveTasks.clear();
    copyTasks.clear();
}

// Any pass code other than copy, move, delete or folder maps to the file list.
std::deque<CommitEntry>& CCommitThread::ListOf(std::uint32_t pass) {
    switch (pass) {
        case kPassCopy: return copyTasks;
        case kPassMove: return moveTasks;
        case kPassDelete: return deleteTasks;
        case kPassFolder: return folderTasks;
        default: return fileTasks;
    }
}

// ---------------------------------------------------------------------------------------
// The run

bool CCommitThread::CommitOnRunHandler() {
    // A suspend that ends in a stop fails the run before the disk root is set or the run start is
    // signalled.
    if (IsStopResult(PollSuspend())) return false;
    if (app == nullptr) return false;
    diskFs_.SetRoot(app->SyncFolderOnDisk(), app->StateFolder());
    OnRunStart();
    if (!PrepareRun()) return false;
    // The first pass that fails ends the run, and the later passes do not run.
    for (const std::uint32_t pass : {kPassCopy, kPassMove, kPassDelete, kPassFolder, kPassFile}) {
        if (!CommitPass(pass)) return false;
    }
    return true;
}

// For the delete pass and the codes above it, a node still has work while its task or duty equals
// the pass code. For the other passes the node's kind must match (0 for the folder pass, 1
// otherwise), and its work must still be a create or update.
bool CCommitThread::StillHasWork(std::uint32_t pass, const SyncTaskInfo& r) const {
    if (r.aspect != aspect_) return false;
    if (pass >= kPassDelete) return r.task == pass || r.duty == pass;
    return r.kind == (pass == kPassFolder ? 0u : 1u) && r.IsCreateOrUpdate();
}

bool CCommitThread::CommitPass(std::uint32_t pass) {
    passCode = pass;
    // The list is rebuilt from the tree on each pass. Its entries are snapshots (a path and a node
    // pointer) that later steps check against the live tree.
    std::deque<CommitEntry>& list = ListOf(pass);
    list.clear();
    std::vector<RunningRow> rows;
    {
        TreeHold hold(*this);
        if (!hold.Held()) return false;
        std::vector<TaskNode*> picked;
        TaskNode* root = &app->UniformTree;
        const bool collected =
            pass >= kPassDelete ? BaseFunc::TraverseForTaskNode(this, root, aspect_, pass, picked)
                                : BaseFunc::TraverseForFileFolder(this, root, aspect_, pass == kPassFolder ? 0 : 1, picked);
        if (!collected) return false;
        if (pass == kPassFile && aspect_ == 1) {
            // Files that replace server content go before new ones, so that as little as
            // possible lies between the run's look at the server and their requests.
            std::stable_partition(picked.begin(), picked.end(),
                                  [](const TaskNode* n) { return n->data->task == 2; });
        }
        for (TaskNode* node : picked) {
            // Copy and move entries also pin their source's node and path, so the source can be
            // checked later the same way.
            CommitEntry entry = EntryFor(node, pass == kPassCopy || pass == kPassMove);
            auto addRow = [&](TaskNode* n) {
                const FileNode* partner = RowPartner(pass, *n->data);
                if (partner == nullptr) return;
                rows.push_back(RunningRow{n, static_cast<std::int64_t>(partner->data->size), NodePath(partner, 2)});
                entry.rowKeys.push_back(n);
            };
            // A folder in the delete pass or above gets one running row for each file below it
            // instead of one for itself. Any other node gets its own row, but only when it has a
            // partner. Each row's key is also kept in the entry, so DropRows can remove it.
            if (pass >= kPassDelete && node->data->kind == 0) {
                for (TaskNode* below : node->Preorder()) {
                    if (below->data->kind == 1) addRow(below);
                }
            } else {
                addRow(node);
            }
            list.push_back(std::move(entry));
        }
    }
    AddRunningRows(rows, pass == kPassDelete ? 1 : 0);

    while (!list.empty()) {
        // A pass that needs the network ends the run as soon as the network is reported down,
        // leaving the rest of its list undone.
        if (PassNeedsNetwork(pass) && !g_bNetworkUp.load()) return false;
        if (!PauseBeforeItem()) return false;
        const CommitEntry& entry = list.front();
        bool current = false;
        {
            TreeHold hold(*this);
            if (hold.Held()) {
                TaskNode* node = Resolve(entry);
                current = node != nullptr && StillHasWork(pass, *node->data);
            }
        }
        if (current && LeftForListing(pass, entry)) {
            // What the server holds there is decided by the next listing, not by this run.
            LogLine(log4cpp::Priority::INFO,
                    "Commit item left for the next listing '" + EscapeForLog(entry.path) + "' ", __LINE__);
            DropRows(entry);
        } else if (current) {
            RunItem(pass, entry);
        } else if (!IsStopResult(PollSuspend())) {
            // An earlier item of this run took the node away (or already did its work).
            DropRows(entry);
        }
        if (IsStopResult(PollSuspend())) return false;
        list.pop_front();
    }
    return true;
}

bool CCommitThread::RunItem(std::uint32_t pass, const CommitEntry& entry) {
    // The reason and the leave flag belong to one item, so they are reset here. Otherwise Fail,
    // which keeps only the first reason, would show a reason from an earlier item.
    failReason_ = FailReason{};
    leaveItem_ = false;
    const PassTask& task = TaskOf(pass);
    // Noted before the commit: a kill after it must not leave the item synchronised in the
    // state the restart reads (noted and not done, it is only copied back).
    if (pass == kPassDelete) {
        app->NoteStateDelete(entry.path);
    } else if (pass == kPassMove && !entry.sourcePath.empty()) {
        app->NoteStateDelete(entry.sourcePath);
    }
    // exec is a member-function pointer taken from the pass's task entry.
    const bool ok = (this->*task.exec)(entry);
    if (!ok && leaveItem_) {
        leftForListing_.push_back(entry.path);
        // A move's source may be gone from its place or not: the listing tells.
        if (pass == kPassMove && !entry.sourcePath.empty()) leftForListing_.push_back(entry.sourcePath);
    } else if (!ok && pass == kPassMove && !entry.sourcePath.empty()) {
        // A move that failed: its target goes as a plain transfer in the later passes, and
        // its source stays where it is until a later cycle finds the content at its new
        // place. Deleted now, the content would be on the receiving side's other place only
        // until that transfer is done, and a run broken off in between (with a state saved
        // before it) would take the delete for the other side's.
        leftForListing_.push_back(entry.sourcePath);
    }
    // Cleared so that a leave request does not carry over to the next item.
    leaveItem_ = false;
    return FinishItem(entry, ok, task);
}

namespace {

// `path` is the place `top` or lies below it (unified-tree paths, case ignored).
bool AtOrBelowPlace(const std::string& path, const std::string& top) {
    if (path.empty() || top.empty() || path.size() < top.size()) return false;
    if (!BaseFunc::EqualNoCase(std::string_view(path).substr(0, top.size()), top)) return false;
    return path.size() == top.size() || path[top.size()] == '\\';
}

}  // namespace

// An item is skipped when it lies at or below a place left for listing. A deletion is also skipped
// when a left place lies below it, and a move when its source lies at or below one.
bool CCommitThread::LeftForListing(std::uint32_t pass, const CommitEntry& entry) const {
    for (const std::string& left : leftForListing_) {
        if (AtOrBelowPlace(entry.path, left)) return true;
        if (pass == kPassDelete && AtOrBelowPlace(left, entry.path)) return true;
        if (pass == kPassMove && AtOrBelowPlace(entry.sourcePath, left)) return true;
    }
    return false;
}

// With underParent the node must also have a parent whose partner exists on this aspect's side.
// Either way, a stale entry notes the item-changed reason and logs the caller's line.
TaskNode* CCommitThread::Refind(const CommitEntry& entry, bool underParent, FileNode*& parent, int line) {
    parent = nullptr;
    if (underParent) return ResolveUnder(entry, parent, line);
    TaskNode* node = Resolve(entry);
    if (node == nullptr) LogStale(entry, line);
    return node;
}

// Does an item's work in three phases. First a snapshot under the lock, then the call with the
// lock released, then placing the result into the trees. The node is found again before placing,
// because the tree may change during the call. Done rows are emitted only when placing succeeds.
bool CCommitThread::RunSteps(const CommitEntry& entry, const ItemSteps& steps) {
    if (steps.parents && !CreateParentFolders(entry)) return false;
    {
        TreeHold hold(*this);
        if (!hold.Held()) return false;
        FileNode* parent = nullptr;
        TaskNode* node = Refind(entry, steps.snapshotUnderParent, parent, __LINE__);
        if (node == nullptr || !steps.snapshot(*node, parent)) return false;
    }
    if (!steps.call()) return false;
    // After a local-side call (direction 1), the app's hook receives a snapshot of the current
    // operation record.
    if (direction_ == 1 && app != nullptr && app->afterLocalOperation) app->afterLocalOperation(Current().Snapshot());
    std::vector<CommitRow> rows;
    {
        TreeHold hold(*this);
        if (!hold.Held()) return false;
        FileNode* parent = nullptr;
        TaskNode* node = Refind(entry, steps.placeUnderParent, parent, __LINE__);
        if (node == nullptr || !steps.place(*node, parent, rows)) return false;
    }
    EmitRows(rows, false, steps.deleteFlag);
    return true;
}

// Waits itemPauseMs between items. The break, abort or terminate event ends the wait early and
// returns false, so only a full timeout lets the item go on. Zero skips the wait.
bool CCommitThread::PauseBeforeItem() {
    if (itemPauseMs == 0) return true;
    std::vector<plat::Waitable*> stops{&breakEvent, &abortEvent};
    if (g_pTerminateEvent != nullptr) stops.push_back(g_pTerminateEvent);
    return plat::WaitAny(stops, itemPauseMs) == plat::kWaitTimeout;
}

// ---------------------------------------------------------------------------------------
// Tree access

CCommitThread::TreeHold::TreeHold(CCommitThread& thread) {
    if (thread.app == nullptr) return;
    plat::WaitableMutex* lock = &thread.app->treeLock;
    std::uint32_t result;
    if (g_pTerminateEvent != nullptr) {
        result = plat::WaitAny({g_pTerminateEvent, &thread.breakEvent, lock}, plat::kInfinite);
        held_ = result == 2;
    } else {
        result = plat::WaitAny({&thread.breakEvent, lock}, plat::kInfinite);
        held_ = result == 1;
    }
    if (held_) lock_ = lock;
}

CCommitThread::TreeHold::~TreeHold() {
    if (held_) lock_->Unlock();
}

// An entry stays valid only while its path still finds the very node recorded when the entry was
// made. A missing path or a different node at that path gives null.
TaskNode* CCommitThread::Resolve(const CommitEntry& entry) {
    if (entry.path.empty()) return nullptr;
    TaskNode* found = FindNodeByPath(&app->UniformTree, 1, entry.path);
    return found == entry.node ? found : nullptr;
}

TaskNode* CCommitThread::ResolveMoveSource(const CommitEntry& entry) {
    if (entry.source == nullptr || entry.sourcePath.empty()) return nullptr;
    TaskNode* found = FindNodeByPath(&app->UniformTree, 1, entry.sourcePath);
    return found == entry.source ? found : nullptr;
}

FileNode* CCommitThread::ResolveCopySource(const CommitEntry& entry) {
    if (entry.source == nullptr || entry.sourcePath.empty()) return nullptr;
    FileNode* found = FindFileNodeByPath(CopySourceTree(), 1, entry.sourcePath);
    return found == entry.source ? found : nullptr;
}

// For a move, the source is the source task's partner on this aspect's side: the server partner
// for aspect 1, else the local one. For a copy, it is the file node found in the copy-source tree.
const FileNode* CCommitThread::RelocationSource(const CommitEntry& entry, bool move) {
    if (!move) return ResolveCopySource(entry);
    const TaskNode* sourceTask = ResolveMoveSource(entry);
    if (sourceTask == nullptr) return nullptr;
    return aspect_ == 1 ? sourceTask->data->serverPartner : sourceTask->data->localPartner;
}

CommitEntry CCommitThread::EntryFor(TaskNode* node, bool pinSource) const {
    CommitEntry entry;
    entry.node = node;
    entry.path = NodePath(node, 1);
    if (!pinSource) return entry;
    const SyncTaskInfo& r = *node->data;
    // Duty 4 pins a task node as source, which is what ResolveMoveSource checks. Duty 5 pins a
    // file node, which is what ResolveCopySource checks.
    if (r.duty == 4) {
        if (const TaskNode* source = r.SourceTaskNode()) {
            entry.source = source;
            entry.sourcePath = NodePath(source, 1);
        }
    } else if (r.duty == 5) {
        if (const FileNode* source = r.SourceFileNode()) {
            entry.source = source;
            entry.sourcePath = NodePath(source, 1);
        }
    }
    return entry;
}

// Leaves the record with no aspect, task or duty, so StillHasWork and FailPendingItems no longer
// pick it, and sets its flag to 1.
void CCommitThread::ClearWork(SyncTaskInfo& record) {
    record.aspect = 0;
    record.task = 0;
    record.duty = 0;
    record.flag = 1;
}

void CCommitThread::ClearPartnerBelow(TaskNode* node, bool serverSide) {
    (serverSide ? node->data->serverPartner : node->data->localPartner) = nullptr;
    for (TaskNode* below : node->Preorder()) {
        (serverSide ? below->data->serverPartner : below->data->localPartner) = nullptr;
    }
}

// Finds the child by its record, and erases it only when the found entry is that very object. A
// different child with the same name is never erased. Returns false on null input or a mismatch.
bool CCommitThread::EraseExactChild(FileNode* parent, const FileNode* child) {
    if (parent == nullptr || child == nullptr) return false;
    const auto it = parent->FindChild(*child->data);
    if (it == parent->children.end() || it->get() != child) return false;
    parent->EraseChild(it);
    return true;
}

bool CCommitThread::EraseExactChild(TaskNode* parent, const TaskNode* child) {
    if (parent == nullptr || child == nullptr) return false;
    const auto it = parent->FindChild(*child->data);
    if (it == parent->children.end() || it->get() != child) return false;
    parent->EraseChild(it);
    return true;
}

// Walks the parent links from node up to the root. Returns true when candidate is the node itself
// or any ancestor.
bool CCommitThread::IsSameOrAncestor(const TaskNode* candidate, const TaskNode* node) {
    for (; node != nullptr; node = node->parent) {
        if (node == candidate) return true;
    }
    return false;
}

// The parent returned is the partner, on this aspect's side, of the node's parent task. A root
// node, or a parent task without that partner, counts as stale.
TaskNode* CCommitThread::ResolveUnder(const CommitEntry& entry, FileNode*& parent, int line) {
    TaskNode* node = Resolve(entry);
    parent = nullptr;
    if (node != nullptr && node->parent != nullptr) {
        const SyncTaskInfo& above = *node->parent->data;
        parent = aspect_ == 1 ? above.serverPartner : above.localPartner;
    }
    if (node == nullptr || parent == nullptr) {
        LogStale(entry, line);
        return nullptr;
    }
    return node;
}

FileNode* CCommitThread::InsertUnder(FileNode* parent, const SyncFileInfo& record, const char* failText,
                                     int line) const {
    // A null insert is taken to mean the name is already taken under that parent, and that reason
    // is noted.
    FileNode* inserted = parent->InsertChild(record).Node();
    if (inserted == nullptr) {
        Fail(failreason::kNameTaken);
        LogFailure(failText, line);
    }
    return inserted;
}

// No old partner counts as success. Otherwise it must be erased from the given parent; then the
// partner links on this side of the node and the nodes below it are cleared.
bool CCommitThread::EraseOldPartner(TaskNode* node, FileNode* parent) {
    const bool serverSide = aspect_ == 1;
    FileNode* old = serverSide ? node->data->serverPartner : node->data->localPartner;
    if (old == nullptr) return true;
    if (!EraseExactChild(parent, old)) return false;
    ClearPartnerBelow(node, serverSide);
    return true;
}

void CCommitThread::LogStale(const CommitEntry& entry, int line) const {
    Fail(failreason::kItemChanged);
    LogFailure("Commit item no longer matches the trees '" + EscapeForLog(entry.path) + "' ", line);
}

// Applies only to duty 4 or 5 items of this aspect. It walks up from the node's parent and
// collects each folder until the root or the first folder with partners on both sides. The
// collected folders are then run top down as folder items. The first one that fails, or is left
// for listing, ends the item.
bool CCommitThread::CreateParentFolders(const CommitEntry& entry) {
    std::vector<CommitEntry> missing;
    {
        TreeHold hold(*this);
        if (!hold.Held()) return false;
        TaskNode* node = Resolve(entry);
        if (node == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        const SyncTaskInfo& r = *node->data;
        if (r.aspect != aspect_ || (r.duty != 4 && r.duty != 5)) {
            LogParentPrecondition(r);
            return false;
        }
        for (TaskNode* a = node->parent; a != nullptr && a->parent != nullptr; a = a->parent) {
            if (a->data->localPartner != nullptr && a->data->serverPartner != nullptr) break;
            missing.push_back(EntryFor(a));
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!PauseBeforeItem()) return false;
        if (!LeftForListing(kPassFolder, *it) && RunItem(kPassFolder, *it)) continue;
        // A folder on the way whose server state is unknown leaves this item unknown too.
        if (LeftForListing(kPassFolder, *it)) LeaveItemForListing();
        return false;
    }
    return true;
}

// Links the task node and every task below it to the file subtree on this aspect's side, pairing
// children by name and clearing their work. A task child with no file child of the same name fails
// the whole match, even after earlier children were linked.
bool CCommitThread::MatchAlphaNode(TaskNode* g, FileNode* a, int missingLine) {
    SyncTaskInfo& r = *g->data;
    if (aspect_ == 1) {
        r.serverPartner = a;
    } else {
        r.localPartner = a;
    }
    ClearWork(r);
    for (const auto& child : g->children) {
        const auto found = a->FindChild(std::string_view(child->data->name));
        if (found == a->children.end()) {
            LogFailure("Gamma-Alpha树节点匹配查找失败！ ", missingLine);
            return false;
        }
        if (!MatchAlphaNode(child.get(), found->get(), missingLine)) return false;
    }
    return true;
}

bool CCommitThread::PlaceCopyOrMove(const CommitEntry& entry, TaskNode* node, FileNode* parent, bool move,
                                    const std::string& name, const std::string& newRef, const PlaceLog& log,
                                    std::vector<CommitRow>& rows) {
    const bool serverSide = aspect_ == 1;
    TaskNode* sourceTask = move ? ResolveMoveSource(entry) : nullptr;
    FileNode* source = nullptr;
    if (move) {
        // A move whose source task is the node itself or one of its ancestors is treated as stale.
        if (sourceTask != nullptr && !IsSameOrAncestor(sourceTask, node)) {
            source = serverSide ? sourceTask->data->serverPartner : sourceTask->data->localPartner;
        }
    } else {
        source = ResolveCopySource(entry);
    }
    if (source == nullptr) {
        LogStale(entry, __LINE__);
        return false;
    }
    FileNode* old = serverSide ? node->data->serverPartner : node->data->localPartner;
    // The node's old partner is erased first, unless it is the source itself.
    if (old != source && !EraseOldPartner(node, parent)) {
        LogFailure("删除旧节点失败！ ", log.oldNotErased);
        return false;
    }
    if (!(move ? MoveNodeUnder(source, parent, name, newRef) : CopyNodeUnder(source, parent, name, newRef))) {
        return false;
    }
    const auto found = parent->FindChild(std::string_view(name));
    if (found == parent->children.end()) {
        LogFailure("查找子树节点失败！ ", log.notFound);
        return false;
    }
    if (serverSide && !move) {
        // The server gave the items below a copied folder new references that its reply
        // does not name: the source's references must not stand for them.
        for (FileNode* below : (*found)->Preorder()) below->data->nodeRef.clear();
    }
    if (!MatchAlphaNode(node, found->get(), log.childMissing)) {
        LogFailure("匹配Gamma树节点失败！ ", log.notMatched);
        return false;
    }
    // sourceTask is not null here, because for a move the source is set only after sourceTask was
    // found.
    if (move && !EraseExactChild(sourceTask->parent, sourceTask)) {
        LogFailure(log.sourceNotErasedText, log.sourceNotErased);
        return false;
    }
    // Done rows are gathered by local partner, for the node and its descendants.
    GatherRows(node, true, [](const SyncTaskInfo& r) { return r.localPartner; }, rows);
    return true;
}

// ---------------------------------------------------------------------------------------
// Operation record and rows

void CCommitThread::BeginOperation(std::uint32_t kind, std::uint32_t opState, std::uint32_t opCode,
                                   const std::string& path1, const std::string& path2) {
    SyncOperation op;
    op.kind = kind;
    op.state = opState;
    op.opCode = opCode;
    op.path1 = SyncOperation::CanonicalPath(path1);
    op.path2 = SyncOperation::CanonicalPath(path2);
    op.startMs = clock_->Milliseconds();
    // One line per change as it starts, so that a run can be followed item by item.
    SyncLog().debug(std::string(logSource_) + ": operation " + std::to_string(opCode) + " '" + EscapeForLog(path1) +
                    (path2.empty() ? "'" : "' -> '" + EscapeForLog(path2) + "'"));
    // The record becomes the current operation from its start time; EndOperation or the end of
    // RunPass later closes it.
    Current().Set(op, op.startMs);
}

// Unlike the end of RunPass, this closes the current record whatever its code or state.
void CCommitThread::EndOperation() {
    const std::uint64_t now = clock_->Milliseconds();
    Current().Update([now](SyncOperation& op) {
        op.state = 2;
        op.endMs = now;
    });
}

// The node itself always gets a row, so its running row is removed even without a partner.
// Descendants get a row only when they have a partner. A row with a partner takes its size, name
// and side-2 path.
void CCommitThread::GatherRows(TaskNode* node, bool descendants, const PartnerOf& partner,
                               std::vector<CommitRow>& out) {
    auto add = [&](const TaskNode* n, bool always) {
        const FileNode* p = partner(*n->data);
        if (p == nullptr && !always) return;
        CommitRow row;
        row.key = n;
        if (p != nullptr) {
            row.hasPartner = true;
            row.size = static_cast<std::int64_t>(p->data->size);
            row.name = p->data->name;
            row.path = NodePath(p, 2);
        }
        out.push_back(std::move(row));
    };
    add(node, true);
    if (!descendants) return;
    for (TaskNode* below : node->Preorder()) add(below, false);
}

// ---------------------------------------------------------------------------------------
// Paths and logs

namespace {

// The reason a refused record path shows; none without a sync folder (no run begins
// without one).
FailReason RefusalFailReason(EngineFs::Refusal refusal) {
    switch (refusal) {
        case EngineFs::Refusal::Name:
            return {failreason::kNameRefused, 0};
        case EngineFs::Refusal::TooLong:
            return {failreason::kNameTooLong, 0};
        case EngineFs::Refusal::LinkOnWay:
            // A folder on the way that is a link (or anything but a folder) would lead the
            // operation out of the sync folder.
            return {failreason::kLinkOnWay, 0};
        // Any other refusal gives an empty reason.
        default:
            return {};
    }
}

}  // namespace

// Checks a relative path against the sync folder root before any disk step. A refusal notes its
// reason through Fail and returns false.
bool CCommitThread::SafeLocalPath(const std::string& relativePath) const {
    std::string disk;
    EngineFs::Refusal refusal = Fs().Resolve(relativePath, disk);
    if (refusal == EngineFs::Refusal::None && disk == Fs().Root()) refusal = EngineFs::Refusal::Name;  // no item
    if (refusal == EngineFs::Refusal::None) return true;
    Fail(RefusalFailReason(refusal));
    return false;
}

std::string CCommitThread::DiskPathOf(const std::string& relativePath) const {
    std::string disk;
    Fs().Resolve(relativePath, disk);
    return disk;
}

// For kinds other than 1, a folder's device and inode are noted at the target place before the
// move, and the move never replaces. For kind 1, the move and the note of the target's stamp
// happen while the placing lock is held. An empty stamp is noted when the target cannot be
// stamped.
bool CCommitThread::MoveNoting(std::uint32_t kind, const std::string& fromPath, const std::string& toPath,
                               bool replace) {
    if (kind != 1) {
        DiskStamp identity;
        if (Fs().Look(fromPath, identity) == EngineFs::Kind::Folder) {
            Current().PlaceItems()->Note(toPath, PlacedItem::Folder(identity.device, identity.inode));
        }
        return Fs().Move(fromPath, toPath, false);
    }
    const std::unique_lock<std::mutex> placing = Current().Placing();
    if (!Fs().Move(fromPath, toPath, replace)) return false;
    DiskStamp stamp;
    Current().Place(toPath, Fs().Stamp(toPath, stamp) ? stamp : DiskStamp{});
    return true;
}

// For example, "Dir/File" becomes "\Dir\File" with the key "\dir\file". The record is queued under
// the change-list lock, and the main window is then told by a posted message.
void CCommitThread::QueueLocalAddition(const std::string& relativePath) {
    if (app == nullptr) return;
    LocalChangeRecord change;
    change.kind = kLocalAdded;
    change.path = ReplaceCharString(relativePath, '/', '\\');
    if (change.path.empty() || change.path.front() != '\\') change.path.insert(change.path.begin(), '\\');
    change.pathKey = ToLowerString(change.path);
    change.time = clock_->Milliseconds();
    {
        std::lock_guard<std::mutex> queue(app->changeListLock);
        app->localChanges.push_back(std::move(change));
    }
    if (app->mainWindow != nullptr) app->mainWindow->PostMessage(WM_DELTA_CONFORM, kReasonLocalChanges, 0);
}

void CCommitThread::QueueFreedTwinOf(const std::string& relativePath) {
    if (app == nullptr) return;
    // A twin is queued as a local addition only when FreedTwin returns one.
    const std::optional<LocalUnknownSet::Item> twin = unsynced::FreedTwin(app->driverUnknown, Fs(), relativePath);
    if (!twin) return;
    LogLine(log4cpp::Priority::INFO, "Case twin of a removed item is taken in under its own name '" +
                                         EscapeForLog(twin->path) + "' ",
            __LINE__);
    QueueLocalAddition(twin->path);
}

void CCommitThread::LogLine(int level, const std::string& text, int line) const {
    SyncLog().log(static_cast<log4cpp::Priority::Value>(level),
                  text + "filepath:" + logSource_ + " line:" + std::to_string(line));
}

void CCommitThread::LogFailure(const std::string& text, int line) const {
    LogLine(log4cpp::Priority::ALERT, text, line);
}

// The first reason wins. Later failures of the same item do not overwrite it until RunItem resets
// the reason.
void CCommitThread::Fail(FailReason reason) const {
    if (failReason_.key == nullptr) failReason_ = reason;
}

void CCommitThread::FailOnDisk() const {
    const EngineFs::Refusal refusal = EngineFs::LastRefusal();
    // A refusal recorded by the disk layer takes precedence over errno.
    Fail(refusal != EngineFs::Refusal::None ? RefusalFailReason(refusal) : DiskFailReason(errno));
}

void CCommitThread::ReportServerUnreached(std::uint32_t status) const {
    if (dialog != nullptr) dialog->PostMessage(WM_SERVER_REACH, 0, static_cast<std::intptr_t>(status));
}

void CCommitThread::ReportCallFailure(const CallFailure& failure, const ServerCallResult& result) {
    ReportCallFailure(failure, result.status);
    // An unknown result means the server may have carried the call out. Besides the usual
    // reporting, the item is then left for the next listing.
    if (!result.unknown) return;
    LogLine(log4cpp::Priority::ALERT,
            "The server may have carried the call out: the item is left for the next listing ", __LINE__);
    LeaveItemForListing();
}

void CCommitThread::ReportCallFailure(const CallFailure& failure, std::uint32_t status) const {
    Fail(ServerCallFailReason(status));
    // Outage statuses also post the reach status to the window. Statuses of 400 and above log the
    // code as well, and 502 also posts a pipe exit.
    if (serverreach::IsOutage(status)) ReportServerUnreached(status);
    LogLine(failure.textLevel, failure.text, failure.textLine);
    if (status >= 400) {
        LogLine(failure.statusLevel, "网络通信异常！Code = " + std::to_string(status) + failure.statusSuffix,
                failure.statusLine);
    }
    if (status == 502) {
        LogLine(log4cpp::Priority::INFO, std::string("关网失效，退出同步功能") + failure.exitSuffix, failure.exitLine);
        if (dialog != nullptr) dialog->PostMessage(WM_PIPE_EXIT, 0, 0);
    }
}
