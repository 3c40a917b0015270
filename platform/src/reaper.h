#pragma once
// The set of children handed over by ReapLater (platform/process.h): started without
// detach, no longer waited for by anyone, reaped by one thread as each ends so that none
// is left a zombie. Add may be called from any thread; the thread starts with the first
// child. It sleeps in poll on a descriptor per child (pidfd) and a wake-up descriptor;
// where a child has no pidfd it looks again every 50 ms. At process exit the thread is
// stopped and joined; a child still running then is left to the system, which reaps it
// once this process is gone.
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class Reaper {
public:
    // The one set of the process.
    static Reaper& Instance();

    // Takes the child `pid` into the set (nothing once the set is stopping).
    void Add(int pid);

    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

private:
    struct Child {
        int pid = 0;
        int pidfd = -1;
    };

    Reaper();
    void Wake();
    void Run();

    std::mutex lock_;
    std::vector<Child> added_;  // guarded by lock_: children the thread has not taken yet
    bool stop_ = false;         // guarded by lock_
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace plat
