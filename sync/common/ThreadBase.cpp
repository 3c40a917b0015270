/*
 * Runs a worker std::thread whose lifecycle, command queue and name registry are all guarded by
 * the one recursive mutex from g_csThread. Start resets the object, prepares the event, takes a
 * sync tag when useSyncTag is set, launches ThreadProc and queues BIND. The worker reads commands
 * through GetCommand, which blocks on hEvent while the queue is empty. Stop and StopAndWait put
 * EXIT at the front of the queue, call the OnStopRequested hook outside the lock, wait on ended_
 * and join. ThreadProc ends through OnThreadExit, which releases the tag and clears the queue
 * before ended_ is set.
 */
#include "sync/common/ThreadBase.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/text.h"
#include "sync/common/SyncLog.h"

// A function-local static is built on its first call, so the mutex exists before any static
// CThread can lock it.
std::recursive_mutex& g_csThread() {
    static std::recursive_mutex lock;
    return lock;
}

// One entry of the synchronisation-tag registry: how many started workers of that name
// there are.
struct SyncTagEntry {
    std::u16string name;
    std::uint32_t refCount = 0;
};

namespace {

// Guarded by g_csThread. Workers hold their entry itself, so an entry freed at program
// end and a newer one of the same name never mix.
std::vector<std::shared_ptr<SyncTagEntry>>& SyncTags() {
    static std::vector<std::shared_ptr<SyncTagEntry>> tags;
    return tags;
}

// This is a linear search by exact name. The returned shared_ptr keeps the entry alive even if the
// registry drops it afterwards.
std::shared_ptr<SyncTagEntry> FindTag(const std::u16string& name) {
    for (const auto& e : SyncTags()) {
        if (e->name == name) return e;
    }
    return nullptr;
}

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

CThreadException::CThreadException(CThread* t, std::u16string m, std::uint32_t ty)
    : thread(t), message(std::move(m)), type(ty), utf8_(plat::ToUtf8(message)) {}

// The message is truncated to size-1 units and always terminated; for example, size 4 and "abcdef"
// give "abc". helpContext is zeroed even when the call fails.
bool CThreadException::GetErrorMessage(char16_t* buffer, std::uint32_t size, std::uint32_t* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;
    if (buffer == nullptr || size == 0) return false;
    const std::size_t n = std::min<std::size_t>(message.size(), size - 1);
    std::copy_n(message.data(), n, buffer);
    buffer[n] = u'\0';
    return true;
}

CThread::CThread(void* p1, void* p2) : param1(p1), param2(p2) {}

// The worker is stopped first, so it can no longer touch the tag or the queue while they are
// released here.
CThread::~CThread() {
    StopAndWait();
    Guard lock(g_csThread());
    ReleaseTagLocked();
    commands.clear();
}

void CThread::Start() {
    Guard lock(g_csThread());
    if (alive_) throw CThreadException(this, u"Thread is already started!", CThreadException::kAlreadyStarted);
    JoinThread();  // a thread that ended on its own
    ResetLocked();
    // The event is created on the first start and reused afterwards. Reset drops a signal left
    // over from an earlier run.
    if (hasEvent != 0 && !hEvent) hEvent = std::make_unique<plat::Event>(false, false);
    if (hEvent) hEvent->Reset();
    // The tag is counted before the thread runs, so SyncTagRefCount includes the worker as soon as
    // Start returns.
    if (useSyncTag != 0) AcquireTagLocked();
    alive_ = true;
    ended_.Reset();
    state = kWorkerStarted;
    try {
        thread_ = std::thread(&CThread::ThreadProc, this);
    } catch (const std::system_error& e) {
        // The start is undone: ended_ is set so that waiters are not blocked, and ResetLocked
        // gives the tag back.
        alive_ = false;
        ended_.Set();
        ResetLocked();
        throw CThreadException(this, GetSystemErrorText(static_cast<std::uint32_t>(e.code().value())),
                               CThreadException::kCreateFailed);
    }
    // The thread cannot read its queue before the lock is left, so BIND comes first.
    std::u16string error;
    PostCommandLocked(THREAD_CMD_BIND, error);
}

// This gives the worker up to 1000 ms to end. If it is still alive, the result is false with
// kThreadStillActive and the thread is not joined. The lock is released during the wait so that
// OnThreadExit can take it.
bool CThread::Stop(std::uint32_t& code) {
    bool onOwnThread;
    {
        Guard lock(g_csThread());
        // On the worker's own thread there is no wait, so alive_ is still set and Stop returns
        // false.
        onOwnThread = thread_.get_id() == std::this_thread::get_id();
        if (!alive_) {
            JoinThread();
            ResetLocked();
            code = exitCode;
            return true;
        }
        RequestExitLocked();
    }
    OnStopRequested();
    if (!onOwnThread) ended_.Wait(1000);
    Guard lock(g_csThread());
    if (alive_) {
        exitCode = kThreadStillActive;
        code = kThreadStillActive;
        return false;
    }
    JoinThread();
    code = exitCode;
    return true;
}

// Unlike Stop, this waits without a time limit and then joins.
void CThread::StopAndWait() {
    bool wasAlive;
    bool onOwnThread;
    {
        Guard lock(g_csThread());
        onOwnThread = thread_.get_id() == std::this_thread::get_id();
        wasAlive = alive_;
        if (wasAlive) RequestExitLocked();
    }
    if (wasAlive) OnStopRequested();
    if (!onOwnThread) ended_.Wait(plat::kInfinite);
    Guard lock(g_csThread());
    JoinThread();
}

// Reading the state of a live worker also overwrites exitCode.
bool CThread::IsAlive() {
    Guard lock(g_csThread());
    if (alive_) exitCode = kThreadStillActive;
    return alive_;
}

void CThread::PostCommand(std::uint32_t command) {
    Guard lock(g_csThread());
    if (!alive_) return;  // no thread: the command is dropped
    std::u16string error;
    if (!PostCommandLocked(command, error)) {
        throw CThreadException(this, error, CThreadException::kPostFailed);
    }
}

// Posting reports success but keeps nothing when there is no event or the command is 0. A command
// equal to the last one queued is merged: for a queue [5], posting 5 leaves [5] and the hook is
// not called. The result is true on every path.
bool CThread::PostCommandLocked(std::uint32_t command, std::u16string& error) {
    error.clear();
    if (hasEvent == 0 || !hEvent || command == 0) return true;
    if (!commands.empty() && commands.back() == command) return true;
    commands.push_back(command);
    OnCommandQueuedLocked(command);
    hEvent->Set();
    return true;
}

// The lock is held only to pop a command. The wait happens outside the lock, so posters can push
// meanwhile. A failed wait yields QUERY_STATE instead of blocking forever.
void CThread::GetCommand(std::uint32_t& command) {
    if (hasEvent == 0 || !hEvent) {
        command = 0;
        return;
    }
    for (;;) {
        {
            Guard lock(g_csThread());
            if (!commands.empty()) {
                command = commands.front();
                commands.pop_front();
                return;
            }
        }
        if (!hEvent->Wait(plat::kInfinite)) {
            command = THREAD_CMD_QUERY_STATE;
            return;
        }
    }
}

std::u16string CThread::GetSystemErrorText(std::uint32_t code) {
    return plat::ToUtf16(std::system_category().message(static_cast<int>(code)));
}

// After this call, SyncTagRefCount reports 0 for every name even while workers still hold entries.
// A later acquire of the same name creates a fresh entry.
void CThread::FreeSyncTags() {
    Guard lock(g_csThread());
    SyncTags().clear();
}

std::uint32_t CThread::SyncTagRefCount(const std::u16string& tagName) {
    Guard lock(g_csThread());
    const auto entry = FindTag(tagName);
    return entry ? entry->refCount : 0;
}

void CThread::ThreadProc() {
    // This value stays as the exit code when ThreadHandler throws.
    std::uint32_t code = 0xFFFFFFFFu;
    try {
        code = ThreadHandler();
    } catch (const std::exception& e) {
        SyncLog().fatal(std::string("Worker thread ended by an exception: ") + e.what());
    } catch (...) {
        SyncLog().fatal("Worker thread ended by an unknown exception");
    }
    // OnThreadExit runs before ended_ is set, so a waiter that wakes up already sees alive_ false
    // and the final exitCode.
    OnThreadExit(code);
    // Whoever waits for the end joins the thread before the object goes away.
    ended_.Set();
}

void CThread::OnThreadExit(std::uint32_t code) {
    Guard lock(g_csThread());
    ReleaseTagLocked();
    alive_ = false;
    state = kWorkerIdle;
    commands.clear();
    OnQueueClearedLocked();
    exitCode = code;
}

bool CThread::RequestExitLocked() {
    // EXIT goes to the front, ahead of queued passes, and is not pushed again if it is already
    // first.
    if (commands.empty() || commands.front() != THREAD_CMD_EXIT) commands.push_front(THREAD_CMD_EXIT);
    if (hEvent) hEvent->Set();
    return true;
}

void CThread::JoinThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // a worker cannot wait for itself
        return;
    }
    thread_.join();
}

void CThread::ResetLocked() {
    state = kWorkerIdle;
    commands.clear();
    OnQueueClearedLocked();
    ReleaseTagLocked();
}

void CThread::AcquireTagLocked() {
    // Holding a tag makes a repeated acquire a no-op, so a worker counts at most once. A new name
    // is registered with a count of 0 and then raised to 1.
    if (syncTag_) return;
    auto entry = FindTag(name);
    if (!entry) {
        entry = std::make_shared<SyncTagEntry>(SyncTagEntry{name, 0});
        SyncTags().push_back(entry);
    }
    ++entry->refCount;
    syncTag_ = std::move(entry);
}

void CThread::ReleaseTagLocked() {
    if (!syncTag_) return;
    // The member is emptied first, so a second release does nothing. The entry leaves the registry
    // only when its count falls to zero.
    const std::shared_ptr<SyncTagEntry> entry = std::move(syncTag_);
    syncTag_.reset();
    if (--entry->refCount != 0) return;
    auto& tags = SyncTags();
    tags.erase(std::remove(tags.begin(), tags.end(), entry), tags.end());
}
