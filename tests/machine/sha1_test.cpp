/*
 * Checks Sha1 against known digests, then checks that a message fed in pieces hashes the same as
 * in one call.
 */
#include "machine/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180 examples plus messages that end at each padding boundary.
const Vector kVectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// Padding adds a 0x80 byte and an 8-byte length. A 55-byte message still fits one 64-byte block
// (55 + 1 + 8 = 64), while 56 bytes spill into a second.
TEST(Sha1, StandardDigests) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(Sha1::hex(v.message.data(), v.message.size()), v.digest) << "length " << v.message.size();
    }
}

TEST(Sha1, PiecewiseUpdateMatchesOneCall) {
    std::string message;
    // Since 7 is odd, the bytes run through 256 different values before repeating, so neighbouring
    // blocks differ and a lost or swapped one changes the digest.
    for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = Sha1::hex(message.data(), message.size());
    for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u}) {
        Sha1 sha;
        for (size_t at = 0; at < message.size(); at += piece) {
            // The last piece may be short: with 127, seven full pieces cover 889 bytes and 111
            // remain.
            sha.update(message.data() + at, std::min(piece, message.size() - at));
            // An empty update between pieces must not disturb the partly filled block.
            sha.update(message.data(), 0);
        }
        EXPECT_EQ(Sha1::to_hex(sha.finish()), whole) << "pieces of " << piece;
    }
}

}  // namespace
}  // namespace korvane
