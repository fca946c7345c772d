/*
 * Computes SHA-1 over data that may arrive in pieces of any size. update() feeds whole 64-byte
 * blocks to block() and keeps the remainder in buffer_; finish() pads that remainder, runs the
 * last one or two blocks and reads the digest out of state_. Between calls buffered_ stays below
 * 64.
 */
#include "machine/sha1.h"

#include <algorithm>
#include <cstring>

namespace korvane {
namespace {

// n must be 1 to 31: at 0 the right shift would be by 32, which is undefined.
inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

Sha1::Sha1() : state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u}, buffer_{} {}

void Sha1::block(const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // Words are assembled from bytes, most significant first, so the result does not depend on
        // the host's byte order.
        w[i] = static_cast<uint32_t>(block[i * 4]) << 24 | static_cast<uint32_t>(block[i * 4 + 1]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 8 | static_cast<uint32_t>(block[i * 4 + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
    // Four loops of 20 keep the round function out of the inner branch.
    auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
        const uint32_t t = rol(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5a827999u, w[i]);
    for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ed9eba1u, w[i]);
    for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8f1bbcdcu, w[i]);
    for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xca62c1d6u, w[i]);
    // The block's result is added to the old state, which chains each block to those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

void Sha1::update(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    total_ += length;
    while (length > 0) {
        // Whole blocks are hashed straight from the input, but only with an empty buffer, since
        // earlier bytes must go first.
        if (buffered_ == 0 && length >= 64) {
            block(p);
            p += 64;
            length -= 64;
            continue;
        }
        const size_t take = std::min<size_t>(length, 64 - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        length -= take;
        if (buffered_ == 64) {
            block(buffer_);
            buffered_ = 0;
        }
    }
}

std::array<uint8_t, 20> Sha1::finish() {
    // Taken before padding, because the length field counts message bits only.
    const uint64_t bits = total_ * 8;
    buffer_[buffered_++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte remainder plus the 0x80 marker just fits in 56;
    // a 56-byte one spills into a second block.
    if (buffered_ > 56) {
        std::memset(buffer_ + buffered_, 0, 64 - buffered_);
        block(buffer_);
        buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, 56 - buffered_);
    for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    block(buffer_);
    buffered_ = 0;

    std::array<uint8_t, 20> digest{};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    }
    return digest;
}

std::string Sha1::to_hex(const std::array<uint8_t, 20>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(40, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        text[i * 2] = kDigits[digest[i] >> 4];
        text[i * 2 + 1] = kDigits[digest[i] & 15];
    }
    return text;
}

std::string Sha1::hex(const void* data, size_t length) {
    Sha1 sha;
    sha.update(data, length);
    return to_hex(sha.finish());
}

}  // namespace korvane
