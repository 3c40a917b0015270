#include "sync/ui/StatePageModels.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <optional>
#include <sstream>

#include "platform/text.h"
#include "sync/ui/LanguageIni.h"

std::u16string SizeText(std::int64_t size) {
    std::ostringstream text;
    text << std::setprecision(5);
    constexpr std::int64_t kGB = std::int64_t{1} << 30, kMB = std::int64_t{1} << 20, kKB = 1024;
    if (size >= kGB) text << static_cast<double>(size) * (1.0 / static_cast<double>(kGB)) << " GB";
    else if (size >= kMB) text << static_cast<double>(size) * (1.0 / static_cast<double>(kMB)) << " MB";
    else if (size >= kKB) text << static_cast<double>(size) * (1.0 / static_cast<double>(kKB)) << " KB";
    else text << size << " B";
    return plat::ToUtf16(text.str());
}

std::u16string_view DirectionKey(std::uint32_t bLocal, std::uint32_t bDelete) {
    if (bLocal && bDelete) return u"本地删除";
    if (bLocal) return u"本地下载";
    if (bDelete) return u"云端删除";
    return u"云端上传";
}

std::u16string PathText(const std::string& utf8Path) {
    // A record path ('\\' separators, one leading) is shown with those of this system; a
    // path with '/' separators keeps a '\\', which is then part of a name.
    std::u16string path = plat::ToUtf16(utf8Path);
    if (!path.empty() && path.front() == u'\\') std::replace(path.begin(), path.end(), u'\\', u'/');
    return path;
}

namespace {

// A local name the program cannot synchronise, as the scan files it, and the reasons that
// say why from the name itself.
constexpr const char* kNameUnsyncableKey = "名称无法同步";
constexpr const char* kRefusedCharacterKey = "服务器名称不能含有“%s”";
constexpr const char* kNotUtf8Key = "服务器名称必须是 UTF-8 文本";

// The first character of `name` that names on the server cannot hold ('\\', '/' or a
// control character; each is one byte in UTF-8), as its code.
std::optional<std::int64_t> RefusedCharacterOf(std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' || byte == '/' || byte < 0x20 || byte == 0x7F) return byte;
    }
    return std::nullopt;
}

// How a refused character is shown: itself when it can be seen, else its code ("U+0009").
std::u16string CharacterText(std::int64_t code) {
    if (code > 0x20 && code != 0x7F) return std::u16string(1, static_cast<char16_t>(code));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
    return plat::ToUtf16(buffer);
}

std::u16string PercentText(double percent) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0.2f %%", percent);
    return plat::ToUtf16(buffer);
}

}  // namespace

// ================================================================= row ranks

void RowRanks::Build(const std::vector<std::uint8_t>& live) {
    const std::size_t n = live.size();
    tree_.assign(n, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        tree_[i - 1] += live[i - 1];
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= n) tree_[parent - 1] += tree_[i - 1];
    }
    PageRowWork::Add(n);
}

void RowRanks::Append(int value) {
    const std::size_t i = tree_.size() + 1;
    const std::size_t low = i & (~i + 1);
    // The new node covers (i - low, i]: the value and the positions before it in that span.
    tree_.push_back(static_cast<std::int32_t>(value + Prefix(i - 1) - Prefix(i - low)));
}

void RowRanks::Add(std::size_t position, int delta) {
    for (std::size_t i = position + 1; i <= tree_.size(); i += i & (~i + 1)) {
        tree_[i - 1] += delta;
        PageRowWork::Add();
    }
}

std::size_t RowRanks::Prefix(std::size_t end) const {
    std::size_t sum = 0;
    for (std::size_t i = std::min(end, tree_.size()); i > 0; i -= i & (~i + 1)) {
        sum += static_cast<std::size_t>(tree_[i - 1]);
        PageRowWork::Add();
    }
    return sum;
}

std::size_t RowRanks::Select(std::size_t rank) const {
    std::size_t step = 1;
    while (step * 2 <= tree_.size()) step *= 2;
    std::size_t position = 0;  // the positions [0, position) hold at most `rank` live rows
    for (; step > 0; step /= 2) {
        PageRowWork::Add();
        if (position + step <= tree_.size() && static_cast<std::size_t>(tree_[position + step - 1]) <= rank) {
            position += step;
            rank -= static_cast<std::size_t>(tree_[position - 1]);
        }
    }
    return position;
}

// ================================================================= shared

StatePageModel::StatePageModel(CLanguageIni& language) : language_(language) {}

StatePageModel::~StatePageModel() { Close(); }

void StatePageModel::Open() {
    if (IsOpen()) return;
    plat::MessageLoop* loop = plat::MessageLoop::Current();
    if (loop == nullptr) return;
    window_ = loop->CreateWindow([this](plat::Message& message) { return Proc(message); });
    const plat::WindowId window = window_;
    // A fresh inbox: what a list still hands to the last one goes nowhere.
    auto inbox = std::make_shared<Inbox>();
    inbox_ = inbox;
    auto sink = std::make_shared<FeedSink>([window, inbox](const FeedEvent& event) {
        std::lock_guard<std::mutex> hold(inbox->lock);
        inbox->events.push_back(event);
        if (!inbox->woken) inbox->woken = plat::PostMessage(window, kWmFeed);
    });
    DropRows();
    run_ = Run::kNone;
    Register(std::move(sink));
    if (view_) view_->RowsReset();
    StartFill();
    OnOpened();
}

void StatePageModel::Close() {
    if (!IsOpen()) return;
    // Unregistering first: what the list delivers later goes to a window that is gone.
    Unregister();
    const plat::WindowId window = window_;
    window_ = plat::kNoWindow;
    plat::DestroyWindow(window);
    inbox_.reset();
    fillQueued_ = false;
}

plat::MsgResult StatePageModel::Proc(plat::Message& message) {
    rowTexts_.clear();
    switch (message.message) {
        case kWmFeed: TakeFeed(); break;
        case kWmFill:
            fillQueued_ = false;
            FillChunk();
            break;
        case plat::kWmTimer: OnTimer(message.wParam); break;
        default: break;
    }
    return 0;
}

void StatePageModel::TakeFeed() {
    if (!inbox_) return;
    // One slice per turn of the loop; the rest is asked for again behind what else waits.
    std::vector<FeedEvent> slice;
    {
        std::lock_guard<std::mutex> hold(inbox_->lock);
        const std::size_t count = std::min(kFeedSlice, inbox_->events.size());
        slice.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            slice.push_back(std::move(inbox_->events.front()));
            inbox_->events.pop_front();
        }
        inbox_->woken = !inbox_->events.empty() && plat::PostMessage(window_, kWmFeed);
    }
    if (slice.empty()) return;
    inSlice_ = true;
    runsTold_ = 0;
    for (const FeedEvent& event : slice) OnFeed(event);
    FlushView();
    inSlice_ = false;
    if (quiet_) {
        quiet_ = false;
        if (view_) view_->RowsReset();
    }
    OnFeedHandled();
}

void StatePageModel::StartFill() {
    if (PendingFill() == 0 || fillQueued_ || !IsOpen()) return;
    fillQueued_ = plat::PostMessage(window_, kWmFill);
}

void StatePageModel::FillChunk() {
    if (PendingFill() == 0) return;
    FlushView();
    const int before = RowCount();
    FillRows(kFillChunk);
    const int after = RowCount();
    if (after > before && view_) view_->RowsInserted(before, after - before);
    if (PendingFill() > 0) StartFill();
    else OnFilled();
}

void StatePageModel::NoteInsert(int index) {
    if (!view_ || quiet_) return;
    // The rows inserted so far stand at [runFirst_, runFirst_ + runCount_): one more inside
    // or at either end of them keeps the run whole.
    if (run_ == Run::kInserted && index >= runFirst_ && index <= runFirst_ + runCount_) {
        ++runCount_;
        return;
    }
    FlushView();
    run_ = Run::kInserted;
    runFirst_ = index;
    runCount_ = 1;
}

void StatePageModel::NoteRemove(int index) {
    if (!view_ || quiet_) return;
    // The rows removed so far stood at [runFirst_, runFirst_ + runCount_): the row now at
    // runFirst_ followed them, the one just above them preceded them.
    if (run_ == Run::kRemoved && (index == runFirst_ || index + 1 == runFirst_)) {
        if (index + 1 == runFirst_) runFirst_ = index;
        ++runCount_;
        return;
    }
    FlushView();
    run_ = Run::kRemoved;
    runFirst_ = index;
    runCount_ = 1;
}

void StatePageModel::NoteChanged(int index) {
    if (!view_ || quiet_) return;
    FlushView();
    view_->RowChanged(index);
}

void StatePageModel::FlushView() {
    const Run run = run_;
    run_ = Run::kNone;
    if (!view_ || run == Run::kNone || quiet_) return;
    if (inSlice_ && ++runsTold_ > kRunsPerSlice) {
        // This run and the rest of the slice reach the view as one reset at its end.
        quiet_ = true;
        return;
    }
    if (run == Run::kInserted) view_->RowsInserted(runFirst_, runCount_);
    else view_->RowsRemoved(runFirst_, runCount_);
}

void StatePageModel::ResetRows() {
    DropRows();
    run_ = Run::kNone;
    quiet_ = false;
    runsTold_ = 0;
    if (view_) view_->RowsReset();
}

const std::u16string& StatePageModel::RowText(std::u16string_view key) const {
    for (const auto& [known, text] : rowTexts_) {
        if (known == key) return text;
    }
    return rowTexts_.emplace_back(std::u16string(key), language_.GetString(key)).second;
}

void StatePageModel::SetStatus(std::u16string text, int icon) {
    statusText_ = std::move(text);
    if (icon != 0) statusIcon_ = icon;
    NotifyStatus();
}

void StatePageModel::NotifyStatus() {
    if (view_) view_->StatusChanged();
}

void StatePageModel::Retranslate() {
    rowTexts_.clear();
    FlushView();
    TranslateRows();
    if (view_) view_->TextsChanged();
    OnRetranslated();
}

// ================================================================= running page

RunningPageModel::RunningPageModel(CLanguageIni& language, Environment environment)
    : StatePageModel(language), env_(std::move(environment)) {
    statusIcon_ = kIconIdle;
}

RunningPageModel::~RunningPageModel() { Close(); }

void RunningPageModel::Register(std::shared_ptr<FeedSink> sink) {
    // The rows of the copy are made as the fill shows them; each item has its slot at
    // once, so its progress and removal find it.
    copy_ = CStateDoingPage::OpenPage(std::move(sink));
    slots_.resize(copy_.size());
    for (std::size_t i = 0; i < copy_.size(); ++i) {
        slots_[i].rowId = copy_[i].rowId;
        slots_[i].copyIndex = static_cast<std::int32_t>(i);
    }
    ranks_.Build(std::vector<std::uint8_t>(slots_.size(), 1));
    liveCount_ = slots_.size();
}

void RunningPageModel::Unregister() {
    CStateDoingPage::SetPage(nullptr);
    statusTimer_ = 0;
    progressTimer_ = false;
    for (std::int32_t rowId : dirty_) {
        if (Slot* slot = Find(rowId)) slot->dirty = false;
    }
    dirty_.clear();
}

void RunningPageModel::DropRows() {
    slots_.clear();
    rows_.clear();
    freeRows_.clear();
    ranks_.Clear();
    copy_.clear();
    dirty_.clear();
    shownEnd_ = shownLive_ = liveCount_ = gaps_ = 0;
}

void RunningPageModel::OnOpened() {
    frame_ = 0;
    RefreshButton();
    KillStatusTimer();
    StartStatusTimer(liveCount_ == 0 ? kTimerIdle : kTimerAnimate);
    WriteStatusLine();
}

const PageRow& RunningPageModel::Row(int index) const {
    return rows_[slots_[ranks_.Select(static_cast<std::size_t>(index))].row];
}

RunningPageModel::Slot* RunningPageModel::Find(std::int64_t rowId, std::size_t* index) {
    std::size_t low = 0, high = slots_.size();  // the slot sought is in [low, high)
    while (low < high) {
        PageRowWork::Add();
        const std::size_t middle = low + (high - low) / 2;
        if (slots_[middle].rowId < rowId) low = middle + 1;
        else high = middle;
    }
    if (low == slots_.size() || slots_[low].rowId != rowId || !slots_[low].live) return nullptr;
    if (index) *index = low;
    return &slots_[low];
}

std::uint32_t RunningPageModel::StoreRow(PageRow row) {
    PageRowWork::Add();
    if (!freeRows_.empty()) {
        const std::uint32_t place = freeRows_.back();
        freeRows_.pop_back();
        rows_[place] = std::move(row);
        return place;
    }
    rows_.push_back(std::move(row));
    return static_cast<std::uint32_t>(rows_.size() - 1);
}

PageRow& RunningPageModel::RowOf(Slot& slot) {
    if (slot.row == kNoRow) {
        slot.row = StoreRow(MakeRow(copy_[static_cast<std::size_t>(slot.copyIndex)]));
        slot.copyIndex = -1;
    }
    return rows_[slot.row];
}

void RunningPageModel::FillRows(std::size_t count) {
    const std::size_t end = std::min(slots_.size(), shownEnd_ + count);
    for (; shownEnd_ < end; ++shownEnd_) {
        Slot& slot = slots_[shownEnd_];
        if (!slot.live) continue;
        RowOf(slot);
        ++shownLive_;
    }
    if (shownEnd_ == slots_.size()) {
        copy_.clear();
        copy_.shrink_to_fit();
    }
}

void RunningPageModel::Add(const SyncDoingItem& item) {
    // Row ids grow: a row id not above the last one the page holds is one it has had.
    if (!slots_.empty() && item.rowId <= slots_.back().rowId) return;
    const bool shown = shownEnd_ == slots_.size();
    if (shown) NoteInsert(static_cast<int>(shownLive_));
    Slot slot;
    slot.rowId = item.rowId;
    slot.row = StoreRow(MakeRow(item));
    slots_.push_back(slot);
    ranks_.Append(1);
    ++liveCount_;
    if (shown) {
        ++shownEnd_;
        ++shownLive_;
    }
}

void RunningPageModel::Remove(std::int64_t rowId) {
    std::size_t index = 0;
    Slot* slot = Find(rowId, &index);
    if (slot == nullptr) return;
    if (index < shownEnd_) {
        NoteRemove(static_cast<int>(ranks_.Prefix(index)));
        --shownLive_;
    }
    ranks_.Add(index, -1);
    slot->live = false;
    slot->dirty = false;
    if (slot->row != kNoRow) {
        rows_[slot->row] = PageRow{};  // its texts go now; the place serves the next row
        freeRows_.push_back(slot->row);
        slot->row = kNoRow;
    }
    slot->copyIndex = -1;
    --liveCount_;
    ++gaps_;
    Compact();
}

void RunningPageModel::Compact() {
    if (gaps_ < 64 || gaps_ < liveCount_) return;
    // Slots only: the rows stay where they are.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        PageRowWork::Add();
        if (slots_[i].live) slots_[kept++] = slots_[i];
    }
    slots_.resize(kept);
    // Every live slot below the shown end is shown: they stay first.
    shownEnd_ = shownLive_;
    ranks_.Build(std::vector<std::uint8_t>(kept, 1));
    gaps_ = 0;
    if (liveCount_ == 0) {
        rows_.clear();
        freeRows_.clear();
    }
}

PageRow RunningPageModel::MakeRow(const SyncDoingItem& item) const {
    PageRow row;
    row.rowId = item.rowId;
    row.deletion = item.bDelete != 0;
    row.path = PathText(item.Path);
    row.size = SizeText(item.Size);
    row.local = item.bLocal != 0;
    TranslateRow(row);
    row.percent = item.percent;
    // The last reported progress (an item not reported yet shows "0 %").
    row.last = item.percent > 0 ? PercentText(item.percent) : u"0 %";
    return row;
}

void RunningPageModel::TranslateRow(PageRow& row) const {
    row.direction = RowText(DirectionKey(row.local, row.deletion));
}

void RunningPageModel::TranslateRows() {
    // Rows not made yet take the language in force when they are made.
    for (const Slot& slot : slots_) {
        if (slot.live && slot.row != kNoRow) TranslateRow(rows_[slot.row]);
    }
}

void RunningPageModel::OnRetranslated() {
    RefreshButton();
    // Once a status timer has written its text (idle or paused), no timer runs; that
    // timer writes it again in the new language. Otherwise the line shows the count.
    const bool settled = statusTimer_ == 0 && (statusIcon_ == kIconIdle || statusIcon_ == kIconPaused);
    WriteStatusLine();
    if (!settled || !IsOpen()) return;
    StartStatusTimer(statusIcon_ == kIconPaused ? kTimerPaused : kTimerIdle);
    OnTimer(statusTimer_);
}

void RunningPageModel::StartStatusTimer(std::uintptr_t id) {
    KillStatusTimer();
    statusTimer_ = id;
    // The animation shows its first frame at once, not a check mark while items run.
    if (id == kTimerAnimate && statusIcon_ != kIconFrame0 && statusIcon_ != kIconFrame1) {
        statusIcon_ = kIconFrame0;
        frame_ = 1;
        NotifyStatus();
    }
    plat::SetTimer(window_, id, id == kTimerAnimate ? 600 : 1000);
}

void RunningPageModel::KillStatusTimer() {
    if (statusTimer_ != 0) plat::KillTimer(window_, statusTimer_);
    statusTimer_ = 0;
}

bool RunningPageModel::LoggingInAgain() const { return env_.loggingInAgain && env_.loggingInAgain(); }

void RunningPageModel::WriteStatusLine() {
    if (LoggingInAgain()) {
        SetStatus(language_.GetString(u"正在重新登录..."), 0);
        return;
    }
    SetStatus(language_.Format(u"正在同步: %d", {static_cast<std::int64_t>(liveCount_)}), 0);
}

void RunningPageModel::OnFeed(const FeedEvent& event) {
    switch (event.message) {
        case WM_STATE_ADD_ITEM: {
            Add(event.doing);
            // Rule A: an addition starts the animation unless it or the pause display runs.
            if (statusTimer_ != kTimerAnimate && statusTimer_ != kTimerPaused) StartStatusTimer(kTimerAnimate);
            statusDue_ = true;
            break;
        }
        case WM_STATE_PROGRESS: {
            Slot* slot = Find(event.wParam);
            if (slot == nullptr) break;
            RowOf(*slot).percent = event.percent;
            if (!slot->dirty) {
                slot->dirty = true;
                dirty_.push_back(static_cast<std::int32_t>(event.wParam));
            }
            if (!progressTimer_) {
                progressTimer_ = true;
                plat::SetTimer(window_, kTimerProgress, kProgressPeriodMs);
            }
            break;
        }
        case WM_STATE_REMOVE_ITEM: {
            Remove(event.wParam);
            // Rule B.
            if (liveCount_ == 0) {
                if (statusTimer_ != kTimerIdle && statusTimer_ != kTimerPaused) StartStatusTimer(kTimerIdle);
            } else if (statusTimer_ != kTimerAnimate && statusTimer_ != kTimerPaused) {
                StartStatusTimer(kTimerAnimate);
            }
            statusDue_ = true;
            break;
        }
        case WM_STATE_CLEAR:
            ResetRows();
            if (statusTimer_ != kTimerIdle && statusTimer_ != kTimerPaused) StartStatusTimer(kTimerIdle);
            statusDue_ = true;
            break;
        default: break;
    }
}

void RunningPageModel::OnFeedHandled() {
    if (statusDue_) WriteStatusLine();
    statusDue_ = false;
}

void RunningPageModel::FlushProgress() {
    for (std::int32_t rowId : dirty_) {
        std::size_t index = 0;
        Slot* slot = Find(rowId, &index);
        if (slot == nullptr || !slot->dirty) continue;
        slot->dirty = false;
        PageRow& row = RowOf(*slot);
        row.last = PercentText(row.percent);
        if (index < shownEnd_) NoteChanged(static_cast<int>(ranks_.Prefix(index)));
    }
    dirty_.clear();
}

void RunningPageModel::OnTimer(std::uintptr_t id) {
    switch (id) {
        case kTimerAnimate:
            statusIcon_ = frame_ % 2 == 0 ? kIconFrame0 : kIconFrame1;
            ++frame_;
            NotifyStatus();
            break;
        case kTimerIdle: IdleLook(); break;
        case kTimerPaused:
            KillStatusTimer();
            SetStatus(language_.GetString(u"暂停同步..."), kIconPaused);
            break;
        case kTimerProgress:
            if (dirty_.empty()) {
                plat::KillTimer(window_, kTimerProgress);
                progressTimer_ = false;
            } else {
                FlushProgress();
            }
            break;
        default: break;
    }
}

void RunningPageModel::IdleLook() {
    if (LoggingInAgain()) {
        // The timer looks again until the login has ended.
        SetStatus(language_.GetString(u"正在重新登录..."), kIconFrame0);
        return;
    }
    const ServerTrouble trouble = env_.serverTrouble ? env_.serverTrouble() : ServerTrouble{};
    if (trouble.loginRefused) {
        // The server answers, but gives no session; the timer looks again.
        SetStatus(language_.GetString(kLoginRefusedLine), kIconWarning);
        return;
    }
    if (!trouble.reasonKey.empty()) {
        // Nothing is in step while the server cannot be reached; the timer looks again.
        const std::u16string why = language_.Format(plat::ToUtf16(trouble.reasonKey), {trouble.code});
        SetStatus(language_.Format(u"无法访问服务器：%s", {why}), kIconWarning);
        return;
    }
    if (env_.folderUnusable && env_.folderUnusable()) {
        // As the tray says, also while the folder is scanned again at each poll; the timer
        // looks again.
        const bool replaced = env_.folderReplaced && env_.folderReplaced();
        SetStatus(language_.GetString(replaced ? u"同步文件夹的位置上是另一个文件夹" : u"同步文件夹无法使用"), kIconWarning);
        return;
    }
    if (env_.questionWaiting && env_.questionWaiting()) {
        // As the tray says: the user's answer is what the program waits for (before any
        // failed items); the timer looks again.
        SetStatus(language_.GetString(kQuestionWaitingLine), kIconWarning);
        return;
    }
    const bool scanning = env_.localScanning && env_.localScanning();
    if (!scanning && env_.inStep && !env_.inStep()) {
        // Nothing runs, but the program is not in step: failed items are named as such;
        // otherwise a change waits and the line keeps its count. The timer looks again.
        const std::size_t failed = CStateDoneFailedPage::Count();
        if (failed > 0) {
            SetStatus(language_.Format(u"%d 个项目同步失败", {static_cast<std::int64_t>(failed)}), kIconWarning);
        } else {
            WriteStatusLine();
            if (statusIcon_ == kIconIdle || statusIcon_ == kIconWarning) SetStatus(statusText_, kIconFrame0);
        }
        return;
    }
    KillStatusTimer();
    SetStatus(language_.GetString(scanning ? u"正在计算本地云盘数据..." : u"所有文件已经同步完成"), kIconIdle);
}

void RunningPageModel::RefreshStatus() {
    if (!IsOpen() || statusTimer_ == kTimerPaused || (env_.paused && env_.paused())) return;
    if (liveCount_ != 0) {
        WriteStatusLine();
        return;
    }
    if (statusTimer_ != kTimerIdle) StartStatusTimer(kTimerIdle);
    IdleLook();
}

void RunningPageModel::RefreshButton() {
    const bool paused = env_.paused && env_.paused();
    buttonText_ = language_.GetString(paused ? u"恢复同步" : u"暂停同步");
    NotifyStatus();
}

void RunningPageModel::ClickPause() {
    if (env_.togglePause) env_.togglePause();
    UpdatePauseButton();
}

void RunningPageModel::UpdatePauseButton() {
    RefreshButton();
    if (!IsOpen()) return;
    const bool paused = env_.paused && env_.paused();
    KillStatusTimer();
    // The paused display follows after its timer's second; nothing waits on this thread.
    if (paused) StartStatusTimer(kTimerPaused);
    else StartStatusTimer(liveCount_ == 0 ? kTimerIdle : kTimerAnimate);
}

// ================================================================= finished and failed pages

DonePageModel::DonePageModel(CLanguageIni& language, bool failed) : StatePageModel(language), failed_(failed) {
    statusIcon_ = kIconIdle;
}

DonePageModel::~DonePageModel() { Close(); }

void DonePageModel::Register(std::shared_ptr<FeedSink> sink) {
    // The rows of the copy are made as the fill shows them.
    copy_ = failed_ ? CStateDoneFailedPage::OpenPage(std::move(sink)) : CStateDonePage::OpenPage(std::move(sink));
    copyNext_ = 0;
}

void DonePageModel::Unregister() {
    if (failed_) CStateDoneFailedPage::SetPage(nullptr);
    else CStateDonePage::SetPage(nullptr);
}

void DonePageModel::DropRows() {
    rows_.clear();
    copy_.clear();
    copy_.shrink_to_fit();
    copyNext_ = 0;
}

void DonePageModel::FillRows(std::size_t count) {
    const std::size_t end = std::min(copy_.size(), copyNext_ + count);
    for (; copyNext_ < end; ++copyNext_) rows_.push_back(MakeRow(copy_[copyNext_]));
    if (copyNext_ == copy_.size()) {
        copy_.clear();
        copy_.shrink_to_fit();
        copyNext_ = 0;
    }
}

void DonePageModel::OnOpened() { WriteStatusLine(); }

std::u16string DonePageModel::ButtonText() const { return language_.GetString(u"清除历史记录"); }

PageRow DonePageModel::MakeRow(const SyncDoneItem& item) const {
    PageRow row;
    row.deletion = item.bDelete != 0;
    row.path = PathText(item.Path);
    // The sync folder itself ("/", a folder that cannot be used) is no transfer: it goes in
    // neither direction and has no size.
    row.transfer = row.path != u"/";
    if (row.transfer) row.size = SizeText(item.Size);
    row.local = item.bLocal != 0;
    row.last = plat::ToUtf16(item.Time);
    if (failed_) {
        row.reasonKey = item.Reason;
        row.reasonCode = item.ReasonCode;
        // A name that cannot be synchronised: which character, or that it is no UTF-8.
        if (row.reasonKey == kNameUnsyncableKey) {
            if (const std::optional<std::int64_t> refused = RefusedCharacterOf(item.File)) {
                row.reasonKey = kRefusedCharacterKey;
                row.reasonCode = *refused;
            } else if (!plat::IsValidUtf8(item.File)) {
                row.reasonKey = kNotUtf8Key;
            }
        }
    }
    TranslateRow(row);
    return row;
}

void DonePageModel::TranslateRow(PageRow& row) const {
    row.direction = row.transfer ? RowText(DirectionKey(row.local, row.deletion)) : std::u16string();
    row.status = RowText(failed_ ? u"失败" : u"成功");
    if (row.reasonKey == kRefusedCharacterKey) {
        row.reason = language_.Format(plat::ToUtf16(row.reasonKey), {CharacterText(row.reasonCode)});
    } else if (!row.reasonKey.empty()) {
        row.reason = language_.Format(plat::ToUtf16(row.reasonKey), {row.reasonCode});
    }
}

void DonePageModel::TranslateRows() {
    // Rows not made yet take the language in force when they are made.
    for (PageRow& row : rows_) TranslateRow(row);
}

void DonePageModel::OnRetranslated() { WriteStatusLine(); }

void DonePageModel::WriteStatusLine() {
    // Failures are flagged with a warning, never with the check mark of a finished list.
    const auto count = static_cast<std::int64_t>(rows_.size() + PendingFill());
    SetStatus(language_.Format(failed_ ? u"同步失败: %d" : u"同步完成: %d", {count}),
              failed_ && count != 0 ? kIconWarning : kIconIdle);
}

void DonePageModel::OnFeed(const FeedEvent& event) {
    if (event.message == WM_STATE_ADD_ITEM) {
        // The newest at the top, before the rest of the opening copy.
        NoteInsert(0);
        rows_.push_front(MakeRow(event.done));
    } else if (event.message == WM_STATE_CLEAR) {
        ResetRows();
    } else {
        return;
    }
    statusDue_ = true;
}

void DonePageModel::OnFeedHandled() {
    if (statusDue_) WriteStatusLine();
    statusDue_ = false;
}

void DonePageModel::ClickClear() {
    // The rows go at once; the list's own notice of the clearing follows and finds none.
    ResetRows();
    if (failed_) CStateDoneFailedPage::Clear();
    else CStateDonePage::Clear();
    WriteStatusLine();
}
