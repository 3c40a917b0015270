#pragma once
// Facts about one item beyond its kind and size (identity, times, write permission),
// sized file creation, write permission changes, lock tests and the test for a file
// still being written. Paths are absolute UTF-8 POSIX paths.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fileops.h"

namespace plat::fs {

struct ItemFacts {
    Kind kind = Kind::Missing;
    std::uint64_t size = 0;  // files only
    std::uint64_t device = 0;  // with `inode`, the item's identity
    std::uint64_t inode = 0;
    bool ownerWritable = false;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // The change time: set by the system at every write, change of attributes or rename of
    // the item, and by nothing else; no call can put it back (unlike the modification time).
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::int64_t bornSeconds = 0;  // the modification time where the file system keeps none
    std::int64_t bornNanoseconds = 0;
};

// Facts about the item itself (a link is not followed). False when it cannot be read.
bool StatItem(const std::string& path, ItemFacts& out);
// Facts about the item a link at `path` leads to (the item itself when it is no link):
// for files read through a link, such as a language file. False when it cannot be read.
bool StatTarget(const std::string& path, ItemFacts& out);

// What tells one item from another at the same path: the inode of the item itself (a
// link is itself, never what it points at) on its device. A folder renamed keeps it;
// another folder, a copy of it or a link put in its place has another one. The device
// number alone does not stay with an item: a disk attached as another loop or mapper
// device, a subvolume or a network or FUSE mount may be numbered anew at each boot. What
// stays is the item's birth time (where the file system keeps one) and the file system's
// own id (statfs f_fsid, kept from its UUID by most disk file systems); either, with the
// inode, tells that an item on a renumbered device is the same one. 0 stands for "not
// known" in `fileSystem` and in the birth time (an identity recorded by an older version
// holds only the device and inode).
struct ItemIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t fileSystem = 0;
    std::int64_t bornSeconds = 0;
    std::int64_t bornNanoseconds = 0;
    bool Born() const { return bornSeconds != 0 || bornNanoseconds != 0; }
    bool operator==(const ItemIdentity&) const = default;
};
// The identity of the item at `path` (a link is not followed); none when nothing can be
// looked at there.
std::optional<ItemIdentity> IdentityOf(const std::string& path);
// Whether `found` is the item `recorded` was taken of. The inode must agree; a birth time
// both know must agree too (an inode number used again by a new item is another item). On
// the same device that is all. On another device the item is the same one only when what
// stays with it agrees: the birth time, or else the file system's id; a renumbered device
// alone never makes another item.
bool IsSameItem(const ItemIdentity& recorded, const ItemIdentity& found);
// Whether the item at `path` (a link not followed) is the item `recorded` was taken of.
bool IsItemAt(const std::string& path, const ItemIdentity& recorded);

// Creates or truncates a regular file and sets its length. Refuses anything that is not
// a regular file (a FIFO in the way is not waited for).
bool CreateSizedFile(const std::string& path, std::int64_t size);

// Sets or clears write permission (setting gives the owner's bit only, clearing removes
// owner's, group's and others'). Refuses anything but a file or folder (links too).
bool SetWritable(const std::string& path, bool writable);

// True when another open file holds a lock (flock or a POSIX record lock) on the regular
// file at `path` (a link is not followed).
bool IsLockedByOther(const std::string& path);

// True while some open file (of any process, this one included) has the existing regular
// file at `path` open for writing: a file still being written. Never creates a file,
// never blocks and does not follow a link (a link, a folder, a missing or special item
// gives false). Where the system cannot tell (a file of another user, a file system
// without leases) the file counts as not being written.
bool IsOpenForWriting(const std::string& path);

// True when `path` is (or links to) a regular file that its owner may run and this
// process may execute.
bool IsRunnableFile(const std::string& path);

}  // namespace plat::fs
