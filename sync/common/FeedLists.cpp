#include "sync/common/FeedLists.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <unordered_map>
#include <utility>

#include "sync/common/TreeNode.h"

namespace {

// One list with its lock and the open page's sink. A change is made under `lock` and its
// event queued in `outbox` (with the sink open at that moment) before `lock` is let go,
// so events leave in list order. Whichever reporting thread finds nobody delivering
// becomes the deliverer and hands queued events to their sinks with no lock held: a sink
// may take the list lock (a snapshot) and two reporting threads never wait for each
// other. A sink that reports itself only queues; the running deliverer hands it on.
template <typename Item>
struct Feed {
    std::mutex lock;
    std::list<Item> items;
    std::shared_ptr<FeedSink> page;

    std::mutex outboxLock;  // taken after `lock`, never held while a sink runs
    std::deque<std::pair<std::shared_ptr<FeedSink>, FeedEvent>> outbox;
    bool delivering = false;  // guarded by outboxLock
};

// Runs `change` under the list lock; the events it yields are handed to the page sink in
// order, outside every lock.
template <typename Item, typename Change>
void NotifyAll(Feed<Item>& feed, Change change) {
    {
        std::vector<FeedEvent> events;
        std::lock_guard<std::mutex> hold(feed.lock);
        change(events);
        if (events.empty() || !feed.page || !*feed.page) return;
        std::lock_guard<std::mutex> queue(feed.outboxLock);
        for (FeedEvent& event : events) feed.outbox.emplace_back(feed.page, std::move(event));
    }
    std::unique_lock<std::mutex> queue(feed.outboxLock);
    if (feed.delivering) return;
    feed.delivering = true;
    while (!feed.outbox.empty()) {
        auto next = std::move(feed.outbox.front());
        feed.outbox.pop_front();
        queue.unlock();
        (*next.first)(next.second);
        queue.lock();
    }
    feed.delivering = false;
}

// NotifyAll with one change, which yields its event when it returns true.
template <typename Item, typename Change>
void Notify(Feed<Item>& feed, Change change) {
    NotifyAll(feed, [&](std::vector<FeedEvent>& events) {
        FeedEvent event;
        if (change(event)) events.push_back(std::move(event));
    });
}

FeedEvent AddedEvent(SyncDoneItem item) {
    FeedEvent event;
    event.message = WM_STATE_ADD_ITEM;
    event.wParam = -1;
    event.done = std::move(item);
    return event;
}

Feed<SyncDoingItem>& Running() {
    static auto* feed = new Feed<SyncDoingItem>;
    return *feed;
}
Feed<SyncDoneItem>& Finished() {
    static auto* feed = new Feed<SyncDoneItem>;
    return *feed;
}
Feed<SyncDoneItem>& Failed() {
    static auto* feed = new Feed<SyncDoneItem>;
    return *feed;
}

std::int32_t g_nextSerial = 0;  // guarded by Running().lock

// The running items by key and by partner checksum, each kind in the order the items were
// added, so the first item of a key or checksum is found and taken out without a walk of
// the list (a run of many thousand items is added, reported and removed one by one).
// Guarded by Running().lock, and changed with the list in the same step.
using RunningIt = std::list<SyncDoingItem>::iterator;
struct RunningIndex {
    std::uint64_t nextOrder = 0;  // the add order of the items (never wraps)
    std::unordered_map<const TreeNode<SyncTaskInfo>*, std::map<std::uint64_t, RunningIt>> byKey;
    std::unordered_map<std::string, std::map<std::uint64_t, RunningIt>> byChecksum;

    void Add(RunningIt it) {
        const std::uint64_t order = nextOrder++;
        byKey[it->key].emplace(order, it);
        if (!it->checksum.empty()) byChecksum[it->checksum].emplace(order, it);
    }
    // The first item added with `key`, and its add order.
    const std::pair<const std::uint64_t, RunningIt>* FirstOf(const TreeNode<SyncTaskInfo>* key) const {
        const auto found = byKey.find(key);
        return found == byKey.end() ? nullptr : &*found->second.begin();
    }
    const std::pair<const std::uint64_t, RunningIt>* FirstWith(const std::string& checksum) const {
        const auto found = byChecksum.find(checksum);
        return found == byChecksum.end() ? nullptr : &*found->second.begin();
    }
    // Takes out the item of this add order (found through FirstOf).
    void Remove(std::uint64_t order, RunningIt it) {
        Erase(byKey, it->key, order);
        if (!it->checksum.empty()) Erase(byChecksum, it->checksum, order);
    }
    void Clear() {
        byKey.clear();
        byChecksum.clear();
    }

private:
    template <typename Map, typename Key>
    static void Erase(Map& map, const Key& key, std::uint64_t order) {
        const auto found = map.find(key);
        if (found == map.end()) return;
        found->second.erase(order);
        if (found->second.empty()) map.erase(found);
    }
};

RunningIndex& RunningItems() {
    static auto* index = new RunningIndex;
    return *index;
}

std::string PartnerChecksum(const TreeNode<SyncTaskInfo>& node) {
    const SyncTaskInfo& task = *node.data;
    if (task.localPartner && !task.localPartner->data->checksum.empty()) return task.localPartner->data->checksum;
    if (task.serverPartner) return task.serverPartner->data->checksum;
    return {};
}

// Progress of the running item that `find` names (null: none).
template <typename Find>
void UpdateProgress(Find find, double percent) {
    auto& feed = Running();
    Notify(feed, [&](FeedEvent& event) {
        const auto* first = find(RunningItems());
        if (first == nullptr) return false;
        const RunningIt it = first->second;
        it->percent = percent;
        event.message = WM_STATE_PROGRESS;
        event.wParam = it->rowId;
        event.percent = percent;
        return true;
    });
}

void AddDone(Feed<SyncDoneItem>& feed, SyncDoneItem item) {
    Notify(feed, [&](FeedEvent& event) {
        feed.items.push_front(item);
        event = AddedEvent(std::move(item));
        return true;
    });
}

template <typename Item>
std::vector<Item> Copy(Feed<Item>& feed) {
    std::lock_guard<std::mutex> hold(feed.lock);
    return {feed.items.begin(), feed.items.end()};
}

template <typename Item>
void SetSink(Feed<Item>& feed, std::shared_ptr<FeedSink> sink) {
    std::lock_guard<std::mutex> hold(feed.lock);
    feed.page = std::move(sink);
}

template <typename Item>
std::vector<Item> Open(Feed<Item>& feed, std::shared_ptr<FeedSink> sink) {
    std::lock_guard<std::mutex> hold(feed.lock);
    feed.page = std::move(sink);
    return {feed.items.begin(), feed.items.end()};
}

template <typename Item>
void Empty(Feed<Item>& feed) {
    Notify(feed, [&](FeedEvent& event) {
        feed.items.clear();
        event.message = WM_STATE_CLEAR;
        return true;
    });
}

SyncDoneItem MakeDone(std::uint32_t bLocal, std::uint32_t bDelete, std::int64_t size, std::string file,
                      std::string path, std::string time) {
    SyncDoneItem item;
    item.File = std::move(file);
    item.Path = std::move(path);
    item.Time = std::move(time);
    item.Size = size;
    item.bLocal = bLocal;
    item.bDelete = bDelete;
    return item;
}

}  // namespace

void CStateDoingPage::AddDoingItem(const TreeNode<SyncTaskInfo>* key, std::uint32_t bLocal, std::int64_t size,
                                   std::uint32_t bDelete, std::uint8_t percent, std::string path) {
    SyncDoingItem item;
    item.key = key;
    item.Path = std::move(path);
    item.Size = size;
    item.bLocal = bLocal;
    item.bDelete = bDelete;
    item.percent = percent;
    if (key) item.checksum = PartnerChecksum(*key);

    auto& feed = Running();
    Notify(feed, [&](FeedEvent& event) {
        item.rowId = ++g_nextSerial;
        feed.items.push_back(item);
        RunningItems().Add(std::prev(feed.items.end()));
        event.message = WM_STATE_ADD_ITEM;
        event.doing = std::move(item);
        return true;
    });
}

void CStateDoingPage::UpdateProgressByChecksum(const TreeNode<SyncTaskInfo>& node, double percent) {
    if (percent > 100.0) percent = 100.0;
    const std::string checksum = PartnerChecksum(node);
    if (checksum.empty()) return;
    UpdateProgress([&](const RunningIndex& index) { return index.FirstWith(checksum); }, percent);
}

void CStateDoingPage::UpdateProgressById(const TreeNode<SyncTaskInfo>* key, double percent) {
    UpdateProgress([&](const RunningIndex& index) { return index.FirstOf(key); }, percent);
}

void CStateDoingPage::RemoveDoingItem(const TreeNode<SyncTaskInfo>* key) {
    auto& feed = Running();
    Notify(feed, [&](FeedEvent& event) {
        const auto* first = RunningItems().FirstOf(key);
        if (first == nullptr) return false;
        const std::uint64_t order = first->first;
        const RunningIt it = first->second;
        event.message = WM_STATE_REMOVE_ITEM;
        event.wParam = it->rowId;
        RunningItems().Remove(order, it);
        feed.items.erase(it);
        return true;
    });
}

void CStateDoingPage::ClearDoingItems() {
    auto& feed = Running();
    Notify(feed, [&](FeedEvent& event) {
        feed.items.clear();
        RunningItems().Clear();
        event.message = WM_STATE_CLEAR;
        return true;
    });
}

void CStateDoingPage::SetPage(std::shared_ptr<FeedSink> sink) { SetSink(Running(), std::move(sink)); }
std::vector<SyncDoingItem> CStateDoingPage::OpenPage(std::shared_ptr<FeedSink> sink) {
    return Open(Running(), std::move(sink));
}
std::vector<SyncDoingItem> CStateDoingPage::Snapshot() { return Copy(Running()); }
std::size_t CStateDoingPage::Count() {
    auto& feed = Running();
    std::lock_guard<std::mutex> hold(feed.lock);
    return feed.items.size();
}

void CStateDonePage::AddDoneItem(std::uint32_t bLocal, std::uint32_t bDelete, std::int64_t size, std::string file,
                                 std::string path, std::string time) {
    AddDone(Finished(), MakeDone(bLocal, bDelete, size, std::move(file), std::move(path), std::move(time)));
}
void CStateDonePage::SetPage(std::shared_ptr<FeedSink> sink) { SetSink(Finished(), std::move(sink)); }
std::vector<SyncDoneItem> CStateDonePage::OpenPage(std::shared_ptr<FeedSink> sink) {
    return Open(Finished(), std::move(sink));
}
std::vector<SyncDoneItem> CStateDonePage::Snapshot() { return Copy(Finished()); }
void CStateDonePage::AppendHistory(const std::vector<SyncDoneItem>& items) {
    auto& feed = Finished();
    std::lock_guard<std::mutex> hold(feed.lock);
    feed.items.insert(feed.items.end(), items.begin(), items.end());
}
void CStateDonePage::Clear() { Empty(Finished()); }

void CStateDoneFailedPage::AddFailedItem(std::uint32_t bLocal, std::uint32_t bDelete, std::int64_t size,
                                         std::string file, std::string path, std::string time, std::string reason,
                                         std::int64_t reasonCode) {
    SyncDoneItem item = MakeDone(bLocal, bDelete, size, std::move(file), std::move(path), std::move(time));
    item.Reason = std::move(reason);
    item.ReasonCode = reasonCode;
    AddDone(Failed(), std::move(item));
}
void CStateDoneFailedPage::SetPage(std::shared_ptr<FeedSink> sink) { SetSink(Failed(), std::move(sink)); }
std::vector<SyncDoneItem> CStateDoneFailedPage::OpenPage(std::shared_ptr<FeedSink> sink) {
    return Open(Failed(), std::move(sink));
}
std::vector<SyncDoneItem> CStateDoneFailedPage::Snapshot() { return Copy(Failed()); }
std::size_t CStateDoneFailedPage::Count() {
    auto& feed = Failed();
    std::lock_guard<std::mutex> hold(feed.lock);
    return feed.items.size();
}
void CStateDoneFailedPage::Clear() { Empty(Failed()); }
void CStateDoneFailedPage::Renew(const std::function<bool(const SyncDoneItem&)>& drop,
                                 std::vector<SyncDoneItem> items) {
    auto& feed = Failed();
    NotifyAll(feed, [&](std::vector<FeedEvent>& events) {
        const std::size_t before = feed.items.size();
        feed.items.remove_if(drop);
        if (feed.items.size() != before) {
            // The page has no removal of single rows: it starts afresh, oldest row first.
            events.emplace_back().message = WM_STATE_CLEAR;
            for (auto it = feed.items.rbegin(); it != feed.items.rend(); ++it) events.push_back(AddedEvent(*it));
        }
        for (SyncDoneItem& item : items) {
            feed.items.push_front(item);
            events.push_back(AddedEvent(std::move(item)));
        }
    });
}
