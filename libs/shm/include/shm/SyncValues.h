#pragma once
// The two values the sync program publishes in its shared-memory table, for programs of
// the same user, with both the writer's and the reader's side:
//
//   "DravikCloudDiskPath"  the sync folder: its UTF-16LE characters, no terminator;
//   "DravikSyncWinHandle"  4 bytes, little-endian: the sync program's process id.
//
// The process id is what a reader finds the program by: the program answers its flag
// query on the local socket "DravikSyncQuery-<process id>" (decimal) in the user's
// runtime folder (see plat::RuntimeDir), and only while it publishes that id. Which
// program publishes is settled by the table's owner lock (SyncValuesOwner), never by the
// id.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sharedmem.h"
#include "shm/SharedMemory.h"

inline constexpr char16_t kSyncFolderValue[] = u"DravikCloudDiskPath";
inline constexpr char16_t kSyncHandleValue[] = u"DravikSyncWinHandle";

// The file name of the flag-query socket of the program whose handle value is `handle`,
// and its full path in the runtime folder (empty when there is no usable runtime folder).
std::string SyncQuerySocketName(std::uint32_t handle);
std::string SyncQuerySocketPath(std::uint32_t handle);
// True for a name SyncQuerySocketName makes, of any handle.
bool IsSyncQuerySocketName(const std::string& name);

// ---- writer side: each replaces an earlier value of its name; true when published ----
// An empty folder withdraws the value.
bool PublishSyncFolder(CSharedMemory& table, const std::u16string& folder);
bool PublishSyncHandle(CSharedMemory& table, std::uint32_t handle);
// Withdraws both values.
void WithdrawSyncValues(CSharedMemory& table);

// ---- whose they are ----
// The values belong to the program that holds the table's owner lock ("<table>_Owner",
// a lock across every process of the user, see plat::ProcessLock) while it runs. The
// system releases that lock when its holder ends, a crash included, so a program that
// was killed leaves values that the next start takes over at once, also when another
// process has been given the dead program's id meanwhile (an id alone cannot tell them
// apart). No program withdraws or replaces the values of another one that runs.
class SyncValuesOwner {
public:
    enum class Claim {
        Owner,          // this object holds the lock; what an ended program left is withdrawn
        HeldElsewhere,  // another running program publishes the values; left untouched
        Failed,         // the lock cannot be opened
    };

    SyncValuesOwner() = default;
    SyncValuesOwner(const SyncValuesOwner&) = delete;
    SyncValuesOwner& operator=(const SyncValuesOwner&) = delete;

    // At start: takes the owner lock of `table` without waiting.
    Claim Take(CSharedMemory& table);
    bool Held() const { return held_; }
    // At exit: withdraws both values when this object holds the lock, then lets it go.
    void Release(CSharedMemory& table);

    // The name of the owner lock's object of the table `tableName` (for clean-up).
    static std::string LockName(const std::string& tableName);

private:
    plat::ProcessLock lock_;
    bool held_ = false;
};

// ---- reader side ----
struct PublishedSync {
    std::u16string folder;               // empty when not published (or not whole UTF-16)
    std::optional<std::uint32_t> handle;  // none when not published or not 4 bytes
    std::string queryPath;               // the flag-query socket; empty without a handle
};
PublishedSync ReadPublishedSync(CSharedMemory& table);
