/*
 * Thin wrappers over the platform file layer: they place the client's folders under the user's
 * data and config homes, and they pass reading, atomic replacing, setting aside and making files
 * private straight to plat::fs.
 */
#include "client/core/ClientFiles.h"

#include "platform/fileops.h"
#include "platform/userdirs.h"

std::string ClientDataDirectory() { return plat::DataHome() + "/Dravik/DravikClient"; }

std::string BesideExecutableDirectory() {
    const std::string exeDir = plat::ExecutableDir();
    // When the executable's folder is unknown or not writable, the config home's subfolder is used
    // instead, and it is created before it is returned.
    if (!exeDir.empty() && plat::fs::IsWritable(exeDir)) return exeDir;
    const std::string fallback = plat::ConfigHome() + "/Dravik/DravikClient";
    plat::fs::MakeDirectories(fallback);
    return fallback;
}

FileRead ReadWholeFile(const std::string& path, std::string& content) {
    return plat::fs::ReadWholeFile(path, content);
}

bool WriteFileReplacing(const std::string& path, std::string_view content, std::uint32_t mode) {
    return plat::fs::WriteFileAtomic(path, content, mode);
}

std::string SetFileAside(const std::string& path) { return plat::fs::SetAside(path); }

int MakeFilePrivate(const std::string& path) { return plat::fs::MakeFilePrivate(path); }

bool MakePrivateFolder(const std::string& path) { return plat::fs::MakePrivateDirectories(path); }
