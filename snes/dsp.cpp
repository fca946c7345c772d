#include "snes/dsp.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "machine/simd.h"
#include "machine/state_io.h"

namespace korvane::snes {
namespace {

constexpr uint16_t kRatePeriod[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                      192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                      16,  12,   10,   8,    6,    5,   4,   3,   2,   1};
constexpr uint16_t kRateOffset[32] = {0,    0, 1040, 536, 0, 1040, 536, 0,    1040, 536, 0,
                                      1040, 536, 0,  1040, 536, 0, 1040, 536, 0, 1040, 536,
                                      0,    1040, 536, 0,  1040, 536, 0, 1040, 0, 0};

// Divisibility by each rate's period without a division: x is a multiple of
// d exactly when x * (2^64 / d + 1) wraps below that constant.
constexpr uint64_t divisibility_magic(uint16_t d) { return d == 0 ? 0 : UINT64_MAX / d + 1; }
constexpr auto kRateMagic = [] {
    std::array<uint64_t, 32> m{};
    for (int r = 0; r < 32; ++r) m[static_cast<size_t>(r)] = divisibility_magic(kRatePeriod[r]);
    return m;
}();

// Saturation is rare in a mix: a predicted branch costs less than two selects.
[[gnu::always_inline]] inline int clamp16(int v) {
    if (static_cast<unsigned>(v + 32768) > 0xFFFFu) [[unlikely]] v = v < 0 ? -32768 : 32767;
    return v;
}

// The four weights one interpolation takes, oldest sample first, side by
// side for each position: table[255 - i], table[511 - i], table[256 + i], table[i].
struct GaussRow {
    int16_t w[4];
};
struct GaussRows {
    GaussRow row[256];
};
GaussRows make_gauss_rows() {
    GaussRows r{};
    for (int i = 0; i < 256; ++i)
        r.row[i] = {{kGaussTable[255 - i], kGaussTable[511 - i], kGaussTable[256 + i], kGaussTable[i]}};
    return r;
}
// kGaussTable is constant-initialized, so it is ready before this runs.
const GaussRows kGaussRows = make_gauss_rows();

// a when `take`, else b, without a branch: for a choice that follows a
// pitch's fraction and predicts badly.
template <class T>
[[gnu::always_inline]] inline T pick(bool take, T a, T b) {
    using U = std::make_unsigned_t<T>;
    const U mask = static_cast<U>(0) - static_cast<U>(take);
    return static_cast<T>((static_cast<U>(a) & mask) | (static_cast<U>(b) & ~mask));
}

// One step of the exponential decay shared by decay, sustain and GAIN mode 5.
inline int exp_down(int level) { return level - ((level - 1) >> 8) - 1; }

}  // namespace

[[gnu::always_inline]] inline bool Dsp::fires(int rate) const {
    if (rate == 0) return false;
    const uint64_t m = kRateMagic[static_cast<size_t>(rate)];
    return static_cast<uint64_t>(static_cast<uint32_t>(kRateOffset[rate] + counter)) * m <= m - 1;
}

void Dsp::work_out_envelope(EnvStep& m, int level, int hidden, int mode, const uint8_t* r) {
    const uint8_t adsr1 = r[kAdsr1];
    int rate;
    int next;
    int boundary;
    bool always = false;
    if (adsr1 & 0x80) {
        const uint8_t adsr2 = r[kAdsr2];
        boundary = adsr2 >> 5;
        if (mode == 1) {
            rate = (adsr1 & 15) * 2 + 1;
            next = level + (rate == 31 ? 1024 : 32);
        } else {
            rate = mode == 2 ? ((adsr1 >> 3) & 0x0E) + 16 : adsr2 & 0x1F;
            next = exp_down(level);
        }
    } else {
        const uint8_t gain = r[kGain];
        boundary = gain >> 5;
        if (gain < 0x80) {
            rate = 0;
            always = true;
            next = gain * 16;
        } else {
            rate = gain & 0x1F;
            switch (gain >> 5) {
                case 4: next = level - 32; break;
                case 5: next = exp_down(level); break;
                case 6: next = level + 32; break;
                default: next = level + (static_cast<uint32_t>(hidden) > 0x5FF ? 8 : 32); break;
            }
        }
    }
    m.level = level;
    m.hidden = hidden;
    m.mode = mode;
    m.regs = static_cast<uint32_t>(r[kAdsr1] | r[kAdsr2] << 8 | r[kGain] << 16);
    m.new_hidden = next;
    m.new_mode = mode;
    if ((next >> 8) == boundary && mode == 2) {
        m.new_mode = 3;
    } else if (next < 0 || next > 0x7FF) {
        next = next < 0 ? 0 : 0x7FF;
        if (mode == 1) m.new_mode = 2;
    }
    m.next = next;
    if (always) {
        m.offset = 0;
        m.magic = 0;
    } else if (rate == 0) {
        m.offset = 1;  // never: (1 + counter) * 1 is never 0
        m.magic = 1;
    } else {
        m.offset = kRateOffset[rate];
        m.magic = kRateMagic[static_cast<size_t>(rate)];
    }
}

[[gnu::always_inline]] inline void Dsp::step_envelope(int v, int now) {
    Voice& voice = voices[v];
    const int level = voice.env_level;
    const int mode = voice.env_mode;
    if (mode == 0) {
        voice.env_level = std::max(level - 8, 0);
        return;
    }
    const uint8_t* r = regs + v * 16;
    uint32_t key;
    std::memcpy(&key, r + kSrcn, 4);  // SRCN, ADSR1, ADSR2, GAIN
    key >>= 8;
    EnvStep& m = env_steps[v];
    uint64_t levels, memo_levels;
    static_assert(offsetof(Voice, hidden_env) == offsetof(Voice, env_level) + 4);
    static_assert(offsetof(EnvStep, hidden) == offsetof(EnvStep, level) + 4);
    std::memcpy(&levels, &voice.env_level, 8);
    std::memcpy(&memo_levels, &m.level, 8);
    if (((levels ^ memo_levels) | static_cast<uint32_t>(m.mode ^ mode) | (m.regs ^ key)) != 0) [[unlikely]] {
        work_out_envelope(m, level, voice.hidden_env, mode, r);
    }
    voice.hidden_env = m.new_hidden;
    voice.env_mode = m.new_mode;
    if (static_cast<uint64_t>(static_cast<uint32_t>(m.offset + now)) * m.magic <= m.magic - 1)
        voice.env_level = m.next;
}

[[gnu::always_inline]] inline int16_t Dsp::take_sample(int v) {
    Voice& voice = voices[v];
    if (voice.buf_index > 15) [[unlikely]] next_block(v);
    return voice.decoded[voice.buf_index++];
}

void Dsp::reset() {
    std::fill(std::begin(regs), std::end(regs), uint8_t{0});
    regs[kFlg] = 0xE0;
    for (Voice& v : voices) v = Voice{};
    for (EnvStep& e : env_steps) e = EnvStep{};
    counter = 0;
    noise = 0x4000;
    pending_kon = 0;
    echo_pos = 0;
    echo_len = 0;
    std::fill(std::begin(fir_left), std::end(fir_left), int16_t{0});
    std::fill(std::begin(fir_right), std::end(fir_right), int16_t{0});
}

void Dsp::write(uint8_t address, uint8_t value) {
    if (address >= 0x80) return;
    if (address == kEndx) {
        regs[kEndx] = 0;
        return;
    }
    regs[address] = value;
    if (address == kKon) pending_kon |= value;
}

bool Dsp::tick(int rate) const { return fires(rate); }

void Dsp::key_on(int v) {
    Voice& voice = voices[v];
    voice.brr_addr = rd16(regs[kDir] * 256u + regs[v * 16 + kSrcn] * 4u);
    voice.block_end = 0;
    voice.buf_index = 16;
    std::fill(std::begin(voice.hist), std::end(voice.hist), int16_t{0});
    voice.brr_prev1 = voice.brr_prev2 = 0;
    voice.pitch_counter = 0;
    voice.env_level = 0;
    voice.hidden_env = 0;
    voice.env_mode = 1;
    regs[kEndx] &= static_cast<uint8_t>(~(1 << v));
}

namespace {

// One BRR block's 16 nibbles through one prediction filter; the filter is
// a template argument so the loop carries no switch.
template <int kFilter>
void decode_nibbles(const uint8_t* aram, uint16_t data, int shift, int16_t* out, int& prev1, int& prev2) {
    int p1 = prev1, p2 = prev2;
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const uint8_t byte = aram[static_cast<uint16_t>(data + (i >> 1))];
        const int nibble = static_cast<int8_t>(i & 1 ? byte << 4 : byte) >> 4;
        int x = shift <= 12 ? (nibble * (1 << shift)) >> 1 : (nibble < 0 ? -2048 : 0);
        if constexpr (kFilter == 1) x += (p1 >> 1) + (-p1 >> 5);
        if constexpr (kFilter == 2) x += p1 - (p2 >> 1) + (p2 >> 5) + ((p1 * -3) >> 6);
        if constexpr (kFilter == 3) x += p1 - (p2 >> 1) + ((p1 * -13) >> 7) + (((p2 >> 1) * 3) >> 4);
        const auto stored = static_cast<int16_t>(clamp16(x) * 2);
        out[i] = stored;
        p2 = p1;
        p1 = stored;
    }
    prev1 = p1;
    prev2 = p2;
}

#if KORVANE_SSE2
// A block without prediction, all 16 nibbles at once: nothing carries from
// one to the next, and no value can saturate (at shift 12 the extremes are
// -32,768 and 28,672 once doubled), so each is its nibble shifted, with
// the low bit that the halving drops cleared; above shift 12 the nibble's
// sign alone remains. The data must not wrap past 0xFFFF.
[[gnu::always_inline]] inline void decode_unfiltered(const uint8_t* data, int shift, int16_t* out) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data));
    const __m128i twice = _mm_unpacklo_epi8(bytes, bytes);  // each byte in both halves of a word
    const __m128i high = _mm_srai_epi16(twice, 12), low = _mm_srai_epi16(_mm_slli_epi16(twice, 4), 12);
    __m128i first = _mm_unpacklo_epi16(high, low), second = _mm_unpackhi_epi16(high, low);
    if (shift <= 12) {
        const __m128i by = _mm_cvtsi32_si128(shift), even = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
        first = _mm_and_si128(_mm_sll_epi16(first, by), even);
        second = _mm_and_si128(_mm_sll_epi16(second, by), even);
    } else {
        const __m128i floor = _mm_set1_epi16(-4096);
        first = _mm_and_si128(_mm_srai_epi16(first, 15), floor);
        second = _mm_and_si128(_mm_srai_epi16(second, 15), floor);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), second);
}
#endif

}  // namespace

void Dsp::decode_block(Voice& voice) {
    const uint8_t header = rd(voice.brr_addr);
    voice.block_end = header & 1;
    voice.block_loop = (header >> 1) & 1;
    const int shift = header >> 4;
    const auto data = static_cast<uint16_t>(voice.brr_addr + 1);
    int p1 = voice.brr_prev1, p2 = voice.brr_prev2;
#if KORVANE_SSE2
    if ((header & 0x0C) == 0 && data <= 0x10000 - 8) {
        decode_unfiltered(aram + data, shift, voice.decoded);
        p1 = voice.decoded[15];
        p2 = voice.decoded[14];
    } else
#endif
    switch ((header >> 2) & 3) {
        case 0: decode_nibbles<0>(aram, data, shift, voice.decoded, p1, p2); break;
        case 1: decode_nibbles<1>(aram, data, shift, voice.decoded, p1, p2); break;
        case 2: decode_nibbles<2>(aram, data, shift, voice.decoded, p1, p2); break;
        default: decode_nibbles<3>(aram, data, shift, voice.decoded, p1, p2); break;
    }
    voice.brr_prev1 = p1;
    voice.brr_prev2 = p2;
    voice.buf_index = 0;
    voice.brr_addr = static_cast<uint16_t>(voice.brr_addr + 9);
}

void Dsp::next_block(int v) {
    Voice& voice = voices[v];
    if (voice.block_end) {
        regs[kEndx] |= static_cast<uint8_t>(1 << v);
        voice.brr_addr = rd16(regs[kDir] * 256u + regs[v * 16 + kSrcn] * 4u + 2u);
        if (!voice.block_loop) {
            voice.env_mode = 0;
            voice.env_level = 0;
        }
    }
    decode_block(voice);
}

int16_t Dsp::next_sample(int v) { return take_sample(v); }

int Dsp::advance(int v, int counter_now) {
    Voice& voice = voices[v];
    // The history as one word, oldest sample in the low bits, as step_pitch moves it.
    uint64_t h;
    std::memcpy(&h, voice.hist, sizeof h);
    while (counter_now > 0xFFF) {
        counter_now -= 0x1000;
        h = h >> 16 | static_cast<uint64_t>(static_cast<uint16_t>(take_sample(v))) << 48;
    }
    std::memcpy(voice.hist, &h, sizeof h);
    return counter_now;
}

void Dsp::envelope(int v) { step_envelope(v, counter); }

namespace {

// The eight FIR coefficients, taken once a sample for both sides.
#if KORVANE_SSE2
using Taps = __m128i;
// The last byte of each voice's sixteen registers, gathered by interleaving
// the rows rather than one byte at a time.
[[gnu::always_inline]] inline Taps read_taps(const uint8_t* regs) {
    const auto row = [regs](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(regs + k * 16)); };
    // Byte 15 of rows k, k + 1 ends up in the top of each step's result.
    const __m128i r01 = _mm_unpackhi_epi8(row(0), row(1)), r23 = _mm_unpackhi_epi8(row(2), row(3));
    const __m128i r45 = _mm_unpackhi_epi8(row(4), row(5)), r67 = _mm_unpackhi_epi8(row(6), row(7));
    const __m128i r0123 = _mm_unpackhi_epi16(r01, r23), r4567 = _mm_unpackhi_epi16(r45, r67);
    const __m128i all = _mm_unpackhi_epi32(r0123, r4567);  // the eight taps in bytes 8-15
    return _mm_srai_epi16(_mm_unpackhi_epi8(all, all), 8);
}
#else
struct Taps {
    int t[8];
};
[[gnu::always_inline]] inline Taps read_taps(const uint8_t* regs) {
    Taps taps;
    for (int k = 0; k < 8; ++k) taps.t[k] = static_cast<int8_t>(regs[k * 16 + Dsp::kFir]);
    return taps;
}
#endif

// Pushes the delayed sample onto a side's history (oldest first) and returns
// the filter's sum before saturation: the first seven terms truncated to 16
// bits, plus the newest.
[[gnu::always_inline]] inline int fir_sum(int16_t* fir, int delayed, Taps taps) {
#if KORVANE_SSE2
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fir));
    h = _mm_insert_epi16(_mm_srli_si128(h, 2), delayed, 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fir), h);
    const __m128i lo = _mm_mullo_epi16(h, taps), hi = _mm_mulhi_epi16(h, taps);
    const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6);  // terms 0-3
    const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6);  // terms 4-7
    const int newest = _mm_cvtsi128_si32(_mm_shuffle_epi32(second, 3));
    // The terms are small enough that the order of the additions cannot matter.
    __m128i s = _mm_add_epi32(first, _mm_and_si128(second, _mm_setr_epi32(-1, -1, -1, 0)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<int16_t>(_mm_cvtsi128_si32(s)) + newest;
#else
    int sum = 0;
    for (int k = 0; k < 7; ++k) {
        fir[k] = fir[k + 1];
        sum += (fir[k] * taps.t[k]) >> 6;
    }
    fir[7] = static_cast<int16_t>(delayed);
    return static_cast<int16_t>(sum) + ((delayed * taps.t[7]) >> 6);
#endif
}

}  // namespace

// Echo for one side: reads its delayed sample, filters it, mixes, and
// writes the new input back unless echo writes are off.
[[gnu::always_inline]] inline int16_t Dsp::echo_side(int16_t* fir, uint16_t address, int main, int echo_in,
                                                     uint8_t flg, uint8_t mvol, uint8_t evol, const void* taps) {
    const int delayed = static_cast<int16_t>(rd16(address)) >> 1;
    const int f = clamp16(fir_sum(fir, delayed, *static_cast<const Taps*>(taps))) & ~1;
    int out = 0;
    if (!(flg & 0x40)) {
        out = clamp16(((main * static_cast<int8_t>(mvol)) >> 7) + ((f * static_cast<int8_t>(evol)) >> 7));
    }
    if (!(flg & 0x20)) {
        const int w = clamp16(echo_in + ((f * static_cast<int8_t>(regs[kEfb])) >> 7)) & ~1;
        aram[address] = static_cast<uint8_t>(w);
        aram[static_cast<uint16_t>(address + 1)] = static_cast<uint8_t>(w >> 8);
    }
    return static_cast<int16_t>(out);
}

// The pitch counter's move for one sample. Steps of one sample inside the
// block, the common case, go without a branch on whether the counter
// passed 0xFFF: that depends on the pitch's fraction and predicts badly.
[[gnu::always_inline]] inline void Dsp::step_pitch(int v, int pitch) {
    Voice& voice = voices[v];
    const int counter_now = voice.pitch_counter + pitch;
    const int steps = counter_now >> 12;
    if (counter_now > 0x1FFF || voice.buf_index + steps > 16) [[unlikely]] {
        voice.pitch_counter = advance(v, counter_now);
        return;
    }
    // The history moves as one 64-bit word, oldest sample in the low bits.
    uint64_t h;
    std::memcpy(&h, voice.hist, sizeof h);
    const uint64_t moved =
        h >> 16 | static_cast<uint64_t>(static_cast<uint16_t>(voice.decoded[voice.buf_index & 15])) << 48;
    h = pick(steps != 0, moved, h);
    std::memcpy(voice.hist, &h, sizeof h);
    voice.buf_index += steps;
    voice.pitch_counter = counter_now & 0xFFF;
}

#if KORVANE_SSE2
namespace {

// Lanes whose voice has its bit set in `bits`, all ones.
[[gnu::always_inline]] inline __m128i voice_lanes(uint8_t bits) {
    const __m128i b = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(bits), b), b);
}

// (a * b) >> kShift in each 16-bit lane, for products whose shifted value
// fits in 16 bits: the low half of the shift of the 32-bit product.
template <int kShift>
[[gnu::always_inline]] inline __m128i mul_shift(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(a, b), kShift),
                        _mm_slli_epi16(_mm_mulhi_epi16(a, b), 16 - kShift));
}

// Two voices' four weights or four history samples side by side.
[[gnu::always_inline]] inline __m128i pair(const int16_t* a, const int16_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

[[gnu::always_inline]] inline int lane(__m128i v, int i) {
    alignas(16) int16_t l[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
    return l[i];
}

}  // namespace

// The eight voices side by side, one 16-bit lane each. Only the envelope
// and the pitch counter run voice by voice. Every value fits its lane:
// products of a sample and a weight, level, volume or modulation are
// shifted back into 16 bits before they are kept, and the sums that
// saturate in the chip saturate in the lane.
[[gnu::always_inline]] inline Dsp::Mix Dsp::mix_voices(uint8_t pmon, uint8_t non, uint8_t eon) {
    const auto weights = [this](int v) { return kGaussRows.row[(voices[v].pitch_counter >> 4) & 0xFF].w; };
    // Each tap's term, (weight * sample) >> 11, is within +-20,880.
    const __m128i p01 = mul_shift<11>(pair(weights(0), weights(1)), pair(voices[0].hist, voices[1].hist));
    const __m128i p23 = mul_shift<11>(pair(weights(2), weights(3)), pair(voices[2].hist, voices[3].hist));
    const __m128i p45 = mul_shift<11>(pair(weights(4), weights(5)), pair(voices[4].hist, voices[5].hist));
    const __m128i p67 = mul_shift<11>(pair(weights(6), weights(7)), pair(voices[6].hist, voices[7].hist));
    // Transposed: one vector per tap, voices 0-7.
    const __m128i u0 = _mm_unpacklo_epi16(p01, p23), u1 = _mm_unpackhi_epi16(p01, p23);
    const __m128i u2 = _mm_unpacklo_epi16(p45, p67), u3 = _mm_unpackhi_epi16(p45, p67);
    const __m128i x0 = _mm_unpacklo_epi16(u0, u1), x1 = _mm_unpackhi_epi16(u0, u1);
    const __m128i x2 = _mm_unpacklo_epi16(u2, u3), x3 = _mm_unpackhi_epi16(u2, u3);
    const __m128i tap0 = _mm_unpacklo_epi64(x0, x2), tap1 = _mm_unpackhi_epi64(x0, x2);
    const __m128i tap2 = _mm_unpacklo_epi64(x1, x3), tap3 = _mm_unpackhi_epi64(x1, x3);
    // The oldest three wrap to 16 bits, the newest saturates.
    const __m128i even = _mm_set1_epi16(static_cast<int16_t>(0xFFFE));
    __m128i s = _mm_and_si128(_mm_adds_epi16(_mm_add_epi16(_mm_add_epi16(tap0, tap1), tap2), tap3), even);
    const __m128i noisy = voice_lanes(non);
    s = _mm_or_si128(_mm_andnot_si128(noisy, s), _mm_and_si128(noisy, _mm_set1_epi16(static_cast<int16_t>(noise * 2))));

    const int now = counter;
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) step_envelope(v, now);
    const __m128i level =
        _mm_setr_epi16(static_cast<int16_t>(voices[0].env_level), static_cast<int16_t>(voices[1].env_level),
                       static_cast<int16_t>(voices[2].env_level), static_cast<int16_t>(voices[3].env_level),
                       static_cast<int16_t>(voices[4].env_level), static_cast<int16_t>(voices[5].env_level),
                       static_cast<int16_t>(voices[6].env_level), static_cast<int16_t>(voices[7].env_level));
    const __m128i out = _mm_and_si128(mul_shift<11>(s, level), even);  // within +-32,752

    // ENVX and OUTX, side by side in each voice's registers.
    alignas(16) int16_t outs[8];
    alignas(16) uint16_t shown[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(outs), out);
    _mm_store_si128(reinterpret_cast<__m128i*>(shown),
                    _mm_or_si128(_mm_srli_epi16(level, 4),
                                 _mm_and_si128(out, _mm_set1_epi16(static_cast<int16_t>(0xFF00)))));
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        voices[v].last_output = outs[v];
        std::memcpy(regs + v * 16 + kEnvx, &shown[v], 2);
    }

    // Each voice's pitch and volumes, then modulation by the voice before.
    const auto word = [this](int v, int offset) {
        uint16_t w;
        std::memcpy(&w, regs + v * 16 + offset, 2);
        return static_cast<int16_t>(w);
    };
    const __m128i pitch_regs = _mm_and_si128(
        _mm_setr_epi16(word(0, kPitchL), word(1, kPitchL), word(2, kPitchL), word(3, kPitchL), word(4, kPitchL),
                       word(5, kPitchL), word(6, kPitchL), word(7, kPitchL)),
        _mm_set1_epi16(0x3FFF));
    const __m128i vols = _mm_setr_epi16(word(0, kVolL), word(1, kVolL), word(2, kVolL), word(3, kVolL),
                                        word(4, kVolL), word(5, kVolL), word(6, kVolL), word(7, kVolL));
    // (pitch * (previous output >> 5)) >> 10 is within +-16,384, and the sum
    // stays below 32,751 (see the scalar form).
    const __m128i before = _mm_srai_epi16(_mm_slli_si128(out, 2), 5);
    const __m128i modulated =
        _mm_max_epi16(_mm_add_epi16(pitch_regs, mul_shift<10>(pitch_regs, before)), _mm_setzero_si128());
    const __m128i modulating = voice_lanes(pmon & 0xFE);
    alignas(16) int16_t pitches[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pitches),
                    _mm_or_si128(_mm_andnot_si128(modulating, pitch_regs), _mm_and_si128(modulating, modulated)));
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) step_pitch(v, pitches[v]);

    // Volume products are within +-32,752, so the running sums saturate
    // in the lanes exactly as the chip clamps them.
    const __m128i to_l = mul_shift<7>(out, _mm_srai_epi16(_mm_slli_epi16(vols, 8), 8));
    const __m128i to_r = mul_shift<7>(out, _mm_srai_epi16(vols, 8));
    const __m128i echoed = voice_lanes(eon);
    const __m128i lr_lo = _mm_unpacklo_epi16(to_l, to_r), lr_hi = _mm_unpackhi_epi16(to_l, to_r);
    const __m128i e_l = _mm_and_si128(to_l, echoed), e_r = _mm_and_si128(to_r, echoed);
    const __m128i er_lo = _mm_unpacklo_epi16(e_l, e_r), er_hi = _mm_unpackhi_epi16(e_l, e_r);
    // Per voice: main left, main right, echo left, echo right; two voices a vector.
    const __m128i y[4] = {_mm_unpacklo_epi32(lr_lo, er_lo), _mm_unpackhi_epi32(lr_lo, er_lo),
                          _mm_unpacklo_epi32(lr_hi, er_hi), _mm_unpackhi_epi32(lr_hi, er_hi)};
    __m128i sum = y[0];
    sum = _mm_adds_epi16(sum, _mm_srli_si128(y[0], 8));
    for (int k = 1; k < 4; ++k) {
        sum = _mm_adds_epi16(sum, y[k]);
        sum = _mm_adds_epi16(sum, _mm_srli_si128(y[k], 8));
    }
    return {lane(sum, 0), lane(sum, 1), lane(sum, 2), lane(sum, 3)};
}
#else
Dsp::Mix Dsp::mix_voices(uint8_t pmon, uint8_t non, uint8_t eon) {
    int main_l = 0, main_r = 0, echo_l = 0, echo_r = 0;
    int prev_out = 0;
    // Unrolled: each voice's register offsets and bit tests become constants.
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        Voice& voice = voices[v];
        const uint8_t* r = regs + v * 16;
        int pitch = (r[kPitchL] | r[kPitchH] << 8) & 0x3FFF;
        if (v > 0 && (pmon & (1 << v))) {
            // An output is within +-32767, so the sum stays below 0x3FFF +
            // 0x3FFF * 1023 / 1024 = 32750: of the clamp to 0-0x7FFF only the floor can act.
            pitch += (pitch * (prev_out >> 5)) >> 10;
            pitch = pitch < 0 ? 0 : pitch;
        }

        int s;
        if (non & (1 << v)) [[unlikely]] {
            s = static_cast<int16_t>(noise * 2);
        } else {
            const int16_t* w = kGaussRows.row[(voice.pitch_counter >> 4) & 0xFF].w;
            const int p0 = (w[0] * voice.hist[0]) >> 11, p1 = (w[1] * voice.hist[1]) >> 11;
            const int p2 = (w[2] * voice.hist[2]) >> 11, p3 = (w[3] * voice.hist[3]) >> 11;
            const int t = static_cast<int16_t>(p0 + p1 + p2);
            s = clamp16(t + p3) & ~1;
        }

        step_envelope(v, counter);

        const int level = voice.env_level;
        const int out = ((s * level) >> 11) & ~1;
        voice.last_output = out;
        prev_out = out;
        regs[v * 16 + kEnvx] = static_cast<uint8_t>(level >> 4);
        regs[v * 16 + kOutx] = static_cast<uint8_t>(out >> 8);

        step_pitch(v, pitch);

        const int to_l = (out * static_cast<int8_t>(r[kVolL])) >> 7;
        const int to_r = (out * static_cast<int8_t>(r[kVolR])) >> 7;
        main_l = clamp16(main_l + to_l);
        main_r = clamp16(main_r + to_r);
        if (eon & (1 << v)) {
            echo_l = clamp16(echo_l + to_l);
            echo_r = clamp16(echo_r + to_r);
        }
    }
    return {main_l, main_r, echo_l, echo_r};
}
#endif

void Dsp::sample(int16_t& left, int16_t& right) {
    if (--counter < 0) counter = kCounterStart;

    if (pending_kon) [[unlikely]] {
        for (int v = 0; v < 8; ++v) {
            if (pending_kon & (1 << v)) key_on(v);
        }
        pending_kon = 0;
    }

    const uint8_t flg = regs[kFlg];
    if (flg & 0x80) [[unlikely]] {
        for (Voice& voice : voices) {
            voice.env_mode = 0;
            voice.env_level = 0;
        }
    } else if (const uint8_t koff = regs[kKoff]) [[unlikely]] {
        for (int v = 0; v < 8; ++v) {
            if (koff & (1 << v)) voices[v].env_mode = 0;
        }
    }

    if (fires(flg & 0x1F)) noise = (((noise << 14) ^ (noise << 13)) & 0x4000) | (noise >> 1);

    // Before the voices write ENVX and OUTX into the rows the taps are read from.
    const Taps taps = read_taps(regs);
    const Mix mix = mix_voices(regs[kPmon], regs[kNon], regs[kEon]);
    const uint16_t base = static_cast<uint16_t>(regs[kEsa] * 256 + echo_pos);
    left = echo_side(fir_left, base, mix.main_l, mix.echo_l, flg, regs[kMvolL], regs[kEvolL], &taps);
    right = echo_side(fir_right, static_cast<uint16_t>(base + 2), mix.main_r, mix.echo_r, flg, regs[kMvolR],
                      regs[kEvolR], &taps);

    if (echo_pos + 4 < std::max(echo_len, 4)) {
        echo_pos += 4;
    } else {
        echo_pos = 0;
        echo_len = (regs[kEdl] & 15) * 2048;
    }
}

void Dsp::serialize(StateIO& io) {
    io.array(regs, "regs");
    io.value(counter, "counter");
    io.value(noise, "noise");
    io.value(pending_kon, "pending_kon");
    io.value(echo_pos, "echo_pos");
    io.value(echo_len, "echo_len");
    io.array(fir_left, "fir_left");
    io.array(fir_right, "fir_right");
    for (int i = 0; i < 8; ++i) {
        StateScope scope(io, "voices", i);
        Voice& v = voices[i];
        uint8_t pad[2] = {0, 0};
        io.value(v.brr_addr, "brr_addr");
        io.array(v.decoded, "decoded");
        io.array(pad);
        const bool pad_ok = pad[0] == 0 && pad[1] == 0;
        io.value(v.buf_index, "buf_index");
        io.value(v.block_end, "block_end");
        io.value(v.block_loop, "block_loop");
        io.array(v.hist, "hist");
        io.array(pad);
        io.value(v.brr_prev1, "brr_prev1");
        io.value(v.brr_prev2, "brr_prev2");
        io.value(v.pitch_counter, "pitch_counter");
        io.value(v.env_level, "env_level");
        io.value(v.hidden_env, "hidden_env");
        io.value(v.env_mode, "env_mode");
        io.value(v.last_output, "last_output");
        if (io.loading && (!pad_ok || pad[0] != 0 || pad[1] != 0)) io.fail();
    }
    if (io.loading && io.ok && !valid()) io.fail();
}

bool Dsp::valid() const {
    const auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // The echo position moves in steps of 4 inside the buffer, so every
    // access stays within 0..30,719 bytes of ESA * 256.
    if (!in(counter, 0, kCounterStart) || !in(noise, 0, 0x7FFF) || echo_len % 2048 != 0 ||
        !in(echo_len, 0, 15 * 2048) || echo_pos % 4 != 0 || echo_pos < 0 || echo_pos >= std::max(echo_len, 4)) {
        return false;
    }
    for (const Voice& v : voices) {
        // hidden_env spans what one envelope step can compute from a valid level.
        if (!in(v.buf_index, 0, 16) || v.block_end > 1 || v.block_loop > 1 || !in(v.brr_prev1, -32768, 32767) ||
            !in(v.brr_prev2, -32768, 32767) || !in(v.pitch_counter, 0, 0xFFF) || !in(v.env_level, 0, 0x7FF) ||
            !in(v.hidden_env, -32, 0x7FF + 1024) || !in(v.env_mode, 0, 3) || !in(v.last_output, -32768, 32767)) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane::snes
