// The NVRAM files "eeprom.bin" and "battery.bin" in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board_fixture.h"

namespace korvane::leland::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_lines;
void capture(void*, const char* line) { g_lines.emplace_back(line); }

struct BoardNvram : ::testing::Test {
    fs::path dir;
    std::unique_ptr<KorvaneMachine> m;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("korvane-board-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        Romset rs = Romset::blank(GameVersion::Rev4);
        for (int i = 0; i < 128; ++i) rs.region(Region::Eeprom)[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        m = make_board(rs);
        g_lines.clear();
        set_board_log({capture, nullptr});
    }
    void TearDown() override {
        set_board_log({});
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
    bool dirty_battery() const { return m->inputs[KorvaneMachine::kBatteryDirty] != 0; }
};

TEST_F(BoardNvram, LongFilesLoadTheirFirstBytesAndShortOnesAreIgnored) {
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

    auto fresh = make_board(Romset::blank(GameVersion::Rev4));
    write(dir / "eeprom.bin", std::vector<uint8_t>(127, 0xFF));
    write(dir / "battery.bin", std::vector<uint8_t>(100, 0xFF));
    fresh->battery_ram[0] = 7;
    fresh->inputs[KorvaneMachine::kBatteryDirty] = 1;
    fresh->eeprom.dirty = true;
    fresh->load_nvram(dir);
    EXPECT_EQ(fresh->eeprom.words[0], 0);
    EXPECT_EQ(fresh->battery_ram[0], 7);
    EXPECT_EQ(fresh->battery_ram[1], 0);
    EXPECT_FALSE(fresh->eeprom.dirty);  // cleared whether or not a file was read
    EXPECT_EQ(fresh->inputs[KorvaneMachine::kBatteryDirty], 0);
}

TEST_F(BoardNvram, MissingFilesKeepTheFactoryImage) {
    m->load_nvram(dir / "nowhere");
    EXPECT_EQ(m->eeprom.words[0], 0x0001);
    EXPECT_EQ(m->eeprom.words[63], 0x7E7F);
}

TEST_F(BoardNvram, SavesOnlyDirtyMemoriesAndReplacesAtomically) {
    m->save_nvram(dir);
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin"));
    EXPECT_FALSE(fs::exists(dir / "battery.bin"));

    write(dir / "battery.bin", std::vector<uint8_t>(16384, 0xEE));
    m->battery_ram[3] = 0x33;
    m->inputs[KorvaneMachine::kBatteryDirty] = 1;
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
    ASSERT_TRUE(m->load_state(state.data(), state.size()));
    m->save_nvram(dir);
    const std::vector<uint8_t> eeprom = read(dir / "eeprom.bin");
    ASSERT_EQ(eeprom.size(), 128u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(eeprom[static_cast<size_t>(i)], i);
    EXPECT_EQ(read(dir / "battery.bin").size(), 16384u);
    EXPECT_FALSE(m->eeprom.dirty);
    EXPECT_FALSE(dirty_battery());
}

TEST_F(BoardNvram, FailedSaveKeepsTheFlagLogsOnceAndIsRetried) {
    const fs::path missing = dir / "not-yet";
    m->eeprom.dirty = true;
    m->inputs[KorvaneMachine::kBatteryDirty] = 1;
    m->save_nvram(missing);
    m->save_nvram(missing);
    EXPECT_TRUE(m->eeprom.dirty);
    EXPECT_TRUE(dirty_battery());
    ASSERT_EQ(g_lines.size(), 2u);  // one line per file, not one per attempt
    EXPECT_EQ(g_lines[0].rfind("NVRAM: could not save eeprom.bin: ", 0), 0u) << g_lines[0];
    EXPECT_EQ(g_lines[1].rfind("NVRAM: could not save battery.bin: ", 0), 0u) << g_lines[1];

    fs::create_directories(missing);
    m->save_nvram(missing);
    EXPECT_FALSE(m->eeprom.dirty);
    EXPECT_FALSE(dirty_battery());
    EXPECT_EQ(read(missing / "eeprom.bin").size(), 128u);
    EXPECT_EQ(read(missing / "battery.bin").size(), 16384u);

    // A later failure is reported again.
    m->eeprom.dirty = true;
    m->save_nvram(dir / "gone");
    EXPECT_EQ(g_lines.size(), 3u);
}

// A ".tmp" whose write fails (here: it leads to a full device) never replaces
// the good file.
TEST_F(BoardNvram, FailedWriteNeverRenamesTheTemporaryFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    write(dir / "eeprom.bin", std::vector<uint8_t>(128, 0xAA));
    std::error_code ec;
    fs::create_symlink("/dev/full", dir / "eeprom.bin.tmp", ec);
    ASSERT_FALSE(ec) << ec.message();
    m->eeprom.dirty = true;
    m->save_nvram(dir);
    EXPECT_EQ(read(dir / "eeprom.bin"), std::vector<uint8_t>(128, 0xAA));
    EXPECT_TRUE(fs::is_regular_file(dir / "eeprom.bin"));
    EXPECT_TRUE(m->eeprom.dirty);
    ASSERT_EQ(g_lines.size(), 1u);

    std::string reason;
    fs::create_symlink("/dev/full", dir / "y.bin.tmp", ec);
    const uint8_t byte = 1;
    EXPECT_FALSE(write_file_atomic(dir / "y.bin", &byte, 1, &reason));
    EXPECT_FALSE(fs::exists(dir / "y.bin"));
    EXPECT_NE(reason.find("can't write"), std::string::npos) << reason;
}

TEST_F(BoardNvram, FailedRenameKeepsTheFlagAndLeavesNoTemporaryFile) {
    fs::create_directories(dir / "battery.bin" / "in-the-way");
    m->inputs[KorvaneMachine::kBatteryDirty] = 1;
    m->save_nvram(dir);
    EXPECT_TRUE(dirty_battery());
    EXPECT_FALSE(fs::exists(dir / "battery.bin.tmp"));
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("battery.bin"), std::string::npos);

    fs::remove_all(dir / "battery.bin");
    m->save_nvram(dir);
    EXPECT_FALSE(dirty_battery());
    EXPECT_EQ(read(dir / "battery.bin").size(), 16384u);
}

TEST_F(BoardNvram, ReadFileWantsTheWholeCount) {
    write(dir / "f", std::vector<uint8_t>(10, 3));
    uint8_t buffer[11] = {};
    EXPECT_TRUE(read_file(dir / "f", buffer, 10));
    EXPECT_TRUE(read_file(dir / "f", buffer, 9));
    EXPECT_FALSE(read_file(dir / "f", buffer, 11));
    EXPECT_FALSE(read_file(dir / "none", buffer, 1));
    EXPECT_FALSE(read_file(dir, buffer, 1));  // a folder is no file
}

TEST_F(BoardNvram, LoadBatteryCopiesWhatFits) {
    std::vector<uint8_t> big(20000, 9);
    m->load_battery(big.data(), big.size());
    EXPECT_EQ(m->battery_ram, std::vector<uint8_t>(16384, 9));
    const uint8_t two[2] = {1, 2};
    m->load_battery(two, 2);
    EXPECT_EQ(m->battery_ram[1], 2);
    EXPECT_EQ(m->battery_ram[2], 9);
}

}  // namespace
}  // namespace korvane::leland::test
