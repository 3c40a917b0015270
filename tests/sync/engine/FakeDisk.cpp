/*
 * Keeps a whole disk in memory for the engine tests: an ordered map from absolute '/' path to
 * entry stands in for the file system, and each EngineFs hook answers from it, setting errno and
 * returning false (or null) on failure. The fault fields (moveError, placeError, writeError,
 * unlistable, undigestable, beingWritten) are checked before the map changes. Every public method
 * and hook takes the recursive lock, and Find, IsFolder and EraseBelow expect it held. The read
 * and write file objects keep references to the map and the lock, so they must not outlive this
 * FakeFs.
 */
#include "FakeDisk.h"

#include <algorithm>

#include <cerrno>

#include "platform/md5.h"
#include "sync/common/BaseFunc.h"
#include "sync/engine/FileDigest.h"

namespace enginetest {

// A slash at index 0 or no slash gives "": "/a" and "a" both have the parent "", and "/sync/a/b"
// has "/sync/a".
std::string ParentPath(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

std::string Name(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

namespace {

// Comparing against top + "/" keeps a sibling such as "/sync/ab" from counting as below "/sync/a".
bool AtOrBelow(const std::string& path, const std::string& top) {
    return path == top || path.compare(0, top.size() + 1, top + "/") == 0;
}

// Lets a hook fail in one statement, as in return Failed(ENOENT).
bool Failed(int error) {
    errno = error;
    return false;
}

}  // namespace

FakeFs::FakeFs() { SetRoot(root); }

// Only turns backslashes into slashes and drops trailing slashes, keeping a lone "/":
// "\\sync\\a\\" becomes "/sync/a". Double slashes and ".." are left as they are.
std::string FakeFs::Norm(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

void FakeFs::PutFile(const std::string& path, const std::string& content) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string p = Norm(path);
    // Stops once a parent is no longer than root, so root and anything above it never get an
    // entry; IsFolder treats root as a folder anyway. Any entry already at a parent becomes an
    // empty folder.
    for (std::string up = ParentPath(p); up.size() > root.size(); up = ParentPath(up)) {
        disk[up] = Entry{Kind::Folder, {}};
    }
    disk[p] = Entry{Kind::File, content};
}

void FakeFs::PutFolder(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string p = Norm(path);
    // Starts at p itself, so the folder and every missing or existing level up to root are set to
    // folders.
    for (std::string up = p; up.size() > root.size(); up = ParentPath(up)) disk[up] = Entry{Kind::Folder, {}};
}

void FakeFs::PutOther(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Makes no parent folders, unlike PutFile and PutFolder.
    disk[Norm(path)] = Entry{Kind::Other, {}};
}

void FakeFs::Remove(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    EraseBelow(Norm(path));
}

bool FakeFs::Has(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return disk.count(Norm(path)) != 0;
}

std::string FakeFs::Content(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const Entry* entry = Find(Norm(path));
    return entry == nullptr ? std::string() : entry->content;
}

std::string FakeFs::DigestOf(const std::string& content) { return BaseFunc::ToUpper(plat::Md5HexLower(content)); }

const FakeFs::Entry* FakeFs::Find(const std::string& path) const {
    const auto it = disk.find(path);
    return it == disk.end() ? nullptr : &it->second;
}

// Root has no map entry, so it is answered here before the lookup.
bool FakeFs::IsFolder(const std::string& path) const {
    if (path == root) return true;
    const Entry* entry = Find(path);
    return entry != nullptr && entry->kind == Kind::Folder;
}

void FakeFs::EraseBelow(const std::string& path) {
    // Names such as "/sync/a.txt" start with "/sync/a" and sort between "/sync/a" and "/sync/a/x"
    // because '.' sorts before '/'. AtOrBelow steps over them instead of erasing them.
    for (auto it = disk.lower_bound(path); it != disk.end() && it->first.compare(0, path.size(), path) == 0;) {
        it = AtOrBelow(it->first, path) ? disk.erase(it) : std::next(it);
    }
}

bool FakeFs::StatAt(const std::string& path, plat::fs::ItemFacts& out) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    out = plat::fs::ItemFacts();
    // Root is reported as a directory without an entry. Sizes are given only for files, and an
    // Other entry is reported as a link.
    if (path == root) {
        out.kind = plat::fs::Kind::Directory;
        return true;
    }
    const Entry* entry = Find(path);
    if (entry == nullptr) return Failed(ENOENT);
    out.kind = entry->kind == Kind::File     ? plat::fs::Kind::File
               : entry->kind == Kind::Folder ? plat::fs::Kind::Directory
                                             : plat::fs::Kind::Link;
    out.size = entry->kind == Kind::File ? entry->content.size() : 0;
    return true;
}

// Checks each ancestor strictly between `from` and `path`, starting after the separator that
// follows `from`. With from "/sync" and path "/sync/a/b/c", it checks "/sync/a" and then
// "/sync/a/b". The first that exists and is not a folder is returned, and a missing level ends the
// walk with "".
std::string FakeFs::BlockedStepAt(const std::string& from, const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (std::size_t slash = path.find('/', from.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        const Entry* entry = Find(level);
        if (entry == nullptr) return {};
        if (entry->kind != Kind::Folder) return level;
    }
    return {};
}

bool FakeFs::ListAt(const std::string& path, std::vector<EngineFs::Entry>& out, std::string& error) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    out.clear();
    // The unlistable set is checked first, so a listed path fails with EACCES even when it is not
    // a folder. Otherwise a non-folder fails with ENOTDIR, and `error` gets matching text.
    if (unlistable.count(path) != 0 || !IsFolder(path)) {
        error = unlistable.count(path) != 0 ? "Permission denied" : "Not a folder";
        return Failed(unlistable.count(path) != 0 ? EACCES : ENOTDIR);
    }
    for (auto it = disk.upper_bound(path); it != disk.end() && AtOrBelow(it->first, path); ++it) {
        // Deeper descendants are skipped, so only direct children are listed.
        if (ParentPath(it->first) != path) continue;
        EngineFs::Entry entry;
        entry.name = Name(it->first);
        entry.kind = it->second.kind == Kind::File     ? plat::fs::Kind::File
                     : it->second.kind == Kind::Folder ? plat::fs::Kind::Directory
                                                       : plat::fs::Kind::Link;
        entry.size = it->second.kind == Kind::File ? it->second.content.size() : 0;
        out.push_back(std::move(entry));
    }
    return true;
}

bool FakeFs::OpenForWritingAt(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return beingWritten.count(path) != 0;
}

std::string FakeFs::DigestAt(FileDigestHolder& holder, const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const Entry* entry = Find(path);
    // A missing path, a folder or an undigestable file gives an empty digest with errorText set
    // and errorCode left at 0.
    if (entry == nullptr || entry->kind != Kind::File || undigestable.count(path) != 0) {
        holder.errorCode = 0;
        holder.errorText = path + " could not get size";
        return {};
    }
    holder.errorCode = 0;
    holder.errorText.clear();
    return DigestOf(entry->content);
}

bool FakeFs::MoveAt(const std::string& from, const std::string& to, bool replace) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A source named ".dravik-…" counts as placing a download's temporary file. The injected error
    // is checked before anything else, so even a missing source reports it.
    const bool placing = Name(from).rfind(".dravik-", 0) == 0;
    if (placing ? placeError != 0 : moveError != 0) return Failed(placing ? placeError : moveError);
    const Entry* source = Find(from);
    if (source == nullptr) return Failed(ENOENT);
    if (!IsFolder(ParentPath(to))) return Failed(ENOENT);
    // Rejects moving an item onto itself or below itself.
    if (AtOrBelow(to, from)) return Failed(EINVAL);
    // A folder never replaces anything; a file never a folder.
    if (const Entry* target = Find(to); target != nullptr) {
        // A folder source fails against any existing target, and a file never replaces a folder. A
        // file or Other target is erased only when `replace` is set.
        if (!replace || source->kind == Kind::Folder) return Failed(EEXIST);
        if (target->kind == Kind::Folder) return Failed(EISDIR);
        disk.erase(to);
    }
    // Renamed entries are collected first and inserted after the erase loop, so new keys never
    // land in the range being walked. With from "/sync/d" and to "/sync/e", "/sync/d/x" becomes
    // "/sync/e/x".
    std::map<std::string, Entry> moved;
    for (auto it = disk.lower_bound(from); it != disk.end() && it->first.compare(0, from.size(), from) == 0;) {
        if (AtOrBelow(it->first, from)) {
            moved[to + it->first.substr(from.size())] = it->second;
            it = disk.erase(it);
        } else {
            ++it;
        }
    }
    disk.insert(moved.begin(), moved.end());
    // Records every successful move, including those made through MoveItem.
    moves.push_back(from + " -> " + to);
    return true;
}

bool FakeFs::CopyFileAt(const std::string& from, const std::string& to) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const Entry* source = Find(from);
    if (source == nullptr || source->kind != Kind::File) return Failed(source == nullptr ? ENOENT : EINVAL);
    if (!IsFolder(ParentPath(to))) return Failed(ENOENT);
    if (IsFolder(to)) return Failed(EISDIR);
    if (writeError != 0) return Failed(writeError);  // the temporary file goes with it
    // Replaces a file or Other entry already at `to`.
    disk[to] = Entry{Kind::File, source->content};
    return true;
}

bool FakeFs::CopyTreeAt(const std::string& from, const std::string& to) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Root cannot be copied, and neither can a file or a missing path.
    if (!IsFolder(from) || from == root) return Failed(ENOTDIR);
    if (AtOrBelow(to, from)) return Failed(EINVAL);
    if (!IsFolder(ParentPath(to))) return Failed(ENOENT);
    if (writeError != 0) return Failed(writeError);
    // Seeded with the new top folder. Other entries (links, special files) are not copied.
    std::map<std::string, Entry> copied{{to, Entry{Kind::Folder, {}}}};
    for (auto it = disk.upper_bound(from); it != disk.end() && AtOrBelow(it->first, from); ++it) {
        if (it->second.kind != Kind::Other) copied[to + it->first.substr(from.size())] = it->second;
    }
    // Overwrites any entries already at the copied paths.
    for (auto& [path, entry] : copied) disk[path] = entry;
    return true;
}

bool FakeFs::MakeFoldersAt(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<std::string> missing;
    // Walks from path up to but not including root. An existing non-folder on the way fails with
    // ENOTDIR before anything is made.
    for (std::string level = path; level.size() > root.size(); level = ParentPath(level)) {
        const Entry* entry = Find(level);
        if (entry != nullptr && entry->kind != Kind::Folder) return Failed(ENOTDIR);
        if (entry == nullptr) missing.push_back(level);
    }
    // When nothing is missing the call succeeds even with writeError set.
    if (missing.empty()) return true;
    if (writeError != 0) return Failed(writeError);
    for (const std::string& level : missing) disk[level] = Entry{Kind::Folder, {}};
    return true;
}

namespace {

// A file of the fake disk being written: its bytes land in the map as they come.
class FakeWriteFile : public EngineFs::WriteFile {
public:
    FakeWriteFile(FakeFs& fs, std::recursive_mutex& lock, std::string path)
        : fs_(fs), lock_(lock), path_(std::move(path)) {}
    bool Write(const char* data, std::size_t size) override {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Any write after Finish fails with EBADF.
        if (finished_) return Failed(EBADF);
        // Checked at every write, so CreateFileAt succeeds and the first write fails.
        if (fs_.writeError != 0) return Failed(fs_.writeError);
        const auto entry = fs_.disk.find(path_);
        // The file may have been removed since it was created; writes then fail with ENOENT.
        if (entry == fs_.disk.end()) return Failed(ENOENT);
        entry->second.content.append(data, size);
        return true;
    }
    bool Finish() override {
        // Runs without taking the lock, since it only flips the flag; a second Finish fails with
        // EBADF.
        if (finished_) return Failed(EBADF);
        finished_ = true;
        return true;
    }

private:
    FakeFs& fs_;
    std::recursive_mutex& lock_;
    std::string path_;
    bool finished_ = false;
};

// A file of the fake disk read in windows of 131072 bytes; it fails once its size changed.
class FakeReadFile : public EngineFs::ReadFile {
public:
    FakeReadFile(FakeFs& fs, std::recursive_mutex& lock, std::string path, std::uint64_t size)
        : fs_(fs), lock_(lock), path_(std::move(path)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    // Never reads across a 131072-byte boundary. With a size of 300000, offset 100000 and capacity
    // 65536, windowEnd is 131072 and n is 31072, so windowEnded becomes true.
    std::size_t Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) override {
        constexpr std::uint64_t kWindow = 131072;
        std::lock_guard<std::recursive_mutex> hold(lock_);
        windowEnded = false;
        const auto entry = fs_.disk.find(path_);
        // Returns 0 when the file is gone, its size differs from the size taken at open, or offset
        // is at or past the end.
        if (entry == fs_.disk.end() || entry->second.content.size() != size_ || offset >= size_) return 0;
        const std::uint64_t windowEnd = std::min(size_, (offset / kWindow + 1) * kWindow);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, windowEnd - offset));
        entry->second.content.copy(out, n, static_cast<std::size_t>(offset));
        windowEnded = offset + n == windowEnd;
        return n;
    }

private:
    FakeFs& fs_;
    std::recursive_mutex& lock_;
    std::string path_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<EngineFs::ReadFile> FakeFs::OpenForReadingAt(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const Entry* entry = Find(path);
    // An empty file cannot be opened for reading (EINVAL). A missing path gives ENOENT.
    if (entry == nullptr || entry->kind != Kind::File || entry->content.empty()) {
        Failed(entry == nullptr ? ENOENT : EINVAL);
        return nullptr;
    }
    // The size is captured now; every Read compares the live content against it.
    return std::make_unique<FakeReadFile>(*this, lock_, path, entry->content.size());
}

std::unique_ptr<EngineFs::WriteFile> FakeFs::CreateFileAt(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!IsFolder(ParentPath(path))) {
        Failed(ENOENT);
        return nullptr;
    }
    if (Find(path) != nullptr) {
        Failed(EEXIST);
        return nullptr;
    }
    // The empty entry exists before any write, so Has and StatAt see the new file at once.
    disk[path] = Entry{Kind::File, {}};
    return std::make_unique<FakeWriteFile>(*this, lock_, path);
}

bool FakeFs::RemoveFileAt(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const Entry* entry = Find(path);
    if (entry == nullptr) return Failed(ENOENT);
    // Removes files and Other entries; folders need RemoveTreeAt.
    if (entry->kind == Kind::Folder) return Failed(EISDIR);
    disk.erase(path);
    return true;
}

bool FakeFs::RemoveTreeAt(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const Entry* entry = Find(path);
    // Root has no entry, so removing it fails with ENOENT.
    if (entry == nullptr || entry->kind != Kind::Folder) return Failed(entry == nullptr ? ENOENT : ENOTDIR);
    EraseBelow(path);
    return true;
}

}  // namespace enginetest
