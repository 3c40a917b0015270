// The sync program Orvane. It takes no command line; the client program starts it and
// drives it over the pipes. With a display it shows its tray icon and windows; without
// one it runs headless. SIGINT and SIGTERM end it as the client's exit command does,
// with the state saved.
#include "platform/process.h"
#include "platform/signals.h"
#include "sync/app/OrvaneApp.h"
#include "sync/desktop/Desktop.h"

int main(int argc, char** argv) {
    // One heap for all threads: the listing and digest workers build tree nodes that live on
    // after them and are freed elsewhere, and a heap per thread kept that freed memory from
    // every other thread (with a million files, over a third of the program's peak).
    plat::UseOneHeap();
    // Every thread of the program inherits the blocked signals; one thread takes them.
    plat::BlockExitSignals();

    // The desktop (and its Qt application) exists before the program and ends after it.
    std::unique_ptr<orvane_desktop::Desktop> desktop = orvane_desktop::Desktop::Start(argc, argv);
    OrvaneOptions options;
    if (desktop) desktop->Fill(options);
    COrvaneApp app(options);
    if (desktop) desktop->Bind(app);
    plat::ExitSignalThread exitSignals([&app] { app.RequestExit(); });
    const int code = app.Run();
    exitSignals.Stop();
    return code;
}
