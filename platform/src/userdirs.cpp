#include "platform/userdirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/filefacts.h"
#include "platform/fileops.h"

namespace plat {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgOr(const char* name, const std::string& fallback) {
    const std::string value = Env(name);
    return !value.empty() && value.front() == '/' ? value : fallback;
}

// The longest user-dirs file read; a desktop writes a few hundred bytes.
constexpr std::uint64_t kLongestUserDirsFile = 65536;

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The value of one assignment of the user-dirs file as a shell would read it: a word of
// bare characters, '...' and "..." parts, with $HOME or ${HOME} expanded outside single
// quotes and a backslash escaping the next character (in double quotes only '$', '`',
// '"' and '\\'). After the word only blanks and a comment may follow. None for what only
// a shell could evaluate: another variable, a command, an unfinished quote, a second word.
std::optional<std::string> ShellWord(std::string_view text, const std::string& home) {
    std::string word;
    std::size_t i = 0;
    // `$` at text[i]: $HOME or ${HOME}, moving i past it.
    const auto expandHome = [&]() -> bool {
        const std::string_view rest = text.substr(i + 1);
        std::size_t used = 0;
        if (rest.substr(0, 6) == "{HOME}") {
            used = 6;
        } else if (rest.substr(0, 4) == "HOME" && (rest.size() == 4 || !IsNameChar(rest[4]))) {
            used = 4;
        } else {
            return false;
        }
        if (home.empty()) return false;
        word += home;
        i += 1 + used;
        return true;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') break;
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) return std::nullopt;
                const char q = text[i];
                if (q == '"') {
                    ++i;
                    break;
                }
                if (q == '`') return std::nullopt;
                if (q == '$') {
                    if (!expandHome()) return std::nullopt;
                    continue;
                }
                if (q == '\\' && i + 1 < text.size()) {
                    const char next = text[i + 1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\') {
                        word += next;
                        i += 2;
                        continue;
                    }
                }
                word += q;
                ++i;
            }
        } else if (c == '$') {
            if (!expandHome()) return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            word += text[i + 1];
            i += 2;
        } else if (c == '`' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')') {
            return std::nullopt;
        } else {
            word += c;
            ++i;
        }
    }
    const std::size_t after = text.find_first_not_of(" \t\r", i);
    if (after != std::string_view::npos && text[after] != '#') return std::nullopt;
    return word;
}

// True when `folder` is the home folder, however either is written: "$HOME/.", "$HOME//",
// "$HOME/x/.." and a link to it are the home too. Links and ".." are resolved against the
// disk as far as the path exists (what does not exist yet is read as it will be made), and
// two existing folders are the same when their device and inode are.
bool IsHomeFolder(const std::string& folder, const std::string& home) {
    if (home.empty()) return false;
    // The resolved form without a trailing separator (".." at the end leaves one).
    const auto resolved = [](const std::string& path) -> std::optional<std::filesystem::path> {
        std::error_code error;
        std::filesystem::path out = std::filesystem::weakly_canonical(path, error).lexically_normal();
        if (error) return std::nullopt;
        if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
        return out;
    };
    const auto resolvedFolder = resolved(folder);
    if (resolvedFolder && resolvedFolder == resolved(home)) return true;
    fs::ItemFacts a;
    fs::ItemFacts b;
    return fs::StatTarget(folder, a) && fs::StatTarget(home, b) && a.kind == fs::Kind::Directory &&
           a.device == b.device && a.inode == b.inode;
}

// A folder value as it counts: absolute, not the home folder, without trailing
// separators; empty otherwise.
std::string UsableFolder(std::string_view value, const std::string& home) {
    if (value.empty() || value.front() != '/') return {};
    const std::string folder(WithoutTrailingSlashes(value));
    if (IsHomeFolder(folder, home)) return {};
    return folder;
}

// The last usable entry `key` of the user-dirs file; empty when there is none.
std::string UserDirsEntry(const std::string& key, const std::string& home) {
    const std::string path = fs::Join(ConfigHome(), "user-dirs.dirs");
    const std::uint64_t size = fs::FileSize(path);
    if (size == UINT64_MAX || size > kLongestUserDirsFile) return {};
    std::string text;
    if (fs::ReadWholeFile(path, text) != fs::ReadResult::Read) return {};
    std::string found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        if (line.substr(0, key.size()) != key || line.size() == key.size() || line[key.size()] != '=') continue;
        const std::optional<std::string> value = ShellWord(line.substr(key.size() + 1), home);
        if (!value) continue;
        std::string folder = UsableFolder(*value, home);
        if (!folder.empty()) found = std::move(folder);
    }
    return found;
}

}  // namespace

std::string HomeDir() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string ConfigHome() { return XdgOr("XDG_CONFIG_HOME", fs::Join(HomeDir(), ".config")); }

std::string ProfilePath(const std::string& program) {
    return fs::Join(fs::Join(ConfigHome(), "Parv"), program + ".ini");
}

std::string DataHome() { return XdgOr("XDG_DATA_HOME", fs::Join(HomeDir(), ".local/share")); }

std::string UserDir(std::string_view name, std::string_view fallback) {
    const std::string home = HomeDir();
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::string folder = UserDirsEntry(key, home);
    if (folder.empty()) folder = UsableFolder(Env(key.c_str()), home);
    if (folder.empty()) folder = fs::Join(home, std::string(fallback));
    return folder;
}

std::string DocumentsDir() { return UserDir("DOCUMENTS", "Documents"); }

std::string DownloadDir() { return UserDir("DOWNLOAD", "Downloads"); }

std::string CacheHome() { return XdgOr("XDG_CACHE_HOME", fs::Join(HomeDir(), ".cache")); }

std::string ChooseRuntimeDir(const std::string& shared, const std::string& own) {
    if (!shared.empty() && fs::MakePrivateDirectories(shared)) return shared;
    return !own.empty() && own.front() == '/' && fs::MakePrivateDirectories(own) ? own : std::string();
}

std::string RuntimeDir() {
    std::string dir = Env("DRAVIK_RUNTIME_DIR");
    if (dir.empty()) {
        const std::string xdg = XdgOr("XDG_RUNTIME_DIR", "");
        if (xdg.empty()) {
            // Anybody may create the shared name first; then this user's own cache holds it.
            return ChooseRuntimeDir("/tmp/dravik-" + std::to_string(::getuid()),
                                    fs::Join(CacheHome(), "dravik-runtime"));
        }
        dir = fs::Join(xdg, "dravik");
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty() || dir.front() != '/') return {};
    return fs::MakePrivateDirectories(dir) ? dir : std::string();
}

std::string ExecutablePath() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableDir() {
    const std::string path = ExecutablePath();
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace plat
