#include "platform/windowreader.h"

#include <algorithm>

namespace plat::fs {

bool WindowReader::Open(const std::string& path) {
    path_ = path;
    if (!Reopen()) return false;
    size_ = io_->GetLength();
    return size_ > 0;
}

std::size_t WindowReader::Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) {
    windowEnded = false;
    if (offset >= size_) return 0;
    // A read before the window (a request sent once more) starts from the file's start.
    if ((io_->viewSize == 0 || offset < io_->viewOffset) && !Reopen()) return 0;
    while (offset >= io_->viewOffset + io_->viewSize) {
        const std::uint64_t before = io_->viewOffset;
        // The views wrap to the start at the end: one that does not move on means the
        // file no longer reaches the offset.
        if (!io_->NextView() || io_->viewSize == 0 || io_->viewOffset <= before) return 0;
    }
    if (offset < io_->viewOffset || io_->fileSize != size_) return 0;
    const std::uint64_t inView = offset - io_->viewOffset;
    const std::uint64_t available = io_->viewSize - inView;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, capacity));
    std::copy_n(io_->viewBase + inView, n, out);
    windowEnded = n == available;
    return n;
}

bool WindowReader::Reopen() {
    // A mapping object opens one file once.
    io_ = std::make_unique<CWinMMFIO>(CWinMMFIO::Flavour::Sync);
    return io_->OpenNative(path_, 0) && io_->viewSize > 0;
}

}  // namespace plat::fs
