/*
 * Implements both sides of a synchronised pair and the check that compares them. Paths are first
 * made relative by Relative. LocalSide applies them under a disk folder with std::filesystem, and
 * ServerSide turns them into '/'-rooted paths that it forwards to the test server for its account.
 * Each Image flattens a tree into a sorted map of path to "folder" or "file:<bytes>". SameTrees
 * compares the two maps and, when they differ, lists the differences through DescribeDifference.
 */
#include "support/twosides.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/sandbox.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// "/a/b" and "a/b" name the same item; "" and "/" name no item.
std::string Relative(const std::string& path) {
    // Example: "//a/b" gives start 2 and returns "a/b". For "" or "///" there is no such
    // character, so the call throws.
    const std::size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) {
        throw std::invalid_argument("a side's item needs a path below its root: '" + path + "'");
    }
    return path.substr(start);
}

// The control interface's paths start at the home folder: "/a/b".
std::string ServerPath(const std::string& path) { return "/" + Relative(path); }

}  // namespace

// The empty check guards back(). An empty path then goes to Write and throws in Relative.
void TreeSide::Seed(const std::map<std::string, std::string>& items) {
    for (const auto& [path, content] : items) {
        if (!path.empty() && path.back() == '/') {
            // Only the trailing '/' is dropped: "/a/" becomes Mkdir("/a").
            Mkdir(path.substr(0, path.size() - 1));
        } else {
            Write(path, content);
        }
    }
}

// ---------------------------------------------------------------- local disk

fs::path LocalSide::At(const std::string& path) const { return root_ / Relative(path); }

void LocalSide::Write(const std::string& path, const std::string& content) { WriteFile(At(path), content); }

// A folder that already exists is not an error.
void LocalSide::Mkdir(const std::string& path) { fs::create_directories(At(path)); }

// A path that does not exist removes nothing.
void LocalSide::Remove(const std::string& path) { fs::remove_all(At(path)); }

void LocalSide::Rename(const std::string& from, const std::string& to) { fs::rename(At(from), At(to)); }

namespace {
bool IsProgramTemporary(const std::string& name) {
    // ".dravik-" has 8 characters and ".tmp" has 4, so a length above 12 needs at least one
    // character between them. ".dravik-ab.tmp" (14) matches, while ".dravik-.tmp" (12) does not.
    return name.size() > 12 && name.rfind(".dravik-", 0) == 0 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}
}  // namespace

TreeImage LocalSide::Image() const {
    TreeImage image;
    std::error_code ec;
    // The error_code overloads end the walk on an error instead of throwing, so a folder that
    // vanishes mid-walk leaves a partial image.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // generic_string uses '/', so the keys take the same form as the server's "/a/b" paths.
        const std::string relative = "/" + fs::relative(it->path(), root_, ec).generic_string();
        // The program's temporary files (".dravik-<hex>.tmp" beside a download or a copy) are
        // its own: no user's item, never synchronised, gone once the transfer ends.
        if (IsProgramTemporary(it->path().filename().string())) continue;
        if (it->is_directory(ec)) {
            image[relative] = "folder";
        } else if (it->is_regular_file(ec)) {
            // A file may go while it is read (a download's temporary file is renamed away).
            std::ifstream file(it->path(), std::ios::binary);
            std::ostringstream content;
            content << file.rdbuf();
            // A failed open leaves file false. "<unreadable>" equals no server value, so the
            // comparison then fails instead of throwing.
            image[relative] = file ? "file:" + content.str() : std::string("<unreadable>");
        }
    }
    return image;
}

// ---------------------------------------------------------------- test server

void ServerSide::Write(const std::string& path, const std::string& content) {
    server_.PutFile(account_, ServerPath(path), content);
}

ServerSide::Written ServerSide::WriteOver(const std::string& path, const std::string& content) {
    Written written;
    // PutFile fills replaced and afterRequest through the pointers it is given.
    written.ref = server_.PutFile(account_, ServerPath(path), content, &written.replaced, &written.afterRequest);
    return written;
}

void ServerSide::Mkdir(const std::string& path) { server_.MakeFolder(account_, ServerPath(path)); }

void ServerSide::Remove(const std::string& path) { server_.Remove(account_, ServerPath(path)); }

void ServerSide::Rename(const std::string& from, const std::string& to) {
    server_.Move(account_, ServerPath(from), ServerPath(to));
}

TreeImage ServerSide::Image() const {
    TreeImage image;
    for (const testserver::TreeEntry& entry : server_.Tree(account_, true)) {
        // This uses the same encoding as LocalSide::Image, so the two maps compare directly.
        image[entry.path] = entry.folder ? std::string("folder") : "file:" + entry.content;
    }
    return image;
}

// ---------------------------------------------------------------- the check

std::string DescribeDifference(const TreeImage& local, const TreeImage& server) {
    std::ostringstream out;
    // The first pass reports local-only and differing paths, and the second reports server-only
    // ones. Both passes list paths in the maps' sorted order.
    for (const auto& [path, value] : local) {
        const auto it = server.find(path);
        if (it == server.end()) {
            out << "  local only: " << path << "\n";
        } else if (it->second != value) {
            out << "  differs: " << path << " local '" << value << "' server '" << it->second << "'\n";
        }
    }
    for (const auto& [path, value] : server) {
        if (local.count(path) == 0) out << "  server only: " << path << "\n";
    }
    return out.str();
}

::testing::AssertionResult SameTrees(const TreeSide& local, const TreeSide& server) {
    const TreeImage localImage = local.Image();
    const TreeImage serverImage = server.Image();
    // Map equality compares both the paths and their kinds and contents.
    if (localImage == serverImage) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the local tree and the server tree differ:\n"
                                         << DescribeDifference(localImage, serverImage);
}

}  // namespace testsupport
