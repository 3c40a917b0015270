#pragma once
// Looks at local items by absolute path, for the sync program's helpers that work outside
// the sync folder's disk seam (EngineFs, which carries out every change in the sync
// folder). Paths are absolute UTF-8 paths as the records carry them, with '\\' or '/'
// separators; each one is converted strictly, normalised (NormalizeLongPath) and refused
// when either fails. Nothing here follows a symbolic link: a link or a special file is
// not an existing file or folder for the sync program.
#include <cstdint>
#include <string>

namespace LocalFileSystem {

// Kind values of IsExist.
constexpr std::uint32_t kKindFile = 0;
constexpr std::uint32_t kKindFolder = 16;

// True when the item exists as a file or folder. When `kind` < 10 on entry it must also
// be a folder (kind != 0) or a file (kind == 0); on success `kind` = 16 for a folder and
// 0 for a file.
bool IsExist(const std::string& utf8Path, std::uint32_t& kind);
// The file's size; all ones for a folder, a missing item, anything else, or a path that
// cannot be normalised.
std::uint64_t GetItemSize(const std::string& utf8Path);

}  // namespace LocalFileSystem

namespace BaseFunc {

// Creates every missing level of a folder path (never changes the current directory).
bool CreateFullDirectory(const std::u16string& path);

}  // namespace BaseFunc
