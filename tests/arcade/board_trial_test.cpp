// Time Trial hooks: the first-race patch, NVRAM put aside, parked trucks and
// states taken during a trial.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "board_fixture.h"

namespace korvane::leland::test {
namespace {

constexpr size_t kFirstRace = KorvaneMachine::kFirstRaceOffset;

std::unique_ptr<KorvaneMachine> trial_board(GameVersion v = GameVersion::Rev4) {
    Romset rs = Romset::blank(v);
    rs.region(Region::Master)[kFirstRace] = 0x23;
    for (int i = 0; i < 128; ++i) rs.region(Region::Eeprom)[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 3);
    auto m = make_board(rs);
    for (size_t i = 0; i < m->battery_ram.size(); ++i) m->battery_ram[i] = static_cast<uint8_t>(i);
    return m;
}

std::array<uint8_t, 128> image(const KorvaneMachine& m) {
    std::array<uint8_t, 128> bytes{};
    m.eeprom.save_image(bytes.data());
    return bytes;
}

TEST(BoardTrial, BeginPatchesAndBlanksEndRestores) {
    auto m = trial_board();
    const std::vector<uint8_t> battery = m->battery_ram;
    const auto eeprom = image(*m);
    ASSERT_TRUE(m->begin_trial(11));
    EXPECT_TRUE(m->trial_active());
    EXPECT_EQ(m->master_rom[kFirstRace], 11);
    EXPECT_EQ(m->saved_first_race, 0x23);
    EXPECT_EQ(m->battery_ram, std::vector<uint8_t>(16384, 0));

    // The trial writes its own records; none of it survives.
    m->battery_ram[5] = 0x55;
    m->eeprom.words[2] = 0xBEEF;
    m->end_trial();
    EXPECT_FALSE(m->trial_active());
    EXPECT_EQ(m->master_rom[kFirstRace], 0x23);
    EXPECT_EQ(m->battery_ram, battery);
    EXPECT_EQ(image(*m), eeprom);
    EXPECT_FALSE(m->eeprom.dirty);
    EXPECT_FALSE(m->battery_dirty);

    ASSERT_TRUE(m->begin_trial(0x1F));  // only the low four bits
    EXPECT_EQ(m->master_rom[kFirstRace], 0x0F);
    m->end_trial();
    EXPECT_EQ(m->master_rom[kFirstRace], 0x23);
}

// When the save before the trial failed, the changes it should have written
// are still owed to the files after the trial.
TEST(BoardTrial, UnsavedChangesStayOwedAcrossATrial) {
    auto m = trial_board();
    m->eeprom.dirty = true;
    m->battery_dirty = true;
    ASSERT_TRUE(m->begin_trial(2));
    m->end_trial();
    EXPECT_TRUE(m->eeprom.dirty);
    EXPECT_TRUE(m->battery_dirty);
}

TEST(BoardTrial, SecondBeginIsRefusedAndChangesNothing) {
    auto m = trial_board();
    const std::vector<uint8_t> battery = m->battery_ram;
    ASSERT_TRUE(m->begin_trial(3));
    EXPECT_FALSE(m->begin_trial(5));
    EXPECT_EQ(m->master_rom[kFirstRace], 3);
    EXPECT_EQ(m->trial_battery, battery);
    m->end_trial();
    EXPECT_EQ(m->battery_ram, battery);
}

TEST(BoardTrial, OnlyRevisionFourIsSupported) {
    for (GameVersion v : {GameVersion::Rev3, GameVersion::MileKit, GameVersion::MileKit2P}) {
        auto m = trial_board(v);
        const std::vector<uint8_t> battery = m->battery_ram;
        const auto eeprom = image(*m);
        EXPECT_FALSE(m->begin_trial(2));
        EXPECT_FALSE(m->set_first_race(2));
        EXPECT_FALSE(m->trial_active());
        EXPECT_EQ(m->master_rom[kFirstRace], 0x23);
        EXPECT_EQ(m->battery_ram, battery);
        EXPECT_EQ(image(*m), eeprom);
        EXPECT_EQ(m->saved_first_race, -1);
    }
}

TEST(BoardTrial, EndWithoutTrialAndFirstRaceEdges) {
    auto m = trial_board();
    m->master_rom[kFirstRace] = 0x44;
    m->battery_ram[0] = 0x99;
    m->end_trial();
    EXPECT_EQ(m->master_rom[kFirstRace], 0x44);
    EXPECT_EQ(m->battery_ram[0], 0x99);
    EXPECT_EQ(m->saved_first_race, -1);

    ASSERT_TRUE(m->set_first_race(-1));  // saves the current value, writes it back
    EXPECT_EQ(m->saved_first_race, 0x44);
    EXPECT_EQ(m->master_rom[kFirstRace], 0x44);
    ASSERT_TRUE(m->set_first_race(6));
    EXPECT_EQ(m->master_rom[kFirstRace], 6);
    EXPECT_EQ(m->saved_first_race, 0x44);  // saved once
    ASSERT_TRUE(m->set_first_race(-1));
    EXPECT_EQ(m->master_rom[kFirstRace], 0x44);
}

void put_truck(KorvaneMachine& m, int truck, uint16_t state) {
    const size_t base = 0x100u * static_cast<size_t>(truck);
    m.master_ram[base + 0x10E] = static_cast<uint8_t>(state);
    m.master_ram[base + 0x10F] = static_cast<uint8_t>(state >> 8);
    m.master_ram[base + 0x118] = 0x11;
}
uint16_t truck_state(const KorvaneMachine& m, int truck) {
    const size_t base = 0x100u * static_cast<size_t>(truck);
    return static_cast<uint16_t>(m.master_ram[base + 0x10E] | m.master_ram[base + 0x10F] << 8);
}

TEST(BoardTrial, ParkingComputerTrucks) {
    auto m = trial_board();
    put_truck(*m, 0, 0x515F);  // the player: never touched
    put_truck(*m, 1, 0x515F);
    put_truck(*m, 2, 0x521D);
    put_truck(*m, 3, 0x1234);  // still loading
    EXPECT_FALSE(m->park_computer_trucks(false));
    EXPECT_FALSE(m->park_computer_trucks(false));
    EXPECT_EQ(truck_state(*m, 0), 0x515F);
    EXPECT_EQ(truck_state(*m, 1), 0x0328);
    EXPECT_EQ(truck_state(*m, 2), 0x0328);
    uint32_t value;
    std::memcpy(&value, &m->master_ram[0x100 + 0x114], 4);
    EXPECT_EQ(value, 0x7F007F00u);
    EXPECT_EQ(m->master_ram[0x100 + 0x118], 0);
    EXPECT_EQ(truck_state(*m, 3), 0x1234);
    EXPECT_TRUE(m->park_computer_trucks(true));  // the rival may keep racing

    // An already parked truck counts without being written again.
    put_truck(*m, 3, 0x521D);
    m->master_ram[0x200 + 0x118] = 0x77;
    EXPECT_TRUE(m->park_computer_trucks(false));
    EXPECT_EQ(m->master_ram[0x200 + 0x118], 0x77);
    EXPECT_EQ(truck_state(*m, 3), 0x0328);
}

TEST(BoardTrial, NvramIsUntouchedDuringATrial) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("korvane-trial-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto m = trial_board();
    ASSERT_TRUE(m->begin_trial(1));
    m->eeprom.dirty = true;
    m->battery_dirty = true;
    m->save_nvram(dir);
    EXPECT_FALSE(fs::exists(dir / "eeprom.bin"));
    EXPECT_FALSE(fs::exists(dir / "battery.bin"));
    EXPECT_TRUE(m->eeprom.dirty);
    EXPECT_TRUE(m->battery_dirty);
    m->end_trial();
    m->save_nvram(dir);  // the restored contents equal the files: nothing to write
    EXPECT_FALSE(fs::exists(dir / "battery.bin"));
    fs::remove_all(dir);
}

// A state taken during a trial holds the blanked battery RAM. Loaded outside
// a trial it could later be written over the player's "battery.bin", so it
// is refused there; within a trial (restarting a run) it loads.
TEST(BoardTrial, StatesTakenDuringATrialStayInTrials) {
    auto m = trial_board();
    std::vector<uint8_t> normal;
    m->save_state(normal);
    uint32_t word;
    std::memcpy(&word, normal.data() + 4, 4);
    EXPECT_EQ(word, 2u);

    ASSERT_TRUE(m->begin_trial(4));
    m->reset();
    m->run_frame(MachineInputs{});
    std::vector<uint8_t> start_line;
    m->save_state(start_line);
    std::memcpy(&word, start_line.data() + 4, 4);
    EXPECT_EQ(word, KorvaneMachine::kStateVersion | KorvaneMachine::kStateTrialFlag);
    EXPECT_EQ(start_line.size(), normal.size());
    m->run_frame(MachineInputs{});
    EXPECT_TRUE(m->load_state(start_line.data(), start_line.size()));  // restart the run
    EXPECT_TRUE(m->load_state(normal.data(), normal.size()));

    m->end_trial();
    const std::vector<uint8_t> battery = m->battery_ram;
    std::vector<uint8_t> before;
    m->save_state(before);
    m->battery_dirty = false;
    EXPECT_FALSE(m->load_state(start_line.data(), start_line.size()));
    std::vector<uint8_t> after;
    m->save_state(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(m->battery_ram, battery);
    EXPECT_FALSE(m->battery_dirty);
}

void finish_truck(KorvaneMachine& m, int truck, uint8_t human, uint8_t place, uint16_t race) {
    const size_t base = 0x100u * static_cast<size_t>(truck);
    m.master_ram[base + 0x176] = human;
    m.master_ram[base + 0x174] = place;
    m.master_ram[base + 0x172] = static_cast<uint8_t>(race);
    m.master_ram[base + 0x173] = static_cast<uint8_t>(race >> 8);
}

TEST(BoardTrial, FinishTimeIsThePlayersRaceValueOnceAPlaceShows) {
    Romset rs = Romset::blank(GameVersion::Rev4);
    rs.region(Region::Master)[0] = 0x76;  // HALT: the game leaves its RAM alone
    auto m = make_board(rs);
    finish_truck(*m, 0, 1, 1, 0x0456);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0);  // not in a trial

    ASSERT_TRUE(m->begin_trial(2));
    m->reset();
    finish_truck(*m, 0, 1, 0, 0x0123);  // racing
    finish_truck(*m, 1, 0, 1, 0x0111);  // a computer truck finished first
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0);
    finish_truck(*m, 0, 1, 2, 0x0000);  // a place, but no time yet
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0);
    finish_truck(*m, 0, 1, 2, 0x0789);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0x0789);
    finish_truck(*m, 0, 1, 2, 0x0999);  // latched: later values do not move it
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0x0789);

    // A place outside 1-4 is no finish; another player's truck counts too.
    finish_truck(*m, 0, 1, 5, 0x0321);
    m->trial_finish_time = 0;  // the shell starts a new run
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0);
    finish_truck(*m, 2, 1, 3, 0x0654);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0x0654);

    // A loaded state decides afresh from its own RAM.
    finish_truck(*m, 2, 1, 0, 0x0654);
    std::vector<uint8_t> racing;
    m->save_state(racing);
    finish_truck(*m, 2, 1, 3, 0x0654);
    ASSERT_TRUE(m->load_state(racing.data(), racing.size()));
    EXPECT_EQ(m->trial_finish_time, 0);
    m->run_frame(MachineInputs{});
    EXPECT_EQ(m->trial_finish_time, 0);

    finish_truck(*m, 0, 1, 1, 0x0100);
    m->run_frame(MachineInputs{});
    ASSERT_EQ(m->trial_finish_time, 0x0100);
    m->end_trial();
    EXPECT_EQ(m->trial_finish_time, 0);
}

}  // namespace
}  // namespace korvane::leland::test
