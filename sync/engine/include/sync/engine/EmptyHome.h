#pragma once
// The server's home listed empty against the synchronised state (ServerLoss::kEmptyHome,
// Reconcile.h), across the cycles of one run of the program. The first such listing is
// synchronised as at a first synchronisation (the local items go up again) where nobody
// can be asked; on a desktop the user is asked first whether the cloud was emptied on
// purpose. Either way the items the state held are never sent again in a loop:
//   kAsking    a question waits: the items of the state (`Held`) are neither deleted nor
//              uploaded, local changes of other items go on as usual;
//   kKeep      the user answered "Keep": the next build puts them back;
//   kUploaded  they went up once: while the same home lists nothing they are held, and
//              the cycle does not send them again.
// A listing that shows items again ends it (in kAsking only one that lists one of the
// held items again: the items that went up meanwhile are the user's new ones), and so
// does a listing of another home. The state is kept in memory only: a program that ends
// with a question open puts the items back at its next start, as one that cannot ask.
//
// Threads: the reconciliation and commit-to-server threads judge listings under the tree
// lock; the main window answers and resets on its own thread. Every call takes the
// object's own lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/common/TreeNode.h"

class EmptyHomeGuard {
public:
    enum class Mode : std::uint8_t { kNone, kAsking, kKeep, kUploaded };
    // What a build does with a listing of the home found empty.
    enum class Action : std::uint8_t {
        kNone,       // the listing is taken as it is
        kUploadAll,  // a first synchronisation: the local items go up, the user is told
        kPutBack,    // the same after the user's "Keep" (nobody is told again)
        kAsk,        // the state's items are held and the user is asked (once)
        kHold,       // the state's items are held, nobody is told again
    };
    // What a listing means while the guard stands.
    enum class Verdict : std::uint8_t {
        kIdle,      // nothing stands
        kHold,      // the items stay held
        kPutBack,   // the user said "Keep": build as at a first synchronisation
        kEnded,     // the listing shows items again (or is of another home): it ended now
    };

    // The program can ask the user (a desktop shell): set once by the application.
    std::atomic<bool> canAsk{false};

    // A listing of the home (its root the home's reference) seen by a build or a merge.
    Verdict See(const FileNode& listing);
    // A build judged the listing kEmptyHome (and See said kIdle or kPutBack); `state` is
    // the synchronised state the build would have used.
    Action OnEmptyHome(const FileNode& listing, const FileNode& state);
    // The state's items while they are held (null when none are).
    std::shared_ptr<const FileNode> Held() const;

    Mode Current() const;
    // The cycle built last holds the items (a build with kAsk or kHold): steps that may
    // give them work take it again (Reconciler::KeepHeld), and the program is not in step.
    bool Holding() const;
    // Set by every build that sees the guard.
    void SetCycleHolds(bool holds);
    // The user's answers (main window). False when no question waits (it ended meanwhile).
    bool AnswerKeep();
    // "Remove": the held items' paths below the sync folder ('/' separated, beginning
    // with '/'), files first, then folders deepest first; the guard ends.
    bool AnswerRemove(std::vector<std::string>& paths);
    // A new login or another sync folder: nothing stands.
    void Reset();

private:
    void EndLocked();

    mutable std::mutex lock_;
    Mode mode_ = Mode::kNone;
    bool cycleHolds_ = false;
    std::string home_;
    // The items of the synchronised state when the home was first found empty (a copy:
    // the state is saved anew without them while they are held).
    std::shared_ptr<const FileNode> held_;
};
