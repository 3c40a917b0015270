#pragma once
// How many times a lost session may be renewed (a login again after a 401), counted per
// cycle of calls rather than by what the failures look like. CWebCloud keeps one under its
// lock; it is a plain value so that its rule can be tested alone.
//
// A cycle begins with the inventory's listing of the home folder and takes in the commit
// run that follows it; a commit run that follows another run with no listing between them
// (a local change started it) begins a cycle of its own. A cycle renews a lost session at
// most once: a server that lets the first call after each login through and refuses the
// next gets one login a cycle, not one a call.
//
// A renewal whose reply named another home folder gave no session the cycle can use (a
// renewal never changes the home of a running cycle): the login is dropped, the inventory
// logs in at its next poll, and that login is the next cycle's one: the cycle it begins
// renews nothing.
class RenewalAllowance {
public:
    // The inventory's listing begins a cycle.
    void ListingBegins() {
        left_ = homeRefused_ ? 0 : 1;
        homeRefused_ = false;
        runSinceListing_ = false;
    }
    // A commit run begins: a cycle of its own when a run came since the last listing.
    void RunBegins() {
        if (runSinceListing_) left_ = homeRefused_ ? 0 : 1;
        runSinceListing_ = true;
    }
    // A renewal is about to begin: true (and counted) when the cycle has one left.
    bool Take() {
        if (left_ == 0) return false;
        --left_;
        return true;
    }
    // A renewal's reply named another home folder: the next cycle renews nothing.
    void HomeRefused() {
        homeRefused_ = true;
        left_ = 0;
    }
    int Left() const { return left_; }

private:
    int left_ = 1;
    bool homeRefused_ = false;
    bool runSinceListing_ = false;
};
