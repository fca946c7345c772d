// The shared file helpers: what a bounded read takes and refuses, and what an
// atomic write leaves behind when a step fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>

#include "files/files.h"
#include "tests/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string got(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadRegularFile, TakesRegularFilesWithinTheCapOnly) {
    TempDir dir;
    put(dir / "ten", "0123456789");
    put(dir / "empty", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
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
        auto read = std::async(std::launch::async, [&] {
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
    EXPECT_EQ(read_regular_file("/proc/self/status", 16, out).status, FileRead::TooLarge);
    EXPECT_EQ(out, "");
}

TEST(ReadRegularFile, PrefixTakesTheFirstBytesOfALongerFile) {
    TempDir dir;
    put(dir / "f", "abcdef");
    uint8_t buffer[4] = {};
    size_t n = 0;
    EXPECT_TRUE(read_regular_prefix(dir / "f", buffer, 4, &n).ok());
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    uint8_t big[16];
    EXPECT_TRUE(read_regular_prefix(dir / "f", big, sizeof big, &n).ok());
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
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    char bytes[4] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
    ::close(fd);
}

TEST(ReadDataFile, SaysWhatItSkippedButNotWhatIsMissing) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "config.ini").c_str(), 0600), 0);
    put(dir / "best-times.txt", std::string(100, 'x'));
    std::vector<std::string> lines;
    const ReadLog log{[](void* c, const std::string& line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                      &lines};
    std::string out;
    EXPECT_FALSE(read_data_file(dir / "config.ini", 1 << 20, out, log));
    EXPECT_FALSE(read_data_file(dir / "best-times.txt", 64, out, log));
    EXPECT_FALSE(read_data_file(dir / "missing.txt", 64, out, log));
    EXPECT_EQ(lines, (std::vector<std::string>{"Skipped " + (dir / "config.ini").string() + ": not a regular file",
                                               "Skipped " + (dir / "best-times.txt").string() + ": larger than 64 bytes"}));
}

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
        ++syncs;
        if (fail == 1) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
    static int close(int fd) {
        const int r = ::close(fd);
        if (fail == 2) {
            errno = EIO;
            return -1;
        }
        return r;
    }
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
    const FileOps ops{{Calls::write, Calls::fsync, Calls::close, Calls::rename}};
    const fs::path target = dir / "slot1.state";
    put(target, "old");
    const char* reasons[] = {"can't write the file: No space left on device", "can't sync the file: Input/output error",
                             "can't close the file: Input/output error", "can't replace the file: Permission denied"};
    for (int step = 0; step < 4; ++step) {
        Calls::fail = step;
        const WriteOutcome w = write_atomic(target, "new", WriteOptions{true, 0666, &ops});
        EXPECT_FALSE(w.ok()) << step;
        EXPECT_EQ(w.reason(), reasons[step]);
        EXPECT_EQ(got(target), "old");
        EXPECT_FALSE(fs::exists(dir / "slot1.state.tmp")) << step;
    }
    Calls::fail = -1;
    Calls::syncs = 0;
    EXPECT_TRUE(write_atomic(target, "new", WriteOptions{false, 0666, &ops}).ok());
    EXPECT_EQ(Calls::syncs, 0) << "asked not to sync";
    EXPECT_TRUE(write_atomic(target, "newer", WriteOptions{true, 0666, &ops}).ok());
    EXPECT_EQ(Calls::syncs, 1);
    EXPECT_EQ(got(target), "newer");
}

TEST(WriteAtomic, NeverWritesThroughAPlantedLinkAndKeepsItsMode) {
    TempDir dir;
    put(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "token.json.tmp");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(write_atomic(dir / "token.json", "secret", WriteOptions{true, 0600}).ok());
    EXPECT_EQ(got(dir / "victim"), "keep me");
    EXPECT_EQ(got(dir / "token.json"), "secret");
    struct stat st;
    ASSERT_EQ(::stat((dir / "token.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);

    fs::create_directory(dir / "stuck.tmp");  // a ".tmp" that will not go
    put(dir / "stuck.tmp" / "x", "x");
    const WriteOutcome w = write_atomic(dir / "stuck", "x");
    EXPECT_EQ(w.step, KV_WRITE_REMOVE_OLD);
    EXPECT_EQ(w.reason(), "can't remove the old temporary file: Is a directory");
    EXPECT_EQ(write_atomic(dir / "no" / "such", "x").reason(), "can't create the file: No such file or directory");
}

TEST(SyncFolder, ReportsAFolderThatIsNotThere) {
    TempDir dir;
    EXPECT_TRUE(sync_folder(dir.path()).ok());
    EXPECT_TRUE(sync_folder("").ok());  // the working folder
    const SyncOutcome s = sync_folder(dir / "gone");
    EXPECT_EQ(s.status, KV_SYNC_OPEN);
    EXPECT_EQ(s.reason(), "can't open the folder: No such file or directory");
}

}  // namespace
}  // namespace korvane
