/*
 * Turns the end code of a version update into what the user sees. ActionForVersionEnd picks a
 * message key and, for a saved installer, the folder to reveal. ActOnVersionEnd translates and
 * shows the box, then asks the desktop to open that folder. Codes without a message do nothing,
 * and a missing server version is reported only for a check the user started (manual).
 */
#include "client/ui/VersionEndAction.h"

#include "client/local/VersionUpdate.h"
#include "client/ui/ClientDesktop.h"

VersionEndAction ActionForVersionEnd(int endCode, const std::string& installerPath, bool manual) {
    VersionEndAction action;
    switch (endCode) {
        case VersionUpdate::EndInstallerReady:
            // An empty installer path leaves the message empty, so nothing is shown.
            if (!installerPath.empty()) {
                action.messageKey = kInstallerSavedKey;
                const std::size_t slash = installerPath.find_last_of('/');
                // The installer's folder: with no slash it is ".", with a slash only at the start
                // it is "/", otherwise the text before the last slash, e.g. "/home/u/setup.run"
                // gives "/home/u".
                action.revealFolder = slash == std::string::npos ? std::string(".")
                                      : slash == 0               ? std::string("/")
                                                                 : installerPath.substr(0, slash);
            }
            break;
        case VersionUpdate::EndNoServerVersion:
            if (manual) action.messageKey = "Failed to detect version!";
            break;
        case VersionUpdate::EndFileOccupied: action.messageKey = "Installation file occupied!"; break;
        case VersionUpdate::EndDownloadFailed: action.messageKey = "Download failed!"; break;
        default: break;
    }
    return action;
}

void ActOnVersionEnd(int endCode, const std::string& installerPath, bool manual, ClientDesktop& desktop,
                     const std::function<std::string(const std::string&)>& translate) {
    const VersionEndAction action = ActionForVersionEnd(endCode, installerPath, manual);
    // Ends such as a silent automatic check without a server version stop here, with no box.
    if (action.messageKey.empty()) return;
    std::string text = translate(action.messageKey);
    if (!action.revealFolder.empty()) text += "\n" + action.revealFolder;
    const std::string caption = translate("Version upgrade");
    desktop.MessageBox(caption, text,
                       action.revealFolder.empty() ? ClientDesktop::BoxIcon::Exclamation
                                                   : ClientDesktop::BoxIcon::Information);
    if (action.revealFolder.empty()) return;
    // No file manager answered (none installed, or it failed): the user learns that the
    // folder did not open rather than waiting for a window that never comes. The texts
    // are made now: that answer may come after the caller has gone.
    desktop.OpenFolder(action.revealFolder,
                       [&desktop, caption, failure = translate(kFolderNotShownKey) + "\n" + action.revealFolder] {
                           desktop.MessageBox(caption, failure, ClientDesktop::BoxIcon::Exclamation);
                       });
}
