#pragma once
// Spaces out the server rescans (log out, log in, list the home folder from scratch) that a
// listing the cycle cannot take asks for (another home folder, or the home empty). A server
// that answers so at every listing would otherwise get a login at every listing, and a
// server that is full only right after a login would get one at once after every run.
//
// The first rescan goes at once. After it, the next one waits at least `firstGapMs` (the
// poll period: the next poll lists the server anyway), and every further one twice as long
// as the last wait, up to `maxGapMs`. A rescan asked for earlier is not run: the cycle stays
// as it is until the next poll's listing, which asks again if it must. A listing the cycle
// took (a commit run's look, a run that had nothing to send) ends the back-off: the next
// rescan goes at once again. A login the user starts is never held back (Reset first).
//
// The main window owns one and calls it on its own thread; times are steady-clock
// milliseconds.
#include <algorithm>
#include <cstdint>
#include <optional>

class RescanPacer {
public:
    void SetGaps(std::uint64_t firstGapMs, std::uint64_t maxGapMs) {
        firstGapMs_ = firstGapMs;
        maxGapMs_ = std::max(firstGapMs, maxGapMs);
    }
    // True when a rescan asked for at `nowMs` may run now; it is then counted, and the gap
    // before the next one grows.
    bool Take(std::uint64_t nowMs) {
        if (last_ && nowMs - *last_ < gapMs_) return false;
        gapMs_ = last_ ? std::min(std::max(gapMs_, firstGapMs_) * 2, maxGapMs_) : firstGapMs_;
        last_ = nowMs;
        return true;
    }
    // How long from `nowMs` until a rescan may run (0: at once).
    std::uint64_t WaitLeft(std::uint64_t nowMs) const {
        if (!last_ || nowMs - *last_ >= gapMs_) return 0;
        return gapMs_ - (nowMs - *last_);
    }
    void Reset() {
        last_.reset();
        gapMs_ = 0;
    }

private:
    std::uint64_t firstGapMs_ = 0;
    std::uint64_t maxGapMs_ = 0;
    std::optional<std::uint64_t> last_;  // when the last rescan was let through
    std::uint64_t gapMs_ = 0;            // how long after it the next may run
};
