#pragma once
// The sync program with the desktop's shell and tray, run on the calling (Qt's) thread as
// its main runs it: its message loop pumped by Qt's, the network always up, its shared
// values in a table of the test's own.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/qt/LoopPump.h"
#include "platform/sharedmem.h"
#include "platform/text.h"
#include "shm/SyncValues.h"
#include "sync/app/OrvaneApp.h"
#include "sync/desktop/Desktop.h"
#include "sync/ui/LanguageIni.h"

namespace desktoptest {

// The desktop's shell and tray, and the options that run the program with them; the
// caller adds its folder chooser, and binds both to the program it makes (Bind).
struct DesktopParts {
    std::shared_ptr<orvane_desktop::QtSyncShell> shell;
    std::shared_ptr<orvane_desktop::QtSyncTray> tray;
    OrvaneOptions options;

    void Bind(COrvaneApp& app) const {
        shell->Bind(&app);
        tray->Bind(&app);
    }
};

inline DesktopParts MakeDesktopParts(CLanguageIni& language, const std::string& table, std::uint32_t serverPollMs) {
    DesktopParts parts;
    parts.shell = std::make_shared<orvane_desktop::QtSyncShell>(language);
    parts.tray = std::make_shared<orvane_desktop::QtSyncTray>(language, parts.shell.get());
    parts.options.shell = parts.shell;
    parts.options.tray = parts.tray;
    parts.options.serverPollMs = serverPollMs;
    parts.options.networkPollMs = 50;
    parts.options.networkProbe = [] { return true; };
    parts.options.sharedTableName = plat::ToUtf16(table);
    parts.options.hostLoop = [](plat::MessageLoop& loop) -> std::shared_ptr<void> {
        return std::make_shared<plat::qt::LoopPump>(loop);
    };
    return parts;
}

// Removes what the runs with the table `table` left of their shared values.
inline void RemoveSharedTable(const std::string& table) {
    plat::SharedMemory::Remove(table);
    plat::SharedMemory::Remove(table + "_Sync");
    plat::SharedMemory::Remove(SyncValuesOwner::LockName(table));
}

}  // namespace desktoptest
