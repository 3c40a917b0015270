#include "platform/windowreader.h"

#include <algorithm>

#include "platform/text.h"

namespace plat::fs {

bool WindowReader::Open(const std::string& path) {
    path_ = plat::ToUtf16(path);
    if (!io_.Open(path_, 0) || io_.viewSize == 0) return false;
    size_ = io_.GetLength();
    return size_ > 0;
}

std::size_t WindowReader::Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) {
    windowEnded = false;
    if (offset >= size_) return 0;
    if (io_.viewSize == 0 || offset < io_.viewOffset) {
        // Read again from the start (a request sent once more).
        io_.Close();
        if (!io_.Open(path_, 0)) return 0;
    }
    while (offset >= io_.viewOffset + io_.viewSize) {
        if (!io_.NextView() || io_.viewSize == 0) return 0;
    }
    if (offset < io_.viewOffset || io_.fileSize != size_) return 0;
    const std::uint64_t inView = offset - io_.viewOffset;
    const std::uint64_t available = io_.viewSize - inView;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, capacity));
    std::copy_n(io_.viewBase + inView, n, out);
    windowEnded = n == available;
    return n;
}

}  // namespace plat::fs
