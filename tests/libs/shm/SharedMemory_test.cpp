/*
 * Exercises a named table of values kept in a per-user shared-memory object, driven through
 * CSharedMemory and the sync-value helpers built on it. Each fixture instance gets a table name
 * unique to the process and test, and removes the table, its "_Sync" object and the owner-lock
 * object when it ends. Tests check the raw byte layout by locating the table start from a known
 * record, or by mapping the object a second time. Forked children play other programs that read,
 * write or hold the lock, and spoiled, truncated or foreign-owned objects check how opening and
 * each operation recover or refuse.
 */
#include "shm/SharedMemory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/localpipe.h"
#include "platform/sharedmem.h"
#include "platform/text.h"
#include "platform/userdirs.h"
#include "shm/SyncValues.h"
#include "support/child.h"
#include "support/sandbox.h"

namespace {

using Table = CSharedMemory;
namespace fs = std::filesystem;

std::uint32_t Load32(const unsigned char* p) {
    // Assembles a little-endian 32-bit value; only the top byte is cast first, because the others
    // are promoted to int and stay below bit 31 after shifting, while shifting byte 3 by 24 as int
    // could overflow.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Store32(unsigned char* p, std::uint32_t v) {
    // Writes the lowest byte first, the same little-endian order Load32 reads, so Store32(p, v)
    // then Load32(p) gives back v.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A table of its own per test: never the real program's, never another test's.
class SharedMemoryTest : public ::testing::Test {
protected:
    SharedMemoryTest() {
        // The static counter makes names differ between tests in one process, and the pid makes
        // them differ between test processes running at the same time.
        static int counter = 0;
        name8 = "DravikTestTable-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        name = plat::ToUtf16(name8);
    }
    ~SharedMemoryTest() override {
        // Teardown removes all three objects the table and its owner lock may create, so a failed
        // test leaves nothing for the next one to open.
        plat::SharedMemory::Remove(name8);
        plat::SharedMemory::Remove(name8 + "_Sync");
        plat::SharedMemory::Remove(SyncValuesOwner::LockName(name8));
    }

    // The start of the table, found from its first record.
    static unsigned char* Base(Table& t, const std::u16string& firstValue) {
        unsigned char* record = nullptr;
        // Precondition: firstValue must be the first record, because the table start is found by
        // stepping back the header size from that record's address.
        EXPECT_EQ(1, t.FindValue(firstValue, nullptr, &record));
        return record - Table::kHeaderSize;
    }

    // The object mapped a second time, as another program would see it.
    struct Raw {
        explicit Raw(const std::string& n) {
            bool created = false, grew = false;
            // The object must already exist: created stays false, so the second mapping never
            // makes a new, empty table of its own.
            EXPECT_EQ(0, memory.Open(n, created));
            EXPECT_FALSE(created);
            // Maps a page beyond the table size, so a test can write bytes past the table's end,
            // as the foreign-layout case does at offset 102400.
            EXPECT_EQ(0, memory.Map(Table::kTableSize + 4096, grew));
        }
        unsigned char* data() { return memory.Data(); }
        plat::SharedMemory memory;
    };

    // Runs `body` in a child process; true when it returned true there.
    static bool InChild(const std::function<bool()>& body) {
        const pid_t pid = ::fork();
        // _exit skips atexit handlers and static destructors, so the child never runs gtest's or
        // the fixture's teardown twice; its exit status carries the body's result.
        if (pid == 0) ::_exit(body() ? 0 : 1);
        int status = 0;
        // A failed fork, a failed wait, or a child ending by a signal all count as false, since
        // only a normal exit with status 0 is success.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    testsupport::Sandbox sandbox;
    // The UTF-8 name goes to the platform calls, and the UTF-16 copy in name goes to the table.
    std::string name8;
    std::u16string name;
};

TEST_F(SharedMemoryTest, OpensAPrivateTableOfTheUser) {
    Table t(name);
    ASSERT_TRUE(t.Ready()) << t.LastError();
    EXPECT_TRUE(t.Created());
    EXPECT_EQ(name, t.Name());
    EXPECT_EQ(102400u, t.TotalSize());
    const std::string object = plat::SharedMemory::ObjectName(name8);
    // The object name carries the effective user id, so each user gets a table of their own under
    // the same table name.
    EXPECT_NE(std::string::npos, object.find("-" + std::to_string(::geteuid())));
    struct stat st;
    // Assumes the object name begins with a slash and that POSIX shared memory appears under
    // /dev/shm, as it does on Linux.
    ASSERT_EQ(0, ::stat(("/dev/shm" + object).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    Table second(name);
    ASSERT_TRUE(second.Ready());
    // A second handle on the same name opens the existing object instead of creating one.
    EXPECT_FALSE(second.Created());
}

TEST_F(SharedMemoryTest, AddSetAndTheirErrors) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    EXPECT_EQ(1, t.AddValue(u"Eight", 8));
    unsigned char* data = nullptr;
    ASSERT_EQ(1, t.FindValue(u"Eight", &data, nullptr));
    // A new value starts as zero bytes, eight of them here.
    EXPECT_EQ(std::vector<unsigned char>(8, 0), std::vector<unsigned char>(data, data + 8));

    const unsigned char full[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(1, t.SetValue(u"Eight", full, 8));
    const unsigned char part[4] = {9, 9, 9, 9};
    // A shorter write replaces only its leading bytes, so bytes 4 to 7 keep their zeros from the
    // add.
    EXPECT_EQ(1, t.SetValue(u"Eight", part, 4));
    EXPECT_EQ((std::vector<unsigned char>{9, 9, 9, 9, 0, 0, 0, 0}), std::vector<unsigned char>(data, data + 8));

    const unsigned char ten[10] = {};
    struct Case {
        const char* what;
        std::function<int()> call;
        std::uint32_t error;
    } cases[] = {
        {"set too long", [&] { return t.SetValue(u"Eight", ten, 10); }, Table::kErrorValueTooSmall},
        {"set nothing", [&] { return t.SetValue(u"Eight", ten, 0); }, Table::kErrorZeroLength},
        {"set missing", [&] { return t.SetValue(u"Nope", ten, 1); }, Table::kErrorNoSuchValue},
        {"add twice", [&] { return t.AddValue(u"Eight", 4); }, Table::kErrorExists},
        {"add empty", [&] { return t.AddValue(u"Zero", 0); }, Table::kErrorZeroLength},
        {"add 40 chars", [&] { return t.AddValue(std::u16string(40, u'n'), 4); }, Table::kErrorNameTooLong},
        {"add no name", [&] { return t.AddValue(u"", 4); }, Table::kErrorInvalidParameter},
        {"add past the end", [&] { return t.AddValue(u"Huge", 0xFFFFFFFFu); }, Table::kErrorNoRoom},
        {"delete missing", [&] { return t.DeleteValue(u"Nope"); }, Table::kErrorNoSuchValue},
    };
    for (const Case& c : cases) {
        // Every failing call must return 0 and leave its own error code in LastError.
        EXPECT_EQ(0, c.call()) << c.what;
        EXPECT_EQ(c.error, t.LastError()) << c.what;
    }
    // Failures changed nothing.
    EXPECT_EQ((std::vector<unsigned char>{9, 9, 9, 9, 0, 0, 0, 0}), std::vector<unsigned char>(data, data + 8));
    // 39 UTF-16 characters take 78 bytes and leave room for the two-byte terminator in the 80-byte
    // name field, while 40 characters would fill it with no zero left.
    EXPECT_EQ(1, t.AddValue(std::u16string(39, u'n'), 4));
}

TEST_F(SharedMemoryTest, RecordsArePackedAndStayPackedAfterADelete) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    ASSERT_EQ(1, t.AddValue(u"A", 8));
    ASSERT_EQ(1, t.AddValue(u"Bb", 4));
    ASSERT_EQ(1, t.AddValue(u"C", 2));
    const unsigned char c[2] = {0xCC, 0xCD};
    ASSERT_EQ(1, t.SetValue(u"C", c, 2));
    unsigned char* base = Base(t, u"A");
    // Header: record count at offset 0 and the table's total size at offset 4, then the records.
    EXPECT_EQ(3u, Load32(base));
    EXPECT_EQ(102400u, Load32(base + 4));
    // Names are UTF-16LE, zero-filled to 80 bytes, followed by the data size.
    EXPECT_EQ('B', base[100]);
    EXPECT_EQ(0, base[101]);
    EXPECT_EQ('b', base[102]);
    EXPECT_EQ(4u, Load32(base + 100 + 80));
    // Record offsets: A starts at 8 and takes 84 + 8 = 92 bytes, so Bb starts at 100 and takes 84
    // + 4 = 88 bytes, so C starts at 188 and its data at 188 + 84 = 272.
    EXPECT_EQ(0xCC, base[188 + 84]);

    ASSERT_EQ(1, t.DeleteValue(u"Bb"));
    EXPECT_EQ(2u, Load32(base));
    EXPECT_EQ('A', base[8]);
    // The delete shifts C left by Bb's 88 bytes, from 188 to 100, so its data now sits at 184 and
    // 185.
    EXPECT_EQ('C', base[100]);  // moved down over the deleted record
    EXPECT_EQ(2u, Load32(base + 100 + 80));
    EXPECT_EQ(0xCC, base[100 + 84]);
    EXPECT_EQ(0xCD, base[100 + 85]);
    // Everything after the last record must be zero, so the bytes freed by the move are cleared as
    // well.
    for (std::size_t i = 100 + 86; i < 102400; ++i) ASSERT_EQ(0, base[i]) << "byte " << i;
    unsigned char* data = nullptr;
    EXPECT_EQ(0, t.FindValue(u"Bb", &data, nullptr));
}

TEST_F(SharedMemoryTest, FillsTheTableExactlyAndNoFurther) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    // One value sized to take every byte after the table header and its own record header leaves
    // no room, not even for a one-byte value.
    EXPECT_EQ(1, t.AddValue(u"All", Table::kTableSize - Table::kHeaderSize - Table::kRecordHeaderSize));
    EXPECT_EQ(0, t.AddValue(u"More", 1));
    EXPECT_EQ(Table::kErrorNoRoom, t.LastError());
    EXPECT_EQ(1, t.DeleteValue(u"All"));
    // Deleting the value frees its space, so the same add succeeds.
    EXPECT_EQ(1, t.AddValue(u"More", 1));
}

TEST_F(SharedMemoryTest, GenerationsStandInForTheEvents) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    const std::uint64_t table0 = t.TableGeneration();
    ASSERT_EQ(1, t.AddValue(u"V", 4));
    // Generation counters let a caller notice changes by comparing numbers; an add raises the
    // table's generation.
    EXPECT_GT(t.TableGeneration(), table0);

    const std::uint64_t table1 = t.TableGeneration();
    const std::uint64_t value1 = t.ValueGeneration(u"V");
    const unsigned char bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(1, t.SetValue(u"V", bytes, 4));
    EXPECT_EQ(table1, t.TableGeneration()) << "a write adds and deletes nothing";
    EXPECT_GT(t.ValueGeneration(u"V"), value1);

    const std::uint64_t value2 = t.ValueGeneration(u"V");
    ASSERT_EQ(1, t.DeleteValue(u"V"));
    EXPECT_GT(t.TableGeneration(), table1);
    // A delete raises the table's generation and also the deleted value's, so a reader watching
    // that name sees it go.
    EXPECT_GT(t.ValueGeneration(u"V"), value2);
}

TEST_F(SharedMemoryTest, AnotherProcessSeesTheValuesAndChangesThem) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    ASSERT_EQ(1, t.AddValue(u"DravikCloudDiskPath", 6));
    const char16_t path[3] = {u'/', u'x', u'y'};
    ASSERT_EQ(1, t.SetValue(u"DravikCloudDiskPath", path, sizeof path));
    const std::uint64_t before = t.TableGeneration();

    EXPECT_TRUE(InChild([&] {
        Table other(name);
        unsigned char* data = nullptr;
        // The child must find the parent's table, not create a fresh one, or the look-up below
        // would test nothing.
        if (!other.Ready() || other.Created()) return false;
        if (other.FindValue(u"DravikCloudDiskPath", &data, nullptr) != 1) return false;
        if (std::memcmp(data, path, sizeof path) != 0) return false;
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        // The child writes its own pid, so after the wait the parent can check that a value
        // another process added is visible to it.
        return other.AddValue(u"DravikSyncWinHandle", 4) == 1 && other.SetValue(u"DravikSyncWinHandle", &pid, 4) == 1;
    }));

    EXPECT_GT(t.TableGeneration(), before);
    unsigned char* data = nullptr;
    ASSERT_EQ(1, t.FindValue(u"DravikSyncWinHandle", &data, nullptr));
    EXPECT_NE(0u, Load32(data));
}

TEST_F(SharedMemoryTest, ReadValueCopiesTheWholeSpaceOfAValue) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    ASSERT_EQ(1, t.AddValue(u"V", 8));
    ASSERT_EQ(1, t.SetValue(u"V", "abc", 3));
    std::vector<unsigned char> bytes{9};
    ASSERT_EQ(1, t.ReadValue(u"V", bytes));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(0, t.ReadValue(u"W", bytes));
    EXPECT_EQ(Table::kErrorNoSuchValue, t.LastError());
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(0, t.ReadValue(std::u16string(40, u'V'), bytes));
}

// The values belong to the program that holds the table's owner lock: a start takes
// them over from a program that ended (killed included), also when another process has
// its id by now, and never from one that runs; the owner withdraws them at its exit.
TEST_F(SharedMemoryTest, SyncValuesBelongToTheHolderOfTheOwnerLock) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    enum class Before { Nothing, Killed, KilledIdReused, Running };
    struct Case {
        const char* what;
        Before before;
        SyncValuesOwner::Claim claim;
    };
    for (const Case& c : {Case{"nothing published", Before::Nothing, SyncValuesOwner::Claim::Owner},
                          Case{"left by a program that was killed", Before::Killed, SyncValuesOwner::Claim::Owner},
                          Case{"left by a killed program whose id another process has now", Before::KilledIdReused,
                               SyncValuesOwner::Claim::Owner},
                          Case{"of a program that runs", Before::Running, SyncValuesOwner::Claim::HeldElsewhere}}) {
        SCOPED_TRACE(c.what);
        // Each case starts from a table with no published sync values, so what one case left
        // cannot decide the next.
        WithdrawSyncValues(t);
        testsupport::ChildGuard other;
        testsupport::ChildGuard unrelated;
        std::uint32_t otherId = 0;
        if (c.before != Before::Nothing) {
            // The other program, in a process of its own: it takes the lock, publishes and
            // runs until it is killed.
            int ready[2];
            // The pipe makes the parent wait until the child has taken the lock and published, and
            // the byte reports whether both worked.
            ASSERT_EQ(0, ::pipe(ready));
            const pid_t pid = ::fork();
            if (pid == 0) {
                Table table(name);
                SyncValuesOwner owner;
                const bool ok = owner.Take(table) == SyncValuesOwner::Claim::Owner &&
                                PublishSyncFolder(table, u"/theirs") &&
                                PublishSyncHandle(table, static_cast<std::uint32_t>(::getpid()));
                const char byte = ok ? 1 : 0;
                if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
                // The child keeps the lock by staying alive; it ends only when the guard ends it.
                for (;;) ::pause();
            }
            ASSERT_GT(pid, 0);
            other.Hold(pid);
            char byte = 0;
            ASSERT_EQ(1, ::read(ready[0], &byte, 1));
            ::close(ready[0]);
            ::close(ready[1]);
            ASSERT_EQ(1, byte);
            otherId = static_cast<std::uint32_t>(pid);
            // In every case but Running the other program is ended before this process claims, so
            // its values are left behind by a dead owner.
            if (c.before != Before::Running) other.End();
        }
        if (c.before == Before::KilledIdReused) {
            // The system may give the dead program's id to any process: another one runs
            // under the id the table names.
            const pid_t pid = testsupport::StartIdleChild();
            ASSERT_GT(pid, 0);
            unrelated.Hold(pid);
            otherId = static_cast<std::uint32_t>(pid);
            // The handle now names a live process, so a pid liveness check would call the values
            // owned; the claim must still succeed because the owner lock is free.
            ASSERT_TRUE(PublishSyncHandle(t, otherId));
        }

        SyncValuesOwner mine;
        EXPECT_EQ(mine.Take(t), c.claim);
        // Held reports true only after a take that returned Owner.
        EXPECT_EQ(mine.Held(), c.claim == SyncValuesOwner::Claim::Owner);
        const PublishedSync found = ReadPublishedSync(t);
        if (c.claim == SyncValuesOwner::Claim::Owner) {
            EXPECT_EQ(found.folder, u"") << "what an ended program left is withdrawn";
            EXPECT_FALSE(found.handle.has_value());
            ASSERT_TRUE(PublishSyncFolder(t, u"/mine"));
            ASSERT_TRUE(PublishSyncHandle(t, static_cast<std::uint32_t>(::getpid())));
            // A second claim, from this process too, finds the lock held.
            SyncValuesOwner second;
            // The lock refuses a second claimant even in the same process, so two owners in one
            // program cannot both publish.
            EXPECT_EQ(second.Take(t), SyncValuesOwner::Claim::HeldElsewhere);
            // Releasing a claim that never got the lock must not withdraw the holder's values.
            second.Release(t);
            EXPECT_EQ(ReadPublishedSync(t).folder, u"/mine") << "only the holder withdraws";
            mine.Release(t);
            EXPECT_EQ(ReadPublishedSync(t).folder, u"");
            EXPECT_FALSE(ReadPublishedSync(t).handle.has_value());
            // After mine releases, the lock is free, so the second object can take it.
            EXPECT_EQ(second.Take(t), SyncValuesOwner::Claim::Owner) << "free again after the release";
            second.Release(t);
        } else {
            EXPECT_EQ(found.folder, u"/theirs");
            EXPECT_EQ(found.handle, otherId);
            mine.Release(t);
            EXPECT_EQ(ReadPublishedSync(t).folder, u"/theirs") << "a program that does not own them leaves them";
            // Once the owner ends, a start takes over.
            other.End();
            EXPECT_EQ(mine.Take(t), SyncValuesOwner::Claim::Owner);
            EXPECT_EQ(ReadPublishedSync(t).folder, u"");
            mine.Release(t);
        }
    }
}

// A program publishes its folder again at each login: the same value is not written again,
// so a program killed at that moment never leaves it zeroed or torn; another value is.
TEST_F(SharedMemoryTest, PublishingTheSameValueAgainLeavesItUntouched) {
    Table table(name);
    ASSERT_TRUE(table.Ready());
    ASSERT_TRUE(PublishSyncFolder(table, u"/home/u/同步"));
    ASSERT_TRUE(PublishSyncHandle(table, 42));
    // Records the generations after the first publish, so the second, identical publish can be
    // shown to raise neither.
    const std::uint64_t folderGeneration = table.ValueGeneration(kSyncFolderValue);
    const std::uint64_t handleGeneration = table.ValueGeneration(kSyncHandleValue);
    ASSERT_TRUE(PublishSyncFolder(table, u"/home/u/同步"));
    ASSERT_TRUE(PublishSyncHandle(table, 42));
    // An unchanged generation means no write happened, so a publisher killed during a republish of
    // the same value cannot leave it zeroed or half written.
    EXPECT_EQ(table.ValueGeneration(kSyncFolderValue), folderGeneration);
    EXPECT_EQ(table.ValueGeneration(kSyncHandleValue), handleGeneration);
    ASSERT_TRUE(PublishSyncFolder(table, u"/home/u/other"));
    EXPECT_NE(table.ValueGeneration(kSyncFolderValue), folderGeneration);
    EXPECT_EQ(ReadPublishedSync(table).folder, u"/home/u/other");
}

TEST_F(SharedMemoryTest, AReaderFindsTheSyncProgramsQueryEndpointFromThePublishedValues) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    // The program: its query socket listens, then it publishes where the socket is.
    plat::LocalPipeListener endpoint;
    // The socket listens before anything is published, so a reader that finds the handle can
    // connect at once.
    ASSERT_TRUE(endpoint.Listen(SyncQuerySocketPath(pid)));
    Table writer(name);
    ASSERT_TRUE(writer.Ready());
    ASSERT_TRUE(PublishSyncFolder(writer, u"/home/u/同步"));
    ASSERT_TRUE(PublishSyncHandle(writer, pid));

    // Another program reads the table and reaches the socket.
    Table reader(name);
    ASSERT_TRUE(reader.Ready());
    const PublishedSync published = ReadPublishedSync(reader);
    EXPECT_EQ(published.folder, u"/home/u/同步");
    ASSERT_TRUE(published.handle.has_value());
    EXPECT_EQ(*published.handle, pid);
    EXPECT_EQ(published.queryPath, endpoint.Path());
    // The query socket lives directly in the runtime directory, and its path comes from the
    // published pid through SyncQuerySocketPath.
    EXPECT_EQ(fs::path(published.queryPath).parent_path(), fs::path(plat::RuntimeDir()));
    plat::LocalPipe link;
    // Connects with a 20000 timeout to show the published path is a live endpoint.
    EXPECT_EQ(plat::ConnectLocalPipe(published.queryPath, link, nullptr, 20000), plat::PipeStatus::Ok);
    // The value keeps its 4-byte layout: the process id, little-endian.
    std::vector<unsigned char> raw;
    ASSERT_EQ(1, reader.ReadValue(kSyncHandleValue, raw));
    EXPECT_EQ(raw.size(), 4u);
    EXPECT_EQ(Load32(raw.data()), pid);

    // What a reader makes of values it cannot use.
    struct Case {
        const char* what;
        std::function<void()> publish;
        bool handle;
        std::u16string folder;
    } cases[] = {
        {"withdrawn", [&] { WithdrawSyncValues(writer); }, false, u""},
        {"a handle of another size",
         [&] {
             // A three-byte handle is not the four-byte pid layout, so the reader reports no
             // handle and no query path.
             writer.AddValue(kSyncHandleValue, 3);
             writer.SetValue(kSyncHandleValue, "abc", 3);
         },
         false, u""},
        {"a folder of an odd byte count",
         [&] {
             writer.AddValue(kSyncFolderValue, 3);
             // Three bytes cannot hold whole UTF-16 units, so the reader returns an empty folder
             // while still reading the valid handle published next.
             writer.SetValue(kSyncFolderValue, "abc", 3);
             PublishSyncHandle(writer, 7);
         },
         true, u""},
        {"published again",
         [&] {
             PublishSyncFolder(writer, u"/b");
             PublishSyncHandle(writer, 8);
         },
         true, u"/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithdrawSyncValues(writer);
        c.publish();
        const PublishedSync read = ReadPublishedSync(reader);
        EXPECT_EQ(read.handle.has_value(), c.handle);
        // The query path is present exactly when a handle was read.
        EXPECT_EQ(read.queryPath.empty(), !c.handle);
        if (read.handle) {
            EXPECT_EQ(read.queryPath, SyncQuerySocketPath(*read.handle));
        }
        EXPECT_EQ(read.folder, c.folder);
    }
    // The largest 32-bit pid, 4294967295, has ten digits and is still a valid socket name.
    EXPECT_TRUE(IsSyncQuerySocketName(SyncQuerySocketName(4294967295u)));
    // Refused: no digits, a non-digit, eleven digits (more than any 32-bit value has), and an
    // unrelated name.
    for (const char* other : {"DravikSyncQuery-", "DravikSyncQuery-12a", "DravikSyncQuery-12345678901", "WritePipe"}) {
        EXPECT_FALSE(IsSyncQuerySocketName(other)) << other;
    }
}

TEST_F(SharedMemoryTest, ATableThatIsNotSoundIsStartedAfresh) {
    struct Case {
        const char* what;
        std::function<void(unsigned char*)> spoil;
    } cases[] = {
        {"count beyond the records", [](unsigned char* b) { Store32(b, 0xFFFFFFFFu); }},
        {"wrong total size", [](unsigned char* b) { Store32(b + 4, 0x7FFFFFFFu); }},
        {"data size past the end", [](unsigned char* b) { Store32(b + 8 + 80, 0xFFFFFFF0u); }},
        {"data size just past the end", [](unsigned char* b) { Store32(b + 8 + 80, 102400 - 8 - 84 + 1); }},
        {"name without its zero", [](unsigned char* b) { std::memset(b + 8, 'n', 80); }},
        {"bytes after the last record", [](unsigned char* b) { b[50000] = 1; }},
        {"foreign layout", [](unsigned char* b) { std::memset(b + 102400, 0xAB, 8); }},
    };
    // Each case writes one record, closes the table, spoils the object through a second mapping,
    // then opens again and expects an empty table rebuilt with the right header.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Table t(name);
            ASSERT_TRUE(t.Ready());
            ASSERT_EQ(1, t.AddValue(u"Old", 4));
        }
        {
            Raw raw(name8);
            // The Raw mapping ends in its own scope, so the spoiling is finished before the table
            // is opened again.
            c.spoil(raw.data());
        }
        Table t(name);
        ASSERT_TRUE(t.Ready());
        unsigned char* data = nullptr;
        EXPECT_EQ(0, t.FindValue(u"Old", &data, nullptr));
        EXPECT_EQ(1, t.AddValue(u"New", 4));
        unsigned char* base = Base(t, u"New");
        EXPECT_EQ(1u, Load32(base));
        EXPECT_EQ(102400u, Load32(base + 4));
        // Removing the object makes the next case begin by creating a new table.
        plat::SharedMemory::Remove(name8);
    }
}

TEST_F(SharedMemoryTest, ACorruptionMeanwhileIsCaughtByTheNextOperation) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    ASSERT_EQ(1, t.AddValue(u"Old", 4));
    unsigned char* base = Base(t, u"Old");
    // Raises Old's data size to 0xFFFFFFF0 while the table stays open, as another process could.
    Store32(base + 8 + 80, 0xFFFFFFF0u);  // a record that claims more than the table
    unsigned char* data = nullptr;
    // A size that runs past the table makes the look-up find nothing instead of reading past the
    // table.
    EXPECT_EQ(0, t.FindValue(u"Old", &data, nullptr)) << "the unlocked look-up reads nothing past the table";
    // The add succeeds on a table started afresh: the count is 1 and only New remains.
    EXPECT_EQ(1, t.AddValue(u"New", 4));
    EXPECT_EQ(1u, Load32(base));
    EXPECT_EQ(1, t.FindValue(u"New", &data, nullptr));
}

TEST_F(SharedMemoryTest, AShortenedObjectIsGrownBackInsteadOfFaulting) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    ASSERT_EQ(1, t.AddValue(u"Old", 4));
    const int fd = ::shm_open(plat::SharedMemory::ObjectName(name8).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Truncating the object under a live mapping would make the next access to those pages fault
    // (SIGBUS on POSIX systems) unless the table grows the object back first.
    ASSERT_EQ(0, ::ftruncate(fd, 0));
    ::close(fd);
    EXPECT_EQ(1, t.AddValue(u"New", 4));
    unsigned char* data = nullptr;
    // The truncation dropped Old's bytes, so after the object is grown back only New is found.
    EXPECT_EQ(0, t.FindValue(u"Old", &data, nullptr));
    EXPECT_EQ(1, t.FindValue(u"New", &data, nullptr));
}

TEST_F(SharedMemoryTest, TheLockDiesWithItsHolder) {
    Table t(name);
    ASSERT_TRUE(t.Ready());
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A program of another session of the user: another runtime folder, the same table.
        ::setenv("DRAVIK_RUNTIME_DIR", (sandbox.Root() / "other-run").c_str(), 1);
        plat::ProcessLock lock;
        // Takes the lock on the "_Sync" object, the same lock the table's operations use.
        const bool ok = lock.Open(name8 + "_Sync") == 0 && lock.Lock() == 0;
        const char byte = ok ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        for (;;) ::pause();  // holds the lock until killed
    }
    ASSERT_GT(pid, 0);
    testsupport::ChildGuard guard(pid);
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ASSERT_EQ(1, byte);
    {
        const int probe = ::shm_open(plat::SharedMemory::ObjectName(name8 + "_Sync").c_str(), O_RDWR, 0);
        ASSERT_GE(probe, 0);
        // A non-blocking flock on a new descriptor of the same object fails while the child holds
        // the lock, so the lock is a flock on that object and not on a file in the runtime folder.
        EXPECT_NE(0, ::flock(probe, LOCK_EX | LOCK_NB)) << "the table's lock is held by the other session";
        EXPECT_EQ(EWOULDBLOCK, errno);
        ::close(probe);
    }
    // Ending the holder closes its descriptors and releases the flock, so the add below does not
    // wait forever.
    guard.End();
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(1, t.AddValue(u"AfterTheCrash", 4)) << "the dead holder's lock was released";
}

TEST_F(SharedMemoryTest, AnotherUsersObjectIsRefused) {
    const std::string object = plat::SharedMemory::ObjectName(name8);
    // O_EXCL makes sure this test created the object before handing it to another uid.
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Changing the owner to another uid needs privilege; without it the test is skipped.
    const bool chowned = ::fchown(fd, ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
    ::close(fd);
    if (!chowned) GTEST_SKIP() << "cannot give an object to another user here";
    Table t(name);
    // An object owned by another user is refused when opened, and every later operation fails as
    // not open.
    EXPECT_FALSE(t.Ready());
    EXPECT_EQ(Table::kErrorAccessDenied, t.LastError());
    EXPECT_EQ(0, t.AddValue(u"X", 4));
    EXPECT_EQ(Table::kErrorNotOpen, t.LastError());
}

TEST_F(SharedMemoryTest, AnUnusableNameLeavesTheTableClosed) {
    // A slash is refused in a table name, so the table stays closed and reports an empty name.
    Table t(u"with/slash");
    EXPECT_FALSE(t.Ready());
    EXPECT_TRUE(t.Name().empty());
    const unsigned char b = 1;
    for (const std::function<int()>& op : std::vector<std::function<int()>>{
             [&] { return t.AddValue(u"X", 4); }, [&] { return t.SetValue(u"X", &b, 1); },
             [&] { return t.DeleteValue(u"X"); }}) {
        // Add, set and delete each return 0 with kErrorNotOpen on a table that never opened.
        EXPECT_EQ(0, op());
        EXPECT_EQ(Table::kErrorNotOpen, t.LastError());
    }
}

}  // namespace
