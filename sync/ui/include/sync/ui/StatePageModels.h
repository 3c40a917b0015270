#pragma once
// What the running, finished and failed pages of the sync-details window show, free of
// any widget: their rows, status line, status icon, button text and status timers.
//
// A page model lives on the UI thread and owns a window of that thread's message loop.
// Opening registers the page with its feed list (sync/common/FeedLists.h) and takes the
// list's items in the same step; the feed's later changes wait in the page's inbox, and
// one posted message at a time tells the page to take the next slice of them, so no
// worker ever waits for the UI thread, the UI thread never waits for a worker's lock, and
// a burst of changes never keeps the UI thread from its other work for long: each turn of
// the loop handles at most kFeedSlice changes. The opening copy is turned into rows and
// shown in chunks by posted messages (no thread touches the rows); items that arrive
// meanwhile keep their place. Progress is coalesced: a row's text changes at most every
// kProgressPeriodMs.
//
// Each change costs O(1) or O(log rows), however many rows the page holds: the running
// page finds a row by its id (a binary search: ids grow) and keeps removed rows as gaps
// that a ranked index skips until they outnumber the others; the finished and failed
// pages add the newest row at the top of a double-ended queue. No row moves when others
// come or go. The view (PageView, the Qt table model) hears of changes in runs:
// consecutive rows inserted or removed at one place reach it as one notice, and a slice
// of more than kRunsPerSlice runs as one reset.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/msgloop/MessageLoop.h"
#include "sync/common/FeedLists.h"

class CLanguageIni;

// The size text of a row: GB, MB or KB with 5 significant digits, else the byte count.
std::u16string SizeText(std::int64_t size);
// The direction key of a row ("本地删除", "本地下载", "云端删除", "云端上传").
std::u16string_view DirectionKey(std::uint32_t bLocal, std::uint32_t bDelete);
// A path as the rows show it: UTF-8 to UTF-16 with '/' separators (every '\\' made '/').
std::u16string PathText(const std::string& utf8Path);

// The pages' work on their rows, counted so that tests can bound it whatever the machine's
// speed: every row moved or copied and every step taken to find a row or its place.
struct PageRowWork {
    static std::uint64_t Count() { return counter().load(std::memory_order_relaxed); }
    static void Reset() { counter().store(0, std::memory_order_relaxed); }
    static void Add(std::uint64_t steps = 1) { counter().fetch_add(steps, std::memory_order_relaxed); }

private:
    static std::atomic<std::uint64_t>& counter() {
        static std::atomic<std::uint64_t> count{0};
        return count;
    }
};

// A member of PageRow that counts the row's moves and copies in PageRowWork.
struct RowMoveCount {
    RowMoveCount() = default;
    RowMoveCount(const RowMoveCount&) noexcept { PageRowWork::Add(); }
    RowMoveCount(RowMoveCount&&) noexcept { PageRowWork::Add(); }
    RowMoveCount& operator=(const RowMoveCount&) noexcept {
        PageRowWork::Add();
        return *this;
    }
    RowMoveCount& operator=(RowMoveCount&&) noexcept {
        PageRowWork::Add();
        return *this;
    }
};

struct PageRow {
    std::int32_t rowId = 0;  // running page: the item's serial
    bool deletion = false;   // image 1 (a deletion), else image 0 (a transfer)
    bool local = false;      // toward the local side (the direction's key)
    bool transfer = true;    // false: no transfer (the sync folder itself, "/"), no image, size or direction
    std::u16string path, size, direction;
    std::u16string last;     // progress ("12.50 %") or the time
    std::u16string status;   // finished and failed pages: "成功" / "失败"
    std::u16string reason;   // failed page: why the item failed, in the user's language
    std::string reasonKey;   // ...and the key it was translated from, with its number
    std::int64_t reasonCode = 0;
    double percent = 0;
    RowMoveCount moves;
};

class PageView {
public:
    virtual ~PageView() = default;
    // Each notice comes after the change, with the rows as they stand after it.
    virtual void RowsInserted(int first, int count) = 0;
    virtual void RowsRemoved(int first, int count) = 0;
    virtual void RowChanged(int row) = 0;
    virtual void RowsReset() = 0;
    virtual void StatusChanged() = 0;
    // Every row's texts changed (a new language); the rows themselves stayed.
    virtual void TextsChanged() = 0;
};

// Counts of live rows by position, with the rank of a position and the position of a rank
// in O(log n) (a binary indexed tree). Each step taken counts in PageRowWork.
class RowRanks {
public:
    void Clear() { tree_.clear(); }
    std::size_t Size() const { return tree_.size(); }
    // Builds the tree over `live` (1 or 0 per position) in O(n).
    void Build(const std::vector<std::uint8_t>& live);
    // A new last position holding `value`.
    void Append(int value);
    void Add(std::size_t position, int delta);
    // Live rows in positions [0, end).
    std::size_t Prefix(std::size_t end) const;
    // The position of the live row of rank `rank` (0: the first); Size() when there is none.
    std::size_t Select(std::size_t rank) const;

private:
    std::vector<std::int32_t> tree_;  // tree_[i - 1] covers positions (i - lowbit(i), i]
};

// Shared by the three pages: the message window, the inbox of feed changes, the view and
// the notices on their way to it, the status.
class StatePageModel {
public:
    static constexpr int kFillChunk = 200;
    // Feed changes handled in one turn of the loop; the rest waits for the next turn.
    static constexpr std::size_t kFeedSlice = 256;
    // Runs of rows told to the view in one slice before it is told to read the rows afresh
    // instead (once, at the slice's end): a table view's own work for a removal grows with
    // its rows, so scattered removals from a long list are cheaper as one reset.
    static constexpr int kRunsPerSlice = 8;
    static constexpr std::uint32_t kWmFeed = plat::kWmApp + 0x70;  // changes wait in the inbox
    static constexpr std::uint32_t kWmFill = plat::kWmApp + 0x71;  // insert the next chunk

    explicit StatePageModel(CLanguageIni& language);
    virtual ~StatePageModel();
    StatePageModel(const StatePageModel&) = delete;
    StatePageModel& operator=(const StatePageModel&) = delete;

    void SetView(PageView* view) { view_ = view; }
    // Opens the page on the calling thread's message loop; Close (or the destructor)
    // unregisters it and drops what is still on its way.
    void Open();
    void Close();
    bool IsOpen() const { return window_ != plat::kNoWindow; }

    // The rows shown, top first.
    virtual int RowCount() const = 0;
    virtual const PageRow& Row(int index) const = 0;
    // Rows still to be inserted from the opening copy.
    virtual std::size_t PendingFill() const = 0;
    const std::u16string& StatusText() const { return statusText_; }
    int StatusIcon() const { return statusIcon_; }
    plat::WindowId Window() const { return window_; }
    CLanguageIni& Language() const { return language_; }
    // The language changed: every row, the button and the status line are written again
    // in the new language.
    void Retranslate();

protected:
    virtual void Register(std::shared_ptr<FeedSink> sink) = 0;
    virtual void Unregister() = 0;
    virtual void OnFeed(const FeedEvent& event) = 0;
    // After a slice of feed changes (the status line follows them once per slice).
    virtual void OnFeedHandled() {}
    virtual void OnTimer(std::uintptr_t id) {}
    virtual void OnOpened() {}
    virtual void OnFilled() {}
    // Shows up to `count` more rows of the opening copy at the bottom.
    virtual void FillRows(std::size_t count) = 0;
    // Forgets every row and the rest of the opening copy.
    virtual void DropRows() = 0;
    // Writes every row's language texts again.
    virtual void TranslateRows() = 0;
    virtual void OnRetranslated() = 0;

    void StartFill();
    // The view's notices: called before the row is inserted at `index` or the row at
    // `index` goes; consecutive ones at one place are told as one run.
    void NoteInsert(int index);
    void NoteRemove(int index);
    void NoteChanged(int index);
    // Tells the view the run it has not heard of yet.
    void FlushView();
    void ResetRows();
    void SetStatus(std::u16string text, int icon);
    void NotifyStatus();
    // A row text of the language file, looked up once per message handled (rows made in a
    // burst do not each read the file's state).
    const std::u16string& RowText(std::u16string_view key) const;

    PageView* view_ = nullptr;
    plat::WindowId window_ = plat::kNoWindow;
    std::u16string statusText_;
    int statusIcon_ = 0;
    CLanguageIni& language_;

private:
    // The feed's changes on their way from the reporting threads to the page.
    struct Inbox {
        std::mutex lock;
        std::deque<FeedEvent> events;
        bool woken = false;  // a kWmFeed is on its way
    };
    enum class Run : std::uint8_t { kNone, kInserted, kRemoved };

    plat::MsgResult Proc(plat::Message& message);
    void TakeFeed();
    void FillChunk();
    bool fillQueued_ = false;
    std::shared_ptr<Inbox> inbox_;
    Run run_ = Run::kNone;
    int runFirst_ = 0, runCount_ = 0;
    bool inSlice_ = false;
    int runsTold_ = 0;   // in this slice
    bool quiet_ = false;  // the view hears nothing more until the slice's reset
    mutable std::vector<std::pair<std::u16string, std::u16string>> rowTexts_;
};

// The running page: items being committed, their progress, the pause button.
class RunningPageModel final : public StatePageModel {
public:
    static constexpr std::uintptr_t kTimerAnimate = 100;  // 600 ms: the two icons in turn
    static constexpr std::uintptr_t kTimerIdle = 101;     // 1000 ms once: idle text and icon
    static constexpr std::uintptr_t kTimerPaused = 102;   // 1000 ms once: paused text and icon
    static constexpr std::uintptr_t kTimerProgress = 103; // the coalesced progress texts
    static constexpr std::uint32_t kProgressPeriodMs = 250;
    static constexpr int kIconFrame0 = 263, kIconFrame1 = 264, kIconIdle = 265, kIconPaused = 266;
    static constexpr int kIconWarning = 270;
    // The status line while the server refuses the login, and while a question waits
    // (keys of the language table).
    static constexpr const char16_t* kLoginRefusedLine =
        u"服务器拒绝登录。下次检查时将重新登录；如果一直如此，请在客户端重新登录。";
    static constexpr const char16_t* kQuestionWaitingLine = u"有一个问题等待您的回答";

    // Why the server cannot be reached: a key of the language table and the number for
    // its "%d". An empty key: the server answers.
    struct ServerTrouble {
        std::string reasonKey;
        std::int64_t code = 0;
        // The server answered but refuses the session (a login refused, or a lost session
        // renewed only at the next poll): the line says so, not that it cannot be reached.
        bool loginRefused = false;
    };

    struct Environment {
        std::function<bool()> paused;          // the main window's pause flag
        std::function<bool()> localScanning;   // the main window's local-scan flag
        std::function<void()> togglePause;     // the main window's pause/resume command
        // Whether the last cycle ended in step (nothing pending, nothing failed); empty:
        // always. The idle text says "in sync" only then.
        std::function<bool()> inStep = {};
        // Whether the server can be reached; empty: always.
        std::function<ServerTrouble()> serverTrouble = {};
        // Whether the program logs in again after the server lost the session; empty: never.
        std::function<bool()> loggingInAgain = {};
        // Whether the sync folder cannot be used (the tray says so); empty: never.
        std::function<bool()> folderUnusable = {};
        // Whether another item than the synchronised folder stands at its path; empty: never.
        std::function<bool()> folderReplaced = {};
        // Whether a question to the user waits for the answer (the tray says so); empty: never.
        std::function<bool()> questionWaiting = {};
    };
    RunningPageModel(CLanguageIni& language, Environment environment);
    ~RunningPageModel() override;

    // The pause button: its text, a click, and the refresh after a pause change.
    const std::u16string& ButtonText() const { return buttonText_; }
    void ClickPause();
    void UpdatePauseButton();
    // The program's state changed (the server's reach, a login again, a run's end): while
    // the pause does not show, the status line says it now (while items run: their count,
    // or that the program logs in again).
    void RefreshStatus();
    // The status timer that runs (0 when none).
    std::uintptr_t RunningTimer() const { return statusTimer_; }
    // The running items the page holds, shown or not yet.
    std::size_t ListCount() const { return liveCount_; }

    int RowCount() const override { return static_cast<int>(shownLive_); }
    const PageRow& Row(int index) const override;
    std::size_t PendingFill() const override { return liveCount_ - shownLive_; }

private:
    // One item in the order of its row id (row ids grow with every item the list adds, and
    // the page hears of them in that order); a removed item leaves a gap (not live) until
    // the gaps are swept out. A slot is small and its row lives apart, so neither growing
    // nor sweeping the slots moves a row.
    static constexpr std::uint32_t kNoRow = 0xFFFFFFFF;
    struct Slot {
        std::int32_t rowId = 0;
        std::uint32_t row = kNoRow;   // its row in rows_, once made
        std::int32_t copyIndex = -1;  // its item in the opening copy while its row is unmade
        bool live = true;
        bool dirty = false;  // progress waits to be written
    };

    void Register(std::shared_ptr<FeedSink> sink) override;
    void Unregister() override;
    void OnFeed(const FeedEvent& event) override;
    void OnFeedHandled() override;
    void OnTimer(std::uintptr_t id) override;
    void OnOpened() override;
    void FillRows(std::size_t count) override;
    void DropRows() override;
    void TranslateRows() override;
    void TranslateRow(PageRow& row) const;
    void OnRetranslated() override;
    // The slot of a live row id, or none (a binary search).
    Slot* Find(std::int64_t rowId, std::size_t* index = nullptr);
    // The row of a slot, made from the opening copy first when it is not made yet.
    PageRow& RowOf(Slot& slot);
    std::uint32_t StoreRow(PageRow row);
    void Add(const SyncDoingItem& item);
    void Remove(std::int64_t rowId);
    // Sweeps the gaps out once they outnumber the live rows (amortised O(1) per removal).
    void Compact();
    void StartStatusTimer(std::uintptr_t id);
    void KillStatusTimer();
    void WriteStatusLine();
    bool LoggingInAgain() const;
    // The status line while nothing runs (the idle timer's look): a login again, the
    // server that refuses the login or cannot be reached, a sync folder that cannot be
    // used, a question that waits, the local scan, the failed items, or in sync. The timer runs on while the program is not in step,
    // so the line follows its state.
    void IdleLook();
    void RefreshButton();
    PageRow MakeRow(const SyncDoingItem& item) const;
    void FlushProgress();

    Environment env_;
    std::u16string buttonText_;
    std::uintptr_t statusTimer_ = 0;
    unsigned frame_ = 0;
    std::vector<std::int32_t> dirty_;
    bool progressTimer_ = false;
    bool statusDue_ = false;  // the slice changed the count

    std::vector<Slot> slots_;          // by row id, oldest first
    std::deque<PageRow> rows_;         // the rows made, each in place until it goes
    std::vector<std::uint32_t> freeRows_;  // places in rows_ free for the next row
    RowRanks ranks_;                   // live slots by position
    std::vector<SyncDoingItem> copy_;  // the opening copy
    std::size_t shownEnd_ = 0;   // the slots below it are shown
    std::size_t shownLive_ = 0;  // ...and the live ones among them
    std::size_t liveCount_ = 0;
    std::size_t gaps_ = 0;
};

// The finished or the failed page: newest first, a count and a clear button.
class DonePageModel final : public StatePageModel {
public:
    static constexpr int kIconIdle = 265;
    static constexpr int kIconWarning = 270;  // the failed page while it lists failures
    DonePageModel(CLanguageIni& language, bool failed);
    ~DonePageModel() override;
    bool Failed() const { return failed_; }
    // The clear button: empties the list and the rows, and stops inserting the copy.
    void ClickClear();
    std::u16string ButtonText() const;

    int RowCount() const override { return static_cast<int>(rows_.size()); }
    const PageRow& Row(int index) const override { return rows_[static_cast<std::size_t>(index)]; }
    std::size_t PendingFill() const override { return copy_.size() - copyNext_; }

private:
    void Register(std::shared_ptr<FeedSink> sink) override;
    void Unregister() override;
    void OnFeed(const FeedEvent& event) override;
    void OnFeedHandled() override;
    void OnOpened() override;
    void FillRows(std::size_t count) override;
    void DropRows() override;
    void TranslateRows() override;
    void TranslateRow(PageRow& row) const;
    void OnRetranslated() override;
    void WriteStatusLine();
    PageRow MakeRow(const SyncDoneItem& item) const;

    bool failed_;
    bool statusDue_ = false;
    std::deque<PageRow> rows_;         // shown, newest first
    std::vector<SyncDoneItem> copy_;   // the opening copy, newest first
    std::size_t copyNext_ = 0;         // its first item not shown yet
};
