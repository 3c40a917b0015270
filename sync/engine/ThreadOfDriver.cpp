#include "sync/engine/ThreadOfDriver.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/FolderDigest.h"
#include "sync/common/SyncLog.h"
#include "sync/engine/FileDigest.h"
#include "sync/engine/LocalListing.h"
#include "sync/engine/LocalRescan.h"
#include "sync/engine/Reconcile.h"
#include "sync/engine/SyncMessages.h"

namespace {

// A queued record must be this old before the intake takes the queue.
constexpr std::uint64_t kQuietMs = 120;
constexpr std::uint32_t kAgePollMs = 30;
// A hash worker's run of consecutive records: at most this many files and bytes.
constexpr std::size_t kRunFiles = 16;
constexpr std::uint64_t kRunBytes = 256 * 1024;

void Alert(const std::string& message, const std::string& path, int line) {
    SyncLog().alert(message + "'" + path + "' filepath:ThreadOfDriver line:" + std::to_string(line));
}

// The text after the last '\\' or '/'.
std::string LastName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// What the disk holds at a record path, judged by the one syncable-item predicate.
struct LocalItem {
    enum State { Missing, Excluded, Unlisted, File, Folder };
    State state = Missing;
    std::uint64_t size = 0;
    bool Syncable() const { return state == File || state == Folder; }
};

LocalItem Inspect(EngineFs& fs, const std::string& path) {
    LocalItem item;
    if (!fs.IsSyncable(path, false)) {
        item.state = LocalItem::Excluded;
        return item;
    }
    // A path the disk cannot be asked about (a name the records cannot carry, a link on
    // the way) is Other: whatever is there stays unknown.
    switch (fs.KindOf(path)) {
        case EngineFs::Kind::File: {
            bool isFolder = false;
            if (fs.Attributes(path, isFolder, item.size) && !isFolder) {
                item.state = LocalItem::File;
            } else {
                item.size = 0;  // gone meanwhile
            }
            break;
        }
        case EngineFs::Kind::Folder:
            item.state = LocalItem::Folder;
            break;
        case EngineFs::Kind::Other:
            item.state = LocalItem::Unlisted;
            break;
        case EngineFs::Kind::Missing:
            break;
    }
    return item;
}

}  // namespace

CThreadOfDriver::CThreadOfDriver(SyncApp* app, FileNode* tree)
    : CWorkerLoop(app, tree, u"CThreadOfDriver", true) {
    clock = [] { return BaseFunc::GetMilliseconds(); };
    // An existing regular file that no program holds open for writing any more. The probe
    // never creates or follows anything.
    fileReady = [this](const std::string& path) {
        return Fs().KindOf(path) == EngineFs::Kind::File && !Fs().IsBeingWritten(path);
    };
    sortChanges = [this](LocalChangeBatch& batch) {
        SteadyEngineClock steady;
        Reconciler(Fs(), steady).SortLocalChanges(batch, this->tree);
    };
    // The owners are taken at the bind; the disk is rooted already, for the calls the
    // reconciliation thread makes.
    if (app != nullptr) diskFs_.SetRoot(app->SyncFolderOnDisk(), app->StateFolder());
}

CThreadOfDriver::~CThreadOfDriver() { StopAndWait(); }

void CThreadOfDriver::RefreshRoot() {
    if (app != nullptr) diskFs_.SetRoot(app->SyncFolderOnDisk(), app->StateFolder());
}

void CThreadOfDriver::SetFs(EngineFs* fs) { fs_ = fs != nullptr ? fs : &diskFs_; }

bool CThreadOfDriver::Bind() {
    app = static_cast<SyncApp*>(param1);
    tree = static_cast<FileNode*>(param2);
    if (app == nullptr || tree == nullptr) return false;
    RefreshRoot();
    return true;
}

bool CThreadOfDriver::IsPassCommand(std::uint32_t command) const {
    return command == THREAD_CMD_RUN || command == THREAD_CMD_HASH || command == THREAD_CMD_CHANGES ||
           command == THREAD_CMD_RESCAN;
}

std::uint32_t CThreadOfDriver::RunPass(std::uint32_t command) {
    switch (command) {
        case THREAD_CMD_HASH: {
            RefreshRoot();
            const bool ok = HashOnRunHandler(this);
            // Posted whatever the result, before the worker reads as idle.
            if (app->mainWindow != nullptr) {
                app->mainWindow->PostMessage(WM_ALL_FILES_HASH, reinterpret_cast<std::uintptr_t>(this), ok ? 1 : 0);
            }
            return ok ? 1 : 0;
        }
        case THREAD_CMD_CHANGES:
            return ChangeOnRunHandler() ? 1 : 0;
        case THREAD_CMD_RESCAN:
            return RescanOnRunHandler();
        default:
            return ScanOnRunHandler() ? 1 : 0;
    }
}

void CThreadOfDriver::AfterPass(std::uint32_t command, std::uint32_t result) {
    if (app->mainWindow == nullptr) return;
    if (command == THREAD_CMD_RUN && result == 0 && folderUnusable_) {
        app->mainWindow->SendMessage(WM_DEVICE_SCAN_FINISHED, 0, 0);
        return;
    }
    if (result == 0) return;
    if (command == THREAD_CMD_RUN) app->mainWindow->SendMessage(WM_DEVICE_SCAN_FINISHED, 0, 1);
    if (command == THREAD_CMD_CHANGES) app->mainWindow->PostMessage(WM_DEVICE_SCAN_FINISHED, 1, 1);
    // What the rescan queued is taken up as the watch's reports are.
    if (command == THREAD_CMD_RESCAN && result == kRescanQueued) {
        app->mainWindow->PostMessage(WM_DELTA_CONFORM, kReasonLocalChanges, 0);
    }
}

void CThreadOfDriver::RecordUnknown(const std::string& relativePath, UnknownKind kind, const std::string& why,
                                    int line) {
    RecordUnknownLocalItem(app != nullptr ? &app->driverUnknown : nullptr, relativePath, kind, why, line);
}

// ---------------------------------------------------------------------------------------
// Full scan

bool CThreadOfDriver::ScanOnRunHandler() {
    folderUnusable_ = false;
    if (app == nullptr || tree == nullptr) return false;
    RefreshRoot();
    app->driverUnknown.Clear();
    if (app->beforeFolderScan) app->beforeFolderScan();
    const bool ok = DirectoryList(this, std::string_view(), tree);
    if (!ok) {
        // Nothing of a broken listing may read as "deleted": the whole folder is unknown.
        tree->DeleteChildren();
        app->driverUnknown.Add("", app->SyncFolderReplaced() ? UnknownKind::kOtherFolder : UnknownKind::kWholeFolder);
        folderUnusable_ = !Stopped(this);
    }
    return ok;
}

std::uint32_t CThreadOfDriver::RescanOnRunHandler() {
    if (app == nullptr || tree == nullptr) return 0;
    RefreshRoot();
    const std::uint64_t start = clock();
    // The listing goes into a tree of its own; the skipped items it logs stay as the
    // intake keeps them in the application's set.
    FileNode fresh(SyncFileInfo("Driver"));
    if (!ListLocalFolder(Fs(), nullptr, this, std::string_view(), &fresh)) {
        SyncLog().warn("Local rescan broken off or the sync folder cannot be listed filepath:ThreadOfDriver");
        return 0;
    }
    std::vector<LocalChangeRecord> missed;
    {
        std::lock_guard<std::recursive_mutex> hold(app->treeEditLock);
        missed = LocalChangesMissed(*tree, fresh, Fs());
    }
    fresh.DeleteChildren();
    SyncLog().info("Local rescan done in " + std::to_string(clock() - start) + " ms: " +
                   std::to_string(missed.size()) + " change(s) the watch did not report filepath:ThreadOfDriver");
    if (missed.empty()) return kRescanClean;
    static constexpr const char* kKindText[] = {"", "added", "removed", "modified"};
    const std::uint64_t now = clock();
    std::lock_guard<std::mutex> queue(app->changeListLock);
    for (LocalChangeRecord& change : missed) {
        SyncLog().info(std::string("Local change found by the rescan (") + kKindText[change.kind] + "): '" +
                       plat::EscapeForLog(change.path) + "' filepath:ThreadOfDriver");
        change.time = now;
        app->localChanges.push_back(std::move(change));
    }
    return kRescanQueued;
}

bool CThreadOfDriver::DirectoryList(CSyncBase* owner, std::string_view folder, FileNode* parent) {
    return ListLocalFolder(Fs(), app != nullptr ? &app->driverUnknown : nullptr, owner, folder, parent);
}

// ---------------------------------------------------------------------------------------
// Hash pass

unsigned CThreadOfDriver::HashWorkerCount() const {
    if (hashWorkers != 0) return hashWorkers;
    if (fs_->OnRotationalDisk()) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashWorkers);
}

bool CThreadOfDriver::HashOnRunHandler(CSyncBase* owner) {
    if (tree == nullptr) return false;
    EngineFs& disk = Fs();
    // The files to digest, in tree order.
    std::vector<FileNode*> pending;
    for (FileNode* node : tree->Preorder()) {
        const SyncFileInfo& record = *node->data;
        if (record.isFile != 0 && record.checksum.empty()) pending.push_back(node);
    }
    // Workers take runs of consecutive records (mostly files of one folder, whose way below
    // the sync folder a worker then checks once): up to kRunFiles files and kRunBytes bytes
    // (a larger file runs alone), so that large files still spread over the workers. A
    // worker reads one file at a time: it holds no more than the window of that file.
    std::vector<std::size_t> runs;  // where each run begins, then the end
    std::uint64_t runBytes = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::uint64_t size = pending[i]->data->size;
        if (runs.empty() || i - runs.back() == kRunFiles || runBytes + size > kRunBytes) {
            runs.push_back(i);
            runBytes = 0;
        }
        runBytes += size;
    }
    runs.push_back(pending.size());
    std::atomic<std::size_t> nextRun{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        FileDigestHolder holder(owner);
        for (std::size_t run = nextRun++; run + 1 < runs.size(); run = nextRun++) {
            for (std::size_t i = runs[run]; i < runs[run + 1]; ++i) {
                if (stopped.load()) return;
                const std::string path = NodePath(pending[i], 2);
                if (beforeDigest) beforeDigest(path);
                if (DigestSteadyFile(disk, holder, path, *pending[i]->data)) continue;
                failed = true;
                // Once stopped, every further digest would fail at once: end the walk.
                if (Stopped(owner)) stopped = true;
            }
        }
    };
    const std::size_t wanted = std::min<std::size_t>(HashWorkerCount(), runs.size() - 1);
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread digests the rest itself
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    return !failed.load();
}

bool CThreadOfDriver::DigestSteadyFile(EngineFs& disk, FileDigestHolder& holder, const std::string& path,
                                       SyncFileInfo& record) {
    // The look the file must still match once read: the listing's, when it left a mark
    // (one look per file, after the digest, in the usual case), else one taken now.
    DiskStamp expected;
    bool listedLook = record.timeMark != 0;
    if (!listedLook && !disk.Stamp(path, expected, &holder.clearWay)) return false;  // gone, or no longer a file
    for (unsigned attempt = 0; attempt < kDigestAttempts; ++attempt) {
        DiskStamp after;
        bool stamped = false;
        std::string hex = disk.DigestThenStamp(holder, path, after, stamped);
        if (hex.empty() && Stopped(holder.owner)) return false;
        if (!stamped) return false;
        const std::uint32_t mark = after.Mark();
        const bool steady = listedLook ? after.size == record.size && mark == record.timeMark : after == expected;
        if (!steady) {
            // Written since the last look: the digest may hold old bytes, new ones or both.
            SyncLog().info("File changed since it was " + std::string(listedLook ? "listed" : "looked at") +
                           ", digested again: '" + plat::EscapeForLog(path) + "' filepath:ThreadOfDriver");
            listedLook = false;
            expected = after;
            // Read again with the path checked in full (the sync folder's identity and the
            // way to the file), not taken from the pass's clear way.
            holder.clearWay.clear();
            continue;
        }
        if (hex.empty()) return false;  // unreadable as it stands
        record.size = after.size;
        record.timeMark = mark;
        record.checksum = std::move(hex);
        return true;
    }
    SyncLog().warn("File kept changing while it was digested, left for a later digest: '" + plat::EscapeForLog(path) +
                   "' filepath:ThreadOfDriver");
    return false;
}

bool CThreadOfDriver::Stopped(CSyncBase* owner) {
    if (g_pTerminateEvent != nullptr && g_pTerminateEvent->IsSet()) return true;
    return owner != nullptr && owner->breakEvent.IsSet();
}

// ---------------------------------------------------------------------------------------
// Change intake

bool CThreadOfDriver::ChangeOnRunHandler() {
    if (app == nullptr || tree == nullptr) return false;
    RefreshRoot();
    SyncWindow* window = app->mainWindow;
    if (IsStopResult(PollBreak())) return false;

    LocalChangeBatch batch;
    bool applied = false;
    for (;;) {
        if (IsStopResult(PollBreak())) break;
        if (!TakeChanges(batch)) break;
        sortChanges(batch);
        if (batch.empty()) continue;
        std::lock_guard<std::recursive_mutex> hold(app->treeEditLock);
        applied = true;
        ApplyLocalChange(batch, tree);
    }
    batch.clear();
    if (!applied) return false;
    if (window != nullptr) window->localListingState = 1;
    return true;
}

// Moves the whole queue into `batch` once its first record is quiet long enough and the
// file of a leading modification may be read. False (queue left as it is) otherwise.
bool CThreadOfDriver::TakeChanges(LocalChangeBatch& batch) {
    std::unique_lock<std::mutex> queueLock(app->changeListLock);
    for (;;) {
        if (app->localChanges.empty()) return false;
        if (app->localChanges.front().time + kQuietMs <= clock()) break;
        queueLock.unlock();
        // Wait a little, but wake at once for a quit, a break or an abort.
        std::vector<plat::Waitable*> stops{&breakEvent, &abortEvent};
        if (g_pTerminateEvent != nullptr) stops.push_back(g_pTerminateEvent);
        plat::WaitAny(stops, kAgePollMs);
        queueLock.lock();
    }
    if (IsStopResult(PollBreak())) return false;
    const LocalChangeRecord& first = app->localChanges.front();
    // Only an existing file is tried, and it is opened, never created.
    if (first.kind == kLocalModified && Fs().KindOf(first.path) == EngineFs::Kind::File && !fileReady(first.path)) {
        return false;  // still being written: the queue waits for a later intake
    }
    while (!app->localChanges.empty()) {
        batch.push_back(std::move(app->localChanges.front()));
        app->localChanges.pop_front();
    }
    return true;
}

void CThreadOfDriver::ApplyLocalChange(LocalChangeBatch& batch, FileNode* root) {
    for (const LocalChangeRecord& change : batch) {
        switch (change.kind) {
            case kLocalAdded:
                AddOrUpdate(root, change.path);
                break;
            case kLocalRemoved:
                RemoveDriverNode(root, change.path);
                break;
            case kLocalModified:
                ApplyModified(root, change.path);
                break;
            case kLocalRenamed:
                ApplyRenamed(root, change.path, change.newPath);
                break;
            case kLocalRelist:
                RemoveDriverNode(root, change.path);
                InsertDriverNode(root, change.path);
                break;
            default:
                break;
        }
    }
    batch.clear();
}

void CThreadOfDriver::AddOrUpdate(FileNode* root, const std::string& path) {
    // An added name that is already listed was replaced (a save that renames over the
    // old file): its record is brought up to date instead.
    FileNode* node = FindFileNodeByPath(root, 1, path);
    if (node != nullptr && node->data->name == LastName(path)) {
        ApplyModified(root, path);
    } else {
        InsertDriverNode(root, path);
    }
}

FileNode* CThreadOfDriver::FindItemNode(FileNode* root, const std::string& path) {
    FileNode* node = FindFileNodeByPath(root, 1, path);
    if (node == nullptr || node->data->name == LastName(path)) return node;
    // The node found ignoring case is another item when it still exists under its own
    // name: the path names its skipped twin, which must not touch it.
    const LocalItem listed = Inspect(Fs(), NodePath(node, 2));
    return listed.state == LocalItem::Missing ? node : nullptr;
}

void CThreadOfDriver::ApplyModified(FileNode* root, const std::string& path) {
    const LocalItem item = Inspect(Fs(), path);
    FileNode* parent = FindParentFileNodeByPath(root, 1, path);
    if (parent == nullptr) {
        Alert("检索父节点失败！", path, 496);
        return;
    }
    FileNode* node = FindFileNodeByPath(root, 1, path);
    if (node != nullptr && node != FindItemNode(root, path)) {
        // The path names the skipped twin of a listed item: the listed one stays as it is.
        if (item.state != LocalItem::Missing && item.state != LocalItem::Excluded) {
            RecordUnknown(path, UnknownKind::kCaseClash, "Name differs only in case from a listed one, skipped! ", __LINE__);
        }
        return;
    }
    if (node == nullptr) {
        if (item.Syncable()) {
            InsertDriverNode(root, path);
        } else if (item.state == LocalItem::Unlisted) {
            RecordUnknown(path, UnknownKind::kLinkOrSpecial, "Link or special file skipped! ", __LINE__);
        }
        return;
    }
    if (!item.Syncable()) {
        RemoveDriverNode(root, path);
        if (item.state == LocalItem::Unlisted) RecordUnknown(path, UnknownKind::kLinkOrSpecial, "Link or special file skipped! ", __LINE__);
        return;
    }
    if ((item.state == LocalItem::File) != (node->data->isFile != 0)) {
        // A folder turned file or the other way round: its old contents must go.
        RemoveDriverNode(root, path);
        InsertDriverNode(root, path);
        return;
    }
    SyncFileInfo record(item.state == LocalItem::File ? 1 : 0, 1, item.size, path);
    *node->data = record;
    node->data->mark = 1;
    Alert("树节点修改情况待定！", path, 533);
    BaseFunc::ClearChecksumUpward(parent);
}

void CThreadOfDriver::ApplyRenamed(FileNode* root, const std::string& oldPath, const std::string& newPath) {
    const std::size_t cut = newPath.rfind('\\');
    const std::size_t namePos = cut == std::string::npos ? 0 : cut + 1;
    const std::string newName = newPath.substr(namePos);
    const LocalItem item = Inspect(Fs(), newPath);
    FileNode* parent = FindParentFileNodeByPath(root, 1, oldPath);
    if (parent == nullptr) return;
    FileNode* old = FindItemNode(root, oldPath);
    const std::string oldNodePath = NodePath(old, 1);
    const bool sameFolder = old != nullptr && oldNodePath.size() >= namePos &&
                            oldNodePath.size() - namePos == old->data->name.size() && namePos > 0 &&
                            BaseFunc::EqualNoCase(std::string_view(oldNodePath).substr(0, namePos),
                                                  std::string_view(newPath).substr(0, namePos));
    if (old != nullptr && item.Syncable() && sameFolder && !newName.empty()) {
        // A node already holding the new name was replaced on disk by the renamed item.
        const auto taken = parent->FindChild(std::string_view(newName));
        if (taken != parent->children.end() && taken->get() != old) parent->EraseChild(taken);
        SyncFileInfo renamed(*old->data);
        renamed.name = newName;
        if (ReplaceFileNode(old, renamed)) {
            if (app != nullptr) app->driverUnknown.Rename(oldPath, newPath);
            BaseFunc::ClearChecksumUpward(parent);
            return;
        }
    }
    if (old != nullptr) {
        RemoveDriverNode(root, oldPath);
    } else if (app != nullptr) {
        app->driverUnknown.Remove(oldPath);  // an unlisted item left that name
    }
    if (item.Syncable() || item.state == LocalItem::Unlisted) AddOrUpdate(root, newPath);
}

bool CThreadOfDriver::InsertDriverNode(FileNode* root, std::string path) {
    const LocalItem item = Inspect(Fs(), path);
    if (!item.Syncable()) {
        if (item.state == LocalItem::Unlisted) RecordUnknown(path, UnknownKind::kLinkOrSpecial, "Link or special file skipped! ", __LINE__);
        return false;
    }
    FileNode* parent = FindParentFileNodeByPath(root, 1, path);
    if (parent == nullptr) {
        Alert("检索父节点失败！", path, 637);
        return false;
    }
    const bool isFolder = item.state == LocalItem::Folder;
    const auto inserted = parent->InsertChild(SyncFileInfo(isFolder ? 0 : 1, 1, item.size, path));
    if (!inserted.Inserted()) {
        Alert("插入Alpha树节点失败！", path, 662);
        const auto existing = parent->FindChild(std::string_view(LastName(path)));
        if (existing != parent->children.end() && (*existing)->data->name != LastName(path)) {
            RecordUnknown(path, UnknownKind::kCaseClash, "Name differs only in case from a listed one, skipped! ", __LINE__);
        }
        return false;
    }
    if (app != nullptr) app->driverUnknown.Remove(path);
    bool ok = true;
    if (isFolder && !DirectoryList(this, path, inserted.Node())) {
        // A folder listed only in part would read as partly deleted: it stays unknown.
        parent->EraseChild(inserted.position);
        RecordUnknown(path, UnknownKind::kUnlistable, "Folder cannot be listed, skipped! ", __LINE__);
        ok = false;
    }
    BaseFunc::ClearChecksumUpward(parent);
    return ok;
}

bool CThreadOfDriver::RemoveDriverNode(FileNode* root, std::string path) {
    // The item is gone (or about to be listed anew): what was unknown there is forgotten.
    if (app != nullptr) app->driverUnknown.Remove(path);
    FileNode* node = FindItemNode(root, path);
    if (node == nullptr || node->parent == nullptr) {
        Alert("删除—查找Gamma树旧节点，结果为空！", path, 687);
        return false;
    }
    FileNode* parent = node->parent;
    parent->EraseChild(*node->data);
    BaseFunc::ClearChecksumUpward(parent);
    return true;
}
