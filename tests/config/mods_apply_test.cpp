/*
 * Applies patch files from temporary mod folders to a cartridge image or a ROM set in memory, then
 * compares the bytes, the applied and error lines and the fingerprint. Each test writes its
 * patches through ModsDir, reads them back with find_mods and hands the list to apply_snes_mods or
 * apply_arcade_mods, which change their target in place. A patch that fails must leave the target
 * as it was and add nothing to the fingerprint. The local fnv1a recomputes that number, which pins
 * the bytes that go into it and their order.
 */
#include <gtest/gtest.h>

#include "config/mods.h"
#include "tests/config/bps_writer.h"
#include "tests/config/mods_fixture.h"

namespace korvane {
namespace {

using namespace testing;
using leland::GameVersion;
using leland::Region;
using leland::Romset;

// 32-bit FNV-1a over the pieces run together, with no separator or length between them. No pieces
// at all would give the start value 0x811c9dc5, not the 0 that the tests expect when nothing was
// applied.
uint32_t fnv1a(const std::vector<std::vector<uint8_t>>& pieces) {
    uint32_t h = 0x811c9dc5u;
    for (const auto& piece : pieces)
        for (uint8_t b : piece) h = (h ^ b) * 0x01000193u;
    return h;
}

// A mods folder whose mods are made by the tests, read back with find_mods.
class ModsDir {
public:
    // The id is the mod's folder name and the file its name in there, so a second call with the
    // same id adds a patch to the same mod, and one with the same id and file replaces it.
    void add(const std::string& id, const std::string& file, const std::vector<uint8_t>& bytes) {
        write_bytes(dir_ / id / file, bytes);
    }
    // Reads the disk on each call, so the patches must have been added before.
    std::vector<ModInfo> mods() const { return find_mods(dir_.path()); }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

constexpr const char* kU58 = "03-22121-04.u58t";  // rev 4, Master 0x00000, 64 KiB, contiguous
constexpr const char* kU25 = "03-22116-03.u25t";  // rev 4, AudioCpu 0x40001, every second byte

// ---- SNES ----

TEST(SnesMods, NothingToApply) {
    ModsDir dir;
    // A patch named after an arcade ROM is no business of the SNES side, so it must be passed over
    // without an error line.
    dir.add("arcade only", std::string(kU58) + ".ips", IpsWriter().eof());
    std::vector<uint8_t> image(kSnesImageMin, 1);
    for (const std::vector<ModInfo>& mods : {std::vector<ModInfo>{}, dir.mods()}) {
        const ModResult r = apply_snes_mods(mods, image);
        EXPECT_TRUE(r.applied.empty());
        EXPECT_TRUE(r.errors.empty());
        EXPECT_EQ(r.fingerprint, 0u);
    }
}

TEST(SnesMods, EndMarkerAloneHasAKnownFingerprint) {
    ModsDir dir;
    dir.add("m", "snes.ips", bytes_of("PATCHEOF"));
    std::vector<uint8_t> image(kSnesImageMin, 1);
    const ModResult r = apply_snes_mods(dir.mods(), image);
    EXPECT_EQ(r.applied, (std::vector<std::string>{"m: snes.ips"}));
    // The patch changes no byte of the image, yet it counts as applied and the fingerprint is not
    // 0, because the hash covers the patch file and not the result.
    EXPECT_EQ(r.fingerprint, 0x450e3e55u);
}

TEST(SnesMods, OneFailureAndNothingApplied) {
    ModsDir dir;
    // The three bytes after the magic are not the end marker, so they read as a record's offset
    // with no length or data behind it.
    dir.add("m", "snes.ips", bytes_of("PATCHxyz"));
    std::vector<uint8_t> image(kSnesImageMin, 1);
    const ModResult r = apply_snes_mods(dir.mods(), image);
    EXPECT_TRUE(r.applied.empty());
    EXPECT_EQ(r.errors, (std::vector<std::string>{"m: snes.ips: the IPS patch is cut short"}));
    EXPECT_EQ(r.fingerprint, 0u);
    EXPECT_EQ(image, std::vector<uint8_t>(kSnesImageMin, 1));
}

TEST(SnesMods, ImagesTheConsoleCannotHoldAreRefused) {
    const std::string line = ": makes the cartridge image a size the console can't hold";
    // A size after the end marker cuts the image to that many bytes. To grow it, one data byte at
    // kSnesImageMax - 1 makes it exactly the largest size, and one at kSnesImageMax goes a single
    // byte over.
    struct Case {
        const char* what;
        std::vector<uint8_t> patch;
        size_t size;  // of the image after the run
        bool applied;
    } cases[] = {
        {"to nothing", IpsWriter().eof(0), kSnesImageMin, false},
        {"one byte short", IpsWriter().eof(kSnesImageMin - 1), kSnesImageMin, false},
        {"smallest", IpsWriter().eof(kSnesImageMin), kSnesImageMin, true},
        {"largest", IpsWriter().data(kSnesImageMax - 1, {1}).eof(), kSnesImageMax, true},
        {"one byte over", IpsWriter().data(kSnesImageMax, {1}).eof(), kSnesImageMin, false},
    };
    for (const Case& c : cases) {
        ModsDir dir;
        dir.add("m", "snes.ips", c.patch);
        // Starts at the smallest size and filled with 3, so a refused patch shows if it left a
        // changed length or byte behind.
        std::vector<uint8_t> image(kSnesImageMin, 3);
        const ModResult r = apply_snes_mods(dir.mods(), image);
        EXPECT_EQ(image.size(), c.size) << c.what;
        if (c.applied) {
            EXPECT_EQ(r.applied.size(), 1u) << c.what;
        } else {
            EXPECT_EQ(r.errors, (std::vector<std::string>{"m: snes.ips" + line})) << c.what;
            EXPECT_EQ(image, std::vector<uint8_t>(kSnesImageMin, 3)) << c.what;
            EXPECT_EQ(r.fingerprint, 0u);
        }
    }
}

TEST(SnesMods, PatchesApplyInOrderAndEachSeesTheLast) {
    ModsDir dir;
    const std::vector<uint8_t> first = IpsWriter().data(0, {0x11, 0x22}).eof();
    // The image as the first patch leaves it. The BPS patch carries a checksum of this source, so
    // it would be refused on the untouched image.
    std::vector<uint8_t> source(kSnesImageMin, 0);
    source[0] = 0x11;
    source[1] = 0x22;
    std::vector<uint8_t> target = source;
    target[1] = 0x33;
    BpsWriter w;
    // Keeps byte 0, replaces byte 1 and keeps the rest: 1 + 1 + (kSnesImageMin - 2) covers the
    // whole image.
    w.source_read(1);
    w.target_read({0x33});
    w.source_read(kSnesImageMin - 2);
    const std::vector<uint8_t> second = w.finish(source, target);  // needs the first one's bytes
    dir.add("a", "snes.ips", first);
    // A broken patch in the same mod must neither stop the good ones nor enter the fingerprint.
    dir.add("a", "SNES.BPS", bytes_of("junk"));
    dir.add("b", "snes.bps", second);
    std::vector<uint8_t> image(kSnesImageMin, 0);
    const ModResult r = apply_snes_mods(dir.mods(), image);
    EXPECT_EQ(r.applied, (std::vector<std::string>{"a: snes.ips", "b: snes.bps"}));
    EXPECT_EQ(r.errors, (std::vector<std::string>{"a: SNES.BPS: not a BPS patch"}));
    EXPECT_EQ(image, target);
    EXPECT_EQ(r.fingerprint, fnv1a({first, second}));
}

// ---- arcade ----

TEST(ArcadeMods, TwoModsOnOneRomInOrder) {
    ModsDir dir;
    const std::string file = std::string(kU58) + ".ips";
    const std::vector<uint8_t> a = IpsWriter().data(0, {1, 2}).eof();
    // Overlaps the second byte written by a. The expected 1, 9 therefore shows that b ran last;
    // the other order would leave 1, 2.
    const std::vector<uint8_t> b = IpsWriter().data(1, {9}).eof();
    dir.add("a", file, a);
    dir.add("b", file, b);
    Romset roms = Romset::blank(GameVersion::Rev4);
    const ModResult r = apply_arcade_mods(dir.mods(), roms);
    EXPECT_EQ(r.applied, (std::vector<std::string>{"a: " + file, "b: " + file}));
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(roms.region(Region::Master)[0], 1);
    EXPECT_EQ(roms.region(Region::Master)[1], 9);
    EXPECT_EQ(roms.region(Region::Master).size(), leland::region_size(Region::Master));
    // On the arcade side the ROM's file name, without the patch extension, is hashed before each
    // patch's bytes, so the same patch on another ROM gives another fingerprint.
    const std::vector<uint8_t> stem = bytes_of(kU58);
    EXPECT_EQ(r.fingerprint, fnv1a({stem, a, stem, b}));

    Romset again = Romset::blank(GameVersion::Rev4);
    EXPECT_EQ(apply_arcade_mods(dir.mods(), again).fingerprint, r.fingerprint);
}

TEST(ArcadeMods, OrderAndNotIdsMakeTheFingerprint) {
    const std::string file = std::string(kU58) + ".ips";
    const std::vector<uint8_t> a = IpsWriter().data(0, {1}).eof();
    const std::vector<uint8_t> b = IpsWriter().data(0, {2}).eof();
    ModsDir first, renamed, swapped;
    first.add("a", file, a);
    first.add("b", file, b);
    renamed.add("x", file, a);
    renamed.add("y", file, b);
    // Same two patches, but now folder a holds patch b. Mods are taken in order of their ids, so
    // b's bytes are hashed first, while x and y above keep the order of a and b.
    swapped.add("b", file, a);
    swapped.add("a", file, b);
    auto print = [](const ModsDir& d) {
        Romset roms = Romset::blank(GameVersion::Rev4);
        return apply_arcade_mods(d.mods(), roms).fingerprint;
    };
    EXPECT_EQ(print(first), print(renamed));
    EXPECT_NE(print(first), print(swapped));
}

TEST(ArcadeMods, CapitalNamesMapToTheSameRomAndFingerprint) {
    const std::vector<uint8_t> patch = IpsWriter().data(4, {0x77}).eof();
    ModsDir lower_dir, upper_dir;
    lower_dir.add("m", std::string(kU58) + ".ips", patch);
    upper_dir.add("m", "03-22121-04.U58T.IPS", patch);
    Romset a = Romset::blank(GameVersion::Rev4), b = Romset::blank(GameVersion::Rev4);
    const ModResult ra = apply_arcade_mods(lower_dir.mods(), a);
    const ModResult rb = apply_arcade_mods(upper_dir.mods(), b);
    EXPECT_EQ(rb.applied, (std::vector<std::string>{"m: 03-22121-04.U58T.IPS"}));
    // The name that is hashed must be the ROM's own and not the spelling on disk, or these would
    // differ. The applied line above does keep the spelling on disk.
    EXPECT_EQ(ra.fingerprint, rb.fingerprint);
    EXPECT_EQ(a.regions, b.regions);
    EXPECT_EQ(b.region(Region::Master)[4], 0x77);
}

TEST(ArcadeMods, EverySecondByte) {
    ModsDir dir;
    dir.add("m", std::string(kU25) + ".ips", IpsWriter().data(1, {0xAB}).eof());
    Romset roms = Romset::blank(GameVersion::Rev4);
    const ModResult r = apply_arcade_mods(dir.mods(), roms);
    ASSERT_EQ(r.applied.size(), 1u);
    std::vector<uint8_t> expected(leland::region_size(Region::AudioCpu), 0);
    // Offset 1 in the ROM file is two bytes further on in the region, at 0x40003. The whole region
    // is compared, so a stray write to the bytes in between would show.
    expected[0x40001 + 2] = 0xAB;
    EXPECT_EQ(roms.region(Region::AudioCpu), expected);
}

TEST(ArcadeMods, ASourceReadSeesTheRomAsDistributed) {
    // The BPS source checksum is over the ROM file's own bytes, not the region's.
    Romset roms = Romset::blank(GameVersion::Rev4);
    // A reference into roms, so after the run it shows the patched bytes.
    std::vector<uint8_t>& audio = roms.region(Region::AudioCpu);
    std::vector<uint8_t> file(0x10000);
    // Fills the file and its places in the region alike: file byte i sits at 0x40001 + 2 * i. The
    // values vary, so reading with a wrong start or step would fail the BPS source checksum.
    for (size_t i = 0; i < file.size(); ++i) file[i] = audio[0x40001 + 2 * i] = uint8_t(i * 7);
    audio[0x40002] = 0xEE;  // the neighbouring ROM's byte
    std::vector<uint8_t> target = file;
    target[0] = 0x5A;
    BpsWriter w;
    w.target_read({0x5A});
    w.source_read(file.size() - 1);
    ModsDir dir;
    dir.add("m", std::string(kU25) + ".bps", w.finish(file, target));
    const ModResult r = apply_arcade_mods(dir.mods(), roms);
    EXPECT_EQ(r.applied.size(), 1u) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(audio[0x40001], 0x5A);
    EXPECT_EQ(audio[0x40002], 0xEE);
}

TEST(ArcadeMods, ErrorLines) {
    ModsDir dir;
    dir.add("m", "03-25016-0x.u58t.ips", IpsWriter().eof());  // Mile-Kit only
    dir.add("m", "notes.ips", IpsWriter().eof());
    // The ROM is 0x10000 bytes long, so one byte at offset 0x10000 would make it 0x10001.
    dir.add("m", std::string(kU58) + ".ips", IpsWriter().data(0x10000, {1}).eof());  // grows it
    // The magic is right, but these fourteen bytes have no room for the twelve bytes of checksums
    // that end a BPS file.
    dir.add("n", std::string(kU58) + ".bps", bytes_of("BPS1 too short"));
    Romset roms = Romset::blank(GameVersion::Rev4);
    const Romset before = roms;
    const ModResult r = apply_arcade_mods(dir.mods(), roms);
    EXPECT_TRUE(r.applied.empty());
    // Sorted by mod and then by file name, not in the order of the add calls above.
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            "m: 03-22121-04.u58t.ips: changes the size of 03-22121-04.u58t, which "
                            "the board can't hold",
                            "m: 03-25016-0x.u58t.ips: no file 03-25016-0x.u58t in this version (korvane)",
                            "m: notes.ips: no file notes in this version (korvane)",
                            "n: 03-22121-04.u58t.bps: not a BPS patch",
                        }));
    EXPECT_EQ(r.fingerprint, 0u);
    EXPECT_EQ(roms.regions, before.regions);
}

TEST(ArcadeMods, RowsWithoutANameMatchNothing) {
    // Rev 3 knows only some of its chips; a rev 4 name finds no row there.
    ModsDir dir;
    dir.add("m", std::string(kU58) + ".ips", IpsWriter().data(0, {1}).eof());
    dir.add("m", "03-22120-01.u57t.ips", IpsWriter().data(0, {2}).eof());  // known in rev 3
    Romset roms = Romset::blank(GameVersion::Rev3);
    const ModResult r = apply_arcade_mods(dir.mods(), roms);
    EXPECT_EQ(r.applied, (std::vector<std::string>{"m: 03-22120-01.u57t.ips"}));
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            "m: 03-22121-04.u58t.ips: no file 03-22121-04.u58t in this version (korvane3)"}));
    // The u57 ROM starts at 0x20000 in the Master region, so its byte 0 lands there. Byte 0 of the
    // region belongs to u58, whose patch was refused, and stays blank.
    EXPECT_EQ(roms.region(Region::Master)[0x20000], 2);
    EXPECT_EQ(roms.region(Region::Master)[0], 0);
}

TEST(ArcadeMods, ARegionTooShortForItsRomIsSkippedSilently) {
    ModsDir dir;
    dir.add("m", std::string(kU58) + ".ips", IpsWriter().data(0, {1}).eof());
    Romset roms = Romset::blank(GameVersion::Rev4);
    // Half of the ROM's 64 KiB. The name is known in this version, so there is no unknown file
    // line either, and the patch leaves no trace in the result.
    roms.region(Region::Master).resize(0x8000);
    const ModResult r = apply_arcade_mods(dir.mods(), roms);
    EXPECT_TRUE(r.applied.empty());
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.fingerprint, 0u);
}

}  // namespace
}  // namespace korvane
