/*
 * Keeps one running copy per user. ClaimOrRaise tries a lock in the data folder and then a runtime
 * lock under the same name, and a copy that loses sends one byte over a local pipe. The copy that
 * holds both locks calls Listen, which opens that pipe and starts AcceptLoop on thread_; each
 * one-byte message calls onRaise_ on that thread. Stop ends the thread and closes the listener,
 * and the destructor calls Stop before it releases both locks.
 */
#include "client/app/ClientInstance.h"

ClientInstance::~ClientInstance() {
    Stop();
    lock_.Release();
    dataLock_.Release();
}

ClientInstance::Claim ClientInstance::ClaimOrRaise(const std::string& dataFolder) {
    using Result = plat::NamedLock::Result;
    const Result data = dataLock_.TryAcquireIn(dataFolder, kLockName);
    // The runtime lock is tried only while the data lock is held; a data lock held elsewhere makes
    // both results HeldElsewhere.
    const Result runtime = data == Result::Acquired ? lock_.TryAcquire(kLockName) : Result::HeldElsewhere;
    if (data == Result::Acquired && runtime == Result::Acquired) return Claim::First;
    // Any outcome but two acquired locks drops the data lock, so a copy that does not win keeps
    // neither lock.
    dataLock_.Release();
    if (data == Result::Failed || runtime == Result::Failed) return Claim::Failed;
    plat::LocalPipe link;
    // A connect that fails, for example because no copy listens in this runtime folder, still ends
    // in Second: the lock is held elsewhere, and only the raise is lost.
    if (plat::ConnectLocalPipe(plat::LocalPipePath(kRaiseLink), link, nullptr, 5000) == plat::PipeStatus::Ok)
        link.WriteByte(1);
    return Claim::Second;
}

bool ClientInstance::Listen(std::function<void()> onRaise) {
    if (thread_.joinable()) return true;
    onRaise_ = std::move(onRaise);
    if (!listener_.Listen(plat::LocalPipePath(kRaiseLink))) return false;
    thread_ = std::jthread([this](std::stop_token stop) { AcceptLoop(stop); });
    return true;
}

void ClientInstance::Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    listener_.Close();
}

void ClientInstance::AcceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        plat::LocalPipe link;
        // Short waits, so a stop is noticed within a quarter of a second.
        const plat::PipeStatus status = listener_.Accept(link, 250);
        if (status == plat::PipeStatus::Timeout) continue;
        if (status != plat::PipeStatus::Ok) return;  // the listener broke: no more raises
        char byte = 0;
        std::size_t received = 0;
        if (link.Read(&byte, 1, received, 1000) == plat::PipeStatus::Ok && received == 1 && onRaise_) onRaise_();
    }
}
