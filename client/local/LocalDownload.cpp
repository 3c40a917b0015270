/*
 * Places one cloud file in a local folder. Paths supplied by the server are checked to be chains
 * of plain names below the folder, and the temporary path is built from the node reference. The
 * finished temporary file is then moved onto the target, or beside it under "name (n)".
 * DownloadToLocalFile ties these steps together: it refuses unsafe places, clears a leftover
 * temporary file, writes the content through the HttpClient into a CLocalFileIO, checks the place
 * again, then moves the file. MakeOwnDownloadFolder uses the same numbering to give a downloaded
 * folder a new directory of its own. A failed download or move deletes the temporary file.
 */
#include "client/local/LocalDownload.h"

#include "client/core/ClientLog.h"
#include "client/core/HttpClient.h"
#include "client/core/LocalFileIO.h"
#include "client/core/TransferRecords.h"
#include "client/local/LocalFileSystem.h"
#include "client/local/WinFileSystemAdapter.h"
#include "platform/text.h"

// The path must start with '/' and have something after it. Each segment between slashes must pass
// IsSafeServerName: "/a/b.txt" checks "a" and then "b.txt". A doubled or trailing slash hands an
// empty segment to the same check.
bool IsSafeRelativePath(const std::string& relativePath) {
    if (relativePath.size() < 2 || relativePath[0] != '/') return false;
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = relativePath.find('/', start);
        const std::string name = relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsSafeServerName(name)) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

namespace {

// Removes whatever stands at a temporary path.
void RemoveTemp(CLocalFileSystem& files, const std::string& path) {
    // Exists reports through isDirectory whether the path is a directory, and the matching delete
    // is chosen, so a leftover directory under the temporary name is cleared too.
    int isDirectory = 0;
    if (!files.Exists(path, isDirectory)) return;
    if (isDirectory != 0) files.DeleteDirectory(path);
    else files.DeleteFile(path);
}

}  // namespace

std::string DownloadTempPath(const std::string& tempFolder, const std::string& nodeRef, int taskId) {
    std::string name;
    // Any character other than a letter, a digit, '-', '_', '.' or a byte of 0x80 and above
    // becomes '_', so the reference cannot add path levels. For example, "a/b:c" becomes "a_b_c".
    for (const char c : ReferenceIdPart(nodeRef)) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || u >= 0x80;
        name += plain ? c : '_';
    }
    // A leading '_' keeps the name from being empty or a directory reference: "" becomes "_" and
    // ".." becomes "_..".
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    // A negative taskId leaves the number out. With taskId 7 the file is "<name>.7.draviktemp".
    if (taskId >= 0) name += "." + std::to_string(taskId);
    return tempFolder + "/" + name + ".draviktemp";
}

std::string LocalPlaceProblem(const std::string& localFolder, const std::string& relativePath) {
    if (!IsSafeRelativePath(relativePath)) return "a name from the server is not a plain file name";
    // The joined full path is checked by LocalPathBelowProblem. An empty result means the place is
    // acceptable.
    return LocalPathBelowProblem(localFolder, localFolder + relativePath);
}

std::string NumberedName(const std::string& name, int n) {
    // The number goes before the last dot unless that dot is the first character. For example,
    // ("report.pdf", 2) gives "report (2).pdf", ".profile" gives ".profile (1)" and "a.tar.gz"
    // gives "a.tar (1).gz".
    const std::size_t dot = name.find_last_of('.');
    const bool extension = dot != std::string::npos && dot > 0;
    const std::string stem = extension ? name.substr(0, dot) : name;
    return stem + " (" + std::to_string(n) + ")" + (extension ? name.substr(dot) : std::string());
}

namespace {

// Highest number tried for a free name beside an existing file.
constexpr int kMaxBesideNumber = 9999;

// Moves the complete temporary file to the target, or beside it under the first free
// numbered name; the relative path it landed at, empty when it could not be moved.
std::string MoveIntoPlace(CLocalFileSystem& files, const std::string& temp, const std::string& localFolder,
                          const std::string& relativePath, bool replace) {
    // With replace set, the target is overwritten and the path comes back unchanged. Any MoveFile
    // result other than 1 gives an empty path.
    if (replace) return files.MoveFile(temp, localFolder + relativePath) == 1 ? relativePath : std::string();
    // folder keeps the trailing '/' and name is the last segment, so "/d/f.txt" splits into "/d/"
    // and "f.txt".
    const std::size_t slash = relativePath.find_last_of('/');
    const std::string folder = relativePath.substr(0, slash + 1);
    const std::string name = relativePath.substr(slash + 1);
    // n = 0 tries the name itself. A kLocalMoveTargetExists result moves on to the next number,
    // and any other failure ends the search with an empty path.
    for (int n = 0; n <= kMaxBesideNumber; ++n) {
        const std::string candidate = folder + (n == 0 ? name : NumberedName(name, n));
        // A numbered name that is no valid name (too long) ends the search.
        if (n > 0 && !LocalPlaceProblem(localFolder, candidate).empty()) return {};
        const int moved = files.MoveFileNoReplace(temp, localFolder + candidate);
        if (moved == 1) return candidate;
        if (moved != kLocalMoveTargetExists) return {};
    }
    return {};
}

}  // namespace

std::string MakeOwnDownloadFolder(CLocalFileSystem& files, const std::string& localFolder, const std::string& name,
                                  std::string& reason) {
    // The plain name is checked before anything is created. A problem is returned through reason,
    // together with an empty folder.
    reason = LocalPlaceProblem(localFolder, "/" + name);
    if (!reason.empty()) return {};
    // The parent is made first so that the new child directory can be created inside it.
    files.CreateDirectory(localFolder);
    for (int n = 0; n <= kMaxBesideNumber; ++n) {
        // Unlike NumberedName, the number always goes at the end: "photos.v2" becomes "photos.v2
        // (1)".
        const std::string candidate = "/" + (n == 0 ? name : name + " (" + std::to_string(n) + ")");
        // A numbered name that is no valid name (too long) ends the search.
        if (n > 0 && !LocalPlaceProblem(localFolder, candidate).empty()) break;
        // Only a result of 1 counts as a folder made here. kLocalMoveTargetExists means the name
        // is taken, and any other value ends the attempt with a reason.
        const int made = files.CreateNewDirectory(localFolder + candidate);
        if (made == 1) {
            if (n > 0) {
                LogClientInfo("<transfer>Download, /" + plat::EscapeForLog(name) + " exists, the folder comes in as " +
                              plat::EscapeForLog(candidate));
            }
            return candidate;
        }
        if (made != kLocalMoveTargetExists) {
            reason = "the folder cannot be made: " + localFolder + candidate;
            return {};
        }
    }
    reason = "no free name for the folder beside the existing one";
    return {};
}

int DownloadToLocalFile(HttpClient& http, CLocalFileSystem& files, int requestId, std::int64_t size,
                        const std::string& nodeRef, const std::string& tempFolder, const std::string& localFolder,
                        const std::string& relativePath, int* errorCode, LocalDownloadPlace* place) {
    // errorCode and place are optional. A local LocalDownloadPlace collects the outcome when the
    // caller passes none.
    if (errorCode != nullptr) *errorCode = 0;
    LocalDownloadPlace ownPlace;
    if (place == nullptr) place = &ownPlace;
    place->landedRelativePath.clear();
    place->reason.clear();
    const std::string target = localFolder + relativePath;
    const std::string temp = DownloadTempPath(tempFolder, nodeRef, requestId);
    std::string problem = LocalPlaceProblem(localFolder, relativePath);
    // The temporary name also comes from server data, so it must stay inside tempFolder.
    if (problem.empty() && !IsLocalPathBelow(tempFolder, temp)) problem = "the temporary file would leave its folder";
    if (!problem.empty()) {
        LogClientInfo("<http>Download, refused, " + plat::EscapeForLog(problem) + ": " +
                      plat::EscapeForLog(relativePath));
        place->reason = problem;
        return 0;
    }
    // Creates the target's parent folder: everything before the last '/' of the full target path.
    files.CreateDirectory(target.substr(0, target.find_last_of('/')));
    // A temporary file left by an earlier attempt with the same reference and task id is deleted
    // before the new content is written.
    RemoveTemp(files, temp);

    CLocalFileIO* io = files.CreateFileIO();
    if (io == nullptr) return 0;
    int result = 0;
    if (io->Open(temp, 1, size)) {
        result = http.Download(requestId, size, io, nodeRef, errorCode);
        // A failing Close turns a successful download into a failure.
        if (!io->Close()) result = 0;
    }
    // The file object is released before the move, so the temporary file is closed when it is
    // renamed.
    files.ReleaseFileIO(&io);
    if (result == 1) {
        // The way may have changed while the content came.
        problem = LocalPlaceProblem(localFolder, relativePath);
        if (problem.empty()) {
            place->landedRelativePath = MoveIntoPlace(files, temp, localFolder, relativePath, place->replaceExisting);
            if (!place->landedRelativePath.empty()) {
                if (place->landedRelativePath != relativePath) {
                    LogClientInfo("<http>Download, " + plat::EscapeForLog(relativePath) +
                                  " exists, written beside it as " + plat::EscapeForLog(place->landedRelativePath));
                }
                return 1;
            }
            place->reason = "the file cannot be put in place";
        } else {
            place->reason = problem;
        }
        LogClientInfo("<http>Download, " + plat::EscapeForLog(place->reason) + ": " + plat::EscapeForLog(relativePath));
    }
    RemoveTemp(files, temp);
    return 0;
}
