#pragma once
// What the callers of the version dialog (start-up in automatic mode, the settings
// dialog in manual mode) do with its end code. An installer cannot be run on this
// system: after a download the program names the folder the installer was saved in,
// opens that folder and keeps running; when no file manager shows it, a second box says
// so (the first one already named the folder).
#include <functional>
#include <string>

class ClientDesktop;

inline constexpr const char* kFolderNotShownKey = "The folder could not be opened.";

struct VersionEndAction {
    std::string messageKey;    // a message box (English key); empty: none
    std::string revealFolder;  // the installer's folder: named after the message, then opened; empty: none
};

VersionEndAction ActionForVersionEnd(int endCode, const std::string& installerPath, bool manual);

// Shows the action's message (captioned "Version upgrade", translated) and opens the
// installer's folder, through the desktop (which may report the failure later: the box
// then comes from the desktop alone).
void ActOnVersionEnd(int endCode, const std::string& installerPath, bool manual, ClientDesktop& desktop,
                     const std::function<std::string(const std::string&)>& translate);
