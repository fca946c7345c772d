// The arcade edition's machine: a Leland main board with two Z80s, video RAM,
// battery RAM, the AY-8910 port chip, the 93C46 EEPROM, two scanline DACs and
// the 80186 sound board.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arcade/ay8910.h"
#include "arcade/eeprom_93c46.h"
#include "arcade/leland_sound.h"
#include "arcade/romset.h"
#include "audio/mixer.h"
#include "cpu/z80.h"
#include "machine/frame_buffer.h"
#include "machine/machine.h"
#include "machine/state_io.h"
#include "recomp/runtime_fwd.h"

namespace korvane {

// BGR233 palette byte to 0x00RRGGBB.
uint32_t bgr233_to_xrgb(uint8_t v);

namespace leland {

// Where the board's few log lines go. The shell routes them into its log;
// without a sink they go to standard error.
struct BoardLog {
    void (*fn)(void* context, const char* line) = nullptr;
    void* context = nullptr;
};
void set_board_log(BoardLog sink);
void board_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whole-file helpers of the NVRAM files.
enum class ReadStatus {
    Ok,
    Missing,
    NotRegular,  // a folder, FIFO or device: never opened for blocking reads
    Unusable,    // a regular file that could not be read or is shorter than n
};
// Reads the first n bytes of a regular file (a longer file is fine); reason
// gets a short text for NotRegular and Unusable.
ReadStatus read_file(const std::filesystem::path& path, uint8_t* buffer, size_t n,
                     std::string* reason = nullptr);

class KorvaneMachine final : public Machine {
public:
    static constexpr uint32_t kBankList[8] = {0x2000,  0x2000,  0x10000, 0x18000,
                                              0x20000, 0x28000, 0x30000, 0x38000};
    static constexpr int kLines = 256;
    static constexpr int kVisibleLines = 240;
    static constexpr uint64_t kMasterClockHz = 14318181;
    static constexpr uint64_t kCpuHz = 6000000;
    static constexpr uint64_t kLineClocks = 848;
    static constexpr uint32_t kStateMagic = 0x5453564B;  // "KVST"
    static constexpr uint32_t kStateVersion = 2;
    // Set in the version word of a state saved during a Time Trial: such a
    // state carries the trial's blanked battery RAM and may only be loaded
    // while a trial runs. Readers that know only versions 1 and 2 refuse it.
    static constexpr uint32_t kStateTrialFlag = 0x00010000;
    static constexpr size_t kHeaderSize = 12;
    static constexpr uint32_t kFirstRaceOffset = 0x54CA;

    KorvaneMachine(const Romset& romset, std::unique_ptr<SoundBoard> sound = nullptr);
    ~KorvaneMachine() override;
    KorvaneMachine(const KorvaneMachine&) = delete;
    KorvaneMachine& operator=(const KorvaneMachine&) = delete;

    void reset();
    recomp::CpuLayout code_layout(int cpu) const;

    // Machine
    const char* name() const override;
    void run_frame(const MachineInputs& inputs) override;
    const FrameBuffer& frame() const override { return frame_; }
    int64_t frame_number() const override { return frame_count; }
    void load_nvram(const std::filesystem::path& folder) override;
    void save_nvram(const std::filesystem::path& folder) override;
    void drain_audio(std::vector<float>& samples) override;
    void record_tiles(bool on) override;
    bool save_state(std::vector<uint8_t>& out) override;
    // The same, listing where every field lies (tests and tools).
    bool save_state(std::vector<uint8_t>& out, std::vector<StateField>* layout);
    bool load_state(const uint8_t* data, size_t size) override;
    uint64_t sync_hash() const override;

    // Frame loop pieces.
    void run_cpus(uint64_t target);
    void catch_up_slave(uint64_t limit);
    void begin_line(int line);
    void render_line(int y);
    void build_spans();
    void snapshot_palette();

    // Save state pieces.
    void serialize(StateIO& io);
    void rebuild_maps();
    void load_battery(const uint8_t* data, size_t size);
    uint32_t state_identity() const;

    // Time Trial hooks.
    bool set_first_race(int value);
    bool begin_trial(int value);
    void end_trial();
    bool park_computer_trucks(bool keep_rival);
    bool trial_active() const { return trial; }
    // Latches trial_finish_time at the end of a frame of a trial.
    void note_trial_finish();
    // The first-race byte differs from its unpatched value: compiled master
    // code built from the unpatched ROM must not run meanwhile.
    bool rom_patched() const;

    // Bus and port handlers.
    uint8_t master_read(uint16_t addr);
    void master_write(uint16_t addr, uint8_t value);
    uint8_t slave_read(uint16_t addr);
    void slave_write(uint16_t addr, uint8_t value);
    uint8_t master_in(uint16_t port);
    void master_out(uint16_t port, uint8_t value);
    uint8_t slave_in(uint16_t port);
    void slave_out(uint16_t port, uint8_t value);
    uint8_t input_r(int t);
    void output_w(int t, uint8_t value);
    void sound_port_w(uint8_t value);
    uint8_t dial_value(int d, uint8_t counter);
    void analog_select_w(uint8_t value);
    void update_master_bank();
    void set_slave_bank(uint8_t bank);
    void update_palette_view();

    struct VideoUnit {
        uint16_t address = 0;
        uint8_t latch[2] = {0, 0};
        uint8_t address_top = 0;
    };
    void video_addr_w(VideoUnit& unit, uint16_t addr, uint8_t value);
    uint8_t vram_port_r(VideoUnit& unit, uint8_t port);
    void vram_port_w(VideoUnit& unit, uint8_t port, uint8_t value, bool transparent);

    // Board state. The shell reads master_ram after frames and installs the
    // runtimes between frames.
    std::vector<uint8_t> master_rom;
    std::vector<uint8_t> slave_rom;
    std::vector<uint8_t> tilemap_rom;
    std::vector<uint8_t> tile_pixels;  // always at least 4,096 tiles, so every tile number is safe
    std::shared_ptr<const TileSet> tile_set;
    std::array<uint16_t, kVisibleLines> line_scroll_x{};
    std::array<uint16_t, kVisibleLines> line_scroll_y{};
    std::array<uint8_t, kVisibleLines> line_bank{};
    std::array<uint8_t, 4096> master_ram{};
    std::array<uint8_t, 4096> slave_ram{};
    std::array<uint8_t, 1024> palette_ram{};
    std::vector<uint8_t> battery_ram;
    std::vector<uint8_t> video_ram;
    std::array<uint8_t, 256> open_page{};
    std::array<uint8_t, 256> sink_page{};
    z80::Bus master_bus{};
    z80::Bus slave_bus{};
    z80::Cpu master_cpu{};
    z80::Cpu slave_cpu{};
    recomp::Runtime* master_runtime = nullptr;
    recomp::Runtime* slave_runtime = nullptr;
    Eeprom93C46 eeprom{};
    Ay8910 ay{};
    audio::Mixer mixer{};
    int dac_source[2] = {0, 0};
    std::unique_ptr<SoundBoard> sound_board;
    GameVersion version{};
    bool mile_kit = false;
    bool two_players = false;

    uint8_t master_bank = 0;
    uint8_t slave_bank = 0;
    uint8_t analog_control = 0;
    uint8_t sound_port_bits = 0;
    uint8_t sound_port = 0;
    uint8_t gfx_bank = 0;
    uint8_t dac_disable = 0;
    uint8_t analog_value = 0;
    uint8_t palette_view = 0;
    uint16_t scroll_x = 0;
    uint16_t scroll_y = 0;
    VideoUnit master_video{};
    VideoUnit slave_video{};
    // The board's input bytes, in the order the save state keeps them.
    uint8_t dial_last[3] = {};     // dial counters as last reported
    uint8_t dial_report[3] = {};   // dial report bytes
    bool battery_dirty = false;    // battery RAM changed since it was last saved (not stored)
    uint8_t buttons = 0;           // input port 0
    uint8_t coins = 0;             // input port 1
    uint8_t extra_inputs = 0;      // bits 2-7 of input port 17
    uint8_t pedals[3] = {};        // seats 0-2
    uint8_t dial_counter[3] = {};  // seats 0-2
    float steer_fraction[3] = {0, 0, 0};
    int32_t line = 0;
    uint64_t time_remainder = 0;
    uint64_t time = 0;
    FrameBuffer frame_;
    int64_t frame_count = 0;
    bool recording = false;
    uint32_t state_version = kStateVersion;

    // Time Trial.
    int32_t saved_first_race = -1;
    bool trial = false;
    std::vector<uint8_t> trial_battery;
    std::array<uint8_t, 128> trial_eeprom{};
    bool trial_eeprom_dirty = false;  // the flags as the trial found them
    bool trial_battery_dirty = false;
    // The trial race's finish time in race-timer ticks, 0 until it finishes:
    // at the end of the first frame of a trial in which a player's truck
    // shows a finishing place, that truck's race value (the word the
    // watcher reads for it). The shell clears it when a run starts; so do
    // begin_trial, end_trial and a loaded state, whose own RAM decides
    // again on the next frame. Not part of the save state.
    uint16_t trial_finish_time = 0;

    // NVRAM files whose last save failed; the failure is logged once and
    // the save is retried every time until it succeeds.
    bool eeprom_save_failed = false;
    bool battery_save_failed = false;
    // A present NVRAM file that could not be used and could not be moved
    // aside either: it is not saved over until it has been.
    bool eeprom_held = false;
    bool battery_held = false;

    std::vector<uint8_t> load_backup;  // kept between loads to spare the allocation

private:
    void build_maps();
    void load_tiles(const std::vector<uint8_t>& gfx);
    bool apply_first_race(int value);
    bool validate_loaded() const;
    bool load_from(const uint8_t* data, size_t size, uint32_t version_word);
    void after_load();
};

// Rotates every whole 32 KiB block from 0x10000 upward left by 0x2000 bytes.
void rotate_memory(std::vector<uint8_t>& rom);

}  // namespace leland
}  // namespace korvane
