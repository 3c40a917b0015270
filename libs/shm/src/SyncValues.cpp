/*
 * Stores the sync folder and the process id in two named values of the shared table, as
 * little-endian bytes, and reads them back for other programs. Both writes go through Publish,
 * which leaves a value alone when it already holds the same bytes and otherwise deletes it and
 * adds it again. Only the holder of the owner lock should publish: SyncValuesOwner::Take clears
 * what an ended program left, and Release withdraws the values before letting the lock go.
 * ReadPublishedSync decodes both values and derives the query socket's path from the handle.
 */
#include "shm/SyncValues.h"

#include <cerrno>
#include <vector>

#include "platform/localpipe.h"
#include "platform/text.h"

namespace {

constexpr char kQuerySocketPrefix[] = "DravikSyncQuery-";

bool Publish(CSharedMemory& table, const std::u16string& name, const std::vector<unsigned char>& bytes) {
    // A value that already holds these bytes is left as it is: a program published again
    // (at each login, say) and killed meanwhile never leaves it torn or zeroed.
    std::vector<unsigned char> now;
    // Only a result of 1 counts as success, here and for AddValue and SetValue.
    if (table.ReadValue(name, now) == 1 && now == bytes) return true;
    // The old value is deleted first, so AddValue creates it afresh with the new byte count.
    table.DeleteValue(name);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    return table.AddValue(name, size) == 1 && table.SetValue(name, bytes.data(), size) == 1;
}

}  // namespace

std::string SyncQuerySocketName(std::uint32_t handle) { return kQuerySocketPrefix + std::to_string(handle); }

std::string SyncQuerySocketPath(std::uint32_t handle) { return plat::LocalPipePath(SyncQuerySocketName(handle)); }

bool IsSyncQuerySocketName(const std::string& name) {
    const std::string prefix = kQuerySocketPrefix;
    // The suffix after the prefix must be 1 to 10 bytes, the length range of std::to_string for a
    // 32-bit value: "DravikSyncQuery-" alone and an 11-digit suffix are both refused.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

bool PublishSyncFolder(CSharedMemory& table, const std::u16string& folder) {
    if (folder.empty()) {
        table.DeleteValue(kSyncFolderValue);
        return true;
    }
    std::vector<unsigned char> bytes;
    // Two bytes per UTF-16 unit, low byte first: u'A' (0x0041) becomes 0x41, 0x00.
    bytes.reserve(folder.size() * 2);
    for (const char16_t unit : folder) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return Publish(table, kSyncFolderValue, bytes);
}

bool PublishSyncHandle(CSharedMemory& table, std::uint32_t handle) {
    std::vector<unsigned char> bytes(4);
    // Little-endian: the handle 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(handle >> (8 * i));
    return Publish(table, kSyncHandleValue, bytes);
}

void WithdrawSyncValues(CSharedMemory& table) {
    table.DeleteValue(kSyncFolderValue);
    table.DeleteValue(kSyncHandleValue);
}

std::string SyncValuesOwner::LockName(const std::string& tableName) { return tableName + "_Owner"; }

SyncValuesOwner::Claim SyncValuesOwner::Take(CSharedMemory& table) {
    // A second Take by the holder neither withdraws again nor reopens the lock.
    if (held_) return Claim::Owner;
    std::string name;
    if (!table.Ready() || !plat::Utf16ToUtf8(table.Name(), name) || lock_.Open(LockName(name)) != 0)
        return Claim::Failed;
    const int error = lock_.TryLock();
    // TryLock never waits: EWOULDBLOCK means another process holds the lock, so its values stay
    // untouched.
    if (error == EWOULDBLOCK) return Claim::HeldElsewhere;
    if (error != 0) return Claim::Failed;
    held_ = true;
    // Whatever is published now was left by a program that has ended.
    WithdrawSyncValues(table);
    return Claim::Owner;
}

void SyncValuesOwner::Release(CSharedMemory& table) {
    if (!held_) return;
    // Values are withdrawn while the lock is still held; after Unlock a new owner may already have
    // published, and deleting then would remove its values.
    WithdrawSyncValues(table);
    held_ = false;
    lock_.Unlock();
}

PublishedSync ReadPublishedSync(CSharedMemory& table) {
    PublishedSync published;
    std::vector<unsigned char> bytes;
    // An odd byte count cannot be whole UTF-16, so the folder stays empty.
    if (table.ReadValue(kSyncFolderValue, bytes) == 1 && bytes.size() % 2 == 0) {
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            published.folder.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
        }
    }
    // Only exactly 4 bytes make a handle; otherwise handle and queryPath stay empty.
    if (table.ReadValue(kSyncHandleValue, bytes) == 1 && bytes.size() == 4) {
        const std::uint32_t handle = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[3]) << 24;
        published.handle = handle;
        published.queryPath = SyncQuerySocketPath(handle);
    }
    return published;
}
