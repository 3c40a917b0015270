#pragma once
// The sync folder's file system, as the whole sync engine sees it: the local scan (its
// listing, attributes, digests and the test for a file still being written), the change
// intake, the reconciliation and both commit threads reach the local disk only through
// an EngineFs, and tests put an in-memory disk in its place.
//
// Rooted once. The owner gives it the sync folder (SetRoot) when it is made or when a pass
// begins; after that every call takes a record path: a path below the sync folder as the
// trees and the change records keep it, '\\' or '/' separators, leading, doubled and
// trailing separators not counting ("" and "\\" name the folder itself). One look,
// KindAsSpelt, takes a path as the disk spells it instead, for the items that records
// cannot name (its last name is judged as the disk judges it; the rest holds). A record
// path is turned into its disk form here and only here (Resolve), once per call, and this
// is the one place where "never leave the sync folder, never follow a link" holds:
//   - a path is always read below the root, never from the top of the file system (a
//     path that looks absolute names an item inside the sync folder);
//   - a component "." or "..", and a name the file system cannot hold as one item (NUL or
//     another control character, not UTF-8, longer than 255 bytes) are refused;
//   - a link, a file or a special file on the way between the root and the last name is
//     refused (plat::fs::BlockedStepBelow, the check the client program shares);
//   - the last name is never followed: a link there is an item of kind Other, moved and
//     removed as itself, never listed, read or written through.
// A refused path names nothing the engine may use: KindOf answers Other (what cannot be
// looked at is unknown, never absent), every other call fails with errno EINVAL (a refused
// name or no root) or ELOOP (a link on the way). The root itself may be a link to a
// folder; it is never moved, copied, replaced or removed. Why a path was refused stays
// with the calling thread until its next call (LastRefusal), as errno does: a caller
// tells a refused name, a name too long and a link on the way apart after the call
// itself, without resolving the path first.
//
// The way check costs a look at every level of a path. A pass over many items keeps what
// it found of the way, a "clear way": the last folder whose every level below the root was
// found to be a real folder. A path is checked from the deepest folder it shares with it,
// so the files of one folder, and the folders beside one, cost one look. It belongs to one
// thread and one pass (the scan's listing and each of its helpers, one hash worker) and is
// dropped at the pass's end, so no check is older than the pass. The identity of the sync
// folder (SetRoot with one) is looked at in the same measure: at every path outside the
// folder of the clear way, and at every path of a call without one.
//
// Threads: calls may come from several threads at once (the scan's read-ahead helpers,
// the hash workers); the root changes only between passes, by the owner.
//
// Subclasses supply the disk below through the protected ...At hooks, which take checked
// absolute disk paths ('/' separators, normalised): DiskEngineFs the real disk, tests an
// in-memory one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filefacts.h"
#include "platform/fileops.h"
#include "platform/timetext.h"
#include "sync/common/SyncOperation.h"

struct FileDigestHolder;

class EngineFs {
public:
    enum class Kind { Missing, File, Folder, Other };  // Other: a link or a special file
    // One entry of a folder listing, described without following it (lstat): a link is a
    // Link and a special file Special, whatever they point at.
    using Entry = plat::fs::Entry;
    // Name: ".", "..", or a name the file system cannot hold; TooLong: a name longer than
    // 255 bytes or a path longer than the path checks take.
    enum class Refusal { None, NoRoot, Name, TooLong, LinkOnWay };

    virtual ~EngineFs() = default;

    // The sync folder: an absolute path, normalised here by plat::NormalizeFolderPathUtf8
    // ('/' its only separator, a '\\' part of a name; no trailing separator but for "/").
    // A path that cannot be normalised (a ".." among them) leaves the file system without
    // a root, and every record path is then refused.
    void SetRoot(const std::string& rootUtf8);
    void SetRoot(const std::u16string& root);
    // The sync folder together with the identity of the folder the synchronised state was
    // made in (none: any folder at the path will do). While the item at the root's path
    // (looked at without following a link) is another one, a folder or a link put in the
    // folder's place, the file system has no root: every record path is refused (NoRoot),
    // so nothing there is listed, read, changed or taken as absent.
    void SetRoot(const std::u16string& root, const std::optional<plat::fs::ItemIdentity>& identity);
    void SetRoot(const std::string& rootUtf8, const std::optional<plat::fs::ItemIdentity>& identity);
    const std::string& Root() const { return root_; }

    // The disk form of a record path (Root() itself for the folder), or why it is refused
    // (`diskPath` empty then). See the rules above; `clearWay` (may be null) is the pass's
    // clear way, taken and brought up to date.
    Refusal Resolve(std::string_view path, std::string& diskPath, std::string* clearWay = nullptr);
    // Why the calling thread's last call that took a record path refused it: None when
    // every path it was given resolved (a failure then came from the disk, in errno).
    // Each call below that looks at a record path sets it (Resolve and KindOf included);
    // the sync folder itself, given where an item is needed, is a refused Name.
    static Refusal LastRefusal();
    // The part of a resolved disk path below the root, as the disk spells it: "/" and a
    // name per level, "" for the root. The form the scan gives its records.
    std::string BelowRoot(const std::string& diskPath) const;

    // ---- looking (the scan, the intake, the reconciliation) ----
    // What is at the path; links are never followed.
    Kind KindOf(std::string_view path);
    // Size of a file (0 for a folder); false when the item is neither.
    bool Attributes(std::string_view path, bool& isFolder, std::uint64_t& size);
    // What is at a path as the disk spells it below the root, with a file's size in
    // `fileSize` (may be null; 0 for anything but a file). Such a path has '/' as its only
    // separator, and its last name may hold any bytes but NUL ('\\', control characters,
    // bytes that are not UTF-8): the form in which the local items that records cannot
    // name are kept (LocalUnknownSet::Item). Every name above the last passes the name
    // rule, "." and ".." are refused, the way is checked as for a record path and the last
    // name is never followed. What cannot be looked at this way is Other, as with KindOf.
    Kind KindAsSpelt(std::string_view spelt, std::uint64_t* fileSize = nullptr);
    // The stamp of the regular file at the path (see DiskStamp); false when none is there.
    // `clearWay`: the pass's clear way on this thread (may be null).
    bool Stamp(std::string_view path, DiskStamp& out, std::string* clearWay = nullptr);
    // What is at the path (a link is not followed), with a regular file's stamp or a
    // folder's identity (device and inode only) in `out`; `out` is left empty otherwise.
    Kind Look(std::string_view path, DiskStamp& out);
    // The one predicate of what takes part in synchronisation: the last name passes the
    // name filter of BaseFunc::IsSyncableName and, with `checkDisk`, the item is a regular
    // file or a folder (never a link or a special file, whatever it points at). Server
    // items and removed ones are judged with `checkDisk` false.
    bool IsSyncable(std::string_view path, bool checkDisk);
    // True while another program holds the existing file open for writing. Never creates
    // a file; false for a missing item or a folder.
    bool IsBeingWritten(std::string_view path);
    // One folder's entries (no "." or ".."), in one call; false, with the reason in
    // `error`, when it cannot be opened or read to its end. Only the root may be a link.
    // `clearWay`: the listing pass's clear way on this thread (may be null).
    bool List(std::string_view folder, std::vector<Entry>& out, std::string& error,
              std::string* clearWay = nullptr);
    // The file's content digest (upper-case MD5 hex, FileDigestHex); empty when none could
    // be made (the holder tells why), also for anything but a regular file. The holder
    // (one per worker and pass) keeps the pass's clear way.
    std::string Digest(FileDigestHolder& holder, std::string_view path);
    // Digest, then the stamp of the file at the path once it was read (false in `stamped`
    // when no regular file is there by then), at one resolution of the path.
    std::string DigestThenStamp(FileDigestHolder& holder, std::string_view path, DiskStamp& after, bool& stamped);
    // Whether the sync folder lies on a rotational disk (parallel reads would only seek).
    bool OnRotationalDisk();

    // ---- changing (the commit threads and the conflict renames) ----
    // Renames; with `replace` false an existing target makes it fail. A folder never
    // replaces anything, a file never a folder. Across file systems the real disk copies
    // and renames.
    bool Move(std::string_view from, std::string_view to, bool replace);
    // Copies one regular file over the target (through a temporary file beside it).
    bool CopyFile(std::string_view from, std::string_view to);
    // Copies a folder tree (links and special files are left out); refuses a target
    // inside the source.
    bool CopyTree(std::string_view from, std::string_view to);
    // Creates every missing level; true when the folder exists afterwards.
    bool MakeFolders(std::string_view path);
    // Removes a file (or a link as itself); refuses a folder.
    bool RemoveFile(std::string_view path);
    // Removes a real folder and everything below it, never entering a link.
    bool RemoveTree(std::string_view path);
    // A free backup name beside the item (see BaseFunc::MakeConflictBackupName), as a
    // record path spelt as `path` is with the last name replaced; empty when none was
    // found or the path is refused.
    std::string MakeBackupName(std::string_view path, const plat::SystemTime& time);

    // A new file being written from its beginning; closed (not removed) when dropped.
    // Failures set errno.
    class WriteFile {
    public:
        virtual ~WriteFile() = default;
        // Writes all `size` bytes.
        virtual bool Write(const char* data, std::size_t size) = 0;
        // Flushes the file to the disk and closes it.
        virtual bool Finish() = 0;
    };
    // Makes a new file under a free temporary name in the folder of the record path (a
    // ".tmp" name, which synchronisation leaves alone); its record path goes to
    // `temporary`. Null (errno set) when none can be made. The caller removes it.
    std::unique_ptr<WriteFile> OpenTemporaryBeside(std::string_view path, std::string& temporary);

    // A non-empty regular file read one window after the other (see TransferSource).
    class ReadFile {
    public:
        virtual ~ReadFile() = default;
        virtual std::uint64_t Size() const = 0;
        virtual std::size_t Read(std::uint64_t offset, char* out, std::size_t capacity, bool& windowEnded) = 0;
    };
    // Opens the non-empty regular file at the record path for reading (a link is never
    // followed); null when it cannot.
    std::unique_ptr<ReadFile> OpenForReading(std::string_view path);

protected:
    // ---- the disk below: absolute disk paths, already checked by Resolve ----
    // The item itself (lstat); false when nothing is there or it cannot be looked at.
    virtual bool StatAt(const std::string& disk, plat::fs::ItemFacts& out) = 0;
    // The first level strictly between `from` (the root or a folder below it whose way is
    // clear) and the last name of `disk` that is not a real folder; empty when the way is
    // clear.
    virtual std::string BlockedStepAt(const std::string& from, const std::string& disk) = 0;
    virtual bool ListAt(const std::string& disk, std::vector<Entry>& out, std::string& error) = 0;
    virtual bool OpenForWritingAt(const std::string& disk) = 0;
    virtual std::string DigestAt(FileDigestHolder& holder, const std::string& disk) = 0;
    virtual bool RotationalAt(const std::string& root) = 0;
    // These report a failure through errno.
    virtual bool MoveAt(const std::string& from, const std::string& to, bool replace) = 0;
    virtual bool CopyFileAt(const std::string& from, const std::string& to) = 0;
    virtual bool CopyTreeAt(const std::string& from, const std::string& to) = 0;
    virtual bool MakeFoldersAt(const std::string& disk) = 0;
    virtual bool RemoveFileAt(const std::string& disk) = 0;
    virtual bool RemoveTreeAt(const std::string& disk) = 0;
    // Makes a new file at `disk` (failing when anything is there).
    virtual std::unique_ptr<WriteFile> CreateFileAt(const std::string& disk) = 0;
    // Opens the regular file at `disk` (never through a link) for reading.
    virtual std::unique_ptr<ReadFile> OpenForReadingAt(const std::string& disk) = 0;
    // A free backup name for the item at `disk`, as a disk path in the same folder; empty
    // when none was found. By default BaseFunc::MakeConflictBackupName on the real disk.
    virtual std::string BackupNameAt(const std::string& disk, const plat::SystemTime& time);

private:
    Refusal ResolvePath(std::string_view path, std::string& diskPath, std::string* clearWay);
    // Resolve for a path as the disk spells it (KindAsSpelt).
    Refusal ResolveSpelt(std::string_view spelt, std::string& diskPath);
    // Resolve for a call: errno set on refusal. The Item form refuses the root as well.
    bool ResolveOrFail(std::string_view path, std::string& disk, std::string* clearWay = nullptr);
    bool ResolveItemOrFail(std::string_view path, std::string& disk);

    // Whether the item at the root's path is the folder of `rootIdentity_` (when there is one).
    bool RootIsTheRecordedFolder();

    std::string root_;
    std::optional<plat::fs::ItemIdentity> rootIdentity_;
};

// The real disk.
class DiskEngineFs : public EngineFs {
public:
    DiskEngineFs() = default;
    explicit DiskEngineFs(const std::string& rootUtf8) { SetRoot(rootUtf8); }

protected:
    bool StatAt(const std::string& disk, plat::fs::ItemFacts& out) override;
    std::string BlockedStepAt(const std::string& from, const std::string& disk) override;
    bool ListAt(const std::string& disk, std::vector<Entry>& out, std::string& error) override;
    bool OpenForWritingAt(const std::string& disk) override;
    std::string DigestAt(FileDigestHolder& holder, const std::string& disk) override;
    bool RotationalAt(const std::string& root) override;
    bool MoveAt(const std::string& from, const std::string& to, bool replace) override;
    bool CopyFileAt(const std::string& from, const std::string& to) override;
    bool CopyTreeAt(const std::string& from, const std::string& to) override;
    bool MakeFoldersAt(const std::string& disk) override;
    bool RemoveFileAt(const std::string& disk) override;
    bool RemoveTreeAt(const std::string& disk) override;
    std::unique_ptr<WriteFile> CreateFileAt(const std::string& disk) override;
    std::unique_ptr<ReadFile> OpenForReadingAt(const std::string& disk) override;
};

class EngineClock {
public:
    virtual ~EngineClock() = default;
    // Milliseconds of the steady clock.
    virtual std::uint64_t Milliseconds() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // The local wall-clock time (stamps of conflict backup names).
    virtual plat::SystemTime LocalTime() = 0;
};

class SteadyEngineClock : public EngineClock {
public:
    std::uint64_t Milliseconds() override;
    void Sleep(std::uint32_t milliseconds) override;
    plat::SystemTime LocalTime() override;
};
