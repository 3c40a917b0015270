/*
 * FakeServices answers the models' cloud, transfer and edit calls from its public fields, and logs
 * each cloud call as one text line in `calls` so tests can count calls by prefix. Tests steer
 * failures through loginState, serverDown, sessionLost, failPages and succeed, and read back what
 * was asked through batches, editTasks, tips and the listener lists. The two recording views count
 * or store every notification, and each holds its own PostQueue into which the models' posted work
 * goes. Because nothing runs until Drain is called, a test can check the state before and after
 * posted completions run on its own thread.
 */
#pragma once
// Fixtures of the client window tests: services over an in-memory cloud and transfer
// queue that record what the windows ask of them, and views that record what the models
// show and answer their questions from a script. Posted work runs when the test drains it
// (the UI thread's queue, in order).
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/ui/CloudBrowserModel.h"
#include "client/ui/ClientServices.h"
#include "client/ui/TransferListModel.h"

namespace uitest {

// A queue of posted work, drained by the test. Post may come from any thread.
class PostQueue {
public:
    // Only the push is locked, so a worker thread can post while the test thread is inside Drain.
    void Post(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Runs posted work, including what it posts, until none is left. How many ran.
    int Drain() {
        // The lock is dropped before each item runs, so work that posts more work cannot deadlock
        // and what it posts runs in a later pass of this loop; Drain returns only once it sees the
        // queue empty under the lock.
        int ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) return ran;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
            ++ran;
        }
    }
    // Counts queued work without running it, so a test can see that something was posted but has
    // not run yet.
    std::size_t Pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// kindFlags becomes 1 for a folder and 0 for a file; version and modifier get fixed values so
// every node carries them.
inline CloudNode Node(const std::string& ref, const std::string& name, bool folder, std::uint16_t flags,
                      std::int64_t size = 0) {
    CloudNode n;
    n.nodeRef = ref;
    n.name = name;
    n.kindFlags = folder ? 1 : 0;
    n.actionFlags = flags;
    n.size = size;
    n.version = "1.0";
    n.modifier.displayName = "Bob";
    return n;
}

// A cloud of folders by key (a root name or a node reference) and a transfer queue.
class FakeServices : public ClientServices {
public:
    struct Folder {
        CloudNode node;
        std::vector<CloudNode> children;
        bool shortPages = false;  // pages from 2 on announce more items but bring fewer
    };

    // The two roots are keyed by their root names, and kindFlags 7 overrides the 1 that Node sets
    // for a folder. A page size of 2 makes paging show with only three children.
    FakeServices() {
        Folder home;
        home.node = Node("home-ref", "MyDocument", true, 0x60);
        home.node.kindFlags = 7;
        home.node.rootKind = RootKindMyDocument;
        folders["MyDocument"] = home;
        Folder bin;
        bin.node = Node("bin-ref", "RecycleBin", true, 0);
        bin.node.kindFlags = 7;
        bin.node.rootKind = RootKindRecycleBin;
        folders["RecycleBin"] = bin;
        config.FreshCloudDirectoryPageSize = 2;
        config.FreshCloudDirectoryListInterval = 5;
    }

    // The call is logged before the login check, so refused calls are counted too; on refusal the
    // listing is left untouched.
    bool GetRootListing(CloudListing& listing) override {
        calls.push_back("root");
        if (loginState != 2) return false;
        listing.BuildRoot("home-ref", "bin-ref");
        return true;
    }
    // The listing is cleared before any failure check, so every failed open returns 0 with an
    // empty listing. A key that is not a root name is matched against each folder's nodeRef; when
    // none matches it stays as given and the lookup below fails.
    int OpenFolder(CloudListing& listing, const std::string& key, int isRootName, int page, int pageSize) override {
        calls.push_back("open " + key + " " + std::to_string(page));
        listing.Clear();
        if (Fails()) return 0;
        if (loginState != 2 || failPages.count(page) != 0) return 0;
        std::string k = key;
        if (!isRootName) {
            for (auto& [name, f] : folders)
                if (f.node.nodeRef == key) k = name;
        }
        const auto it = folders.find(k);
        if (it == folders.end()) return 0;
        const Folder& f = it->second;
        listing.node = f.node;
        // Pages count from 1 and page 0 is read as page 1: with pageSize 2, page 3 starts at index
        // 4. Five children give hasMoreItems 1 on pages 1 and 2 (2 < 5, 4 < 5) and 0 on page 3 (6
        // >= 5), which holds only f4.
        const std::size_t first = page <= 1 ? 0 : static_cast<std::size_t>(page - 1) * pageSize;
        const std::size_t size = static_cast<std::size_t>(pageSize);
        for (std::size_t i = first; i < f.children.size() && i < first + size; ++i)
            listing.children.push_back(f.children[i]);
        listing.hasMoreItems = first + size < f.children.size() ? 1 : 0;
        // With five children and shortPages, page 2 brings only f2, and page 3 comes back empty
        // while still claiming more items.
        if (f.shortPages && page >= 2) {
            listing.hasMoreItems = 1;
            if (!listing.children.empty()) listing.children.pop_back();
        }
        // totalRecords is the whole child count, whatever page was asked for.
        listing.totalRecords = static_cast<std::int32_t>(f.children.size());
        return 1;
    }
    // Fails runs first, so lastError is set even when succeed is false.
    int CreateMultiLayers(const std::string& parentRef, const std::string& name) override {
        calls.push_back("create " + parentRef + " " + name);
        return !Fails() && succeed ? 1 : 0;
    }
    int Rename(const std::string& reference, const std::string& newName) override {
        calls.push_back("rename " + reference + " " + newName);
        return !Fails() && succeed ? 1 : 0;
    }
    bool Delete(const std::string& parentRef, const std::vector<std::string>& refs) override {
        std::string c = "delete " + parentRef;
        for (const auto& r : refs) c += " " + r;
        calls.push_back(c);
        return !Fails() && succeed;
    }
    bool Restore(const std::vector<std::string>& refs) override {
        std::string c = "restore";
        for (const auto& r : refs) c += " " + r;
        calls.push_back(c);
        return !Fails() && succeed;
    }
    int GetLoginState() const override { return loginState; }
    int LastError() const override { return lastError; }
    // Every attempt is counted; only a successful renewal clears sessionLost, and serverDown is
    // never changed here.
    bool RenewSession() override {
        ++renewals;
        if (renewalSucceeds) sessionLost = false;
        return renewalSucceeds;
    }
    // A server call against the scripted state: the server is down (transport error), or
    // the session is lost (401) until a renewal succeeds. Sets the last error.
    bool Fails() {
        // serverDown wins when both are set, so a down server reports a transport error even while
        // the session is lost.
        lastError = serverDown ? HttpErrorTransport : sessionLost ? HttpErrorNotLoggedIn : HttpErrorNone;
        return lastError != HttpErrorNone;
    }

    void AddBatchTask(const TransferBatchTask& batch) override { batches.push_back(batch); }
    std::list<TransferFileTask> CopyWaitingTasks() override { return waiting; }
    std::list<TransferFileTask> CopyRunningTasks() override { return running; }
    std::deque<TransferItem> CopyFinishedTasks() override { return finished; }
    std::deque<TransferItem> CopyFailedTasks() override { return failed; }
    // Removes only the first failed item with a matching id, and returns false when none matches.
    bool RemoveFailedTask(std::int32_t id) override {
        for (auto it = failed.begin(); it != failed.end(); ++it)
            if (it->id == id) {
                failed.erase(it);
                return true;
            }
        return false;
    }

    // Records the request and returns editResult whatever the request holds.
    int AddEditTask(const EditPreviewTaskInfo& info) override {
        editTasks.push_back(info);
        return editResult;
    }
    std::list<EditListEntry> CopyEditTasks() override { return editEntries; }

    // An unknown key comes back as the key itself, so tests can check texts without filling
    // `texts`.
    std::string Text(const std::string& key) const override {
        const auto it = texts.find(key);
        return it != texts.end() ? it->second : key;
    }
    std::string CurrentLanguage() const override { return "en"; }
    Config GetConfig() const override { return config; }
    void ForwardTip(const std::string& text) override { tips.push_back(text); }
    // Subscribe always succeeds; Unsubscribe only records the listener and leaves it in
    // `listeners`.
    bool Subscribe(MessageListener* listener) override {
        listeners.push_back(listener);
        return true;
    }
    void Unsubscribe(MessageListener* listener) override { unsubscribed.push_back(listener); }

    // Puts `count` files "f0".."fN" (flags `flags`) into the folder `key`.
    void Fill(const std::string& key, int count, std::uint16_t flags = 0x1F) {
        // Appends rather than replaces, and a key absent from `folders` is added by operator[]
        // with a default Folder. Fill("X", 2) gives refs X-f0 and X-f1, named f0.txt and f1.txt,
        // sized 100 and 101.
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            folders[key].children.push_back(Node(key + "-f" + n, "f" + n + ".txt", false, flags, 100 + i));
        }
    }
    // rfind at position 0 tests only the start, so the prefix "open MyDocument" counts every page
    // opened of that folder.
    int CallsStartingWith(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // 2 is the only login state under which root and folder listings succeed.
    int loginState = 2;
    bool succeed = true;
    bool serverDown = false, sessionLost = false, renewalSucceeds = true;
    // lastError holds whatever the latest Fails call set.
    int lastError = 0, renewals = 0;
    int editResult = 0;
    std::set<int> failPages;
    Config config;
    std::map<std::string, Folder> folders;
    std::map<std::string, std::string> texts;
    std::vector<std::string> calls;
    std::vector<TransferBatchTask> batches;
    std::vector<EditPreviewTaskInfo> editTasks;
    std::list<EditListEntry> editEntries;
    std::vector<std::string> tips;
    std::vector<MessageListener*> listeners, unsubscribed;
    std::list<TransferFileTask> waiting, running;
    std::deque<TransferItem> finished, failed;
};

class RecordingBrowserView : public CloudBrowserView {
public:
    // Posted work waits in `queue` until the test drains it.
    void Post(std::function<void()> work) override { queue.Post(std::move(work)); }
    void RowsReset() override { ++resets; }
    void RowsAppended(int first, int count) override { appended.push_back({first, count}); }
    void RowChecksChanged() override { ++checkChanges; }
    void StatusChanged(int row) override { statusRows.push_back(row); }
    void ButtonsChanged() override {}
    void PathChanged() override {}
    void TitlesChanged() override { ++retitles; }
    void ArmRefreshTimer(std::chrono::milliseconds interval) override { armed.push_back(interval); }
    void DisarmRefreshTimer() override { ++disarms; }
    void ShowStatus(const std::string& text, bool offerLogin) override {
        statusLine = text;
        statusOffersLogin = offerLogin;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    // Records caption and text joined by '|' and answers with confirmAnswer, which starts true.
    bool Confirm(const std::string& caption, const std::string& text) override {
        confirms.push_back(caption + "|" + text);
        return confirmAnswer;
    }
    // inputAnswer starts empty, so each request gets no text until a test sets one.
    std::optional<std::string> InputText(const TextInputRequest& request) override {
        inputs.push_back(request);
        return inputAnswer;
    }
    std::optional<LocalPick> PickLocal(const PickerRequest& request) override {
        pickers.push_back(request);
        return pickerAnswer;
    }
    void OpenTransferList() override { ++transferListOpened; }

    PostQueue queue;
    int resets = 0, checkChanges = 0, retitles = 0, disarms = 0, transferListOpened = 0;
    std::vector<std::pair<int, int>> appended;
    std::vector<int> statusRows;
    std::vector<std::chrono::milliseconds> armed;
    std::vector<std::string> messages, confirms;
    std::string statusLine;
    bool statusOffersLogin = false;
    std::vector<TextInputRequest> inputs;
    std::vector<PickerRequest> pickers;
    bool confirmAnswer = true;
    std::optional<std::string> inputAnswer;
    std::optional<LocalPick> pickerAnswer;
};

class RecordingTransferView : public TransferListView {
public:
    void Post(std::function<void()> work) override { queue.Post(std::move(work)); }
    void ListChanged(int list) override { ++listChanges[list]; }
    // The model's change runs before the counts are recorded, as it would inside a view's insert
    // notification; `list` indexes the three-element counter arrays, so it must be 0, 1 or 2.
    void InsertRows(int list, int first, int count, const std::function<void()>& change) override {
        change();
        inserted[list] += count;
        lastInsert = {first, count};
    }
    void RemoveRows(int list, int first, int count, const std::function<void()>& change) override {
        change();
        removed[list] += count;
    }
    void RowChanged(int list, int) override { ++rowChanges[list]; }
    void CountersChanged() override { ++counterChanges; }
    void TitlesChanged() override { ++retitles; }

    PostQueue queue;
    int listChanges[3] = {0, 0, 0};
    int inserted[3] = {0, 0, 0}, removed[3] = {0, 0, 0}, rowChanges[3] = {0, 0, 0};
    // A first row of -1 means no insert has been seen yet.
    std::pair<int, int> lastInsert{-1, 0};
    int counterChanges = 0, retitles = 0;
};

}  // namespace uitest
