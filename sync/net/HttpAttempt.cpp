/*
 * Runs one attempt of a client request on the wire. PrepareBody sizes the outgoing body from the
 * client's state and the plan's variant. The exchange then calls OnConnected, OnRead,
 * OnHeaderLine, OnBody and OnProgress on the requesting thread. OnRead feeds either an in-memory
 * body piece by piece or a streamed head, file bytes and closing boundary, and marks the operation
 * sent once every byte is out. OnBody sends the reply to memory, a reply sink or the download
 * file, hashing file bytes as it goes. abortCode keeps the first stop reason and makes OnBody,
 * OnRead and OnProgress refuse from then on.
 */
#include "HttpAttempt.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <log4cpp/Category.hh>

#include "sync/common/BaseFunc.h"
#include "sync/common/SyncBase.h"
#include "sync/common/SyncLog.h"
#include "HttpRequestPlan.h"
#include "sync/net/ProgressSink.h"
#include "sync/net/WinHttpClient.h"

namespace {

// Without an owner there is nothing to ask, so the attempt is never stopped from outside;
// otherwise the owner's state check at this function and line decides.
bool Stopped(CSyncBase* owner, const char* function, int line) {
    return owner != nullptr && IsStopResult(owner->CheckState(function, line));
}

// A null sink means no progress is wanted; the yield after each report lets other threads run
// between pieces.
void Report(const ProgressSink* sink, double percent) {
    if (sink == nullptr) return;
    sink->Report(percent);
    std::this_thread::yield();
}

}  // namespace

// The watchdog measures silence with the same millisecond clock the rest of the sync code uses.
HttpAttempt::HttpAttempt(WinHttpClient& client, const HttpRequestPlan& plan)
    : client_(client), plan_(plan), watchdog_(BaseFunc::GetMilliseconds) {}

HttpAttempt::~HttpAttempt() = default;

// A streamed body is the client's head text, the whole upload file and a closing boundary line, so
// its total is their sum: a 200-byte head, a 1000-byte file and boundary "abc" (tail of 11 bytes)
// give 1211. The file must still have the size recorded on the client, or the attempt fails with
// kFileOpen before anything is sent.
std::uint32_t HttpAttempt::PrepareBody() {
    if (!plan_.HasBody()) return httperr::kNone;
    if (plan_.variant == HttpRequestPlan::Variant::StreamedUpload) {
        file_ = client_.uploadSource;
        if (file_ == nullptr || client_.uploadFileSize == 0 || file_->Size() != client_.uploadFileSize) {
            return httperr::kFileOpen;
        }
        tail_ = "\r\n--" + client_.boundary + "--\r\n";
        bodyTotal_ = client_.postHead.size() + client_.uploadFileSize + tail_.size();
    } else if (client_.hasPostData) {
        memory_ = client_.postData.data();
        bodyTotal_ = client_.postData.size();
    }
    // Only memory uploads report in kBodyPiece pieces; any other body is one piece of its full
    // length, kept at least 1 so the piece arithmetic in OnRead never divides by zero.
    pieceSize_ = plan_.variant == HttpRequestPlan::Variant::MemoryUpload ? kBodyPiece
                                                                          : std::max<std::uint64_t>(bodyTotal_, 1);
    return httperr::kNone;
}

// Polling stops once abortCode is set so the first reason is kept, and a plan without polls (the
// login) is never stopped here.
bool HttpAttempt::Poll(int line) {
    if (abortCode != 0 || plan_.polls == nullptr) return false;
    if (!Stopped(client_.owner, plan_.polls->function, line)) return false;
    abortCode = httperr::kStopped;
    return true;
}

// Idempotent: the operation record is marked sent at most once per attempt, whether from
// OnConnected or OnRead.
void HttpAttempt::Delivered() {
    if (bodyDelivered) return;
    bodyDelivered = true;
    MarkOperationSent(plan_.operation);
}

bool HttpAttempt::OnHeaderLine(std::string_view, bool opensResponse) {
    // A new status line starts a new response (an interim one or a redirect's target):
    // only the final response's fields count.
    if (opensResponse) {
        // gotStatusLine later moves OnProgress from the receive checkpoint to the read checkpoint.
        gotStatusLine = true;
        fieldsApplied = false;
    }
    return true;
}

// Every refusal returns 0 with abortCode set, except a refused status, which only records
// refusedStatus. Header fields are applied once, at the first body chunk. In file mode an
// announced length that differs from the expected size stops the attempt before any byte is
// written: expected 5000 and announced 4999 gives kInvalidResponse.
std::size_t HttpAttempt::OnBody(const char* data, std::size_t size) {
    if (abortCode != 0) return 0;
    const long status = client_.exchange_->ResponseCode();
    if (status >= 400) {
        // A refused request: its body is not wanted (and never written to a file).
        refusedStatus = status;
        return 0;
    }
    const bool fileMode = plan_.toFile;
    if (!fieldsApplied) {
        fieldsApplied = true;
        client_.ApplyHeaderFields(client_.exchange_->Headers());
        if (fileMode && client_.expectedDownloadSize >= 0 && client_.hasContentLength &&
            client_.contentLength != static_cast<std::uint64_t>(client_.expectedDownloadSize)) {
            abortCode = httperr::kInvalidResponse;
            return 0;
        }
    }
    // Once an announced operation's request has gone out, the reply is not polled, so a stop
    // cannot cut off its answer.
    if (plan_.operation == nullptr && Poll(plan_.polls != nullptr ? plan_.polls->beforeRead : 0)) return 0;
    // Progress is reported with the bytes taken before this chunk, so the last chunk's own bytes
    // are not counted in this report.
    client_.ReportProgress(client_.bodySize, plan_.replyProgress);
    if (fileMode) {
        // A negative expected size means no cap. With 1000 expected, 900 already written and a
        // 200-byte chunk, 1100 exceeds the cap and the attempt stops before writing.
        if (client_.expectedDownloadSize >= 0 &&
            client_.bodySize + size > static_cast<std::uint64_t>(client_.expectedDownloadSize)) {
            abortCode = httperr::kInvalidResponse;
            return 0;
        }
        if (!client_.downloadFile->Write(data, size)) {
            // errno is saved right after the failed write, before logging can change it; a full
            // disk gets its own code.
            client_.fileError = errno;
            abortCode = errno == ENOSPC ? httperr::kDiskFull : httperr::kFileWrite;
            SyncLog().debug(kFileWriteLog);
            return 0;
        }
        // The digest covers only bytes actually written, so Md5Hex matches the file's content.
        md5_.Update(data, size);
        client_.fileBytesWritten += size;
    } else if (client_.replySink) {
        if (!client_.replySink(data, size)) {
            abortCode = httperr::kInvalidResponse;
            return 0;
        }
    } else {
        try {
            body_.append(data, size);
        } catch (const std::bad_alloc&) {
            abortCode = httperr::kOutOfMemory;
            return 0;
        }
    }
    // bodySize counts accepted bytes in every mode and feeds the cap check and progress of the
    // next chunk.
    client_.bodySize += size;
    return size;
}

// Returns 0 when the whole body has gone out and nullopt to abort. Upload plans poll at the piece
// checkpoint and other plans at the send checkpoint.
std::optional<std::size_t> HttpAttempt::OnRead(char* out, std::size_t capacity) {
    if (bodySent_ >= bodyTotal_) return abortCode != 0 ? std::nullopt : std::optional<std::size_t>(0);
    if (Poll(plan_.IsUpload() ? plan_.polls->beforePiece : plan_.polls != nullptr ? plan_.polls->beforeSend : 0)) {
        return std::nullopt;
    }
    std::size_t n = 0;
    if (file_) {
        n = ReadStreamed(out, capacity);
    } else {
        // Memory body: never past the end of the current piece, so that every piece is
        // reported exactly once.
        const std::uint64_t pieceEnd = std::min(bodyTotal_, (bodySent_ / pieceSize_ + 1) * pieceSize_);
        n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, pieceEnd - bodySent_));
        std::copy_n(memory_ + bodySent_, n, out);
        bodySent_ += n;
        if (bodySent_ == pieceEnd && plan_.variant == HttpRequestPlan::Variant::MemoryUpload) {
            Report(plan_.bodyProgress, static_cast<double>(bodySent_) * 100.0 / static_cast<double>(bodyTotal_));
        }
    }
    // The last byte going out without an abort is what marks the request delivered.
    if (abortCode == 0 && bodySent_ == bodyTotal_) Delivered();
    if (abortCode != 0) return std::nullopt;
    return n;
}

// The body has three regions in order (head, file, tail), and one call never crosses a region
// boundary. With a 200-byte head, 150 sent and capacity 100, only 50 head bytes go out and the
// next call starts the file at offset 0. A file read returning nothing is a read failure. Progress
// is the share of the file alone, reported when the source ends a window or the file's last byte
// is read.
std::size_t HttpAttempt::ReadStreamed(char* out, std::size_t capacity) {
    const std::string& head = client_.postHead;
    const std::uint64_t fileSize = client_.uploadFileSize;
    const std::uint64_t fileEnd = head.size() + fileSize;
    std::size_t n = 0;
    if (bodySent_ < head.size()) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, head.size() - bodySent_));
        std::copy_n(head.data() + bodySent_, n, out);
    } else if (bodySent_ < fileEnd) {
        bool windowEnded = false;
        const std::uint64_t offset = bodySent_ - head.size();
        n = file_->Read(offset, out, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, fileEnd - bodySent_)),
                        windowEnded);
        if (n == 0) {
            abortCode = httperr::kFileRead;
            return 0;
        }
        if (windowEnded || offset + n == fileSize) {
            Report(plan_.bodyProgress, static_cast<double>(offset + n) * 100.0 / static_cast<double>(fileSize));
        }
    } else {
        const std::uint64_t inTail = bodySent_ - fileEnd;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, tail_.size() - inTail));
        std::copy_n(tail_.data() + inTail, n, out);
    }
    bodySent_ += n;
    return n;
}

// Silence is timed from the connection on; a request without a body counts as delivered at once.
void HttpAttempt::OnConnected() {
    connected_ = true;
    watchdog_.Touch();
    if (bodyTotal_ == 0) Delivered();
}

// The checkpoint follows the phase: before delivery, an upload that has connected polls per piece
// and anything else at send. After delivery only plans without an operation poll, at receive until
// a status line arrives and at read after it.
bool HttpAttempt::OnProgress(const http::Counters& counters) {
    if (abortCode != 0) return false;
    if (plan_.polls != nullptr) {
        int line = 0;
        if (!bodyDelivered) {
            line = plan_.IsUpload() && connected_ ? plan_.polls->beforePiece : plan_.polls->beforeSend;
        } else if (plan_.operation == nullptr) {
            line = gotStatusLine ? plan_.polls->beforeRead : plan_.polls->beforeReceive;
        }
        if (line != 0 && Poll(line)) return false;
    }
    // Watchdog: once connected, a request whose bytes stop moving ends after the send
    // limit (request under way) or the receive limit (reply awaited or being read).
    if (!connected_) return true;
    // Any movement of the counters keeps the attempt going. Otherwise the silence is compared with
    // the send limit until the body is out, and with the receive limit after: a receive limit of
    // 30000 ms and 30001 ms of silence gives kTimeout.
    if (watchdog_.Observe(counters.downNow, counters.upNow)) return true;
    const std::uint32_t limit = bodyDelivered ? client_.timeouts.receive : client_.timeouts.send;
    if (watchdog_.SilentMs(watchdog_.Now()) > limit) {
        abortCode = httperr::kTimeout;
        return false;
    }
    return true;
}

std::uint32_t HttpAttempt::CloseDownload() {
    // errno is saved before logging, as for a failed write in OnBody.
    if (!client_.downloadFile->Finish()) {
        client_.fileError = errno;
        SyncLog().debug(kFileWriteLog);
        return httperr::kFileWrite;
    }
    return httperr::kNone;
}

// Each failure kind maps to one httperr code; a value outside the enumeration falls through to
// kInternal.
std::uint32_t HttpAttempt::TransportError(http::Failure failure) {
    switch (failure) {
        case http::Failure::None: return httperr::kNone;
        case http::Failure::UnsupportedScheme: return httperr::kUnrecognizedScheme;
        case http::Failure::MalformedUrl: return httperr::kInvalidUrl;
        case http::Failure::NameNotResolved: return httperr::kNameNotResolved;
        case http::Failure::CannotConnect: return httperr::kCannotConnect;
        case http::Failure::TimedOut: return httperr::kTimeout;
        case http::Failure::OutOfMemory: return httperr::kOutOfMemory;
        case http::Failure::TooManyRedirects: return httperr::kRedirectFailed;
        case http::Failure::InvalidReply: return httperr::kInvalidResponse;
        case http::Failure::ConnectionBroken: return httperr::kConnectionError;
        case http::Failure::SecureFailure: return httperr::kSecureFailure;
        case http::Failure::CertificateRejected: return httperr::kCertificateRejected;
        case http::Failure::ReplyTooLarge: return httperr::kReplyTooLarge;
        case http::Failure::Other: return httperr::kInternal;
    }
    return httperr::kInternal;
}
