/*
 * Drives one libcurl easy handle per Exchange: Perform resets the handle, sets every option from a
 * Request, runs curl_easy_perform on the calling thread and turns libcurl's result into a Result.
 * The static callbacks of Calls connect libcurl to the caller's Hooks. They share one Calls object
 * that lives on Perform's stack, so they run only inside that Perform. They write the kept header
 * block into the Exchange, count body bytes against the Limits ceilings, and raise flags that
 * Perform reads afterwards to tell its own aborts from libcurl's failures. ResponseCode, Speed,
 * Transfer and ReceivedCookies query the same handle during or after Perform.
 */
#include "http/Exchange.h"

#include <mutex>
#include <new>
#include <sstream>

#include <curl/curl.h>

#include "http/CaFile.h"

namespace http {

namespace {

// libcurl's global set-up must run before any easy handle is made; call_once runs it a single time
// even when Exchanges are built on several threads at once, and its result is not checked.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Codes not named here become Other, among them a write error or an abort from a callback.
// CURLE_SSL_CACERT_BADFILE lands on CertificateRejected, the same failure Perform gives an
// unusable CA file before sending.
Failure Classify(CURLcode code) {
    switch (code) {
        case CURLE_OK: return Failure::None;
        case CURLE_UNSUPPORTED_PROTOCOL: return Failure::UnsupportedScheme;
        case CURLE_URL_MALFORMAT: return Failure::MalformedUrl;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return Failure::NameNotResolved;
        case CURLE_COULDNT_CONNECT: return Failure::CannotConnect;
        case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOut;
        case CURLE_OUT_OF_MEMORY: return Failure::OutOfMemory;
        case CURLE_TOO_MANY_REDIRECTS: return Failure::TooManyRedirects;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP3: return Failure::InvalidReply;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_SEND_FAIL_REWIND: return Failure::ConnectionBroken;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return Failure::CertificateRejected;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED: return Failure::SecureFailure;
        default: return Failure::Other;
    }
}

// Failures that happen before anything of a reply arrives.
bool BeforeAnyReply(CURLcode code) {
    // Only resolution, connection, send, receive and empty-reply errors count; a timeout, a
    // partial file or an invalid reply leaves mayRetry false.
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: return true;
        default: return false;
    }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
    }
    return true;
}

// For failures found before libcurl ran: detail stays empty and mayRetry stays false.
Result Failed(Failure failure, CURLcode code) {
    Result result;
    result.failure = failure;
    result.code = static_cast<int>(code);
    return result;
}

// curl_slist_append returns null on failure and leaves the old list intact, so Append keeps the
// list it had, and the destructor frees whatever was built on every return of Perform.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool Append(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) return false;
        list = grown;
        return true;
    }
};

// Keeps the multipart form alive for the whole of Perform, since libcurl reads it during
// curl_easy_perform; the destructor frees it on every return, including an early one with mime
// still null.
struct Form {
    curl_mime* mime = nullptr;
    ~Form() { curl_mime_free(mime); }
};

}  // namespace

// The state the libcurl callbacks of one Perform share.
struct Exchange::Calls {
    // The Exchange whose headers_ the header callback fills and whose status the body callback
    // reads.
    Exchange& exchange;
    Hooks& hooks;
    const Limits& limits;
    // Set by a callback just before it returns 0 to abort: libcurl then reports only a write
    // error, and Perform reads these flags to name the real cause.
    bool outOfMemory = false;
    bool tooLarge = false;
    // Body bytes counted for the response whose status is bodyStatus; -1 matches no real status,
    // so the first body call always starts the count at zero.
    std::int64_t bodyBytes = 0;
    long bodyStatus = -1;  // the status the counted body bytes belong to

    // A zero or negative ceiling means no limit; with a ceiling of 100, 100 bytes pass and 101
    // exceed it.
    static bool Exceeds(std::int64_t ceiling, std::int64_t bytes) { return ceiling > 0 && bytes > ceiling; }

    // Lets the hook veto each header line, then keeps it. A status line such as "HTTP/1.1 100
    // Continue" or a followed "HTTP/1.1 302" empties the block first, so only the last response's
    // lines remain. Returning 0 instead of length makes libcurl abort the transfer.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto& calls = *static_cast<Calls*>(self);
        const std::size_t length = size * count;
        const std::string_view line(data, length);
        const bool opens = line.size() >= 5 && line.substr(0, 5) == "HTTP/";
        if (!calls.hooks.OnHeaderLine(line, opens)) return 0;
        if (opens) calls.exchange.headers_.clear();
        // The header block is bounded by the error-reply ceiling, whatever the status. With 1 MiB,
        // a line that would take the block from 1,048,500 to 1,048,600 bytes ends the exchange as
        // ReplyTooLarge.
        if (Exceeds(calls.limits.errorReplyCeiling,
                    static_cast<std::int64_t>(calls.exchange.headers_.size() + line.size()))) {
            calls.tooLarge = true;
            return 0;
        }
        // An allocation failure is caught here so that no exception passes through libcurl's C
        // code; the flag turns the abort into OutOfMemory.
        try {
            calls.exchange.headers_.append(line);
        } catch (const std::bad_alloc&) {
            calls.outOfMemory = true;
            return 0;
        }
        return length;
    }

    // Checks the bytes against the ceiling for their status before the hook sees them, so a chunk
    // that crosses the ceiling never reaches Hooks::OnBody.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto& calls = *static_cast<Calls*>(self);
        const std::size_t length = size * count;
        // The status is read anew for each chunk. When it differs from the one counted so far, the
        // count restarts, so bytes of an earlier response never count against a later one.
        const long status = calls.exchange.ResponseCode();
        if (status != calls.bodyStatus) {
            calls.bodyStatus = status;
            calls.bodyBytes = 0;
        }
        calls.bodyBytes += static_cast<std::int64_t>(length);
        // With the Bounds defaults, a 200 reply may carry 64 MiB and a 404 reply 1 MiB: the
        // 1,048,577th byte of the 404 sets tooLarge.
        const std::int64_t ceiling = status >= 400 ? calls.limits.errorReplyCeiling : calls.limits.replyCeiling;
        if (Exceeds(ceiling, calls.bodyBytes)) {
            calls.tooLarge = true;
            return 0;
        }
        // A hook that takes fewer bytes than it was given makes libcurl stop with a write error,
        // which Perform reports as Other because neither flag is set.
        return calls.hooks.OnBody(data, length);
    }

    // Serves both a streamed body and streamed form parts; a hook that returns nothing aborts the
    // transfer through CURL_READFUNC_ABORT.
    static std::size_t OnRead(char* out, std::size_t size, std::size_t count, void* self) {
        const std::optional<std::size_t> n = static_cast<Calls*>(self)->hooks.OnRead(out, size * count);
        return n ? *n : CURL_READFUNC_ABORT;
    }

    // Any non-zero return makes libcurl abort the transfer; the counters pass on exactly as
    // libcurl gives them.
    static int OnProgress(void* self, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                          curl_off_t upNow) {
        const Counters counters{downTotal, downNow, upTotal, upNow};
        return static_cast<Calls*>(self)->hooks.OnProgress(counters) ? 0 : 1;
    }

    // libcurl calls this after the connection is made and before the request is sent; it always
    // lets the request go on.
    static int OnConnected(void* self, char*, char*, int, int) {
        static_cast<Calls*>(self)->hooks.OnConnected();
        return CURL_PREREQFUNC_OK;
    }
};

// Every Exchange makes sure libcurl's global set-up has run before Open can make a handle.
Exchange::Exchange() { InitCurlOnce(); }

Exchange::~Exchange() {
    if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// A handle once made is kept for later requests; when curl_easy_init returns null, handle_ stays
// null and a later call tries again.
bool Exchange::Open() {
    if (handle_ == nullptr) handle_ = curl_easy_init();
    return handle_ != nullptr;
}

// Failures found before curl_easy_perform return at once. Option failures are gathered in setOk
// and reported only after the CA file and the body have been handled.
Result Exchange::Perform(const Request& request, Hooks& hooks) {
    // Cleared first, so even a request that fails before sending shows no header lines of the
    // previous one.
    headers_.clear();
    if (!Open()) return Failed(Failure::OutOfMemory, CURLE_FAILED_INIT);
    CURL* h = static_cast<CURL*>(handle_);
    // The reset drops every option of the previous request, so no setting carries over into this
    // one; live connections stay in the handle.
    curl_easy_reset(h);
    Calls calls{*this, hooks, request.limits};
    // libcurl writes its failure text here; it must be CURL_ERROR_SIZE bytes and lives only until
    // Perform returns.
    char errorText[CURL_ERROR_SIZE] = {};

    HeaderList headers;
    for (const std::string& line : request.headerLines) {
        if (!headers.Append(line)) return Failed(Failure::OutOfMemory, CURLE_OUT_OF_MEMORY);
    }

    // Options that copy a string can fail for lack of memory, so their results feed setOk; the
    // numeric options are set without a check.
    bool setOk = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (request.freshConnection) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // Only the web's two schemes, whatever the address or a redirect names: a password in
    // a query never goes out over another protocol.
    setOk = setOk && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    setOk = setOk && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    if (request.maxRedirects >= 0) curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
    if (!request.userAgent.empty()) {
        setOk = setOk && curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK;
    }
    const Limits& limits = request.limits;
    if (limits.connectMs > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
    }
    if (limits.lowSpeedSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    }
    if (limits.totalMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalMs));
    if (headers.list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Calls::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &calls);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Calls::OnBody);
    if (request.receiveBufferSize > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, request.receiveBufferSize);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &calls);
    // The transfer-info callback runs for every request, about once a second even on a
    // silent connection, so a stopped request ends without waiting for data.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Calls::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &calls);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Calls::OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &calls);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // The one rule for https: the peer's chain and the host name are always checked.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The CA file is read here, without ever blocking, and handed over as bytes: libcurl
    // would open whatever the path names and wait on a FIFO for ever. A plain http request
    // that follows no redirect never needs it.
    std::string authorities;
    if (!request.caFile.empty() && (request.followRedirects || !StartsWithNoCase(request.url, "http://"))) {
        const CaFileState state = ReadCaFile(request.caFile, authorities);
        if (state != CaFileState::Usable) {
            Result result = Failed(Failure::CertificateRejected, CURLE_SSL_CACERT_BADFILE);
            result.detail = CaFileProblemText(request.caFile, state);
            return result;
        }
        // CURL_BLOB_COPY makes libcurl keep its own copy of the PEM bytes.
        curl_blob blob{authorities.data(), authorities.size(), CURL_BLOB_COPY};
        setOk = setOk && curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    if (!request.proxy.empty()) {
        setOk = setOk && curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str()) == CURLE_OK;
    }
    if (!request.proxyUser.empty()) {
        setOk = setOk && curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str()) == CURLE_OK;
    }
    if (!request.proxyPassword.empty()) {
        setOk = setOk && curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str()) == CURLE_OK;
    }
    // An empty cookie file name turns libcurl's cookie engine on without reading any file, so the
    // reply's cookies are recorded for ReceivedCookies.
    if (request.recordCookies) setOk = setOk && curl_easy_setopt(h, CURLOPT_COOKIEFILE, "") == CURLE_OK;

    Form form;
    switch (request.method) {
        case Method::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
        case Method::Options: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "OPTIONS"); break;
        case Method::Post: curl_easy_setopt(h, CURLOPT_POST, 1L); break;
    }
    switch (request.body) {
        case Request::Body::None:
            // A POST without a body gets an empty body of length 0, given as post fields, so no
            // read callback is asked for data.
            if (request.method == Method::Post) {
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
            }
            break;
        case Request::Body::Bytes:
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bytes.size()));
            // libcurl does not copy POSTFIELDS, which is why `bytes` must outlive Perform.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.bytes.data());
            break;
        case Request::Body::Stream:
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &Calls::OnRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &calls);
            // The length is announced up front, so the body goes out with a known size rather than
            // in chunks.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.streamLength));
            if (request.uploadBufferSize > 0) curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, request.uploadBufferSize);
            break;
        case Request::Body::Form: {
            // Parts are added in request order, and the loop stops at the first failing step; a
            // text part's bytes are copied by curl_mime_data.
            form.mime = curl_mime_init(h);
            CURLcode code = form.mime != nullptr ? CURLE_OK : CURLE_OUT_OF_MEMORY;
            for (const FormPart& spec : request.form) {
                if (code != CURLE_OK) break;
                curl_mimepart* part = curl_mime_addpart(form.mime);
                code = part == nullptr ? CURLE_OUT_OF_MEMORY : curl_mime_name(part, spec.name.c_str());
                if (code != CURLE_OK) break;
                if (!spec.streamed) {
                    code = curl_mime_data(part, spec.data.data(), spec.data.size());
                    continue;
                }
                code = curl_mime_filename(part, spec.fileName.c_str());
                if (code == CURLE_OK) {
                    // A streamed part draws its bytes through the same OnRead hook as a streamed
                    // body, and has no seek or free callback.
                    code = curl_mime_data_cb(part, static_cast<curl_off_t>(spec.length), &Calls::OnRead, nullptr,
                                             nullptr, &calls);
                }
            }
            if (code == CURLE_OK) code = curl_easy_setopt(h, CURLOPT_MIMEPOST, form.mime);
            // Any failure in building the form returns here, flagged formRejected, before anything
            // is sent, even when setOk has already failed.
            if (code != CURLE_OK) {
                Result result = Failed(Failure::OutOfMemory, code);
                result.formRejected = true;
                return result;
            }
            break;
        }
    }
    // Option failures gathered above surface only now, after the CA file and form checks.
    if (!setOk) return Failed(Failure::OutOfMemory, CURLE_OUT_OF_MEMORY);

    const CURLcode code = curl_easy_perform(h);
    // The error buffer is unset so that the handle, kept for later requests, holds no pointer to
    // this stack array.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    Result result;
    result.code = static_cast<int>(code);
    if (code == CURLE_OK) return result;
    // The flags come before Classify because their aborts reach libcurl only as a write error,
    // which Classify alone would call Other.
    result.failure = calls.outOfMemory ? Failure::OutOfMemory : calls.tooLarge ? Failure::ReplyTooLarge : Classify(code);
    // Only a failure before any reply, and not one caused by the callbacks' own aborts, is marked
    // as worth a new attempt.
    result.mayRetry = !calls.outOfMemory && !calls.tooLarge && BeforeAnyReply(code);
    // libcurl's own text for this failure is preferred; its generic text for the code fills in
    // when the buffer stayed empty.
    result.detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    if (calls.tooLarge) result.detail = "the reply passed its size limit";
    return result;
}

// 0 while no handle exists or no response has come; during Perform it gives the status of the
// response being read.
long Exchange::ResponseCode() const {
    long status = 0;
    if (handle_ != nullptr) curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Nothing when there is no handle or the query fails.
std::optional<std::int64_t> Exchange::Speed(Direction direction) const {
    curl_off_t speed = 0;
    if (handle_ == nullptr) return std::nullopt;
    const CURLINFO info = direction == Direction::Up ? CURLINFO_SPEED_UPLOAD_T : CURLINFO_SPEED_DOWNLOAD_T;
    if (curl_easy_getinfo(static_cast<CURL*>(handle_), info, &speed) != CURLE_OK) return std::nullopt;
    return static_cast<std::int64_t>(speed);
}

// A query that fails leaves its default: announced -1, done and speed 0. libcurl itself reports -1
// as the announced length when none was given.
Totals Exchange::Transfer(Direction direction) const {
    Totals totals;
    if (handle_ == nullptr) return totals;
    CURL* h = static_cast<CURL*>(handle_);
    const bool up = direction == Direction::Up;
    curl_off_t announced = -1, done = 0, speed = 0;
    curl_easy_getinfo(h, up ? CURLINFO_CONTENT_LENGTH_UPLOAD_T : CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(h, up ? CURLINFO_SIZE_UPLOAD_T : CURLINFO_SIZE_DOWNLOAD_T, &done);
    curl_easy_getinfo(h, up ? CURLINFO_SPEED_UPLOAD_T : CURLINFO_SPEED_DOWNLOAD_T, &speed);
    totals.announced = announced;
    totals.done = done;
    totals.speed = speed;
    return totals;
}

// Appends to `cookies` without clearing it first. Each of libcurl's lines is split at tabs, and a
// line with fewer than seven fields is skipped.
bool Exchange::ReceivedCookies(std::vector<Cookie>& cookies) const {
    curl_slist* list = nullptr;
    if (handle_ == nullptr || curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_COOKIELIST, &list) != CURLE_OK) {
        return false;
    }
    for (curl_slist* line = list; line != nullptr; line = line->next) {
        // Cookie-file form: domain, tailmatch, path, secure, expires, name, value.
        std::vector<std::string> fields;
        std::string field;
        std::istringstream in(line->data ? line->data : "");
        while (std::getline(in, field, '\t')) fields.push_back(field);
        if (fields.size() < 7) continue;
        cookies.push_back(Cookie{fields[5], fields[6]});
    }
    // The list from CURLINFO_COOKIELIST belongs to the caller and is freed here.
    curl_slist_free_all(list);
    return true;
}

}  // namespace http
