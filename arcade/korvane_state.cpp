// The "KVST" save state and the two NVRAM files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "arcade/korvane_machine.h"
#include "files/files.h"

namespace korvane::leland {
namespace {

BoardLog g_log;

constexpr uint32_t kTagMain = chunk_tag("MAIN");
constexpr uint32_t kTagCpus = chunk_tag("CPUS");
constexpr uint32_t kTagDevs = chunk_tag("DEVS");
constexpr uint32_t kTagEnd = chunk_tag("END ");

bool is_flag(uint8_t v) { return v <= 1; }

// Between frames a processor stands at most one instruction past the
// board's time; anything else would make the next frame run away. The
// processor checks its own fields while loading.
bool cpu_in_time(const z80::Cpu& c, uint64_t time) { return c.cycles >= time && c.cycles - time < 0x10000; }

}  // namespace

void set_board_log(BoardLog sink) { g_log = sink; }

void board_log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_log.fn)
        g_log.fn(g_log.context, text);
    else
        std::fprintf(stderr, "%s\n", text);
}

ReadStatus read_file(const std::filesystem::path& path, uint8_t* buffer, size_t n,
                     std::string* reason) {
    size_t got = 0;
    const ReadOutcome read = read_regular_prefix(path, buffer, n, &got);
    switch (read.status) {
    case FileRead::Ok: break;
    case FileRead::Missing: return ReadStatus::Missing;
    case FileRead::NotRegular:
        if (reason) *reason = "not a regular file";
        return ReadStatus::NotRegular;
    default:
        if (reason) *reason = read.reason();
        return ReadStatus::Unusable;
    }
    if (got < n) {
        if (reason) *reason = "only " + std::to_string(got) + " of " + std::to_string(n) + " bytes";
        return ReadStatus::Unusable;
    }
    return ReadStatus::Ok;
}

uint32_t KorvaneMachine::state_identity() const {
    return static_cast<uint32_t>(version) << 28 |
           static_cast<uint32_t>(master_rom.size() + slave_rom.size());
}

void KorvaneMachine::serialize(StateIO& io) {
    {
        StateScope chunk(io, "main");
        io.tag(kTagMain);
        io.array(*reinterpret_cast<uint8_t(*)[4096]>(master_ram.data()), "master_ram");
        io.array(*reinterpret_cast<uint8_t(*)[4096]>(slave_ram.data()), "slave_ram");
        io.array(*reinterpret_cast<uint8_t(*)[1024]>(palette_ram.data()), "palette_ram");
        io.fixed_vector(battery_ram, "battery_ram");
        io.fixed_vector(video_ram, "video_ram");
        io.value(master_bank, "master_bank");
        io.value(slave_bank, "slave_bank");
        io.value(analog_control, "analog_control");
        io.value(sound_port_bits, "sound_port_bits");
        io.value(sound_port, "sound_port");
        io.value(gfx_bank, "gfx_bank");
        io.value(dac_disable, "dac_disable");
        io.value(analog_value, "analog_value");
        io.value(palette_view, "palette_view");
        io.value(scroll_x, "scroll_x");
        io.value(scroll_y, "scroll_y");
        for (VideoUnit* unit : {&master_video, &slave_video}) {
            StateScope scope(io, unit == &master_video ? "master_video" : "slave_video");
            io.value(unit->address, "address");
            io.array(unit->latch, "latch");
            io.value(unit->address_top, "address_top");
        }
        // The input bytes; battery_dirty sits between the reports and the
        // buttons in memory order but is not stored.
        io.array(dial_last, "dial_last");
        io.array(dial_report, "dial_report");
        io.value(buttons, "buttons");
        io.value(coins, "coins");
        io.value(extra_inputs, "extra_inputs");
        io.array(pedals, "pedals");
        io.array(dial_counter, "dial_counter");
        io.array(steer_fraction, "steer_fraction");
        io.value(line, "line");
        io.value(time_remainder, "time_remainder");
        io.value(time, "time");
        io.value(frame_count, "frame_count");
        io.bytes(frame_.pixels.data(), frame_.pixels.size() * sizeof(uint16_t), "pixels");
        io.bytes(frame_.palette.data(), frame_.palette.size() * sizeof(uint32_t), "palette");
        if (state_version >= 2) {
            io.bytes(line_scroll_x.data(), sizeof line_scroll_x, "line_scroll_x");
            io.bytes(line_scroll_y.data(), sizeof line_scroll_y, "line_scroll_y");
            io.bytes(line_bank.data(), sizeof line_bank, "line_bank");
        } else if (io.loading && io.ok) {
            line_scroll_x.fill(scroll_x);
            line_scroll_y.fill(scroll_y);
            line_bank.fill(gfx_bank);
        }
    }
    {
        StateScope chunk(io, "cpus");
        io.tag(kTagCpus);
        {
            StateScope scope(io, "master");
            master_cpu.serialize(io);
        }
        StateScope scope(io, "slave");
        slave_cpu.serialize(io);
    }
    {
        StateScope chunk(io, "devs");
        io.tag(kTagDevs);
        {
            StateScope scope(io, "eeprom");
            eeprom.serialize(io);
        }
        {
            StateScope scope(io, "ay");
            ay.serialize(io);
        }
        StateScope scope(io, "mixer");
        mixer.serialize(io);
    }
    {
        StateScope chunk(io, "snd");
        sound_board->serialize(io, time);
    }
    StateScope chunk(io, "end");
    io.tag(kTagEnd);
}

bool KorvaneMachine::save_state(std::vector<uint8_t>& out) { return save_state(out, nullptr); }

bool KorvaneMachine::save_state(std::vector<uint8_t>& out, std::vector<StateField>* layout) {
    // Reuse the caller's buffer: rewind and rollback save every few frames.
    StateIO io = StateIO::saver();
    io.layout = layout;
    io.out.swap(out);
    io.out.clear();
    io.out.reserve(270000);
    uint32_t magic = kStateMagic;
    // A state taken during a Time Trial holds the trial's blanked battery RAM;
    // the flag keeps it from ever being loaded outside a trial.
    uint32_t version_word = kStateVersion | (trial ? kStateTrialFlag : 0);
    uint32_t identity = state_identity();
    {
        StateScope header(io, "header");
        io.value(magic, "magic");
        io.value(version_word, "version");
        io.value(identity, "identity");
    }
    state_version = kStateVersion;
    serialize(io);
    out.swap(io.out);
    return true;
}

// Every field that later code uses as an index, a range bound or an enum is
// checked, so a hostile state can neither reach out of bounds nor make the
// next frame run away.
bool KorvaneMachine::validate_loaded() const {
    if (master_bank > 0x0F || !is_flag(palette_view)) return false;
    if (analog_control & 0x3F) return false;
    if (sound_port_bits != (sound_port & 0x24) || gfx_bank != sound_port ||
        dac_disable != (sound_port & 3))
        return false;
    if (!is_flag(master_video.address_top) || !is_flag(slave_video.address_top)) return false;
    for (float f : steer_fraction)
        if (!std::isfinite(f) || std::fabs(f) >= 1.0f) return false;
    if (line < 0 || line >= kLines) return false;
    // Far beyond any real run (about 500 years), and it keeps time * 4 and the
    // sound board's 4/3 clock inside 64 bits.
    if (time_remainder >= kMasterClockHz || frame_count < 0 || frame_count > (int64_t{1} << 40)) return false;
    // Time advances only in whole frames, so it is fixed by the frame count.
    const unsigned __int128 clocks = static_cast<unsigned __int128>(time) * kMasterClockHz + time_remainder;
    const unsigned __int128 expected =
        static_cast<unsigned __int128>(frame_count) * kLines * kLineClocks * kCpuHz;
    if (clocks != expected) return false;
    for (uint16_t p : frame_.pixels)
        if (p >= FrameBuffer::kPaletteSize) return false;
    if (!cpu_in_time(master_cpu, time) || !cpu_in_time(slave_cpu, time)) return false;

    // The chips check their own enumerations and counters while loading.

    // Levels are a few units at most; anything far outside (or not finite)
    // would poison every later sample and the shell's filters with it.
    auto within = [](double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; };
    for (const auto& source : mixer.sources)
        if (!within(source.level, 16.0)) return false;
    if (!within(mixer.mix, 1024.0) || !within(mixer.accum, 1024.0 * 500) || !within(mixer.dc_in, 1e6) ||
        !within(mixer.dc_out, 1e6))
        return false;
    // The mixer stands at the frame's end, or as far past it as the sound
    // board's clock may (its chunk checks that clock). Far ahead, the mixer
    // would emit samples for the whole gap.
    const uint64_t audio_time = time * 4;
    return mixer.last_time + 500 >= audio_time && mixer.last_time <= audio_time + 4 * SoundBoard::kMaxLead + 500;
}

bool KorvaneMachine::load_from(const uint8_t* data, size_t size, uint32_t version_word) {
    StateIO io = StateIO::loader(data, size);
    io.pos = kHeaderSize;
    state_version = version_word & 0xFFFF;
    serialize(io);
    state_version = kStateVersion;
    return io.complete() && validate_loaded();
}

void KorvaneMachine::after_load() {
    rebuild_maps();
    if (recording) build_spans();
}

bool KorvaneMachine::load_state(const uint8_t* data, size_t size) {
    if (!data || size < kHeaderSize) return false;
    uint32_t magic, version_word, identity;
    std::memcpy(&magic, data, 4);
    std::memcpy(&version_word, data + 4, 4);
    std::memcpy(&identity, data + 8, 4);
    const uint32_t format = version_word & ~kStateTrialFlag;
    if (magic != kStateMagic || (format != 1 && format != 2) || identity != state_identity())
        return false;
    if ((version_word & kStateTrialFlag) && !trial) return false;

    save_state(load_backup);
    if (load_from(data, size, format)) {
        after_load();
        trial_finish_time = 0;  // the loaded RAM decides again at the next frame
        return true;
    }
    load_from(load_backup.data(), load_backup.size(), kStateVersion);
    after_load();
    return false;
}

void KorvaneMachine::rebuild_maps() {
    update_master_bank();
    update_palette_view();
    set_slave_bank(slave_bank);
    battery_dirty = true;
}

void KorvaneMachine::load_battery(const uint8_t* data, size_t size) {
    if (data) std::memcpy(battery_ram.data(), data, std::min(size, battery_ram.size()));
}

namespace {

// Reads one NVRAM file into buffer. A present file that cannot be used is
// logged and moved aside, so the next save does not replace data the user
// could not get back; held is set when it could not be moved.
bool load_one(const std::filesystem::path& folder, const char* name, uint8_t* buffer, size_t n, bool* held) {
    *held = false;
    const std::filesystem::path path = folder / name;
    std::string reason;
    switch (read_file(path, buffer, n, &reason)) {
    case ReadStatus::Ok:
        return true;
    case ReadStatus::Missing:
        return false;
    case ReadStatus::NotRegular:
        board_log("NVRAM: ignored %s: %s", path.c_str(), reason.c_str());
        return false;
    case ReadStatus::Unusable:
        break;
    }
    std::filesystem::path moved;
    std::string why;
    if (move_aside(path, &moved, &why)) {
        board_log("NVRAM: ignored %s (%s); moved it to %s", path.c_str(), reason.c_str(),
                  moved.filename().c_str());
    } else {
        board_log("NVRAM: ignored %s (%s); could not move it aside (%s), so it is kept as it is", path.c_str(),
                  reason.c_str(), why.c_str());
        *held = true;
    }
    return false;
}

// Writes one NVRAM file; true when written. A failure is logged once per run
// of failures, the caller keeps its dirty flag and retries at the next save.
bool save_one(const std::filesystem::path& folder, const char* name, const uint8_t* data, size_t n,
              bool* failed, bool* held) {
    const std::filesystem::path path = folder / name;
    std::string reason;
    bool written = false;
    if (*held) {
        std::string why;
        if (move_aside(path, nullptr, &why))
            *held = false;
        else
            reason = "can't move the unusable file aside: " + why;
    }
    if (!*held) {
        const WriteOutcome outcome = write_file_atomic(path, std::span<const uint8_t>(data, n), WriteOptions{true, 0644});
        written = outcome.ok();
        if (!written) reason = outcome.reason();
    }
    if (written) {
        *failed = false;
    } else if (!*failed) {
        board_log("NVRAM: could not save %s: %s", path.c_str(), reason.c_str());
        *failed = true;
    }
    return written;
}

}  // namespace

void KorvaneMachine::load_nvram(const std::filesystem::path& folder) {
    uint8_t image[128];
    if (load_one(folder, "eeprom.bin", image, sizeof image, &eeprom_held)) eeprom.load_image(image);
    std::vector<uint8_t> battery(battery_ram.size());
    if (load_one(folder, "battery.bin", battery.data(), battery.size(), &battery_held)) battery_ram = battery;
    eeprom.dirty = false;
    battery_dirty = false;
    eeprom_save_failed = battery_save_failed = false;
}

void KorvaneMachine::save_nvram(const std::filesystem::path& folder) {
    if (trial) return;  // nothing a trial does may reach the files
    if (eeprom.dirty) {
        uint8_t image[128];
        eeprom.save_image(image);
        if (save_one(folder, "eeprom.bin", image, sizeof image, &eeprom_save_failed, &eeprom_held))
            eeprom.dirty = false;
    }
    if (battery_dirty) {
        if (save_one(folder, "battery.bin", battery_ram.data(), battery_ram.size(), &battery_save_failed,
                     &battery_held))
            battery_dirty = false;
    }
}

}  // namespace korvane::leland
