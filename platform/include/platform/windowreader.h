#pragma once
// Reads a file that must keep its size, one window after the other (the windows of
// CWinMMFIO's Sync flavour): for uploads, which send a file as it was when they began.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mmfio.h"

namespace plat::fs {

class WindowReader {
public:
    // Opens a non-empty regular file; false when it cannot be read. The path (UTF-8) is
    // taken as the file system takes it, never normalised again: a '\\' in it is part of
    // a name (the caller resolved and checked it).
    bool Open(const std::string& path);
    std::uint64_t Size() const { return size_; }
    // Copies up to `capacity` bytes from `offset`, never past the end of the window that
    // holds it; `windowEnded` tells that the copy reached that end. A read before the
    // current window reads the file again from its start. 0 when
    // the file cannot supply them (it no longer has the size it had when opened, or a read
    // failed).
    std::size_t Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded);

private:
    bool Reopen();

    std::unique_ptr<CWinMMFIO> io_;
    std::string path_;
    std::uint64_t size_ = 0;
};

}  // namespace plat::fs
