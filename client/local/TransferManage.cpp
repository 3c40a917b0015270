/*
 * Runs the client's upload and download queue. AddBatchTask hands batches to one scheduler thread,
 * which expands them into per-file tasks by walking local trees or cloud listings and making
 * remote folders, and queues them in waiting_. A second thread moves waiting tasks into
 * runningTasks_ while fewer than transferLimit_ are active and submits each to pool_. There
 * FileTransfer uploads or downloads the file and files the outcome in finished_ or failed_. Edit
 * and preview tasks bypass the queue through AddFileTask. schedMutex_ with schedWake_ guards
 * batches_, waiting_, active_ and batchesInHand_; runningMutex_, otherMutex_ and folderMutex_ each
 * guard their own list or cache. runningFlag_ is the stop signal tested by both threads, the
 * expansion loops and listing calls.
 */
#include "client/local/TransferManage.h"

#include <algorithm>
#include <set>

#include "client/core/ClientLog.h"
#include "client/core/LocalFileIO.h"
#include "client/core/MessageManage.h"
#include "client/local/EditPreviewTaskManage.h"
#include "client/local/LocalDownload.h"
#include "client/local/LocalFileSystem.h"
#include "client/local/WinFileSystemAdapter.h"
#include "platform/text.h"

namespace {

// Bounds of what a folder download takes from the server: the children listed for one
// folder and the length of a relative path (the longest local path there is).
constexpr std::size_t kMaxListedChildren = 1u << 20;
constexpr std::size_t kMaxRelativePath = 32768;

}  // namespace

TransferManage::TransferManage() = default;

// Stop joins both scheduler threads and closes the pool. Join then waits for the transfers still
// in the pool before the members they use are destroyed.
TransferManage::~TransferManage() {
    Stop();
    pool_.Join();
}

void TransferManage::SetServices(HttpClient* http, SendControlMessageInterface* sink, CLocalFileSystem* files,
                                 EditPreviewTaskManage* edits, const std::string& tempFolder) {
    http_ = http;
    sink_ = sink;
    files_ = files;
    edits_ = edits;
    tempFolder_ = tempFolder;
}

void TransferManage::SetConfig(const Config& config) {
    // Examples: a count of 0 becomes 1 and 25 becomes 10; a page size of 0 becomes 1.
    transferLimit_ = std::clamp(config.TransFileNumberAtSameTime, 1, 10);
    pageSize_ = static_cast<int>(std::clamp<std::uint32_t>(config.FreshCloudDirectoryPageSize, 1, 100000));
    {
        // Taken so that a scheduler about to wait sees the new limit or the wake-up.
        std::lock_guard<std::mutex> lock(schedMutex_);
    }
    schedWake_.notify_all();
}

bool TransferManage::IsLoggedIn() const { return http_ != nullptr && http_->GetLoginState() == HttpLoggedIn; }

// ---- running and stopping ---------------------------------------------------------------

void TransferManage::Start() {
    std::lock_guard<std::mutex> threads(threadsMutex_);
    // threadsMutex_ serializes Start and Stop, and a second Start while running does nothing.
    if (runningFlag_.load() != 0) return;
    {
        std::lock_guard<std::mutex> lock(schedMutex_);
        batches_.clear();
        waiting_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        runningTasks_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(otherMutex_);
        other_.clear();
    }
    // Result lists and batch counters are emptied as well, so a new login starts with nothing
    // reported.
    finished_.Clear();
    failed_.Clear();
    batchIds_.Clear();
    {
        // Folders found for an earlier login may be gone or not this login's.
        std::lock_guard<std::mutex> lock(folderMutex_);
        folderCache_.clear();
    }
    // The pool opens before the flag is set and the threads start, so the first submit finds it
    // open.
    pool_.Open();
    runningFlag_ = 1;
    batchThread_ = std::jthread([this](std::stop_token stop) { BatchTaskThread(stop); });
    starterThread_ = std::jthread([this](std::stop_token stop) { TransferStartThread(stop); });
}

void TransferManage::Stop() {
    std::lock_guard<std::mutex> threads(threadsMutex_);
    {
        std::lock_guard<std::mutex> lock(schedMutex_);
        // The flag is cleared under schedMutex_, so a scheduler that has just tested its wait
        // predicate cannot miss the change.
        runningFlag_ = 0;
    }
    // The flag ends a listing call in flight and refuses edit transfers; the stop requests
    // wake the two scheduler threads.
    batchThread_.request_stop();
    starterThread_.request_stop();
    if (batchThread_.joinable()) batchThread_.join();
    if (starterThread_.joinable()) starterThread_.join();
    // The pool closes only after both threads have ended, so the starter thread submits nothing
    // into a closed pool.
    pool_.Close();
}

bool TransferManage::WaitForTransfers(std::chrono::milliseconds timeout) {
    // On timeout the busy count is logged and the pool is left as it is. The pool is joined only
    // when stopped, so a running manager keeps using it.
    if (!pool_.WaitIdle(timeout)) {
        LogClientInfo("<transfer>Transfers still run after " + std::to_string(timeout.count()) + " ms: " +
                      std::to_string(pool_.Busy()));
        return false;
    }
    if (runningFlag_.load() == 0) pool_.Join();
    return true;
}

// ---- adding work ------------------------------------------------------------------------

void TransferManage::AddBatchTask(const TransferBatchTask& batch) {
    {
        std::lock_guard<std::mutex> lock(schedMutex_);
        batches_.push_back(batch);
    }
    schedWake_.notify_all();
    LogClientInfo(std::string(batch.direction == TransferUpward ? "<AddBatchTask>Upward" : "Downward") +
                  ", Target=" + (batch.paths.empty() ? std::string() : plat::EscapeForLog(batch.paths.front())));
}

int TransferManage::AddFileTask(const TransferFileTask& task) {
    // Only edit and preview tasks start here. Here 1 means refused and 0 means submitted.
    if (task.kind != TransferEdit && task.kind != TransferPreview) return 1;
    if (runningFlag_.load() == 0) return 1;
    TransferFileTask started = task;
    started.state = TransferRunning;
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        // The task is listed before submission so FileTransfer can find it. These tasks take no
        // slot: active_ is not raised, and FileTransfer releases slots only for ordinary tasks.
        runningTasks_.push_back(started);
    }
    const std::int32_t id = started.id;
    const std::int32_t kind = started.kind;
    if (!pool_.Submit([this, id, kind] { FileTransfer(id, kind); })) {
        RemoveRunning(id, nullptr);
        return 1;
    }
    return 0;
}

// The task is always accepted (returns 1). The UI is told it was added before any thread starts
// it.
int TransferManage::QueueFileTask(const TransferFileTask& task) {
    TransferFileTask queued = task;
    queued.state = TransferWaiting;
    {
        std::lock_guard<std::mutex> lock(schedMutex_);
        waiting_.push_back(queued);
    }
    schedWake_.notify_all();
    Post(MessageTransferTaskAdded, queued);
    return 1;
}

// ---- the scheduler threads --------------------------------------------------------------

void TransferManage::BatchTaskThread(std::stop_token stop) {
    // Stop ends a listing call in flight; the loops test the flag between calls.
    const HttpClient::StopScope stopScope(runningFlag_);
    // The lock is held except while a batch expands. batchesInHand_ covers the gap between the pop
    // and the queuing of its tasks, so IsIdle does not report idle in between.
    std::unique_lock<std::mutex> lock(schedMutex_);
    for (;;) {
        // The stop-token wait also returns on a stop request, not only when the predicate holds.
        schedWake_.wait(lock, stop, [this] { return runningFlag_.load() == 0 || !batches_.empty(); });
        if (stop.stop_requested() || runningFlag_.load() == 0) return;
        const TransferBatchTask batch = std::move(batches_.front());
        batches_.pop_front();
        ++batchesInHand_;
        lock.unlock();
        if (batch.direction == TransferUpward) ExpandUploadBatch(batch);
        else ExpandDownloadBatch(batch);
        lock.lock();
        --batchesInHand_;
    }
}

void TransferManage::TransferStartThread(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(schedMutex_);
    for (;;) {
        // Example: with a limit of 3 and active_ at 3, the thread waits even with tasks queued
        // until ReleaseSlot lowers active_ and notifies.
        schedWake_.wait(lock, stop, [this] {
            return runningFlag_.load() == 0 || (!waiting_.empty() && active_ < transferLimit_.load());
        });
        if (stop.stop_requested() || runningFlag_.load() == 0) return;
        TransferFileTask task = std::move(waiting_.front());
        waiting_.pop_front();
        // The slot counts from here. It is released by StartFileTask on a refused submit, by the
        // stop branch below, or at the end of FileTransfer for ordinary tasks.
        ++active_;
        lock.unlock();
        task.state = TransferRunning;
        if (runningFlag_.load() == 0) {
            // Taken in the moment the queue stops: the slot goes back and the task is
            // reported, never lost.
            ReleaseSlot();
            task.failure = TransferFailureStopped;
            FileItem(TransferItem::FromTask(task, TransferFailed));
            return;
        }
        {
            std::lock_guard<std::mutex> running(runningMutex_);
            runningTasks_.push_back(task);
        }
        // Submission happens without schedMutex_, so queuing and ReleaseSlot are not blocked
        // meanwhile.
        StartFileTask(task);
        lock.lock();
    }
}

void TransferManage::StartFileTask(const TransferFileTask& task) {
    const std::int32_t id = task.id;
    const std::int32_t kind = task.kind;
    // A refused submit unlists the task, gives back its slot, and files it as failed with
    // TransferFailureStopped.
    if (pool_.Submit([this, id, kind] { FileTransfer(id, kind); })) return;
    RemoveRunning(id, nullptr);
    ReleaseSlot();
    TransferFileTask refused = task;
    refused.failure = TransferFailureStopped;
    FileItem(TransferItem::FromTask(refused, TransferFailed));
}

void TransferManage::ReleaseSlot() {
    {
        std::lock_guard<std::mutex> lock(schedMutex_);
        // active_ drops under the lock before notifying, so the starter sees the freed slot when
        // it wakes.
        --active_;
    }
    schedWake_.notify_all();
}

// removed is optional. The return value says whether the id was still listed, and FileTransfer
// files an outcome only when it was.
bool TransferManage::RemoveRunning(std::int32_t taskId, TransferFileTask* removed) {
    std::lock_guard<std::mutex> lock(runningMutex_);
    const auto it = std::find_if(runningTasks_.begin(), runningTasks_.end(),
                                 [&](const TransferFileTask& t) { return t.id == taskId; });
    if (it == runningTasks_.end()) return false;
    if (removed != nullptr) *removed = *it;
    runningTasks_.erase(it);
    return true;
}

// ---- one transfer -----------------------------------------------------------------------

void TransferManage::FileTransfer(std::int32_t taskId, std::int32_t kind) {
    // The transfer works on a copy taken under runningMutex_, so the lock is not held for the
    // whole transfer. OnProgress updates the listed entry, not this copy.
    TransferFileTask task;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        for (const TransferFileTask& t : runningTasks_) {
            if (t.id == taskId) {
                task = t;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        // Cleared by a new Start while this job waited: ordinary tasks still hold a slot.
        LogClientInfo("<transfer>Task " + std::to_string(taskId) + " is no longer listed");
        if (kind == TransferOrdinary) ReleaseSlot();
        return;
    }
    task.state = TransferRunning;
    Post(MessageTransferTaskStarted, task);

    int result = 0;
    std::string reason;
    if (task.direction == TransferUpward) result = UploadFile(task);
    else if (task.direction == TransferDownward) result = DownloadFile(task, reason);

    // Example: a failed download with no failure and no reason while logged out is filed as
    // TransferFailureStopped.
    if (result == 0 && task.failure == TransferFailureNone && reason.empty()) {
        // What the transfer itself did not name: a stop, or the network the HTTP client
        // last found unreachable.
        if (runningFlag_.load() == 0 || !IsLoggedIn()) task.failure = TransferFailureStopped;
        else if (http_ != nullptr && http_->GetNetworkState() == 2) task.failure = HttpErrorTransport;
    }
    // A task cleared from the list meanwhile is not filed. An edit or preview task also informs
    // edits_ of success or failure.
    if (RemoveRunning(taskId, nullptr)) {
        if ((task.kind == TransferEdit || task.kind == TransferPreview) && edits_ != nullptr) {
            edits_->OnTransferFinished(task, result == 1);
        }
        if (result != 0) FileItem(TransferItem::FromTask(task, TransferFinished));
        else FileFailed(task, reason);
    }
    // The slot goes back last, whatever the outcome, and only for ordinary tasks.
    if (task.kind == TransferOrdinary) ReleaseSlot();
}

int TransferManage::UploadFile(TransferFileTask& task) {
    if (http_ == nullptr || files_ == nullptr) return 0;
    const RemoteNameParts parts = SplitRemoteName(task.remoteName, task.isFolder);
    std::string destination = task.destinationRef;
    if (task.isFolder) {
        // A folder task with no folder path needs nothing made. Otherwise destination is both
        // input and output of EnsureRemoteFolder.
        if (parts.folderPath.empty()) return 1;
        return EnsureRemoteFolder(destination, parts.folderPath, destination) ? 1 : 0;
    }
    // A file whose folders are not there yet goes into them, never into the folder above.
    if (!parts.folderPath.empty() && !EnsureRemoteFolder(destination, parts.folderPath, destination)) {
        task.failure = TransferFailureRemoteFolder;
        return 0;
    }
    if (parts.name.empty()) return 0;
    // An edit replaces only the version it was made from: another user's change since then
    // is never overwritten.
    if (task.kind == TransferEdit && !task.serverVersion.empty()) {
        std::string now;
        if (!ReadServerVersion(task.reference, now, task.failure)) return 0;
        if (now != task.serverVersion) {
            LogClientInfo("<transfer>Upload of an edit refused, the cloud file changed since it was opened, version " +
                          plat::EscapeForLog(task.serverVersion) + " is now " + plat::EscapeForLog(now) +
                          ", ref=" + plat::EscapeForLog(task.reference));
            task.failure = TransferFailureServerChanged;
            return 0;
        }
    }

    const std::string local = task.localFolder + task.relativePath;
    int isDirectory = 0;
    // A directory at the local path counts as a missing file.
    if (!files_->Exists(local, isDirectory) || isDirectory != 0) {
        LogClientInfo("<transfer>Upload, the local file is missing: " + plat::EscapeForLog(local));
        task.failure = TransferFailureLocalMissing;
        return 0;
    }
    CLocalFileIO* io = files_->CreateFileIO();
    if (io == nullptr) return 0;
    int result = 0;
    if (io->Open(local, 0, files_->GetFileSize(local))) {
        // The length sent is the length of the file as opened; a file that shrinks while
        // it is read fails the upload (the HTTP client stops on the missing bytes).
        const std::int64_t length = io->GetLength();
        CloudItem reply;
        int error = 0;
        result = http_->Upload(task.id, parts.name, length, io, destination, task.reference, reply, &error);
        if (result != 1) task.failure = error;
        io->Close();
    } else {
        std::string reason;
        io->GetErrorText(reason);
        LogClientInfo("<transfer>Upload, the local file cannot be opened: " + plat::EscapeForLog(local) + " " + reason);
        task.failure = TransferFailureLocalUnreadable;
    }
    files_->ReleaseFileIO(&io);
    // A failed upload drops cached folders that resolve to this destination, so the next task asks
    // the server again.
    if (result != 1) ForgetFolder(destination);
    if (result == 1 && task.kind == TransferEdit) {
        // The version this upload made is the one the next save may replace; when it cannot
        // be read, the next save goes without the check, as one of unknown version does.
        int error = 0;
        if (!ReadServerVersion(task.reference, task.serverVersion, error)) task.serverVersion.clear();
    }
    return result;
}

bool TransferManage::ReadServerVersion(const std::string& reference, std::string& version, std::int32_t& failure) {
    CloudListing listing;
    int error = 0;
    // A page of size 1 at position 1 is enough to read the node itself. A folder at the reference
    // counts as failure. The failure is the HTTP error, or TransferFailureNotListed when there is
    // none.
    if (http_->EnumDirectory(reference, 1, 1, listing, &error) != 1 || listing.node.IsFolder()) {
        LogClientInfo("<transfer>The version of the cloud file cannot be read, error " + std::to_string(error) +
                      ", ref=" + plat::EscapeForLog(reference));
        failure = error != 0 ? error : TransferFailureNotListed;
        return false;
    }
    version = listing.node.version;
    return true;
}

int TransferManage::DownloadFile(TransferFileTask& task, std::string& reason) {
    if (http_ == nullptr || files_ == nullptr) return 0;
    if (task.isFolder) {
        reason = LocalPlaceProblem(task.localFolder, task.relativePath);
        if (!reason.empty()) {
            LogClientInfo("<transfer>Download, refused, " + plat::EscapeForLog(reason) + ": " +
                          plat::EscapeForLog(task.relativePath));
            return 0;
        }
        // A folder task's path is checked like a file's, then the directory is created locally.
        return files_->CreateDirectory(task.localFolder + task.relativePath) == 1 ? 1 : 0;
    }
    // An edit's copy remembers the version it is made from, read before its content: a
    // change in between makes the copy look older than it is, never newer.
    if (task.kind == TransferEdit && !ReadServerVersion(task.reference, task.serverVersion, task.failure)) return 0;
    int error = 0;
    LocalDownloadPlace place;
    // Edit and preview copies live in the program's own folders and replace their own.
    place.replaceExisting = task.kind == TransferEdit || task.kind == TransferPreview;
    const int result = DownloadToLocalFile(*http_, *files_, task.id, task.size, task.reference, tempFolder_,
                                           task.localFolder, task.relativePath, &error, &place);
    // relativePath becomes the place the file actually landed, e.g. "/d/f (1).txt", so the filed
    // item shows the real name.
    if (result == 1) task.relativePath = place.landedRelativePath;
    reason = place.reason;
    return result;
}

// ---- expanding batches ------------------------------------------------------------------

void TransferManage::ExpandUploadBatch(const TransferBatchTask& batch) {
    TransferBatchCounter::Expansion expansion(batchIds_);
    if (!batch.target.empty()) {
        // Replacement of one cloud file's content by one local file.
        int isDirectory = 0;
        // A replacement needs exactly one path, and that path must be an existing file.
        if (batch.paths.size() != 1 || files_ == nullptr || !files_->Exists(batch.paths[0], isDirectory) ||
            isDirectory != 0) {
            LogClientInfo("<AddBatchTask>Upward, a replacement needs exactly one local file");
            return;
        }
        const std::string& path = batch.paths[0];
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return;
        TransferFileTask task;
        task.id = NextTransferTaskId();
        task.direction = TransferUpward;
        task.size = files_->GetFileSize(path);
        task.localFolder = path.substr(0, slash);
        // Both names start at the last '/': "/home/u/a.txt" gives localFolder "/home/u" and
        // "/a.txt".
        task.relativePath = task.remoteName = path.substr(slash);
        task.remoteFolderPath = batch.remotePath;
        task.reference = batch.target;
        task.destinationRef = batch.destinationRef;
        batchIds_.Add(task.id);
        QueueFileTask(task);
        return;
    }
    for (const std::string& path : batch.paths) {
        if (runningFlag_.load() == 0) return;
        std::string localFolder;
        std::vector<TransferEntry> entries;
        if (!CollectLocalFiles(path, localFolder, entries)) continue;
        const std::string& base = batch.baseLocalFolder;
        // When the chosen path lies under baseLocalFolder, the first entry is named from the base.
        // Example: base "/home/u" and path "/home/u/docs/x.txt" give "/docs/x.txt" with
        // localFolder "/home/u".
        if (!base.empty() && !entries.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0) {
            entries.front().relativePath = path.substr(base.size());
            localFolder = base;
        }
        for (const TransferEntry& entry : entries) {
            if (runningFlag_.load() == 0) return;
            TransferFileTask task;
            task.id = NextTransferTaskId();
            task.direction = TransferUpward;
            task.isFolder = entry.isFolder != 0;
            task.size = entry.size;
            task.localFolder = localFolder;
            task.relativePath = task.remoteName = entry.relativePath;
            task.remoteFolderPath = batch.remotePath;
            task.destinationRef = batch.destinationRef;
            // Listed before it can be filed, so that the batch's running count sees it.
            batchIds_.Add(task.id);
            // Remote folders are made before queuing. A failure files the task as failed at once,
            // and a folder task whose folders exist is filed as finished without a transfer.
            if (!CreateRemoteFolders(task)) {
                task.failure = TransferFailureRemoteFolder;
                FileItem(TransferItem::FromTask(task, TransferFailed));
            } else if (task.isFolder) {
                FileItem(TransferItem::FromTask(task, TransferFinished));
            } else {
                QueueFileTask(task);
            }
        }
    }
}

bool TransferManage::CollectLocalFiles(const std::string& chosen, std::string& localFolder,
                                       std::vector<TransferEntry>& entries) {
    entries.clear();
    // Trailing slashes are cut but "/" stays. "/home/u/docs/" gives localFolder "/home/u" and the
    // top relative path "/docs". A path with no slash, or only a trailing one, is refused.
    std::string path = chosen;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.find_last_of('/');
    if (files_ == nullptr || slash == std::string::npos || slash + 1 == path.size()) return false;
    localFolder = path.substr(0, slash);
    LocalFileTree tree;
    if (!files_->GetDirectoryTree(path, tree, -1)) {
        // A chosen item that is gone still gives its task, which then fails visibly.
        entries.push_back(TransferEntry{0, path.substr(slash), std::string(), 0});
        return true;
    }
    // Depth first, children in listing order, without recursion (trees may be deep).
    std::vector<std::pair<const LocalFileTree*, std::string>> stack{{&tree, path.substr(slash)}};
    while (!stack.empty()) {
        if (runningFlag_.load() == 0) return false;
        const auto [node, relative] = stack.back();
        stack.pop_back();
        if (!node->item.isFolder) {
            entries.push_back(TransferEntry{0, relative, std::string(), static_cast<std::int64_t>(node->item.size)});
        } else if (node->children.empty()) {
            entries.push_back(TransferEntry{1, relative, std::string(), 0});
        } else {
            // Children are pushed in reverse so that popping takes them in listing order: a, b, c
            // are pushed as c, b, a, and a comes off first.
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
                stack.emplace_back(&*it, relative + "/" + it->item.name);
            }
        }
    }
    return true;
}

bool TransferManage::CreateRemoteFolders(TransferFileTask& task) {
    // The cache keyed by (destination, folder path) is asked before the server. On success the
    // task points straight at the deepest folder, and its remote name shrinks to the last name
    // (empty for a folder).
    const RemoteNameParts parts = SplitRemoteName(task.remoteName, task.isFolder);
    if (parts.folderPath.empty()) return true;
    std::string deepest;
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(folderMutex_);
        const auto it = folderCache_.find({task.destinationRef, parts.folderPath});
        if (it != folderCache_.end()) {
            deepest = it->second;
            cached = true;
        }
    }
    if (!cached && !EnsureRemoteFolder(task.destinationRef, parts.folderPath, deepest)) return false;
    task.remoteFolderPath += "/" + parts.folderPath;
    task.remoteName = task.isFolder ? std::string() : "/" + parts.name;
    task.destinationRef = deepest;
    return true;
}

bool TransferManage::EnsureRemoteFolder(const std::string& destination, const std::string& folderPath,
                                        std::string& deepest) {
    if (http_ == nullptr) return false;
    std::vector<CloudItem> created;
    int error = 0;
    if (http_->CreateMultiLayers(destination, folderPath, created, &error) != 1) {
        LogClientInfo("<transfer>The cloud folder cannot be made: " + plat::EscapeForLog(folderPath) + ", error " +
                      std::to_string(error));
        // A failed creation drops cached entries that resolve to destination.
        ForgetFolder(destination);
        return false;
    }
    const std::optional<std::string> found = FindDeepestCreatedFolder(destination, folderPath, created);
    if (!found) {
        LogClientInfo("<transfer>The reply names no folder for " + plat::EscapeForLog(folderPath));
        ForgetFolder(destination);
        return false;
    }
    std::lock_guard<std::mutex> lock(folderMutex_);
    // The cache maps (destination, folder path) to the reference of the deepest folder made.
    folderCache_[{destination, folderPath}] = *found;
    deepest = *found;
    return true;
}

void TransferManage::ForgetFolder(const std::string& reference) {
    std::lock_guard<std::mutex> lock(folderMutex_);
    // Matches by value, so only entries that resolve to this reference go. Entries that have it as
    // their destination key stay.
    std::erase_if(folderCache_, [&](const auto& entry) { return entry.second == reference; });
}

void TransferManage::ExpandDownloadBatch(const TransferBatchTask& batch) {
    TransferBatchCounter::Expansion expansion(batchIds_);
    // model carries the fields every task of this batch shares.
    TransferFileTask model;
    model.direction = TransferDownward;
    model.localFolder = batch.target;
    model.remoteFolderPath = batch.remotePath;
    model.destinationRef = batch.destinationRef;
    for (const std::string& reference : batch.paths) {
        if (runningFlag_.load() == 0) return;
        // The item the user picked is looked up by reference. Its last path name is the "seen"
        // name, e.g. "/Docs/Reports" gives "Reports". With no match, seen is empty.
        const auto item = std::find_if(batch.items.begin(), batch.items.end(),
                                       [&](const TransferEntry& e) { return e.reference == reference; });
        // The name the user saw: the last name of the chosen item's path.
        const std::string seen = item == batch.items.end()
                                     ? std::string()
                                     : item->relativePath.substr(item->relativePath.find_last_of('/') + 1);
        std::vector<TransferEntry> entries;
        std::string reason;
        bool isFolder = false;
        bool expanded = CollectCloudFiles(reference, seen, entries, isFolder, reason);
        // A chosen folder comes into a new folder of its own, never into one that is
        // there already ("name (1)" beside it), just as a file never replaces one.
        std::string top = "/" + seen;
        // entries is empty only when every child was left out for its name, and then nothing is
        // queued. A file or an empty folder keeps "/" + seen as its top.
        if (expanded && isFolder && !entries.empty()) {
            top = files_ != nullptr ? MakeOwnDownloadFolder(*files_, batch.target, seen, reason) : std::string();
            expanded = !top.empty();
            if (!expanded) {
                LogClientInfo("<transfer>Download refused, " + plat::EscapeForLog(reason) +
                              ", ref=" + plat::EscapeForLog(reference));
            }
        }
        if (expanded) {
            for (const TransferEntry& entry : entries) {
                if (runningFlag_.load() == 0) return;
                TransferFileTask task = model;
                task.id = NextTransferTaskId();
                task.isFolder = entry.isFolder != 0;
                task.size = entry.size;
                // The server's path stays the remote name; the local one starts in the
                // chosen item's own folder.
                task.remoteName = entry.relativePath;
                // Every entry starts with "/" + seen, because CollectCloudFiles requires the
                // root's name to equal it. Example: seen "Docs", top "/Docs (1)" and entry
                // "/Docs/a/b.txt" give "/Docs (1)/a/b.txt".
                task.relativePath = top + entry.relativePath.substr(seen.size() + 1);
                task.reference = entry.reference;
                batchIds_.Add(task.id);
                QueueFileTask(task);
            }
            continue;
        }
        // The item cannot be expanded: it is reported as failed, with what the browser
        // knew of it.
        TransferFileTask task = model;
        task.id = NextTransferTaskId();
        task.reference = reference;
        if (item != batch.items.end()) {
            task.isFolder = item->isFolder != 0;
            task.size = item->size;
            task.relativePath = task.remoteName = item->relativePath;
        }
        batchIds_.Add(task.id);
        // A failure with no reason is reported as TransferFailureStopped when the flag is down,
        // otherwise as TransferFailureNotListed.
        if (reason.empty()) task.failure = runningFlag_.load() == 0 ? TransferFailureStopped : TransferFailureNotListed;
        FileFailed(task, reason);
    }
}

bool TransferManage::ListWholeFolder(const std::string& reference, CloudListing& listing) {
    // The page size is read once, so a SetConfig during the listing does not shift the page
    // boundaries.
    const int size = pageSize_.load();
    for (int pos = 1;; ++pos) {
        if (runningFlag_.load() == 0) return false;
        CloudListing page;
        int error = 0;
        if (http_->EnumDirectory(reference, size, pos, page, &error) != 1) return false;
        if (pos == 1) {
            // The first page supplies the node itself. Later pages add only children and the
            // more-items flag.
            listing = std::move(page);
        } else {
            listing.AppendChildren(page);
            listing.hasMoreItems = page.hasMoreItems;
        }
        if (page.hasMoreItems == 0) return true;
        // More announced than the total, or more than any folder holds: not a listing.
        const std::int64_t asked = static_cast<std::int64_t>(pos) * size;
        // Example: size 100 and total 250 allow positions 1 to 3; if position 4 still has more
        // (400 >= 350), the listing is refused. A negative total counts as 0, so it fails at
        // position 1 (100 >= 100).
        if (asked >= static_cast<std::int64_t>(std::max(page.totalRecords, 0)) + size ||
            listing.children.size() > kMaxListedChildren) {
            LogClientInfo("<transfer>The listing of " + plat::EscapeForLog(reference) + " does not end");
            return false;
        }
    }
}

bool TransferManage::CollectCloudFiles(const std::string& reference, const std::string& seenName,
                                       std::vector<TransferEntry>& entries, bool& isFolder, std::string& reason) {
    entries.clear();
    reason.clear();
    isFolder = false;
    if (http_ == nullptr || http_->GetLoginState() != HttpLoggedIn) return false;
    if (!IsSafeServerName(seenName)) {
        reason = "the item's name is not known or not a plain file name";
        LogClientInfo("<transfer>Download refused, " + plat::EscapeForLog(reason) +
                      ", ref=" + plat::EscapeForLog(reference));
        return false;
    }
    CloudListing root;
    if (!ListWholeFolder(reference, root)) return false;
    // The root must still carry the name the user chose it by, which also guarantees the prefix
    // that ExpandDownloadBatch cuts off.
    if (root.node.name != seenName) {
        // The item keeps the name the user chose it by; a server that names it otherwise
        // now (another name, or one that would land elsewhere) gets nothing written.
        reason = "the server now names the item differently: " +
                 (IsSafeServerName(root.node.name) ? root.node.name : std::string("a name that is not a plain file name"));
        LogClientInfo("<transfer>Download refused, " + plat::EscapeForLog(seenName) + ": " +
                      plat::EscapeForLog(reason) + ", ref=" + plat::EscapeForLog(reference));
        return false;
    }
    // Each frame holds one folder's children, with next pointing at the child to visit, which
    // gives a depth-first walk in listing order without recursion.
    struct Frame {
        std::vector<CloudNode> children;
        std::size_t next = 0;
        std::string relative;
    };
    std::vector<Frame> stack;
    // Both the reference asked for and the root's own nodeRef start as visited, so a child that
    // points back at the root is caught.
    std::set<std::string> visited{root.node.nodeRef, reference};
    const auto enter = [&](CloudListing& listing, const std::string& relative) {
        if (!listing.node.IsFolder()) {
            entries.push_back(TransferEntry{0, relative, listing.node.nodeRef, listing.node.size});
        } else if (listing.children.empty()) {
            entries.push_back(TransferEntry{1, relative, listing.node.nodeRef, 0});
        } else {
            stack.push_back(Frame{std::move(listing.children), 0, relative});
        }
    };
    isFolder = root.node.IsFolder();
    enter(root, "/" + root.node.name);
    while (!stack.empty()) {
        if (runningFlag_.load() == 0) return false;
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        // The child is copied because enter may push onto stack, which can move the frames and
        // invalidate the frame reference.
        const CloudNode child = frame.children[frame.next++];
        const std::string relative = frame.relative + "/" + child.name;
        // An unsafe name leaves out only that child and anything below it; the rest still
        // downloads.
        if (!IsSafeServerName(child.name)) {
            LogClientInfo("<transfer>Download, item left out, its name is not a plain file name, ref=" +
                          plat::EscapeForLog(child.nodeRef));
            continue;
        }
        // One overlong path fails the whole expansion, not only that child.
        if (relative.size() > kMaxRelativePath) return false;
        if (!child.IsFolder()) {
            entries.push_back(TransferEntry{0, relative, child.nodeRef, child.size});
            continue;
        }
        // A folder seen twice fails the whole expansion, so a cycle cannot make the walk endless.
        if (!visited.insert(child.nodeRef).second) {
            LogClientInfo("<transfer>Download refused, the folder contains itself, ref=" +
                          plat::EscapeForLog(child.nodeRef));
            return false;
        }
        CloudListing listing;
        if (!ListWholeFolder(child.nodeRef, listing)) return false;
        enter(listing, relative);
    }
    return true;
}

// ---- progress, lists and messages -------------------------------------------------------

void TransferManage::OnProgress(const TransferProgress* progress) {
    if (progress == nullptr) return;
    {
        // Progress goes into the listed task so that CopyRunningTasks shows it. It is sent on even
        // when the id is no longer listed.
        std::lock_guard<std::mutex> lock(runningMutex_);
        for (TransferFileTask& t : runningTasks_) {
            if (t.id != progress->id) continue;
            t.total = progress->total;
            t.done = progress->done;
            t.speed = progress->speed;
            break;
        }
    }
    if (sink_ != nullptr) {
        sink_->SendControlMessage(ControlMessage::Make(MessageSourceService, MessageTransferProgress, *progress));
    }
}

bool TransferManage::CountBatchResults(const std::vector<TransferItem>& items, int& total, int& succeeded,
                                       int& failed) {
    return batchIds_.CountBatchResults(items, total, succeeded, failed);
}

bool TransferManage::TakeBatchResults(int& total, int& succeeded, int& failed) {
    return batchIds_.TakeResults(total, succeeded, failed);
}

bool TransferManage::IsIdle() const {
    {
        std::lock_guard<std::mutex> lock(schedMutex_);
        // Idle means no batch queued or in hand, no task waiting, no slot taken, nothing listed as
        // running, and no busy worker in the pool.
        if (!batches_.empty() || batchesInHand_ != 0 || !waiting_.empty() || active_ != 0) return false;
    }
    {
        std::lock_guard<std::mutex> lock(runningMutex_);
        if (!runningTasks_.empty()) return false;
    }
    return pool_.Busy() == 0;
}

std::list<TransferFileTask> TransferManage::CopyWaitingTasks() const {
    std::lock_guard<std::mutex> lock(schedMutex_);
    return waiting_;
}

std::list<TransferFileTask> TransferManage::CopyRunningTasks() const {
    std::lock_guard<std::mutex> lock(runningMutex_);
    return runningTasks_;
}

std::list<TransferFileTask> TransferManage::CopyOtherTasks() const {
    std::lock_guard<std::mutex> lock(otherMutex_);
    return other_;
}

void TransferManage::FileItem(const TransferItem& item) {
    (item.state == TransferFinished ? finished_ : failed_).PushBack(item);
    batchIds_.Filed(item.id, item.state == TransferFinished);
    if (sink_ != nullptr) {
        sink_->SendControlMessage(ControlMessage::Make(MessageSourceService, MessageTransferTaskFinished, item));
    }
}

void TransferManage::FileFailed(const TransferFileTask& task, const std::string& reason) {
    TransferItem item = TransferItem::FromTask(task, TransferFailed);
    item.reason = reason;
    FileItem(item);
}

void TransferManage::Post(std::int32_t type, const TransferFileTask& task) {
    if (sink_ != nullptr) sink_->SendControlMessage(ControlMessage::Make(MessageSourceService, type, task));
}
