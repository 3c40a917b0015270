#pragma once
// One client program per user: the lock "Dravik_Client", a lock file both in the data
// folder (which every session of the user shares, whatever its runtime folder: the saved
// logins, the working folders) and in the runtime folder (the links to the sync program),
// each released by the system when the process ends, a crash included. A second start
// finds a lock held, tells the first copy to bring its window forward over the small
// local link "DravikClientRaise" (found only when both share a runtime folder) and ends. The first copy listens on that link on a
// thread of its own and reports each request through `onRaise` (called on that thread).
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/localpipe.h"
#include "platform/namedlock.h"

class ClientInstance {
public:
    static constexpr const char* kLockName = "Dravik_Client";
    static constexpr const char* kRaiseLink = "DravikClientRaise";

    enum class Claim { First, Second, Failed };

    ClientInstance() = default;
    // Stops listening and releases the lock.
    ~ClientInstance();
    ClientInstance(const ClientInstance&) = delete;
    ClientInstance& operator=(const ClientInstance&) = delete;

    // First: this copy holds both locks. Second: another copy runs (it was asked to come
    // forward). Failed: no usable runtime folder, or `dataFolder` (an existing folder of
    // this user) cannot hold the lock.
    Claim ClaimOrRaise(const std::string& dataFolder);
    // The first copy: listens for raise requests until Stop.
    bool Listen(std::function<void()> onRaise);
    void Stop();

private:
    // Runs on thread_ until a stop is asked of it (Stop, which joins it).
    void AcceptLoop(std::stop_token stop);
    plat::NamedLock dataLock_;
    plat::NamedLock lock_;
    plat::LocalPipeListener listener_;
    std::function<void()> onRaise_;
    std::jthread thread_;
};
