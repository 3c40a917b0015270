#pragma once
// A new file written from its beginning (a download's temporary file): made exclusively,
// never through a link, written whole, flushed to the disk when finished. Closed (never
// removed) when dropped. Failures set errno.
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::fs {

class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // Makes the file (mode 0666 before the umask); false when it exists or cannot be made.
    bool Create(const std::string& path);
    // Writes all `size` bytes.
    bool Write(const char* data, std::size_t size);
    // Flushes the file to the disk and closes it.
    bool Finish();

private:
    int fd_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t writeBackFrom_ = 0;  // first byte whose write-back was not started yet
};

}  // namespace plat::fs
