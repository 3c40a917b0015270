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

// ================================================================= shared

StatePageModel::StatePageModel(CLanguageIni& language) : language_(language) {}

StatePageModel::~StatePageModel() { Close(); }

void StatePageModel::Open() {
    if (IsOpen()) return;
    plat::MessageLoop* loop = plat::MessageLoop::Current();
    if (loop == nullptr) return;
    window_ = loop->CreateWindow([this](plat::Message& message) { return Proc(message); });
    const plat::WindowId window = window_;
    auto sink = std::make_shared<FeedSink>([window](const FeedEvent& event) {
        plat::PostMessage(window, kWmFeed, 0, 0, plat::Payload::Make<FeedEvent>(event));
    });
    rows_.clear();
    shown_ = 0;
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
    fillQueued_ = false;
}

plat::MsgResult StatePageModel::Proc(plat::Message& message) {
    switch (message.message) {
        case kWmFeed:
            if (const FeedEvent* event = message.payload.Get<FeedEvent>()) OnFeed(*event);
            break;
        case kWmFill:
            fillQueued_ = false;
            FillChunk();
            break;
        case plat::kWmTimer: OnTimer(message.wParam); break;
        default: break;
    }
    return 0;
}

void StatePageModel::StartFill() {
    if (shown_ >= rows_.size() || fillQueued_ || !IsOpen()) return;
    fillQueued_ = plat::PostMessage(window_, kWmFill);
}

void StatePageModel::FillChunk() {
    const std::size_t count = std::min<std::size_t>(kFillChunk, rows_.size() - shown_);
    if (count == 0) return;
    const std::size_t first = shown_;
    shown_ += count;
    if (view_) view_->RowsInserted(static_cast<int>(first), static_cast<int>(count));
    if (shown_ < rows_.size()) StartFill();
    else OnFilled();
}

void StatePageModel::InsertShown(std::size_t index, PageRow row) {
    index = std::min(index, shown_);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), std::move(row));
    ++shown_;
    if (view_) view_->RowsInserted(static_cast<int>(index), 1);
}

void StatePageModel::RemoveAt(std::size_t index) {
    if (index >= rows_.size()) return;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < shown_) {
        --shown_;
        if (view_) view_->RowsRemoved(static_cast<int>(index), 1);
    }
}

void StatePageModel::ResetRows() {
    rows_.clear();
    shown_ = 0;
    if (view_) view_->RowsReset();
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
    for (PageRow& row : rows_) TranslateRow(row);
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
    for (const SyncDoingItem& item : CStateDoingPage::OpenPage(std::move(sink))) rows_.push_back(MakeRow(item));
}

void RunningPageModel::Unregister() {
    CStateDoingPage::SetPage(nullptr);
    statusTimer_ = 0;
    progressTimer_ = false;
    dirty_.clear();
}

void RunningPageModel::OnOpened() {
    frame_ = 0;
    RefreshButton();
    KillStatusTimer();
    StartStatusTimer(rows_.empty() ? kTimerIdle : kTimerAnimate);
    WriteStatusLine();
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
    row.direction = language_.GetString(DirectionKey(row.local, row.deletion));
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

int RunningPageModel::IndexOfRow(std::int64_t rowId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].rowId == rowId) return static_cast<int>(i);
    }
    return -1;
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
    SetStatus(language_.Format(u"正在同步: %d", {static_cast<std::int64_t>(rows_.size())}), 0);
}

void RunningPageModel::OnFeed(const FeedEvent& event) {
    switch (event.message) {
        case WM_STATE_ADD_ITEM: {
            const bool allShown = shown_ == rows_.size();
            if (allShown) InsertShown(rows_.size(), MakeRow(event.doing));
            else rows_.push_back(MakeRow(event.doing));
            // Rule A: an addition starts the animation unless it or the pause display runs.
            if (statusTimer_ != kTimerAnimate && statusTimer_ != kTimerPaused) StartStatusTimer(kTimerAnimate);
            WriteStatusLine();
            break;
        }
        case WM_STATE_PROGRESS: {
            const int index = IndexOfRow(event.wParam);
            if (index < 0) break;
            rows_[static_cast<std::size_t>(index)].percent = event.percent;
            if (std::find(dirty_.begin(), dirty_.end(), static_cast<std::int32_t>(event.wParam)) == dirty_.end())
                dirty_.push_back(static_cast<std::int32_t>(event.wParam));
            if (!progressTimer_) {
                progressTimer_ = true;
                plat::SetTimer(window_, kTimerProgress, kProgressPeriodMs);
            }
            break;
        }
        case WM_STATE_REMOVE_ITEM: {
            const int index = IndexOfRow(event.wParam);
            if (index >= 0) RemoveAt(static_cast<std::size_t>(index));
            // Rule B.
            if (rows_.empty()) {
                if (statusTimer_ != kTimerIdle && statusTimer_ != kTimerPaused) StartStatusTimer(kTimerIdle);
            } else if (statusTimer_ != kTimerAnimate && statusTimer_ != kTimerPaused) {
                StartStatusTimer(kTimerAnimate);
            }
            WriteStatusLine();
            break;
        }
        case WM_STATE_CLEAR:
            ResetRows();
            dirty_.clear();
            if (statusTimer_ != kTimerIdle && statusTimer_ != kTimerPaused) StartStatusTimer(kTimerIdle);
            WriteStatusLine();
            break;
        default: break;
    }
}

void RunningPageModel::FlushProgress() {
    for (std::int32_t rowId : dirty_) {
        const int index = IndexOfRow(rowId);
        if (index < 0) continue;
        PageRow& row = rows_[static_cast<std::size_t>(index)];
        row.last = PercentText(row.percent);
        if (static_cast<std::size_t>(index) < shown_ && view_) view_->RowChanged(index);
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
    if (!rows_.empty()) {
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
    else StartStatusTimer(rows_.empty() ? kTimerIdle : kTimerAnimate);
}

// ================================================================= finished and failed pages

DonePageModel::DonePageModel(CLanguageIni& language, bool failed) : StatePageModel(language), failed_(failed) {
    statusIcon_ = kIconIdle;
}

DonePageModel::~DonePageModel() { Close(); }

void DonePageModel::Register(std::shared_ptr<FeedSink> sink) {
    const std::vector<SyncDoneItem> items =
        failed_ ? CStateDoneFailedPage::OpenPage(std::move(sink)) : CStateDonePage::OpenPage(std::move(sink));
    rows_.reserve(items.size());
    for (const SyncDoneItem& item : items) rows_.push_back(MakeRow(item));
}

void DonePageModel::Unregister() {
    if (failed_) CStateDoneFailedPage::SetPage(nullptr);
    else CStateDonePage::SetPage(nullptr);
}

void DonePageModel::OnOpened() { WriteStatusLine(); }

std::u16string DonePageModel::ButtonText() const { return language_.GetString(u"清除历史记录"); }

PageRow DonePageModel::MakeRow(const SyncDoneItem& item) const {
    PageRow row;
    row.deletion = item.bDelete != 0;
    row.path = PathText(item.Path);
    row.size = SizeText(item.Size);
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
    // The sync folder itself ("/", a folder that cannot be used) goes in neither direction.
    row.direction = row.path == u"/" ? std::u16string() : language_.GetString(DirectionKey(row.local, row.deletion));
    row.status = language_.GetString(failed_ ? u"失败" : u"成功");
    if (row.reasonKey == kRefusedCharacterKey) {
        row.reason = language_.Format(plat::ToUtf16(row.reasonKey), {CharacterText(row.reasonCode)});
    } else if (!row.reasonKey.empty()) {
        row.reason = language_.Format(plat::ToUtf16(row.reasonKey), {row.reasonCode});
    }
}

void DonePageModel::OnRetranslated() { WriteStatusLine(); }

void DonePageModel::WriteStatusLine() {
    // Failures are flagged with a warning, never with the check mark of a finished list.
    SetStatus(language_.Format(failed_ ? u"同步失败: %d" : u"同步完成: %d", {static_cast<std::int64_t>(rows_.size())}),
              failed_ && !rows_.empty() ? kIconWarning : kIconIdle);
}

void DonePageModel::OnFeed(const FeedEvent& event) {
    if (event.message == WM_STATE_ADD_ITEM) {
        InsertShown(0, MakeRow(event.done));
    } else if (event.message == WM_STATE_CLEAR) {
        ResetRows();
    } else {
        return;
    }
    WriteStatusLine();
}

void DonePageModel::ClickClear() {
    // The rows go at once; the list's own notice of the clearing follows and finds none.
    ResetRows();
    if (failed_) CStateDoneFailedPage::Clear();
    else CStateDonePage::Clear();
    WriteStatusLine();
}
