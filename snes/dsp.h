// S-DSP of the SNES sound unit: eight BRR voices with pitch, envelopes,
// Gaussian interpolation, noise and pitch modulation, mixed to stereo with
// an echo unit whose delay buffer lives in sound RAM. Computed one output
// sample per call (32 kHz), not in the chip's internal 32-step schedule.
#pragma once

#include <cstdint>

namespace korvane {
struct StateIO;
}

namespace korvane::snes {

extern const int16_t kGaussTable[512];

struct Dsp {
    // Register numbers: per voice v at v * 16 + the voice offset, globals as named.
    static constexpr int kVolL = 0, kVolR = 1, kPitchL = 2, kPitchH = 3, kSrcn = 4, kAdsr1 = 5, kAdsr2 = 6,
                         kGain = 7, kEnvx = 8, kOutx = 9;
    static constexpr int kMvolL = 0x0C, kMvolR = 0x1C, kEvolL = 0x2C, kEvolR = 0x3C, kKon = 0x4C, kKoff = 0x5C,
                         kFlg = 0x6C, kEndx = 0x7C, kEfb = 0x0D, kPmon = 0x2D, kNon = 0x3D, kEon = 0x4D, kDir = 0x5D,
                         kEsa = 0x6D, kEdl = 0x7D, kFir = 0x0F;
    static constexpr int kVoiceRecordBytes = 80;
    static constexpr int kCounterStart = 30719;

    // Field order is that of the saved 80-byte voice record.
    struct Voice {
        uint16_t brr_addr = 0;  // next BRR block
        int16_t decoded[16] = {};
        int32_t buf_index = 16;  // next entry of decoded; 16: block used up
        uint8_t block_end = 0;
        uint8_t block_loop = 0;
        int16_t hist[4] = {};  // oldest first
        int32_t brr_prev1 = 0, brr_prev2 = 0;
        int32_t pitch_counter = 0;  // 12-bit fraction; bits 4-11 pick the weights
        int32_t env_level = 0;      // 0-0x7FF
        int32_t hidden_env = 0;     // last computed level before clamping
        int32_t env_mode = 0;       // 0 release, 1 attack, 2 decay, 3 sustain
        int32_t last_output = 0;    // pitch-modulation source for the next voice
    };

    uint8_t* aram = nullptr;  // the sound unit's 64 KiB, not owned
    uint8_t regs[128] = {};
    Voice voices[8];
    int32_t counter = 0;  // global rate counter, 30,719 down to 0
    int32_t noise = 0x4000;
    uint8_t pending_kon = 0;  // KON bits written since the last sample
    int32_t echo_pos = 0;
    int32_t echo_len = 0;
    int16_t fir_left[8] = {}, fir_right[8] = {};  // oldest first

    void reset();
    // Addresses 0x80 and up are ignored; any write to ENDX clears it.
    void write(uint8_t address, uint8_t value);
    void sample(int16_t& left, int16_t& right);

    void key_on(int v);
    void decode_block(Voice& voice);
    void envelope(int v);
    // The voice's next decoded sample, decoding a new block when the current one is used up.
    int16_t next_sample(int v);
    // Whether envelope/noise rate 0-31 fires at the current counter.
    bool tick(int rate) const;

    // Registers, globals, then the eight voice records; a load fails on any
    // field the chip could not hold between samples.
    void serialize(StateIO& io);
    bool valid() const;

private:
    // An envelope step is a function of the voice's level, hidden level and
    // mode, its ADSR1, ADSR2 and GAIN registers, and whether its rate fires.
    // The last step worked out is kept per voice with those inputs and used
    // while they stay the same: between two level changes they mostly do.
    // Not saved; a key no register bytes can form starts it empty.
    struct EnvStep {
        int32_t level = 0, hidden = 0;  // side by side, as in the voice record
        int32_t mode = 0;
        uint32_t regs = 0xFFFFFFFF;
        int32_t next = 0, new_hidden = 0, new_mode = 0;
        // The rate test with its constants in hand: the level moves when
        // uint32(offset + counter) * magic <= magic - 1 (magic 0: every sample).
        uint32_t offset = 0;
        uint64_t magic = 0;
    };
    EnvStep env_steps[8];

    // The inline forms of tick, envelope and next_sample used by sample.
    bool fires(int rate) const;
    void step_envelope(int v, int now);  // now: the rate counter
    void work_out_envelope(EnvStep& m, int level, int hidden, int mode, const uint8_t* voice_regs);
    int16_t take_sample(int v);
    void next_block(int v);  // the block end and loop, then the next block
    // Steps the history while the pitch counter passes 0xFFF; the new counter.
    int advance(int v, int counter_now);
    void step_pitch(int v, int pitch);
    // The eight voices' sums before the echo: main and echo input, each side.
    struct Mix {
        int main_l, main_r, echo_l, echo_r;
    };
    Mix mix_voices(uint8_t pmon, uint8_t non, uint8_t eon);
    // `taps`: the sample's FIR coefficients in dsp.cpp's own form.
    int16_t echo_side(int16_t* fir, uint16_t address, int main, int echo_in, uint8_t flg, uint8_t mvol, uint8_t evol,
                      const void* taps);

    uint8_t rd(uint32_t address) const { return aram[address & 0xFFFF]; }
    uint16_t rd16(uint32_t address) const { return static_cast<uint16_t>(rd(address) | rd(address + 1) << 8); }
};

}  // namespace korvane::snes
