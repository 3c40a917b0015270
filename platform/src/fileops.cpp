/*
 * File operations on POSIX paths, each returning success and leaving a per-thread error text (read
 * by LastErrorText) with errno set on failure. Folders are listed by reading every name first and
 * then inspecting each relative to the open folder. Copies are written to a temporary file beside
 * the target and renamed into place. Moves try a rename and fall back to copy-then-remove across
 * file systems. Removal walks folders through descriptors without following links.
 */
#include "platform/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/longpath.h"

namespace plat::fs {
namespace {

// The last failure text of this thread, set only by Fail. Success does not clear it, so it is
// meaningful only right after a false return.
thread_local std::string t_lastError;

// Builds "what 'path': reason" and then restores errno, since building the text may change it. It
// returns false so callers can write `return Fail(...)`. The GNU strerror_r returns the text to
// use, which may not be `buffer`.
bool Fail(const char* what, const std::string& path, int error) {
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    t_lastError = std::string(what) + " '" + path + "': " + text;
    errno = error;
    return false;
}

bool FailErrno(const char* what, const std::string& path) { return Fail(what, path, errno); }

Kind KindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    return Kind::Special;
}

// Closes on scope exit; setting fd to -1 hands the close back to the caller, as CopyToTemp does to
// check close's result.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// "a" gives ".", "/a" gives "/", "/x/a" gives "/x". A trailing separator is not skipped, so
// callers trim first.
std::string Parent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops trailing separators (but keeps a lone "/").
std::string Trimmed(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Prefix of a temporary name beside `target`: hidden, and short enough to stay a valid
// name whatever the target's length (cut on a UTF-8 character boundary).
std::string TempPrefix(const std::string& target) {
    std::string base = BaseName(target);
    // Names over 200 bytes are cut, and the loop backs off over UTF-8 continuation bytes
    // (10xxxxxx) so no character is split. For example, "/d/report.txt" gives "/d/.report.txt.".
    std::size_t cut = std::min<std::size_t>(base.size(), 200);
    while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
    const std::string dir = Parent(target);
    return (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".";
}

// Opens the folder `fd` (taking ownership of it) and reads every name but "." and "..".
// All names are read before anything is done with them: changing a folder while
// reading it may make readdir skip entries.
// `visit` gets each entry but "." and ".." and returns false to stop the listing as failed.
template <class Visit>
bool ReadEntries(int fd, const std::string& path, DirPtr& dir, Visit visit) {
    // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed here.
    dir.reset(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return Fail("Cannot list folder", path, error);
    }
    for (;;) {
        // readdir returns null both at the end and on error; only errno, reset first, tells them
        // apart.
        errno = 0;
        const dirent* ent = ::readdir(dir.get());
        if (ent == nullptr) {
            if (errno != 0) return FailErrno("Cannot read folder", path);
            return true;
        }
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        if (!visit(*ent)) return false;
    }
}

bool ReadNames(int fd, const std::string& path, DirPtr& dir, std::vector<std::string>& names) {
    return ReadEntries(fd, path, dir, [&](const dirent& ent) {
        names.emplace_back(ent.d_name);
        return true;
    });
}

// Lists the entries of an open folder (takes ownership of `fd`).
bool ListFd(int fd, const std::string& path, std::vector<Entry>& out) {
    out.clear();
    DirPtr dir;
    std::vector<std::string> names;
    if (!ReadNames(fd, path, dir, names)) return false;
    for (std::string& name : names) {
        struct stat st;
        // Inspected relative to the open folder's descriptor, so a rename of `path` meanwhile
        // cannot switch folders. Links are reported as links.
        if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed while we were reading
            return FailErrno("Cannot inspect", Join(path, name));
        }
        Entry e;
        e.name = std::move(name);
        e.kind = KindOf(st);
        e.size = e.kind == Kind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
        e.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        e.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        e.ctimeSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
        e.ctimeNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
        e.inode = static_cast<std::uint64_t>(st.st_ino);
        out.push_back(std::move(e));
    }
    return true;
}

// The text of the link at `path`.
bool ReadLink(const std::string& path, std::string& target) {
    // readlink writes no terminator and truncates silently, so a result that fills the whole
    // buffer is treated as too long.
    target.assign(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
        return Fail("Cannot read link", path, n < 0 ? errno : ENAMETOOLONG);
    }
    target.resize(static_cast<std::size_t>(n));
    return true;
}

// Lists a folder that must be a real folder, not a link to one.
bool ListNoFollow(const std::string& path, std::vector<Entry>& out) {
    // O_NOFOLLOW makes the open fail when the last level is a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FailErrno("Cannot open folder", path);
    return ListFd(fd, path, out);
}

// Opens a regular file for reading without following a link and without blocking on
// a FIFO; -1 (with the error set) for anything else.
int OpenRegularForReading(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FailErrno("Cannot open", path);
        return -1;
    }
    // The error is fstat's own, or EINVAL for anything not a regular file. The non-blocking flag,
    // needed only so a FIFO cannot hold up the open, is then cleared so reads wait normally.
    const int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        ::close(fd);
        Fail("Not a regular file", path, error);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Retries on EINTR and advances past partial writes.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the open regular file `in` into a new temporary file beside `to`; the name of
// the temporary file in `temp`. Mode bits and modification time follow the source.
bool CopyToTemp(int in, const struct stat& st, const std::string& from, const std::string& to,
                std::string& temp) {
    // With a suffix length of 4, mkostemps keeps ".tmp" and replaces the six X, for example
    // "/d/.report.txt.a1B2c3.tmp".
    temp = TempPrefix(to) + "XXXXXX.tmp";
    const int out = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        temp.clear();
        return Fail("Cannot create a temporary file for", to, error);
    }
    FdCloser outCloser{out};
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::unlink(temp.c_str());
            return Fail("Cannot read", from, error);
        }
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            const int error = errno;
            ::unlink(temp.c_str());
            return Fail("Cannot write", temp, error);
        }
    }
    // Mode and times are set after all data is written, since the writes themselves would move the
    // modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::fchmod(out, st.st_mode & 07777);
    ::futimens(out, times);
    outCloser.fd = -1;
    // Close is checked because a deferred write error may only show up here.
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return Fail("Cannot write", temp, error);
    }
    return true;
}

// Renames `from` to `to` only when `to` does not exist, atomically where the file
// system allows it.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE refuses an existing target atomically. The fallbacks run only when the
    // kernel or file system rejects the flag (EINVAL, ENOSYS, ENOTSUP).
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return FailErrno("Cannot move", from);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return FailErrno("Cannot move", from);
    if (!S_ISDIR(st.st_mode)) {
        // A hard link refuses an existing name atomically.
        if (::link(from.c_str(), to.c_str()) == 0) {
            // If the source name cannot be removed, the new link is dropped again so the file
            // keeps a single name.
            if (::unlink(from.c_str()) == 0) return true;
            const int error = errno;
            ::unlink(to.c_str());
            return Fail("Cannot move", from, error);
        }
        if (errno == EEXIST) return FailErrno("Cannot move onto existing", to);
    }
    // Last resort for file systems without either: check, then rename.
    if (::lstat(to.c_str(), &st) == 0) return Fail("Cannot move onto existing", to, EEXIST);
    // The check and this rename are separate steps, so this path is atomic only where the earlier
    // ones succeeded.
    if (::rename(from.c_str(), to.c_str()) != 0) return FailErrno("Cannot move", from);
    return true;
}

// With `replace` the rename overwrites; otherwise the target must be absent. On failure the
// temporary item is always removed, and errno keeps the placement error.
bool PlaceFile(const std::string& temp, const std::string& to, bool replace) {
    const bool ok = replace ? ::rename(temp.c_str(), to.c_str()) == 0 || FailErrno("Cannot replace", to)
                            : RenameNoReplace(temp, to);
    if (!ok) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
    }
    return ok;
}

// Canonical form of `path` even when its last levels do not exist yet; empty when that
// cannot be told (a "." or ".." among the missing levels).
std::string Canonical(const std::string& path) {
    // Walks up until realpath succeeds and then re-appends the missing tail. For "/home/u/new/sub"
    // with "new" absent, realpath("/home/u") is joined with "new/sub". A relative path that runs
    // out of levels ends at "." and gives an empty result.
    std::string head = Trimmed(path);
    std::string tail;
    for (;;) {
        char* real = ::realpath(head.c_str(), nullptr);
        if (real != nullptr) {
            std::string result(real);
            ::free(real);
            return tail.empty() ? result : Join(result, tail);
        }
        const std::string name = BaseName(head);
        if (head == "/" || head == "." || name == "." || name == "..") return {};
        tail = tail.empty() ? name : name + "/" + tail;
        head = Parent(head);
    }
}

// A separator is added to `outer` so "/a/bc" is not taken as below "/a/b". Both paths are expected
// in canonical form.
bool IsSameOrBelow(const std::string& inner, const std::string& outer) {
    if (inner == outer) return true;
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.compare(0, prefix.size(), prefix) == 0;
}

// Copies a folder tree. For a move (`keepLinks`) links are re-created and a special
// file makes the copy fail, so that removing the source afterwards loses nothing;
// otherwise both are skipped.
bool CopyTreeImpl(const std::string& from, const std::string& to, bool keepLinks) {
    std::vector<Entry> entries;
    // The source is listed without following a link in its place, so a link inside the tree is
    // never entered as a folder.
    if (!ListNoFollow(from, entries)) return false;
    if (!MakeDirectories(to)) return false;
    for (const Entry& e : entries) {
        const std::string src = Join(from, e.name);
        const std::string dst = Join(to, e.name);
        switch (e.kind) {
            case Kind::File:
                // Overwrite is on, so files already at the destination are replaced.
                if (!CopyFile(src, dst, true)) return false;
                break;
            case Kind::Directory:
                if (!CopyTreeImpl(src, dst, keepLinks)) return false;
                break;
            case Kind::Link:
                if (keepLinks) {
                    std::string target;
                    if (!ReadLink(src, target)) return false;
                    if (::symlink(target.c_str(), dst.c_str()) != 0) return FailErrno("Cannot create link", dst);
                }
                break;
            case Kind::Special:
                if (keepLinks) return Fail("Cannot move special file", src, ENOTSUP);
                break;
            case Kind::Missing:
                break;
        }
    }
    return true;
}

// Move across file systems: copy beside the target, put it in place, remove the source.
bool MoveByCopy(const std::string& from, const std::string& to, bool replace, Kind kind) {
    std::string temp;
    if (kind == Kind::File) {
        struct stat st;
        const int in = OpenRegularForReading(from, st);
        if (in < 0) return false;
        FdCloser inCloser{in};
        if (!CopyToTemp(in, st, from, to, temp) || !PlaceFile(temp, to, replace)) return false;
        // The source goes only after the copy is in place; if removal fails, both exist.
        return RemoveFile(from);
    }
    if (kind == Kind::Link) {
        std::string target;
        if (!ReadLink(from, target)) return false;
        // A link cannot be made with mkstemp, so names are built from the process ID and an
        // attempt counter, with up to 100 tries.
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = TempPrefix(to) + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
            if (::symlink(target.c_str(), temp.c_str()) == 0) break;
            if (errno != EEXIST) return FailErrno("Cannot create link", temp);
            temp.clear();
        }
        if (temp.empty()) return Fail("Cannot create link", to, EEXIST);
        if (!PlaceFile(temp, to, replace)) return false;
        return RemoveFile(from);
    }
    if (kind != Kind::Directory) return Fail("Cannot move special file", from, EXDEV);
    temp = TempPrefix(to) + "XXXXXX";
    if (::mkdtemp(temp.data()) == nullptr) return FailErrno("Cannot create a temporary folder for", to);
    if (!CopyTreeImpl(from, temp, true)) {
        // RemoveTree may overwrite the error text, so the copy failure's text is saved and put
        // back.
        const std::string error = t_lastError;
        RemoveTree(temp);
        t_lastError = error;
        return false;
    }
    // A copied folder never replaces an existing target.
    if (!RenameNoReplace(temp, to)) {
        const std::string error = t_lastError;
        RemoveTree(temp);
        t_lastError = error;
        return false;
    }
    // If removing the source fails, the moved tree stays at `to` and the source remains in part.
    return RemoveTree(from);
}

// Removes everything inside the open folder `fd` (takes ownership of it); links are
// removed as themselves, never entered.
bool RemoveContents(int fd, const std::string& path) {
    DirPtr dir;
    std::vector<std::string> names;
    if (!ReadNames(fd, path, dir, names)) return false;
    const int dfd = ::dirfd(dir.get());
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return FailErrno("Cannot inspect", Join(path, name));
        }
        if (S_ISDIR(st.st_mode)) {
            // The subfolder is opened without following links, so an entry swapped for a link
            // after fstatat fails here instead of leading elsewhere.
            const int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return FailErrno("Cannot open folder", Join(path, name));
            if (!RemoveContents(sub, Join(path, name))) return false;
            // Removed depth-first: the subfolder is emptied before its own entry is unlinked.
            if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0) return FailErrno("Cannot remove folder", Join(path, name));
        } else if (::unlinkat(dfd, name.c_str(), 0) != 0) {
            return FailErrno("Cannot remove", Join(path, name));
        }
    }
    return true;
}

}  // namespace

// Any lstat failure, not only a missing item, reads as Missing.
Kind GetKind(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
    return KindOf(st);
}

// A link at `path` itself is followed.
bool ListDirectory(const std::string& path, std::vector<Entry>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailErrno("Cannot open folder", path);
    return ListFd(fd, path, out);
}

bool ListDirectoryNoFollow(const std::string& path, std::vector<Entry>& out) {
    out.clear();
    return ListNoFollow(path, out);
}

// Kinds come from d_type, avoiding a stat per entry; only DT_UNKNOWN falls back to fstatat. FIFOs,
// sockets and devices are Special. Sizes and times are left unset.
bool ListDirectoryKinds(const std::string& path, std::vector<Entry>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailErrno("Cannot open folder", path);
    DirPtr dir;
    return ReadEntries(fd, path, dir, [&](const dirent& ent) {
        Entry e;
        switch (ent.d_type) {
            case DT_REG: e.kind = Kind::File; break;
            case DT_DIR: e.kind = Kind::Directory; break;
            case DT_LNK: e.kind = Kind::Link; break;
            case DT_UNKNOWN: {
                struct stat st;
                if (::fstatat(::dirfd(dir.get()), ent.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) return true;  // removed while we were reading
                    return FailErrno("Cannot inspect", Join(path, ent.d_name));
                }
                e.kind = KindOf(st);
                break;
            }
            default: e.kind = Kind::Special; break;
        }
        e.name = ent.d_name;
        out.push_back(std::move(e));
        return true;
    });
}

// On file systems that count this way, a folder's link count is 2 plus one per subfolder, so 2
// means no subfolder. The count is trusted only on the kinds named below; elsewhere the answer is
// false.
bool HoldsNoFolder(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_nlink != 2) return false;
    // The file system's kind, asked once per device on each thread (a walk stays on a few).
    thread_local dev_t knownDevice = 0;
    thread_local bool knownCounts = false;
    // The per-thread cache holds one device; 0 means nothing cached yet, and a different device
    // asks statfs again.
    if (knownDevice == 0 || knownDevice != st.st_dev) {
        struct statfs facts;
        if (::statfs(path.c_str(), &facts) != 0) return false;
        constexpr long kExt = 0xEF53, kXfs = 0x58465342, kTmpfs = 0x01021994;
        const long type = static_cast<long>(facts.f_type);
        knownCounts = type == kExt || type == kXfs || type == kTmpfs;
        knownDevice = st.st_dev;
    }
    return knownCounts;
}

// Succeeds when the folder opens and its first entry (other than "." and "..") can be inspected.
// An empty folder succeeds when readdir ends without error.
bool CanListDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DirPtr dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir.get());
        if (ent == nullptr) return errno == 0;
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        struct stat st;
        return ::fstatat(::dirfd(dir.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
}

// EEXIST is accepted only for a real folder; GetKind does not follow links, so a link to a folder
// fails.
bool MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int error = errno;
    if (error == EEXIST && GetKind(path) == Kind::Directory) return true;
    return Fail("Cannot create folder", path, error);
}

// For "/a/b/c" this checks or creates "/a" and "/a/b", then the last level through MakeDirectory.
// Searching from index 1 skips the leading separator of an absolute path.
bool MakeDirectories(const std::string& path) {
    const std::string p = Trimmed(path);
    if (p.empty()) return Fail("Cannot create folder", path, ENOENT);
    if (GetKind(p) == Kind::Directory) return true;
    // Levels above the last may be links to folders (as with mkdir -p); the last level
    // must be a real folder.
    for (std::size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
        const std::string level = p.substr(0, slash);
        struct stat st;
        if (::stat(level.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return Fail("Cannot create folder", level, ENOTDIR);
            continue;
        }
        // EEXIST is tolerated because another process may create the level between the stat and
        // the mkdir.
        if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return FailErrno("Cannot create folder", level);
    }
    return MakeDirectory(p);
}

bool MakePrivateDirectories(const std::string& path) {
    const std::string p = Trimmed(path);
    if (p.empty() || p == "/") return Fail("Cannot create folder", path, EINVAL);
    // The last level is made 0700 from the start, so it is never open to others.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
        // Only when the parent is missing are the levels above made, with ordinary 0777 (less the
        // umask); only the last level is private.
        if (errno != ENOENT || !MakeDirectories(Parent(p))) return FailErrno("Cannot create folder", p);
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return FailErrno("Cannot create folder", p);
    }
    // Reopened without following a link and checked through the descriptor, so the owner and mode
    // rules apply to the folder itself.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FailErrno("Cannot open folder", p);
    FdCloser closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return FailErrno("Cannot inspect", p);
    if (!S_ISDIR(st.st_mode)) return Fail("Cannot create folder", p, ENOTDIR);
    if (st.st_uid != ::getuid()) return Fail("Folder of another user", p, EPERM);
    // Masking with 0700 drops group and other bits, and also any setuid, setgid and sticky bits.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) return FailErrno("Cannot protect", p);
    return true;
}

// Returns `path` itself when it is not strictly below `root`. Otherwise it returns the first level
// between them that exists but is not a folder, or empty when all are folders or one is missing.
// For root "/r" and path "/r/a/b/c", it checks "/r/a" and "/r/a/b" but never "c". A link to a
// folder counts as blocking.
std::string BlockedStepBelow(const std::string& root, const std::string& path) {
    const std::string top = Trimmed(root);
    const std::string prefix = top == "/" ? top : top + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return path;
    for (std::size_t slash = path.find('/', prefix.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash + 1 == path.size()) break;  // a trailing separator: the last name ends here
        const std::string level = path.substr(0, slash);
        const Kind kind = GetKind(level);
        if (kind == Kind::Missing) return {};
        if (kind != Kind::Directory) return level;
    }
    return {};
}

// Resolved lexically except at "..". For "/a/ln/../b" with "/a/ln" leading to "/x/y", the ".."
// resolves "/a/ln" to "/x/y" and takes its parent "/x", giving "/x/b". Fails on a relative path,
// an embedded NUL, or a ".." whose folder cannot be resolved.
bool ResolveFolderPath(const std::string& path, std::string& out) {
    out.clear();
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    // The path as written up to the level looked at ("" for the top folder).
    std::string written;
    written.reserve(path.size());
    // `start <= size` lets a trailing separator yield one last empty name, which is skipped.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name != "..") {
            written += '/';
            written += name;
            continue;
        }
        // ".." leads to the parent of the folder the path names so far, wherever its
        // links lead: the kernel walks it so.
        const std::string here = written.empty() ? std::string("/") : written;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(here.c_str(), nullptr), &std::free);
        struct stat st;
        if (real == nullptr || ::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        written = Parent(real.get());
        if (written == "/") written.clear();
    }
    return NormalizeFolderPathUtf8(written.empty() ? std::string("/") : written, out);
}

// Follows every link in the path; empty unless the result exists and is a folder.
std::string FolderPathLeadsTo(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    struct stat st;
    if (real == nullptr || ::lstat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    std::string out;
    if (!NormalizeFolderPathUtf8(real.get(), out)) return {};
    return out;
}

// Returns 0 when the file is missing or already private, 1 when group and other bits were removed,
// and -1 on failure or for anything but a regular file of this user. It does not touch the error
// text.
int MakeFilePrivate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    FdCloser closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return -1;
    if ((st.st_mode & 077) == 0) return 0;
    return ::fchmod(fd, st.st_mode & 0700) == 0 ? 1 : -1;
}

// Refuses folders; a link is removed as itself.
bool RemoveFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FailErrno("Cannot remove", path);
    if (S_ISDIR(st.st_mode)) return Fail("Cannot remove", path, EISDIR);
    if (::unlink(path.c_str()) != 0) return FailErrno("Cannot remove", path);
    return true;
}

bool RemoveEmptyDirectory(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return FailErrno("Cannot remove folder", path);
    return true;
}

bool RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FailErrno("Cannot remove folder", path);
    // Only the link goes; its target stays.
    if (S_ISLNK(st.st_mode)) return RemoveFile(path);  // the link goes, its target stays
    if (!S_ISDIR(st.st_mode)) return Fail("Cannot remove folder", path, ENOTDIR);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FailErrno("Cannot open folder", path);
    if (!RemoveContents(fd, path)) return false;
    return RemoveEmptyDirectory(path);
}

// The lstat check on the target only gives clearer errors up front. Without overwrite, the final
// no-replace rename still refuses a target that appears meanwhile.
bool CopyFile(const std::string& from, const std::string& to, bool overwrite) {
    struct stat st;
    const int in = OpenRegularForReading(from, st);
    if (in < 0) return false;
    FdCloser inCloser{in};
    struct stat target;
    if (::lstat(to.c_str(), &target) == 0) {
        if (!overwrite) return Fail("Cannot copy onto existing", to, EEXIST);
        if (S_ISDIR(target.st_mode)) return Fail("Cannot copy onto folder", to, EISDIR);
    }
    std::string temp;
    return CopyToTemp(in, st, from, to, temp) && PlaceFile(temp, to, overwrite);
}

bool CopyTree(const std::string& from, const std::string& to) {
    if (GetKind(from) != Kind::Directory) return Fail("Cannot copy folder", from, ENOTDIR);
    const std::string target = Canonical(to);
    // Both ends are canonicalized, so copying "/a" into "/a/b" or "/a" is refused. So is a target
    // whose path cannot be resolved.
    if (target.empty() || IsSameOrBelow(target, Canonical(from))) {
        return Fail("Cannot copy folder into itself", to, EINVAL);
    }
    return CopyTreeImpl(from, to, false);
}

// A rename is tried first; only EXDEV (different file systems) leads to copy-then-remove.
// FailErrno keeps errno, so the EXDEV test sees the rename's own error.
bool Move(const std::string& from, const std::string& to, bool replace) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return FailErrno("Cannot move", from);
    const Kind kind = KindOf(st);
    // A folder never replaces anything; a file never replaces a folder.
    if (kind == Kind::Directory) replace = false;
    if (replace && GetKind(to) == Kind::Directory) return Fail("Cannot replace folder", to, EISDIR);
    const bool ok = replace ? ::rename(from.c_str(), to.c_str()) == 0 || FailErrno("Cannot move", from)
                            : RenameNoReplace(from, to);
    if (ok || errno != EXDEV) return ok;
    return MoveByCopy(from, to, replace, kind);
}

// The maximum value marks "no size". It is given both for a failed lstat, which sets the error
// text, and for anything not a regular file, which does not.
std::uint64_t FileSize(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        FailErrno("Cannot inspect", path);
        return std::numeric_limits<std::uint64_t>::max();
    }
    if (!S_ISREG(st.st_mode)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(st.st_size);
}

std::string LastErrorText() { return t_lastError; }

// Separators are collapsed at the seam: Join("/a/", "/b") gives "/a/b", and Join("/", "x") gives
// "/x". An empty side returns the other unchanged.
std::string Join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::size_t end = a.size();
    while (end > 0 && a[end - 1] == '/') --end;
    std::size_t begin = 0;
    while (begin < b.size() && b[begin] == '/') ++begin;
    return a.substr(0, end) + "/" + b.substr(begin);
}

}  // namespace plat::fs
