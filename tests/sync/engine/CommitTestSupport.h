/*
 * Shared support for the commit thread tests. RecordingWindow keeps every message the commit
 * thread posts or sends, under a mutex, so the test thread can read them while the run goes on.
 * FakeServerOps logs each server call with a serial number and a snapshot of its operation record,
 * and answers success unless `respond` says otherwise. AddItem and CommitFixture::Task build the
 * local, server and unified trees by path. CommitFixture wires a SyncApp to the window and the
 * fake server, and RunOnce drives one run. Build the local and server items before calling Task on
 * the same path, because Task links partners only when it creates a node.
 */
#pragma once
// Shared parts of the commit thread tests: a main window that records what it is told, a
// scripted server, tree builders that link partners by path, and a fixture that runs one
// commit run and waits for its report.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "platform/fileops.h"
#include "platform/text.h"
#include "support/feedlists.h"
#include "support/sandbox.h"
#include "support/wait.h"
#include "sync/common/SyncBase.h"
#include "sync/common/TreeNode.h"
#include "sync/engine/CommitServerOps.h"
#include "sync/engine/CommitThread.h"
#include "sync/engine/EngineContext.h"
#include "sync/engine/EngineTransferDisk.h"
#include "sync/engine/FailReasons.h"
#include "sync/engine/SyncMessages.h"
#include "sync/net/DownloadLanding.h"
#include "sync/net/WinHttpClient.h"

namespace committest {

// One message as the window got it; tests read the report's wParam and lParam from it.
struct Message {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    bool sent = false;  // SendMessage (else PostMessage)
};

// Records messages and never acts on them: PostMessage always reports success and SendMessage
// always returns 0.
class RecordingWindow : public SyncWindow {
public:
    bool PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        Record(Message{message, wParam, lParam, false});
        return true;
    }
    std::intptr_t SendMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        Record(Message{message, wParam, lParam, true});
        return 0;
    }
    void OnGammaConform(std::uintptr_t, std::intptr_t) override {}
    // Atomic, because the commit thread bumps it while the test thread reads it.
    void ResetAdapterTimer() override { ++adapterResets; }

    // Returns a copy in arrival order, so the caller can go through it without holding the lock
    // while the commit thread keeps recording.
    std::vector<Message> Of(std::uint32_t message) const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Message> out;
        for (const Message& m : messages_) {
            if (m.message == message) out.push_back(m);
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.clear();
    }

    std::atomic<int> adapterResets{0};

private:
    void Record(const Message& m) {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back(m);
    }
    mutable std::mutex lock_;
    std::vector<Message> messages_;
};

// The process-wide quit event for the whole test program (the local scan tests' own).
using QuitEventEnvironment = drivertest::QuitEventEnvironment;

// One server call as the scripted server saw it.
struct Call {
    std::string op;  // "createFolder", "copy", "move", "delete", "rename", "upload", "download"
    std::vector<std::string> args;
    SyncOperation current;  // the operation record while the call ran
};

// A server that answers every call with success and a fresh reference, unless `respond`
// says otherwise. Downloads land `contents[nodeRef]` on the commit thread's disk through the
// program's own download steps (DownloadLanding over EngineTransferDisk).
class FakeServerOps : public CommitServerOps {
public:
    using Respond = std::function<bool(const Call&, CSyncBase* owner, ServerCallResult& result)>;

    ServerCallResult CreateFolder(CSyncBase* owner, SyncOperationSlot* op, const std::string& parentRef,
                                  const std::string& name) override {
        return Answer(MakeCall("createFolder", {parentRef, name}), owner, op);
    }
    ServerCallResult Copy(CSyncBase* owner, SyncOperationSlot* op, const std::string& sourceParentRef,
                          const std::string& sourceRef, const std::string& targetFolderRef) override {
        return Answer(MakeCall("copy", {sourceParentRef, sourceRef, targetFolderRef}), owner, op);
    }
    ServerCallResult Move(CSyncBase* owner, SyncOperationSlot* op, const std::string& sourceParentRef,
                          const std::string& sourceRef, const std::string& targetFolderRef) override {
        return Answer(MakeCall("move", {sourceParentRef, sourceRef, targetFolderRef}), owner, op);
    }
    ServerCallResult Delete(CSyncBase* owner, SyncOperationSlot* op, const std::string& parentRef,
                            const std::string& itemRef) override {
        // Delete, rename and download answer without a nodeRef, but each still uses up a serial
        // number in Answer.
        return Answer(MakeCall("delete", {parentRef, itemRef}), owner, op, false);
    }
    ServerCallResult Rename(CSyncBase* owner, SyncOperationSlot* op, const std::string& itemRef,
                            const std::string& newName) override {
        return Answer(MakeCall("rename", {itemRef, newName}), owner, op, false);
    }
    ServerCallResult UploadFile(EngineFs&, CSyncBase* owner, SyncOperationSlot* op, const TaskNode&,
                                const Upload& u) override {
        return Answer(
            MakeCall("upload", {u.destinationRef, u.updateRef, u.checksum, u.relativePath, std::to_string(u.size)}),
            owner, op);
    }
    // The server's tree as it stands: a copy of `listing` (null: the listing fails with
    // `listStatus`). Listings are counted, not recorded as calls; `onListing` is told the
    // number of each (from 1) before it is answered, and may change the server first.
    ServerCallResult ListServer(CSyncBase*, FileNode* into) override {
        // Counted before `onListing` runs, so the first listing is number 1 and the callback can
        // change `listing` before this answer reads it.
        const int number = ++listings;
        if (onListing) onListing(number);
        ServerCallResult result;
        if (listing == nullptr) {
            result.status = listStatus;
            return result;
        }
        // The target's children and data are replaced by a copy of `listing`, so what the engine
        // lists matches what the test built.
        into->DeleteChildren();
        *into->data = *listing->data;
        for (const auto& child : listing->children) into->InsertSubtree(*child);
        result.ok = true;
        return result;
    }
    ServerCallResult DownloadFile(EngineFs& fs, CSyncBase* owner, SyncOperationSlot* op, const TaskNode*,
                                  const Download& d) override {
        // Recorded and answered first, so `respond` can fail a download before any bytes are
        // written.
        ServerCallResult result =
            Answer(MakeCall("download", {d.nodeRef, d.relativePath, std::to_string(d.size)}), owner, op, false);
        if (!result.ok) return result;
        // The reply's bytes land through the program's own steps and disk.
        EngineTransferDisk disk(fs);
        DownloadLanding landing(disk, d.relativePath);
        // Turns the pending success into a failure with the landing's or the OS's status and
        // error.
        const auto failed = [&](std::uint32_t status, int error) {
            result.ok = false;
            result.status = status;
            result.localError = error;
            return result;
        };
        if (!landing.Begin()) return failed(landing.Status(), landing.Error());
        // `operator[]` adds an empty entry for a reference with no content, so such a node
        // downloads as an empty file.
        const std::string& content = contents[d.nodeRef];
        if (!landing.File().Write(content.data(), content.size())) {
            // errno is read straight after the failed write: ENOSPC becomes kDiskFull, and any
            // other error becomes kFileWrite.
            const int error = errno;
            return failed(error == ENOSPC ? httperr::kDiskFull : httperr::kFileWrite, error);
        }
        if (!landing.File().Finish()) return failed(httperr::kFileWrite, errno);
        // Runs after the bytes are finished but before Land puts them in place, so a test can
        // change the target path in between.
        if (duringDownload) duringDownload(d.relativePath);
        if (!landing.Land(op)) return failed(landing.Status(), landing.Error());
        return result;
    }

    // Copied under the lock because the commit thread may still be adding calls.
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<std::string> Ops() const {
        std::vector<std::string> ops;
        for (const Call& c : Calls()) ops.push_back(c.op);
        return ops;
    }

    Respond respond;
    // With no listing, ListServer fails with `listStatus` and leaves its target alone.
    const FileNode* listing = nullptr;
    std::uint32_t listStatus = 0;
    std::atomic<int> listings{0};
    std::function<void(int number)> onListing;
    std::map<std::string, std::string> contents;
    // Runs once a download's bytes are written, before they are put in place.
    std::function<void(const std::string& relativePath)> duringDownload;
    std::filesystem::path root;

private:
    static Call MakeCall(std::string op, std::vector<std::string> args) {
        Call call;
        call.op = std::move(op);
        call.args = std::move(args);
        return call;
    }
    static std::string Slashed(std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    ServerCallResult Answer(Call call, CSyncBase* owner, SyncOperationSlot* op, bool givesRef = true) {
        if (op != nullptr) call.current = op->Snapshot();
        int serial;
        {
            std::lock_guard<std::mutex> hold(lock_);
            calls_.push_back(call);
            serial = ++serial_;
        }
        ServerCallResult result;
        result.ok = true;
        if (givesRef) result.nodeRef = "workspace://SpacesStore/new" + std::to_string(serial);
        // When `respond` returns false the call fails, even if it left `result.ok` true. It may
        // also just edit the result, for example the reference or the status, and return true.
        if (respond && !respond(call, owner, result)) result.ok = false;
        // Only a successful call marks its operation record as sent (state 1, sentMs 1).
        if (result.ok && op != nullptr) {
            op->Update([](SyncOperation& o) {
                o.state = 1;
                o.sentMs = 1;
            });
        }
        return result;
    }

    mutable std::mutex lock_;
    std::vector<Call> calls_;
    int serial_ = 0;
};

// Tree builders. Record paths use '/' with a leading '/' (as the listings make them);
// server items get the reference "ref:<path>".
inline FileNode* AddItem(FileNode* root, const std::string& path, bool file, std::uint64_t size = 0,
                         const std::string& checksum = std::string(), bool server = false) {
    // Walks the components after the leading '/' and reuses nodes that already exist, so shared
    // folders are made only once. For "/a/b.txt": "a" becomes folder "/a", then "b.txt" becomes a
    // file with the given size and checksum. If the last item already exists it is returned
    // unchanged. On the server side every created component, folders included, gets the reference
    // "ref:<path>".
    FileNode* node = root;
    std::string at;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t cut = path.find('/', start);
        const std::string name = path.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        at += "/" + name;
        const bool last = cut == std::string::npos;
        auto it = node->FindChild(std::string_view(name));
        if (it == node->children.end()) {
            SyncFileInfo record(last && file ? 1 : 0, 0, last ? size : 0, at);
            if (last) record.checksum = checksum;
            if (server) record.nodeRef = "ref:" + at;
            node = node->InsertChild(record).Node();
        } else {
            node = it->get();
        }
        if (last) break;
        start = cut + 1;
    }
    return node;
}

class CommitFixture : public ::testing::Test {
protected:
    // The unified root is linked to both trees. `ops.listing` points at the server tree, so a
    // listing returns whatever Server() built.
    void SetUp() override {
        root = sandbox.Dir("sync");
        app.syncFolder = plat::ToUtf16(root.string());
        app.mainWindow = &window;
        app.ServerTree.data->nodeRef = "ref:home";
        app.UniformTree.data->localPartner = &app.DriverTree;
        app.UniformTree.data->serverPartner = &app.ServerTree;
        app.UniformTree.data->flag = 1;
        ops.root = root;
        ops.listing = &app.ServerTree;
        g_bNetworkUp = true;
        // Cleared so that a terminate set in an earlier test does not stop this run.
        if (g_pTerminateEvent != nullptr) g_pTerminateEvent->Reset();
        testsupport::EmptyFeedLists::Reset();
    }
    void TearDown() override {
        if (g_pTerminateEvent != nullptr) g_pTerminateEvent->Reset();
        g_bNetworkUp = true;
    }

    FileNode* Local(const std::string& path, bool file = true, std::uint64_t size = 0,
                    const std::string& checksum = std::string()) {
        return AddItem(&app.DriverTree, path, file, size, checksum);
    }
    FileNode* Server(const std::string& path, bool file = true, std::uint64_t size = 0,
                     const std::string& checksum = std::string()) {
        return AddItem(&app.ServerTree, path, file, size, checksum, true);
    }
    // The unified node at `path` (made along the way), its partners linked by path, with
    // the given work.
    TaskNode* Task(const std::string& path, std::uint32_t kind, std::uint32_t aspect, std::uint32_t task,
                   std::uint32_t duty = 0) {
        // Folders made on the way get kind 0 and flag 1. Only the last node gets `kind`, and its
        // aspect, task and duty are set even if it already existed. Partners are looked up only
        // when a node is created, so later Local/Server calls do not link it.
        TaskNode* node = &app.UniformTree;
        std::string at;
        std::size_t start = 1;
        for (;;) {
            const std::size_t cut = path.find('/', start);
            const bool last = cut == std::string::npos;
            const std::string name = path.substr(start, last ? std::string::npos : cut - start);
            at += "/" + name;
            auto it = node->FindChild(std::string_view(name));
            if (it == node->children.end()) {
                SyncTaskInfo record;
                record.name = name;
                record.kind = last ? kind : 0;
                record.flag = 1;
                record.localPartner = FindFileNodeByPath(&app.DriverTree, 2, at);
                record.serverPartner = FindFileNodeByPath(&app.ServerTree, 2, at);
                node = node->InsertChild(record).Node();
            } else {
                node = it->get();
            }
            if (last) break;
            start = cut + 1;
        }
        node->data->aspect = aspect;
        node->data->task = task;
        node->data->duty = duty;
        // Flag 0 on the target node, against flag 1 on the folders made on the way, singles out
        // the node with the work.
        node->data->flag = 0;
        return node;
    }
    TaskNode* FindTask(const std::string& path) { return FindNodeByPath(&app.UniformTree, 2, path); }
    FileNode* FindLocal(const std::string& path) { return FindFileNodeByPath(&app.DriverTree, 2, path); }
    FileNode* FindServer(const std::string& path) { return FindFileNodeByPath(&app.ServerTree, 2, path); }

    // Starts the thread, runs one commit run and waits for its report and its end.
    Message RunOnce(CCommitThread& thread) {
        // Start only when not alive, so several runs in one test share a single thread.
        if (!thread.IsAlive()) thread.Start();
        // Counting reports before the command is posted keeps an earlier run's report from passing
        // as this one's.
        const std::size_t before = window.Of(WM_SIGMA_CONFORM).size();
        thread.PostCommand(THREAD_CMD_RUN);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return window.Of(WM_SIGMA_CONFORM).size() > before; }));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return thread.doneEvent.IsSet(); }));
        const auto reports = window.Of(WM_SIGMA_CONFORM);
        // The newest report, or an empty Message if none arrived before the wait gave up.
        return reports.empty() ? Message{} : reports.back();
    }

    // Sorted, so the result does not depend on the order the commit thread handled the items.
    static std::vector<std::string> Paths(const std::vector<SyncDoneItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.Path);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Path -> the reason a failed row gives ("key" or "key code").
    static std::map<std::string, std::string> Reasons(const std::vector<SyncDoneItem>& items) {
        std::map<std::string, std::string> out;
        for (const auto& i : items) {
            // Reason "quota" with ReasonCode 507 gives "quota 507"; with code 0 it stays "quota".
            out[i.Path] = i.Reason + (i.ReasonCode != 0 ? " " + std::to_string(i.ReasonCode) : std::string());
        }
        return out;
    }
    static std::vector<std::string> Paths(const std::vector<SyncDoingItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.Path);
        std::sort(out.begin(), out.end());
        return out;
    }

    testsupport::Sandbox sandbox;
    std::filesystem::path root;
    SyncApp app;
    RecordingWindow window;
    FakeServerOps ops;
};

}  // namespace committest
