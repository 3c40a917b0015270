#include "sync/engine/ThreadOfAway.h"

#include <log4cpp/Priority.hh>

#include <memory>

#include "sync/common/BaseFunc.h"
#include "sync/common/FolderDigest.h"
#include "sync/engine/FileDigest.h"
#include "sync/engine/Reconcile.h"
#include "sync/engine/SyncMessages.h"
#include "sync/common/unicode.h"
#include "sync/common/FeedLists.h"
#include "sync/net/WinHttpClient.h"

namespace {

using log4cpp::Priority;

// Server call failures: text, its level and line; the network line's level, line and
// ending; the exit line and its ending.
const CCommitThread::CallFailure kCopyFailed{"服务器复制失败！ ", Priority::ERROR, 511, Priority::ALERT, 519, 528, ". ", ". "};
const CCommitThread::CallFailure kMoveFailed{"服务器移动失败！ ", Priority::ALERT, 699, Priority::ERROR, 705, 714, " ", ". "};
const CCommitThread::CallFailure kDeleteFailed{"服务器删除失败！ ", Priority::ALERT, 867, Priority::ALERT, 873, 882, " ", ". "};
const CCommitThread::CallFailure kFileNotDeleted{"创建文件夹前的删除同名文件失败！ ", Priority::ALERT, 999, Priority::ALERT,
                                                 1005, 1014, " ", ". "};
const CCommitThread::CallFailure kFolderFailed{"创建文件夹失败！ ", Priority::ALERT, 1034, Priority::ALERT, 1040, 1049, " ", ". "};
const CCommitThread::CallFailure kFolderNotDeleted{"创建文件夹前的删除同名文件夹失败！ ", Priority::ALERT, 1166, Priority::ALERT,
                                                   1172, 1181, " ", ". "};
const CCommitThread::CallFailure kBesideFailed{"Server file to be kept beside the local version not renamed! ",
                                               Priority::ALERT, 1190, Priority::ALERT, 1191, 1192, " ", ". "};
const CCommitThread::CallFailure kUploadFailed{"上传文件失败！ ", Priority::ALERT, 1206, Priority::ALERT, 1212, 1221, " ", ". "};

const CCommitThread::CallFailure kListingFailed{"Server listing before the commit run failed! ", Priority::ALERT, 190,
                                                Priority::ALERT, 192, 194, " ", ". "};
const CCommitThread::CallFailure kLookFailed{"Server listing before a change of a server item failed! ",
                                             Priority::ALERT, 196, Priority::ALERT, 197, 198, " ", ". "};

const CCommitThread::PlaceLog kCopyPlaced{550, 575, 586, 431, 0, ""};
const CCommitThread::PlaceLog kMovePlaced{736, 751, 761, 431, 771, "删除Gamma节点失败！ "};

// The server holds what the cycle believes it holds: the same names and kinds, the same
// references, files with the same content.
bool SameServerItems(const FileNode& listed, const FileNode& known) {
    if (listed.children.size() != known.children.size()) return false;
    for (const auto& child : listed.children) {
        const SyncFileInfo& l = *child->data;
        const auto it = known.FindChild(std::string_view(l.name));
        if (it == known.children.end()) return false;
        const SyncFileInfo& k = *(*it)->data;
        if (k.name != l.name || k.isFile != l.isFile || k.nodeRef != l.nodeRef) return false;
        if (l.isFile != 0 && !BaseFunc::EqualNoCase(l.checksum, k.checksum)) return false;
        if (!SameServerItems(*child, **it)) return false;
    }
    return true;
}

// The kept look's node at a '/' path of the server tree ("": its root); null when it is
// not there.
FileNode* LookAt(FileNode& look, const std::string& path) {
    return path.empty() ? &look : FindFileNodeByPath(&look, 2, path);
}

// The kept look's item at `path` when it is the one a call named (`ref`).
FileNode* LookItem(FileNode& look, const std::string& path, const std::string& ref) {
    FileNode* item = path.empty() ? nullptr : LookAt(look, path);
    return item != nullptr && item->parent != nullptr && item->data->nodeRef == ref ? item : nullptr;
}

// The kept look's folder at `path` when it is the one a call named (`ref`).
FileNode* LookFolder(FileNode& look, const std::string& path, const std::string& ref) {
    FileNode* folder = LookAt(look, path);
    return folder != nullptr && folder->data->isFile == 0 && folder->data->nodeRef == ref ? folder : nullptr;
}

bool EraseFromLook(FileNode& look, const std::string& path, const std::string& ref) {
    FileNode* item = LookItem(look, path, ref);
    return item != nullptr && item->parent->EraseChild(std::string_view(item->data->name));
}

// A new item of the kept look under `into` (false when the name is taken there).
bool AddToLook(FileNode* into, const SyncFileInfo& record) {
    return into != nullptr && into->InsertChild(record).Inserted();
}

// The item of the kept look goes under `into` as `name`; a non-empty `ref` becomes its
// reference.
bool PlaceInLook(FileNode* item, FileNode* into, const std::string& name, const std::string& ref) {
    if (into == nullptr) return false;
    if (item->parent == into && BaseFunc::EqualNoCase(item->data->name, name)) {
        // Only the letter case changes: the item keeps its place among its siblings.
        item->data->name = name;
        if (!ref.empty()) item->data->nodeRef = ref;
        return true;
    }
    return MoveNodeUnder(item, into, name, ref);
}

const FileNode* LocalOf(const SyncTaskInfo& r) { return r.localPartner; }
const FileNode* ServerOf(const SyncTaskInfo& r) { return r.serverPartner; }

}  // namespace

CThreadOfAway::CThreadOfAway(SyncApp* a, SyncWindow* d)
    : CCommitThread(a, d, u"CThreadOfAway", 1, 0, "ThreadOfAway") {}

CThreadOfAway::~CThreadOfAway() { StopAndWait(); }

SyncOperationSlot& CThreadOfAway::Current() { return app->awayOperation; }

FileNode* CThreadOfAway::CopySourceTree() { return &app->ServerTree; }

void CThreadOfAway::ResultParams(bool ok, std::uintptr_t& wParam, std::intptr_t& lParam) const {
    wParam = 0;
    lParam = ok ? 2 : 1;
}

void CThreadOfAway::OnRunStart() {
    LogLine(Priority::INFO, "Client operation -> Server operation. ", 181);
}

bool CThreadOfAway::PrepareRun() {
    bool work = false;
    {
        TreeHold hold(*this);
        if (!hold.Held()) return false;
        for (const TaskNode* n : app->UniformTree.Preorder()) {
            const SyncTaskInfo& r = *n->data;
            if (r.aspect == aspect_ && (r.task != 0 || r.duty != 0)) {
                work = true;
                break;
            }
        }
    }
    if (work && ServerOps() != nullptr) {
        // This look is the run's first kept look.
        const ServerCallResult listed = TakeLook();
        if (IsStopResult(PollSuspend())) return false;
        if (!listed.ok) {
            // Without a look at the server nothing is changed there in this run: its items
            // fail for the reason the listing failed, and the main window hears that the
            // server could not be looked at.
            ReportCallFailure(kListingFailed, listed.status);
            if (listed.status == httperr::kStopped) return false;
            if (!serverreach::IsOutage(listed.status)) ReportServerUnreached(listed.status);
            FailPendingItems(serverreach::Why(listed.status));
            return false;
        }
        TreeHold hold(*this);
        if (!hold.Held()) return false;
        if (JudgeServerListing(*look_.tree, app->UniformTree) == ServerLoss::kNone &&
            SameServerItems(*look_.tree, app->ServerTree)) {
            LogLine(Priority::DEBUG, "Server unchanged since the cycle's listing. ", __LINE__);
        } else {
            LogLine(Priority::INFO, "Server changed since the cycle's listing: its items are decided again. ", __LINE__);
            if (!MergeFreshListing(*look_.tree)) {
                // Another home folder, or the home empty: nothing of this cycle is carried
                // out on the server. The run ends and asks for nothing: the next poll lists
                // the server, and a listing the cycle cannot take asks for a new start (which
                // the main window spaces out), so a server that answers the look so at every
                // run gets no login for it.
                LogLine(Priority::ALERT, "The server's home folder is gone or empty: the run ends, the next poll "
                        "lists the server again. ", __LINE__);
                app->serverLookDone.Set();
                return false;
            }
        }
    }
    app->serverLookDone.Set();
    return true;
}

void CThreadOfAway::OnRunEnd() {
    DropLook();
    if (app != nullptr) app->serverLookDone.Set();
}

bool CThreadOfAway::MergeFreshListing(FileNode& listing) {
    Reconciler reconciler(Fs(), *clock_);
    reconciler.announce = &app->homeOperation;
    reconciler.unknown = &app->driverUnknown;
    reconciler.copies = &app->conflictCopies;
    reconciler.owner = this;
    reconciler.emptyHome = &app->emptyHome;
    app->emptyHome.Listed(look_.number);
    if (!reconciler.MergeServerListing(&listing, &app->UniformTree)) return false;
    reconciler.KeepHeld(&app->UniformTree, &app->TracerTree);
    if (reconciler.conflictPending != 0) reconciler.RenameConflicts(&app->UniformTree);
    // The moves and copies were matched against the older listing: a move's source may
    // have come back to life, a copy's source may hold other content now.
    BaseFunc::ComputeFolderChecksum(&app->DriverTree);
    BaseFunc::ComputeFolderChecksum(&app->ServerTree);
    reconciler.ClearDuties(&app->UniformTree);
    reconciler.MatchPass(&app->UniformTree, 1);
    reconciler.MatchPass(&app->UniformTree, 2);
    reconciler.RefuseBothWaysMoves(&app->UniformTree);
    return true;
}

void CThreadOfAway::OnProgress(const TreeNode<SyncTaskInfo>* node, std::uint32_t, double percent) {
    if (node != nullptr) CStateDoingPage::UpdateProgressByChecksum(*node, percent);
}

const FileNode* CThreadOfAway::RowPartner(std::uint32_t pass, const SyncTaskInfo& r) const {
    return pass == kPassDelete ? r.serverPartner : r.localPartner;
}

const CCommitThread::PassTask& CThreadOfAway::TaskOf(std::uint32_t pass) const {
    static const PassTask kTasks[] = {
        {ExecOf(&CThreadOfAway::ExecServerFileTask), "CThreadOfAway::CommitServerFileTask", 1107, false, LocalOf, 0},
        {ExecOf(&CThreadOfAway::ExecServerFolderTask), "CThreadOfAway::CommitServerFolderTask", 943, false, LocalOf, 0},
        {ExecOf(&CThreadOfAway::ExecServerDeleteTask), "CThreadOfAway::CommitServerDeleteTask", 814, true, ServerOf, 1},
        {ExecOf(&CThreadOfAway::ExecServerMoveTask), "CThreadOfAway::CommitServerMoveTask", 629, true, LocalOf, 0},
        {ExecOf(&CThreadOfAway::ExecServerCopyTask), "CThreadOfAway::CommitServerCopyTask", 446, true, LocalOf, 0},
    };
    return kTasks[pass >= kPassFile && pass <= kPassCopy ? pass - kPassFile : 0];
}

void CThreadOfAway::LogParentPrecondition(const SyncTaskInfo& r) const {
    const std::string path = NodePath(r.localPartner, 2);
    LogFailure("创建父文件夹的前提条件不合适！" + EscapeForLog(path) + ": aspect=" + std::to_string(r.aspect) +
                   ", task=" + std::to_string(r.task) + ", duty=" + std::to_string(r.duty) + " ",
               386);
}

// ---------------------------------------------------------------------------------------
// Copy, move and rename

bool CThreadOfAway::ExecServerCopyTask(const CommitEntry& entry) { return RelocateTask(entry, false); }

bool CThreadOfAway::ExecServerMoveTask(const CommitEntry& entry) { return RelocateTask(entry, true); }

bool CThreadOfAway::RelocateTask(const CommitEntry& entry, bool move) {
    std::uint32_t kind = 0;
    bool sameParent = false;
    std::string sourceParentRef, sourceRef, targetRef, targetPath, sourcePath, localPath, localName;
    SeenItem seen;  // a move's source as the cycle saw it
    ServerCallResult result;
    ItemSteps steps;
    steps.parents = true;
    steps.snapshot = [&](TaskNode& node, FileNode* target) {
        const FileNode* source = RelocationSource(entry, move);
        const FileNode* local = node.data->localPartner;
        if (source == nullptr || source->parent == nullptr || local == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        kind = node.data->kind;
        sourceParentRef = source->parent->data->nodeRef;
        sourceRef = source->data->nodeRef;
        targetRef = target->data->nodeRef;
        targetPath = NodePath(target, 2);
        sourcePath = NodePath(source, 1);
        localPath = NodePath(local, 2);
        localName = local->data->name;
        if (move) {
            sameParent = SamePathNoCase(source->parent, local->parent);
            seen = SeenOf(source);
        }
        return true;
    };
    steps.call = [&] {
        // A move is sent only while the server item is what the cycle saw (a copy changes
        // nothing of its source); the look and the request stay adjacent.
        if (move && !StillAsSeen(seen)) return false;
        BeginOperation(kind, 0, !move ? 5 : sameParent ? 6 : 4, sourcePath, localPath);
        if (ServerOps() != nullptr) {
            result = !move       ? ServerOps()->Copy(this, &Current(), sourceParentRef, sourceRef, targetRef)
                     : sameParent ? ServerOps()->Rename(this, &Current(), sourceRef, localName)
                                  : ServerOps()->Move(this, &Current(), sourceParentRef, sourceRef, targetRef);
        }
        // A copy cannot be followed in the kept look: the server gives the items below it
        // references that its reply does not name.
        if (!move) return CallEnded(result, kCopyFailed, [](FileNode&) { return false; });
        return CallEnded(result, kMoveFailed, [&](FileNode& look) {
            FileNode* item = LookItem(look, seen.path, sourceRef);
            if (item == nullptr || item->parent->data->nodeRef != sourceParentRef) return false;
            if (sameParent) return PlaceInLook(item, item->parent, localName, result.nodeRef);
            // A move keeps the item's own name.
            return PlaceInLook(item, LookFolder(look, targetPath, targetRef), item->data->name, result.nodeRef);
        });
    };
    steps.place = [&](TaskNode& node, FileNode* parent, std::vector<CommitRow>& rows) {
        if (!PlaceCopyOrMove(entry, &node, parent, move, localName, result.nodeRef, move ? kMovePlaced : kCopyPlaced,
                             rows)) {
            return false;
        }
        if (move) {
            LogLine(Priority::INFO, "服务器移动成功！ ", 780);
            QueueFreedTwinOf(sourcePath);
        } else {
            LogLine(Priority::INFO, "服务器复制成功！ ", 595);
        }
        return true;
    };
    return RunSteps(entry, steps);
}

// ---------------------------------------------------------------------------------------
// Delete

bool CThreadOfAway::ExecServerDeleteTask(const CommitEntry& entry) {
    std::uint32_t kind = 0;
    std::string parentRef, itemRef, serverPath;
    SeenItem seen;
    ItemSteps steps;
    steps.placeUnderParent = false;
    steps.deleteFlag = 1;
    steps.snapshot = [&](TaskNode& node, FileNode* target) {
        const FileNode* server = node.data->serverPartner;
        if (server == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        kind = node.data->kind;
        parentRef = target->data->nodeRef;
        itemRef = server->data->nodeRef;
        serverPath = NodePath(server, 1);
        seen = SeenOf(server);
        return true;
    };
    steps.call = [&] {
        if (!StillAsSeen(seen)) return false;
        BeginOperation(kind, 0, 3, serverPath, std::string());
        const ServerCallResult result =
            ServerOps() != nullptr ? ServerOps()->Delete(this, &Current(), parentRef, itemRef) : ServerCallResult{};
        return CallEnded(result, kDeleteFailed,
                         [&](FileNode& look) { return EraseFromLook(look, seen.path, itemRef); });
    };
    steps.place = [&](TaskNode& node, FileNode*, std::vector<CommitRow>& rows) {
        FileNode* server = node.data->serverPartner;
        if (server == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        GatherRows(&node, true, ServerOf, rows);
        if (!EraseExactChild(server->parent, server) || !EraseExactChild(node.parent, &node)) {
            LogFailure("删除节点失败！ ", 928);
            return false;
        }
        QueueFreedTwinOf(serverPath);
        return true;
    };
    return RunSteps(entry, steps);
}

// ---------------------------------------------------------------------------------------
// Folder creation and file upload

bool CThreadOfAway::DeleteInTheWay(const CommitEntry& entry, const InTheWay& old, const CallFailure& failure) {
    if (!StillAsSeen(old.seen)) return false;
    BeginOperation(old.isFile ? 1 : 0, 0, 3, old.path, std::string());
    const ServerCallResult removed =
        ServerOps() != nullptr ? ServerOps()->Delete(this, &Current(), old.parentRef, old.ref) : ServerCallResult{};
    if (!CallEnded(removed, failure, [&](FileNode& look) { return EraseFromLook(look, old.seen.path, old.ref); })) {
        return false;
    }
    return ForgetInTheWay(entry, [](TaskNode& node) {
        // A file's unified node keeps nothing of the folder that was there.
        if (node.data->kind == 1) node.DeleteChildren();
    });
}

bool CThreadOfAway::ForgetInTheWay(const CommitEntry& entry, const std::function<void(TaskNode& node)>& then) {
    EndOperation();
    TreeHold hold(*this);
    if (!hold.Held()) return false;
    FileNode* target = nullptr;
    TaskNode* node = ResolveUnder(entry, target, __LINE__);
    if (node == nullptr) return false;
    if (!EraseOldPartner(node, target)) {
        LogStale(entry, __LINE__);
        return false;
    }
    then(*node);
    return true;
}

bool CThreadOfAway::KeepInTheWayBeside(const CommitEntry& entry, const InTheWay& old, const std::string& localPath) {
    if (!StillAsSeen(old.seen)) return false;
    const std::string backup = Fs().MakeBackupName(localPath, clock_->LocalTime());
    if (backup.empty()) {
        Fail(failreason::kItemChanged);
        LogFailure("No free conflict backup name beside '" + EscapeForLog(localPath) + "' ", __LINE__);
        return false;
    }
    const std::string name = backup.substr(backup.find_last_of("\\/") + 1);
    BeginOperation(1, 0, 6, old.path, backup);
    const ServerCallResult renamed =
        ServerOps() != nullptr ? ServerOps()->Rename(this, &Current(), old.ref, name) : ServerCallResult{};
    if (!CallEnded(renamed, kBesideFailed, [&](FileNode& look) {
            FileNode* item = LookItem(look, old.seen.path, old.ref);
            return item != nullptr && PlaceInLook(item, item->parent, name, std::string());
        })) {
        return false;
    }
    LogLine(Priority::INFO, "Server version kept beside the local one as '" + EscapeForLog(backup) + "' ", __LINE__);
    return ForgetInTheWay(entry, [](TaskNode& node) {
        // Set aside: the local file goes up as a new one, also when this run ends first.
        node.data->keepBeside = 0;
        node.data->task = kTaskNew;
    });
}

bool CThreadOfAway::ExecServerFolderTask(const CommitEntry& entry) {
    std::uint32_t kind = 0;
    SyncFileInfo record;
    std::string folderPath;
    std::string targetRef;
    std::string targetPath;
    InTheWay old;
    bool present = false;  // the server has a folder of that name already
    ServerCallResult created;
    ItemSteps steps;
    steps.snapshot = [&](TaskNode& node, FileNode* target) {
        const FileNode* local = node.data->localPartner;
        if (local == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        kind = node.data->kind;
        record = *local->data;
        record.checksum.clear();
        record.nodeRef.clear();
        folderPath = NodePath(local, 2);
        record.size = 0;
        targetRef = target->data->nodeRef;
        targetPath = NodePath(target, 2);
        old = InTheWayOf(&node, targetRef);
        present = old.exists && !old.isFile;
        return true;
    };
    steps.call = [&] {
        // A file of that name is in the way on the server: it goes first, and its node with it.
        if (old.exists && old.isFile && !DeleteInTheWay(entry, old, kFileNotDeleted)) return false;
        if (present) return true;
        BeginOperation(kind, 0, 1, folderPath, std::string());
        if (ServerOps() != nullptr) created = ServerOps()->CreateFolder(this, &Current(), targetRef, record.name);
        if (created.ok || created.unknown) app->emptyHome.Sent(folderPath, true);
        return CallEnded(created, kFolderFailed, [&](FileNode& look) {
            SyncFileInfo made(record.name);
            made.nodeRef = created.nodeRef;
            return AddToLook(LookFolder(look, targetPath, targetRef), made);
        });
    };
    steps.place = [&](TaskNode& node, FileNode* target, std::vector<CommitRow>& rows) {
        SyncTaskInfo& r = *node.data;
        // A folder the server already has is only linked.
        if (!present || r.serverPartner == nullptr) {
            record.nodeRef = created.nodeRef;
            FileNode* inserted = InsertUnder(target, record, "插入节点失败！ ", 1076);
            if (inserted == nullptr) return false;
            r.serverPartner = inserted;
        }
        ClearWork(r);
        GatherRows(&node, false, LocalOf, rows);
        return true;
    };
    return RunSteps(entry, steps);
}

CThreadOfAway::InTheWay CThreadOfAway::InTheWayOf(const TaskNode* node, const std::string& parentRef) {
    InTheWay old;
    if (const FileNode* server = node->data->serverPartner) {
        old.exists = true;
        old.isFile = server->data->isFile != 0;
        old.ref = server->data->nodeRef;
        old.parentRef = parentRef;
        old.path = NodePath(server, 1);
        old.seen = SeenOf(server);
    }
    return old;
}

CThreadOfAway::SeenItem CThreadOfAway::SeenOf(const FileNode* server) {
    SeenItem seen;
    if (server == nullptr) return seen;
    seen.path = NodePath(server, 2);
    seen.parentRef = server->parent != nullptr ? server->parent->data->nodeRef : std::string();
    seen.node = std::make_shared<const FileNode>(*server);
    return seen;
}

bool CThreadOfAway::StillAsSeen(const SeenItem& seen) {
    if (!seen.node || ServerOps() == nullptr) return true;
    if (!LookServes()) {
        const ServerCallResult listed = TakeLook();
        if (IsStopResult(PollSuspend())) return false;
        if (!listed.ok) {
            // Without a look at the item nothing is changed there.
            ReportCallFailure(kLookFailed, listed.status);
            LeaveItemForListing();
            return false;
        }
    }
    const SyncFileInfo& was = *seen.node->data;
    const FileNode* now = FindFileNodeByPath(look_.tree.get(), 2, seen.path);
    bool same = now != nullptr && now->parent != nullptr && now->parent->data->nodeRef == seen.parentRef;
    if (same) {
        const SyncFileInfo& is = *now->data;
        same = is.name == was.name && is.isFile == was.isFile && is.nodeRef == was.nodeRef &&
               (is.isFile != 0 ? BaseFunc::EqualNoCase(is.checksum, was.checksum) : SameServerItems(*now, *seen.node));
    }
    if (!same) {
        Fail(failreason::kItemChanged);
        LogLine(Priority::INFO,
                "Server item changed since the cycle's listing, left for the next listing '" +
                    EscapeForLog(seen.path) + "' ",
                __LINE__);
        LeaveItemForListing();
    }
    return same;
}

bool CThreadOfAway::TakeFileAsItIs(CommitServerOps::Upload& upload, bool& redigested) {
    redigested = false;
    DiskStamp before;
    // A file gone since the listing is the upload's to report (the watcher's report of
    // that brings it to the next cycle).
    if (!Fs().Stamp(upload.relativePath, before)) return true;
    if (!upload.checksum.empty() && before.size == upload.size) return true;
    // Taken in without a digest, or changed since it was digested (the record's size is not
    // the file's): digested now, so the upload sends the file as it is, with its own digest
    // and size, instead of failing at every run.
    LogLine(Priority::INFO,
            "Local file " + std::string(upload.checksum.empty() ? "without a digest" : "changed since its listing") +
                ", digested again before the upload '" + EscapeForLog(upload.relativePath) + "' ",
            __LINE__);
    FileDigestHolder holder(this);
    const std::string digest = Fs().Digest(holder, upload.relativePath);
    if (digest.empty()) {
        if (IsStopResult(PollSuspend())) return false;
        Fail(failreason::kFileRead);
        LogFailure("Cannot digest the local file '" + EscapeForLog(upload.relativePath) + "' ", __LINE__);
        return false;
    }
    DiskStamp after;
    if (!Fs().Stamp(upload.relativePath, after) || after != before) {
        // Written while it was read: its watcher report brings it again once it is quiet.
        Fail(failreason::kItemChanged);
        LogFailure("Local file changed while it was digested '" + EscapeForLog(upload.relativePath) + "' ",
                   __LINE__);
        return false;
    }
    upload.checksum = digest;
    upload.size = after.size;
    redigested = true;
    return true;
}

ServerCallResult CThreadOfAway::TakeLook() {
    // A look is taken only once the kept one no longer serves: it goes first, so that the
    // thread never holds two listings of the account at once.
    DropLook();
    auto listing = std::make_unique<FileNode>(SyncFileInfo("Waiter"));
    const std::uint64_t asked = clock_->Milliseconds();
    const std::uint64_t number = app->emptyHome.Asking();
    const ServerCallResult listed = ServerOps()->ListServer(this, listing.get());
    if (listed.ok) {
        look_.tree = std::move(listing);
        look_.askedMs = asked;
        look_.number = number;
        look_.tookMs = clock_->Milliseconds() - asked;
    }
    return listed;
}

bool CThreadOfAway::LookServes() const {
    if (!look_.tree) return false;
    const std::uint64_t now = clock_->Milliseconds();
    return now >= look_.askedMs && now - look_.askedMs < 2 * look_.tookMs;
}

bool CThreadOfAway::CallEnded(const ServerCallResult& result, const CallFailure& failure,
                              const std::function<bool(FileNode& look)>& follow) {
    if (!result.ok) {
        ReportCallFailure(failure, result);
        // The server may have carried the call out: the kept look no longer says what it
        // holds. A refused call changed nothing there.
        if (result.unknown) DropLook();
        return false;
    }
    if (look_.tree && !follow(*look_.tree)) {
        LogLine(Priority::DEBUG, "The kept look cannot follow the call: the next check looks afresh. ", __LINE__);
        DropLook();
    }
    return true;
}

bool CThreadOfAway::ExecServerFileTask(const CommitEntry& entry) {
    std::uint32_t kind = 0;
    bool modified = false;
    InTheWay old;
    std::string fileName, targetPath;
    CommitServerOps::Upload upload;
    bool keepBeside = false;  // the server file is set aside under a backup name first
    // The detached copies through which the upload reports its progress.
    std::unique_ptr<FileNode> progressPartner;
    std::unique_ptr<TaskNode> progressNode;
    ServerCallResult result;
    bool redigested = false;  // the record's digest and size were taken again from the file
    ItemSteps steps;
    steps.snapshot = [&](TaskNode& node, FileNode* target) {
        const FileNode* local = node.data->localPartner;
        if (local == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        const SyncTaskInfo& r = *node.data;
        kind = r.kind;
        modified = r.task == 2;
        upload.size = local->data->size;
        upload.destinationRef = target->data->nodeRef;
        upload.checksum = local->data->checksum;
        upload.relativePath = NodePath(local, 2);
        fileName = local->data->name;
        targetPath = NodePath(target, 2);
        old = InTheWayOf(&node, upload.destinationRef);
        if (modified && old.exists && old.isFile) upload.updateRef = old.ref;
        keepBeside = KeepsServerVersionBeside(r) && !upload.updateRef.empty();
        progressPartner = std::make_unique<FileNode>(*local->data);
        SyncTaskInfo copy = r;
        copy.localPartner = progressPartner.get();
        copy.serverPartner = nullptr;
        copy.source = std::monostate{};
        progressNode = std::make_unique<TaskNode>(copy);
        return true;
    };
    steps.call = [&] {
        if (!SafeLocalPath(upload.relativePath)) {
            LogFailure("Refused local path '" + EscapeForLog(upload.relativePath) + "' ", __LINE__);
            return false;
        }
        // A folder of that name is in the way on the server: it goes first, with everything
        // below it, and the file is uploaded as a new one.
        if (old.exists && !old.isFile && !DeleteInTheWay(entry, old, kFolderNotDeleted)) return false;
        if (keepBeside) {
            // The server's version is kept beside the local one: the file goes up as a new one.
            if (!KeepInTheWayBeside(entry, old, upload.relativePath)) return false;
            upload.updateRef.clear();
            modified = false;
        }
        // The server file this one replaces must still be the one the cycle saw.
        if (!upload.updateRef.empty() && !StillAsSeen(old.seen)) return false;
        if (!TakeFileAsItIs(upload, redigested)) return false;
        if (redigested) progressPartner->data->checksum = upload.checksum;
        BeginOperation(kind, 0, modified ? 2 : 1, upload.relativePath, std::string());
        if (ServerOps() != nullptr) result = ServerOps()->UploadFile(Fs(), this, &Current(), *progressNode, upload);
        if (result.ok || result.unknown) app->emptyHome.Sent(upload.relativePath);
        return CallEnded(result, kUploadFailed, [&](FileNode& look) {
            if (!upload.updateRef.empty()) {
                FileNode* item = LookItem(look, old.seen.path, upload.updateRef);
                if (item == nullptr || item->data->isFile == 0) return false;
                item->data->checksum = upload.checksum;
                item->data->size = upload.size;
                item->data->nodeRef = result.nodeRef;
                return true;
            }
            SyncFileInfo made(fileName);
            made.isFile = 1;
            made.checksum = upload.checksum;
            made.size = upload.size;
            made.nodeRef = result.nodeRef;
            return AddToLook(LookFolder(look, targetPath, upload.destinationRef), made);
        });
    };
    steps.place = [&](TaskNode& node, FileNode* target, std::vector<CommitRow>& rows) {
        const FileNode* local = node.data->localPartner;
        if (local == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        SyncTaskInfo& r = *node.data;
        if (redigested) {
            // The Driver record takes what was sent: the file as it is now.
            FileNode* listed = node.data->localPartner;
            listed->data->checksum = upload.checksum;
            listed->data->size = upload.size;
            if (listed->parent != nullptr) BaseFunc::ClearChecksumUpward(listed->parent);
        }
        SyncFileInfo record = *local->data;
        record.nodeRef = result.nodeRef;
        if (modified && r.serverPartner != nullptr && r.serverPartner->data->isFile != 0) {
            *r.serverPartner->data = record;
        } else {
            FileNode* inserted = InsertUnder(target, record, "插入节点失败! ", 1252);
            if (inserted == nullptr) return false;
            r.serverPartner = inserted;
        }
        ClearWork(r);
        GatherRows(&node, false, LocalOf, rows);
        return true;
    };
    return RunSteps(entry, steps);
}
