// The feed-list side of the commit threads (kept apart from the window messages, whose
// page numbers the feed lists define on their own).
#include "sync/engine/CommitThread.h"
#include "sync/common/FeedLists.h"

// Each row is keyed by its task node, the key that EmitRows and DropRows later remove it by.
// deleteFlag marks the rows of deletions.
void CCommitThread::AddRunningRows(const std::vector<RunningRow>& rows, std::uint32_t deleteFlag) const {
    for (const RunningRow& row : rows) {
        CStateDoingPage::AddDoingItem(row.key, direction_, row.size, deleteFlag, 0, row.path);
    }
}

// Every row leaves the doing page first. A failed row shows the reason noted by Fail during the
// item, or the plain failed reason when none was noted. It is counted in rowsFailed_, which
// RunPass adds to the app's failed-row total.
void CCommitThread::EmitRows(const std::vector<CommitRow>& rows, bool failed, std::uint32_t deleteFlag) {
    if (rows.empty()) return;
    const std::string time = CommitTimeText();
    for (const CommitRow& row : rows) {
        CStateDoingPage::RemoveDoingItem(row.key);
        if (!row.hasPartner) continue;
        if (failed) {
            const FailReason reason = failReason_.key != nullptr ? failReason_ : FailReason{failreason::kFailed, 0};
            CStateDoneFailedPage::AddFailedItem(direction_, deleteFlag, row.size, row.name, row.path, time,
                                                reason.key, reason.code);
            ++rowsFailed_;
        } else {
            CStateDonePage::AddDoneItem(direction_, deleteFlag, row.size, row.name, row.path, time);
        }
    }
}

bool CCommitThread::FinishItem(const CommitEntry& entry, bool ok, const PassTask& task) {
    // Failures that come with a stop of the thread are neither counted nor listed. The operation
    // ends either way.
    if (!ok && !IsStopResult(CheckState(task.name, task.line))) {
        ++itemsFailed_;
        std::vector<CommitRow> rows;
        bool gone = false;
        {
            TreeHold hold(*this);
            if (hold.Held()) {
                TaskNode* node = Resolve(entry);
                gone = node == nullptr;
                if (node != nullptr) GatherRows(node, task.descendants, task.partner, rows);
            }
        }
        // When the entry no longer resolves to its node, its running rows are dropped by key
        // instead of being listed as failed. Without the lock, nothing is gathered or dropped.
        if (gone) DropRows(entry);
        EmitRows(rows, true, task.deleteFlag);
    }
    EndOperation();
    return ok;
}

void CCommitThread::DropRows(const CommitEntry& entry) {
    CStateDoingPage::RemoveDoingItem(entry.node);
    for (const TaskNode* key : entry.rowKeys) CStateDoingPage::RemoveDoingItem(key);
}


// Lists, with the given reason, every node of this aspect that still has a task or duty. Its pass
// comes from its kind (folder or file), a duty overrides that, and task 3 means deletion. Deletion
// rows go to the second list with delete flag 1.
void CCommitThread::FailPendingItems(FailReason reason) {
    // Rows of transfers and of deletions (their own direction text).
    std::vector<CommitRow> rows[2];
    {
        TreeHold hold(*this);
        if (!hold.Held()) return;
        for (TaskNode* node : app->UniformTree.Preorder()) {
            const SyncTaskInfo& r = *node->data;
            if (r.aspect != aspect_ || (r.task == 0 && r.duty == 0)) continue;
            std::uint32_t pass = r.kind == 0 ? kPassFolder : kPassFile;
            if (r.duty != 0) {
                pass = r.duty;
            } else if (r.task == 3) {
                pass = kPassDelete;
            }
            GatherRows(node, false, [this, pass](const SyncTaskInfo& t) { return RowPartner(pass, t); },
                       rows[pass == kPassDelete ? 1 : 0]);
        }
    }
    // The thread's own reason is swapped for the given one only while these rows are emitted, and
    // then restored.
    const FailReason previous = failReason_;
    failReason_ = reason;
    for (std::uint32_t deletion = 0; deletion < 2; ++deletion) {
        for (const CommitRow& row : rows[deletion]) {
            if (row.hasPartner) ++itemsFailed_;
        }
        EmitRows(rows[deletion], true, deletion);
    }
    failReason_ = previous;
}
