#pragma once
// The conflict copies the program made since the main window last looked: a local version
// the program set aside under a backup name beside its item (BaseFunc::MakeConflictBackupName),
// so that the server's version could take the item's name. Nothing of the user's is lost,
// but the user has two versions to look at, and is told so.
//
// Whatever sets a local version aside records the copy here once it is on disk (the
// reconciliation's conflict renames, the commit-to-local thread's keeping of a file that
// changed under a download or that stood where a folder is made). The main window takes
// the tally when a commit run ends and tells the user once for all of its copies. Any
// thread; no other lock is ever taken while this one is held.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class ConflictCopies {
public:
    struct Tally {
        std::uint64_t count = 0;
        // The first copy's path below the sync folder, with '/' separators and a leading '/'.
        std::string first;
    };

    // A copy made at `relativePath` below the sync folder: a record path ('\\' separators,
    // a leading '\\') or a path with '/' separators.
    void Add(std::string_view relativePath) {
        std::lock_guard<std::mutex> hold(lock_);
        if (tally_.count++ == 0) tally_.first = ShownPath(relativePath);
    }
    // The copies made since the last call; the tally starts again at none.
    Tally Take() {
        std::lock_guard<std::mutex> hold(lock_);
        Tally taken = std::move(tally_);
        tally_ = Tally{};
        return taken;
    }

    // A path as the user sees it below the sync folder: a record path's '\\' separators
    // become '/', and the path begins with '/'.
    static std::string ShownPath(std::string_view relativePath) {
        std::string path(relativePath);
        if (!path.empty() && path.front() == '\\') {
            for (char& c : path) {
                if (c == '\\') c = '/';
            }
        }
        if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
        return path;
    }

private:
    std::mutex lock_;
    Tally tally_;
};
