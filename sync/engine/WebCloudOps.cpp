/*
 * Connects the commit threads' server calls to the application's CWebCloud object. Each operation
 * wraps one CWebCloud i-call in Run, which resets the status, makes the call, and on success reads
 * the new item's reference from the cloud object. On failure, Run turns the status that call left
 * behind into a ServerCallResult. Rename and Delete return an empty reference. Listing and
 * download pass changes as false, so their results are never marked unknown. MakeWebCloudServerOps
 * returns null when the application has no CWebCloud object.
 */
#include "sync/engine/WebCloudOps.h"

#include "sync/engine/EngineTransferDisk.h"
#include "sync/engine/ProgressTarget.h"
#include "sync/net/WebCloud.h"
#include "sync/net/WinHttpClient.h"

namespace {

class WebCloudServerOps : public CommitServerOps {
public:
    explicit WebCloudServerOps(CWebCloud& cloud) : cloud_(cloud) {}

    ServerCallResult CreateFolder(CSyncBase* owner, SyncOperationSlot* operation, const std::string& parentRef,
                                  const std::string& name) override {
        // The reference lambda reads the cloud object's last result, so Run calls it right after a
        // successful call and before any other request.
        return Run([&] { return cloud_.iCreateFolder(owner, operation, parentRef, name); },
                   [&] { return cloud_.CreatedNodeRef(); });
    }
    ServerCallResult Copy(CSyncBase* owner, SyncOperationSlot* operation, const std::string& sourceParentRef,
                          const std::string& sourceRef, const std::string& targetFolderRef) override {
        return Run([&] { return cloud_.iCopy(owner, operation, sourceParentRef, sourceRef, targetFolderRef); },
                   [&] { return cloud_.ResultNodeRef(); });
    }
    ServerCallResult Move(CSyncBase* owner, SyncOperationSlot* operation, const std::string& sourceParentRef,
                          const std::string& sourceRef, const std::string& targetFolderRef) override {
        return Run([&] { return cloud_.iMove(owner, operation, sourceParentRef, sourceRef, targetFolderRef); },
                   [&] { return cloud_.ResultNodeRef(); });
    }
    ServerCallResult Delete(CSyncBase* owner, SyncOperationSlot* operation, const std::string& parentRef,
                            const std::string& itemRef) override {
        return Run([&] { return cloud_.iDelete(owner, operation, parentRef, itemRef); }, [] { return std::string(); });
    }
    ServerCallResult Rename(CSyncBase* owner, SyncOperationSlot* operation, const std::string& itemRef,
                            const std::string& newName) override {
        // A rename keeps the item's reference.
        return Run([&] { return cloud_.iRename(owner, operation, itemRef, newName); }, [] { return std::string(); });
    }
    ServerCallResult UploadFile(EngineFs& fs, CSyncBase* owner, SyncOperationSlot* operation,
                                const TaskNode& progress, const Upload& upload) override {
        // The progress target and transfer disk live on the stack here; this works because Run
        // calls the lambda synchronously before returning.
        const ProgressTarget target = ProgressTarget::SameChecksum(progress);
        EngineTransferDisk disk(fs);
        return Run(
            [&] {
                return cloud_.iUpload(disk, owner, upload.size, target.Sink(), operation, upload.destinationRef,
                                      upload.updateRef, upload.checksum, upload.relativePath);
            },
            [&] { return cloud_.UploadedNodeRef(); });
    }
    ServerCallResult ListServer(CSyncBase* owner, FileNode* into) override {
        // The listing changes nothing on the server, so a request that gets no answer is simply a
        // failure, not an unknown outcome.
        return Run([&] { return cloud_.iListServerTree(owner, into); }, [] { return std::string(); }, false);
    }
    ServerCallResult DownloadFile(EngineFs& fs, CSyncBase* owner, SyncOperationSlot* operation,
                                  const TaskNode* rowKey, const Download& download) override {
        const ProgressTarget target = ProgressTarget::RunningRow(rowKey);
        EngineTransferDisk disk(fs);
        return Run(
            [&] {
                return cloud_.iDownload(disk, owner, download.size, operation, target.Sink(), download.nodeRef,
                                        download.relativePath, download.checksum);
            },
            [] { return std::string(); }, false);
    }

private:
    // A call without a login cookie makes no request, so it has no status of its own (but
    // for the refused login that left it without one); a failed call with one reports the
    // status its request left and, when it `changes` the server, whether its outcome is
    // unknown.
    template <typename Call, typename Ref>
    ServerCallResult Run(Call call, Ref ref, bool changes = true) {
        ServerCallResult result;
        // This check is taken before the call, because the call itself can leave the cookie empty,
        // for example when a login is refused.
        const bool canSend = !cloud_.LoginCookie().empty();
        // Resetting first ensures that a status read afterwards belongs to this call's request,
        // never to an earlier one.
        cloud_.ResetLastStatus();
        result.ok = call() != 0;
        if (result.ok) {
            result.nodeRef = ref();
        } else if (cloud_.LastStatus() != 200) {
            result.status = cloud_.LastStatus();
            result.localError = cloud_.LastLocalError();
            result.unknown = canSend && changes && cloud_.LastOutcomeUnknown();
        } else if (cloud_.LoginCookie().empty() && cloud_.LoginRefused()) {
            result.status = httperr::kLoginRefused;
        } else {
            result.unknown = canSend && changes && cloud_.LastOutcomeUnknown();
        }
        return result;
    }

    // This is a reference, so the CWebCloud object must outlive this ops object.
    CWebCloud& cloud_;
};

}  // namespace

std::unique_ptr<CommitServerOps> MakeWebCloudServerOps(SyncApp& app) {
    // A missing web-API object yields no ops at all.
    if (app.webCloud == nullptr) return nullptr;
    return std::make_unique<WebCloudServerOps>(*app.webCloud);
}
