/*
 * Model behind the cloud browser window: a stack of folder listings (stack_) whose top is the
 * folder shown, a copy of its children in rows_, and a set of checked row indexes, each change
 * reported to the view through its callbacks. Listings load page by page through services_;
 * RunServerAction retries once after a new login and writes the status line. When a folder's
 * listing fails, Refresh climbs to the nearest folder that still exists. Bus slots copy their
 * messages and Post them to the view, where edits_ matches edit tasks to rows for the status
 * column and ApplyProgress throttles redraws. Open starts a session of the window and Close ends
 * it.
 */
#include "client/ui/CloudBrowserModel.h"

#include <algorithm>
#include <memory>

#include "client/core/TextHelpers.h"
#include "client/ui/ListTexts.h"
#include "platform/text.h"

namespace {

using namespace browser_flags;

// Bit of kindFlags: a top listing with it is opened by its name with isRootName 1 instead of by
// nodeRef, and such rows show no modifier or time.
constexpr std::int32_t kKindRootOrGroup = 0x04;
// Translation keys whose "%s" LeaveGoneFolder fills with the gone folder's name.
constexpr const char* kFolderGoneKey = "The folder \"%s\" no longer exists on the server.";
constexpr const char* kFolderBinnedKey =
    "The folder \"%s\" is now in the Recycle Bin (it or a folder above it was deleted). It can be restored from there.";

// A listing that says the folder is no longer where the browser shows it: refused by its
// status (a missing folder's among them), or found in the recycle bin. An outage, a lost
// session or an unreadable reply says nothing about the folder.
bool SaysFolderMayBeGone(int error) { return error == HttpErrorOtherStatus || error == HttpErrorInRecycleBin; }

// Two sentences on one line: a blank between them, unless the first ends with a full-width
// mark ("。", "！", "）"...), which holds its own room.
std::string JoinSentences(const std::string& first, const std::string& second) {
    // An empty side needs no blank: the two are simply joined.
    if (first.empty() || second.empty()) return first + second;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a three-byte last
    // character ends with lastChar two bytes back from the end.
    std::size_t lastChar = first.size() - 1;
    while (lastChar > 0 && (static_cast<unsigned char>(first[lastChar]) & 0xC0) == 0x80) --lastChar;
    const std::u16string last = plat::ToUtf16(std::string_view(first).substr(lastChar));
    // One UTF-16 unit only, so a surrogate pair never counts; the ranges are the CJK Symbols and
    // Punctuation block and the full-width forms.
    const bool fullWidth = last.size() == 1 && ((last[0] >= 0x3000 && last[0] <= 0x303F) ||
                                                 (last[0] >= 0xFF01 && last[0] <= 0xFF60));
    return fullWidth ? first + second : first + " " + second;
}

// 100-nanosecond ticks of a steady clock: the pace of status redraws.
std::int64_t NowTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    // Only differences of these values are used (browserTicks against redrawStepTicks_), so the
    // clock's epoch does not matter.
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CloudBrowserModel::CloudBrowserModel(ClientServices& services, CloudBrowserView& view)
    : services_(services), view_(view) {}

// Close a second time only unsubscribes when still subscribed and skips the timer, so calling it
// here after an explicit Close does no harm.
CloudBrowserModel::~CloudBrowserModel() { Close(); }

// Resets the window's state before any listing loads; the edit list is copied only after GoRoot
// has filled rows_, so MarkRows can match tasks to the root's rows.
void CloudBrowserModel::Open() {
    closing_ = false;
    timerArmed_ = false;
    rowsFolder_.clear();
    const Config config = services_.GetConfig();
    // Config seconds to milliseconds, widened first: an interval of 30 gives 30000 ms.
    refreshInterval_ = std::chrono::milliseconds(std::int64_t{config.FreshCloudDirectoryListInterval} * 1000);
    // The step is read as microseconds and turned into 100-ns ticks: 500000 gives 5,000,000 ticks,
    // half a second between redraws of one task's progress.
    redrawStepTicks_ = std::int64_t{config.EditProgressRedrawStep} * 10;
    GoRoot();
    checked_.clear();
    // Besides titles and buttons, Retitle posts a Refresh, so the root shown by GoRoot is loaded
    // again from the view's queue.
    Retitle();
    UpdateButtons();
    // Indexes copied from elsewhere mean nothing here: each is cleared, then set again by nodeRef
    // against the current rows.
    edits_ = services_.CopyEditTasks();
    for (EditListEntry& e : edits_) e.browserIndex = -1;
    MarkRows(0);
    // Kept so that Close unsubscribes only what was subscribed.
    subscribed_ = services_.Subscribe(this);
}

// After Close a posted Refresh returns at once and ArmRefreshAfterUpload arms nothing, so queued
// work that still runs leaves the view alone.
void CloudBrowserModel::Close() {
    if (subscribed_) {
        services_.Unsubscribe(this);
        subscribed_ = false;
    }
    // Only the first Close after Open disarms; later ones find closing_ already set.
    if (!closing_) DisarmTimer();
    closing_ = true;
}

// ---- navigation and loading ---------------------------------------------------------------

void CloudBrowserModel::GoRoot() {
    // The whole stack goes: the root listing is fetched anew.
    stack_.listings.clear();
    CloudListing root;
    // Without a root listing the stack stays empty, the path is cleared, and FillRows shows no
    // rows.
    if (services_.GetRootListing(root)) {
        stack_.listings.push_back(std::move(root));
        displayPath_ = stack_.GetPath();
    } else {
        displayPath_.clear();
    }
    FillRows(-1);
}

// Leaves the top listing and reloads its parent on a posted Refresh; until then the parent's old
// children stay in rows_.
void CloudBrowserModel::GoUp() {
    const std::size_t depth = stack_.listings.size();
    // A stack of one or two holds the root or a folder just below it, so going up means showing
    // the root: depth 2 goes to GoRoot, depth 4 is cut to 3.
    if (depth < 3) {
        GoRoot();
        return;
    }
    stack_.listings.resize(depth - 1);
    displayPath_ = stack_.GetPath();
    PostRefresh();
}

// Opens a folder row by pushing a stub listing that holds only the node; Refresh's first page
// replaces the stub with the loaded listing. Files and recycled folders go to OpenFile instead.
void CloudBrowserModel::ActivateRow(int row) {
    if (!HasTop() || row < 0 || row >= static_cast<int>(stack_.Top().children.size())) return;
    const CloudNode& node = stack_.Top().children[static_cast<std::size_t>(row)];
    // A recycled folder is not entered: it is handled like a file.
    if (node.IsFolder() && (node.actionFlags & kRecycled) == 0) {
        CloudListing next;
        next.node = node;
        next.hasMoreItems = 1;
        stack_.listings.push_back(std::move(next));
        displayPath_ = stack_.GetPath();
        PostRefresh();
        return;
    }
    const int result = OpenFile(row);
    // Codes without a key (0, -1 and others) show nothing.
    if (const char* key = EditResultKey(result); key[0] != '\0') view_.ShowMessage(Text(key));
}

// Empty without a top; Refresh and LeaveGoneFolder compare keys to notice that the shown folder
// changed meanwhile.
std::string CloudBrowserModel::TopKey() const {
    if (!HasTop()) return std::string();
    const CloudNode& node = stack_.Top().node;
    return (node.kindFlags & kKindRootOrGroup) != 0 ? node.name : node.nodeRef;
}

// Deferred through the view's queue, so the action that asks for it ends before the listing
// reloads.
void CloudBrowserModel::PostRefresh() {
    view_.Post([this] { Refresh(); });
}

int CloudBrowserModel::TopIsRootName() const {
    return HasTop() && (stack_.Top().node.kindFlags & kKindRootOrGroup) != 0 ? 1 : 0;
}

// Reloads the top listing page by page. When the first page fails with an error that says the
// folder may be gone, it climbs once through LeaveGoneFolder and loads the new top. A timer
// refresh that is pending is cancelled first, since this refresh does its work.
void CloudBrowserModel::Refresh() {
    DisarmTimer();
    for (EditListEntry& e : edits_) e.browserIndex = -1;
    if (closing_) return;
    if (!HasTop()) {
        FillRows(-1);
        return;
    }
    std::optional<std::string> gone;  // the folder that was shown, when the server no longer has it
    // At most two rounds: the shown folder, and after a climb the folder above it.
    for (;;) {
        const std::string key = TopKey();
        const int isRootName = TopIsRootName();
        int first = -1;
        // Pages continue only while LoadPage returns 2; a closed window or another folder on top
        // ends the run, since the pages would belong to a folder no longer shown.
        for (int page = 0;; ++page) {
            if (closing_ || TopKey() != key) break;
            const int result = LoadPage(page, key, isRootName);
            if (page == 0) first = result;
            // 0 is a failure or a short last page, 1 the last page, 3 a listing UpdateTop refused.
            if (result != 2) break;
        }
        // Trace: folder C below B fails with the recycle-bin error; LeaveGoneFolder pops C and
        // returns its message; B loads with first 1, and the message replaces the empty status
        // that the successful load set. When B fails too, its own failure text stays.
        if (first != 0 || gone || closing_ || TopKey() != key) {
            // The nearest folder that exists is shown: say why it is not the one before.
            if (gone && first != 0) SetStatus(*gone, false);
            return;
        }
        // Only a failed first page of the first round reaches here.
        gone = LeaveGoneFolder();
        if (!gone) return;
    }
}

// Decides whether the shown folder is gone and climbs out of it: pops folders into left and opens
// each new top's first page. A binned folder is gone once any parent opens. A refused one is gone
// only when its parent lists without it and has no further page. Any other outcome puts the stack
// back and returns nothing. The parent listing read here is dropped: the caller loads the new top.
std::optional<std::string> CloudBrowserModel::LeaveGoneFolder() {
    const int error = services_.LastError();
    if (!SaysFolderMayBeGone(error)) return std::nullopt;
    // A folder in the recycle bin is known gone from its place by its own listing; a
    // refused one only once the folder above lists without it.
    const bool binned = error == HttpErrorInRecycleBin;
    const char* const why = binned ? kFolderBinnedKey : kFolderGoneKey;
    // Built before climbing, while the top is still the folder that failed.
    const std::string told = FillTranslated(why, Text(why), {stack_.Top().node.name});
    const int pageSize = static_cast<int>(services_.GetConfig().FreshCloudDirectoryPageSize);
    std::vector<CloudListing> left;  // the folders climbed out of, innermost first
    // Only folders below a root (My Documents, a group) can be gone; the roots are the
    // user's own.
    while (stack_.listings.size() >= 3) {
        // Taken before the pop, to look for the child in its parent's listing.
        const std::string child = stack_.Top().node.nodeRef;
        left.push_back(std::move(stack_.listings.back()));
        stack_.listings.pop_back();
        CloudListing parent;
        // A failure that also says gone climbs one more level; any other failure ends the climb,
        // and the stack is restored.
        if (services_.OpenFolder(parent, TopKey(), TopIsRootName(), 0, pageSize) == 0) {
            // The folder above may be gone as well: look one higher.
            if (SaysFolderMayBeGone(services_.LastError())) continue;
            break;
        }
        // The check only applies to a refused folder: a binned one has left its place whatever the
        // parent shows.
        const bool held = std::any_of(parent.children.begin(), parent.children.end(),
                                      [&](const CloudNode& node) { return node.nodeRef == child; });
        // Held, or perhaps on a later page of a long folder: the failure was another one.
        if (!binned && (held || parent.hasMoreItems != 0)) break;
        displayPath_ = stack_.GetPath();
        return told;
    }
    // left holds the innermost folder first, so its last entry (nearest the root) goes back first
    // and the old order returns.
    while (!left.empty()) {
        stack_.listings.push_back(std::move(left.back()));
        left.pop_back();
    }
    return std::nullopt;
}

// Loads one page of the top folder. Pages 0 and 1 replace the top listing wholesale; from page 2
// on, UpdateTop merges the page into it. The result tells Refresh whether to go on.
int CloudBrowserModel::LoadPage(int page, const std::string& key, int isRootName) {
    const int pageSize = static_cast<int>(services_.GetConfig().FreshCloudDirectoryPageSize);
    CloudListing listing;
    int result = 0;
    int added = 0;
    if (!RunServerAction("The folder could not be opened.",
                         [&] { return services_.OpenFolder(listing, key, isRootName, page, pageSize) != 0; })) {
        // A failed call leaves the rows as they were, with the status line set by RunServerAction.
        result = 0;
    } else if (page >= 2) {
        // A page UpdateTop does not take ends the run with 3 and a full rebuild.
        if (stack_.UpdateTop(listing) == 0) {
            result = 3;
        } else {
            added = static_cast<int>(listing.children.size());
            if (listing.hasMoreItems != 0) {
                // With pageSize 100: 100 children and more to come give 2; 40 children while the
                // server still says more give 0 and a full rebuild.
                result = added == pageSize ? 2 : 0;
                if (result == 0) added = 0;
            } else {
                result = 1;
            }
        }
    } else {
        // Replaces the stub pushed by ActivateRow or the listing shown before; its children become
        // the rows, with no append.
        if (HasTop()) stack_.listings.pop_back();
        stack_.listings.push_back(std::move(listing));
        stack_.DecorateNames();
        displayPath_ = stack_.GetPath();
        result = stack_.Top().hasMoreItems != 0 ? 2 : 1;
        // -1 forces the full rebuild of rows, checks and path.
        added = -1;
    }
    // A failed or short page, or a changed folder, leaves the rows as the top listing
    // holds them: a full rebuild.
    FillRows(added > 0 ? added : -1);
    return result;
}

// Brings rows_ in line with the top listing. A positive count appends the last children only when
// rows_ is the same folder and exactly that many short; anything else is a full copy that clears
// the checks. Edit statuses and buttons are redrawn either way.
void CloudBrowserModel::FillRows(int added) {
    const std::vector<CloudNode> none;
    const std::vector<CloudNode>& children = HasTop() ? stack_.Top().children : none;
    const std::string topRef = HasTop() ? stack_.Top().node.nodeRef : std::string();
    // Example: rows_ of 100 with children of 200 and added 100 appends rows 100 to 199; children
    // of 180 rebuilds.
    if (added <= 0 || rowsFolder_ != topRef || added > static_cast<int>(children.size()) ||
        rows_.size() + static_cast<std::size_t>(added) != children.size()) {
        rows_ = children;
        checked_.clear();
        rowsFolder_ = topRef;
        MarkRows(0);
        view_.PathChanged();
        view_.RowsReset();
    } else {
        const int first = static_cast<int>(rows_.size());
        // The appended rows are the last `added` children, the page UpdateTop has just merged.
        rows_.insert(rows_.end(), children.end() - added, children.end());
        MarkRows(first);
        view_.RowsAppended(first, added);
    }
    // DrawStatus skips tasks of other folders and rows out of range.
    for (EditListEntry& e : edits_) DrawStatus(e);
    UpdateButtons();
}

// ---- rows and checks ----------------------------------------------------------------------

std::string CloudBrowserModel::CellText(int row, int column) const {
    // Rows out of range give an empty cell, so the view can ask before a reset reaches it.
    if (row < 0 || row >= RowCount()) return std::string();
    const CloudNode& node = rows_[static_cast<std::size_t>(row)];
    // Roots and groups have no modifier or time to show.
    const bool stamped = (node.kindFlags & kKindRootOrGroup) == 0;
    switch (column) {
        case 0:
            // Root rows carry a translation key as name; other rows show the server's name as is.
            return node.rootKind != RootKindNone ? Text(node.name) : node.name;
        case 1:
            return node.version;
        case 2:
            if (node.IsFolder()) return std::string();
            if (node.actionFlags & kEdit) return Text("Edit");
            if (node.actionFlags & kPreview) return Text("Preview");
            return Text("No permission");
        case 3:
            return node.IsFolder() ? std::string() : FormatByteSize(node.size);
        case 4:
            return stamped ? node.modifier.displayName : std::string();
        case 5:
            return stamped ? TimeToSecond(node.modifier.time) : std::string();
        // Only tasks of the shown folder count: a task of another folder may hold the same row
        // number.
        case 6:
            for (const EditListEntry& e : edits_)
                if (e.browserIndex == row && HasTop() && e.parentRef == stack_.Top().node.nodeRef)
                    return StatusText(e);
            return std::string();
        default:
            return std::string();
    }
}

// No change, no redraw: the view hears only of a real change.
void CloudBrowserModel::SetChecked(int row, bool checked) {
    if (row < 0 || row >= RowCount() || IsChecked(row) == checked) return;
    if (checked)
        checked_.insert(row);
    else
        checked_.erase(row);
    UpdateButtons();
    view_.RowChecksChanged();
}

// Deselected rows are handled first, so a row in both lists ends checked.
void CloudBrowserModel::SelectionChanged(const std::vector<int>& selected, const std::vector<int>& deselected) {
    bool changed = false;
    // Rows out of range are ignored.
    for (int row : deselected)
        if (row >= 0 && row < RowCount()) changed |= checked_.erase(row) != 0;
    for (int row : selected)
        if (row >= 0 && row < RowCount()) changed |= checked_.insert(row).second;
    if (!changed) return;
    UpdateButtons();
    view_.RowChecksChanged();
}

// Toggles: when every row is checked all checks go, otherwise every row is checked.
void CloudBrowserModel::HeaderCheckClicked() {
    if (AllChecked()) {
        checked_.clear();
    } else {
        for (int row = 0; row < RowCount(); ++row) checked_.insert(row);
    }
    UpdateButtons();
    view_.RowChecksChanged();
}

// ---- what the window shows ------------------------------------------------------------------

bool CloudBrowserModel::InRecycleBin() const { return HasTop() && stack_.Top().node.name == "RecycleBin"; }

// Seven columns; a column with an empty key has no heading.
std::string CloudBrowserModel::Heading(int column) const {
    if (column < 0 || column >= 7 || kHeadingKeys[column][0] == '\0') return std::string();
    return Text(kHeadingKeys[column]);
}

std::string CloudBrowserModel::PathText() const {
    return ShownCloudPath(displayPath_, [this](const std::string& key) { return Text(key); });
}

// Computes the buttons from the shown folder's rights and from the checked rows. A command on
// checked rows needs its right on every one of them.
void CloudBrowserModel::UpdateButtons() {
    BrowserButtons b;
    const std::uint16_t here = HasTop() ? stack_.Top().node.actionFlags : 0;
    b.emptyBinVisible = InRecycleBin();
    // Top() is reached only when the bin is shown, which needs a top.
    b.emptyBinEnabled = b.emptyBinVisible && !stack_.Top().children.empty();
    b.newFolder = (here & kNewFolder) != 0;
    b.upload = (here & kUpload) != 0;
    b.editCaption = Text("Edit");
    // Starts with all low bits set and keeps only those every checked row has: flags
    // kDownload|kDelete and kDownload leave only kDownload.
    std::uint16_t all = 0xFF;
    for (int row : checked_) all &= rows_[static_cast<std::size_t>(row)].actionFlags;
    if (!checked_.empty()) {
        b.download = (all & kDownload) != 0;
        b.remove = (all & kDelete) != 0;
        // Restore shows only when every checked row is in the bin.
        b.restore = (all & kRecycled) != 0;
    }
    // Rename and Edit need exactly one checked row; Edit only a file, with edit preferred over
    // preview.
    if (checked_.size() == 1) {
        b.rename = (all & kRename) != 0;
        const CloudNode& node = rows_[static_cast<std::size_t>(*checked_.begin())];
        if (!node.IsFolder()) {
            if (all & kEdit) {
                b.edit = true;
                b.editCaption = Text("Edit");
            } else if (all & kPreview) {
                b.edit = true;
                b.editIsPreview = true;
                b.editCaption = Text("Preview");
            }
        }
    }
    buttons_ = b;
    view_.ButtonsChanged();
}

// After a language change: titles, captions of buttons and the rows' texts all come again.
void CloudBrowserModel::Retitle() {
    view_.TitlesChanged();
    UpdateButtons();
    PostRefresh();
}

// ---- edit list and status column -------------------------------------------------------------

void CloudBrowserModel::MarkRows(int first) {
    // Earlier rows keep their indexes, so an append marks only the new rows.
    for (int row = std::max(first, 0); row < RowCount(); ++row)
        for (EditListEntry& e : edits_)
            if (e.reference == rows_[static_cast<std::size_t>(row)].nodeRef) e.browserIndex = row;
}

// A task with a running transfer shows direction and percent, direction 1 being an upload;
// otherwise it shows its kind.
std::string CloudBrowserModel::StatusText(const EditListEntry& e) const {
    if (e.transferId != -1 && e.transferDirection != 0)
        return Text(e.transferDirection == 1 ? "Uploading" : "Downloading") + " " + PercentText(e.done, e.total);
    return Text(e.kind == EditKindPreview ? "Previewing" : "Editing");
}

// Redraws a task's status cell when it belongs to the shown folder and its row is in range.
void CloudBrowserModel::DrawStatus(EditListEntry& entry) {
    if (!HasTop() || entry.parentRef != stack_.Top().node.nodeRef || entry.browserIndex < 0 ||
        entry.browserIndex >= RowCount())
        return;
    // Stamped for ApplyProgress's throttle.
    entry.browserTicks = NowTicks();
    view_.StatusChanged(entry.browserIndex);
}

// Three kinds of message: a transfer that starts or ends for a task (direction set), a new task
// (removed 0), and a task that ends.
void CloudBrowserModel::ApplyEditState(const EditTaskStateMessage& state) {
    // Every entry of the reference is updated, each redrawn when shown.
    if (state.direction != 0) {
        for (EditListEntry& e : edits_) {
            if (e.reference != state.reference) continue;
            if (state.removed != 0) {
                e.transferId = -1;
                e.transferDirection = 0;
                // Counters go back to zero, so the next transfer starts its percent afresh.
                e.total = e.done = e.speed = 0;
            } else {
                e.transferId = state.transferId;
                e.transferDirection = state.direction;
            }
            DrawStatus(e);
        }
        return;
    }
    // A new task gets its row from the rows shown now, or -1 when the file is not among them.
    if (state.removed == 0) {
        EditListEntry e;
        e.reference = state.reference;
        e.parentRef = state.parentRef;
        e.kind = state.kind;
        for (int row = 0; row < RowCount(); ++row)
            if (rows_[static_cast<std::size_t>(row)].nodeRef == state.reference) {
                e.browserIndex = row;
                break;
            }
        edits_.push_back(e);
        DrawStatus(edits_.back());
        return;
    }
    // Each entry of the reference goes; the row is taken before the erase, so its cell can be
    // redrawn empty.
    for (auto it = edits_.begin(); it != edits_.end();) {
        if (it->reference != state.reference) {
            ++it;
            continue;
        }
        const int row = it->browserIndex;
        const bool shown = HasTop() && it->parentRef == stack_.Top().node.nodeRef && row >= 0 && row < RowCount();
        it = edits_.erase(it);
        if (shown) view_.StatusChanged(row);
    }
}

// Updates the first task of the transfer. It redraws only when more than the redraw step has
// passed since the last draw: with a step of 0.5 s, progress 0.2 s after a draw stores the values
// without a redraw.
void CloudBrowserModel::ApplyProgress(const TransferProgress& progress) {
    for (EditListEntry& e : edits_) {
        if (e.transferId != progress.id) continue;
        e.total = progress.total;
        e.done = progress.done;
        e.speed = progress.speed;
        if (NowTicks() > e.browserTicks + redrawStepTicks_) DrawStatus(e);
        return;
    }
}

// ---- server actions and the status line --------------------------------------------------

const char* CloudBrowserModel::FailureReasonKey(int error) {
    // The browser has already tried a new login when it names a lost session.
    if (error == HttpErrorNotLoggedIn) return "The session has ended and logging in again failed.";
    // A failed call with no error code means the server answered and refused.
    if (error == HttpErrorNone) return "The server refused the request.";
    // Other codes use the shared table of reasons.
    return ::FailureReasonKey(error);
}

// Runs a server call and writes the status line: cleared on success, else the action's failure
// joined with its reason.
bool CloudBrowserModel::RunServerAction(const char* failureKey, const std::function<bool()>& call) {
    bool ok = call();
    // A lost session is renewed once and the call repeated, so a call may run twice.
    if (!ok && services_.LastError() == HttpErrorNotLoggedIn && services_.RenewSession()) ok = call();
    if (ok) {
        SetStatus(std::string(), false);
        return true;
    }
    const int error = services_.LastError();
    // Login is offered only when the session is still lost after the retry.
    SetStatus(JoinSentences(Text(failureKey), Text(FailureReasonKey(error))), error == HttpErrorNotLoggedIn);
    return false;
}

// Same text and same offer: the view is not told again.
void CloudBrowserModel::SetStatus(const std::string& text, bool offerLogin) {
    if (status_ == text && statusOffersLogin_ == offerLogin) return;
    status_ = text;
    statusOffersLogin_ = offerLogin;
    view_.ShowStatus(status_, statusOffersLogin_);
}

// ---- refresh timer -----------------------------------------------------------------------

void CloudBrowserModel::ArmRefreshAfterUpload() {
    // One pending timer: uploads that end within the interval lead to a single refresh.
    if (closing_ || timerArmed_) return;
    timerArmed_ = true;
    view_.ArmRefreshTimer(refreshInterval_);
}

void CloudBrowserModel::OnRefreshTimer() {
    // Disarmed first so timerArmed_ matches the view; Refresh disarms too.
    DisarmTimer();
    PostRefresh();
}

void CloudBrowserModel::DisarmTimer() {
    if (!timerArmed_) return;
    timerArmed_ = false;
    view_.DisarmRefreshTimer();
}

// ---- bus slots: copy and hand over to the UI thread -----------------------------------------

void CloudBrowserModel::OnTransferProgress(const TransferProgress& progress) {
    // The message is copied, so the posted call does not depend on the bus's object.
    view_.Post([this, copy = progress] { ApplyProgress(copy); });
}

void CloudBrowserModel::OnTransferTaskFinished(const TransferItem& item) {
    // Only uploads change the server's folders; downloads need no refresh.
    if (item.direction == TransferUpward) view_.Post([this] { ArmRefreshAfterUpload(); });
}

void CloudBrowserModel::OnLanguageChanged(const std::string&) {
    view_.Post([this] { Retitle(); });
}

void CloudBrowserModel::OnEditTaskState(const EditTaskStateMessage& state) {
    view_.Post([this, copy = state] { ApplyEditState(copy); });
}

// ---- commands ------------------------------------------------------------------------------

const char* CloudBrowserModel::EditResultKey(int result) {
    // Maps a result of adding an edit task to a message key; 5 is also OpenFile's answer for a
    // file without rights.
    switch (result) {
        case 1: return "Add download task failed.";
        case 2: return "File exists in the edit list.";
        case 3: return "Exceed the maximum of the edit file. Please CLOSE some open files.";
        case 4: return "Local file has been occupied.";
        case 5: return "No permissions to open the file.";
        case kEditAddNoApplication:
            return "No application is installed to open this file. You can download it and open it with another "
                   "program.";
        // 0, -1 and any other code get an empty key, which callers treat as nothing to show.
        default: return "";
    }
}

// parentRef is the shown folder's reference: DrawStatus and CellText match tasks to the folder
// with it.
EditPreviewTaskInfo CloudBrowserModel::TaskFor(const CloudNode& node, std::int32_t kind) const {
    EditPreviewTaskInfo info;
    info.kind = kind;
    info.size = node.size;
    info.remoteName = "/" + node.name;
    info.remoteFolderPath = displayPath_;
    info.reference = node.nodeRef;
    info.parentRef = HasTop() ? stack_.Top().node.nodeRef : std::string();
    return info;
}

// -1 for no top or a row out of range.
int CloudBrowserModel::OpenFile(int row) {
    if (!HasTop() || row < 0 || row >= static_cast<int>(stack_.Top().children.size())) return -1;
    const CloudNode& node = stack_.Top().children[static_cast<std::size_t>(row)];
    if (node.actionFlags & kEdit) return services_.AddEditTask(TaskFor(node, EditKindEdit));
    if (node.actionFlags & kPreview) return services_.AddEditTask(TaskFor(node, EditKindPreview));
    return 5;
}

// Queues an upload of local paths into the shown folder, by reference and displayed path, and
// brings up the transfer list.
void CloudBrowserModel::QueueUpload(const std::vector<std::string>& paths) {
    if (paths.empty() || !HasTop()) return;
    TransferBatchTask batch;
    batch.direction = TransferUpward;
    batch.destinationRef = stack_.Top().node.nodeRef;
    batch.remotePath = displayPath_;
    batch.paths = paths;
    services_.AddBatchTask(batch);
    view_.OpenTransferList();
}

// Request of the local picker with the window's texts; folderOnly asks for folders.
PickerRequest CloudBrowserModel::Picker(bool folderOnly, const char* titleKey, const std::string& filter) const {
    PickerRequest request;
    request.folderOnly = folderOnly;
    request.title = Text(titleKey);
    request.filter = filter;
    request.nameLabel = Text("Item Name:");
    request.okText = Text("OK");
    request.refusalText = Text("You can't open this location using this program. Please try a different location.");
    return request;
}

void CloudBrowserModel::Upload() {
    if (!HasTop()) return;
    // The tip goes out before the picker opens.
    services_.ForwardTip(Text(
        "You can upload folder(s) and/or file(s) by drag it to main window, or use 'Ctrl+C' to copy folder(s) "
        "and/or file(s) and then 'Ctrl+V' to paste them in main window more easily."));
    const std::optional<LocalPick> chosen = view_.PickLocal(
        Picker(false, "Select files and folders to upload - Dravik", Text("All files and folders") + " (*)"));
    if (!chosen) return;
    // OK with no item chosen uploads nothing, least of all the folder the picker was in
    // (at first the home folder, with every hidden file below it): the path is shown.
    if (chosen->nothingChosen) {
        // The path, or an empty one, is shown and nothing is queued.
        view_.ShowMessage("Path: " + (chosen->paths.empty() ? std::string() : ToSlashPath(chosen->paths.front())));
        return;
    }
    std::vector<std::string> paths;
    // Empty entries are skipped and the rest converted by ToSlashPath.
    for (const std::string& p : chosen->paths)
        if (!p.empty()) paths.push_back(ToSlashPath(p));
    QueueUpload(paths);
}

void CloudBrowserModel::UploadLocalPaths(const std::vector<std::string>& localPaths) {
    std::vector<std::string> paths;
    for (const std::string& p : localPaths)
        if (!p.empty()) paths.push_back(ToSlashPath(p));
    // Nothing to upload or no folder shown: no message, no task.
    if (paths.empty() || !HasTop()) return;
    // The same right as the Upload button.
    if ((stack_.Top().node.actionFlags & kUpload) == 0) {
        view_.ShowMessage(Text("No permission to UPLOAD."));
        return;
    }
    QueueUpload(paths);
}

// Asks for a name and creates it below the shown folder; a cancel or an empty name does nothing. A
// result of 1 means success, and the folder is then refreshed.
void CloudBrowserModel::NewFolder() {
    if (!HasTop()) return;
    TextInputRequest request;
    request.caption = Text("Input Window - New Folder");
    request.prompt = Text("Input the new Folder Name:");
    request.okText = Text("OK");
    request.cancelText = Text("Cancel");
    request.resetText = Text("Reset");
    const std::optional<std::string> name = view_.InputText(request);
    if (!name || name->empty()) return;
    const std::string parent = stack_.Top().node.nodeRef;
    // The whole name goes to CreateMultiLayers.
    if (RunServerAction("The folder could not be created.",
                        [&] { return services_.CreateMultiLayers(parent, *name) == 1; })) {
        PostRefresh();
    }
}

void CloudBrowserModel::Download() {
    // Downloads the checked rows into one local folder picked by the user.
    if (checked_.empty() || !HasTop()) return;
    // The folder the picker was in is a target too, when nothing else was chosen.
    const std::optional<LocalPick> chosen =
        view_.PickLocal(Picker(true, "Select folder to save download files - Dravik", Text("Folders") + "(*.)"));
    // Exactly one chosen path, or no download.
    if (!chosen || chosen->paths.size() != 1) return;
    // Trailing slashes are cut but a lone "/" stays: "/home/u/dl//" becomes "/home/u/dl".
    std::string target = ToSlashPath(chosen->paths.front());
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (target.empty()) return;
    TransferBatchTask batch;
    batch.direction = TransferDownward;
    batch.destinationRef = stack_.Top().node.nodeRef;
    batch.remotePath = displayPath_;
    batch.target = target;
    const std::vector<CloudNode>& children = stack_.Top().children;
    // Rows beyond the top listing's children are skipped; with none left, no task is queued.
    for (int row : checked_) {
        if (row < 0 || row >= static_cast<int>(children.size())) continue;
        const CloudNode& node = children[static_cast<std::size_t>(row)];
        batch.paths.push_back(node.nodeRef);
        TransferEntry entry;
        // kindFlags of exactly 1 marks a folder item here.
        entry.isFolder = node.kindFlags == 1 ? 1 : 0;
        entry.relativePath = "/" + node.name;
        entry.reference = node.nodeRef;
        entry.size = node.size;
        batch.items.push_back(entry);
    }
    if (batch.paths.empty()) return;
    services_.AddBatchTask(batch);
    view_.OpenTransferList();
}

std::vector<std::string> CloudBrowserModel::CheckedReferences() const {
    std::vector<std::string> refs;
    for (int row : checked_)
        if (row >= 0 && row < RowCount()) refs.push_back(rows_[static_cast<std::size_t>(row)].nodeRef);
    return refs;
}

// Deletes the checked rows from the shown folder; only in the recycle bin is there a question
// first.
void CloudBrowserModel::Delete() {
    if (!HasTop()) return;
    if (InRecycleBin() && !view_.Confirm(Text("Delete files"), Text("Are you sure you want to delete？"))) return;
    const std::vector<std::string> refs = CheckedReferences();
    // Login state 2 is needed; otherwise nothing happens, without a message.
    if (refs.empty() || services_.GetLoginState() != 2) return;
    const std::string parent = stack_.Top().node.nodeRef;
    if (RunServerAction("The items could not be deleted.", [&] { return services_.Delete(parent, refs); })) {
        PostRefresh();
    }
}

void CloudBrowserModel::Restore() {
    const std::vector<std::string> refs = CheckedReferences();
    // No question asked: restoring deletes nothing.
    if (refs.empty() || services_.GetLoginState() != 2) return;
    if (RunServerAction("The items could not be restored.", [&] { return services_.Restore(refs); })) PostRefresh();
}

void CloudBrowserModel::Rename() {
    if (checked_.size() != 1) return;
    // Copied: name and reference stay as they were when the dialog opened, even if rows_ changes
    // meanwhile.
    const CloudNode node = rows_[static_cast<std::size_t>(*checked_.begin())];
    TextInputRequest request;
    request.caption = Text("Input Window - Rename");
    request.prompt = Text("Old name is \"") + node.name + Text("\", Input the new Name:");
    request.okText = Text("OK");
    request.cancelText = Text("Cancel");
    request.resetText = Text("Reset");
    request.initialText = node.name;
    const std::optional<std::string> name = view_.InputText(request);
    // An unchanged name sends no request.
    if (!name || name->empty() || *name == node.name) return;
    if (RunServerAction("The item could not be renamed.",
                        [&] { return services_.Rename(node.nodeRef, *name) == 1; })) {
        PostRefresh();
    }
}

void CloudBrowserModel::Edit() {
    if (checked_.size() != 1 || !HasTop()) return;
    // The row comes from checked_ and is checked against the top listing before use.
    const int row = *checked_.begin();
    if (row >= static_cast<int>(stack_.Top().children.size())) return;
    const CloudNode& node = stack_.Top().children[static_cast<std::size_t>(row)];
    if (node.IsFolder()) return;
    // Only the edit case forwards the tip; without either right, nothing is added.
    int result = 0;
    if (node.actionFlags & kEdit) {
        services_.ForwardTip(Text("Edit file by double click, auto-upload when save it local."));
        result = services_.AddEditTask(TaskFor(node, EditKindEdit));
    } else if (node.actionFlags & kPreview) {
        result = services_.AddEditTask(TaskFor(node, EditKindPreview));
    }
    // Nothing opens the file and nothing was downloaded: without a word the command would
    // seem to have been lost.
    if (result == kEditAddNoApplication) view_.ShowMessage(Text(EditResultKey(result)));
}

// Deletes every item of the shown folder, checked or not, after a question; the folder itself is
// the parent of the delete.
void CloudBrowserModel::EmptyRecycleBin() {
    if (!HasTop()) return;
    if (!view_.Confirm(Text("Empty Recycle Bin"), Text("Are you sure you want to empty the Recycle Bin？"))) return;
    std::vector<std::string> refs;
    // An empty folder gives no references, and nothing is sent.
    for (const CloudNode& node : stack_.Top().children) refs.push_back(node.nodeRef);
    if (refs.empty() || services_.GetLoginState() != 2) return;
    const std::string bin = stack_.Top().node.nodeRef;
    // The bin's reference is the parent; on success the folder is refreshed.
    if (RunServerAction("The Recycle Bin could not be emptied.", [&] { return services_.Delete(bin, refs); })) {
        PostRefresh();
    }
}
