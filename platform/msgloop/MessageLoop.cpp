/*
 * A message loop per thread in the style of window messages. A process-wide registry maps each
 * window id to a record, and the record points weakly to the LoopCore of the loop that created it.
 * PostMessage, SendMessage and SetTimer find the loop through the registry, queue work under the
 * loop's mutex and wake the owner through both a condition variable and an eventfd, so a host loop
 * can poll WakeFd. The owner thread handles work in ProcessDue: sends first, then the posted
 * messages present when it started, then timers due by then. Run and RunModal alternate ProcessDue
 * with WaitLocked, and a clock tells its loops through listeners when it advances, so a manual
 * clock can drive timers.
 */
#include "platform/msgloop/MessageLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace plat {

// ---------------------------------------------------------------------------- clocks

MessageClock::~MessageClock() = default;

// Each listener gets the next id from nextId_, and that id is the key RemoveListener takes.
std::uint64_t MessageClock::AddListener(std::function<void()> onAdvanced) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t id = nextId_++;
    listeners_.emplace(id, std::move(onAdvanced));
    return id;
}

void MessageClock::RemoveListener(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(id);
}

void MessageClock::Advanced() {
    // Listeners run under the clock's lock so that a loop that removed itself is never
    // called afterwards; they only take their loop's lock, never this one.
    std::lock_guard<std::mutex> lock(mutex_);
    // For a loop this is the lambda made in the MessageLoop constructor, which calls
    // OnClockAdvanced on the thread that advanced the clock.
    for (auto& [id, listener] : listeners_) listener();
}

std::uint64_t SteadyMessageClock::NowMs() const {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Time moves only through Advance; the atomic lets any thread read it without the clock's lock.
std::uint64_t ManualMessageClock::NowMs() const { return now_.load(); }

void ManualMessageClock::Advance(std::uint64_t ms) {
    // Advanced follows the bump so that a loop woken by it already sees the new time. Example: a
    // timer due at 100 with now at 90; Advance(10) makes now 100, so OnClockAdvanced finds work
    // and signals.
    now_.fetch_add(ms);
    Advanced();
}

// ----------------------------------------------------------------------- loop state

namespace detail {

// Shared by the registry and by its loop's window map; `core` is weak, so a registry entry never
// keeps a destroyed loop alive, and FindLoop returns null once that loop is gone.
struct WindowRecord {
    WindowId id = kNoWindow;
    std::weak_ptr<LoopCore> core;
    WindowProc proc;                       // never changed after creation
    std::atomic<bool> destroying{false};   // kWmDestroy delivered (once)
};

// Held both by the sender and by the target loop's queue, so whichever finishes last frees it;
// `done` and `result` are written under the mutex the waiter uses (see Complete).
struct SendRecord {
    explicit SendRecord(Message m) : message(std::move(m)) {}
    Message message;
    MsgResult result = 0;
    std::atomic<bool> done{false};
    // The sender waits on its own loop's lock and condition when it owns a loop (so it
    // can handle messages sent to it meanwhile), else on the record's own.
    std::shared_ptr<LoopCore> senderLoop;
    std::mutex mutex;
    std::condition_variable condition;
};

// Lives on RunModal's stack while its pointer sits in LoopCore::frames; EndModal sets `ended` and
// `result` under the loop's lock.
struct ModalFrame {
    WindowId dialog = kNoWindow;
    bool ended = false;
    int result = kModalAborted;
};

// Times are in the loop clock's milliseconds; SetTimer keeps periodMs at least kMinimumTimerMs.
struct Timer {
    std::uint64_t periodMs = 0;
    std::uint64_t dueMs = 0;
};

using TimerMap = std::map<std::pair<WindowId, std::uintptr_t>, Timer>;

void Complete(SendRecord& send, MsgResult result);

// Shared so that a sender's wait, a Quit call and the clock listener can outlive the MessageLoop
// object; window records hold it only weakly.
struct LoopCore : std::enable_shared_from_this<LoopCore> {
    std::shared_ptr<MessageClock> clock;
    std::uint64_t clockListener = 0;
    std::thread::id owner;
    // Nonblocking eventfd whose counter mirrors `fdSignalled`: it is written once between drains,
    // not once per message.
    int eventFd = -1;
    MessageLoop::NestedRunner nestedRunner;  // used on the owner thread only

    // Everything below is guarded by `mutex`.
    mutable std::mutex mutex;
    std::condition_variable condition;
    bool fdSignalled = false;
    bool closed = false;
    bool quitting = false;
    int exitCode = 0;
    std::unordered_map<WindowId, std::shared_ptr<WindowRecord>> windows;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SendRecord>> sends;
    TimerMap timers;
    std::vector<ModalFrame*> frames;

    ~LoopCore() {
        if (eventFd >= 0) ::close(eventFd);
    }

    bool IsOwner() const { return std::this_thread::get_id() == owner; }

    // Only the first signal since the last drain writes; later ones return at once. A write error
    // other than EINTR is not retried, and the flag is still set.
    void SignalLocked() {
        if (fdSignalled) return;
        std::uint64_t one = 1;
        ssize_t n;
        do {
            n = ::write(eventFd, &one, sizeof one);
        } while (n < 0 && errno == EINTR);
        fdSignalled = true;
    }

    // One read resets the eventfd counter to zero; on a zero counter the nonblocking read fails at
    // once instead of waiting, and the flag is cleared either way.
    void DrainLocked() {
        std::uint64_t count;
        ssize_t n;
        do {
            n = ::read(eventFd, &count, sizeof count);
        } while (n < 0 && errno == EINTR);
        fdSignalled = false;
    }

    void WakeLocked() {
        SignalLocked();
        condition.notify_all();
    }

    // A linear scan, since the map is ordered by (window, id) and not by due time; of equal due
    // times the first key wins.
    TimerMap::iterator EarliestTimerLocked() {
        return std::min_element(timers.begin(), timers.end(), [](const auto& a, const auto& b) {
            return a.second.dueMs < b.second.dueMs;
        });
    }

    bool HasWorkLocked() {
        if (!sends.empty() || !posted.empty()) return true;
        auto next = EarliestTimerLocked();
        return next != timers.end() && next->second.dueMs <= clock->NowMs();
    }

    // Takes the loop mutex itself, so it must not be called while that mutex is held.
    std::shared_ptr<WindowRecord> AliveWindow(WindowId id) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = windows.find(id);
        return it == windows.end() ? nullptr : it->second;
    }

    void Deliver(Message& message) {
        // A message queued before its window was destroyed is dropped without a call.
        if (auto window = AliveWindow(message.window)) window->proc(message);
    }

    void HandleSend(const std::shared_ptr<SendRecord>& send) {
        // The sender is released even when the procedure throws.
        struct Completer {
            SendRecord& send;
            MsgResult result = 0;
            ~Completer() { Complete(send, result); }
        } completer{*send};
        // The result stays 0 when the window is gone by the time the send is handled.
        if (auto window = AliveWindow(send->message.window))
            completer.result = window->proc(send->message);
    }

    // Handles what is due; `stopLocked` (called with the lock held) ends it early.
    std::size_t ProcessDue(const std::function<bool()>* stopLocked) {
        // Sends are handled whenever queued. Posted messages are limited to those present at
        // entry, and timers to those due at `start`, so handlers that post again or timers
        // re-armed here cannot keep one call running. Example: 3 posted at entry and 2 posted by
        // their handlers gives 3 deliveries now, and the other 2 stay for the next call.
        std::unique_lock<std::mutex> lock(mutex);
        // Drained first, so a signal raised by any post made during the pass stays visible
        // afterwards.
        DrainLocked();
        std::size_t budget = posted.size();
        const std::uint64_t start = clock->NowMs();
        std::size_t handled = 0;
        while (!closed && !(stopLocked && (*stopLocked)())) {
            if (!sends.empty()) {
                std::shared_ptr<SendRecord> send = std::move(sends.front());
                sends.pop_front();
                lock.unlock();
                HandleSend(send);
            } else if (budget > 0 && !posted.empty()) {
                --budget;
                Message message = std::move(posted.front());
                posted.pop_front();
                lock.unlock();
                Deliver(message);
            } else {
                auto timer = EarliestTimerLocked();
                if (timer == timers.end() || timer->second.dueMs > start) break;
                // Re-armed before the procedure runs, so it may kill or re-arm it.
                timer->second.dueMs = clock->NowMs() + timer->second.periodMs;
                Message message{timer->first.first, kWmTimer, timer->first.second, 0, {}};
                lock.unlock();
                Deliver(message);
            }
            ++handled;
            lock.lock();
        }
        // Work left over (budgeted posts, timers due later than `start`, new sends) raises the
        // eventfd again, so a host polling WakeFd calls back.
        if (!closed && HasWorkLocked()) SignalLocked();
        return handled;
    }

    // Waits until there is work, the loop quits or `stopLocked` holds.
    void WaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>* stopLocked) {
        for (;;) {
            if (closed || quitting || !sends.empty() || !posted.empty()) return;
            if (stopLocked && (*stopLocked)()) return;
            auto next = EarliestTimerLocked();
            // With no timer, or a clock that does not follow real time, a timed wait would be
            // meaningless; the wait is then unbounded and is ended by a post, a send or
            // OnClockAdvanced. Spurious wakeups just go round the loop.
            if (next == timers.end() || !clock->FollowsRealTime()) {
                if (next != timers.end() && next->second.dueMs <= clock->NowMs()) return;
                condition.wait(lock);
                continue;
            }
            const std::uint64_t now = clock->NowMs();
            if (next->second.dueMs <= now) return;
            condition.wait_for(lock, std::chrono::milliseconds(next->second.dueMs - now));
        }
    }

    // Runs on the advancing thread under the clock's lock; the eventfd wakes host loops and the
    // notify wakes Run or RunModal waiting in WaitLocked.
    void OnClockAdvanced() {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return;
        if (HasWorkLocked()) SignalLocked();
        condition.notify_all();
    }

    // Pending sends are completed with 0 outside the lock; posted messages and timers stay queued.
    // Run clears `quitting` when it returns, so the loop can run again.
    void Quit(int code) {
        std::deque<std::shared_ptr<SendRecord>> released;
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
            exitCode = code;
            released.swap(sends);
            WakeLocked();
        }
        for (auto& send : released) Complete(*send, 0);
    }
};

namespace {

// Ids come from `next`, starting at 1 and growing by one with each CreateWindow, across all loops.
struct Registry {
    std::mutex mutex;
    std::unordered_map<WindowId, std::shared_ptr<WindowRecord>> windows;
    WindowId next = 1;
};

Registry& Windows() {
    static Registry* registry = new Registry;  // outlives every thread's last message
    return *registry;
}

std::shared_ptr<WindowRecord> FindRecord(WindowId id) {
    Registry& registry = Windows();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.windows.find(id);
    return it == registry.windows.end() ? nullptr : it->second;
}

void Unregister(WindowId id) {
    Registry& registry = Windows();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.windows.erase(id);
}

// The window's loop when the window is known (it may be destroyed by now).
std::shared_ptr<LoopCore> FindLoop(WindowId id, std::shared_ptr<WindowRecord>* record = nullptr) {
    // Null when the id is unknown or its loop's core is gone; `record` is filled only when the
    // loop is found.
    auto found = FindRecord(id);
    if (!found) return nullptr;
    auto core = found->core.lock();
    if (record) *record = std::move(found);
    return core;
}

// The first MessageLoop built on a thread becomes current there; later loops on the same thread do
// not replace it.
thread_local MessageLoop* tCurrentLoop = nullptr;
thread_local LoopCore* tCurrentCore = nullptr;

// A sender that owns a loop waits on that loop's condition and handles sends queued to it
// meanwhile; its posted messages and timers are not run during the wait. A sender without a loop
// waits on the record's own condition.
void WaitForReply(SendRecord& send) {
    if (LoopCore* mine = send.senderLoop.get()) {
        std::unique_lock<std::mutex> lock(mine->mutex);
        while (!send.done.load()) {
            if (!mine->sends.empty()) {
                std::shared_ptr<SendRecord> incoming = std::move(mine->sends.front());
                mine->sends.pop_front();
                lock.unlock();
                mine->HandleSend(incoming);
                lock.lock();
                continue;
            }
            mine->condition.wait(lock);
        }
        return;
    }
    std::unique_lock<std::mutex> lock(send.mutex);
    send.condition.wait(lock, [&] { return send.done.load(); });
}

}  // namespace

// Takes the same mutex and condition that WaitForReply waits on, so `done` cannot be set between
// the waiter's check and its wait.
void Complete(SendRecord& send, MsgResult result) {
    std::mutex& mutex = send.senderLoop ? send.senderLoop->mutex : send.mutex;
    std::condition_variable& condition =
        send.senderLoop ? send.senderLoop->condition : send.condition;
    {
        std::lock_guard<std::mutex> lock(mutex);
        send.result = result;
        send.done.store(true);
    }
    condition.notify_all();
}

}  // namespace detail

using detail::LoopCore;

// ------------------------------------------------------------------------ the loop

MessageLoop::MessageLoop(std::shared_ptr<MessageClock> clock)
    : core_(std::make_shared<LoopCore>()) {
    // With no clock given the loop follows the steady clock.
    core_->clock = clock ? std::move(clock) : std::make_shared<SteadyMessageClock>();
    core_->owner = std::this_thread::get_id();
    // Nonblocking, so DrainLocked never blocks on a zero counter; close-on-exec keeps it out of
    // started programs.
    core_->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (core_->eventFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    // The listener captures a weak pointer: a shared clock may outlive the loop, and once the core
    // is gone the listener does nothing.
    std::weak_ptr<LoopCore> weak = core_;
    core_->clockListener = core_->clock->AddListener([weak] {
        if (auto core = weak.lock()) core->OnClockAdvanced();
    });
    if (!detail::tCurrentLoop) {
        detail::tCurrentLoop = this;
        detail::tCurrentCore = core_.get();
    }
}

MessageLoop::~MessageLoop() {
    // Removed first, so no clock advance reaches this core while it is being taken apart.
    core_->clock->RemoveListener(core_->clockListener);
    std::unordered_map<WindowId, std::shared_ptr<detail::WindowRecord>> windows;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<detail::SendRecord>> sends;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Everything is moved out under the lock and released outside it; windows get no
        // kWmDestroy, and pending senders get 0.
        core_->closed = true;
        windows.swap(core_->windows);
        posted.swap(core_->posted);
        sends.swap(core_->sends);
        core_->timers.clear();
        core_->condition.notify_all();
    }
    for (auto& [id, record] : windows) detail::Unregister(id);
    for (auto& send : sends) detail::Complete(*send, 0);
    if (detail::tCurrentLoop == this) {
        detail::tCurrentLoop = nullptr;
        detail::tCurrentCore = nullptr;
    }
}

MessageLoop* MessageLoop::Current() { return detail::tCurrentLoop; }

bool MessageLoop::IsOwnerThread() const { return core_->IsOwner(); }

MessageClock& MessageLoop::Clock() const { return *core_->clock; }

WindowId MessageLoop::CreateWindow(WindowProc proc) {
    // The window is registered globally before it joins the loop's map; in between, a post or send
    // to its id fails because the loop does not list it yet.
    auto record = std::make_shared<detail::WindowRecord>();
    record->core = core_;
    record->proc = std::move(proc);
    {
        detail::Registry& registry = detail::Windows();
        std::lock_guard<std::mutex> lock(registry.mutex);
        record->id = registry.next++;
        registry.windows.emplace(record->id, record);
    }
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->windows.emplace(record->id, record);
    return record->id;
}

int MessageLoop::Run() {
    // Returns the code given to Quit; `quitting` is cleared so a later Run waits again.
    if (!core_->IsOwner()) throw std::logic_error("MessageLoop::Run off its owner thread");
    for (;;) {
        core_->ProcessDue(nullptr);
        std::unique_lock<std::mutex> lock(core_->mutex);
        if (core_->quitting || core_->closed) {
            core_->quitting = false;
            return core_->exitCode;
        }
        core_->WaitLocked(lock, nullptr);
    }
}

void MessageLoop::Quit(int exitCode) {
    // Held by the call: once Run sees the quit, the loop object may go away meanwhile.
    std::shared_ptr<LoopCore> core = core_;
    core->Quit(exitCode);
}

// kModalAborted when the dialog is not a window of this loop, the loop quits or closes, or the
// dialog is destroyed before EndModal; frames nest, and EndModal ends the innermost one of that
// dialog. A quit is left set, so an outer Run returns too.
int MessageLoop::RunModal(WindowId dialog) {
    if (!core_->IsOwner()) throw std::logic_error("MessageLoop::RunModal off its owner thread");
    LoopCore& core = *core_;
    detail::ModalFrame frame;
    frame.dialog = dialog;
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        if (core.closed || !core.windows.count(dialog)) return kModalAborted;
        core.frames.push_back(&frame);
    }
    // Removes the frame even when a procedure throws, so EndModal never writes to a frame whose
    // stack is gone.
    struct FrameGuard {
        LoopCore& core;
        detail::ModalFrame* frame;
        ~FrameGuard() {
            std::lock_guard<std::mutex> lock(core.mutex);
            core.frames.erase(std::find(core.frames.begin(), core.frames.end(), frame));
        }
    } guard{core, &frame};

    const std::function<bool()> finishedLocked = [&] {
        return frame.ended || core.quitting || core.closed || !core.windows.count(dialog);
    };
    // A host's own loop runs until the predicate holds; the predicate takes the loop lock itself,
    // as finishedLocked expects it held.
    if (NestedRunner runner = core.nestedRunner) {
        runner([&] {
            std::lock_guard<std::mutex> lock(core.mutex);
            return finishedLocked();
        });
    } else {
        std::unique_lock<std::mutex> lock(core.mutex);
        while (!finishedLocked()) {
            lock.unlock();
            core.ProcessDue(&finishedLocked);
            lock.lock();
            if (finishedLocked()) break;
            core.WaitLocked(lock, &finishedLocked);
        }
    }
    std::lock_guard<std::mutex> lock(core.mutex);
    // An ended frame gives its result even when the dialog was destroyed afterwards.
    return frame.ended ? frame.result : kModalAborted;
}

void MessageLoop::SetNestedRunner(NestedRunner runner) { core_->nestedRunner = std::move(runner); }

int MessageLoop::WakeFd() const { return core_->eventFd; }

// For a host loop's timeout: nullopt without timers, 0 when the earliest is overdue.
std::optional<std::uint64_t> MessageLoop::NextTimerDueMs() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto next = core_->EarliestTimerLocked();
    if (next == core_->timers.end()) return std::nullopt;
    const std::uint64_t now = core_->clock->NowMs();
    return next->second.dueMs > now ? next->second.dueMs - now : 0;
}

// For a host loop that polls WakeFd and calls this when it is readable.
std::size_t MessageLoop::ProcessDue() {
    if (!core_->IsOwner()) throw std::logic_error("MessageLoop::ProcessDue off its owner thread");
    return core_->ProcessDue(nullptr);
}

// ----------------------------------------------------------------- window functions

bool PostMessage(WindowId window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam, Payload payload) {
    // Declared before the lock: a dropped message (and its payload) is freed unlocked.
    Message posted{window, message, wParam, lParam, std::move(payload)};
    // Any thread may post; false when the window is unknown, destroyed or its loop is gone or
    // closing. A quitting loop still accepts posts, unlike SendMessage.
    auto core = detail::FindLoop(window);
    if (!core) return false;
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->closed || !core->windows.count(window)) return false;
    core->posted.push_back(std::move(posted));
    core->WakeLocked();
    return true;
}

MsgResult SendMessage(WindowId window, std::uint32_t message, std::uintptr_t wParam,
                      std::intptr_t lParam, Payload payload) {
    auto send = std::make_shared<detail::SendRecord>(
        Message{window, message, wParam, lParam, std::move(payload)});
    std::shared_ptr<detail::WindowRecord> record;
    auto core = detail::FindLoop(window, &record);
    if (!core) return 0;
    // On the owner thread the procedure is called directly and at once, ahead of anything queued.
    if (core->IsOwner()) {
        // The registry record may outlive the window's place in its loop, so the loop's own map
        // decides.
        if (!core->AliveWindow(window)) return 0;
        return record->proc(send->message);
    }
    // The caller's current loop goes with the send, so its thread keeps handling sends made to it
    // while it waits.
    if (detail::tCurrentCore) send->senderLoop = detail::tCurrentCore->shared_from_this();
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->closed || core->quitting || !core->windows.count(window)) return 0;
        core->sends.push_back(send);
        core->WakeLocked();
    }
    detail::WaitForReply(*send);
    // 0 also when the loop quit, closed or destroyed the window before handling the send, which a
    // caller cannot tell from a procedure returning 0.
    return send->result;
}

bool SetTimer(WindowId window, std::uintptr_t id, std::uint32_t periodMs) {
    auto core = detail::FindLoop(window);
    if (!core) return false;
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->closed || !core->windows.count(window)) return false;
    // A repeated (window, id) replaces the earlier timer. Example: periodMs 0 becomes
    // kMinimumTimerMs, first due that long after now.
    const std::uint64_t period = std::max(periodMs, kMinimumTimerMs);
    core->timers[{window, id}] = detail::Timer{period, core->clock->NowMs() + period};
    core->WakeLocked();  // a host loop re-reads NextTimerDueMs
    return true;
}

bool KillTimer(WindowId window, std::uintptr_t id) {
    auto core = detail::FindLoop(window);
    if (!core) return false;
    std::lock_guard<std::mutex> lock(core->mutex);
    // False when no such timer exists; a closed loop has none.
    if (!core->timers.erase({window, id})) return false;
    core->WakeLocked();
    return true;
}

std::optional<std::uint64_t> TimerDueInMs(WindowId window, std::uintptr_t id) {
    auto core = detail::FindLoop(window);
    if (!core) return std::nullopt;
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->closed) return std::nullopt;
    const auto timer = core->timers.find({window, id});
    if (timer == core->timers.end()) return std::nullopt;
    const std::uint64_t now = core->clock->NowMs();
    // 0 when the timer is overdue.
    return timer->second.dueMs > now ? timer->second.dueMs - now : 0;
}

bool IsWindow(WindowId window) {
    auto core = detail::FindLoop(window);
    if (!core) return false;
    std::lock_guard<std::mutex> lock(core->mutex);
    return !core->closed && core->windows.count(window) != 0;
}

bool DestroyWindow(WindowId window) {
    std::shared_ptr<detail::WindowRecord> record;
    auto core = detail::FindLoop(window, &record);
    if (!core || !core->AliveWindow(window)) return false;
    // kWmDestroy is delivered only on the owner thread and only once; from another thread the
    // window is removed without it.
    if (core->IsOwner() && !record->destroying.exchange(true)) {
        Message destroy{window, kWmDestroy, 0, 0, {}};
        record->proc(destroy);
    }
    std::deque<Message> dropped;  // freed after the lock is released
    std::vector<std::shared_ptr<detail::SendRecord>> released;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Gone already: the procedure destroyed its window itself while handling kWmDestroy.
        if (!core->windows.erase(window)) return true;
        // stable_partition keeps the order of the other windows' posted messages.
        auto keep = std::stable_partition(core->posted.begin(), core->posted.end(),
                                          [&](const Message& m) { return m.window != window; });
        std::move(keep, core->posted.end(), std::back_inserter(dropped));
        core->posted.erase(keep, core->posted.end());
        for (auto it = core->sends.begin(); it != core->sends.end();) {
            if ((*it)->message.window == window) {
                released.push_back(std::move(*it));
                it = core->sends.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = core->timers.begin(); it != core->timers.end();)
            it = it->first.first == window ? core->timers.erase(it) : std::next(it);
        core->WakeLocked();  // a modal run of the window ends
    }
    detail::Unregister(window);
    // Senders still waiting on this window are released with 0.
    for (auto& send : released) detail::Complete(*send, 0);
    return true;
}

// Any thread may end a modal run; the innermost frame of that dialog not yet ended is chosen, and
// false is returned when there is none.
bool EndModal(WindowId dialog, int result) {
    auto core = detail::FindLoop(dialog);
    if (!core) return false;
    std::lock_guard<std::mutex> lock(core->mutex);
    for (auto it = core->frames.rbegin(); it != core->frames.rend(); ++it) {
        if ((*it)->dialog == dialog && !(*it)->ended) {
            (*it)->ended = true;
            (*it)->result = result;
            core->WakeLocked();
            return true;
        }
    }
    return false;
}

}  // namespace plat
