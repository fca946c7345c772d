// The mods fuzz checks over seeded random inputs, so every test run (the
// sanitizer run too) covers them without libFuzzer.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/config/bps_writer.h"
#include "tests/config/mods_fixture.h"
#include "tests/config/mods_fuzz_check.h"

namespace korvane {
namespace {

using namespace testing;

// Makes the given number of random edits in place: flip bits in a byte, cut the tail, insert a
// byte, or overwrite one. The length can drop to zero on the way, so callers must expect an empty
// result.
void mutate(std::mt19937& rng, std::vector<uint8_t>& bytes, int edits) {
    for (int i = 0; i < edits; ++i) {
        // An empty vector gets position 0, which avoids a modulo by zero; cutting and inserting at
        // 0 still work there, and the two cases that write to a byte check for emptiness
        // themselves.
        const size_t at = bytes.empty() ? 0 : rng() % bytes.size();
        switch (rng() % 4) {
            case 0:
                // The mask is 1 to 255, never 0, so this edit always changes the byte.
                if (!bytes.empty()) bytes[at] ^= static_cast<uint8_t>(1 + rng() % 255);
                break;
            case 1: bytes.resize(at); break;
            case 2: bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
            default:
                // Writes 0x00 or 0x80. In BPS numbers the high bit marks the last byte, so these
                // values lengthen or end a number early.
                if (!bytes.empty()) bytes[at] = static_cast<uint8_t>(0x80 * (rng() % 2));
        }
    }
}

TEST(ModsFuzz, IpsPatches) {
    std::mt19937 rng(0x1b5);
    for (int i = 0; i < 3000; ++i) {
        IpsWriter w;
        const int records = static_cast<int>(rng() % 6);
        for (int r = 0; r < records; ++r) {
            // One offset in eight spans the whole 24-bit range; the rest stay below 512, twice the
            // 256-byte image, so records land inside it, across its end and past it.
            const uint32_t offset = rng() % 8 == 0 ? rng() % 0x1000000 : rng() % 512;
            if (rng() % 2)
                w.data(offset, std::vector<uint8_t>(1 + rng() % 16, static_cast<uint8_t>(rng())));
            else
                w.run(offset, static_cast<uint16_t>(rng() % 300), static_cast<uint8_t>(rng()));
        }
        std::vector<uint8_t> patch = rng() % 2 ? w.eof() : w.eof(rng() % 1024);
        // About half the patches stay as written. check_patch accepts success and failure alike,
        // so no expected result has to be worked out here.
        if (rng() % 2) mutate(rng, patch, 1 + static_cast<int>(rng() % 4));
        const std::string why = check_patch(false, patch);
        ASSERT_TRUE(why.empty()) << why << " (case " << i << ")";
    }
}

TEST(ModsFuzz, BpsPatches) {
    std::mt19937 rng(0xb95);
    const std::vector<uint8_t>& source = fuzz_image();
    for (int i = 0; i < 3000; ++i) {
        // A valid patch built beside its target, then perhaps damaged.
        BpsWriter w;
        std::vector<uint8_t> target;
        // BPS copy offsets are relative to where the previous copy of the same kind ended. These
        // two mirror the applier's cursors, one for the source and one for the target.
        int64_t source_rel = 0, target_rel = 0;
        const int actions = 1 + static_cast<int>(rng() % 8);
        for (int a = 0; a < actions; ++a) {
            const uint64_t length = 1 + rng() % 24;
            switch (rng() % 4) {
                case 0:
                    // A source read takes its bytes from the current output position, so it must
                    // end within the 256 source bytes. The break only leaves the switch: the
                    // action is dropped and the patch ends up with fewer.
                    if (target.size() + length > source.size()) break;
                    w.source_read(length);
                    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(target.size()),
                                  source.begin() + static_cast<ptrdiff_t>(target.size() + length));
                    break;
                case 1: {
                    std::vector<uint8_t> bytes(length);
                    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
                    w.target_read(bytes);
                    target.insert(target.end(), bytes.begin(), bytes.end());
                    break;
                }
                case 2: {
                    // Keeps the copy inside the source: with length 24, the start is at most 231
                    // and the copy ends by 255.
                    const int64_t to = static_cast<int64_t>(rng() % (source.size() - length));
                    // Written as a distance from the cursor: after a copy of 10 bytes from 100 the
                    // cursor is 110, so a next start of 50 is stored as -60.
                    w.source_copy(length, to - source_rel);
                    target.insert(target.end(), source.begin() + to, source.begin() + to + static_cast<int64_t>(length));
                    source_rel = to + static_cast<int64_t>(length);
                    break;
                }
                default: {
                    if (target.empty()) break;
                    const int64_t to = static_cast<int64_t>(rng() % target.size());
                    w.target_copy(length, to - target_rel);
                    // Copies byte by byte because the range may run into bytes this same loop
                    // appends. With target "ab", start 1 and length 4, the result is "abbbbb"; a
                    // block copy would read past the end.
                    for (uint64_t k = 0; k < length; ++k) target.push_back(target[to + k]);
                    target_rel = to + static_cast<int64_t>(length);
                }
            }
        }
        std::vector<uint8_t> patch = w.finish(source, target, rng() % 4 ? "" : "meta");
        // A quarter of the patches go in undamaged and must give exactly the target, which proves
        // the generator really builds valid patches.
        if (rng() % 4 == 0) {
            std::vector<uint8_t> image = source;
            std::string reason;
            ASSERT_TRUE(apply_bps(image, patch, reason)) << reason << " (case " << i << ")";
            ASSERT_EQ(image, target) << "case " << i;
            continue;
        }
        mutate(rng, patch, 1 + static_cast<int>(rng() % 3));
        if (rng() % 2 && patch.size() >= 4) reseal(patch);
        std::string why = check_patch(true, patch);
        ASSERT_TRUE(why.empty()) << why << " (case " << i << ")";
        // Drops the 4-byte magic and the 12 bytes of checksums, then seals the damaged body with
        // fresh source and patch checksums so that it gets as far as the decoding. More than 16
        // bytes are needed to leave any body.
        if (patch.size() > 16) {
            why = check_patch(true, sealed_bps(std::span(patch).subspan(4, patch.size() - 16), 0));
            ASSERT_TRUE(why.empty()) << why << " (sealed case " << i << ")";
        }
    }
}

TEST(ModsFuzz, IniTexts) {
    static const char* const kPieces[] = {"name", "NAME", "author", "version", "description", "=",
                                          " ", "\t", "\r", "\n", "#", ";", "x", "\xc3\xa9", "\v",
                                          "\f", "\0", "[s]"};
    std::mt19937 rng(0x1a1);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) {
            const char* p = kPieces[rng() % std::size(kPieces)];
            // The "\0" piece reads as an empty C string, so it is turned into one real NUL byte
            // here; otherwise it would add nothing.
            text += *p ? std::string(p) : std::string(1, '\0');
        }
        const std::string why = check_ini(text);
        ASSERT_TRUE(why.empty()) << why << "\n--- text ---\n" << text;
    }
}

TEST(ModsFuzz, ZipInstalls) {
    static const char* const kNames[] = {
        "snes.ips", "SNES.BPS", "mod.ini", "MOD.INI", "../x.ips", "../../up.bps", "/abs/snes.ips",
        "a\\..\\b.ips", "..", ".", "dir/", "dir/sub/mod.ini", "readme.txt", ".ips", "x.ips/",
        "03-22121-04.u58t.ips", "a/./b.bps", "sp ace .ips"};
    TempDir dir;
    // check_zip_install wipes its work folder and reports stray entries in it, so seed.zip has to
    // live beside it, not inside.
    const fs::path work = dir / "work";
    std::mt19937 rng(0x21b);
    for (int i = 0; i < 300; ++i) {
        std::vector<ZipMember> members;
        std::set<std::string> taken;  // libzip writes no two members of one name
        const int n = static_cast<int>(rng() % 6);
        for (int k = 0; k < n; ++k) {
            ZipMember m;
            m.name = kNames[rng() % std::size(kNames)];
            // Puts the member's index in front for a random third and for each name already used,
            // with or without a folder slash. A second "snes.ips" at index 2 becomes "2/snes.ips".
            if (rng() % 3 == 0 || taken.count(m.name) || taken.count(m.name + "/"))
                m.name = std::to_string(k) + "/" + m.name;
            taken.insert(m.name);
            m.data.resize(rng() % 64);
            for (uint8_t& b : m.data) b = static_cast<uint8_t>(rng());
            m.link = rng() % 8 == 0;
            if (m.name.ends_with('/')) {
                m.folder = true;
                m.name.pop_back();
            }
            members.push_back(std::move(m));
        }
        ASSERT_TRUE(write_zip(dir / "seed.zip", members)) << "case " << i;
        std::vector<uint8_t> zip = read_bytes(dir / "seed.zip");
        // Damages the finished archive, so the edits can hit zip headers as well as member data.
        if (rng() % 2) mutate(rng, zip, 1 + static_cast<int>(rng() % 6));
        const std::string why = check_zip_install(zip, work);
        ASSERT_TRUE(why.empty()) << why << " (case " << i << ")";
    }
}

}  // namespace
}  // namespace korvane
