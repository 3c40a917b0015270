// Downloads into the sync folder and uploads as multipart forms.
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <random>

#include <log4cpp/Category.hh>

#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/SyncOperation.h"
#include "sync/net/DownloadLanding.h"
#include "sync/net/WebCloud.h"
#include "WebCloudInternal.h"

using webcloud::LogAlert;
using webcloud::Quoted;

namespace {

// Each thread keeps its own generator, seeded once from std::random_device on first use, so
// concurrent transfers never share engine state.
std::uint32_t Random32() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine();
}

// Keeps only the low 16 bits as four uppercase hex digits, for example 0x1234ABCD gives "ABCD";
// the 8-byte buffer holds the four digits and the terminator.
std::string Hex16(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFF));
    return text;
}

// Used to refuse form values that are copied verbatim into a part, where a CR or LF would end the
// part's text early.
bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The form's file name: quotes and line breaks percent-encoded, as browsers send them.
std::string EscapeFormFileName(const std::string& name) {
    std::string out;
    for (char c : name) {
        // Only these three characters are encoded; every other byte, '%' included, is copied
        // unchanged, so a"b.txt becomes a%22b.txt.
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

// Appends the file's `size` bytes to `body`; -1 when the file does not have that size or
// cannot be read whole.
std::int64_t ReadFileForUpload(std::vector<std::uint8_t>& body, TransferDisk& disk, const std::string& path,
                               std::uint64_t size) {
    DiskStamp now;
    // The stamp is checked first, so a file whose size differs from the one the caller measured is
    // refused before it is opened.
    if (!disk.Stamp(path, now) || now.size != size) return -1;
    // An empty file appends nothing and is never opened.
    if (size == 0) return 0;
    const std::unique_ptr<TransferSource> file = disk.OpenForReading(path);
    // The opened handle is checked again, which catches a change between the stamp and the open.
    if (!file || file->Size() != size) return -1;
    const std::size_t start = body.size();
    // The resize can throw std::bad_alloc or std::length_error; UploadInMemory catches both.
    body.resize(start + size);
    std::uint64_t copied = 0;
    while (copied < size) {
        bool windowEnded = false;
        // Reads continue at offset `copied` until all `size` bytes are in, so short reads are
        // fine; a read of zero bytes ends the loop with -1 rather than looping forever;
        // windowEnded is not used.
        const std::size_t n = file->Read(copied, reinterpret_cast<char*>(body.data() + start + copied),
                                         static_cast<std::size_t>(size - copied), windowEnded);
        if (n == 0) return -1;
        copied += n;
    }
    return static_cast<std::int64_t>(copied);
}

}  // namespace

std::string CWebCloud::MakeBoundary() {
    // 18 dashes plus three 4-digit hex groups give a 30-character boundary, for example 18 dashes
    // followed by "1A2B3C4D5E6F".
    return std::string(18, '-') + Hex16(Random32()) + Hex16(Random32()) + Hex16(Random32());
}

// The leading CRLF ends the file part's bytes, and the trailing "--" marks the closing delimiter.
std::string CWebCloud::UploadTail(const std::string& boundary) { return "\r\n--" + boundary + "--\r\n"; }

std::optional<std::string> CWebCloud::BuildUploadHead(const std::string& boundary, const std::string& cookie,
                                                      const std::string& destination, const std::string& update,
                                                      const std::string& checksum, const std::string& path) {
    // These four values go into parts unchanged, so any line break refuses the whole upload; the
    // file name is escaped instead.
    if (HoldsLineBreak(cookie) || HoldsLineBreak(destination) || HoldsLineBreak(update) || HoldsLineBreak(checksum)) {
        return std::nullopt;
    }
    // Windows separators are turned into '/' so that one rfind finds the last path segment.
    const std::string separated = ReplaceCharString(path, '\\', '/');
    const std::size_t slash = separated.rfind('/');
    const std::string fileName = slash == std::string::npos ? separated : separated.substr(slash);
    const std::size_t dot = fileName.rfind('.');
    // The extension is the text after the last dot and picks the file part's Content-Type; a name
    // without a dot is passed whole.
    const std::string extension = dot == std::string::npos ? fileName : fileName.substr(dot + 1);

    const std::string opening = "--" + boundary + "\r\n";
    // Each simple part is the delimiter line, one Content-Disposition header, a blank line, the
    // value and a closing CRLF.
    const auto field = [&](const char* name, const std::string& value) {
        return opening + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    std::string head = field("cookie", cookie) + "\r\n";
    head += field("destination", destination);
    // The updatenoderef part is sent only when `update` is non-empty; the other parts are always
    // present, in this order.
    if (!update.empty()) head += field("updatenoderef", update);
    head += field("MD5", checksum);
    head += opening + "Content-Disposition: form-data; name=\"Filedata\"; filename=\"" + EscapeFormFileName(fileName) +
            "\"\r\n";
    // The head ends with the blank line after Content-Type, so the file's bytes follow directly
    // and UploadTail closes the body.
    head += "Content-Type: " + BaseFunc::GetMimeType(extension) + "\r\n\r\n";
    return head;
}

// ---- download ---------------------------------------------------------------------------------

int CWebCloud::iDownload(TransferDisk& disk, CSyncBase* checkpoint, std::uint64_t size,
                         SyncOperationSlot* operation, const ProgressSink* progress, const std::string& nodeRef,
                         const std::string& path, const std::string& checksum) {
    return WithSession(checkpoint, [&] {
        return DownloadOnce(disk, checkpoint, size, operation, progress, nodeRef, path, checksum);
    });
}

int CWebCloud::DownloadOnce(TransferDisk& disk, CSyncBase* checkpoint, std::uint64_t size,
                            SyncOperationSlot* operation, const ProgressSink* progress, const std::string& nodeRef,
                            const std::string& path, const std::string& checksum) {
    const std::string cookie = LoginCookie();
    // A missing cookie, node reference or path returns 0 without any alert.
    if (cookie.empty() || nodeRef.empty() || path.empty()) return 0;
    const std::optional<std::string> reference = UrlReference(nodeRef);
    if (!reference) {
        LogAlert("参数转换失败 '" + Quoted(nodeRef) + "' filepath:", 484);
        return 0;
    }
    const Config config = Settings();
    const std::string url = config.address ? config.address->url + "/api/node/" + *reference + "/content" : "";
    // The size has to fit in int64 because it becomes the client's expectedDownloadSize below.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        LogAlert("目录太长 '" + Quoted(path) + "' filepath:", 507);
        return 0;
    }
    // The reply goes to a temporary file beside the target, so that putting it in place is
    // one rename.
    DownloadLanding landing(disk, path);
    if (!landing.Begin()) {
        // A refused path has no httperr code (Status is 0), so only the other steps report through
        // LocalStepFailed.
        switch (landing.FailedStep()) {
            case DownloadLanding::Step::Path:
                LogAlert("目录太长 '" + Quoted(path) + "' filepath:", 507);
                break;
            case DownloadLanding::Step::Folder:
                LocalStepFailed(landing.Status(), landing.Error());
                LogAlert("创建目录失败 '" + Quoted(path) + "' filepath:", 535);
                break;
            default:
                LocalStepFailed(landing.Status(), landing.Error());
                LogAlert("发送请求失败 '" + Quoted(url) + "' filepath:", 596);
                break;
        }
        return 0;
    }
    WinHttpClient& client = Client(downloadClient_, checkpoint, url);
    // downloadFile being set makes SendHttpRequest plan a reply written to the file; it is cleared
    // right after the request because the landing's file is destroyed when this function returns.
    client.downloadFile = &landing.File();
    // With this value the client also checks a body-less reply's Content-Length against the size
    // in Finish.
    client.expectedDownloadSize = static_cast<std::int64_t>(size);
    client.SetCookies(cookie);
    const bool sent = client.SendHttpRequest("GET", nullptr, progress);
    client.downloadFile = nullptr;
    if (!sent) {
        RequestFailed(client);
        LogAlert("发送请求失败 '" + Quoted(url) + "' filepath:", 596);
        return 0;
    }
    // Three checks run in turn: the announced length, the bytes actually written, then the MD5,
    // compared without case; an empty checksum skips only the last.
    if (client.hasContentLength && client.contentLength != size) {
        LocalStepFailed(httperr::kInvalidResponse, 0);
        LogAlert("下载文件数据长度不正确 '" + Quoted(path) + "' filepath:", 607);
        return 0;
    }
    if (client.fileBytesWritten != size) {
        LocalStepFailed(httperr::kInvalidResponse, 0);
        LogAlert("下载文件数据实际长度不正确 '" + Quoted(path) + "' filepath:", 629);
        return 0;
    }
    if (!checksum.empty() && !BaseFunc::EqualNoCase(client.fileMd5, checksum)) {
        LocalStepFailed(httperr::kChecksumMismatch, 0);
        LogAlert("Downloaded file does not match its checksum '" + Quoted(path) + "' filepath:", 630);
        return 0;
    }
    const bool landed = landing.Land(operation);
    // A folder may be moved aside even when the rename then fails, so the backup is logged before
    // `landed` is looked at.
    if (!landing.Backup().empty()) {
        SyncLog().info("Folder at the download target moved aside '" + Quoted(path) + "' -> '" +
                       Quoted(landing.Backup()) + "'");
    }
    if (!landed) {
        LocalStepFailed(landing.Status(), landing.Error());
        switch (landing.FailedStep()) {
            case DownloadLanding::Step::Changed:
                LogAlert("The local file changed during the download, kept '" + Quoted(path) + "' filepath:", 645);
                break;
            case DownloadLanding::Step::Aside:
                LogAlert("Cannot move the folder at the download target aside '" + Quoted(path) + "' filepath:", 640);
                break;
            default:
                LogAlert("Cannot put the downloaded file in place '" + Quoted(path) + "' filepath:", 650);
                break;
        }
        return 0;
    }
    // 1 only after the checked file was renamed into place.
    return 1;
}

// ---- upload -----------------------------------------------------------------------------------

struct CWebCloud::UploadJob {
    // Every reference member points at a local or argument of iUpload, so a job is valid only
    // inside the call that builds it.
    TransferDisk& disk;
    CSyncBase* checkpoint;
    const Config& config;
    const std::string& cookie;
    std::uint64_t size;
    const ProgressSink* progress;
    SyncOperationSlot* operation;
    const std::string& destination;
    const std::string& update;
    const std::string& checksum;
    const std::string& path;

    // With no configured address, a default-constructed ServerAddress is used for the header
    // block.
    ServerAddress Address() const { return config.address.value_or(ServerAddress{}); }
    // Without a configured address the URL is empty.
    std::string Url() const { return config.address ? config.address->root + "/upload" : std::string(); }
};

int CWebCloud::iUpload(TransferDisk& disk, CSyncBase* checkpoint, std::uint64_t size, const ProgressSink* progress,
                       SyncOperationSlot* operation, const std::string& destination, const std::string& update,
                       const std::string& checksum, const std::string& path) {
    return WithSession(checkpoint, [&] {
        // The flag is cleared for each upload; TakeUploadReply sets it when a reply came back but
        // cannot confirm the file was kept.
        webcloud::SetOutcomeUnknown(false);
        const Config config = Settings();
        const std::string cookie = LoginCookie();
        DiskStamp source;
        // An upload needs a login cookie, an MD5 and a file that can be stamped; otherwise it
        // returns 0 without an alert.
        if (cookie.empty() || checksum.empty() || !disk.Stamp(path, source)) return 0;
        const UploadJob job{disk, checkpoint, config, cookie, size, progress, operation, destination, update,
                            checksum, path};
        // A file of exactly inMemoryUploadLimit bytes still goes in memory; only larger ones are
        // streamed.
        return size > config.inMemoryUploadLimit ? UploadStreamed(job) : UploadInMemory(job);
    });
}

int CWebCloud::UploadInMemory(const UploadJob& job) {
    const std::string boundary = MakeBoundary();
    const std::optional<std::string> head =
        BuildUploadHead(boundary, job.cookie, job.destination, job.update, job.checksum, job.path);
    if (!head) return 0;
    const std::string tail = UploadTail(boundary);
    std::vector<std::uint8_t> body;
    try {
        // One reservation for head, file and tail; running out of memory, or a size past vector's
        // limit, returns 0 without an alert.
        body.reserve(head->size() + job.size + tail.size());
        body.assign(head->begin(), head->end());
        if (ReadFileForUpload(body, job.disk, job.path, job.size) < 0) return 0;
        body.insert(body.end(), tail.begin(), tail.end());
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    WinHttpClient& client = Client(uploadClient_, job.checkpoint, job.Url());
    client.SetCookies(job.cookie);
    client.SetAdditionalRequestHeaders(webcloud::UploadHeaderBlock(job.Address(), boundary, body.size()));
    // The body is moved into the client and freed by ClearPostData after the send, whatever its
    // outcome.
    client.AttachPostData(std::move(body));
    const bool sent =
        client.SendHttpRequestAndCallBack(job.progress, "POST", job.operation, false);
    client.ClearPostData();
    if (!sent) {
        RequestFailed(client);
        LogAlert("发送请求失败 '" + Quoted(job.path) + "' filepath:", 920);
        return 0;
    }
    // The two numbers are the alert codes for an unparsable reply and for a reply without a node
    // reference.
    return TakeUploadReply(client, 939, 968);
}

int CWebCloud::UploadStreamed(const UploadJob& job) {
    const std::string boundary = MakeBoundary();
    std::optional<std::string> head =
        BuildUploadHead(boundary, job.cookie, job.destination, job.update, job.checksum, job.path);
    if (!head) return 0;
    // The Content-Length header is sent before any file byte, so the total is computed here from
    // the head, the file size and the tail.
    const std::uint64_t total = head->size() + job.size + UploadTail(boundary).size();
    // The login cookie travels only in the form's "cookie" field here.
    const std::unique_ptr<TransferSource> source = job.disk.OpenForReading(job.path);
    WinHttpClient& client = Client(bigUploadClient_, job.checkpoint, job.Url());
    client.boundary = boundary;
    client.uploadSource = source.get();
    client.uploadFileSize = job.size;
    client.postHead = std::move(*head);
    client.SetAdditionalRequestHeaders(webcloud::UploadHeaderBlock(job.Address(), boundary, total));
    const bool sent =
        client.SendHttpRequestAndCallBackForBig(job.progress, "POST", job.operation, false);
    // The source dies when this function returns, so the client's pointer is cleared, and the swap
    // releases the head's memory.
    client.uploadSource = nullptr;
    std::string().swap(client.postHead);
    if (!sent) {
        RequestFailed(client);
        LogAlert("发送请求失败 '" + Quoted(job.path) + "' filepath:", 770);
        return 0;
    }
    return TakeUploadReply(client, 790, 819);
}

int CWebCloud::TakeUploadReply(const WinHttpClient& client, int parseLine, int resultLine) {
    // The upload was answered, but without the new item's reference nothing says whether
    // the server kept the file.
    rapidjson::Document doc;
    if (!webcloud::ParseReply(client.GetResponseContent(), doc)) {
        webcloud::SetOutcomeUnknown(true);
        LogAlert("解析JSON失败 filepath:", parseLine);
        return 0;
    }
    std::string nodeRef;
    if (!webcloud::StringMember(doc, "nodeRef", nodeRef) || nodeRef.empty()) {
        webcloud::SetOutcomeUnknown(true);
        LogAlert("上传返回结果失败 filepath:", resultLine);
        return 0;
    }
    // The returned node reference is kept in uploadedNodeRef_; 1 means the server named the stored
    // item.
    uploadedNodeRef_ = nodeRef;
    return 1;
}
