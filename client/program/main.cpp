// The client program DravikClient: it lives in the notification area, logs in, and starts
// and drives the sync program Orvane beside it. Its only argument is "-firstrun" (the
// settings open first). SIGINT and SIGTERM end it as the tray's Exit does.
#include <QApplication>

#include <string>
#include <vector>

#include "client/app/DravikClientApp.h"
#include "client/desktop/QtRunDesktop.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    plat::BlockExitSignals();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DravikClient"));
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<std::string> arguments(argv + 1, argv + argc);

    QtRunDesktop desktop;
    CDravikClientApp::Options options;
    options.runDesktop = &desktop;
    CDravikClientApp app(options);
    // Before the tray window runs the request is kept: the start-up ends at its next step
    // (a dialog it waits in ends at once); afterwards the window's Exit ends the run.
    plat::ExitSignalThread exitSignals([&app] { app.RequestExit(); });
    const int code = app.InitInstance(arguments);
    exitSignals.Stop();
    return code;
}
