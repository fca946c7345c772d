// Test mode: no launcher, every message written in words to standard error
// and a log file.
#include "achievements/qs_achievements.h"
#include "tests/achievements/fake_launcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane::test {
namespace {

// Gives an empty string when the file can't be opened, so a log that was not written shows up as a
// mismatch with the expected text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The memory behind read_ram, 128 KiB. It outlives each test, so SetUp has to zero it again.
uint8_t g_ram[0x20000];

// Copies what lies inside g_ram and returns that count: four bytes asked for at 0x1FFFE give 2.
// The address check has to come first, as the subtraction below it would wrap for an address past
// the end.
uint32_t read_ram(uint32_t address, uint8_t* out, uint32_t length, void*) {
    if (address >= sizeof g_ram) return 0;
    uint32_t n = std::min<uint32_t>(length, sizeof g_ram - address);
    std::copy_n(g_ram + address, n, out);
    return n;
}

class QsTestMode : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ways of naming a launcher session are cleared, the variable and the call.
        // QS_ACH_TEST is left to each test, since its value is what they vary.
        unsetenv("QS_SESSION");
        qs_ach_set_session("");
        std::fill(std::begin(g_ram), std::end(g_ram), 0);
        log = dir.file("test.log");
        setenv("QS_ACH_TEST_LOG", log.c_str(), 1);
    }
    void TearDown() override {
        // The tests have already shut down by themselves when this runs, so the call must be
        // harmless with nothing started.
        qs_ach_shutdown();
        unsetenv("QS_ACH_TEST");
        unsetenv("QS_ACH_TEST_LOG");
    }
    TempDir dir;
    std::string log;
};

// "0" and the empty string leave test mode off. "1" turns it on without a list, and another value
// is taken as the path of a list: "00" turns it on too, but no such file exists, hence the PROBLEM
// line.
TEST_F(QsTestMode, SwitchValues) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"0", false}, {"", false}, {"00", true}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The off cases check that no log exists, so one from an earlier case must not linger.
        std::filesystem::remove(log);
        setenv("QS_ACH_TEST", c.value, 1);
        // The result is false with test mode on as well, so it can't be used to tell whether
        // messages are being logged.
        EXPECT_FALSE(qs_ach_init("snes", read_ram, nullptr));
        qs_ach_event("lap_done");
        qs_ach_shutdown();
        if (!c.on) {
            EXPECT_FALSE(std::filesystem::exists(log));
            continue;
        }
        std::string expected = "Test Mode: no launcher, every unlock is written here (console \"snes\", reads memory)\n";
        if (std::string(c.value) != "1")
            expected += "PROBLEM: couldn't read the list at 00 (missing, or not valid JSON)\n";
        expected += "Event \"lap_done\"\nTest Mode: game closed\n";
        EXPECT_EQ(read_file(log), expected);
    }
}

TEST_F(QsTestMode, DefaultLogIsInTheWorkingFolder) {
    unsetenv("QS_ACH_TEST_LOG");
    setenv("QS_ACH_TEST", "1", 1);
    // The working folder belongs to the whole process. It is put back before the log is checked,
    // so that later tests don't run from the temporary folder.
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    qs_ach_init("", nullptr, nullptr);
    qs_ach_shutdown();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("qs_achievements_test.log")),
              "Test Mode: no launcher, every unlock is written here (console \"\", no memory reader)\n"
              "Test Mode: game closed\n");
}

// A whole session against the list fixture; the log must match word for word.
TEST_F(QsTestMode, LogOfASessionEqualsTheFixture) {
    const std::string data = std::string(KORVANE_SOURCE_DIR) + "/tests/achievements/data/";
    setenv("QS_ACH_TEST", (data + "test_list.json").c_str(), 1);
    std::vector<uint32_t> unlocked;
    // A lambda without captures converts to the plain function pointer the call takes, so the
    // vector travels through the user pointer.
    qs_ach_on_unlock([](uint32_t id, void* u) { static_cast<std::vector<uint32_t>*>(u)->push_back(id); }, &unlocked);
    EXPECT_FALSE(qs_ach_init("snes", read_ram, nullptr));
    qs_ach_event("lap_done");
    qs_ach_event_earlier("lap_done");
    // Two letters are swapped on purpose; the fixture log holds what is written for such a name.
    qs_ach_event("lap_dnoe");
    qs_ach_frame();
    g_ram[0x11] = 2;
    qs_ach_frame();
    g_ram[0x10] = 3;
    qs_ach_frame();
    g_ram[0x20] = 1;
    qs_ach_frame();
    // Writes made between two frames are seen together: 0x20 falls in the same frame in which 0x21
    // rises.
    g_ram[0x20] = 0;
    g_ram[0x21] = 1;
    qs_ach_frame();
    g_ram[0x21] = 0;
    qs_ach_frame();
    g_ram[0x20] = 1;
    qs_ach_frame();
    g_ram[0x20] = 0;
    g_ram[0x22] = 1;
    g_ram[0x23] = 9;
    qs_ach_frame();
    qs_ach_lboard(3, -40);
    qs_ach_presence("Menu");
    qs_ach_save_loaded();
    qs_ach_casual("rewind");
    qs_ach_native(9);
    qs_ach_native_earlier(10);
    qs_ach_native_define(1, "Own", "The game's own", 10);
    for (int i = 0; i < 300; i++) qs_ach_frame();
    qs_ach_shutdown();
    // The callback still holds the address of the local vector, so it is removed before the test
    // returns.
    qs_ach_on_unlock(nullptr, nullptr);
    EXPECT_EQ(read_file(log), read_file(data + "test_mode.log"));
    // The 9 comes from qs_ach_native; the 10 given to qs_ach_native_earlier must not reach the
    // callback.
    EXPECT_EQ(unlocked, (std::vector<uint32_t>{102, 9}));
}

TEST_F(QsTestMode, ListsThatCannotBeRead) {
    const std::string too_big = dir.file("big.json");
    const std::string just_fits = dir.file("fits.json");
    const std::string empty = dir.file("empty.json");
    const std::string invalid = dir.file("invalid.json");
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    std::string list = R"({"achievements":[{"id":1,"trigger":"0xH0001=1"}]})";
    // The size limit from both sides: exactly 4 MiB (4194304 bytes) is refused, one byte less is
    // read. Spaces after the closing brace keep the JSON valid, so size alone decides.
    write(too_big, list + std::string(4194304 - list.size(), ' '));
    write(just_fits, list + std::string(4194303 - list.size(), ' '));
    write(empty, "");
    write(invalid, R"({"achievements":[)");
    struct Case {
        std::string path;
        bool reads;
    } cases[] = {{dir.file("missing.json"), false}, {invalid, false}, {empty, false},
                 {too_big, false},                  {just_fits, true}, {dir.path(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("QS_ACH_TEST", c.path.c_str(), 1);
        qs_ach_init("snes", read_ram, nullptr);
        qs_ach_shutdown();
        // Each round reads the log from its top without removing it, so the test also relies on
        // every start beginning a new log. The first line is the greeting, the second tells how
        // the list fared.
        std::istringstream lines(read_file(log));
        std::string first, second;
        std::getline(lines, first);
        std::getline(lines, second);
        EXPECT_EQ(second, c.reads ? "List: 1 achievements, memory rules running: 1, leaderboards: 0"
                                  : "PROBLEM: couldn't read the list at " + c.path + " (missing, or not valid JSON)");
    }
}

}  // namespace
}  // namespace korvane::test
