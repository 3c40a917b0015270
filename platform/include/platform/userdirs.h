#pragma once
// Per-user folders: the XDG folders and the runtime folder for named objects. HOME and
// the XDG variables make tests hermetic.
#include <string>
#include <string_view>

namespace plat {

std::string HomeDir();          // $HOME
std::string ConfigHome();       // $XDG_CONFIG_HOME, else $HOME/.config
std::string DataHome();         // $XDG_DATA_HOME, else $HOME/.local/share
// The desktop's folder for documents, and the one for downloads (see UserDir).
std::string DocumentsDir();     // UserDir("DOCUMENTS", "Documents")
std::string DownloadDir();      // UserDir("DOWNLOAD", "Downloads")
std::string CacheHome();        // $XDG_CACHE_HOME, else $HOME/.cache
// One folder of the desktop's per-user folders, named as the desktop names it
// ("DOCUMENTS", "DOWNLOAD", ...). A desktop writes them into
// $XDG_CONFIG_HOME/user-dirs.dirs, as shell assignments: XDG_DOCUMENTS_DIR="$HOME/文档",
// a path below $HOME ($HOME or ${HOME}) or an absolute one, shell-quoted. The folder is
// the file's (last usable) entry XDG_<name>_DIR, else the environment variable of that
// name, else $HOME/<fallback>. A value counts only when it is an absolute path other
// than the home folder itself (a desktop names the home folder for a folder it does not
// use), the folders being compared, not their names ("$HOME/.", a link to the home and
// "$HOME/x/.." are the home folder); a line that only a shell could evaluate (another
// variable, a command, an unfinished quote) is passed over. Trailing separators are
// dropped; the folder need not exist.
std::string UserDir(std::string_view name, std::string_view fallback);
// $DRAVIK_RUNTIME_DIR, else $XDG_RUNTIME_DIR/dravik, else /tmp/dravik-<uid>, or, when
// that name is taken by something this user cannot make private (another user's folder,
// a link, a file), $XDG_CACHE_HOME/dravik-runtime; created mode 0700 and checked to
// belong to this user. Empty when it cannot be made safe.
std::string RuntimeDir();
// `shared` when it can be made a private folder of this user, else `own` when that can;
// empty when neither can.
std::string ChooseRuntimeDir(const std::string& shared, const std::string& own);
// The profile of `program` (the stand-in of its registry key "Parv"):
// $XDG_CONFIG_HOME/Parv/<program>.ini
std::string ProfilePath(const std::string& program);
// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();
// Folder of the running executable.
std::string ExecutableDir();

}  // namespace plat
