#include "sync/engine/ThreadOfHome.h"

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include "platform/timetext.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/FileDigest.h"
#include "sync/engine/PlacedCopy.h"
#include "sync/engine/SyncMessages.h"

#include <cerrno>
#include <algorithm>
#include <vector>

namespace {

using log4cpp::Priority;

const CCommitThread::CallFailure kDownloadFailed{"下载文件失败！ ", Priority::ALERT, 1122, Priority::ALERT, 1128, 1137,
                                                 " ！ ", "."};

const CCommitThread::PlaceLog kCopyPlaced{544, 559, 569, 414, 0, ""};
const CCommitThread::PlaceLog kMovePlaced{735, 750, 760, 414, 770, "删除节点失败！ "};

const FileNode* LocalOf(const SyncTaskInfo& r) { return r.localPartner; }
const FileNode* ServerOf(const SyncTaskInfo& r) { return r.serverPartner; }
const FileNode* LocalOrServerOf(const SyncTaskInfo& r) {
    return r.localPartner != nullptr ? r.localPartner : r.serverPartner;
}

// The record path of a child of the Driver node `parent` ('/' separators, as the local
// scan writes them).
std::string ChildPath(const FileNode* parent, const std::string& name) {
    return NodePath(parent, 2) + '/' + name;
}

// The name a copied or moved item takes: the source's own when the two differ only in
// case (the trees keep one spelling of a name), else the new one.
const std::string& KeptName(const std::string& sourceName, const std::string& newName) {
    return BaseFunc::EqualNoCase(sourceName, newName) ? sourceName : newName;
}

// The last component of a record path.
std::string LastName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

CThreadOfHome::CThreadOfHome(SyncApp* a, SyncWindow* d)
    : CCommitThread(a, d, u"CThreadOfHome", 2, 1, "ThreadOfHome") {
    itemPauseMs = 30;
}

CThreadOfHome::~CThreadOfHome() { StopAndWait(); }

bool CThreadOfHome::PrepareRun() {
    std::vector<plat::Waitable*> objects;
    if (g_pTerminateEvent != nullptr) objects.push_back(g_pTerminateEvent);
    objects.push_back(&breakEvent);
    objects.push_back(&abortEvent);
    objects.push_back(&app->serverLookDone);
    return plat::WaitAny(objects, plat::kInfinite) == objects.size() - 1;
}

SyncOperationSlot& CThreadOfHome::Current() { return app->homeOperation; }

FileNode* CThreadOfHome::CopySourceTree() { return &app->DriverTree; }

void CThreadOfHome::ResultParams(bool ok, std::uintptr_t& wParam, std::intptr_t& lParam) const {
    wParam = ok ? 2 : 1;
    lParam = 0;
}

const FileNode* CThreadOfHome::RowPartner(std::uint32_t pass, const SyncTaskInfo& r) const {
    return pass == kPassDelete ? r.localPartner : r.serverPartner;
}

const CCommitThread::PassTask& CThreadOfHome::TaskOf(std::uint32_t pass) const {
    static const PassTask kTasks[] = {
        {ExecOf(&CThreadOfHome::ExecClientFileTask), "CThreadOfHome::CommitClientFileTask", 1082, false, ServerOf,
         0},
        {ExecOf(&CThreadOfHome::ExecClientFolderTask), "CThreadOfHome::CommitClientFolderTask", 953, false, ServerOf, 0},
        {ExecOf(&CThreadOfHome::ExecClientDeleteTask), "CThreadOfHome::CommitClientDeleteTask", 811, true, LocalOf,
         1},
        {ExecOf(&CThreadOfHome::ExecClientMoveTask), "CThreadOfHome::CommitClientMoveTask", 610, true, LocalOrServerOf, 0},
        {ExecOf(&CThreadOfHome::ExecClientCopyTask), "CThreadOfHome::CommitClientCopyTask", 429, true, LocalOf, 0},
    };
    return kTasks[pass >= kPassFile && pass <= kPassCopy ? pass - kPassFile : 0];
}

// ---------------------------------------------------------------------------------------
// Shared steps

void CThreadOfHome::LogParentPrecondition(const SyncTaskInfo& r) const {
    const std::string path = NodePath(r.serverPartner, 1);
    LogFailure("创建父目录的前提条件不合适！'" + EscapeForLog(path) + "': aspect=" + std::to_string(r.aspect) +
                   ", task=" + std::to_string(r.task) + ", duty=" + std::to_string(r.duty) + "  ",
               366);
}

// ---------------------------------------------------------------------------------------
// Copy, move and rename

bool CThreadOfHome::ExecClientCopyTask(const CommitEntry& entry) { return RelocateTask(entry, false); }

bool CThreadOfHome::ExecClientMoveTask(const CommitEntry& entry) { return RelocateTask(entry, true); }

bool CThreadOfHome::RelocateTask(const CommitEntry& entry, bool move) {
    const char* const failText = move ? "移动操作失败！ " : "复制操作失败！ ";
    const int failLine = move ? 713 : 522;
    std::uint32_t kind = 0;
    bool sameParent = false;
    std::string name, fromPath, toPath;
    ItemSteps steps;
    steps.parents = true;
    steps.snapshot = [&](TaskNode& node, FileNode* parent) {
        const FileNode* source = RelocationSource(entry, move);
        const FileNode* server = node.data->serverPartner;
        if (source == nullptr || server == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        kind = node.data->kind;
        sameParent = source->parent == parent;
        name = KeptName(source->data->name, server->data->name);
        fromPath = NodePath(source, 2);
        toPath = ChildPath(parent, name);
        return true;
    };
    steps.call = [&] {
        // A move within one folder to a free name is a rename.
        const std::uint32_t opCode = !move ? 5 : sameParent && Fs().KindOf(toPath) == EngineFs::Kind::Missing ? 6 : 4;
        BeginOperation(kind, 1, opCode, fromPath, toPath);
        errno = 0;
        // What the operation places is noted before a report of it can be judged, so that
        // the report finds the note (PlacedCopy.h, MoveNoting). Across file systems a move
        // falls back to copy and rename.
        bool done = false;
        if (move) {
            done = MoveNoting(kind, fromPath, toPath, kind == 1);
        } else if (kind == 1) {
            done = CopyFileNoting(
                Fs(), fromPath, toPath,
                [this](const std::string& path, const PlacedItem& item) { Current().Place(path, item.stamp); },
                &Current());
        } else {
            const std::shared_ptr<PlacedItems> items = Current().PlaceItems();
            done = CopyTreeNoting(
                Fs(), fromPath, toPath,
                [&items](const std::string& path, const PlacedItem& item) { items->Note(path, item); }, &Current());
        }
        if (!done) {
            FailOnDisk();
            LogFailure(failText, failLine);
            return false;
        }
        return true;
    };
    steps.place = [&](TaskNode& node, FileNode* parent, std::vector<CommitRow>& rows) {
        if (!PlaceCopyOrMove(entry, &node, parent, move, name, std::string(), move ? kMovePlaced : kCopyPlaced,
                             rows)) {
            return false;
        }
        if (move) QueueFreedTwinOf(fromPath);
        return true;
    };
    return RunSteps(entry, steps);
}

// ---------------------------------------------------------------------------------------
// Delete

bool CThreadOfHome::LocalItemAsListed(const ListedItem& item) {
    if (item.record.isFile != 0) return LocalFileUnchanged(item.path, &item.record);
    // A folder: exactly the items the listing saw, each as it was.
    std::vector<EngineFs::Entry> entries;
    std::string error;
    if (!Fs().List(item.path, entries, error)) return false;
    // What synchronisation never takes part in by its name (temporary files and the like)
    // goes with the folder. A link or special file was never synchronised: it is the
    // user's, and the folder stays with it.
    std::erase_if(entries, [](const EngineFs::Entry& e) { return !BaseFunc::IsSyncableName(e.name); });
    if (entries.size() != item.children.size()) return false;
    for (const EngineFs::Entry& found : entries) {
        const auto child = std::find_if(item.children.begin(), item.children.end(),
                                        [&](const ListedItem& c) { return c.record.name == found.name; });
        if (child == item.children.end() || !LocalItemAsListed(*child)) return false;
    }
    return true;
}

CThreadOfHome::ListedItem CThreadOfHome::ListedItemOf(const FileNode& node, const std::string& path) {
    ListedItem item{path, *node.data, {}};
    for (const auto& child : node.children) {
        item.children.push_back(ListedItemOf(*child, path + "/" + child->data->name));
    }
    return item;
}

bool CThreadOfHome::ExecClientDeleteTask(const CommitEntry& entry) {
    std::uint32_t kind = 0;
    std::string localPath;
    ListedItem listed;
    ItemSteps steps;
    steps.snapshotUnderParent = false;
    steps.placeUnderParent = false;
    steps.deleteFlag = 1;
    steps.snapshot = [&](TaskNode& node, FileNode*) {
        const FileNode* local = node.data->localPartner;
        if (local == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        kind = node.data->kind;
        localPath = NodePath(local, 2);
        listed = ListedItemOf(*local, localPath);
        return true;
    };
    steps.call = [&] {
        BeginOperation(kind, 1, 3, localPath, std::string());
        // The item must still be there as what the listing saw: a folder, or a file. A
        // path the disk refuses is no item it can look at: the refusal is the reason.
        if (Fs().KindOf(localPath) != (kind == 0 ? EngineFs::Kind::Folder : EngineFs::Kind::File)) {
            if (Refused()) {
                FailOnDisk();
                return false;
            }
            Fail(failreason::kItemChanged);
            LogFailure("删除操作失败！ ", 893);
            return false;
        }
        if (kind == 0 && app->driverUnknown.HasAtOrBelow(localPath)) {
            // The scan could not list everything in the folder: what it holds beyond the
            // listing is not the server's to delete.
            Fail(failreason::kUnsynced);
            LogFailure("Folder holds items that were never synchronised, kept '" + EscapeForLog(localPath) + "' ",
                       __LINE__);
            LogFailure("删除操作失败！ ", 893);
            return false;
        }
        // Nothing the user changed since the listing goes with it: a file written, or an
        // item made, changed or removed in a folder since then keeps the whole item for the
        // next cycle, which sees the change. Checked right before the removal.
        if (!LocalItemAsListed(listed)) {
            Fail(failreason::kItemChanged);
            LogFailure("Local item changed since the listing, kept '" + EscapeForLog(localPath) + "' ", __LINE__);
            LogFailure("删除操作失败！ ", 893);
            return false;
        }
        errno = 0;
        const bool removed = kind == 0 ? Fs().RemoveTree(localPath) : Fs().RemoveFile(localPath);
        if (!removed) {
            FailOnDisk();
            LogFailure("删除操作失败！ ", 893);
            return false;
        }
        return true;
    };
    steps.place = [&](TaskNode& node, FileNode*, std::vector<CommitRow>& rows) {
        FileNode* local = node.data->localPartner;
        if (local == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        GatherRows(&node, true, LocalOf, rows);
        if (!EraseExactChild(local->parent, local) || !EraseExactChild(node.parent, &node)) {
            LogFailure("删除节点失败！ ", 938);
            return false;
        }
        QueueFreedTwinOf(localPath);
        return true;
    };
    return RunSteps(entry, steps);
}

// ---------------------------------------------------------------------------------------
// Folder creation

bool CThreadOfHome::SetLocalFileAside(const CommitEntry& entry, const std::string& relPath, const std::string& name) {
    std::string backupRel;
    std::string backupName;
    if (Fs().KindOf(relPath) != EngineFs::Kind::Missing) {
        const std::string backup = Fs().MakeBackupName(relPath, plat::NowLocal());
        backupName = LastName(backup);
        backupRel = relPath.substr(0, relPath.size() - name.size()) + backupName;
        BeginOperation(1, 1, 6, relPath, backupRel);
        errno = 0;
        if (backup.empty() || !MoveNoting(1, relPath, backupRel, false)) {
            if (backup.empty()) Fail(failreason::kNameTaken);
            FailOnDisk();
            LogFailure("移除文件失败！'" + EscapeForLog(DiskPathOf(relPath)) + "' ", 1008);
            return false;
        }
        EndOperation();
        if (app != nullptr) app->conflictCopies.Add(backupRel);
    }
    TreeHold hold(*this);
    if (!hold.Held()) return false;
    TaskNode* node = Resolve(entry);
    FileNode* local = node != nullptr ? node->data->localPartner : nullptr;
    if (node == nullptr || local == nullptr) {
        LogStale(entry, __LINE__);
        return false;
    }
    ClearPartnerBelow(node, false);
    // The Driver node follows the file to its backup name (or goes, when the file was
    // not there any more).
    if (backupRel.empty() || !RenameNodeInTree(local, local->parent, backupName)) {
        EraseExactChild(local->parent, local);
    }
    return true;
}

bool CThreadOfHome::ExecClientFolderTask(const CommitEntry& entry) {
    std::uint32_t kind = 0;
    SyncFileInfo record;
    std::string relPath;
    bool localIsFile = false;
    ItemSteps steps;
    steps.snapshot = [&](TaskNode& node, FileNode* parent) {
        const FileNode* server = node.data->serverPartner;
        if (server == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        kind = node.data->kind;
        const FileNode* local = node.data->localPartner;
        localIsFile = local != nullptr && local->data->isFile != 0;
        record = *server->data;
        if (local != nullptr && local->data->isFile == 0) record.name = local->data->name;
        relPath = ChildPath(parent, record.name);
        return true;
    };
    steps.call = [&] {
        // A refused path is told by its record path, a failure of the disk by its place.
        auto failed = [&](const std::string& shown) {
            LogFailure("新建目录失败！'" + EscapeForLog(shown) + "' ", 1022);
            return false;
        };
        // A local file stands where the folder goes: it is kept under a conflict backup
        // name beside it (uploaded by a later cycle), never removed. Its path is checked
        // first, as looking at a refused one tells nothing.
        if (localIsFile) {
            if (!SafeLocalPath(relPath)) return failed(relPath);
            if (!SetLocalFileAside(entry, relPath, record.name)) return false;
        }
        BeginOperation(kind, 1, 1, relPath, std::string());
        // The folder is noted before it is made, and with its identity once made.
        const std::shared_ptr<PlacedItems> items = Current().PlaceItems();
        items->Note(relPath, PlacedItem::Folder());
        errno = 0;
        if (!Fs().MakeFolders(relPath)) {
            FailOnDisk();
            return failed(Refused() ? relPath : DiskPathOf(relPath));
        }
        DiskStamp identity;
        if (Fs().Look(relPath, identity) == EngineFs::Kind::Folder) {
            items->Note(relPath, PlacedItem::Folder(identity.device, identity.inode));
        }
        return true;
    };
    steps.place = [&](TaskNode& node, FileNode* parent, std::vector<CommitRow>& rows) {
        SyncTaskInfo& r = *node.data;
        // A folder the Driver tree already has is only linked.
        if (r.localPartner == nullptr || r.localPartner->data->isFile != 0) {
            FileNode* inserted = parent->InsertChild(record).Node();
            if (inserted == nullptr) {
                Fail(failreason::kNameTaken);
                LogFailure("插入节点失败！ ", 1048);
                return false;
            }
            r.localPartner = inserted;
        }
        ClearWork(r);
        GatherRows(&node, false, LocalOf, rows);
        return true;
    };
    return RunSteps(entry, steps);
}

// ---------------------------------------------------------------------------------------
// File download

bool CThreadOfHome::LocalFileUnchanged(const std::string& path, const SyncFileInfo* known) {
    if (known == nullptr) return false;  // a file the sync never saw
    bool isFolder = false;
    std::uint64_t size = 0;
    if (!Fs().Attributes(path, isFolder, size) || isFolder || size != known->size) return false;
    // Without a digest the size is all there is to compare; the hash step judges the
    // record's content before the next cycle.
    if (known->checksum.empty()) return true;
    FileDigestHolder holder(this);
    const std::string digest = Fs().Digest(holder, path);
    return !digest.empty() && BaseFunc::EqualNoCase(digest, known->checksum);
}

bool CThreadOfHome::KeepChangedLocalFile(const CommitEntry& entry, const std::string& path, const std::string& name,
                                         const SyncFileInfo* known) {
    if (Fs().KindOf(path) != EngineFs::Kind::File) return true;  // nothing of the user's to lose
    if (LocalFileUnchanged(path, known)) return true;

    // The file on disk is not the one the sync knew (edited since the scan, or never
    // seen): it is kept under a conflict backup name, which a later cycle uploads as a
    // new local file, and the server's version takes the item's name.
    const std::string backup = Fs().MakeBackupName(path, plat::NowLocal());
    const std::string backupRel = path.substr(0, path.size() - name.size()) + LastName(backup);
    BeginOperation(1, 1, 6, path, backupRel);
    if (backup.empty() || !MoveNoting(1, path, backupRel, false)) {
        Fail(failreason::kLocalChanged);
        LogFailure("Cannot keep the changed local file '" + EscapeForLog(DiskPathOf(path)) + "' ", __LINE__);
        return false;
    }
    EndOperation();
    SyncLog().info("Changed local file kept as '" + EscapeForLog(DiskPathOf(backupRel)) + "'");
    if (app != nullptr) app->conflictCopies.Add(backupRel);

    // The Driver tree forgets the old file, so the backup is a new local item to the next
    // scan and the download inserts a fresh record.
    TreeHold hold(*this);
    if (!hold.Held()) return false;
    FileNode* parent = nullptr;
    TaskNode* node = ResolveUnder(entry, parent, __LINE__);
    if (node == nullptr) return false;
    FileNode* local = node->data->localPartner;
    if (local != nullptr && local->data->isFile != 0) {
        if (!EraseOldPartner(node, parent)) {
            LogFailure("删除旧节点失败！ ", __LINE__);
            return false;
        }
    }
    // The backup is the program's own rename: the next cycle uploads it.
    QueueLocalAddition(backupRel);
    return true;
}

bool CThreadOfHome::ExecClientFileTask(const CommitEntry& entry) {
    std::uint32_t kind = 0;
    bool modified = false;
    SyncFileInfo record;
    std::string relPath;
    SyncFileInfo known;  // the Driver record of the local file the download replaces
    bool knownFile = false;
    CommitServerOps::Download download;
    ItemSteps steps;
    steps.snapshot = [&](TaskNode& node, FileNode* parent) {
        const FileNode* server = node.data->serverPartner;
        if (server == nullptr) {
            LogStale(entry, __LINE__);
            return false;
        }
        kind = node.data->kind;
        modified = node.data->task == 2;
        record = *server->data;
        const FileNode* local = node.data->localPartner;
        if (local != nullptr && local->data->isFile != 0) {
            record.name = local->data->name;
            known = *local->data;
            knownFile = true;
        }
        relPath = ChildPath(parent, record.name);
        download.size = server->data->size;
        download.nodeRef = server->data->nodeRef;
        download.relativePath = relPath;
        download.checksum = server->data->checksum;
        return true;
    };
    steps.call = [&] {
        BeginOperation(kind, 0, modified ? 2 : 1, relPath, std::string());
        ServerCallResult result;
        bool placeFree = false;
        if (!SafeLocalPath(relPath)) {
            LogFailure("Refused local path '" + EscapeForLog(relPath) + "' ", __LINE__);
        } else if (!(placeFree = KeepChangedLocalFile(entry, relPath, record.name, knownFile ? &known : nullptr))) {
            return false;
        }
        if (placeFree && ServerOps() != nullptr) {
            BeginOperation(kind, 0, modified ? 2 : 1, relPath, std::string());
            result = ServerOps()->DownloadFile(Fs(), this, &Current(), entry.node, download);
        }
        if (!result.ok) {
            // A download's local steps fail for local reasons, told as such.
            if (placeFree) Fail(DownloadFailReason(result.status, result.localError));
            ReportCallFailure(kDownloadFailed, result.status);
        }
        return result.ok;
    };
    steps.place = [&](TaskNode& node, FileNode* parent, std::vector<CommitRow>& rows) {
        SyncTaskInfo& r = *node.data;
        record.nodeRef.clear();
        // The file as the download left it: the local rescan takes it as unchanged (its
        // digest the server's) while it keeps that time mark.
        const SyncOperation placed = Current().Snapshot();
        record.timeMark = 0;
        if (placed.placedPath == SyncOperation::CanonicalPath(relPath) && placed.placed.inode != 0 &&
            placed.placed.size == record.size) {
            record.timeMark = placed.placed.Mark();
        }
        if (r.localPartner != nullptr && r.localPartner->data->isFile != 0) {
            *r.localPartner->data = record;
        } else {
            // A folder that stood there was set aside by the download; its node goes.
            if (r.localPartner != nullptr && !EraseOldPartner(&node, parent)) {
                LogFailure("删除旧节点失败！ ", __LINE__);
                return false;
            }
            node.DeleteChildren();
            FileNode* inserted = parent->InsertChild(record).Node();
            if (inserted == nullptr) {
                Fail(failreason::kNameTaken);
                LogFailure("插入节点失败！ ", 1164);
                return false;
            }
            r.localPartner = inserted;
        }
        ClearWork(r);
        GatherRows(&node, false, LocalOf, rows);
        return true;
    };
    return RunSteps(entry, steps);
}
