/*
 * Downloads an installer on a background thread into a temporary file beside the target, and moves
 * it to the target name only when the transfer is complete and checked. Start launches a jthread
 * that runs Run, which makes the folder, opens the temporary file, calls Fetch, then either moves
 * or removes the file and posts WM_UPDATE_RESULT. Fetch drives an http::Exchange through a
 * Transfer hooks object that writes each body chunk and, at every progress tick, checks the cancel
 * flag, the size ceiling and the no-data limit. The cancel_, timedOut_, percent_ and finished_
 * members are shared between the download thread and the caller, and InstallerPath reads them.
 */
#include "client/local/InstallerDownload.h"

#include <log4cpp/Category.hh>

#include "client/core/ClientLog.h"
#include "http/Bounds.h"
#include "http/Exchange.h"
#include "platform/fileops.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTempSuffix = ".draviktemp";

}  // namespace

// The callbacks of one transfer: the body into the open file, the cancel flag and the
// no-data limit at every progress tick. Lives on the download thread's stack.
struct InstallerDownload::Transfer final : http::Hooks {
    // The time of each chunk is recorded so that OnProgress measures the no-data limit from the
    // last byte that arrived. A short write also sets writeFailed, so Fetch reports
    // InstallerFileFailed instead of a transfer failure.
    std::size_t OnBody(const char* data, std::size_t size) override {
        lastData = Clock::now();
        if (std::fwrite(data, 1, size, file) != size) {
            writeFailed = true;
            return 0;  // ends the transfer
        }
        written += static_cast<std::int64_t>(size);
        return size;
    }

    // The checks run in a fixed order: cancel, then size ceiling, then no-data limit. The first
    // that trips returns false and stops the transfer. Percent example: downNow 512 of downTotal
    // 2048 gives 25.
    bool OnProgress(const http::Counters& counters) override {
        if (owner->cancel_) {
            stopped = true;
            return false;
        }
        // A maxBytes of 0 turns the ceiling off. The check reads the announced total, so an
        // oversized reply is stopped before its body is taken.
        if (maxBytes > 0 && counters.downTotal > maxBytes) {
            tooLarge = true;  // announced: nothing more is taken
            return false;
        }
        // Both timedOut_ and cancel_ are set, which lets Fetch tell a no-data stop (timedOut_ set)
        // from a user cancel (stopped with timedOut_ clear).
        if (Clock::now() - lastData > noDataLimit) {
            owner->timedOut_ = true;
            owner->cancel_ = true;
            stopped = true;
            return false;
        }
        const std::int64_t total = counters.downTotal;
        // An unknown or zero total gives 0 percent instead of a division by zero.
        const int percent =
            total > 0 ? static_cast<int>(static_cast<double>(counters.downNow) * 100.0 / static_cast<double>(total)) : 0;
        // exchange stores the new percent and returns the old one, so a message is posted only
        // when the whole-number percent changes.
        if (percent != owner->percent_.exchange(percent) && window != plat::kNoWindow) {
            plat::PostMessage(window, WM_UPDATE_PROGRESS);
        }
        return true;
    }

    InstallerDownload* owner = nullptr;
    std::FILE* file = nullptr;
    plat::WindowId window = plat::kNoWindow;
    std::chrono::milliseconds noDataLimit{0};
    std::int64_t maxBytes = 0;
    Clock::time_point lastData;
    std::int64_t written = 0;
    bool writeFailed = false;
    bool tooLarge = false;  // the announced length passed the ceiling
    bool stopped = false;   // by the cancel flag or the no-data limit
};

// The stop request fires the stop_callback inside the thread. Join then waits, so the thread never
// uses this object after it is destroyed.
InstallerDownload::~InstallerDownload() {
    thread_.request_stop();  // cancels, as Cancel() does
    Join();
}

bool InstallerDownload::Start(Request request, plat::WindowId window) {
    // A thread stays joinable even after it finishes until Join is called. A second Start
    // therefore needs Join first, and one object runs one download at a time.
    if (thread_.joinable()) return false;
    // The flags are reset before the thread exists, so a cancel left from an earlier run cannot
    // stop the new one at its first tick.
    cancel_ = false;
    finished_ = false;
    thread_ = std::jthread([this, request = std::move(request), window](std::stop_token stop) {
        // The transfer watches the cancel flag, which Cancel() and the no-data limit set
        // as well: a stop request sets it.
        const std::stop_callback cancelOnStop(stop, [this] { Cancel(); });
        Run(request, window);
    });
    return true;
}

void InstallerDownload::Join() {
    if (thread_.joinable()) thread_.join();
}

// finished_ is set after success and after failure alike, but installerPath_ is filled only on
// success. An empty result therefore means either not done yet or failed.
std::string InstallerDownload::InstallerPath() const { return finished_.load() ? installerPath_ : std::string(); }

int InstallerDownload::Run(const Request& request, plat::WindowId window) {
    finished_ = false;
    timedOut_ = false;
    percent_ = 0;
    installerPath_.clear();
    // Every return after this point goes through finish, which marks completion and posts the
    // result code as the message parameter.
    const auto finish = [&](int result) {
        finished_ = true;
        if (window != plat::kNoWindow) plat::PostMessage(window, WM_UPDATE_RESULT, static_cast<std::uintptr_t>(result));
        return result;
    };
    if (!plat::fs::MakeDirectories(request.folder)) {
        ClientLog().debug("<version> Create full path failed!");
        return finish(InstallerFolderFailed);
    }
    const std::string target = plat::fs::Join(request.folder, request.fileName);
    // Bytes go to the target name plus a suffix, so a partial download never stands under the
    // installer's name.
    const std::string temp = target + kTempSuffix;
    // Mode "w" truncates a temporary file left over from an earlier attempt.
    std::FILE* file = std::fopen(temp.c_str(), "wbe");
    if (file == nullptr) {
        ClientLog().debug("<version> Open install file failed!");
        return finish(InstallerFileFailed);
    }
    int result = Fetch(request, file, window);
    // fclose flushes buffered data, so a full disk can show up only here. It downgrades only a
    // success; an earlier failure keeps its own code.
    if (std::fclose(file) != 0 && result == InstallerDownloaded) {
        LogClientInfo("<version> The installer could not be written to the disk");
        result = InstallerFileFailed;
    }
    // Only a download that succeeded so far is moved onto the target.
    if (result == InstallerDownloaded && !plat::fs::Move(temp, target, true)) {
        LogClientInfo("<version> The installer could not be put in place: " + plat::fs::LastErrorText());
        result = InstallerFileFailed;
    }
    if (result == InstallerDownloaded) {
        installerPath_ = target;
    } else {
        // Every failure, including a failed move, deletes the temporary file.
        plat::fs::RemoveFile(temp);
    }
    return finish(result);
}

int InstallerDownload::Fetch(const Request& request, std::FILE* file, plat::WindowId window) {
    http::Exchange exchange;
    if (!exchange.Open()) return InstallerTransferFailed;

    Transfer transfer;
    transfer.owner = this;
    transfer.file = file;
    transfer.window = window;
    transfer.noDataLimit = request.noDataLimit;
    transfer.maxBytes = request.maxBytes;
    // Starting the clock here makes the no-data limit cover connecting as well, not only the gaps
    // between chunks.
    transfer.lastData = Clock::now();

    http::Request call;
    call.url = request.url;
    call.limits.connectMs = request.connectTimeout.count();
    // The shared bounds of a transfer: a least average speed, and a refused reply's body
    // (never written to the file) has its ceiling.
    const http::Bounds bounds;
    call.limits.lowSpeedBytes = bounds.minSpeedBytes;
    call.limits.lowSpeedSeconds = bounds.minSpeedWindowSeconds;
    call.limits.errorReplyCeiling = bounds.errorReplyCeiling;
    // The installer's own bounds: its size (a body that passes it ends the transfer) and
    // the whole call.
    call.limits.replyCeiling = request.maxBytes;
    call.limits.totalMs = request.totalLimit.count();
    // Perform blocks this thread and calls the transfer's OnBody and OnProgress hooks while it
    // runs.
    const http::Result result = exchange.Perform(call, transfer);
    const long status = exchange.ResponseCode();
    const std::int64_t announced = exchange.Transfer(http::Direction::Down).announced;

    // A stop by the cancel flag without timedOut_ comes from Cancel or the destructor, and is
    // reported as a cancel even though result is not Ok.
    if (transfer.stopped && !timedOut_) return InstallerCancelled;
    if (!result.Ok()) {
        ClientLog().debug("<version> Download install file failed!");
        std::string why = "transfer failure " + std::to_string(result.code);
        if (timedOut_) {
            why = "no data for too long";
        } else if (transfer.tooLarge || result.failure == http::Failure::ReplyTooLarge) {
            why = "the installer is larger than " + std::to_string(request.maxBytes) + " bytes";
        } else if (result.failure == http::Failure::TimedOut) {
            why = "not done within " + std::to_string(request.totalLimit.count()) + " ms, or too slow";
        }
        LogClientInfo("<version> Installer download: " + why);
        // The reason goes only to the log. The returned code separates a failed disk write from
        // every other failure.
        return transfer.writeFailed ? InstallerFileFailed : InstallerTransferFailed;
    }
    // Even a call that worked fails here in three cases: the status is not 200; a length was
    // announced (non-negative) and differs from the bytes written, e.g. 1000 announced but 900
    // written; or the flush fails. A negative announced value skips the length check.
    if (status != 200 || (announced >= 0 && announced != transfer.written) || std::fflush(file) != 0) {
        LogClientInfo("<version> Installer download: status " + std::to_string(status) + ", " +
                      std::to_string(transfer.written) + " bytes written of " + std::to_string(announced));
        return InstallerTransferFailed;
    }
    return InstallerDownloaded;
}
