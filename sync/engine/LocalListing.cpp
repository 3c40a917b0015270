#include "sync/engine/LocalListing.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/longpath.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncBase.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"

namespace {

using Entry = EngineFs::Entry;
using EntryKind = plat::fs::Kind;

// Longest path the path checks accept, in UTF-16 units.
constexpr std::size_t kMaxPathUnits = kLongestPathChars;

// The listing's log lines name the local scan ("filepath:ThreadOfDriver"), whose work
// they report, whoever asked for the listing.
void Alert(const std::string& message, const std::string& path, int line) {
    SyncLog().alert(message + "'" + path + "' filepath:ThreadOfDriver line:" + std::to_string(line));
}

std::size_t Utf16Units(const std::string& utf8) {
    std::u16string wide;
    return UTF8toUTF16(utf8, wide) ? wide.size() : SIZE_MAX;
}

// The listings of a folder's subfolders, read ahead on helper threads while the scan
// thread works through the entries in order: most of a listing's cost is the kernel's
// work on each entry (one stat), which spreads over cores and overlaps the scan thread's
// own work on the entries before. One hand-off per folder, never per entry. Helpers take
// the folders in order; the scan thread lists a folder itself when no helper has taken it
// yet. At most kReadAheadThreads helpers run in the whole process (nested folders share
// them); the destructor stops and joins the helpers of this folder.
struct FolderListing {
    bool ok = false;
    std::string error;
    std::vector<Entry> entries;
};

constexpr std::size_t kReadAheadMinFolders = 4;
constexpr int kReadAheadThreads = 3;
std::atomic<int> g_readAheadHelpers{0};

class SubfolderReader {
public:
    // `clearWay`: the listing pass's clear way on the calling (scan) thread; each helper
    // keeps its own, starting at `folderDisk` (the folder's disk path, a clear way).
    SubfolderReader(EngineFs& fs, const std::string& relFolder, const std::vector<Entry>& entries,
                    std::string& clearWay, const std::string& folderDisk)
        : fs_(fs), relFolder_(relFolder), entries_(entries), clearWay_(clearWay), folderDisk_(folderDisk),
          slot_(entries.size(), kNone) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind != EntryKind::Directory) continue;
            slot_[i] = folders_.size();
            folders_.push_back(i);
        }
        listings_.resize(folders_.size());
        ready_.assign(folders_.size(), 0);
        if (folders_.size() < kReadAheadMinFolders) return;
        const std::size_t wanted = std::min<std::size_t>(kReadAheadThreads, folders_.size() / 2);
        for (std::size_t t = 0; t < wanted; ++t) {
            if (g_readAheadHelpers.fetch_add(1) >= kReadAheadThreads) {
                g_readAheadHelpers.fetch_sub(1);
                break;
            }
            try {
                helpers_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                g_readAheadHelpers.fetch_sub(1);
                break;  // fewer helpers; the scan thread lists the rest itself
            }
        }
    }

    ~SubfolderReader() {
        stop_ = true;
        for (std::thread& helper : helpers_) helper.join();
    }

    SubfolderReader(const SubfolderReader&) = delete;
    SubfolderReader& operator=(const SubfolderReader&) = delete;

    // The listing of the folder at `entries[index]`, once it is there.
    FolderListing& Take(std::size_t index) {
        const std::size_t k = slot_[index];
        std::size_t expected = k;
        if (next_.compare_exchange_strong(expected, k + 1)) {
            ListOne(k, clearWay_);  // no helper took it yet
        } else {
            std::unique_lock<std::mutex> lock(mutex_);
            // A folder skipped by the scan thread may still be unclaimed: take it now.
            while (ready_[k] == 0) {
                std::size_t first = next_.load();
                if (first <= k && next_.compare_exchange_strong(first, k + 1)) {
                    // Earlier folders the scan thread passed by are left unlisted.
                    lock.unlock();
                    ListOne(k, clearWay_);
                    return listings_[k];
                }
                ready_changed_.wait(lock);
            }
        }
        return listings_[k];
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void ListOne(std::size_t k, std::string& clearWay) {
        FolderListing& out = listings_[k];
        try {
            out.ok = fs_.List(relFolder_ + "/" + entries_[folders_[k]].name, out.entries, out.error, &clearWay);
        } catch (const std::bad_alloc&) {
            out.ok = false;  // the folder is then skipped as unknown, never taken as empty
            out.entries.clear();
            out.error = "out of memory";
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_[k] = 1;
        }
        ready_changed_.notify_all();
    }

    void Work() {
        std::string clearWay = folderDisk_;
        for (std::size_t k = next_++; k < folders_.size() && !stop_; k = next_++) ListOne(k, clearWay);
        g_readAheadHelpers.fetch_sub(1);
    }

    EngineFs& fs_;
    const std::string& relFolder_;
    const std::vector<Entry>& entries_;
    std::string& clearWay_;
    const std::string& folderDisk_;
    std::vector<std::size_t> slot_;     // entry index -> folder number, kNone for files
    std::vector<std::size_t> folders_;  // folder number -> entry index
    std::vector<FolderListing> listings_;
    std::vector<char> ready_;  // guarded by mutex_
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_changed_;
    std::vector<std::thread> helpers_;
};

// One listing run (ListLocalFolder): the disk, where skipped items go, the stop owner.
class LocalLister {
public:
    LocalLister(EngineFs& fs, LocalUnknownSet* unknown, CSyncBase* owner) : fs_(fs), unknown_(unknown), owner_(owner) {}

    bool List(std::string_view folder, FileNode* parent) {
        if (parent == nullptr) return false;
        std::string disk;
        if (fs_.Resolve(folder, disk, &clearWay_) != EngineFs::Refusal::None) {
            Alert("Folder path cannot be used! ", EscapeForLog(fs_.Root() + "/" + std::string(folder)), __LINE__);
            return false;
        }
        std::vector<Entry> entries;
        std::string error;
        const std::string relFolder = fs_.BelowRoot(disk);
        if (!fs_.List(relFolder, entries, error, &clearWay_)) {
            Alert("Folder cannot be listed: " + error + " ", EscapeForLog(disk), __LINE__);
            return false;
        }
        return ListEntries(relFolder, parent, entries);
    }

private:
    bool ListEntries(const std::string& relFolder, FileNode* parent, std::vector<Entry>& entries) {
        // Byte order makes the choice between names that differ only in case repeatable.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        // Into an empty node every child found again was listed here (a name differing
        // only in case); only a node that had children before needs the names listed here.
        const bool startedEmpty = parent->children.empty();
        std::unordered_set<std::string> listedHere;
        const std::string& root = fs_.Root();
        // The folder was just listed without being followed, below a way found clear: it
        // is a clear way itself for the listings of its subfolders.
        const std::string folderDisk = root == "/" ? (relFolder.empty() ? root : relFolder) : root + relFolder;
        clearWay_ = folderDisk;
        SubfolderReader subfolders(fs_, relFolder, entries, clearWay_, folderDisk);
        const std::size_t rootBytes = root == "/" ? 0 : root.size();
        for (std::size_t index = 0; index < entries.size(); ++index) {
            Entry& entry = entries[index];
            if (owner_ != nullptr && IsStopResult(owner_->CheckBreak("CThreadOfDriver::DirectoryList", 244))) {
                return false;
            }
            const std::string relPath = relFolder + "/" + entry.name;
            if (const plat::NameRefusal refusal = plat::JudgeName(entry.name); refusal != plat::NameRefusal::kOk) {
                // A '\\' in the name must not make the entry cover another item. The log
                // line says why the name was refused.
                const std::string why = plat::NameRefusalText(refusal);
                RecordUnknownLocalItem(unknown_, relPath, UnknownKind::kNameRefused,
                                       "Name cannot be synchronised (" + why + "), skipped! ", __LINE__, true);
                continue;
            }
            if (!BaseFunc::IsSyncableName(entry.name)) continue;  // excluded by name
            if (entry.kind == EntryKind::Missing) continue;       // gone meanwhile
            if (entry.kind == EntryKind::Link || entry.kind == EntryKind::Special) {
                RecordUnknownLocalItem(unknown_, relPath, UnknownKind::kLinkOrSpecial, "Link or special file skipped! ",
                                       __LINE__);
                continue;
            }
            if (rootBytes + relPath.size() > kMaxPathUnits && Utf16Units(root + relPath) > kMaxPathUnits) {
                RecordUnknownLocalItem(unknown_, relPath, UnknownKind::kPathTooLong, "Path too long, skipped! ", __LINE__);
                continue;
            }
            const auto existing = parent->FindChild(std::string_view(entry.name));
            if (existing != parent->children.end()) {
                if (startedEmpty || listedHere.count((*existing)->data->name) != 0) {
                    RecordUnknownLocalItem(unknown_, relPath, UnknownKind::kCaseClash,
                                           "Name differs only in case from a listed one, skipped! ", __LINE__);
                    continue;
                }
                return false;  // the node was not empty: the listing cannot be merged into it
            }
            const bool isFolder = entry.kind == EntryKind::Directory;
            std::vector<Entry> below;
            if (isFolder) {
                FolderListing& listed = subfolders.Take(index);
                if (!listed.ok) {
                    RecordUnknownLocalItem(unknown_, relPath, UnknownKind::kUnlistable,
                                           "Folder cannot be listed (" + listed.error + "), skipped! ", __LINE__);
                    continue;
                }
                below = std::move(listed.entries);
            }
            // The record is moved into its node, not copied.
            auto node = std::make_unique<FileNode>(SyncFileInfo(isFolder ? 0 : 1, 0, isFolder ? 0 : entry.size, relPath));
            if (!isFolder) {
                node->data->timeMark = SyncFileInfo::TimeMark(entry.mtimeSeconds, entry.mtimeNanoseconds, entry.inode,
                                                              entry.ctimeSeconds, entry.ctimeNanoseconds);
            }
            const auto inserted = parent->AdoptChild(std::move(node));
            if (inserted == parent->children.end()) return false;
            if (!startedEmpty) listedHere.insert(entry.name);
            if (isFolder && !ListEntries(relPath, inserted->get(), below)) return false;
        }
        return true;
    }

    EngineFs& fs_;
    LocalUnknownSet* unknown_;
    CSyncBase* owner_;
    std::string clearWay_;  // the scan thread's (see EngineFs.h)
};

}  // namespace

bool ListLocalFolder(EngineFs& fs, LocalUnknownSet* unknown, CSyncBase* owner, std::string_view folder,
                     FileNode* parent) {
    return LocalLister(fs, unknown, owner).List(folder, parent);
}

void RecordUnknownLocalItem(LocalUnknownSet* unknown, const std::string& relativePath, UnknownKind kind,
                            const std::string& why, int line, bool diskPath) {
    if (unknown != nullptr) unknown->Add(diskPath ? LocalUnknownSet::DiskPath(relativePath) : relativePath, kind);
    SyncLog().alert(why + "'" + EscapeForLog(relativePath) + "' filepath:ThreadOfDriver line:" + std::to_string(line));
}
