#include "sync/engine/EngineFs.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "platform/fsinfo.h"
#include "platform/longpath.h"
#include "platform/newfile.h"
#include "platform/windowreader.h"
#include "sync/common/BaseFunc.h"
#include "sync/common/SyncLog.h"
#include "sync/common/unicode.h"
#include "sync/engine/FileDigest.h"

namespace {

// Why the calling thread's last resolution refused its path (EngineFs::LastRefusal).
thread_local EngineFs::Refusal t_lastRefusal = EngineFs::Refusal::None;

EngineFs::Kind KindOfFacts(plat::fs::Kind kind) {
    switch (kind) {
        case plat::fs::Kind::File:
            return EngineFs::Kind::File;
        case plat::fs::Kind::Directory:
            return EngineFs::Kind::Folder;
        case plat::fs::Kind::Missing:
            return EngineFs::Kind::Missing;
        default:
            return EngineFs::Kind::Other;
    }
}

// The deepest folder that two absolute folder paths share (whole names).
std::string_view SharedFolder(std::string_view a, std::string_view b) {
    std::size_t shared = 0;
    for (std::size_t i = 0;; ++i) {
        const bool aEnd = i == a.size();
        const bool bEnd = i == b.size();
        if ((aEnd || a[i] == '/') && (bEnd || b[i] == '/')) shared = i;
        if (aEnd || bEnd || a[i] != b[i]) break;
    }
    return a.substr(0, shared);
}

// Why a name of a record path is refused by the name rule (None when it passes).
EngineFs::Refusal JudgeRecordName(std::string_view name) {
    switch (plat::JudgeName(name)) {
        case plat::NameRefusal::kOk:
            return EngineFs::Refusal::None;
        case plat::NameRefusal::kTooLong:
            return EngineFs::Refusal::TooLong;
        default:
            return EngineFs::Refusal::Name;
    }
}

// Why a name as the disk holds it is refused: it may hold any bytes but NUL ('/' never
// reaches here), and it never climbs.
EngineFs::Refusal JudgeDiskName(std::string_view name) {
    const bool refused = name == "." || name == ".." || name.find('\0') != std::string_view::npos;
    return refused ? EngineFs::Refusal::Name : EngineFs::Refusal::None;
}

// The text after the last separator of either kind.
std::string_view LastName(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The root and the record paths

void EngineFs::SetRoot(const std::string& rootUtf8) {
    // The folder's own path: '\\' is part of a name there, and ".." is no root at all.
    std::string normalised;
    if (rootUtf8.empty() || !plat::NormalizeFolderPathUtf8(rootUtf8, normalised)) normalised.clear();
    root_ = std::move(normalised);
    rootIdentity_.reset();
}

void EngineFs::SetRoot(const std::u16string& root) {
    std::string utf8;
    if (!UTF16toUTF8(root, utf8)) utf8.clear();
    SetRoot(utf8);
}

void EngineFs::SetRoot(const std::u16string& root, const std::optional<plat::fs::ItemIdentity>& identity) {
    SetRoot(root);
    rootIdentity_ = identity;
}

void EngineFs::SetRoot(const std::string& rootUtf8, const std::optional<plat::fs::ItemIdentity>& identity) {
    SetRoot(rootUtf8);
    rootIdentity_ = identity;
}

bool EngineFs::RootIsTheRecordedFolder() {
    if (!rootIdentity_) return true;
    plat::fs::ItemFacts facts;
    if (!StatAt(root_, facts)) return false;
    const plat::fs::ItemIdentity& recorded = *rootIdentity_;
    // The everyday answer from the one look every path takes: the same inode on the same
    // device, born when the recorded folder was.
    if (facts.inode == recorded.inode && facts.device == recorded.device &&
        (!recorded.Born() ||
         (facts.bornSeconds == recorded.bornSeconds && facts.bornNanoseconds == recorded.bornNanoseconds))) {
        return true;
    }
    // A renumbered device (or a file system that keeps no birth time) is looked at closer.
    return facts.inode == recorded.inode && plat::fs::IsItemAt(root_, recorded);
}

EngineFs::Refusal EngineFs::LastRefusal() { return t_lastRefusal; }

EngineFs::Refusal EngineFs::Resolve(std::string_view path, std::string& diskPath, std::string* clearWay) {
    t_lastRefusal = ResolvePath(path, diskPath, clearWay);
    return t_lastRefusal;
}

EngineFs::Refusal EngineFs::ResolvePath(std::string_view path, std::string& diskPath, std::string* clearWay) {
    diskPath.clear();
    // The root's identity is looked at where the way is checked: a pass's further items in
    // the folder of its clear way take the look made for its first item there (a pass
    // digests a folder's files one after the other).
    const bool passGoesOn = clearWay != nullptr && !clearWay->empty();
    if (root_.empty() || (!passGoesOn && !RootIsTheRecordedFolder())) return Refusal::NoRoot;
    // The names below the root, each after a '/', each judged by the name rule. Nothing
    // may climb: "." and ".." are refused before the normaliser (which would resolve
    // them) sees the path.
    std::string below;
    below.reserve(path.size() + 1);
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty()) {
            if (const Refusal refusal = JudgeRecordName(name); refusal != Refusal::None) return refusal;
            below += '/';
            below.append(name);
        }
        start = end + 1;
    }
    if (below.empty()) {
        if (passGoesOn && !RootIsTheRecordedFolder()) return Refusal::NoRoot;
        diskPath = root_;
        return Refusal::None;
    }
    // Every name is judged already; the whole path must stay within the longest one the
    // path checks take.
    std::string normalised;
    if (!plat::NormalizePathUtf8(below, normalised)) {
        std::u16string wide;
        const bool text = UTF8toUTF16(below, wide);
        return text && wide.size() + root_.size() > kLongestPathChars ? Refusal::TooLong : Refusal::Name;
    }
    std::string disk = root_ == "/" ? std::move(normalised) : root_ + normalised;
    if (disk.size() > kLongestPathChars) {
        std::u16string wide;
        if (!UTF8toUTF16(disk, wide)) return Refusal::Name;
        if (wide.size() > kLongestPathChars) return Refusal::TooLong;
    }
    // The way: every level between the root and the last name (the last name's folder
    // and the folders above it), checked from the deepest folder it shares with the
    // pass's clear way (whose every level is a real folder).
    const std::string_view folder(disk.data(), std::max<std::size_t>(disk.rfind('/'), 1));
    if (passGoesOn && *clearWay != folder && !RootIsTheRecordedFolder()) return Refusal::NoRoot;
    std::string_view from = root_;
    if (clearWay != nullptr && !clearWay->empty()) {
        const std::string_view shared = SharedFolder(*clearWay, folder);
        if (shared.size() > from.size()) from = shared;
    }
    if (from != folder && !BlockedStepAt(std::string(from), disk).empty()) return Refusal::LinkOnWay;
    if (clearWay != nullptr) clearWay->assign(folder);
    diskPath = std::move(disk);
    return Refusal::None;
}

EngineFs::Refusal EngineFs::ResolveSpelt(std::string_view spelt, std::string& diskPath) {
    diskPath.clear();
    if (root_.empty() || !RootIsTheRecordedFolder()) return Refusal::NoRoot;
    const std::size_t end = spelt.find_last_not_of('/');
    if (end == std::string_view::npos) {
        diskPath = root_;
        return Refusal::None;
    }
    spelt = spelt.substr(0, end + 1);
    // The folders above the last name were listed by the scan: each passes the name rule
    // (so none holds a '\\'). The last name is taken as the disk holds it.
    std::string below;
    below.reserve(spelt.size() + 1);
    for (std::size_t start = 0; start < spelt.size();) {
        std::size_t cut = spelt.find('/', start);
        const bool last = cut == std::string_view::npos;
        if (last) cut = spelt.size();
        const std::string_view name = spelt.substr(start, cut - start);
        start = cut + 1;
        if (name.empty()) continue;
        const Refusal refusal = last ? JudgeDiskName(name) : JudgeRecordName(name);
        if (refusal != Refusal::None) return refusal;
        below += '/';
        below.append(name);
    }
    std::string disk = root_ == "/" ? std::move(below) : root_ + below;
    // A path of more bytes than the path checks take characters cannot be looked at here.
    if (disk.size() > kLongestPathChars) return Refusal::TooLong;
    const std::string_view folder(disk.data(), std::max<std::size_t>(disk.rfind('/'), 1));
    if (folder != root_ && !BlockedStepAt(root_, disk).empty()) return Refusal::LinkOnWay;
    diskPath = std::move(disk);
    return Refusal::None;
}

std::string EngineFs::BelowRoot(const std::string& diskPath) const {
    if (diskPath == root_) return {};
    return root_ == "/" ? diskPath : diskPath.substr(root_.size());
}

bool EngineFs::ResolveOrFail(std::string_view path, std::string& disk, std::string* clearWay) {
    switch (Resolve(path, disk, clearWay)) {
        case Refusal::None:
            return true;
        case Refusal::LinkOnWay:
            errno = ELOOP;
            return false;
        default:
            errno = EINVAL;
            return false;
    }
}

bool EngineFs::ResolveItemOrFail(std::string_view path, std::string& disk) {
    if (!ResolveOrFail(path, disk)) return false;
    if (disk != root_) return true;
    // The sync folder itself is never moved, copied, replaced or removed.
    t_lastRefusal = Refusal::Name;
    errno = EINVAL;
    return false;
}

// ---------------------------------------------------------------------------------------
// Looking

EngineFs::Kind EngineFs::KindOf(std::string_view path) {
    std::string disk;
    // A path that cannot be looked at names an item that is unknown, never absent.
    if (Resolve(path, disk) != Refusal::None) return Kind::Other;
    plat::fs::ItemFacts facts;
    return StatAt(disk, facts) ? KindOfFacts(facts.kind) : Kind::Missing;
}

EngineFs::Kind EngineFs::KindAsSpelt(std::string_view spelt, std::uint64_t* fileSize) {
    if (fileSize != nullptr) *fileSize = 0;
    std::string disk;
    t_lastRefusal = ResolveSpelt(spelt, disk);
    if (t_lastRefusal != Refusal::None) return Kind::Other;
    plat::fs::ItemFacts facts;
    if (!StatAt(disk, facts)) return Kind::Missing;
    if (fileSize != nullptr && facts.kind == plat::fs::Kind::File) *fileSize = facts.size;
    return KindOfFacts(facts.kind);
}

bool EngineFs::Attributes(std::string_view path, bool& isFolder, std::uint64_t& size) {
    std::string disk;
    plat::fs::ItemFacts facts;
    if (!ResolveOrFail(path, disk) || !StatAt(disk, facts)) return false;
    if (facts.kind == plat::fs::Kind::Directory) {
        isFolder = true;
        size = 0;
        return true;
    }
    if (facts.kind != plat::fs::Kind::File) return false;
    isFolder = false;
    size = facts.size;
    return true;
}

bool EngineFs::Stamp(std::string_view path, DiskStamp& out, std::string* clearWay) {
    std::string disk;
    plat::fs::ItemFacts facts;
    return ResolveOrFail(path, disk, clearWay) && StatAt(disk, facts) && DiskStamp::Of(facts, out);
}

EngineFs::Kind EngineFs::Look(std::string_view path, DiskStamp& out) {
    out = DiskStamp{};
    std::string disk;
    if (Resolve(path, disk) != Refusal::None) return Kind::Other;
    plat::fs::ItemFacts facts;
    if (!StatAt(disk, facts)) return Kind::Missing;
    const Kind kind = KindOfFacts(facts.kind);
    if (kind == Kind::File) {
        DiskStamp::Of(facts, out);
    } else if (kind == Kind::Folder) {
        out.device = facts.device;
        out.inode = facts.inode;
    }
    return kind;
}

bool EngineFs::IsSyncable(std::string_view path, bool checkDisk) {
    if (!BaseFunc::IsSyncableName(path)) return false;
    if (!checkDisk) return true;
    const Kind kind = KindOf(path);
    return kind == Kind::File || kind == Kind::Folder;
}

bool EngineFs::IsBeingWritten(std::string_view path) {
    std::string disk;
    return ResolveOrFail(path, disk) && OpenForWritingAt(disk);
}

bool EngineFs::List(std::string_view folder, std::vector<Entry>& out, std::string& error, std::string* clearWay) {
    out.clear();
    std::string disk;
    if (!ResolveOrFail(folder, disk, clearWay)) {
        error = errno == ELOOP ? "a link or a file stands on the way" : "the path cannot be used";
        return false;
    }
    return ListAt(disk, out, error);
}

std::string EngineFs::Digest(FileDigestHolder& holder, std::string_view path) {
    std::string disk;
    if (!ResolveOrFail(path, disk, &holder.clearWay)) {
        holder.errorCode = 0;
        holder.errorText = std::string(path) + " could not be opened";
        return {};
    }
    return DigestAt(holder, disk);
}

std::string EngineFs::DigestThenStamp(FileDigestHolder& holder, std::string_view path, DiskStamp& after,
                                      bool& stamped) {
    stamped = false;
    std::string disk;
    if (!ResolveOrFail(path, disk, &holder.clearWay)) {
        holder.errorCode = 0;
        holder.errorText = std::string(path) + " could not be opened";
        return {};
    }
    std::string hex = DigestAt(holder, disk);
    plat::fs::ItemFacts facts;
    stamped = StatAt(disk, facts) && DiskStamp::Of(facts, after);
    return hex;
}

bool EngineFs::OnRotationalDisk() { return !root_.empty() && RotationalAt(root_); }

// ---------------------------------------------------------------------------------------
// Changing

bool EngineFs::Move(std::string_view from, std::string_view to, bool replace) {
    std::string a;
    std::string b;
    return ResolveItemOrFail(from, a) && ResolveItemOrFail(to, b) && MoveAt(a, b, replace);
}

bool EngineFs::CopyFile(std::string_view from, std::string_view to) {
    std::string a;
    std::string b;
    return ResolveItemOrFail(from, a) && ResolveItemOrFail(to, b) && CopyFileAt(a, b);
}

bool EngineFs::CopyTree(std::string_view from, std::string_view to) {
    std::string a;
    std::string b;
    return ResolveItemOrFail(from, a) && ResolveItemOrFail(to, b) && CopyTreeAt(a, b);
}

bool EngineFs::MakeFolders(std::string_view path) {
    std::string disk;
    return ResolveOrFail(path, disk) && MakeFoldersAt(disk);
}

bool EngineFs::RemoveFile(std::string_view path) {
    std::string disk;
    return ResolveItemOrFail(path, disk) && RemoveFileAt(disk);
}

bool EngineFs::RemoveTree(std::string_view path) {
    std::string disk;
    return ResolveItemOrFail(path, disk) && RemoveTreeAt(disk);
}

std::string EngineFs::MakeBackupName(std::string_view path, const plat::SystemTime& time) {
    std::string disk;
    if (!ResolveItemOrFail(path, disk)) return {};
    const std::string backup = BackupNameAt(disk, time);
    // The backup stays beside the item: same folder, another name.
    const std::size_t cut = disk.rfind('/');
    if (backup.size() <= cut + 1 || backup.compare(0, cut + 1, disk, 0, cut + 1) != 0 ||
        backup.find('/', cut + 1) != std::string::npos) {
        return {};
    }
    const std::string_view name = LastName(path);
    return std::string(path.substr(0, path.size() - name.size())) + backup.substr(cut + 1);
}

std::unique_ptr<EngineFs::WriteFile> EngineFs::OpenTemporaryBeside(std::string_view path, std::string& temporary) {
    thread_local std::mt19937 random{std::random_device{}()};
    const std::string_view folder = path.substr(0, path.size() - LastName(path).size());
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".dravik-%08X.tmp", static_cast<unsigned>(random()));
        temporary = std::string(folder) + name;
        std::string disk;
        if (!ResolveItemOrFail(temporary, disk)) break;
        if (std::unique_ptr<WriteFile> file = CreateFileAt(disk)) return file;
        if (errno != EEXIST) break;
    }
    temporary.clear();
    return nullptr;
}

std::unique_ptr<EngineFs::ReadFile> EngineFs::OpenForReading(std::string_view path) {
    std::string disk;
    plat::fs::ItemFacts facts;
    if (!ResolveItemOrFail(path, disk) || !StatAt(disk, facts)) return nullptr;
    if (facts.kind != plat::fs::Kind::File) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenForReadingAt(disk);
}

std::string EngineFs::BackupNameAt(const std::string& disk, const plat::SystemTime& time) {
    // A disk path is taken as it is (a '\\' in the sync folder's name is no separator);
    // anything at a name, a link included, makes it taken.
    return BaseFunc::MakeConflictBackupName(disk, time, [](const std::string& candidate) {
        return plat::fs::GetKind(candidate) != plat::fs::Kind::Missing;
    });
}

// ---------------------------------------------------------------------------------------
// The real disk

bool DiskEngineFs::StatAt(const std::string& disk, plat::fs::ItemFacts& out) { return plat::fs::StatItem(disk, out); }

std::string DiskEngineFs::BlockedStepAt(const std::string& from, const std::string& disk) {
    return plat::fs::BlockedStepBelow(from, disk);
}

bool DiskEngineFs::ListAt(const std::string& disk, std::vector<Entry>& out, std::string& error) {
    // The sync folder itself may be a link to a folder; nothing below it is followed.
    const bool ok = disk == Root() ? plat::fs::ListDirectory(disk, out) : plat::fs::ListDirectoryNoFollow(disk, out);
    if (!ok) error = plat::fs::LastErrorText();
    return ok;
}

bool DiskEngineFs::OpenForWritingAt(const std::string& disk) { return plat::fs::IsOpenForWriting(disk); }

std::string DiskEngineFs::DigestAt(FileDigestHolder& holder, const std::string& disk) {
    return DiskFileDigestHex(holder, disk);
}

bool DiskEngineFs::RotationalAt(const std::string& root) { return plat::IsOnRotationalDisk(root); }

bool DiskEngineFs::MoveAt(const std::string& from, const std::string& to, bool replace) {
    return plat::fs::Move(from, to, replace);
}

bool DiskEngineFs::CopyFileAt(const std::string& from, const std::string& to) {
    return plat::fs::CopyFile(from, to, true);
}

bool DiskEngineFs::CopyTreeAt(const std::string& from, const std::string& to) {
    // Refuses a source that is not a real folder and a target inside the source.
    return plat::fs::CopyTree(from, to);
}

bool DiskEngineFs::MakeFoldersAt(const std::string& disk) {
    if (plat::fs::MakeDirectories(disk)) return true;
    const int error = errno;
    // The path as tried: resolved, so it is valid UTF-8 without control characters.
    SyncLog().fatal("Create Directory failed '" + EscapeForLog(disk) + "'. filepath:LocalFileSystem line:65");
    errno = error;
    return false;
}

bool DiskEngineFs::RemoveFileAt(const std::string& disk) { return plat::fs::RemoveFile(disk); }

bool DiskEngineFs::RemoveTreeAt(const std::string& disk) {
    // Only a real folder: a link given here is neither entered nor removed.
    switch (plat::fs::GetKind(disk)) {
        case plat::fs::Kind::Directory:
            return plat::fs::RemoveTree(disk);
        case plat::fs::Kind::Missing:
            return false;  // errno is the look's
        default:
            errno = ENOTDIR;
            return false;
    }
}

namespace {

class DiskWriteFile : public EngineFs::WriteFile {
public:
    bool Create(const std::string& disk) { return file_.Create(disk); }
    bool Write(const char* data, std::size_t size) override { return file_.Write(data, size); }
    bool Finish() override { return file_.Finish(); }

private:
    plat::fs::NewFile file_;
};

class DiskReadFile : public EngineFs::ReadFile {
public:
    bool Open(const std::string& disk) { return reader_.Open(disk); }
    std::uint64_t Size() const override { return reader_.Size(); }
    std::size_t Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) override {
        return reader_.Read(offset, out, capacity, windowEnded);
    }

private:
    plat::fs::WindowReader reader_;
};

}  // namespace

std::unique_ptr<EngineFs::ReadFile> DiskEngineFs::OpenForReadingAt(const std::string& disk) {
    auto file = std::make_unique<DiskReadFile>();
    if (!file->Open(disk)) return nullptr;
    return file;
}

std::unique_ptr<EngineFs::WriteFile> DiskEngineFs::CreateFileAt(const std::string& disk) {
    auto file = std::make_unique<DiskWriteFile>();
    if (!file->Create(disk)) return nullptr;
    return file;
}

// ---------------------------------------------------------------------------------------
// The clock

std::uint64_t SteadyEngineClock::Milliseconds() { return plat::SteadyMilliseconds(); }

void SteadyEngineClock::Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

plat::SystemTime SteadyEngineClock::LocalTime() { return plat::NowLocal(); }
