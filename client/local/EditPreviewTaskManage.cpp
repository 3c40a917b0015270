/*
 * Runs edit and preview tasks for cloud files. Each task downloads the file into its own local
 * folder through TransferManage, then opens it with the associated application on a thread of its
 * own. For edit tasks, that thread watches the folder, and each save is staged as a copy and
 * uploaded back; failed uploads are retried from one shared retry thread. Task state, kept copies,
 * timing and owner live under mutex_, and every change is announced on changed_, which the retry
 * and task threads wait on. A record file per edit task holds the last uploaded MD5, so
 * RecoverEditCopies can keep unsent edits across runs. SetServices must come before AddTask.
 */
#include "client/local/EditPreviewTaskManage.h"

#include <algorithm>
#include <utility>

#include "client/core/ActionFlags.h"
#include "client/core/ClientFiles.h"
#include "client/core/ClientLog.h"
#include "client/core/HttpClient.h"
#include "client/core/MessageManage.h"
#include "client/core/TransferRecords.h"
#include "client/local/TransferManage.h"
#include "platform/text.h"

namespace {

// The record lies beside the task folder as its folder name plus this suffix; RecoverEditCopies
// finds records by it.
constexpr const char* kRecordSuffix = ".task";
// Upload copies are staged in a folder named like the task folder plus this suffix, beside it in
// the edit folder.
constexpr const char* kStagingSuffix = ".upload";
// Passed through translate_ when one is set, then the local path of the kept edit is appended.
constexpr const char* kServerChangedKey =
    "Someone else changed this file on the server since it was opened here. Your edit was not uploaded, "
    "so that their change is not overwritten: download the file to compare, and upload your edit under "
    "another name to keep both. Your edit is kept here: ";

// "/" and one plain file name.
bool IsSingleName(const std::string& remoteName) {
    // A lone "/" fails the size check; for "/a.txt", the part "a.txt" must pass IsSafeServerName.
    return remoteName.size() > 1 && remoteName[0] == '/' && IsSafeServerName(remoteName.substr(1));
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The text must be strictly longer than the suffix, so a name that is only ".task" does not
    // match and the folder name cut from it is never empty; "F.task" matches, leaving "F".
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One wait of `wake` as a plain wait is (up to a notification, a spurious wake-up or the
// time-out) that a stop request ends as well.
void WaitOnce(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
              std::chrono::milliseconds limit) {
    // The predicate returns false on its first call, so the wait really blocks; it returns true on
    // the next check, so the wait ends after any single wake, the time-out or a stop request.
    bool woken = false;
    wake.wait_for(lock, stop, limit, [&woken] { return std::exchange(woken, true); });
}

// The same single wait with no time limit; callers re-check their own conditions after it returns.
void WaitOnce(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock, const std::stop_token& stop) {
    bool woken = false;
    wake.wait(lock, stop, [&woken] { return std::exchange(woken, true); });
}

}  // namespace

// Held by shared_ptr in tasks_ and in the task's thread, so it outlives its removal from tasks_.
// Fields other than stop are read and written under mutex_.
struct EditPreviewTaskManage::Task {
    EditPreviewTaskInfo info;
    std::string folderName;            // EditTaskFolderName(reference)
    // Ends the task's thread. A flag of the task's own, not the thread's stop token: the
    // opened application's wait watches it too, and RemoveTask sets it without the thread.
    std::atomic<bool> stop{false};
    // RunTask compares the time since this value with handOverGraceMs to decide how long to keep
    // watching after the application ends.
    std::int64_t lastWriteMs = 0;      // the last change noticed (or the download's end)
    // Passed to EditRetryDelay; reset to 0 by a successful upload, an unchanged staged copy or a
    // server-changed refusal.
    int failures = 0;                  // failed uploads in a row
    // RetryLoop picks the task with the smallest non-negative value.
    std::int64_t retryAtMs = -1;       // when the next retry is due; -1 none
    // Set by RetryLoop when a retry falls due while logged out; reported by GetTask.
    bool waitingForLogin = false;
    // Set by RunTask once OpenWithApplication returns 0 for a watched task; reported by GetTask.
    bool applicationEnded = false;
    // FileChanged and KeepIfNotUploaded skip a task until this is set.
    bool downloaded = false;           // the local copy is complete
    // Someone else changed the cloud file since the local copy was made: nothing more is
    // uploaded over it; the edit stays in its local copy (kept when the task ends).
    bool serverChanged = false;

    // fileName always begins with "/", so with editFolder "E", folder name "F" and remote name
    // "/a.txt" the path is "E/F/a.txt".
    std::string LocalPath() const { return info.localFolder + info.fileName; }
};

EditPreviewTaskManage::EditPreviewTaskManage() = default;

// StopAll joins the retry thread and every task thread before members are destroyed.
EditPreviewTaskManage::~EditPreviewTaskManage() { StopAll(); }

void EditPreviewTaskManage::SetServices(const std::string& editFolder, const std::string& previewFolder,
                                        CLocalFileSystem* files, TransferManage* transfers,
                                        SendControlMessageInterface* sink) {
    // AddTask returns 1 while files_ or transfers_ is still null.
    std::lock_guard<std::mutex> lock(mutex_);
    editFolder_ = editFolder;
    previewFolder_ = previewFolder;
    files_ = files;
    transfers_ = transfers;
    sink_ = sink;
}

void EditPreviewTaskManage::SetConfig(const Config& config) {
    // No lock is taken: taskLimit_ is read through load(). The value is kept between 1 and 10, so
    // 0 becomes 1 and 25 becomes 10.
    taskLimit_ = std::clamp(config.EditFileNumberAtSameTime, 1, 10);
}

void EditPreviewTaskManage::SetTranslator(std::function<std::string(const std::string&)> translate) {
    std::lock_guard<std::mutex> lock(mutex_);
    translate_ = std::move(translate);
}

void EditPreviewTaskManage::SetTiming(const Timing& timing) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timing_ = timing;
    }
    // Waiting threads wake and read the new timing on their next pass.
    changed_.notify_all();
}

void EditPreviewTaskManage::SetOwner(const std::string& account, const std::string& server) {
    // Matched against kept copies in AddTask and written into each record by RecordOfLocked.
    std::lock_guard<std::mutex> lock(mutex_);
    ownerAccount_ = account;
    ownerServer_ = server;
}

std::int64_t EditPreviewTaskManage::NowMs() {
    // Steady clock, so retry deadlines and write times are not moved by wall-clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- adding and removing ----------------------------------------------------------------

int EditPreviewTaskManage::AddTask(const EditPreviewTaskInfo& info) {
    // Finished task threads are joined first, outside mutex_. Results: 0 started, 1 unusable input
    // or start failure, 2 already open, 3 limit reached, 4 local folder unavailable,
    // kEditAddNoApplication.
    ReapThreads();
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_ == nullptr || transfers_ == nullptr) return 1;
    // Preview and edit tasks count against the same limit.
    if (tasks_.size() >= static_cast<std::size_t>(taskLimit_.load())) return 3;
    if (FindLocked(info.reference)) return 2;
    const std::string folderName = EditTaskFolderName(info.reference);
    if (folderName.empty() || !IsSingleName(info.remoteName)) {
        LogClientInfo("<EditPreviewTask>Error, the file cannot be opened here, ref=" +
                      plat::EscapeForLog(info.reference));
        return 1;
    }
    auto task = std::make_shared<Task>();
    task->info = info;
    // Fields the caller may have filled are reset: a new task starts with no change, no transfer
    // and state New.
    task->info.state = EditStateNew;
    task->info.changed = 0;
    task->info.transferId = -1;
    task->folderName = folderName;
    // remoteName has passed IsSingleName, so the file name keeps its leading "/".
    task->info.fileName = info.remoteName;
    task->info.localFolder =
        (info.kind == EditKindPreview ? previewFolder_ : editFolder_) + "/" + folderName;

    // The kept-copy branch returns without the association check made below.
    if (info.kind == EditKindEdit) {
        // A kept copy of this file: its content is what the user last saved; it is
        // opened again and uploaded, never replaced by a new download.
        const auto kept = std::find_if(recovered_.begin(), recovered_.end(), [&](const EditRecoveredCopy& c) {
            // Account and server must match too; a copy from another login is not reopened here,
            // and its folder blocks the new download below with 4.
            return c.record.reference == info.reference && c.record.account == ownerAccount_ &&
                   c.record.server == ownerServer_;
        });
        if (kept != recovered_.end()) {
            task->info.localFolder = kept->localFolder;
            task->info.fileName = kept->record.remoteName;
            // The last uploaded MD5 becomes the baseline, so the edited content differs from it
            // and UploadBackLocked sends it.
            task->info.downloadedMD5 = kept->record.uploadedMD5;
            task->info.serverVersion = kept->record.serverVersion;
            task->info.size = files_->GetFileSize(task->LocalPath());
            task->info.state = EditStateOpen;
            task->downloaded = true;
            task->lastWriteMs = NowMs();
            recovered_.erase(kept);
            tasks_.push_back(task);
            // The thread opens and watches the kept file; the state is Uploading before the upload
            // so a save noticed meanwhile only sets changed.
            PostState(*task, -1, 0, 0);
            StartTaskThreadLocked(task, true);
            task->info.state = EditStateUploading;
            UploadBackLocked(*task);
            return 0;
        }
    }

    // The application first: a file nothing here can open is not downloaded to be told so
    // afterwards (a large file would cost its whole download for nothing).
    FileAssociation association;
    // Checked before any download; an association whose isExe is false counts as none.
    if (!files_->GetAssociatedApplication(NameExtension(task->info.fileName), association) || !association.isExe) {
        LogClientInfo("<EditPreviewTask>Error, not found the application by the extension name, nothing downloaded");
        return kEditAddNoApplication;
    }
    // Another login's unsent edit of the same file keeps its folder.
    for (const EditRecoveredCopy& copy : recovered_) {
        if (copy.localFolder == task->info.localFolder) return 4;
    }
    int isDirectory = 0;
    // A leftover file or folder at the task's path is deleted; if that fails, the task is not
    // added and 4 is returned.
    if (files_->Exists(task->info.localFolder, isDirectory)) {
        const int deleted = isDirectory != 0 ? files_->DeleteDirectory(task->info.localFolder)
                                             : files_->DeleteFile(task->info.localFolder);
        if (deleted != 1) return 4;
    }
    // A stale staging folder or record would otherwise be read with this new download.
    if (info.kind == EditKindEdit) {
        DeleteItem(StagingFolder(*task));
        DeleteItem(RecordPath(*task));
    }
    files_->CreateDirectory(task->info.localFolder);
    tasks_.push_back(task);
    PostState(*task, -1, 0, 0);
    // The task is already listed, so a failed start erases it again and posts its removal.
    if (StartDownloadLocked(*task) != 0) {
        EraseLocked(task);
        return 1;
    }
    return 0;
}

// Builds both the download and the upload transfer; they differ in direction, source folder and
// size. The reference lets OnTransferFinished find the task again.
TransferFileTask EditPreviewTaskManage::MakeTransfer(const Task& task, std::int32_t direction,
                                                     const std::string& localFolder, std::int64_t size) {
    TransferFileTask transfer;
    transfer.id = NextTransferTaskId();
    transfer.state = TransferRunning;
    transfer.direction = direction;
    transfer.kind = task.info.kind == EditKindPreview ? TransferPreview : TransferEdit;
    transfer.size = size;
    transfer.localFolder = localFolder;
    transfer.relativePath = task.info.fileName;
    transfer.remoteFolderPath = task.info.remoteFolderPath;
    transfer.remoteName = task.info.remoteName;
    transfer.reference = task.info.reference;
    // The cloud file's parent is the destination.
    transfer.destinationRef = task.info.parentRef;
    transfer.serverVersion = task.info.serverVersion;
    return transfer;
}

// The state must be Downloading when the transfer ends; OnTransferFinished takes mutex_, which the
// caller holds here, so the state is set before any finish is handled.
int EditPreviewTaskManage::StartDownloadLocked(Task& task) {
    const TransferFileTask transfer = MakeTransfer(task, TransferDownward, task.info.localFolder, task.info.size);
    task.info.transferId = transfer.id;
    task.info.state = EditStateDownloading;
    PostState(task, transfer.id, 0, TransferDownward);
    return transfers_->AddFileTask(transfer);
}

// Stops and forgets a task, then keeps its local edit if unsent. Returns false when no task has
// this reference.
bool EditPreviewTaskManage::RemoveTask(const std::string& reference) {
    std::shared_ptr<Task> task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task = FindLocked(reference);
        if (!task) return false;
        // Sets stop; the notify below wakes RunTask's waits so it sees it.
        EraseLocked(task);
    }
    changed_.notify_all();
    // Outside the lock: a change call of this folder may be waiting for it.
    if (task->info.kind == EditKindEdit) files_->StopWatchDirectory(task->info.localFolder);
    // Runs without mutex_: it reads the file's MD5 first and locks only for the comparison.
    KeepIfNotUploaded(task);
    return true;
}

// Linear search; the caller holds mutex_. Returns null when nothing matches.
std::shared_ptr<EditPreviewTaskManage::Task> EditPreviewTaskManage::FindLocked(const std::string& reference) const {
    for (const auto& task : tasks_) {
        if (task->info.reference == reference) return task;
    }
    return nullptr;
}

void EditPreviewTaskManage::EraseLocked(const std::shared_ptr<Task>& task) {
    // The task's thread and the application wait given this flag both end on it.
    task->stop = true;
    // RetryLoop no longer picks this task.
    task->retryAtMs = -1;
    PostState(*task, -1, 1, 0);
    tasks_.remove(task);
}

// Stops every task and the retry thread, waits for all threads, then keeps unsent edits. The order
// matters: tasks are removed under the lock, threads are joined without it, since RetryLoop and
// RunTask take mutex_.
void EditPreviewTaskManage::StopAll() {
    std::list<std::shared_ptr<Task>> removed;
    std::jthread retry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& task : tasks_) {
            task->stop = true;
            task->retryAtMs = -1;
            PostState(*task, -1, 1, 0);
        }
        removed.swap(tasks_);
        // While retryQuit_ is set, ScheduleRetryLocked starts no new retry thread.
        retryQuit_ = true;
        retryThread_.request_stop();
        retry = std::move(retryThread_);
    }
    changed_.notify_all();
    // Watching is stopped outside mutex_ as in RemoveTask.
    for (const auto& task : removed) {
        if (task->info.kind == EditKindEdit && files_ != nullptr) files_->StopWatchDirectory(task->info.localFolder);
    }
    if (retry.joinable()) retry.join();
    std::list<TaskThread> threads;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        threads.swap(threads_);
    }
    // Each task thread ends because its stop flag is set, and with stop set it does not call
    // RemoveTask itself.
    for (TaskThread& t : threads) t.thread.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared so tasks added later can schedule retries again.
        retryQuit_ = false;
    }
    for (const auto& task : removed) KeepIfNotUploaded(task);
}

// Adds an edit task's local copy to recovered_ when its content differs from the baseline MD5, the
// last content downloaded or uploaded. Preview tasks, incomplete downloads and unreadable files
// are skipped; the folder and record stay on disk.
void EditPreviewTaskManage::KeepIfNotUploaded(const std::shared_ptr<Task>& task) {
    if (task->info.kind != EditKindEdit || !task->downloaded || files_ == nullptr) return;
    std::string md5;
    // The MD5 is read before mutex_ is taken; the file read may be slow.
    if (!files_->GetFileMD5(task->LocalPath(), md5)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (md5 == task->info.downloadedMD5) return;
    EditRecoveredCopy copy;
    copy.record = RecordOfLocked(*task);
    copy.localFolder = task->info.localFolder;
    copy.size = files_->GetFileSize(task->LocalPath());
    // At most one kept copy per reference: an older one is replaced.
    std::erase_if(recovered_, [&](const EditRecoveredCopy& c) { return c.record.reference == copy.record.reference; });
    recovered_.push_back(copy);
    LogClientInfo("<EditPreviewTask>An edited file was not uploaded and is kept: " +
                  plat::EscapeForLog(task->LocalPath()));
}

// ---- transfers --------------------------------------------------------------------------

int EditPreviewTaskManage::OnTransferFinished(const TransferFileTask& transfer, bool success) {
    // Built under the lock and sent after it is released.
    std::string changedTip;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::shared_ptr<Task> task = FindLocked(transfer.reference);
        // Every path returns 1, whether or not the transfer belonged to a task.
        if (!task) return 1;
        Task& t = *task;
        // The task's state tells a download's end from an upload's; other states ignore the
        // finish.
        if (t.info.state == EditStateDownloading) {
            PostState(t, -1, 1, TransferDownward);
            t.info.state = EditStateOpen;
            if (!success) {
                EraseLocked(task);
            } else if (t.info.kind == EditKindPreview) {
                t.downloaded = true;
                // A preview copy is made read-only and opened without watching.
                files_->SetReadOnly(t.LocalPath(), true);
                StartTaskThreadLocked(task, false);
            } else if (files_->GetFileMD5(t.LocalPath(), t.info.downloadedMD5)) {
                t.downloaded = true;
                t.info.serverVersion = transfer.serverVersion;
                t.lastWriteMs = NowMs();
                // The record lets a later run tell an unsent edit from this download.
                WriteRecordLocked(t);
                StartTaskThreadLocked(task, true);
            } else {
                // Nothing can tell a save from the download: the file is not opened.
                LogClientInfo("<EditPreviewTask>Error, the downloaded file cannot be read: " +
                              plat::EscapeForLog(t.LocalPath()));
                t.info.downloadedMD5.clear();
                EraseLocked(task);
            }
        } else if (t.info.state == EditStateUploading) {
            // Posts the end of the upload transfer.
            PostState(t, -1, 1, TransferUpward);
            if (success) {
                t.info.state = EditStateOpen;
                // The staged copy's MD5, not the local file's: the file may have been saved again
                // during the upload.
                t.info.downloadedMD5 = t.info.stagedMD5;
                t.info.serverVersion = transfer.serverVersion;
                t.failures = 0;
                t.waitingForLogin = false;
                WriteRecordLocked(t);
                // A save noticed during the upload is sent at once.
                if (t.info.changed != 0) {
                    t.info.state = EditStateUploading;
                    t.info.changed = 0;
                    UploadBackLocked(t);
                }
            } else if (transfer.failure == TransferFailureServerChanged) {
                // No retry would do better: the user is told once, and the edit stays.
                t.info.changed = 0;
                // changed is cleared and the state set to Open; nothing is scheduled.
                t.info.state = EditStateOpen;
                t.failures = 0;
                // The tip goes out once per task; later refusals are only logged.
                if (!t.serverChanged) {
                    const std::string key = kServerChangedKey;
                    changedTip = (translate_ ? translate_(key) : key) + t.LocalPath();
                }
                t.serverChanged = true;
                LogClientInfo("<EditPreviewTask>The cloud file changed since it was opened; the edit is not uploaded: " +
                              plat::EscapeForLog(t.LocalPath()));
            } else {
                // Any other failure goes to the retry schedule, which keeps the state Uploading.
                t.info.changed = 0;
                LogClientInfo("<EditPreviewTask>Upload failed, retried later: " + plat::EscapeForLog(t.LocalPath()));
                ScheduleRetryLocked(t);
            }
        }
    }
    // RunTask's final loop waits for the state to leave Uploading.
    changed_.notify_all();
    if (!changedTip.empty() && sink_ != nullptr) {
        sink_->SendControlMessage(ControlMessage::Make(MessageSourceControl, MessageErrorTip, changedTip));
    }
    return 1;
}

// Callers hold mutex_ and have set the state to Uploading and changed to 0. Stages a copy of the
// file, and uploads it only if its MD5 differs from the baseline; a copy or start failure
// schedules a retry.
void EditPreviewTaskManage::UploadBackLocked(Task& task) {
    // Once the server refused an upload, nothing more is sent for this task.
    if (task.serverChanged) {
        task.info.state = EditStateOpen;
        task.info.changed = 0;
        return;
    }
    for (;;) {
        const std::string staging = StagingFolder(task);
        // Each attempt starts from an empty staging folder, e.g. "E/F.upload".
        DeleteItem(staging);
        files_->CreateDirectory(staging);
        const std::string staged = staging + task.info.fileName;
        // The upload reads a copy that the application cannot change meanwhile.
        std::string md5;
        // A failed copy or MD5 read counts as a failed upload and schedules a retry.
        if (files_->CopyFile(task.LocalPath(), staged) != 1 || !files_->GetFileMD5(staged, md5)) {
            LogClientInfo("<EditPreviewTask>The edited file cannot be copied for its upload: " +
                          plat::EscapeForLog(task.LocalPath()));
            ScheduleRetryLocked(task);
            return;
        }
        task.info.stagedMD5 = md5;
        if (md5 != task.info.downloadedMD5) {
            // The cloud file's content is replaced (reference), in its folder (parentRef).
            const TransferFileTask transfer =
                MakeTransfer(task, TransferUpward, staging, files_->GetFileSize(staged));
            task.info.transferId = transfer.id;
            task.info.state = EditStateUploading;
            PostState(task, transfer.id, 0, TransferUpward);
            // A transfer that cannot be started is reported ended and retried later.
            if (transfers_->AddFileTask(transfer) != 0) {
                PostState(task, -1, 1, TransferUpward);
                ScheduleRetryLocked(task);
            }
            return;
        }
        // Nothing new to send.
        PostState(task, -1, 1, TransferUpward);
        task.info.state = EditStateOpen;
        task.failures = 0;
        // The loop goes round again only when changed is nonzero here.
        if (task.info.changed == 0) return;
        task.info.state = EditStateUploading;
        task.info.changed = 0;
    }
}

// Keeps the state Uploading so FileChanged only flags saves and RunTask's final loop keeps
// waiting. The delay comes from EditRetryDelay with the failure count, first and maximum delays.
void EditPreviewTaskManage::ScheduleRetryLocked(Task& task) {
    task.info.state = EditStateUploading;
    ++task.failures;
    task.retryAtMs = NowMs() + EditRetryDelay(task.failures, timing_.retryFirstMs, timing_.retryMaxMs);
    // The retry thread is started lazily, once, and not during StopAll.
    if (!retryThread_.joinable() && !retryQuit_)
        retryThread_ = std::jthread([this](std::stop_token stop) { RetryLoop(stop); });
    // Wakes RetryLoop so it re-scans for the earliest due retry.
    changed_.notify_all();
}

// Holds mutex_ except while waiting. Each pass picks the earliest due retry, waits until it falls
// due, then clears it and uploads, or postpones it while logged out.
void EditPreviewTaskManage::RetryLoop(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop.stop_requested()) {
        std::shared_ptr<Task> due;
        for (const auto& task : tasks_) {
            // Tasks due at 5000 and 3000 pick the one at 3000; -1 means none.
            if (task->retryAtMs >= 0 && (!due || task->retryAtMs < due->retryAtMs)) due = task;
        }
        if (!due) {
            // Nothing due: waits for a notification, such as ScheduleRetryLocked's, then scans
            // again.
            WaitOnce(changed_, lock, stop);
            continue;
        }
        const std::int64_t wait = due->retryAtMs - NowMs();
        if (wait > 0) {
            // A new, earlier retry or a stop ends the wait early; the scan then starts over.
            WaitOnce(changed_, lock, stop, std::chrono::milliseconds(wait));
            continue;
        }
        due->retryAtMs = -1;
        // Called with mutex_ held.
        if (!transfers_->IsLoggedIn()) {
            // No upload while logged out: look again later.
            due->waitingForLogin = true;
            // Postponed by the maximum retry delay; the failure count is not raised.
            due->retryAtMs = NowMs() + timing_.retryMaxMs;
            continue;
        }
        due->waitingForLogin = false;
        // The upload about to run covers any save flagged while waiting.
        due->info.changed = 0;
        UploadBackLocked(*due);
    }
}

// ---- changes of the files ---------------------------------------------------------------

void EditPreviewTaskManage::On_FileModified(const std::string& path) { FileChanged(path); }

// Only the new path counts, so a save written under another name and renamed onto the file is seen
// as a change of the file.
void EditPreviewTaskManage::On_FileNameChanged(const std::string& oldPath, const std::string& newPath) {
    FileChanged(newPath);
}

// Matches downloaded edit tasks by exact local path. An Open task uploads at once; otherwise
// changed stays 1, and the upload's end or the next retry sends the new content.
void EditPreviewTaskManage::FileChanged(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& task : tasks_) {
            Task& t = *task;
            if (t.info.kind != EditKindEdit || !t.downloaded || t.LocalPath() != path) continue;
            t.info.changed = 1;
            t.info.size = files_->GetFileSize(path);
            t.lastWriteMs = NowMs();
            if (t.info.state == EditStateOpen) {
                t.info.state = EditStateUploading;
                t.info.changed = 0;
                UploadBackLocked(t);
            }
        }
    }
    // Wakes RunTask, whose wait after the application ends depends on lastWriteMs.
    changed_.notify_all();
}

// ---- the thread of an opened file -------------------------------------------------------

void EditPreviewTaskManage::StartTaskThreadLocked(const std::shared_ptr<Task>& task, bool watch) {
    // Shared by the thread and its TaskThread entry, so ReapThreads joins only finished threads.
    // Lock order: mutex_, held by the caller, then threadsMutex_.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(threadsMutex_);
    // The lambda holds its own shared_ptr to the task, so the Task lives until the thread ends.
    threads_.push_back(TaskThread{std::jthread([this, task, watch, done] {
                                      RunTask(task, watch);
                                      *done = true;
                                  }),
                                  done});
}

// Opens the file and, for watched edit tasks, watches on after the application ends. It stops
// watching, then uploads any last unsent save, and finally reports an open failure and removes its
// own task unless it was stopped.
void EditPreviewTaskManage::RunTask(const std::shared_ptr<Task>& task, bool watch) {
    const std::string path = task->LocalPath();
    const std::string folder = task->info.localFolder;
    // A failed watch only loses uploads on each save; the final upload below still runs.
    if (watch && files_->StartWatchDirectory(folder, this) != 1) {
        LogClientInfo("<EditPreviewTask>Error, the edited file cannot be watched; it is uploaded when it closes");
    }
    // Called without mutex_. Results read below: 0 once the application has ended, 1 no
    // application, 2 the process failed to start, others a general error.
    const int r = files_->OpenWithApplication(path, &task->stop, watch);

    std::unique_lock<std::mutex> lock(mutex_);
    if (watch && r == 0) {
        // The application has ended, but the file may live on in a running instance it
        // handed it to: watch while another program holds it or writes keep coming.
        task->applicationEnded = true;
        while (!task->stop) {
            // Timing and the last write time are read under the lock, then the lock is dropped for
            // the file check so saves and transfer ends can be handled meanwhile.
            const std::int64_t sinceWrite = NowMs() - task->lastWriteMs;
            const std::int64_t grace = timing_.handOverGraceMs;
            const std::int64_t poll = timing_.pollMs;
            lock.unlock();
            const bool inUse = files_->IsFileInUse(path);
            lock.lock();
            // EditWatchLasts decides from the in-use state and the time since the last write
            // whether watching goes on.
            if (task->stop || !EditWatchLasts(inUse, sinceWrite, grace)) break;
            // In use: poll again after pollMs. Otherwise wait until the grace period ends, at most
            // pollMs: poll 1000, grace 3000 and 2500 since the last write wait 500 ms. Never less
            // than 1 ms; a notification ends it early.
            changed_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(
                                        1, inUse ? poll : std::min(poll, grace - sinceWrite))));
        }
    }
    if (watch) {
        // Watching is stopped outside mutex_, as in RemoveTask.
        lock.unlock();
        files_->StopWatchDirectory(folder);
        LogClientInfo("<EditPreview>Stop watch directory");
        lock.lock();
        // The last save may not have been noticed yet: a running upload is awaited, then
        // the final content goes up when it differs from the last upload.
        while (!task->stop) {
            changed_.wait(lock, [&] { return task->stop || task->info.state != EditStateUploading; });
            // Ends when the task has been removed, e.g. by RemoveTask or StopAll.
            if (task->stop || !FindLocked(task->info.reference)) break;
            lock.unlock();
            std::string md5;
            // The MD5 is read without the lock; the state is checked again after.
            const bool read = files_->GetFileMD5(path, md5);
            lock.lock();
            // Done when the file is unreadable, matches the last upload, or the server has refused
            // uploads.
            if (task->stop || !read || md5 == task->info.downloadedMD5 || task->serverChanged) break;
            // An upload started while the lock was dropped is waited for first.
            if (task->info.state != EditStateOpen) continue;
            task->info.state = EditStateUploading;
            task->info.changed = 0;
            UploadBackLocked(*task);
        }
    }
    // Read under the lock. A stopped task was removed by someone else, who also keeps its edit; no
    // tip is sent for it.
    const bool stopped = task->stop;
    lock.unlock();

    if (r == 1) LogClientInfo("<EditPreviewTask>Error, not found the application by the extension name.");
    else if (r == 2) LogClientInfo("<EditPreviewTask>Error, create process failure.");
    if ((r == 1 || r == 2) && !stopped && sink_ != nullptr) {
        // The user asked to open the file: say that nothing opened it, and where the copy is.
        const std::string key = r == 1 ? "No application is installed to open this file. Its copy is here: "
                                       : "The application of this file could not be started. Its copy is here: ";
        std::string text;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // translate_ is read under mutex_, since SetTranslator replaces it under that lock.
            text = translate_ ? translate_(key) : key;
        }
        sink_->SendControlMessage(ControlMessage::Make(MessageSourceControl, MessageErrorTip, text + path));
    }
    else if (r != 0) LogClientInfo("<EditPreviewTask>Error, Open edit file");
    // The thread removes its own task; RemoveTask joins no thread, so this does not wait on
    // itself.
    if (!stopped && !RemoveTask(task->info.reference)) {
        LogClientInfo("<EditPreviewTask>Error, Remove the edit file not found the edit file");
    }
}

// Finished threads are moved out under threadsMutex_ and joined after it is released; their done
// flag is set only after RunTask has returned.
void EditPreviewTaskManage::ReapThreads() {
    std::list<TaskThread> ended;
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                ended.splice(ended.end(), threads_, it++);
            } else {
                ++it;
            }
        }
    }
    for (TaskThread& t : ended) t.thread.join();
}

std::size_t EditPreviewTaskManage::ThreadCount() {
    // Finished threads are joined first, so only running ones are counted.
    ReapThreads();
    std::lock_guard<std::mutex> lock(threadsMutex_);
    return threads_.size();
}

// ---- snapshots --------------------------------------------------------------------------

int EditPreviewTaskManage::CopyEntries(std::list<EditListEntry>& out) const {
    // Appends to out without clearing it and always returns 1. The direction shown follows the
    // state: Downloading, Uploading, otherwise 0.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& task : tasks_) {
        EditListEntry entry;
        entry.reference = task->info.reference;
        entry.parentRef = task->info.parentRef;
        entry.transferId = task->info.transferId;
        entry.kind = task->info.kind;
        entry.transferDirection = task->info.state == EditStateDownloading ? TransferDownward
                                  : task->info.state == EditStateUploading ? TransferUpward
                                                                           : 0;
        out.push_back(entry);
    }
    return 1;
}

// Copies the task's info and retry status; false when no task has this reference.
bool EditPreviewTaskManage::GetTask(const std::string& reference, EditTaskStatus& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Task> task = FindLocked(reference);
    if (!task) return false;
    out.info = task->info;
    out.failedUploads = task->failures;
    out.retryScheduled = task->retryAtMs >= 0;
    out.waitingForLogin = task->waitingForLogin;
    out.applicationEnded = task->applicationEnded;
    return true;
}

std::size_t EditPreviewTaskManage::TaskCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

// ---- kept copies ------------------------------------------------------------------------

std::string EditPreviewTaskManage::StagingFolder(const Task& task) const {
    // Always under the edit folder, e.g. "E/F.upload".
    return editFolder_ + "/" + task.folderName + kStagingSuffix;
}

// E.g. "E/F.task", beside the task folder "E/F".
std::string EditPreviewTaskManage::RecordPath(const Task& task) const {
    return editFolder_ + "/" + task.folderName + kRecordSuffix;
}

// uploadedMD5 is the current baseline, the last content downloaded or uploaded.
EditCopyRecord EditPreviewTaskManage::RecordOfLocked(const Task& task) const {
    EditCopyRecord record;
    record.reference = task.info.reference;
    record.parentRef = task.info.parentRef;
    record.remoteFolderPath = task.info.remoteFolderPath;
    record.remoteName = task.info.fileName;
    record.account = ownerAccount_;
    record.server = ownerServer_;
    record.uploadedMD5 = task.info.downloadedMD5;
    record.serverVersion = task.info.serverVersion;
    return record;
}

// Preview tasks get no record. The file is written with mode 0600; a failure is only logged.
void EditPreviewTaskManage::WriteRecordLocked(const Task& task) {
    if (task.info.kind != EditKindEdit) return;
    if (!WriteFileReplacing(RecordPath(task), RecordOfLocked(task).ToText(), 0600)) {
        LogClientInfo("<EditPreviewTask>The record of an edited file cannot be written: " +
                      plat::EscapeForLog(RecordPath(task)));
    }
}

// A missing path is ignored, and delete results are not checked.
void EditPreviewTaskManage::DeleteItem(const std::string& path) {
    int isDirectory = 0;
    if (!files_->Exists(path, isDirectory)) return;
    if (isDirectory != 0) files_->DeleteDirectory(path);
    else files_->DeleteFile(path);
}

// Rebuilds recovered_ from the records in the edit folder. A record is kept with its folder when
// it parses, fits its folder name and the file differs from its uploaded MD5; every other item
// there is deleted, a task folder in use at the time included.
void EditPreviewTaskManage::RecoverEditCopies() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_ == nullptr || editFolder_.empty()) return;
    recovered_.clear();
    std::vector<LocalFileItem> items;
    if (!files_->ListDirectory(editFolder_, items)) {
        // If the edit folder cannot be listed, it is deleted whole.
        DeleteItem(editFolder_);
        return;
    }
    std::vector<std::string> keep;
    for (const LocalFileItem& item : items) {
        if (item.isFolder || !EndsWith(item.name, kRecordSuffix)) continue;
        // "F.task" gives the folder name "F".
        const std::string folderName = item.name.substr(0, item.name.size() - std::string(kRecordSuffix).size());
        std::string text;
        EditCopyRecord record;
        // The record must read and parse, its reference must yield this same folder name, and its
        // remote name must pass IsSingleName.
        if (ReadWholeFile(editFolder_ + "/" + item.name, text) != FileRead::Read || !record.FromText(text) ||
            EditTaskFolderName(record.reference) != folderName || !IsSingleName(record.remoteName)) {
            continue;
        }
        EditRecoveredCopy copy;
        copy.record = record;
        copy.localFolder = editFolder_ + "/" + folderName;
        const std::string local = copy.localFolder + record.remoteName;
        std::string md5;
        // An unreadable local file, or one equal to what was last uploaded, is not kept.
        if (!files_->GetFileMD5(local, md5) || md5 == record.uploadedMD5) continue;
        copy.size = files_->GetFileSize(local);
        recovered_.push_back(copy);
        // The folder and the record are kept; the staging folder is not, so it is deleted below.
        keep.push_back(folderName);
        keep.push_back(item.name);
        LogClientInfo("<EditPreviewTask>An edited file that was not uploaded is kept: " + plat::EscapeForLog(local));
    }
    for (const LocalFileItem& item : items) {
        // Names are compared without the edit folder prefix.
        if (std::find(keep.begin(), keep.end(), item.name) == keep.end()) DeleteItem(editFolder_ + "/" + item.name);
    }
}

// Only copies recorded under this account and server.
std::vector<EditRecoveredCopy> EditPreviewTaskManage::RecoveredCopies(const std::string& account,
                                                                      const std::string& server) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<EditRecoveredCopy> out;
    for (const EditRecoveredCopy& c : recovered_) {
        if (c.record.account == account && c.record.server == server) out.push_back(c);
    }
    return out;
}

// Fills the fields from the record and hands them to AddTask, outside the lock since AddTask takes
// mutex_. AddTask reopens the copy only when its account and server match the current owner;
// otherwise it returns 4 for the occupied folder, or kEditAddNoApplication first.
int EditPreviewTaskManage::ReopenRecoveredCopy(const std::string& reference) {
    EditPreviewTaskInfo info;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(recovered_.begin(), recovered_.end(),
                                     [&](const EditRecoveredCopy& c) { return c.record.reference == reference; });
        // 1 when no kept copy has this reference.
        if (it == recovered_.end()) return 1;
        info.kind = EditKindEdit;
        info.size = it->size;
        info.remoteFolderPath = it->record.remoteFolderPath;
        info.remoteName = it->record.remoteName;
        info.reference = it->record.reference;
        info.parentRef = it->record.parentRef;
    }
    return AddTask(info);
}

// Deletes the copy's folder, record and staging folder and forgets it; false when no kept copy has
// this reference.
bool EditPreviewTaskManage::DiscardRecoveredCopy(const std::string& reference) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(recovered_.begin(), recovered_.end(),
                                 [&](const EditRecoveredCopy& c) { return c.record.reference == reference; });
    if (it == recovered_.end()) return false;
    const std::string folderName = EditTaskFolderName(reference);
    DeleteItem(it->localFolder);
    DeleteItem(editFolder_ + "/" + folderName + kRecordSuffix);
    DeleteItem(editFolder_ + "/" + folderName + kStagingSuffix);
    recovered_.erase(it);
    return true;
}

// ---- messages ---------------------------------------------------------------------------

void EditPreviewTaskManage::PostState(const Task& task, std::int32_t transferId, std::int32_t removed,
                                      std::int32_t direction) {
    // Without a sink, no state is reported. removed 1 with direction 0 reports the task gone; with
    // a direction, it reports that transfer's end. transferId is -1 when no transfer is named.
    if (sink_ == nullptr) return;
    EditTaskStateMessage message;
    message.reference = task.info.reference;
    message.parentRef = task.info.parentRef;
    message.transferId = transferId;
    message.kind = task.info.kind;
    message.removed = removed;
    message.direction = direction;
    sink_->SendControlMessage(ControlMessage::Make(MessageSourceService, MessageEditTaskState, std::move(message)));
}
