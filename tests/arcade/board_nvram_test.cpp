// The NVRAM files "eeprom.bin" and "battery.bin" in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "board_fixture.h"
#include "files/files.h"

namespace korvane::leland::test {
namespace {

namespace fs = std::filesystem;

// Log lines captured from the board, shared by the tests in this file. SetUp empties it, so a test
// can check exact counts and order from zero.
std::vector<std::string> g_lines;
// Copies the text into a string, so the pointer only has to stay valid during the call.
void capture(void*, const char* line) { g_lines.emplace_back(line); }

// Gives each test its own folder, a board with a recognisable EEPROM image and a hooked log. No
// NVRAM file exists at the start, so a test that needs one writes it first.
struct BoardNvram : ::testing::Test {
    fs::path dir;
    std::unique_ptr<KorvaneMachine> m;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        dir = fs::temp_directory_path() /
              ("korvane-board-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        Romset rs = Romset::blank(GameVersion::Rev4);
        // Byte i holds i, so every EEPROM word is different. Words take the high byte first: bytes
        // 0 and 1 give 0x0001, bytes 126 and 127 give 0x7E7F.
        for (int i = 0; i < 128; ++i) rs.region(Region::Eeprom)[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        m = make_board(rs);
        g_lines.clear();
        set_board_log({capture, nullptr});
    }
    void TearDown() override {
        // Unhooked before the cleanup; the board itself is destroyed later, with the fixture, and
        // no longer reaches g_lines.
        set_board_log({});
        std::error_code ec;
        // Owner rights are restored first, since entries can't be deleted from a folder without
        // write permission. Both calls take an error code, so a failed cleanup doesn't throw.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // The temporary stream is flushed and closed at the end of the statement, so the next call
    // sees the whole file. Empty bytes still create a file of length zero.
    static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    }
    // A file that can't be opened reads as an empty vector, which is why callers compare sizes or
    // full contents.
    static std::vector<uint8_t> read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    bool dirty_battery() const { return m->battery_dirty; }
};

TEST_F(BoardNvram, LongFilesLoadTheirFirstBytesAndShortOnesAreIgnored) {
    // One byte more than the EEPROM's 128; the battery file below is likewise one over 16384. The
    // surplus byte is dropped and the load still counts as good.
    std::vector<uint8_t> eeprom(129, 0);
    eeprom[0] = 0x12;
    eeprom[1] = 0x34;
    std::vector<uint8_t> battery(16385, 0x5A);
    write(dir / "eeprom.bin", eeprom);
    write(dir / "battery.bin", battery);
    m->load_nvram(dir);
    EXPECT_EQ(m->eeprom.words[0], 0x1234);
    EXPECT_EQ(m->battery_ram, std::vector<uint8_t>(16384, 0x5A));
    EXPECT_FALSE(m->eeprom.dirty);
    EXPECT_FALSE(dirty_battery());

    // A blank set starts with zero words, so any byte taken from the short 0xFF files would show
    // up.
    auto fresh = make_board(Romset::blank(GameVersion::Rev4));
    write(dir / "eeprom.bin", std::vector<uint8_t>(127, 0xFF));
    write(dir / "battery.bin", std::vector<uint8_t>(100, 0xFF));
    // A marker that a partial copy of the 100-byte file would overwrite. The flags are set by hand
    // so that their clearing is visible.
    fresh->battery_ram[0] = 7;
    fresh->battery_dirty = true;
    fresh->eeprom.dirty = true;
    fresh->load_nvram(dir);
    EXPECT_EQ(fresh->eeprom.words[0], 0);
    EXPECT_EQ(fresh->battery_ram[0], 7);
    EXPECT_EQ(fresh->battery_ram[1], 0);
    EXPECT_FALSE(fresh->eeprom.dirty);  // cleared whether or not a file was read
    EXPECT_FALSE(fresh->battery_dirty);
}

TEST_F(BoardNvram, MissingFilesKeepTheFactoryImage) {
    m->load_nvram(dir / "nowhere");
    EXPECT_EQ(m->eeprom.words[0], 0x0001);
    EXPECT_EQ(m->eeprom.words[63], 0x7E7F);
}

TEST_F(BoardNvram, SavesOnlyDirtyMemoriesAndReplacesAtomically) {
    // A newly made board has neither flag set, so this save creates no file.
    m->save_nvram(dir);
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin"));
    EXPECT_FALSE(fs::exists(dir / "battery.bin"));

    // The old file is 0xEE throughout. Finding 0x00 at byte 4 afterwards shows that the whole file
    // was replaced, not just the changed byte 3.
    write(dir / "battery.bin", std::vector<uint8_t>(16384, 0xEE));
    m->battery_ram[3] = 0x33;
    m->battery_dirty = true;
    m->save_nvram(dir);
    const std::vector<uint8_t> saved = read(dir / "battery.bin");
    ASSERT_EQ(saved.size(), 16384u);
    EXPECT_EQ(saved[3], 0x33);
    EXPECT_EQ(saved[4], 0x00);
    EXPECT_FALSE(fs::exists(dir / "battery.bin.tmp"));
    EXPECT_FALSE(dirty_battery());
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin"));
}

TEST_F(BoardNvram, AfterLoadingAStateBothFilesAreWritten) {
    std::vector<uint8_t> state;
    m->save_state(state);
    // Loading a state marks both memories dirty, as they may no longer match the files; the test
    // sets no flag itself.
    ASSERT_TRUE(m->load_state(state.data(), state.size()));
    m->save_nvram(dir);
    const std::vector<uint8_t> eeprom = read(dir / "eeprom.bin");
    ASSERT_EQ(eeprom.size(), 128u);
    // Saving splits words high byte first again, so word 63, 0x7E7F, ends the file as 126 and 127.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(eeprom[static_cast<size_t>(i)], i);
    EXPECT_EQ(read(dir / "battery.bin").size(), 16384u);
    EXPECT_FALSE(m->eeprom.dirty);
    EXPECT_FALSE(dirty_battery());
}

TEST_F(BoardNvram, FailedSaveKeepsTheFlagLogsOnceAndIsRetried) {
    const fs::path missing = dir / "not-yet";
    m->eeprom.dirty = true;
    m->battery_dirty = true;
    // The save doesn't create a missing folder, so both files fail. The flags stay set and the
    // second call tries again.
    m->save_nvram(missing);
    m->save_nvram(missing);
    EXPECT_TRUE(m->eeprom.dirty);
    EXPECT_TRUE(dirty_battery());
    ASSERT_EQ(g_lines.size(), 2u);  // one line per file, not one per attempt
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the system's error text open.
    EXPECT_EQ(g_lines[0].rfind("NVRAM: could not save " + (missing / "eeprom.bin").string() + ": ", 0), 0u) << g_lines[0];
    EXPECT_EQ(g_lines[1].rfind("NVRAM: could not save " + (missing / "battery.bin").string() + ": ", 0), 0u) << g_lines[1];

    fs::create_directories(missing);
    // No flag is set again here: the ones kept from the failed saves are enough to write both
    // files.
    m->save_nvram(missing);
    EXPECT_FALSE(m->eeprom.dirty);
    EXPECT_FALSE(dirty_battery());
    EXPECT_EQ(read(missing / "eeprom.bin").size(), 128u);
    EXPECT_EQ(read(missing / "battery.bin").size(), 16384u);

    // A later failure is reported again.
    m->eeprom.dirty = true;
    // The success in between re-arms the report. Only the EEPROM is dirty, so one line joins the
    // earlier two.
    m->save_nvram(dir / "gone");
    EXPECT_EQ(g_lines.size(), 3u);
}

// A ".tmp" whose write fails (here: past the process's file size limit)
// never replaces the good file.
TEST_F(BoardNvram, FailedWriteNeverRenamesTheTemporaryFile) {
    write(dir / "eeprom.bin", std::vector<uint8_t>(128, 0xAA));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past the size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error instead.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit drops, because an unprivileged process can't raise a lowered hard limit
    // again. At 64 bytes, both the 128-byte EEPROM and the 100-byte buffer are too long.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    m->eeprom.dirty = true;
    m->save_nvram(dir);
    const std::vector<uint8_t> big(100, 1);
    // Results are kept in locals and checked after the limit is lifted, since it applies to every
    // file this process writes, including redirected test output.
    const korvane::WriteOutcome outcome = korvane::write_file_atomic(dir / "y.bin", std::span<const uint8_t>(big));
    const bool written = outcome.ok();
    const std::string reason = outcome.reason();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so no write can meet the default action while the limit is still
    // low.
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read(dir / "eeprom.bin"), std::vector<uint8_t>(128, 0xAA));
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin.tmp"));
    EXPECT_TRUE(m->eeprom.dirty);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "NVRAM: could not save " + (dir / "eeprom.bin").string() + ": can't write the file: File too large");
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(dir / "y.bin"));
    EXPECT_FALSE(fs::exists(dir / "y.bin.tmp"));
    EXPECT_EQ(reason, "can't write the file: File too large");
}

// A ".tmp" planted as a link (or left over) is removed, not written through.
TEST_F(BoardNvram, TemporaryFileIsCreatedAfreshNeverThroughALink) {
    // The link's target holds 5 bytes; a save written through the link would replace them with
    // 128.
    write(dir / "victim", std::vector<uint8_t>(5, 0x11));
    std::error_code ec;
    fs::create_symlink(dir / "victim", dir / "eeprom.bin.tmp", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_symlink(dir / "nowhere", dir / "battery.bin.tmp", ec);  // dangling: O_CREAT would follow it
    ASSERT_FALSE(ec) << ec.message();
    m->eeprom.dirty = true;
    m->battery_dirty = true;
    m->save_nvram(dir);
    // The message is evaluated only on failure, when the list has a first element, so the index is
    // valid.
    EXPECT_TRUE(g_lines.empty()) << g_lines[0];
    EXPECT_EQ(read(dir / "victim"), std::vector<uint8_t>(5, 0x11));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(read(dir / "eeprom.bin").size(), 128u);
    EXPECT_EQ(read(dir / "battery.bin").size(), 16384u);
    EXPECT_FALSE(fs::is_symlink(dir / "eeprom.bin"));
    // symlink_status looks at the name itself, so a leftover link would count even if its target
    // were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "eeprom.bin.tmp")));
    EXPECT_FALSE(m->eeprom.dirty);

    // A folder under the old fixed temporary name no longer stops the save.
    fs::create_directories(dir / "battery.bin.tmp" / "x");
    // The folder contains "x", so neither unlink nor rmdir could free that name.
    m->battery_dirty = true;
    m->save_nvram(dir);
    EXPECT_TRUE(g_lines.empty()) << g_lines[0];
    EXPECT_FALSE(dirty_battery());
}

TEST_F(BoardNvram, FifoInPlaceOfAFileDoesNotBlockTheLoad) {
    ASSERT_EQ(::mkfifo((dir / "eeprom.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "battery.bin").c_str(), 0600), 0);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Opening a FIFO for reading normally waits for a writer. On its own thread, a blocked load
    // becomes a failure after ten seconds instead of a hang.
    std::thread loader([&] {
        m->load_nvram(dir);
        done.set_value();
    });
    const bool in_time = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!in_time) {
        // Let a blocked open go so the test can end.
        for (const char* name : {"eeprom.bin", "battery.bin"}) {
            // A writer's open releases a reader waiting in its own open. O_NONBLOCK makes this
            // call fail at once when nobody is reading, rather than block the test too.
            const int fd = ::open((dir / name).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    // Joined before the assertion, because leaving the test with a joinable thread would terminate
    // the process. It also makes g_lines, filled by the loader, ready to read here.
    loader.join();
    ASSERT_TRUE(in_time) << "load_nvram blocked on a FIFO";
    EXPECT_EQ(m->eeprom.words[0], 0x0001);  // the factory image stays
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "NVRAM: ignored " + (dir / "eeprom.bin").string() + ": not a regular file");
    EXPECT_EQ(g_lines[1], "NVRAM: ignored " + (dir / "battery.bin").string() + ": not a regular file");
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin.bad"));  // no data in it to keep

    m->eeprom.dirty = true;
    m->save_nvram(dir);
    // The FIFO's name now belongs to a regular file; writing into the FIFO would have left it a
    // FIFO.
    EXPECT_TRUE(fs::is_regular_file(dir / "eeprom.bin"));
    EXPECT_EQ(read(dir / "eeprom.bin").size(), 128u);
}

// A present file the board cannot use is logged and moved aside before the
// first save could write over it; a taken ".bad" name is never replaced.
TEST_F(BoardNvram, UnusableFilesAreLoggedAndMovedAside) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // With 2, ".bad" and ".bad.1" exist, so the next free name is ".bad.2".
        int taken;  // ".bad" names already in use
        const char* moved_to;
        std::string log;
    };
    const Case cases[] = {
        {"eeprom.bin", std::vector<uint8_t>(127, 0x42), 0, "eeprom.bin.bad",
         "NVRAM: ignored " + (dir / "eeprom.bin").string() + " (only 127 of 128 bytes); moved it to eeprom.bin.bad"},
        {"battery.bin", std::vector<uint8_t>(100, 0x42), 0, "battery.bin.bad",
         "NVRAM: ignored " + (dir / "battery.bin").string() + " (only 100 of 16384 bytes); moved it to battery.bin.bad"},
        {"battery.bin", {}, 2, "battery.bin.bad.2",
         "NVRAM: ignored " + (dir / "battery.bin").string() + " (only 0 of 16384 bytes); moved it to battery.bin.bad.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        // Each case starts from an empty folder and log, since it expects exactly one line and its
        // own set of taken names.
        fs::remove_all(dir);
        fs::create_directories(dir);
        g_lines.clear();
        for (int n = 0; n < c.taken; ++n)
            write(dir / (std::string(c.name) + (n ? ".bad." + std::to_string(n) : ".bad")), {9});
        write(dir / c.name, c.bytes);
        // A new board per case, so nothing remembered about an earlier unusable file carries over.
        auto board = make_board(Romset::blank(GameVersion::Rev4));
        board->load_nvram(dir);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], c.log);
        EXPECT_EQ(read(dir / c.moved_to), c.bytes);
        EXPECT_FALSE(fs::exists(dir / c.name));
        if (c.taken) {
            EXPECT_EQ(read(dir / (std::string(c.name) + ".bad")), std::vector<uint8_t>{9});
        }
    }
}

// A regular file whose read fails: this process's memory at address 0,
// through a link (reading works for root too, unlike a file without rights).
TEST_F(BoardNvram, UnreadableFileIsMovedAside) {
    if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    std::error_code ec;
    fs::create_symlink("/proc/self/mem", dir / "eeprom.bin", ec);
    ASSERT_FALSE(ec) << ec.message();
    m->load_nvram(dir);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0],
              "NVRAM: ignored " + (dir / "eeprom.bin").string() + " (can't read the file: Input/output error); moved it to eeprom.bin.bad");
    // The link itself was renamed, not what it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "eeprom.bin.bad"));
    EXPECT_EQ(m->eeprom.words[0], 0x0001);
}

TEST_F(BoardNvram, FileThatCannotBeMovedAsideIsNotSavedOver) {
    // Takes all ten names: ".bad" and ".bad.1" to ".bad.9".
    for (int n = 0; n < 10; ++n) write(dir / ("eeprom.bin.bad" + (n ? "." + std::to_string(n) : std::string())), {});
    write(dir / "eeprom.bin", std::vector<uint8_t>(50, 0x42));
    m->load_nvram(dir);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0],
              "NVRAM: ignored " + (dir / "eeprom.bin").string() + " (only 50 of 128 bytes); could not move it aside (no free \".bad\" name), "
              "so it is kept as it is");
    m->eeprom.dirty = true;
    // A save first tries again to move the unusable file. While that fails, nothing is written and
    // the flag stays set.
    m->save_nvram(dir);
    m->save_nvram(dir);
    EXPECT_EQ(read(dir / "eeprom.bin"), std::vector<uint8_t>(50, 0x42));
    EXPECT_TRUE(m->eeprom.dirty);
    ASSERT_EQ(g_lines.size(), 2u);  // once, not once per attempt
    EXPECT_EQ(g_lines[1],
              "NVRAM: could not save " + (dir / "eeprom.bin").string() + ": can't move the unusable file aside: no free \".bad\" name");

    // Freeing the last name lets the next save move the 50 bytes there and then write the full
    // 128.
    fs::remove(dir / "eeprom.bin.bad.9");
    m->save_nvram(dir);
    EXPECT_FALSE(m->eeprom.dirty);
    EXPECT_EQ(read(dir / "eeprom.bin.bad.9"), std::vector<uint8_t>(50, 0x42));
    EXPECT_EQ(read(dir / "eeprom.bin").size(), 128u);
}

TEST_F(BoardNvram, FailedRenameKeepsTheFlagAndLeavesNoTemporaryFile) {
    // A file can't be renamed over a folder, so the save fails at its last step, after the
    // temporary file has been written.
    fs::create_directories(dir / "battery.bin" / "in-the-way");
    m->battery_dirty = true;
    m->save_nvram(dir);
    EXPECT_TRUE(dirty_battery());
    EXPECT_FALSE(fs::exists(dir / "battery.bin.tmp"));
    ASSERT_EQ(g_lines.size(), 1u);
    // The rename's own error, not the state after cleaning up.
    EXPECT_EQ(g_lines[0], "NVRAM: could not save " + (dir / "battery.bin").string() + ": can't replace the file: Is a directory");

    fs::remove_all(dir / "battery.bin");
    m->save_nvram(dir);
    EXPECT_FALSE(dirty_battery());
    EXPECT_EQ(read(dir / "battery.bin").size(), 16384u);
}

TEST_F(BoardNvram, ReadFileWantsTheWholeCount) {
    write(dir / "f", std::vector<uint8_t>(10, 3));
    // Sized for the largest request below, 11 bytes.
    uint8_t buffer[11] = {};
    std::string reason;
    EXPECT_EQ(read_file(dir / "f", buffer, 10), ReadStatus::Ok);
    // Asking for less than the file holds is fine; only a shortfall, as with 11 of 10, makes it
    // unusable.
    EXPECT_EQ(read_file(dir / "f", buffer, 9), ReadStatus::Ok);
    EXPECT_EQ(read_file(dir / "f", buffer, 11, &reason), ReadStatus::Unusable);
    EXPECT_EQ(reason, "only 10 of 11 bytes");
    EXPECT_EQ(read_file(dir / "none", buffer, 1), ReadStatus::Missing);
    // A missing parent folder counts as a missing file, not as an error.
    EXPECT_EQ(read_file(dir / "none" / "f", buffer, 1), ReadStatus::Missing);
    EXPECT_EQ(read_file(dir, buffer, 1, &reason), ReadStatus::NotRegular);  // a folder is no file
    EXPECT_EQ(reason, "not a regular file");
}

TEST_F(BoardNvram, LoadBatteryCopiesWhatFits) {
    std::vector<uint8_t> big(20000, 9);
    // Only the first 16384 of the 20000 bytes are taken.
    m->load_battery(big.data(), big.size());
    EXPECT_EQ(m->battery_ram, std::vector<uint8_t>(16384, 9));
    const uint8_t two[2] = {1, 2};
    // A short block overwrites just its own length, so byte 2 keeps the 9 from before.
    m->load_battery(two, 2);
    EXPECT_EQ(m->battery_ram[1], 2);
    EXPECT_EQ(m->battery_ram[2], 9);
}

}  // namespace
}  // namespace korvane::leland::test
