/*
 * Handles tray and shell requests when no desktop is present. HeadlessTray keeps the tray's state
 * under one mutex, and after each change it hands a copy of that state to the registered listener
 * with the lock released. HeadlessShell writes dialogs and open requests to the log instead of
 * showing them. It records the text of each message box and confirmation for Boxes to return,
 * answers every confirmation with Cancel, and answers every folder choice with none.
 */
#include "sync/app/SyncShell.h"

#include <log4cpp/Category.hh>

#include <utility>

#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"

namespace {
// Converts the UTF-16 text to UTF-8 first, so EscapeForLog sees the same bytes the log will hold.
std::string Printable(const std::u16string& text) { return EscapeForLog(BaseFunc::WideToUtf8(text)); }
}  // namespace

bool HeadlessTray::Create(const std::string& tooltipKey, int iconId) {
    std::unique_lock<std::mutex> hold(lock_);
    state_.created = true;
    state_.icon = iconId;
    state_.tooltipKey = tooltipKey;
    SyncLog().debug("tray (no desktop): icon " + std::to_string(iconId) + ", tooltip '" + tooltipKey + "'");
    Tell(hold);
    return true;
}

void HeadlessTray::SetIcon(int iconId) {
    std::unique_lock<std::mutex> hold(lock_);
    state_.icon = iconId;
    Tell(hold);
}

void HeadlessTray::Animate() {
    std::unique_lock<std::mutex> hold(lock_);
    state_.animating = true;
    Tell(hold);
}

void HeadlessTray::StopAnimation() {
    std::unique_lock<std::mutex> hold(lock_);
    state_.animating = false;
    Tell(hold);
}

// An empty key keeps the previous key, detail key and code. The line is still logged and the
// listener still told, so this call also re-announces the current tooltip.
void HeadlessTray::SetTooltipText(const std::string& key, const std::string& detailKey, std::int64_t detailCode) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!key.empty()) {
        state_.tooltipKey = key;
        state_.tooltipDetailKey = detailKey;
        state_.tooltipDetailCode = detailCode;
    }
    std::string line = "tray (no desktop): tooltip '" + state_.tooltipKey + "'";
    if (!state_.tooltipDetailKey.empty()) {
        line += " / '" + state_.tooltipDetailKey + "' " + std::to_string(state_.tooltipDetailCode);
    }
    SyncLog().debug(line);
    Tell(hold);
}

void HeadlessTray::SetPauseForm(bool paused) {
    std::unique_lock<std::mutex> hold(lock_);
    state_.pauseForm = paused;
    Tell(hold);
}

void HeadlessTray::SetMenu(int menuId) {
    std::unique_lock<std::mutex> hold(lock_);
    state_.menu = menuId;
    Tell(hold);
}

void HeadlessTray::SetLanguage(int language) {
    std::unique_lock<std::mutex> hold(lock_);
    state_.language = language;
    Tell(hold);
}

void HeadlessTray::Remove() {
    std::unique_lock<std::mutex> hold(lock_);
    state_.created = false;
    Tell(hold);
}

// The listener is held through a shared pointer to const so that Tell can take its own reference.
// Replacing the listener during a call then cannot destroy the function that is running.
void HeadlessTray::SetListener(std::function<void(const State&)> listener) {
    std::lock_guard<std::mutex> hold(lock_);
    listener_ = std::make_shared<const std::function<void(const State&)>>(std::move(listener));
}

// Expects `hold` to own lock_. It copies the listener and the state while locked, then unlocks
// before calling, so the listener can call Snapshot or a setter without deadlocking. With no
// listener it returns with the lock still held.
void HeadlessTray::Tell(std::unique_lock<std::mutex>& hold) {
    const std::shared_ptr<const std::function<void(const State&)>> listener = listener_;
    if (!listener || !*listener) return;
    const State state = state_;
    hold.unlock();
    (*listener)(state);
}

HeadlessTray::State HeadlessTray::Snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
}

// Each "%s" takes the next argument in order, and once the arguments run out any later "%s" stays
// as text. For example, "%s of %s" with {"3"} gives "3 of %s". Other '%' characters are copied
// unchanged.
std::string FormatBoxText(std::string_view text, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (next < arguments.size() && text.compare(at, 2, "%s") == 0) {
            out += arguments[next++];
            at += 2;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// Gives the same text MessageBox logs, without its prefix.
std::string BoxLogText(const std::string& caption, const std::string& textKey,
                       const std::vector<std::string>& arguments) {
    return EscapeForLog(caption + ": " + FormatBoxText(textKey, arguments));
}

void HeadlessShell::MessageBox(const std::string& caption, const std::string& textKey,
                               const std::vector<std::string>& arguments) {
    // The text kept in boxes_ is stored unescaped; only the logged copy is escaped.
    std::string shown = caption + ": " + FormatBoxText(textKey, arguments);
    SyncLog().warn("message box (no desktop): " + EscapeForLog(shown));
    std::lock_guard<std::mutex> hold(lock_);
    boxes_.push_back(std::move(shown));
}

bool HeadlessShell::Confirm(const std::string& caption, const std::string& text) {
    // Unlike MessageBox, the text is not formatted: any "%s" in it stays as written.
    std::string shown = caption + ": " + text;
    SyncLog().warn("confirmation (no desktop), answered Cancel: " + EscapeForLog(shown));
    std::lock_guard<std::mutex> hold(lock_);
    boxes_.push_back(std::move(shown));
    return false;
}

void HeadlessShell::OpenFolder(const std::u16string& path) {
    SyncLog().debug("open folder (no desktop): '" + Printable(path) + "'");
}

void HeadlessShell::OpenUrl(const std::string& url) {
    SyncLog().debug("open address (no desktop): '" + EscapeForLog(url) + "'");
}

void HeadlessShell::NotifyAssociationsChanged() {}

std::optional<std::u16string> HeadlessShell::BrowseForFolder(const std::u16string& title,
                                                             const std::u16string& current) {
    SyncLog().debug("folder choice (no desktop), cancelled; the folder stays '" + Printable(current) + "'");
    return std::nullopt;
}

void HeadlessShell::RunDetails() { SyncLog().debug("sync details window (no desktop): not shown"); }

void HeadlessShell::RunAbout() { SyncLog().debug("about dialog (no desktop): not shown"); }

void HeadlessShell::RunUpdateNotice() { SyncLog().debug("update notice (no desktop): not shown"); }

// Returns a copy taken under the lock, so callers can read it while other threads keep adding
// boxes.
std::vector<std::string> HeadlessShell::Boxes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return boxes_;
}
