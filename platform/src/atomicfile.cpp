// Whole-file reads, replacing writes through a temporary file, and setting a file aside:
// the safe handling of the programs' small state and configuration files.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileops.h"

namespace plat::fs {
namespace {

// Loops until every byte is out, retrying a write cut short by a signal. A write that returns 0
// counts as failure so the loop cannot spin; callers then read errno and fall back to EIO when it
// is unset.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The folder whose entry the rename changed: "a.txt" gives ".", "/a.txt" gives "/", "/x/a.txt"
// gives "/x".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes a rename in `folder` durable.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// The first stat tells a missing item from other failures and from a non-file. The second check is
// made on the open descriptor because the item may be swapped between stat and open. Every failure
// path leaves `content` empty.
ReadResult ReadWholeFile(const std::string& path, std::string& content, std::uint64_t maxBytes) {
    content.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    if (!S_ISREG(st.st_mode)) return ReadResult::NotAFile;
    // Non-blocking: a FIFO put in the file's place meanwhile must not stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ReadResult::Failed;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::NotAFile;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    std::string buffer(65536, '\0');
    for (;;) {
        // Checked before each read, so a file that grew may exceed maxBytes by up to one 64 KiB
        // chunk before it is caught on the next turn. A file of exactly maxBytes passes, since the
        // test is strict.
        if (content.size() > maxBytes) {
            // The file grew while it was read.
            ::close(fd);
            content.clear();
            return ReadResult::TooLarge;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            content.clear();
            errno = error;
            return ReadResult::Failed;
        }
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Read;
}

// On any failure the writer's destructor removes the temporary file, so the target is either fully
// replaced or untouched.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::uint32_t mode) {
    AtomicFileWriter writer;
    if (!writer.Begin(path, mode)) return false;
    writer.Append(bytes);
    return writer.Commit();
}

namespace {
// Appends collect in buffer_ up to 1 MiB before they reach the file.
constexpr std::size_t kWriteBuffer = 1 << 20;
}  // namespace

// An uncommitted writer removes its temporary file, so dropping one never changes the target.
AtomicFileWriter::~AtomicFileWriter() { Discard(); }

// The temporary file is made beside the target so the final rename stays within one file system.
// Any earlier unfinished write is dropped first.
bool AtomicFileWriter::Begin(const std::string& path, std::uint32_t mode) {
    Discard();
    error_ = 0;
    if (path.empty() || path.back() == '/') {
        errno = EINVAL;
        return false;
    }
    // For "/etc/app.conf" this gives "/etc/app.conf.tmp-XXXXXX"; mkostemp replaces the six X with
    // a unique tail.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return false;
    // mkostemp creates the file 0600; the requested mode, cut to permission bits, is set before
    // any data is written.
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    fd_ = fd;
    path_ = path;
    temp_ = std::move(temp);
    buffer_.reserve(kWriteBuffer);
    return true;
}

// Errors are sticky: after the first failure, later appends are dropped and Commit reports it. For
// example, with 900 KiB buffered, a 200 KiB append flushes the 900 KiB and then buffers the 200
// KiB. A 2 MiB append flushes and then goes straight to the file.
void AtomicFileWriter::Append(std::string_view bytes) {
    if (!Ok()) return;
    if (buffer_.size() + bytes.size() > kWriteBuffer) {
        Flush();
        if (bytes.size() >= kWriteBuffer) {
            if (Ok() && !WriteAll(fd_, bytes)) error_ = errno ? errno : EIO;
            return;
        }
    }
    buffer_.append(bytes);
}

// The buffer is cleared even on failure; the error stays in error_.
void AtomicFileWriter::Flush() {
    if (Ok() && !buffer_.empty() && !WriteAll(fd_, buffer_)) error_ = errno ? errno : EIO;
    buffer_.clear();
}

// The steps run in this order: flush, fsync, close, rename, folder sync. This order makes the data
// durable before the name points at it, and the rename durable after. The first error is kept, but
// close still runs so the descriptor is never leaked. On failure the temporary file is unlinked
// and errno holds that first error.
bool AtomicFileWriter::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    Flush();
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    if (error_ == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) error_ = errno;
    if (error_ != 0) {
        const int error = error_;
        ::unlink(temp_.c_str());
        temp_.clear();
        errno = error;
        return false;
    }
    temp_.clear();
    SyncFolder(FolderOf(path_));
    return true;
}

// Can be called repeatedly. shrink_to_fit releases the 1 MiB reservation.
void AtomicFileWriter::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

// Tries "path.bad", then "path.bad.1" through "path.bad.99". The move never replaces, so only
// EEXIST leads to the next name. Any other error, or all 100 names taken, gives an empty string.
std::string SetAside(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        const std::string target = path + (i == 0 ? std::string(".bad") : ".bad." + std::to_string(i));
        if (Move(path, target, false)) return target;  // never replaces an item
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

// access checks against the real user and group IDs.
bool IsWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace plat::fs
