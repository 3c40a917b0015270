#include "sync/common/LocalFileSystem.h"

#include "platform/fileops.h"
#include "platform/longpath.h"
#include "platform/text.h"
#include "sync/common/unicode.h"

namespace {

namespace fs = plat::fs;

// The file-system form of a record path: strictly converted, normalised, UTF-8 with '/'
// separators. A zero byte would end the conversion early and silently name another
// item, so it is refused.
bool NormaliseWide(const std::u16string& wide, std::string& out) {
    out.clear();
    std::u16string normalised;
    return NormalizeLongPath(wide, normalised) && plat::Utf16ToUtf8(normalised, out);
}

bool ToFsPath(const std::string& utf8Path, std::string& out) {
    out.clear();
    std::u16string wide;
    if (utf8Path.find('\0') != std::string::npos || !UTF8toUTF16(utf8Path, wide)) return false;
    return NormaliseWide(wide, out);
}

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

namespace LocalFileSystem {

bool IsExist(const std::string& utf8Path, std::uint32_t& kind) {
    std::string path;
    if (!ToFsPath(utf8Path, path)) return false;
    if (kind != 0) path = WithoutTrailingSeparator(path);
    // Links and special files are neither files nor folders for the sync program.
    const fs::Kind found = fs::GetKind(path);
    if (found != fs::Kind::File && found != fs::Kind::Directory) return false;
    const bool isFolder = found == fs::Kind::Directory;
    if (kind < 10 && (kind != 0) != isFolder) return false;
    kind = isFolder ? kKindFolder : kKindFile;
    return true;
}

std::uint64_t GetItemSize(const std::string& utf8Path) {
    std::string path;
    if (!ToFsPath(utf8Path, path)) return UINT64_MAX;
    return fs::FileSize(path);
}

}  // namespace LocalFileSystem

namespace BaseFunc {

bool CreateFullDirectory(const std::u16string& path) {
    std::string fsPath;
    return NormaliseWide(path, fsPath) && fs::MakeDirectories(fsPath);
}

}  // namespace BaseFunc
