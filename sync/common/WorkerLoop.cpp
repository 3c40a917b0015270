#include "sync/common/WorkerLoop.h"

#include <mutex>
#include <utility>

CWorkerLoop::CWorkerLoop(void* p1, void* p2, std::u16string threadName, bool syncTag) : CThread(p1, p2) {
    hasEvent = 1;
    useSyncTag = syncTag ? 1 : 0;
    name = std::move(threadName);
}

CWorkerLoop::~CWorkerLoop() { StopAndWait(); }

void CWorkerLoop::OnStopRequested() {
    stopRequested_ = true;
    breakEvent.Set();
}

namespace {

// The commands the loop handles itself: never a pass of any worker.
bool IsLoopCommand(std::uint32_t command) {
    switch (command) {
        case THREAD_CMD_QUERY_STATE:
        case THREAD_CMD_BIND:
        case THREAD_CMD_PAUSE:
        case THREAD_CMD_RESUME:
        case THREAD_CMD_NOP:
        case THREAD_CMD_EXIT:
        case THREAD_CMD_RESERVED:
            return true;
        default:
            return false;
    }
}

}  // namespace

void CWorkerLoop::OnCommandQueuedLocked(std::uint32_t command) {
    if (IsLoopCommand(command)) return;
    ++waiting_;
    doneEvent.Reset();
}

void CWorkerLoop::OnQueueClearedLocked() {
    // No pass runs (the thread starts or has ended) and none waits.
    waiting_ = 0;
    doneEvent.Set();
}

void CWorkerLoop::EndCommand() {
    std::lock_guard<std::recursive_mutex> lock(g_csThread());
    if (waiting_ == 0) doneEvent.Set();
}

void CWorkerLoop::BeginPass() {
    state = kWorkerRunning;
    breakEvent.Reset();
    abortEvent.Reset();
    doneEvent.Reset();
}

std::uint32_t CWorkerLoop::ThreadHandler() {
    for (;;) {
        std::uint32_t command = 0;
        GetCommand(command);
        if (!IsLoopCommand(command)) {
            std::lock_guard<std::recursive_mutex> lock(g_csThread());
            if (waiting_ > 0) --waiting_;
        }
        switch (command) {
            case THREAD_CMD_BIND:
                stopRequested_ = false;  // a new start of the thread
                if (!Bind()) return 0xFFFFFFFFu;
                break;
            case THREAD_CMD_PAUSE:
                if (state != kWorkerPaused) state = kWorkerPaused;
                break;
            case THREAD_CMD_RESUME:
                if (state == kWorkerPaused) state = kWorkerResumed;
                break;
            case THREAD_CMD_EXIT:
                OnExit();
                return 0;
            default: {
                // QUERY_STATE reads the state; NOP, RESERVED and the commands of other
                // workers are ignored; a pass asked for while paused is dropped.
                if (IsLoopCommand(command)) break;
                if (!IsPassCommand(command) || state == kWorkerPaused) {
                    EndCommand();
                    break;
                }
                BeginPass();
                PreparePass(command);
                if (stopRequested_) breakEvent.Set();
                const std::uint32_t result = RunPass(command);
                EndCommand();
                AfterPass(command, result);
                break;
            }
        }
    }
}
