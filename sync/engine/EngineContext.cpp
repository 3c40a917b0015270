#include "sync/engine/EngineContext.h"

#include "platform/longpath.h"
#include "sync/common/unicode.h"

std::atomic<bool> g_bNetworkUp{false};
std::atomic<std::int64_t> g_nLocalTimeOffset{0};

std::string SyncApp::SyncFolderOnDisk() const {
    // As EngineFs::SetRoot takes it: a '\\' is part of a name, and no path means none.
    std::string utf8;
    std::string normalised;
    if (syncFolder.empty() || !UTF16toUTF8(syncFolder, utf8) || !plat::NormalizeFolderPathUtf8(utf8, normalised)) {
        return {};
    }
    return normalised;
}
