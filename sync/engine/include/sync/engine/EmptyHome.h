#pragma once
// The server's home listed empty against the synchronised state (ServerLoss::kEmptyHome,
// Reconcile.h), across the cycles of the program's runs. The first such listing is
// synchronised as at a first synchronisation (the local items go up again) where nobody
// can be asked; on a desktop the user is asked first whether the cloud was emptied on
// purpose. Either way the items the state held are never sent again in a loop:
//   kAsking    a question waits: the items of the state (`Held`) are neither deleted nor
//              uploaded, local changes of other items go on as usual;
//   kKeep      the user answered "Keep" (or a hold's window ended, below): the next
//              build puts them back;
//   kUploaded  they go up once. Until one of them has been sent (Sent: its upload or its
//              folder's creation reached the server, or may have) the put-back is still
//              due: a run cut short before it, or a listing of the still empty home, puts
//              them back again, and nobody is told again. Once one was sent, until a
//              listing shows one of them again (as held, or as they went up, with the
//              references the state has for them) they are held and the cycle does not
//              send them again. Only a listing the server was asked for after the first
//              send counts (Asking, Listed): one asked for before shows the home as it was
//              before the put-back, and the server tree a build finds without one is the
//              program's own picture of its uploads, which shows the put-back items
//              whatever the server keeps. An item of the state that was not put back (a
//              new local item that went up meanwhile) ends nothing either.
// A listing that shows one of the held items again ends it (in kAsking the items that
// went up meanwhile are the user's new ones and end nothing), and so does a listing of
// another home that holds items, unless that home was made anew soon after a put-back
// (below). A home named anew (listed empty, or holding none of the state's items: a
// new home often holds a welcome file) stands under the same guard as the emptied one:
// the items go up to it once, and a home named anew after it within the window below,
// while none of them was listed again, holds them.
// A home made anew soon after a put-back went up to another home (within kAnewWindowMs
// of that put-back, counted from it alone) is taken as the emptied home is: held where
// nobody can be asked, asked about on a desktop. So a server that names a new home at
// each login gets the items once, also when a listing showed them in between or the new
// homes hold a welcome file; a first put-back goes up as ever. Such a hold lasts until
// the window ends: then the items go up to the home listed at that time as at a first
// synchronisation, and so do they to a home made anew after the window, and the user is
// told (kPutBackAgain). A server that names a new home every few minutes gets the items
// once an hour, and holds nothing longer than that.
// The user is told of a put-back once until another folder or account (Reset): a later
// one goes without a word (kPutBack), also after a put-back that a listing showing the
// items ended before anything of it went up, or a login that ended it.
// A hold (a question that waits, or kUploaded once a build held the items) is a state of
// the cycle: nothing of the held items is committed in either direction (no upload, no
// download over them, no conflict copy, no delete; the user's new items go up as ever),
// and nothing the user does to them is forgotten. The saved state keeps the held items as
// the synchronised state held them (KeptState), so that every way the hold ends goes
// through one road: the home is listed anew and the cycle is built against that state.
// A newer listing merged into a held cycle that would end the hold ends nothing itself
// (See): the merge is refused, and the build from the new listing ends it. A login, a
// start and an answer build anew as well. After "Keep" the build is one against the state
// as far as the home holds the items unchanged (kPutBackKept): an edit goes up, a delete
// is carried out, and a name whose item the home holds in another version keeps the
// user's version, the home's kept beside it.
// For one home the items go up at most once until another folder or account (Reset):
// where nobody can be asked, the same home found empty again (a server that
// flaps) holds them; where the user can be asked, each emptying is asked about and
// nothing goes up before the answer.
// What must cross a restart (Memory: the homes put back to, the wall-clock time of the last
// put-back that went up, whether the user was told of a hold since) is handed to a keeper
// whenever it changes, which keeps it with the account's state; the application hands it
// back (Recall) at the account's first login in a run. After a restart the window runs on
// from the stored time as the wall clock reads it then; a stored time in the future, or
// one the window has passed, opens none (a home made anew then gets the items once more:
// never a hold without end, never more than one put-back an hour). As the saved state
// keeps the held items as synchronised (KeptState), with what went up meanwhile to the
// home they were held against, a restart meets them so and holds them again; the items
// sent meanwhile to another home are judged afresh. A question is not kept: a
// program that ends with a question open puts the items back at its next start, as one
// that cannot ask (the application tells the user so at that start).
//
// Threads: the reconciliation and commit-to-server threads judge listings under the tree
// lock; the main window answers, recalls and resets on its own thread. Every call takes
// the object's own lock; the keeper is called without it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
        kPutBack,    // the same, nobody is told again
        kPutBackKept,  // the put-back after the user's "Keep" (see above)
        kAsk,        // the state's items are held and the user is asked (once)
        kHold,       // the state's items are held, nobody is told again
        kPutBackAgain,  // as kPutBack, the window of the last put-back over: the user is told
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

    // A listing of the server is asked for: the number to hand to Listed when it is taken.
    std::uint64_t Asking();
    // A listing of the server was taken in (for a build or a merge): called before the
    // listing is judged, with the number Asking gave when it was asked for. Without one:
    // a listing asked for and taken now.
    void Listed(std::uint64_t asked);
    void Listed();
    // A call that may have placed the item at `path` on the server ended (its upload or
    // its folder's creation succeeded, or its reply could not be read). `path`: below the
    // sync folder, '/' separated, beginning with '/'; `folder`: the item is a folder.
    // Counts for an item of the put-back under way; while the items are held, another item
    // sent is held with them by the next home found empty or made anew.
    void Sent(const std::string& path, bool folder = false);
    // How long after a put-back went up a home made anew counts as made anew soon after
    // it (milliseconds of the caller's clock, and of the wall clock across a restart): a
    // real server names a new home rarely, one that names one at each login does so within
    // minutes.
    static constexpr std::uint64_t kAnewWindowMs = 60ull * 60 * 1000;
    // The most homes put back to that are kept (the latest ones).
    static constexpr std::size_t kKeptHomes = 64;

    // What the guard keeps across a restart, with the account's state.
    struct Memory {
        // The homes a put-back went up to, the latest last.
        std::vector<std::string> homes;
        // When the last put-back that went up was decided: milliseconds since 1970 UTC of
        // the wall clock (SetWallClock); 0 when none.
        std::int64_t putBackAt = 0;
        // The user was told of a hold since that put-back (TakeHoldNotice).
        bool holdTold = false;
        bool operator==(const Memory& other) const = default;
    };
    // The wall clock that stamps a put-back for the next run (milliseconds since 1970 UTC):
    // the system's unless set. Set before the guard is used.
    void SetWallClock(std::function<std::int64_t()> clock);
    // Called with the whole Memory each time it changes (a put-back's first send, a hold
    // told of, Reset), on the thread that changed it, one call at a
    // time, the last call with the latest Memory. Set before the guard is used.
    void SetKeeper(std::function<void(const Memory&)> keeper);
    Memory Remembered() const;
    // The first login of an account in a run: what the guard knew goes (as Reset, nothing
    // handed to the keeper), and it takes what was kept for this account and folder.
    void Recall(const Memory& memory);

    // Why a hold that stands where nobody was asked holds the items.
    enum class HeldFor : std::uint8_t {
        kNothing,       // none stands (or only until a listing judges a put-back that went up)
        kEmptiedAgain,  // a home lists none of the items after they went up: until one does
        kMadeAnewSoon,  // a home made anew soon after a put-back: until the window ends
    };
    struct HoldNotice {
        HeldFor why = HeldFor::kNothing;
        std::uint64_t items = 0;   // the held items, files and folders
        std::uint64_t leftMs = 0;  // kMadeAnewSoon: until the window ends (the caller's clock)
    };
    // What the hold that stands now holds, for telling the user: given once after each
    // put-back (a put-back after the window ended, already told of, does not count), also
    // across a restart; none while no such hold stands. `now`: the caller's clock.
    std::optional<HoldNotice> TakeHoldNotice(std::uint64_t now);
    // A hold where nobody was asked stands on a listing of the server (one TakeHoldNotice
    // tells of).
    bool HoldsUnasked() const;

    // A listing of the home (its root the home's reference) seen by a build or a merge at
    // `now` (the caller's clock, milliseconds); `state`: the synchronised state a build
    // judges it against (a merge has none). A merge's listing that ends a hold (or a "Keep"
    // that waits for its build) is told kEnded and ends nothing: the build ends it.
    Verdict See(const FileNode& listing, const FileNode* state, std::uint64_t now);
    // A build judged the listing kEmptyHome, or of a home named anew (`madeAnew`: listed
    // empty or holding none of the state's items), and See said kIdle or kPutBack, or
    // kHold in kUploaded (found empty again after the put-back); `state` is the
    // synchronised state the build would have used; `now` as for See. A home named anew is
    // asked about only when it was made anew soon after a put-back.
    Action OnEmptyHome(const FileNode& listing, const FileNode& state, bool madeAnew, std::uint64_t now);
    // The state's items while they are held (null when none are).
    std::shared_ptr<const FileNode> Held() const;
    // While the cycle holds the items, or the user's "Keep" waits for its build: the
    // synchronised state as the build that held them had it (its root's reference the
    // home it was made against); null otherwise. The saved state keeps the held items so,
    // whatever the cycle's records say of them meanwhile, and the build after "Keep"
    // judges against it.
    std::shared_ptr<const FileNode> KeptState() const;
    // What a question is about, counted by the build that asks it: the held items the
    // server lacks (no item of their kind under their names), the held files it holds
    // under the same names, how many of those in another version than the local one, and
    // the first of those (a path below the sync folder, '/' separated).
    struct Question {
        std::uint64_t lacking = 0;
        std::uint64_t sameNames = 0;
        std::uint64_t otherVersions = 0;
        std::string firstOtherVersion;
    };
    void SetQuestion(Question question);
    Question AskedAbout() const;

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
    // Another sync folder (or account): nothing stands, nothing was put back (the empty
    // Memory goes to the keeper). A new login (`keepPutBack`): nothing stands, but a
    // put-back that no listing has shown yet stays known, so that a server that names a
    // new, empty home at each login gets the items once, and so does the Memory.
    void Reset(bool keepPutBack = false);
    // The guard ends now (a question with nothing left to ask about); the homes the items
    // went up to stay known.
    void End();

private:
    void EndLocked();
    // The cycle holds the items, or a "Keep" waits for its build.
    bool HoldsLocked() const;
    Memory MemoryLocked() const;
    // Hands the latest Memory to the keeper; called without the lock.
    void KeepMemory();

    mutable std::mutex lock_;
    Mode mode_ = Mode::kNone;
    bool cycleHolds_ = false;
    std::string home_;
    // The items of the synchronised state when the home was first found empty (a copy:
    // the cycle's records of them change while they are held).
    std::shared_ptr<const FileNode> held_;
    // The put-back under way follows the user's "Keep".
    bool kept_ = false;
    // The synchronised state when the items were last held (KeptState).
    std::shared_ptr<const FileNode> keptState_;
    // The items sent while the items are held (Sent), held from the next emptying on.
    std::shared_ptr<FileNode> sentWhileHeld_;
    Question question_;
    std::function<std::int64_t()> wallClock_;
    std::function<void(const Memory&)> keeper_;
    // Held while the keeper is called.
    std::mutex keepLock_;
    // The homes the items went up to since the last Reset, the latest last (kKeptHomes).
    std::vector<std::string> putBackHomes_;
    // A put-back that no listing had shown when a login reset the guard.
    bool putBackUnlisted_ = false;
    // Whether the user was told of a put-back since another folder or account: kept
    // across a login, so that a home that flaps, or homes named anew one after the other,
    // are told of once.
    bool told_ = false;
    // The items of the last put-back (as the state held them before it), kept until a
    // listing shows one of them again or another folder or account.
    std::shared_ptr<const FileNode> putBack_;
    // The homes the put-back under way goes to, known as put back once one item is sent.
    std::vector<std::string> putBackTo_;
    // Whether an item of the last put-back was sent, and how many listings had been asked
    // for by then.
    bool sent_ = false;
    std::uint64_t sentAt_ = 0;
    // When the put-back under way was decided (the caller's clock, and the wall clock),
    // and whether it goes up because the window of the last one ended.
    std::uint64_t putBackDecidedAt_ = 0;
    std::int64_t putBackDecidedWall_ = 0;
    bool putBackIsAgain_ = false;
    // Whether a put-back went up since the last Reset, and when the window of a home made
    // anew soon after it ends (the caller's clock). Kept across a login and after the guard
    // ends.
    bool anewWindow_ = false;
    std::uint64_t anewWindowEnd_ = 0;
    // Memory: the wall-clock time of the last put-back that went up, and whether the user
    // was told of a hold since.
    std::int64_t putBackAtWall_ = 0;
    bool holdTold_ = false;
    // A put-back time recalled from an earlier run, turned into the window at the first
    // look at it (the caller's clock is known then).
    std::optional<std::int64_t> recalledPutBackAt_;
    // Why the hold that stands holds the items, and whether the window of a home made anew
    // soon ended while it held them (the next build puts them back).
    HeldFor holdFor_ = HeldFor::kNothing;
    bool putBackAgain_ = false;
    // The listings asked for so far, and the latest asked for among those taken in.
    std::uint64_t asked_ = 0;
    std::uint64_t lastListed_ = 0;

    // A put-back of the held items to `homes` starts, decided at `now` (`again`: the
    // window of the last one ended).
    void StartPutBackLocked(std::vector<std::string> homes, std::uint64_t now, bool again);
    // A home named anew at `now` was made anew soon after a put-back.
    bool MadeAnewSoonLocked(std::uint64_t now);
    // The items are held for a home made anew soon, and the window ended at `now`.
    bool AnewHoldOverLocked(std::uint64_t now);
    bool KnownHomeLocked(const std::string& home) const;
    // `home` becomes the latest home put back to (the oldest goes beyond kKeptHomes).
    void AddHomeLocked(const std::string& home);
    // A listing asked for after the first send of the put-back was taken in.
    bool ListedSinceSentLocked() const;
};
