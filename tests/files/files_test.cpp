// The shared file helpers: what a bounded read takes and refuses, and what an
// atomic write leaves behind when a step fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <future>
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "files/files.h"
#include "tests/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The unnamed stream closes at the end of the statement, so the bytes can be read back by the next
// line. An existing file is replaced.
void put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string got(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists folders and leftovers as well as files, so comparing the whole list also shows that
// nothing else was left behind. Sorted because a directory is walked in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// For expected names that hold a pid: their order changes from run to run, since "tmp-1000-2"
// sorts before "tmp-900-2".
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The pid of a process that has ended.
pid_t gone_pid() {
    const pid_t child = ::fork();
    // _exit leaves at once, without the exit handlers and buffered output the child copied from
    // the test program.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The wait above has reaped the child. Unreaped it would stay a zombie, and its pid would
    // still count as a process.
    return child;
}

TEST(ReadRegularFile, TakesRegularFilesWithinTheCapOnly) {
    TempDir dir;
    put(dir / "ten", "0123456789");
    put(dir / "empty", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Both links are followed by the read, so the type that counts is that of the file at the end:
    // a device here, a regular file for "link".
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "ten", dir / "link");
    fs::create_directory(dir / "folder");
    struct Row {
        const char* name;
        uint64_t cap;
        FileRead status;
        const char* bytes;
        const char* reason;
    };
    // The cap is inclusive: ten bytes pass at 10 and are refused at 9, and an empty file passes at
    // 0. A path that goes through a regular file, as "ten/below" does, counts as missing and not
    // as a failure.
    const Row rows[] = {
        {"ten", 10, FileRead::Ok, "0123456789", "read"},
        {"ten", 1 << 20, FileRead::Ok, "0123456789", "read"},
        {"link", 10, FileRead::Ok, "0123456789", "read"},  // links to regular files are fine
        {"empty", 0, FileRead::Ok, "", "read"},
        {"ten", 9, FileRead::TooLarge, "", "larger than 9 bytes"},
        {"fifo", 1 << 20, FileRead::NotRegular, "", "not a regular file"},  // no writer: never waits
        {"zero", 16u << 20, FileRead::NotRegular, "", "not a regular file"},  // would never end
        {"folder", 1 << 20, FileRead::NotRegular, "", "not a regular file"},
        {"missing", 1 << 20, FileRead::Missing, "", "no such file"},
        {"ten/below", 1 << 20, FileRead::Missing, "", "no such file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Runs on its own thread so that the time it takes can be checked: a read still waiting
        // after 10 seconds fails the row.
        auto read = std::async(std::launch::async, [&] {
            // Starts with text in it, so the rows that expect "" show that a refused read clears
            // the string and doesn't just leave it alone.
            std::string out = "stale";
            const ReadOutcome r = read_regular_file(dir / row.name, row.cap, out);
            return std::make_pair(r, out);
        });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [r, out] = read.get();
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(out, row.bytes);
        EXPECT_EQ(r.reason(), row.reason);
    }
}

TEST(ReadRegularFile, CapsAreNamedInTheirUnit) {
    // The fields are the status, the errno and the cap. The cap is told in a unit that divides it:
    // 1 << 20 is 1 MiB, 64 << 10 is 65536 bytes or 64 KiB, and the 9 of the test above stays in
    // bytes.
    EXPECT_EQ((ReadOutcome{FileRead::TooLarge, 0, 1u << 20}.reason()), "larger than 1 MiB");
    EXPECT_EQ((ReadOutcome{FileRead::TooLarge, 0, 64u << 10}.reason()), "larger than 64 KiB");
    EXPECT_EQ((ReadOutcome{FileRead::Failed, EIO, 1}.reason()), "can't read the file: Input/output error");
}

// A file that reads more than its size said (as /proc files do) is still held to the cap.
TEST(ReadRegularFile, GrowthPastTheSizeIsHeldToTheCap) {
    if (!fs::exists("/proc/self/status")) GTEST_SKIP();
    std::string out;
    EXPECT_TRUE(read_regular_file("/proc/self/status", 1 << 20, out).ok());
    EXPECT_NE(out.find("Name:"), std::string::npos);
    // The size that stat gives for this file is 0, which would pass a cap of 16. Only counting the
    // bytes as they arrive can refuse it.
    EXPECT_EQ(read_regular_file("/proc/self/status", 16, out).status, FileRead::TooLarge);
    // The first read left the whole text in out, so this shows that going over the cap part-way
    // also clears it.
    EXPECT_EQ(out, "");
}

TEST(ReadRegularFile, PrefixTakesTheFirstBytesOfALongerFile) {
    TempDir dir;
    put(dir / "f", "abcdef");
    uint8_t buffer[4] = {};
    size_t n = 0;
    // Unlike the whole-file read, a file longer than the buffer is no error here: four of the six
    // bytes are taken and n says so.
    EXPECT_TRUE(read_regular_prefix(dir / "f", buffer, 4, &n).ok());
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    uint8_t big[16];
    EXPECT_TRUE(read_regular_prefix(dir / "f", big, sizeof big, &n).ok());
    // A file shorter than the buffer is fine too. Only the first n bytes of the buffer are then
    // the file's.
    EXPECT_EQ(n, 6u);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_regular_prefix(dir / "fifo", big, sizeof big, &n).status, FileRead::NotRegular);
}

TEST(OpenRegularFile, OpensRegularFilesForBlockingReadsOnly) {
    TempDir dir;
    put(dir / "f", "abc");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    for (const char* name : {"fifo", "folder", "missing"}) EXPECT_EQ(open_regular_file(dir / name), -1) << name;
    const int fd = open_regular_file(dir / "f");
    ASSERT_GE(fd, 0);
    // A fifo can be opened without waiting only in non-blocking mode. Whatever the open used, the
    // descriptor handed out must block like any other.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    char bytes[4] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
    ::close(fd);
}

// All three reads return false, but only a file that is there and was refused gets a line, with
// its path and the reason. A missing file is an ordinary case and stays silent.
TEST(ReadDataFile, SaysWhatItSkippedButNotWhatIsMissing) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "config.ini").c_str(), 0600), 0);
    put(dir / "best-times.txt", std::string(100, 'x'));
    std::vector<std::string> lines;
    // The lambda captures nothing: the vector reaches it through the pointer passed beside it, so
    // lines must outlive log.
    const ReadLog log{[](void* c, const std::string& line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                      &lines};
    std::string out;
    EXPECT_FALSE(read_data_file(dir / "config.ini", 1 << 20, out, log));
    EXPECT_FALSE(read_data_file(dir / "best-times.txt", 64, out, log));
    EXPECT_FALSE(read_data_file(dir / "missing.txt", 64, out, log));
    EXPECT_EQ(lines, (std::vector<std::string>{"Skipped " + (dir / "config.ini").string() + ": not a regular file",
                                               "Skipped " + (dir / "best-times.txt").string() + ": larger than 64 bytes"}));
}

// The system calls behind a write, with one of them made to fail. FileOps is given plain functions
// with no object to carry state, so the switch and the counter are static. They keep their values
// from one test to the next, and each test that uses them sets fail first.
struct Calls {
    static inline int syncs = 0;
    static inline int fail = -1;  // 0 write, 1 sync, 2 close, 3 rename
    static ssize_t write(int fd, const void* d, size_t n) {
        if (fail == 0) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, d, n);
    }
    static int fsync(int fd) {
        // Counted before the failure is decided, so a refused sync counts as well.
        ++syncs;
        if (fail == 1) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
    static int close(int fd) {
        // The descriptor is really closed even when a failure is reported, so the failing step
        // leaks nothing.
        const int r = ::close(fd);
        if (fail == 2) {
            errno = EIO;
            return -1;
        }
        return r;
    }
    // A refused rename leaves the finished temporary in place, and the writer has to remove it.
    static int rename(const char* from, const char* to) {
        if (fail == 3) {
            errno = EACCES;
            return -1;
        }
        return ::rename(from, to);
    }
};

TEST(WriteAtomic, EachFailedStepKeepsTheOldFileAndNamesItself) {
    TempDir dir;
    // The order of the functions is also the order of the numbers in fail and of the texts in
    // reasons.
    const FileOps ops{{Calls::write, Calls::fsync, Calls::close, Calls::rename}};
    const fs::path target = dir / "slot1.state";
    put(target, "old");
    const char* reasons[] = {"can't write the file: No space left on device", "can't sync the file: Input/output error",
                             "can't close the file: Input/output error", "can't replace the file: Permission denied"};
    for (int step = 0; step < 4; ++step) {
        Calls::fail = step;
        // The first option asks for the syncs. Without it fsync would not be called, and step 1
        // would have nothing to fail.
        const WriteOutcome w = write_file_atomic(target, "new", WriteOptions{true, 0666, &ops});
        EXPECT_FALSE(w.ok()) << step;
        EXPECT_EQ(w.reason(), reasons[step]);
        EXPECT_EQ(got(target), "old");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"slot1.state"}) << step << ": no temporary left";
    }
    // The loop leaves fail at 3 and its own syncs in the counter; both have to be reset before the
    // counts below mean anything.
    Calls::fail = -1;
    Calls::syncs = 0;
    EXPECT_TRUE(write_file_atomic(target, "new", WriteOptions{false, 0666, &ops}).ok());
    EXPECT_EQ(Calls::syncs, 0) << "asked not to sync";
    EXPECT_TRUE(write_file_atomic(target, "newer", WriteOptions{true, 0666, &ops}).ok());
    EXPECT_EQ(Calls::syncs, 2) << "the file, then its folder";
    EXPECT_EQ(got(target), "newer");
}

// Lets the file's own sync through and refuses the folder's, telling them apart by what the
// descriptor is open on.
struct FolderRefuses {
    static inline int calls = 0;
    static int fsync(int fd) {
        struct stat st;
        ++calls;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        return ::fsync(fd);
    }
};

// The folder's sync comes after the rename: the new file is in place, the
// old one gone, so the write is done whatever the folder says.
TEST(WriteAtomic, AFolderThatRefusesTheSyncStillCountsAsWritten) {
    TempDir dir;
    put(dir / "eeprom.bin", "old");
    const FileOps ops{{Calls::write, FolderRefuses::fsync, Calls::close, Calls::rename}};
    // The switch is shared with the test above, so it is set here and doesn't depend on which
    // tests ran before.
    Calls::fail = -1;
    const WriteOutcome w = write_file_atomic(dir / "eeprom.bin", "new", WriteOptions{true, 0644, &ops});
    EXPECT_TRUE(w.ok()) << w.reason();
    // One call for the file and one for the folder, which shows that the refusal really took
    // place.
    EXPECT_EQ(FolderRefuses::calls, 2);
    EXPECT_EQ(got(dir / "eeprom.bin"), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"eeprom.bin"});
}

TEST(WriteAtomic, NeverWritesThroughAPlantedLinkAndKeepsItsMode) {
    TempDir dir;
    put(dir / "victim", "keep me");
    // The link sits at the fixed temporary name, target plus ".tmp". A writer that opened that
    // name and followed the link would put the secret into victim.
    fs::create_symlink(dir / "victim", dir / "token.json.tmp");
    // The mask can only be read by setting one, so it is set to 0 and put back at once. It belongs
    // to the whole process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(write_file_atomic(dir / "token.json", "secret", WriteOptions{true, 0600}).ok());
    EXPECT_EQ(got(dir / "victim"), "keep me");
    EXPECT_EQ(got(dir / "token.json"), "secret");
    struct stat st;
    ASSERT_EQ(::stat((dir / "token.json").c_str(), &st), 0);
    // The mode asked for passes through the umask like that of any new file: under 022 the 0600
    // stays 0600, under 0277 it would be 0400.
    EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);

    // A folder under the old fixed temporary name no longer stops the write.
    fs::create_directory(dir / "stuck.tmp");
    // With something inside, the folder can't be removed as an empty one, so the write has to
    // manage with it there.
    put(dir / "stuck.tmp" / "x", "x");
    EXPECT_TRUE(write_file_atomic(dir / "stuck", "x").ok());
    EXPECT_EQ(got(dir / "stuck"), "x");
    EXPECT_EQ(write_file_atomic(dir / "no" / "such", "x").reason(), "can't create the file: No such file or directory");
}

TEST(WriteAtomic, StaleTemporariesAreThoseOfGoneWritersOrOld) {
    const std::string me = std::to_string(::getpid()), gone = std::to_string(gone_pid());
    struct Row {
        std::string name;
        double age;
        bool stale;
    };
    // A name counts only if it matches in full: the target, ".tmp", and then either nothing or
    // "-pid-number" in plain digits. It is stale when its pid is gone or its age is past the
    // limit, so pid 1 keeps its file at age 0 and loses it at 4000. Names that don't parse are
    // kept whatever their age. Zero, negative and overflowing pids must be refused before any
    // process is looked up, because kill reads 0 and negative numbers as process groups.
    const Row rows[] = {
        {"config.ini.tmp", 0, true},  // the fixed name of older versions: never a live writer's here
        {"config.ini.tmp-" + gone + "-7", 0, true},
        {"config.ini.tmp-" + me + "-7", 0, false},  // another thread of this process
        {"config.ini.tmp-1-7", 0, false},           // a live process
        {"config.ini.tmp-1-7", 4000, true},
        {"config.ini.tmp-" + gone + "-7x", 0, false},
        {"config.ini.tmp-" + gone + "-", 0, false},
        {"config.ini.tmp-" + gone, 0, false},
        {"config.ini.tmp-0-7", 0, false},
        {"config.ini.tmp--5-7", 0, false},
        {"config.ini.tmp-99999999999999999999-7", 0, false},
        {"config.ini.tmpx", 4000, false},
        {"config.ini", 4000, false},
        {"other.ini.tmp", 4000, false},
        {"config.ini.bad", 4000, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kv_stale_temporary("config.ini", row.name.c_str(), row.age) != 0, row.stale) << row.name;
}

TEST(WriteAtomic, RemovesOnlyTheTargetsStaleTemporaries) {
    TempDir dir;
    const std::string gone = std::to_string(gone_pid()), me = std::to_string(::getpid());
    // Sets the file's time two hours back, since the age of a temporary comes from when it was
    // last written.
    const auto hours_ago = [&](const std::string& name) {
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    };
    put(dir / ("slot.tmp-" + gone + "-1"), "killed mid-write");
    put(dir / ("slot.tmp-" + me + "-900"), "being written");
    put(dir / "slot.tmp", "an older version's");
    // Old enough to be stale, but it belongs to the target "other", so a write to "slot" must
    // leave it.
    put(dir / "other.tmp-1-1", "another file's");
    hours_ago("other.tmp-1-1");
    fs::create_directory(dir / ("slot.tmp-" + gone + "-2"));  // not ours to empty
    // Takes away "-1", whose writer is gone, and the plain "slot.tmp". The "-900" stays because
    // this process is alive and the file is new.
    ASSERT_TRUE(write_file_atomic(dir / "slot", "new").ok());
    EXPECT_EQ(names_in(dir.path()),
              sorted({"other.tmp-1-1", "slot", "slot.tmp-" + gone + "-2", "slot.tmp-" + me + "-900"}));
    // Once old, the file is no longer protected by its live pid; the last write below removes it.
    hours_ago("slot.tmp-" + me + "-900");
    put(dir / ("slot.tmp-" + gone + "-3"), "killed mid-write");
    // The last option set to false leaves stale temporaries where they are. The write after it
    // uses the defaults and clears both "-3" and "-900".
    ASSERT_TRUE(write_file_atomic(dir / "slot", "newer", WriteOptions{true, 0666, nullptr, false}).ok());
    EXPECT_TRUE(fs::exists(dir / ("slot.tmp-" + gone + "-3"))) << "asked to leave them";
    ASSERT_TRUE(write_file_atomic(dir / "slot", "newest").ok());
    EXPECT_EQ(names_in(dir.path()), sorted({"other.tmp-1-1", "slot", "slot.tmp-" + gone + "-2"}));
    EXPECT_EQ(got(dir / "slot"), "newest");
}

// Writes a few bytes at a time with a pause between, as a slow disk would:
// every writer is caught mid-file by the others.
struct Slow {
    static ssize_t write(int fd, const void* d, size_t n) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Takes at most 512 bytes a call, so the caller has to go on after a short write. A 16 KiB
        // file needs 32 calls and at least 3.2 ms.
        return ::write(fd, d, std::min<size_t>(n, 512));
    }
    static int fsync(int fd) { return ::fsync(fd); }
    static int close(int fd) { return ::close(fd); }
    static int rename(const char* from, const char* to) { return ::rename(from, to); }
};

// Whole when the file is one writer's letter throughout, at full length.
bool whole(const std::string& text, size_t size) {
    // The size is compared first because front() needs a text that isn't empty; size must
    // therefore not be 0.
    return text.size() == size && text.find_first_not_of(text.front()) == std::string::npos;
}

TEST(WriteAtomic, TwoWritersAndAReaderNeverMeetAPartFile) {
    TempDir dir;
    const fs::path target = dir / "config.ini";
    constexpr size_t kSize = 16 * 1024;
    // The target exists from the start, so a reader that finds no file has met a real failure and
    // not an early moment.
    put(target, std::string(kSize, 'o'));
    const FileOps ops{{Slow::write, Slow::fsync, Slow::close, Slow::rename}};
    std::atomic<bool> stop{false};
    // Both writers count here, so these are atomic. The read counters below belong to the test's
    // thread alone.
    std::atomic<int> failed_writes{0}, writes{0};
    auto writer = [&](char letter) {
        // One letter for each writer, so a file mixed from both shows up in whole() just as a
        // short one does.
        const std::string bytes(kSize, letter);
        while (!stop)
            if (write_file_atomic(target, bytes, WriteOptions{true, 0666, &ops}).ok()) ++writes;
            else ++failed_writes;
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    int reads = 0, partial = 0, failed_reads = 0;
    // Reads go on until the writers have replaced the file often enough: on a
    // loaded machine one fsync can take longer than the whole usual window.
    // A failed read is counted, not asserted: the writers must be joined first.
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&] {
        const auto now = std::chrono::steady_clock::now();
        // At 900 ms, 11 writes are enough and 10 are not. After 60 seconds the loop ends whatever
        // the count, and the check on writes below decides.
        return (now - start > std::chrono::milliseconds(800) && writes > 10) || now - start > std::chrono::seconds(60);
    };
    while (!enough() && failed_reads == 0) {
        std::string text;
        if (!read_regular_file(target, 1 << 20, text).ok()) {
            ++failed_reads;
            // Goes back to the loop's condition, which ends the loop after the first failed read.
            continue;
        }
        ++reads;
        if (!whole(text, kSize)) ++partial;
    }
    // Set before the joins, which would otherwise never return. The checks follow the joins
    // because ASSERT leaves the function, and destroying a thread that is still joinable ends the
    // program.
    stop = true;
    a.join();
    b.join();
    ASSERT_EQ(failed_reads, 0);
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_EQ(failed_writes, 0);
    EXPECT_GT(writes, 10);
    EXPECT_TRUE(whole(got(target), kSize));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.ini"});
}

// Two writer processes killed at any point leave the old file or a whole
// new one, and the next write takes their temporaries away.
TEST(WriteAtomic, WritersKilledAnywhereLeaveAWholeFile) {
    TempDir dir;
    const fs::path target = dir / "nvram.bin";
    constexpr size_t kSize = 16 * 1024;
    put(target, std::string(kSize, 'o'));
    // A fixed seed, so runs with the same library use the same delays. Where in a write a kill
    // lands still varies.
    std::mt19937 random(12345);
    int mid_write = 0;
    for (int round = 0; round < 20; ++round) {
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            ASSERT_GE(writers[w], 0);
            // The child never leaves the loop below and ends only by SIGKILL, so it can't run on
            // into the parent's checks.
            if (writers[w] == 0) {
                const FileOps ops{{Slow::write, Slow::fsync, Slow::close, Slow::rename}};
                for (int i = 0;; ++i) {  // each writer its own letters
                    // The first writer goes through the capitals and the second through the small
                    // letters: for w = 1 and i = 27 the letter is 'b'. A mix of two writes
                    // therefore shows, even of two by the same writer.
                    const char letter = static_cast<char>((w ? 'a' : 'A') + i % 26);
                    (void)write_file_atomic(target, std::string(kSize, letter), WriteOptions{true, 0666, &ops});
                }
            }
        }
        // Waits 2 to 30 ms. One file takes at least 3.2 ms to write, so the kills fall in the
        // first write as well as in later ones.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 30000)(random)));
        // Both are killed and reaped before anything is checked. A writer not yet reaped would
        // still count as a live process, and the write below would keep its temporary.
        for (const pid_t writer : writers) {
            ::kill(writer, SIGKILL);
            ::waitpid(writer, nullptr, 0);
        }
        std::string text;
        ASSERT_TRUE(read_regular_file(target, 1 << 20, text).ok()) << round;
        EXPECT_TRUE(whole(text, kSize)) << "round " << round << ": " << text.size() << " bytes";
        // The target is one name, so a second one is a temporary left by a killed writer. The
        // comparison adds 1 or 0.
        mid_write += names_in(dir.path()).size() > 1;
        // Written by the parent with default options, so it also clears what the dead writers
        // left, as the next line checks.
        ASSERT_TRUE(write_file_atomic(target, std::string(kSize, 'p')).ok());
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"nvram.bin"}) << "round " << round;
    }
    EXPECT_GT(mid_write, 5) << "the kills should land inside writes";
}

TEST(OpenWriteRegular, OpensRegularFilesOnlyAndNeverWaits) {
    TempDir dir;
    put(dir / "old", "a longer old text");
    put(dir / "victim", "keep me");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "read-fifo").c_str(), 0600), 0);
    // Opened non-blocking because a plain read open would wait for a writer. With a reader there,
    // a non-blocking write open of the fifo succeeds, while on "fifo", which has none, it fails
    // with ENXIO. Both must come out as not regular, so neither the open's result nor its errno is
    // enough alone.
    const int reader = ::open((dir / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK);  // a reader is there
    ASSERT_GE(reader, 0);
    fs::create_symlink(dir / "victim", dir / "link");
    // A link to itself can't be resolved and gives ELOOP. The link to victim gives the same error
    // although its target is a regular file: writing refuses links that reading follows.
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_directory(dir / "folder");
    struct Row {
        const char* name;
        FileRead status;
        const char* reason;
    };
    const Row rows[] = {
        {"new", FileRead::Ok, ""},
        {"old", FileRead::Ok, ""},
        {"fifo", FileRead::NotRegular, "not a regular file"},
        {"read-fifo", FileRead::NotRegular, "not a regular file"},
        {"folder", FileRead::NotRegular, "not a regular file"},
        {"link", FileRead::Failed, "can't open the file: Too many levels of symbolic links"},
        {"loop", FileRead::Failed, "can't open the file: Too many levels of symbolic links"},
        {"folder/../missing/x", FileRead::Failed, "can't open the file: No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto open = std::async(std::launch::async, [&] { return open_write_regular(dir / row.name); });
        ASSERT_EQ(open.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const WriteOpen w = open.get();
        EXPECT_EQ(w.status, row.status);
        // Refused names must hand out no descriptor, so there is nothing to close on this path.
        if (row.status != FileRead::Ok) {
            EXPECT_EQ(w.fd, -1);
            EXPECT_EQ(w.reason(), row.reason);
            continue;
        }
        ASSERT_GE(w.fd, 0);
        EXPECT_EQ(::fcntl(w.fd, F_GETFL) & O_NONBLOCK, 0) << "writes block as usual";
        EXPECT_EQ(::write(w.fd, "new", 3), 3);
        ::close(w.fd);
        // "old" held a longer text, so an exact match shows that the open emptied the file.
        EXPECT_EQ(got(dir / row.name), "new");
    }
    ::close(reader);
    EXPECT_EQ(got(dir / "victim"), "keep me");
}

// The lock of another process is seen without waiting, and goes with it
// however it ends.
TEST(LockFile, HeldByOneProcessAtATimeAndFreedByItsDeath) {
    TempDir dir;
    const fs::path file = dir / "korvane-player.lock";
    // The child reports through this pipe once it has tried the lock. The parent's read waits for
    // that byte, so its own attempt can't come too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FileLock held = lock_file(file);
        const char answer = held.status == LockStatus::Taken ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        // Keeps the child and its descriptor alive, and with them the lock, until the parent kills
        // it.
        for (;;) ::pause();
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    FileLock second = lock_file(file);
    EXPECT_EQ(second.status, LockStatus::Busy);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(second.reason(), "held by another process");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now, so its descriptors are closed and the kernel has dropped
    // the lock. The file itself is still there: its presence alone doesn't mean it is locked.
    second = lock_file(file);
    EXPECT_EQ(second.status, LockStatus::Taken);
    EXPECT_GE(second.fd, 0);
    EXPECT_NE(::fcntl(second.fd, F_GETFD) & FD_CLOEXEC, 0) << "programs started later do not hold it";
    unlock_file(second);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(lock_file(file).status, LockStatus::Taken);  // the earlier holder let go (the fd leaks to the end)
    ::close(ready[0]);
    ::close(ready[1]);

    ASSERT_EQ(mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
    auto planted = std::async(std::launch::async, [&] { return lock_file(dir / "fifo.lock"); });
    ASSERT_EQ(planted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(planted.get().status, LockStatus::NotRegular);
}

// A lock file this process may not write (made by a run under sudo, or on a
// read-only mount) still locks, through a read-only open: the lock is a real
// one that another open of the file sees. Root may write any file, so the
// refusal is the open's own.
int refuse_writes(const char* path, int flags, mode_t mode) {
    // The access mode is a field and not a bit: O_RDONLY is 0, so it can only be told by comparing
    // under the mask.
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, mode);
}

TEST(LockFile, AFileThatRefusesWritesLocksThroughAReadOnlyOpen) {
    TempDir dir;
    const fs::path file = dir / "korvane-player.lock";
    { std::ofstream(file) << ""; }
    int fd = -1, error = 0;
    ASSERT_EQ(kv_lock_file_with(file.c_str(), refuse_writes, &fd, &error), KV_LOCK_TAKEN) << std::strerror(error);
    ASSERT_GE(fd, 0);
    // Shows that the lock came through the second, read-only open and not through one that got
    // past the refusal.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // Busy even inside the same process, so the lock belongs to the open file. A POSIX record lock
    // belongs to the process and would let this second attempt through.
    EXPECT_EQ(lock_file(file).status, LockStatus::Busy) << "held by the read-only open";
    ::close(fd);
    EXPECT_EQ(lock_file(file).status, LockStatus::Taken);

    // Nothing to open read-only: the refusal is what is said.
    const fs::path missing = dir / "missing.lock";
    EXPECT_EQ(kv_lock_file_with(missing.c_str(), refuse_writes, &fd, &error), KV_LOCK_FAILED);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, EACCES);
    EXPECT_FALSE(fs::exists(missing));
}

// What root cannot lock either: no regular file at the name.
TEST(LockFile, NoRegularFileAtTheNameIsNoLock) {
    TempDir dir;
    fs::create_directory(dir / "folder.lock");
    // Creating a file through a dangling link would make "nowhere", which the last check of this
    // test looks for.
    fs::create_symlink(dir / "nowhere", dir / "dangling.lock");
    fs::create_symlink(dir / "loop.lock", dir / "loop.lock");
    fs::create_symlink(dir / "target", dir / "link.lock");
    { std::ofstream(dir / "target") << ""; }
    const struct {
        const char* name;
        LockStatus status;
        const char* reason;
    } cases[] = {
        {"folder.lock", LockStatus::NotRegular, "not a regular file"},
        {"dangling.lock", LockStatus::Failed, "can't lock the file: Too many levels of symbolic links"},
        {"loop.lock", LockStatus::Failed, "can't lock the file: Too many levels of symbolic links"},
        {"link.lock", LockStatus::Failed, "can't lock the file: Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileLock lock = lock_file(dir / c.name);
        EXPECT_EQ(lock.status, c.status);
        EXPECT_EQ(lock.fd, -1);
        EXPECT_EQ(lock.reason(), c.reason);
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a link is never followed";
}

TEST(SyncFolder, ReportsAFolderThatIsNotThere) {
    TempDir dir;
    EXPECT_TRUE(sync_folder(dir.path()).ok());
    EXPECT_TRUE(sync_folder("").ok());  // the working folder
    const SyncOutcome s = sync_folder(dir / "gone");
    // The status names the step that failed: the folder could not be opened, so no sync was tried.
    EXPECT_EQ(s.status, KV_SYNC_OPEN);
    EXPECT_EQ(s.reason(), "can't open the folder: No such file or directory");
}

}  // namespace
}  // namespace korvane
