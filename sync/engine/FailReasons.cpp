/*
 * Maps failure causes to FailReason pairs of a reason and a number. The number is kept only for an
 * HTTP status from 400 to 599 and for an unlisted network code. ServerCallFailReason handles
 * server call statuses. DownloadFailReason first judges a download's local-file statuses by their
 * errno through LocalCause, and otherwise falls back to ServerCallFailReason. DiskFailReason
 * judges a bare errno, UnsyncedItemReason names skipped local items, and the serverreach functions
 * tell whether a status means the server could not be reached and why.
 */
#include "sync/engine/FailReasons.h"

#include <cerrno>

#include "sync/net/WinHttpClient.h"

namespace {

// The cause of a failed local step by its errno: the disk's own conditions by name,
// `denied` for a refused permission, `otherwise` for the rest.
FailReason LocalCause(int error, const char* denied, const char* otherwise) {
    switch (error) {
        case ENOSPC:
        case EDQUOT: return {failreason::kDiskFull, 0};
        case EROFS: return {failreason::kReadOnly, 0};
        case ENAMETOOLONG: return {failreason::kNameTooLong, 0};
        case EACCES:
        case EPERM: return {denied, 0};
        case EBUSY:
        case ETXTBSY: return {failreason::kFileInUse, 0};
        case EEXIST:
        case EISDIR:
        case ENOTDIR:
        case ENOTEMPTY: return {failreason::kNameTaken, 0};
        default: return {otherwise, 0};
    }
}

}  // namespace

FailReason ServerCallFailReason(std::uint32_t status) {
    namespace e = httperr;
    // This check runs before the switch so every HTTP error status keeps its number; for example,
    // 503 gives kServerRefused with 503.
    if (status >= 400 && status < 600) return {failreason::kServerRefused, status};
    switch (status) {
        case 0: return {failreason::kServerCallFailed, 0};
        case e::kDiskFull: return {failreason::kDiskFull, 0};
        case e::kFileWrite: return {failreason::kFileWrite, 0};
        case e::kFileRead:
        case e::kFileOpen: return {failreason::kFileRead, 0};
        case e::kTimeout: return {failreason::kNoAnswer, 0};
        case e::kNameNotResolved: return {failreason::kNameNotFound, 0};
        case e::kCannotConnect: return {failreason::kUnreachable, 0};
        case e::kConnectionError: return {failreason::kConnectionBroken, 0};
        case e::kCertificateRejected:
        case e::kSecureFailure: return {failreason::kCertificate, 0};
        case e::kInvalidResponse:
        case e::kChecksumMismatch:
        case e::kReplyTooLarge: return {failreason::kBadReply, 0};
        case serverreach::kLoginRefused: return {failreason::kLoginRefused, 0};
        // Any other code keeps its number alongside the generic network reason.
        default: return {failreason::kNetwork, status};
    }
}

FailReason DownloadFailReason(std::uint32_t status, int localError) {
    namespace e = httperr;
    switch (status) {
        case e::kFileOpen:
        // For these statuses the errno picks the reason: for example, EACCES gives
        // kFolderNotWritable and EIO gives kCannotCreateHere.
        case e::kCannotMake: return LocalCause(localError, failreason::kFolderNotWritable, failreason::kCannotCreateHere);
        case e::kFileWrite: return LocalCause(localError, failreason::kFolderNotWritable, failreason::kFileWrite);
        case e::kDiskFull: return {failreason::kDiskFull, 0};
        case e::kCannotReplace: return LocalCause(localError, failreason::kReplaceDenied, failreason::kCannotReplace);
        case e::kLocalFileChanged: return {failreason::kItemChanged, 0};
        default: return ServerCallFailReason(status);
    }
}

// Unlike LocalCause, this leaves EBUSY, ETXTBSY, EISDIR and ENOTDIR to kDiskFailed, and a refused
// permission is always kPermission.
FailReason DiskFailReason(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT: return {failreason::kDiskFull, 0};
        case EACCES:
        case EPERM: return {failreason::kPermission, 0};
        case EROFS: return {failreason::kReadOnly, 0};
        case ENAMETOOLONG: return {failreason::kNameTooLong, 0};
        case EEXIST:
        case ENOTEMPTY: return {failreason::kNameTaken, 0};
        default: return {failreason::kDiskFailed, 0};
    }
}

FailReason UnsyncedItemReason(UnknownKind kind) {
    switch (kind) {
        case UnknownKind::kNameRefused: return {failreason::kNameUnsyncable, 0};
        case UnknownKind::kPathTooLong: return {failreason::kPathTooLong, 0};
        case UnknownKind::kCaseClash: return {failreason::kCaseTwin, 0};
        case UnknownKind::kUnlistable: return {failreason::kFolderUnreadable, 0};
        case UnknownKind::kWholeFolder: return {failreason::kSyncFolderUnreadable, 0};
        case UnknownKind::kOtherFolder: return {failreason::kSyncFolderReplaced, 0};
        // Links and special files share the generic kFailed with any value outside the listed
        // cases.
        case UnknownKind::kLinkOrSpecial: break;
    }
    return {failreason::kFailed, 0};
}

namespace serverreach {

// Name lookup, connection, timeout and TLS failures, and the gateway statuses 502 to 504, count as
// an outage; other statuses, including other 5xx codes, do not.
bool IsOutage(std::uint32_t status) {
    namespace e = httperr;
    switch (status) {
        case e::kNameNotResolved:
        case e::kCannotConnect:
        case e::kConnectionError:
        case e::kTimeout:
        case e::kSecureFailure:
        case e::kCertificateRejected:
        case 502:
        case 503:
        case 504: return true;
        default: return false;
    }
}

FailReason Why(std::uint32_t status) {
    // A call that failed without a status of its own had an answer it could not read.
    if (status == 0 || status == 200) return {failreason::kBadReply, 0};
    return ServerCallFailReason(status);
}

}  // namespace serverreach
