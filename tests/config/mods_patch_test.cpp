/*
 * Checks the IPS and BPS patch appliers on patches built in memory, and then the step that reads a
 * patch from disk and picks the applier by file extension. Success cases compare the whole patched
 * image with one worked out by hand. Failing cases go through failure(), which runs the applier on
 * a copy, so one source image can serve a whole table of bad patches. The expected reason strings
 * are part of what is tested: where a patch breaks several rules, the reason shows which check ran
 * first.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "config/mods.h"
#include "config/mods_internal.h"
#include "tests/config/bps_writer.h"
#include "tests/config/mods_fixture.h"

namespace korvane {
namespace {

using namespace testing;

// Counts up from start, so a byte's value tells its position: with the default start, index 4
// holds 5. A byte that moved or was overwritten then shows up in a comparison.
std::vector<uint8_t> counting(size_t size, uint8_t start = 1) {
    std::vector<uint8_t> v(size);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Applies a patch that must fail, and checks the image and its length stayed.
std::string failure(bool (*apply)(std::vector<uint8_t>&, std::span<const uint8_t>, std::string&),
                    const std::vector<uint8_t>& patch, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> work = image;
    std::string reason;
    // "applied" matches no expected reason, so a patch that wrongly succeeds fails the caller's
    // comparison.
    if (apply(work, patch, reason)) return "applied";
    EXPECT_EQ(work, image) << reason;
    return reason;
}

// ---- IPS ----

TEST(Ips, EndMarkerAloneLeavesTheImage) {
    std::vector<uint8_t> image = counting(8);
    // A preset reason shows that success leaves the string alone; an applier that cleared it would
    // fail here.
    std::string reason = "kept";
    ASSERT_TRUE(apply_ips(image, IpsWriter().eof(), reason));
    EXPECT_EQ(image, counting(8));
    EXPECT_EQ(reason, "kept");
}

TEST(Ips, DataAndRunRecords) {
    std::vector<uint8_t> image = counting(8);
    std::string reason;
    // Offsets count from 0: the data replaces indexes 1 and 2 (values 2 and 3), and the run
    // replaces indexes 5 and 6 (values 6 and 7).
    ASSERT_TRUE(apply_ips(image, IpsWriter().data(1, {0xAA, 0xBB}).run(5, 2, 0xCC).eof(), reason));
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 0xAA, 0xBB, 4, 5, 0xCC, 0xCC, 8}));
}

TEST(Ips, RecordsPastTheEndGrowWithZeros) {
    std::vector<uint8_t> image = counting(8);
    std::string reason;
    // The record covers 16..19 of an 8-byte image, so the image grows to 20 bytes and the gap
    // 8..15 must be zeros.
    ASSERT_TRUE(apply_ips(image, IpsWriter().data(0x10, {9, 9, 9, 9}).eof(), reason));
    ASSERT_EQ(image.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.begin() + 16), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(image[19], 9);

    image = counting(4);
    ASSERT_TRUE(apply_ips(image, IpsWriter().run(6, 0, 0xEE).eof(), reason));  // a run of 0 still grows
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
    image = counting(4);
    // The run ends at 5 + 3 = 8. Index 4 lies between the old end and the run, and is filled with
    // zero instead of the run's value.
    ASSERT_TRUE(apply_ips(image, IpsWriter().run(5, 3, 0xEE).eof(), reason));
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0xEE, 0xEE, 0xEE}));
}

TEST(Ips, TruncationExtension) {
    std::vector<uint8_t> image = counting(8);
    std::string reason;
    // The number after the end marker is the final size, applied after all records: here it cuts 8
    // bytes to 4.
    ASSERT_TRUE(apply_ips(image, IpsWriter().eof(4), reason));
    EXPECT_EQ(image, counting(4));
    // Starts from the four bytes the previous step left. The record changes index 0, and the size
    // of 6 then adds two zeros.
    ASSERT_TRUE(apply_ips(image, IpsWriter().data(0, {7}).eof(6), reason));  // grows with zeros
    EXPECT_EQ(image, (std::vector<uint8_t>{7, 2, 3, 4, 0, 0}));

    std::vector<uint8_t> two_bytes = IpsWriter().eof();
    // The final size takes three bytes, so two are too few and are ignored. Taken as a size of 0
    // they would empty the image.
    two_bytes.insert(two_bytes.end(), {0, 0});
    image = counting(8);
    ASSERT_TRUE(apply_ips(image, two_bytes, reason));
    EXPECT_EQ(image, counting(8));

    std::vector<uint8_t> trailing = IpsWriter().eof(3);
    trailing.insert(trailing.end(), {1, 2, 3, 4});  // ignored after the size
    ASSERT_TRUE(apply_ips(image, trailing, reason));
    EXPECT_EQ(image, counting(3));
}

TEST(Ips, Failures) {
    const std::vector<uint8_t> image = counting(16);
    std::vector<uint8_t> cut_data = IpsWriter().data(0, {1, 2, 3, 4}).eof();
    // The 5 magic bytes, a 5-byte record head (3 of offset, 2 of size) and 2 of the 4 data bytes.
    cut_data.resize(5 + 5 + 2);  // head and half the data
    std::vector<uint8_t> cut_run = IpsWriter().run(0, 4, 1).eof();
    // A run record is 8 bytes: 3 of offset, 2 of zero size, 2 of run length and the value. Keeping
    // 7 drops only the value.
    cut_run.resize(5 + 7);
    // Magic and end marker together take eight bytes, so the seven of "PATCHEO" are no IPS patch
    // although the magic is right. With eight bytes and the right magic, the complaint becomes one
    // about length. The last case gives its length explicitly, since a plain C string would end at
    // the first zero byte.
    struct Case {
        std::vector<uint8_t> patch;
        const char* reason;
    } cases[] = {
        {bytes_of("PATCHxyz"), "the IPS patch is cut short"},  // eight bytes, a record head too short
        {bytes_of("PATCHEO"), "not an IPS patch"},
        {bytes_of("PATCX" "EOF"), "not an IPS patch"},
        {{}, "not an IPS patch"},
        {IpsWriter().data(0, {1, 2}).open(), "the IPS patch is cut short"},  // no end marker
        {cut_data, "the IPS patch is cut short"},
        {cut_run, "the IPS patch is cut short"},
        {bytes_of(std::string_view("PATCH\0\0\0\0", 9)), "the IPS patch is cut short"},  // four bytes of a record head
    };
    for (const Case& c : cases) EXPECT_EQ(failure(apply_ips, c.patch, image), c.reason);
}

// ---- BPS ----

TEST(Bps, AllFourActions) {
    // Source bytes are 0x10..0x1F, so they can't be confused with the 0xA0 and 0xA1 that come from
    // the patch itself.
    const std::vector<uint8_t> source = counting(16, 0x10);
    std::vector<uint8_t> target = source;
    target[4] = 0xA0;
    target[5] = 0xA1;
    BpsWriter w;
    w.source_read(4);          // 0..3 as they are
    w.target_read({0xA0, 0xA1});
    w.source_copy(4, 6);       // source 6..9 to 6..9
    // Source and target copies keep separate offsets, both starting at 0. The 4 is therefore
    // relative to 0, not to the 10 where the source copy ended.
    w.target_copy(6, 4);       // target 4..9 to 10..15
    // Mirrors the target copy: index 10 takes index 4 (0xA0), and index 15 takes index 9 (0x19).
    for (int i = 0; i < 6; ++i) target[10 + i] = target[4 + i];
    // The metadata sits between the header numbers and the actions, so the applier has to step
    // over four bytes to find the first action.
    const std::vector<uint8_t> patch = w.finish(source, target, "meta");
    std::vector<uint8_t> image = source;
    std::string reason = "kept";
    ASSERT_TRUE(apply_bps(image, patch, reason)) << reason;
    EXPECT_EQ(image, target);
    EXPECT_EQ(reason, "kept");
}

TEST(Bps, TargetCopyOneBackRepeatsTheLastByte) {
    const std::vector<uint8_t> source = counting(4);
    BpsWriter w;
    w.target_read({7});
    // Source and destination overlap: index 1 is written from 0, then 2 from 1, and so on. This
    // works only byte by byte in rising order; a block copy would read bytes not yet written.
    w.target_copy(5, 0);  // from target 0 while writing 1..5
    const std::vector<uint8_t> target(6, 7);
    std::vector<uint8_t> image = source;
    std::string reason;
    ASSERT_TRUE(apply_bps(image, w.finish(source, target), reason)) << reason;
    EXPECT_EQ(image, target);
}

TEST(Bps, SourceCopyMovesBackwards) {
    const std::vector<uint8_t> source = counting(8);
    BpsWriter w;
    w.source_copy(2, 6);   // 7 8, offset now 8
    // Offsets are relative to where the last source copy ended. That one stopped at 6 + 2 = 8, so
    // -8 leads back to index 0.
    w.source_copy(2, -8);  // 1 2
    const std::vector<uint8_t> target = {7, 8, 1, 2};
    std::vector<uint8_t> image = source;
    std::string reason;
    ASSERT_TRUE(apply_bps(image, w.finish(source, target), reason)) << reason;
    EXPECT_EQ(image, target);
}

TEST(Bps, EmptyTargetNeedsNoActions) {
    const std::vector<uint8_t> source = counting(4);
    std::vector<uint8_t> image = source;
    std::string reason;
    // A patch may shrink the image to nothing; this still counts as success.
    ASSERT_TRUE(apply_bps(image, BpsWriter().finish(source, {}), reason)) << reason;
    EXPECT_TRUE(image.empty());
}

constexpr const char* kDamaged = "the BPS patch is damaged";

// Each case fails two checks; the earlier one's reason wins.
TEST(Bps, ReasonsInTheirOrder) {
    const std::vector<uint8_t> source = counting(32);
    // As long as source but with other contents, so it fails the source checksum and not the size
    // check.
    const std::vector<uint8_t> other = counting(32, 2);
    std::vector<uint8_t> target = source;
    target[0] = 0xFF;
    BpsWriter ok;
    ok.target_read({0xFF});
    ok.source_read(31);  // the output position is 1 here: source bytes 1..31
    const std::vector<uint8_t> good = ok.finish(source, target);

    std::vector<uint8_t> short_patch = good;
    // The smallest BPS patch is 19 bytes: 4 of magic, three one-byte numbers and three 4-byte
    // checksums. 18 is one short.
    short_patch.resize(18);
    std::vector<uint8_t> flipped = good;
    // Sizes below 128 take one byte each, so index 6, after the magic and two sizes, is the
    // metadata length.
    flipped[6] ^= 1;  // a body byte, and with the checksum left as it was
    std::vector<uint8_t> bad_header = good;
    bad_header[0] = 'X';
    // Resealing makes the patch checksum match again, so the wrong magic is what gets reported and
    // not a damaged body.
    reseal(bad_header);
    // In a BPS number the high bit marks the last byte. Zeroing bytes 4 to 6 clears that mark in
    // all three numbers, so the first one finds no end before the footer.
    std::vector<uint8_t> bad_numbers = BpsWriter().finish_raw(0, 0, 0, "", crc32_of(source), 0);
    bad_numbers[4] = 0;  // the source size runs on into the target size ...
    bad_numbers[5] = 0;
    bad_numbers[6] = 0;  // ... and the metadata length into the footer
    reseal(bad_numbers);
    std::vector<uint8_t> bad_numbers_other = bad_numbers;

    // The rows follow the order of the checks: length, magic, patch checksum, source checksum,
    // header numbers, sizes, actions, target checksum. The image column sets the second fault:
    // other breaks the source checksum, while source passes it and lets the later checks speak. A
    // row that moves here means the user would see a different message for the same patch.
    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        const std::vector<uint8_t>* image;
        const char* reason;
    } cases[] = {
        {"18 bytes", short_patch, &other, "not a BPS patch"},
        {"no BPS1", bad_header, &other, "not a BPS patch"},
        {"patch checksum before the source", flipped, &other, kDamaged},
        {"source checksum before the numbers", bad_numbers_other, &other,
         "made for a different file (or version) than yours"},
        {"numbers before the size", bad_numbers, &source, kDamaged},
        {"size after the checksum",
         ok.finish_raw(33, 32, 0, "", crc32_of(source), crc32_of(target)), &source,
         "made for a different file than yours"},
        {"target over 64 MiB", ok.finish_raw(32, kModFileLimit + 1, 0, "", crc32_of(source), 0),
         &source, kDamaged},
        {"metadata past the footer", ok.finish_raw(32, 32, 1000, "", crc32_of(source), 0), &source,
         kDamaged},
        {"actions short of the target",
         ok.finish_raw(32, 33, 0, "", crc32_of(source), crc32_of(target)), &source, kDamaged},
        {"target checksum last", ok.finish_raw(32, 32, 0, "", crc32_of(source), 0), &source,
         "the patched file came out wrong"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(apply_bps, c.patch, *c.image), c.reason) << c.what;
    // The unaltered patch applies, so the failures above come from the alterations and not from
    // the actions they share.
    std::vector<uint8_t> image = source;
    std::string reason;
    ASSERT_TRUE(apply_bps(image, good, reason)) << reason;
    EXPECT_EQ(image, target);
}

TEST(Bps, ActionsOutOfBoundsAreDamaged) {
    const std::vector<uint8_t> source = counting(8);
    const std::vector<uint8_t> target(8, 0);
    // Writes the header numbers and checksums directly, so the source passes its check and the
    // outcome rests on the actions. The target size is a parameter because a read of 9 bytes must
    // first fit the output before it can overrun the 8-byte source.
    auto patch = [&](auto&& build, uint64_t target_size = 8) {
        BpsWriter w;
        build(w);
        return w.finish_raw(source.size(), target_size, 0, "", crc32_of(source), crc32_of(target));
    };
    // An action number is (length - 1) << 2 plus the command: 0 source read, 1 target read, 2
    // source copy, 3 target copy. The raw 2 is thus a source copy of one byte, and ~0 a target
    // copy of 2^62 bytes. The raw target read asks for 8 bytes with none supplied, so only the
    // footer follows it.
    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
    } cases[] = {
        {"longer than the room left", patch([](BpsWriter& w) { w.target_read(std::vector<uint8_t>(9)); })},
        {"source read past the source", patch([](BpsWriter& w) { w.source_read(9); }, 9)},
        {"target read into the footer", patch([](BpsWriter& w) { w.raw_number((8 - 1) << 2 | 1); })},
        {"source copy before the start", patch([](BpsWriter& w) { w.source_copy(1, -1); })},
        {"source copy past the end", patch([](BpsWriter& w) { w.source_copy(2, 7); })},
        {"target copy at the output position", patch([](BpsWriter& w) { w.target_copy(1, 0); })},
        {"target copy ahead of the output", patch([](BpsWriter& w) {
             w.source_read(2);
             // Two bytes are written, so index 2 is the first one without a value yet and can't be
             // copied from.
             w.target_copy(1, 2);
         })},
        {"target copy before the start", patch([](BpsWriter& w) {
             w.source_read(2);
             // With two bytes written, the upper bound can't be the cause; only the step to -1 is
             // wrong.
             w.target_copy(1, -1);
         })},
        {"copy without its offset number", patch([](BpsWriter& w) { w.raw_number(2); })},
        {"length of 2^62", patch([](BpsWriter& w) { w.raw_number(~0ull); })},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(apply_bps, c.patch, source), kDamaged) << c.what;
}

TEST(Bps, HugeNumbersNeverWrap) {
    const std::vector<uint8_t> source = counting(8);
    const std::vector<uint8_t> target(8, 0);
    // In e, bit 0 is the sign and the remaining bits are the distance: 1 << 63 means +2^62, and
    // the same with bit 0 set means -2^62. ~1 and ~0 give the largest distance, 2^63 - 1, forwards
    // and backwards. Bounds checks must hold for these without the sum overflowing.
    struct Case {
        const char* what;
        uint32_t command;
        uint64_t e;
    } cases[] = {
        {"source copy forwards by 2^62", 2, 1ull << 63},
        {"source copy backwards by 2^62", 2, (1ull << 63) | 1},
        {"target copy forwards by 2^62", 3, 1ull << 63},
        {"target copy backwards by 2^62", 3, (1ull << 63) | 1},
        {"source copy by 2^63 - 1", 2, ~1ull},
        {"target copy by 2^63 - 1", 3, ~0ull},
    };
    for (const Case& c : cases) {
        BpsWriter w;
        // Moves the output to 4, so a target copy has bytes behind it and fails for its distance
        // alone.
        w.source_read(4);
        w.raw_number(c.command);  // length 1
        w.raw_number(c.e);
        const std::vector<uint8_t> patch =
            w.finish_raw(8, 8, 0, "", crc32_of(source), crc32_of(target));
        EXPECT_EQ(failure(apply_bps, patch, source), kDamaged) << c.what;
    }
    // Metadata that claims 2^64 - 1 bytes, a number of ten bytes.
    std::vector<uint8_t> encoded;
    put_number(encoded, ~0ull);
    ASSERT_EQ(encoded.size(), 10u);
    // Added to a 64-bit position, this length wraps to one less than that position and would seem
    // to fit. It has to be compared with the bytes that remain.
    const std::vector<uint8_t> meta = BpsWriter().finish_raw(8, 0, ~0ull, "", crc32_of(source), 0);
    EXPECT_EQ(failure(apply_bps, meta, source), kDamaged);
}

TEST(Bps, NumbersOfTenBytesAreReadElevenAreNot) {
    const std::vector<uint8_t> source = counting(8);
    // A ten-byte source size: read, then found not to be this file's size.
    std::vector<uint8_t> ten(9, 0x00);
    // Each byte without the high bit adds the next power of 128, even when it is zero. Nine of
    // them give 2^7 + 2^14 + ... + 2^63, which still fits 64 bits.
    ten.push_back(0x80);
    std::vector<uint8_t> eleven(10, 0x00);
    // The tenth zero byte would add 2^70, which no 64-bit number holds, so the patch counts as
    // damaged before any size is compared.
    eleven.push_back(0x80);
    for (const auto& [number, reason] :
         {std::pair{ten, "made for a different file than yours"}, std::pair{eleven, kDamaged}}) {
        std::vector<uint8_t> patch = bytes_of("BPS1");
        patch.insert(patch.end(), number.begin(), number.end());
        patch.insert(patch.end(), {0x80, 0x80});  // target size 0, no metadata
        put_le32(patch, crc32_of(source));
        put_le32(patch, crc32_of({}));
        // The patch checksum covers everything before it, the other two checksums included, so it
        // must be computed and appended last.
        put_le32(patch, crc32_of(patch));
        EXPECT_EQ(failure(apply_bps, patch, source), reason);
    }
}

TEST(Bps, AnotherDumpIsRefusedAndKept) {
    const std::vector<uint8_t> source = counting(64);
    std::vector<uint8_t> target = source;
    target[3] = 0;
    BpsWriter w;
    w.source_read(64);
    const std::vector<uint8_t> patch = w.finish(source, target);
    // The image has the right length and differs only in its contents, so it is the source
    // checksum that refuses it.
    EXPECT_EQ(failure(apply_bps, patch, counting(64, 9)),
              "made for a different file (or version) than yours");
}

// ---- apply_any ----

TEST(ApplyAny, PicksTheFormatByExtension) {
    TempDir dir;
    const std::vector<uint8_t> source = counting(8);
    std::vector<uint8_t> target = source;
    target[0] = 0x55;
    BpsWriter w;
    w.target_read({0x55});
    w.source_read(7);
    const std::vector<uint8_t> bps = w.finish(source, target);
    write_bytes(dir / "snes.BPS", bps);
    write_bytes(dir / "bps-in-disguise.ips", bps);
    write_bytes(dir / "snes.IPS", IpsWriter().data(0, {0x55}).eof());
    write_bytes(dir / "noext", IpsWriter().data(0, {0x55}).eof());
    // Upper-case extensions count too, and a file without one is taken as IPS.
    for (const char* name : {"snes.BPS", "snes.IPS", "noext"}) {
        std::vector<uint8_t> image = source, patch;
        std::string reason;
        ASSERT_TRUE(mods_detail::apply_any(dir / name, image, patch, reason)) << name << ": " << reason;
        EXPECT_EQ(image, target) << name;
        // The second vector receives the raw bytes of the patch file, not the patched image.
        EXPECT_EQ(patch, read_bytes(dir / name)) << name;
    }
    std::vector<uint8_t> image = source, patch;
    std::string reason;
    // The extension decides and the contents are not consulted: a valid BPS patch named .ips goes
    // to the IPS applier and fails there.
    EXPECT_FALSE(mods_detail::apply_any(dir / "bps-in-disguise.ips", image, patch, reason));
    EXPECT_EQ(reason, "not an IPS patch");
    EXPECT_EQ(image, source);
}

TEST(ApplyAny, ReadsUpTo64MiBExactly) {
    TempDir dir;
    ASSERT_TRUE(write_sparse(dir / "exact.ips", bytes_of("PATCH"), kModFileLimit));
    ASSERT_TRUE(write_sparse(dir / "over.ips", bytes_of("PATCH"), kModFileLimit + 1));
    std::vector<uint8_t> image = counting(8), patch;
    std::string reason;
    // After the magic, the zeros read as 8-byte run records of length 0 at offset 0, which change
    // nothing. 64 MiB less 5 bytes leaves 3 after the last whole record, too few for another and
    // no end marker.
    EXPECT_FALSE(mods_detail::apply_any(dir / "exact.ips", image, patch, reason));
    EXPECT_EQ(patch.size(), kModFileLimit);
    EXPECT_EQ(reason, "the IPS patch is cut short");  // read whole: no end marker in the zeros
    EXPECT_FALSE(mods_detail::apply_any(dir / "over.ips", image, patch, reason));
    EXPECT_EQ(reason, "can't read it");
    EXPECT_EQ(image, counting(8));
}

TEST(ApplyAny, WhatIsNoRegularFileCannotBeRead) {
    TempDir dir;
    fs::create_directories(dir / "folder.ips");
    const fs::path fifo = make_fifo(dir / "fifo.ips");
    for (const fs::path& file : {dir / "missing.ips", dir / "folder.ips", fifo}) {
        std::vector<uint8_t> image = counting(8), patch;
        std::string reason;
        // Starts as true, so the check below passes only if the call really ran and returned
        // false.
        bool applied = true;
        // Opening a FIFO for reading normally waits for a writer, so an applier that just opened
        // the path would hang the test.
        ASSERT_TRUE(finishes_despite_fifos({fifo}, [&] {
            applied = mods_detail::apply_any(file, image, patch, reason);
        }));
        EXPECT_FALSE(applied);
        EXPECT_EQ(reason, "can't read it") << file;
    }
}

}  // namespace
}  // namespace korvane
