#include "platform/newfile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace plat::fs {

namespace {

// Bytes written between two starts of their write-back to disk.
constexpr std::uint64_t kWriteBackStretch = 8u << 20;

}  // namespace

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool NewFile::Create(const std::string& path) {
    if (fd_ >= 0) {
        errno = EBUSY;
        return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    written_ = 0;
    writeBackFrom_ = 0;
    return fd_ >= 0;
}

bool NewFile::Write(const char* data, std::size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    // The file is flushed before it is used; starting the write-back of each written
    // stretch now lets the disk work while the rest arrives, instead of all at the end.
    // Only started here, never waited for.
    if (written_ - writeBackFrom_ >= kWriteBackStretch) {
        ::sync_file_range(fd_, static_cast<off_t>(writeBackFrom_), static_cast<off_t>(written_ - writeBackFrom_),
                          SYNC_FILE_RANGE_WRITE);
        writeBackFrom_ = written_;
    }
    return true;
}

bool NewFile::Finish() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const bool flushed = ::fsync(fd_) == 0;
    const int flushError = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!flushed) errno = flushError;
    return flushed && closed;
}

}  // namespace plat::fs
