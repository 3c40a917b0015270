#pragma once
// How many times a lost session may be renewed (a login again after a 401), counted per
// poll period rather than per commit run or by what the failures look like. CWebCloud keeps
// one under its lock; it is a plain value so that its rule can be tested alone.
//
// A cycle begins with the inventory's listing of the home folder (a poll) or a commit run,
// once a poll period has passed since the last cycle began, and takes in every call until
// the next one begins: the runs that local changes start within a poll period share it. A
// cycle renews a lost session at most once: a server that lets the first call after each
// login through and refuses the next gets at most one login again a poll period, however
// many runs local changes start. Without a period set, every listing begins a cycle, and so
// does every run that follows another run with no listing between them.
//
// A renewal whose reply named another home folder gave no session the cycle can use (a
// renewal never changes the home of a running cycle): the login is dropped and the
// inventory logs in and lists the home at once (or at its next poll); that cycle and the
// next one renew nothing: that login stands for their renewals.
#include <cstdint>

class RenewalAllowance {
public:
    // The poll period in milliseconds (0: none, see above).
    void SetPeriod(std::uint64_t periodMs) { periodMs_ = periodMs; }
    // The inventory's listing begins a cycle.
    void ListingBegins(std::uint64_t nowMs) {
        if (periodMs_ == 0 || nowMs - begunMs_ >= periodMs_) Begin(nowMs);
        runSinceListing_ = false;
    }
    // A commit run begins: a cycle of its own when the cycle began a poll period ago or more
    // (without a period: when a run came since the last listing).
    void RunBegins(std::uint64_t nowMs) {
        if (periodMs_ == 0 ? runSinceListing_ : nowMs - begunMs_ >= periodMs_) Begin(nowMs);
        runSinceListing_ = true;
    }
    // A renewal is about to begin: true (and counted) when the cycle has one left.
    bool Take() {
        if (left_ == 0) return false;
        --left_;
        return true;
    }
    // A renewal was refused for want of one left: true the first time in the cycle (the
    // hold is logged once).
    bool FirstHold() {
        if (holdTold_) return false;
        holdTold_ = true;
        return true;
    }
    // A renewal's reply named another home folder: this cycle (which the inventory's own
    // login at once falls in) and the next one renew nothing.
    void HomeRefused() {
        held_ = 1;
        left_ = 0;
    }
    int Left() const { return left_; }

private:
    void Begin(std::uint64_t nowMs) {
        begunMs_ = nowMs;
        holdTold_ = false;
        if (held_ > 0) {
            --held_;
            left_ = 0;
        } else {
            left_ = 1;
        }
    }

    std::uint64_t periodMs_ = 0;
    std::uint64_t begunMs_ = 0;
    int left_ = 1;
    int held_ = 0;  // cycles still to begin with no renewal
    bool holdTold_ = false;
    bool runSinceListing_ = false;
};
