/*
 * Keeps one tray icon in step with a backend. Create adds the icon. SetIcon, the tooltip setters
 * and the animation change the stored TrayIconData and send it with Modify unless the icon is
 * hidden. DeleteIcon and OnShellRestart remove it or add it again. Menus are parsed from a text
 * resource into id/label items, translated and adjusted, then shown on a right click; a double
 * click posts the default command to target_. A window on the current message loop receives the
 * tray notifications and the animation timer, and the flags hidden_, removed_ and showPending_
 * record whether the backend holds the icon now.
 */
#include "sync/ui/SystemTray.h"

#include <algorithm>
#include <sstream>

#include "platform/text.h"
#include "sync/ui/LanguageIni.h"

// ---------------------------------------------------------------- menus

bool TrayMenu::Delete(std::uint32_t id) {
    // Only the first item with the id is removed; id 0 is refused even when such an item exists,
    // so separators made from "-" lines are never removed.
    const auto it = std::find_if(items.begin(), items.end(), [id](const TrayMenuItem& i) { return i.id == id; });
    if (it == items.end() || id == 0) return false;
    items.erase(it);
    return true;
}

// Id 0 never matches, so separators keep their empty text; only the first match changes.
bool TrayMenu::SetText(std::uint32_t id, const std::u16string& text) {
    for (TrayMenuItem& item : items) {
        if (item.id == id && id != 0) {
            item.text = text;
            return true;
        }
    }
    return false;
}

const TrayMenuItem* TrayMenu::Find(std::uint32_t id) const {
    for (const TrayMenuItem& item : items) {
        if (item.id == id && id != 0) return &item;
    }
    return nullptr;
}

// Line format: blank and '#' lines are skipped, "-" is a separator, and anything else is "<id>
// <label>" with optional trailing marks. Any malformed line rejects the whole menu. Example:
// "40001 Open [disabled] [checked]" gives id 40001, label "Open", with both flags set.
std::optional<TrayMenu> ParseMenuResource(int resourceId, const std::string& text) {
    TrayMenu menu;
    menu.resourceId = resourceId;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Strips the carriage return left by CRLF text, so a line with marks at its end still
        // matches them.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        if (line == "-") {
            menu.items.push_back(TrayMenuItem{});
            continue;
        }
        const auto space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        TrayMenuItem item;
        try {
            // stoul throws when the text before the space is not a number; that fails the menu
            // instead of escaping.
            item.id = static_cast<std::uint32_t>(std::stoul(line.substr(0, space)));
        } catch (...) {
            return std::nullopt;
        }
        std::string label = line.substr(space + 1);
        // Trailing marks, in any order.
        for (bool marked = true; marked;) {
            marked = false;
            for (auto [mark, flag] : {std::pair<std::string_view, bool*>{" [checked]", &item.checked},
                                      std::pair<std::string_view, bool*>{" [disabled]", &item.disabled}}) {
                // The strict size check leaves at least one character, so a label that is only a
                // mark is not stripped to empty.
                if (label.size() > mark.size() && label.compare(label.size() - mark.size(), mark.size(), mark) == 0) {
                    *flag = true;
                    label.resize(label.size() - mark.size());
                    marked = true;
                }
            }
        }
        // Id 0 is kept for separators; an item with it, or a label emptied by its marks, rejects
        // the menu.
        if (item.id == 0 || label.empty()) return std::nullopt;
        item.text = plat::ToUtf16(label);
        menu.items.push_back(std::move(item));
    }
    // A resource with no items at all counts as a failure.
    if (menu.items.empty()) return std::nullopt;
    return menu;
}

// ---------------------------------------------------------------- the icon

namespace {
// Truncates to max UTF-16 units, stepping back one unit rather than split a surrogate pair.
// Example: max 3 and "ab" followed by a pair: unit 2 is a high surrogate, so the text becomes
// "ab".
std::u16string Cut(std::u16string text, std::size_t max) {
    if (text.size() > max) {
        std::size_t cut = max;
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
        text.resize(cut);
    }
    return text;
}
}  // namespace

// The notify window is handed to the backend so that tray events come back to Proc. Without a
// current message loop, no window is created.
CSystemTray::CSystemTray(TrayBackend& backend, CLanguageIni& language, Environment environment)
    : backend_(backend), language_(language), env_(std::move(environment)) {
    enabled_ = backend_.Enabled();
    balloons_ = backend_.BalloonsSupported();
    if (plat::MessageLoop* loop = plat::MessageLoop::Current())
        window_ = loop->CreateWindow([this](plat::Message& message) { return Proc(message); });
    backend_.SetNotifyWindow(window_);
}

// The icon is deleted while the backend still has the notify window; only then is the backend
// detached and the window destroyed.
CSystemTray::~CSystemTray() {
    DeleteIcon();
    backend_.SetNotifyWindow(plat::kNoWindow);
    if (window_ != plat::kNoWindow) plat::DestroyWindow(window_);
}

plat::MsgResult CSystemTray::Proc(plat::Message& message) {
    // wParam carries the icon id and lParam the mouse message.
    if (message.message == WM_TRAY_NOTIFY) {
        return HandleTrayMessage(static_cast<std::uint32_t>(message.wParam), static_cast<std::uint32_t>(message.lParam));
    }
    if (message.message == plat::kWmTimer && message.wParam == TIMER_TRAY_ANIMATION) {
        // The duration is unlimited: the animation runs until StopAnimation.
        NextFrame();
    }
    return 0;
}

// The backend's abilities are read again, because they may have changed since construction.
bool CSystemTray::Create(const std::u16string& tooltip, int icon, int iconId, bool hidden,
                         const std::u16string& balloonText, const std::u16string& balloonTitle,
                         BalloonIcon balloonIcon, std::uint32_t balloonTimeoutSeconds) {
    enabled_ = backend_.Enabled();
    balloons_ = backend_.BalloonsSupported();
    if (!enabled_) return false;
    created_ = true;
    iconId_ = static_cast<std::uint32_t>(iconId);
    data_ = TrayIconData{};
    data_.icon = icon;
    data_.tip = Cut(tooltip, kMaxTip);
    if (balloons_ && !balloonText.empty()) {
        data_.balloonText = Cut(balloonText, 255);
        data_.balloonTitle = Cut(balloonTitle, 63);
        data_.balloonIcon = balloonIcon;
        // The timeout is given in seconds and stored in milliseconds.
        data_.balloonTimeoutMs = balloonTimeoutSeconds * 1000;
    }
    // Only a backend with balloon support is asked to add a hidden icon. Without it, a hidden icon
    // is not added at all.
    data_.hidden = balloons_ && hidden;
    bool added = false;
    if (!(hidden && !balloons_)) added = backend_.Add(data_);
    // When nothing was added, whether skipped or failed, all three flags are set, so
    // OnShellRestart will try to add it again.
    hidden_ = removed_ = showPending_ = !added;
    // Added but hidden: later changes stay in data_ only, but removed_ stays false so DeleteIcon
    // still removes the icon.
    if (added && hidden && balloons_) hidden_ = true;
    // The balloon is shown once; clearing it keeps later Modify and re-Add calls from showing it
    // again.
    data_.balloonText.clear();
    return added;
}

bool CSystemTray::DeleteIcon() {
    showPending_ = false;
    // A disabled tray, or an icon already gone, counts as a successful delete. When the backend
    // fails, the flags stay as they were and false is returned.
    if (!enabled_ || removed_) return true;
    if (backend_.Delete()) hidden_ = removed_ = true;
    return removed_;
}

// While the icon is hidden, changes are only kept in data_ and reach the backend with the next
// Add.
bool CSystemTray::ModifyUnlessHidden() {
    if (hidden_) return true;
    return backend_.Modify(data_);
}

bool CSystemTray::SetIcon(int icon) {
    if (!enabled_) return false;
    data_.icon = icon;
    return ModifyUnlessHidden();
}

void CSystemTray::SetTooltipText(const std::u16string& key, const std::u16string& detailKey, std::int64_t detailCode) {
    tooltipKey_ = key;
    tooltipDetailKey_ = detailKey;
    tooltipDetailCode_ = detailCode;
    ShowTooltip();
}

// With retranslate true, the stored key and detail are looked up again in the current language.
void CSystemTray::SetTooltipText(const std::u16string& key, bool retranslate) {
    if (!retranslate) {
        tooltipKey_ = key;
        tooltipDetailKey_.clear();
        tooltipDetailCode_ = 0;
    }
    ShowTooltip();
}

// The text is built even on a disabled tray, but it is only stored and sent when the tray is
// enabled.
void CSystemTray::ShowTooltip() {
    std::u16string text = language_.GetString(std::u16string_view(tooltipKey_));
    if (!tooltipDetailKey_.empty()) text += u"\n" + language_.Format(tooltipDetailKey_, {tooltipDetailCode_});
    if (!enabled_) return;
    data_.tip = Cut(text, kMaxTip);
    ModifyUnlessHidden();
}

bool CSystemTray::SetIconList() {
    animationIcons_ = {253, 254};
    return true;
}

void CSystemTray::Animate() {
    if (animationIcons_.empty()) return;
    // Asked again while it runs (every refresh of a syncing state): it goes on from its
    // frame. Stopping it here would show the saved icon (the "in step" check mark, say)
    // until the next tick.
    if (animating_) return;
    // Frame 0 is shown at once; the timer then steps the frames 1, 0, 1 and so on through
    // NextFrame.
    animating_ = true;
    frame_ = 0;
    // On a disabled tray nothing is saved, so StopAnimation has nothing to restore.
    savedIcon_.reset();
    if (enabled_) savedIcon_ = data_.icon;
    if (window_ != plat::kNoWindow) animationTimer_ = plat::SetTimer(window_, TIMER_TRAY_ANIMATION, kAnimationMs);
    // The first frame shows at once, not one period later.
    if (enabled_) {
        data_.icon = animationIcons_[frame_];
        ModifyUnlessHidden();
    }
}

// Restores the icon that was current when Animate started, then forgets it, so a second call
// changes nothing.
void CSystemTray::StopAnimation() {
    animating_ = false;
    if (animationTimer_) {
        plat::KillTimer(window_, TIMER_TRAY_ANIMATION);
        animationTimer_ = false;
    }
    if (savedIcon_ && enabled_) {
        data_.icon = *savedIcon_;
        ModifyUnlessHidden();
    }
    savedIcon_.reset();
}

void CSystemTray::NextFrame() {
    if (animationIcons_.empty()) return;
    frame_ = (frame_ + 1) % animationIcons_.size();
    data_.icon = animationIcons_[frame_];
    ModifyUnlessHidden();
}

// Menu texts in the resource are keys of the language file; each one is replaced by its
// translation, and separators are skipped.
std::optional<TrayMenu> CSystemTray::TranslatedMenu(std::uint32_t id) {
    std::optional<TrayMenu> menu = backend_.LoadMenu(static_cast<int>(id));
    if (!menu) return std::nullopt;
    for (TrayMenuItem& item : menu->items) {
        if (!item.separator()) item.text = language_.GetString(std::u16string_view(item.text));
    }
    return menu;
}

int CSystemTray::HandleTrayMessage(std::uint32_t iconId, std::uint32_t mouseMessage) {
    // Only icon ids 129 and 203 are handled. Once past the target check, the result is 1 even when
    // the menu fails to load.
    if (iconId != 129 && iconId != 203) return 0;
    const plat::WindowId target = target_;
    if (target == plat::kNoWindow) return 0;
    if (mouseMessage == kWmRButtonUp) {
        std::optional<TrayMenu> menu = TranslatedMenu(iconId);
        if (!menu) return 1;
        AdjustMenu(*menu);
        backend_.ShowMenu(*menu, target);
    } else if (mouseMessage == kWmLButtonDblClk) {
        // The double click needs only ids, so the menu is not translated.
        std::optional<TrayMenu> menu = backend_.LoadMenu(static_cast<int>(iconId));
        if (!menu) return 1;
        std::uint32_t command = 0;
        // By position, defaultItem_ is an index: a value of 2 takes the third item's id, and an
        // index past the end posts nothing. Otherwise defaultItem_ is the command id itself, and 0
        // posts nothing.
        if (defaultByPosition_) {
            if (defaultItem_ < menu->items.size()) command = menu->items[defaultItem_].id;
        } else {
            command = defaultItem_;
        }
        if (command != 0) plat::PostMessage(target, kWmCommand, command, 0);
    }
    return 1;
}

void CSystemTray::AdjustMenu(TrayMenu& menu) {
    // The pause item always shows the pause state; the update check stays only while a
    // server listing has been read.
    const int serverState = env_.serverState ? env_.serverState() : 0;
    if (serverState != 2) menu.Delete(kCmdCheckUpdate);
    const bool paused = env_.paused && env_.paused();
    menu.SetText(kCmdSyncControl, language_.GetString(paused ? u"恢复同步" : u"暂停同步"));
}

// showPending_ is set first, so an icon that was never created, or a disabled tray, stays pending.
// Otherwise data_ is added again, with its balloon text already cleared.
void CSystemTray::OnShellRestart() {
    showPending_ = true;
    if (!created_ || !enabled_) return;
    const bool added = backend_.Add(data_);
    hidden_ = showPending_ = !added;
    removed_ = !added;
}
