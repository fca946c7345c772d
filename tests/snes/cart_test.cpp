// Cartridge loading: header scoring and choice, copier headers, sizes,
// fields, identity, zips written here by libzip, files that are not dumps,
// the checksum and LoROM helpers, and random images and damaged zips.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "machine/sha1.h"
#include "snes/cart.h"
#include "snes/cart_internal.h"

namespace korvane::snes {
namespace {

namespace fs = std::filesystem;

// Header offsets inside a headerless image. write_header touches bytes up to base + 0x3d, so a
// header at kLo needs an image of at least 32 KiB and one at kHi at least 64 KiB.
constexpr size_t kLo = 0x7fc0, kHi = 0xffc0;
// 21 bytes that earn no title points.
const std::string kNoTitle(21, '\0');

// One cartridge header; each scoring part can be switched off.
struct Header {
    // The defaults describe a LoROM header that is accepted, so a test case names just the fields
    // it changes.
    size_t base = kLo;
    // write_header pads a shorter title with spaces to 21 bytes and cuts a longer one.
    std::string title = "TEST GAME";
    uint8_t map = 0x20;
    bool complement = true;  // complement and checksum agree
    bool reset_high = true;  // the reset vector points at $8000 or above
    uint8_t rom_type = 0x02, rom_size = 0x0a, sram_size = 0x03, region = 0x01;
};

// Stores the low byte first, as the 65816 reads words: 0x8123 becomes 0x23, 0x81.
void put_word(std::vector<uint8_t>& img, size_t at, uint16_t v) {
    img[at] = static_cast<uint8_t>(v);
    img[at + 1] = static_cast<uint8_t>(v >> 8);
}

void write_header(std::vector<uint8_t>& img, const Header& h) {
    for (size_t i = 0; i < 21; ++i) img[h.base + i] = i < h.title.size() ? static_cast<uint8_t>(h.title[i]) : ' ';
    img[h.base + 0x15] = h.map;
    img[h.base + 0x16] = h.rom_type;
    img[h.base + 0x17] = h.rom_size;
    img[h.base + 0x18] = h.sram_size;
    img[h.base + 0x19] = h.region;
    // The pair 0xffff and 0x0000 agrees with itself, yet it is not the real sum of the image.
    // Tests that need a right checksum call fix_checksum afterwards.
    put_word(img, h.base + 0x1c, h.complement ? 0xffff : 0x1234);
    put_word(img, h.base + 0x1e, 0x0000);
    put_word(img, h.base + 0x2a, 0x8123);
    put_word(img, h.base + 0x2e, 0x8456);
    put_word(img, h.base + 0x3c, h.reset_high ? 0x8000 : 0x0000);
}

// Stores the true checksum; a complement pair sums to 0x1FE whatever its value.
void fix_checksum(std::vector<uint8_t>& img, size_t base) {
    // The sum is taken while the old pair is still in the image, so that pair must already be
    // complementary. 0xffff and 0x0000 add 0x1fe, and so does the final pair: 0x1234 and 0xedcb
    // give 0x12 + 0x34 + 0xed + 0xcb = 0x1fe. With complement = false the old bytes would add just
    // 0x46 and the stored sum would be wrong.
    const auto sum = static_cast<uint16_t>(rom_checksum(img));
    put_word(img, base + 0x1e, sum);
    put_word(img, base + 0x1c, static_cast<uint16_t>(~sum));
}

// Builds a zeroed image, sprinkles data and then lays the headers over it. The first data byte is
// 0x01 at 0x100, which the copier header case relies on. Sizes too small for a header must come
// with an empty list.
std::vector<uint8_t> image(size_t size, std::initializer_list<Header> headers) {
    std::vector<uint8_t> img(size);
    for (size_t i = 0x100; i < size; i += 0x101) img[i] = static_cast<uint8_t>(i >> 8);  // some data, never near a header
    for (const Header& h : headers) write_header(img, h);
    return img;
}

struct ParseCase {
    const char* name;
    // A function rather than a finished image, so the table stays small and each image, some of
    // them 8 MiB, lives only while its case runs.
    std::function<std::vector<uint8_t>()> make;
    const char* error;  // null: accepted
    // Called for accepted images only; left empty where acceptance is the whole point.
    std::function<void(const Cartridge&)> check;
};

const std::vector<ParseCase>& parse_cases() {
    static const std::vector<ParseCase> cases = {
        {"a 32 KiB image can only be LoROM", [] { return image(0x8000, {Header{}}); }, nullptr,
         [](const Cartridge& c) {
             // A HiROM header would sit at 0xffc0, beyond the end of this image.
             EXPECT_FALSE(c.hirom);
             EXPECT_EQ(c.rom.size(), 0x8000u);
             EXPECT_EQ(c.title, "TEST GAME");
         }},
        {"1 MiB + 512 loses its copier header",
         [] {
             std::vector<uint8_t> img = image(1u << 20, {Header{}});
             // Pushes the header from 0x7fc0 to 0x81c0; it is back at 0x7fc0 once the 512 bytes
             // are stripped.
             img.insert(img.begin(), 512, 0xee);
             return img;
         },
         nullptr,
         [](const Cartridge& c) {
             EXPECT_TRUE(c.copier_header);
             EXPECT_EQ(c.rom.size(), 1u << 20);
             // image() put 0x01 at 0x100. Without the strip this position would hold 0xee, so the
             // value shows that the bytes were taken from the front.
             EXPECT_EQ(c.rom[0x100], 0x01);
         }},
        {"1 MiB + 512 with the header where it would be without the strip",
         [] { return image((1u << 20) + 512, {Header{}}); }, "not a SNES ROM (no cartridge header found)", {}},
        {"1 MiB + 513 is scored as it stands", [] { return image((1u << 20) + 513, {Header{}}); }, nullptr,
         [](const Cartridge& c) {
             // An excess of 513 bytes does not count as a copier header, so nothing is cut and the
             // header is found at 0x7fc0 directly.
             EXPECT_FALSE(c.copier_header);
             EXPECT_EQ(c.rom.size(), (1u << 20) + 513);
         }},
        {"32 KiB - 1 is too small", [] { return image(0x7fff, {}); }, "not a SNES ROM (wrong size)", {}},
        {"32 KiB + 512 is a 32 KiB image",
         [] {
             std::vector<uint8_t> img = image(0x8000, {Header{}});
             // The filler is zero here and 0xee in the 1 MiB case; both are stripped, so the
             // content of the copier header does not matter.
             img.insert(img.begin(), 512, 0);
             return img;
         },
         nullptr, [](const Cartridge& c) { EXPECT_EQ(c.rom.size(), 0x8000u); }},
        {"exactly 8 MiB is accepted", [] { return image(8u << 20, {Header{}}); }, nullptr, {}},
        {"8 MiB + 1 KiB is too large", [] { return image((8u << 20) + 1024, {Header{}}); },
         "not a SNES ROM (wrong size)", {}},
        {"an empty image", [] { return std::vector<uint8_t>(); }, "not a SNES ROM (wrong size)", {}},
        {"no header at all", [] { return image(0x10000, {}); }, "not a SNES ROM (no cartridge header found)", {}},
        {"complement alone scores 4",
         [] { return image(0x8000, {Header{.title = kNoTitle, .map = 0, .reset_high = false}}); },
         "not a SNES ROM (no cartridge header found)", {}},
        {"map mode and reset vector score 5",
         [] { return image(0x8000, {Header{.title = kNoTitle, .complement = false}}); }, nullptr, {}},
        {"map mode 0x21 earns nothing as LoROM",
         [] { return image(0x8000, {Header{.title = kNoTitle, .map = 0x21, .reset_high = false}}); },
         "not a SNES ROM (no cartridge header found)", {}},
        {"map mode 0x21 earns its points as HiROM",
         [] { return image(0x10000, {Header{.base = kHi, .title = kNoTitle, .map = 0x21, .reset_high = false}}); }, nullptr,
         [](const Cartridge& c) {
             // The same fields at kLo are refused in the case above: the map byte is judged
             // against the place where the header was found.
             EXPECT_TRUE(c.hirom);
             EXPECT_EQ(c.map_mode, 0x21);
         }},
        {"FastROM 0x30 earns the LoROM points",
         [] { return image(0x8000, {Header{.title = kNoTitle, .map = 0x30, .reset_high = false}}); }, nullptr,
         [](const Cartridge& c) {
             // 0x30 is 0x20 with bit 4 set. That bit means FastROM and leaves the LoROM mapping as
             // it is.
             EXPECT_TRUE(c.fast_rom);
             EXPECT_FALSE(c.hirom);
         }},
        {"equal scores choose LoROM",
         [] { return image(0x10000, {Header{.title = "LO"}, Header{.base = kHi, .title = "HI", .map = 0x31}}); },
         nullptr,
         [](const Cartridge& c) {
             // Both headers earn points for title, complement, reset vector and a map mode that
             // suits their place, so the tie is real. The two titles tell which header was read.
             EXPECT_FALSE(c.hirom);
             EXPECT_EQ(c.title, "LO");
         }},
        {"a higher HiROM score wins",
         [] {
             // The LoROM header gives up its title and reset points while the HiROM header keeps
             // both, so this is no tie.
             return image(0x10000, {Header{.title = kNoTitle, .reset_high = false},
                                    Header{.base = kHi, .title = "HI", .map = 0x35}});
         },
         nullptr,
         [](const Cartridge& c) {
             EXPECT_TRUE(c.hirom);
             EXPECT_EQ(c.title, "HI");
             EXPECT_TRUE(c.fast_rom);
         }},
        {"title bytes 0x7F and 0xC0 earn no title points",
         [] { return image(0x8000, {Header{.title = "AB\x7f" "CD\xc0" "EF", .map = 0, .reset_high = false}}); },
         "not a SNES ROM (no cartridge header found)", {}},
        {"title bytes 0x7F and 0xC0 show as spaces",
         [] { return image(0x8000, {Header{.title = "AB\x7f" "CD\xc0" "EF"}}); }, nullptr,
         [](const Cartridge& c) { EXPECT_EQ(c.title, "AB CD EF"); }},
        {"the game's title and a right checksum: an unverified dump",
         [] {
             std::vector<uint8_t> img = image(0x8000, {Header{.title = "KORVANE RALLY        "}});
             // Has to run after the title is in place, since the title bytes are part of the sum.
             fix_checksum(img, kLo);
             return img;
         },
         nullptr,
         [](const Cartridge& c) {
             // The stored title is 21 bytes with trailing spaces; the parsed one has lost them.
             EXPECT_EQ(c.title, "KORVANE RALLY");
             EXPECT_TRUE(c.checksum_ok);
             // Status 1 takes both the game's title and a right checksum. The next two cases break
             // one of these at a time and get 2.
             EXPECT_EQ(c.status, 1);
             EXPECT_EQ(c.name, "Korvane Rally (unverified dump)");
         }},
        {"the game's title with a wrong checksum is something else",
         [] { return image(0x8000, {Header{.title = "KORVANE RALLY"}}); }, nullptr,
         [](const Cartridge& c) {
             // Complement and checksum agree in this image, so checksum_ok must come from
             // comparing with the computed sum and not from the pair alone.
             EXPECT_FALSE(c.checksum_ok);
             EXPECT_EQ(c.status, 2);
             EXPECT_EQ(c.name, "");
         }},
        {"a right checksum under another title is something else",
         [] {
             // The title begins with the game's full title, so a match on the prefix alone would
             // wrongly give status 1.
             std::vector<uint8_t> img = image(0x8000, {Header{.title = "KORVANE RALLY 2"}});
             fix_checksum(img, kLo);
             return img;
         },
         nullptr,
         [](const Cartridge& c) {
             EXPECT_TRUE(c.checksum_ok);
             EXPECT_EQ(c.status, 2);
         }},
        {"header fields",
         [] { return image(0x8000, {Header{.rom_type = 0x35, .rom_size = 0x0c, .sram_size = 0x03, .region = 0x02}}); },
         nullptr,
         [](const Cartridge& c) {
             EXPECT_EQ(c.rom_type, 0x35);
             // The size bytes are powers of two in KiB: 0x0c gives 1 << 12 = 4096 and 0x03 gives 1
             // << 3 = 8. They are reported as the header states them, although the image itself is
             // 32 KiB.
             EXPECT_EQ(c.rom_kb, 4096u);
             EXPECT_EQ(c.sram_kb, 8u);
             EXPECT_EQ(c.region, 0x02);
             EXPECT_EQ(c.complement, 0xffff);
             EXPECT_EQ(c.checksum, 0x0000);
             EXPECT_EQ(c.nmi_vector, 0x8123);
             EXPECT_EQ(c.irq_vector, 0x8456);
             EXPECT_EQ(c.reset_vector, 0x8000);
             // parse_cart is handed bytes without a path, so there is no name to report; load_cart
             // supplies one.
             EXPECT_EQ(c.file_name, "");
             EXPECT_EQ(c.sha1, Sha1::hex(c.rom.data(), c.rom.size()));
         }},
        {"size bytes out of range give 0 KiB",
         [] { return image(0x8000, {Header{.rom_size = 16, .sram_size = 16}}); }, nullptr,
         [](const Cartridge& c) {
             // 16 is the first value out of range. It gives 0 instead of 1 << 16 = 65536.
             EXPECT_EQ(c.rom_kb, 0u);
             EXPECT_EQ(c.sram_kb, 0u);
         }},
        {"no SRAM", [] { return image(0x8000, {Header{.rom_size = 15, .sram_size = 0}}); }, nullptr,
         [](const Cartridge& c) {
             // 15 is the largest size byte that counts: 1 << 15 = 32768.
             EXPECT_EQ(c.rom_kb, 32768u);
             // A zero SRAM byte means none, not 1 << 0 = 1 KiB.
             EXPECT_EQ(c.sram_kb, 0u);
         }},
    };
    return cases;
}

// Runs each table row through parse_cart. The trace names the row, since a failing check inside a
// lambda would otherwise not show which image it belongs to.
TEST(SnesCart, ParseScoresChoosesAndDescribesHeaders) {
    for (const ParseCase& c : parse_cases()) {
        SCOPED_TRACE(c.name);
        Cartridge cart;
        std::string error;
        const bool ok = parse_cart(c.make(), &cart, &error);
        if (c.error) {
            EXPECT_FALSE(ok);
            // The message is compared in full, so a change of wording in the loader has to be made
            // in this table too.
            EXPECT_EQ(error, c.error);
        } else {
            // A refused image ends the whole test here, because the checks would then read a
            // cartridge that was not filled in.
            ASSERT_TRUE(ok) << error;
            if (c.check) c.check(cart);
        }
    }
}

TEST(SnesCart, TheKnownGoodDigestWinsOverTitleAndChecksum) {
    // Neither the title nor the checksum fits the game, so the digest alone can lead to status 0.
    std::vector<uint8_t> img = image(0x8000, {Header{.title = "SOMETHING ELSE"}});
    std::vector<uint8_t> with_copier(512, 0x00);
    with_copier.insert(with_copier.end(), img.begin(), img.end());
    // Taken from the image before the 512 bytes were put in front. The match below therefore also
    // shows that hashing happens after the strip.
    const std::string digest = Sha1::hex(img.data(), img.size());  // without the copier header
    Cartridge cart;
    std::string error;
    // parse_cart_as takes the known good digest as an argument, which lets a made-up image play
    // the part of the real dump.
    ASSERT_TRUE(internal::parse_cart_as(with_copier, digest, &cart, &error)) << error;
    EXPECT_EQ(cart.sha1, digest);
    EXPECT_EQ(cart.status, 0);
    EXPECT_EQ(cart.name, "Korvane Rally (USA)");
    EXPECT_FALSE(cart.checksum_ok);

    // The same image through the normal entry point is measured against the built-in digest and
    // gets 2. The cartridge is reused, so the earlier status 0 must be overwritten.
    ASSERT_TRUE(parse_cart(img, &cart, &error));
    EXPECT_EQ(cart.status, 2);
}

TEST(SnesCart, TheKnownGoodDigestIsTheReferenceLine) {
    const fs::path file = fs::path(KORVANE_SOURCE_DIR) / ".." / "shared" / "data" / "snes-cart.txt";
    std::ifstream in(file);
    // The reference file lies outside the source folder and may be absent; the test is then
    // skipped rather than failed.
    if (!in) GTEST_SKIP() << file << " not found";
    std::string line;
    // Only the first line counts. Trailing white space is dropped below, so a carriage return at
    // its end does no harm.
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    EXPECT_EQ(line, kKnownGoodSha1);
    // A SHA-1 has 20 bytes, hence 40 hex digits.
    EXPECT_EQ(std::strlen(kKnownGoodSha1), 40u);
}

TEST(SnesCart, ChecksumMirrorsSizesThatAreNotPowersOfTwo) {
    EXPECT_EQ(rom_checksum({}), 0);
    EXPECT_EQ(rom_checksum({0x7b}), 0x7b);
    // The largest power of two that fits is 2, so 1 and 2 count once and the single byte left over
    // is repeated to fill the other 2: 1 + 2 + 3 + 3 = 9.
    EXPECT_EQ(rom_checksum({1, 2, 3}), 1 + 2 + 2 * 3);
    // The 4 leading bytes count once and the tail of 2 is repeated to make 4: 10 + 2 * 11 = 32.
    EXPECT_EQ(rom_checksum({1, 2, 3, 4, 5, 6}), 1 + 2 + 3 + 4 + 2 * (5 + 6));
    // The tail of 3 is itself no power of two, so the rule applies again inside it: 5 + 6 + 7 + 7
    // = 25, and 35 in all.
    EXPECT_EQ(rom_checksum({1, 2, 3, 4, 5, 6, 7}), 1 + 2 + 3 + 4 + (5 + 6 + 2 * 7));  // the tail fills its 4 once

    auto pattern = [](size_t size) {
        std::vector<uint8_t> img(size);
        // Since 7 is odd, each aligned run of 256 bytes holds every byte value once and adds
        // 32640.
        for (size_t i = 0; i < size; ++i) img[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
        return img;
    };
    // Plain sum over [from, to), kept in 32 bits. The mirrored 3 MiB image adds up to 16384 *
    // 32640 = 534773760, which fits, so the full sums can be compared without cutting them to 16
    // bits.
    auto sum = [](const std::vector<uint8_t>& img, size_t from, size_t to) {
        uint32_t s = 0;
        for (size_t i = from; i < to; ++i) s += img[i];
        return s;
    };
    constexpr size_t MiB = 1u << 20;
    const std::vector<uint8_t> three = pattern(3 * MiB);  // the last 1 MiB counts twice
    EXPECT_EQ(static_cast<uint32_t>(rom_checksum(three)), sum(three, 0, 2 * MiB) + 2 * sum(three, 2 * MiB, 3 * MiB));
    const std::vector<uint8_t> quarter = pattern(MiB + MiB / 4);  // the last 256 KiB four times
    EXPECT_EQ(static_cast<uint32_t>(rom_checksum(quarter)), sum(quarter, 0, MiB) + 4 * sum(quarter, MiB, MiB + MiB / 4));
    const std::vector<uint8_t> two = pattern(2 * MiB);
    // A power of two has no tail, so each byte counts once.
    EXPECT_EQ(static_cast<uint32_t>(rom_checksum(two)), sum(two, 0, 2 * MiB));
}

TEST(SnesCart, LoRomOffsets) {
    constexpr size_t MiB = 1u << 20;
    // Bit 7 of the bank is dropped, each bank gives 0x8000 bytes, and the result wraps at the ROM
    // size. 0xfeffff becomes bank 0x7e: 0x7e * 0x8000 + 0x7fff = 0x3f7fff. 0x208000 gives
    // 0x100000, which wraps to 0 in 1 MiB.
    const struct {
        uint32_t address;
        size_t size;
        // -1 where no ROM answers: the lower half of bank 0x00, banks 0x7e and 0x7f, or an empty
        // ROM, which would otherwise mean a division by zero. Banks 0xfe and 0xff do reach ROM,
        // although they mirror those two.
        long offset;
    } cases[] = {
        {0x7e8000, MiB, -1},      {0x7fffff, MiB, -1},       {0x007fff, MiB, -1},  {0x808000, 0, -1},
        {0x008000, MiB, 0},       {0x808000, MiB, 0},        {0x018000, MiB, 0x8000},
        {0x208000, MiB, 0},       {0x1fffff, MiB, 0x0fffff}, {0xfeffff, 4 * MiB, 0x3f7fff},
        {0xff8000, 4 * MiB, 0x3f8000}, {0x02c000, 0x10000 + 0x8000, 0x14000 % 0x18000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lorom_offset(c.address, c.size), c.offset) << std::hex << c.address << " size " << c.size;
    }
}

// A fresh folder per test under the system's temporary folder.
class SnesCartFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name together keep tests apart when several run at once.
        dir_ = fs::temp_directory_path() / ("korvane_cart_" + std::to_string(::getpid()) + "_" + info->name());
        // An earlier process with the same id may have left its folder behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, so cleaning up
        // cannot fail a test that passed.
        fs::remove_all(dir_, ec);
    }

    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. An empty vector still creates an empty
        // file.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    struct Entry {
        std::string name;
        std::vector<uint8_t> bytes;
        bool folder = false;
    };
    // Entries are added in the order given, which the tests depend on because the loader's choice
    // and its error message follow that order.
    fs::path write_zip(const std::string& name, const std::vector<Entry>& entries) {
        const fs::path p = dir_ / name;
        int err = 0;
        // ZIP_TRUNCATE discards an existing archive, so a test can write the same name again in a
        // loop.
        zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        EXPECT_NE(z, nullptr);
        // An ASSERT macro needs a function that returns void, so the early return is written out.
        if (!z) return p;
        for (const Entry& e : entries) {
            if (e.folder) {
                EXPECT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
                continue;
            }
            // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it,
            // so the entries must live until zip_close.
            zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
            EXPECT_GE(zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
        }
        EXPECT_EQ(zip_close(z), 0);  // the entries' buffers are read here
        return p;
    }

    static std::vector<uint8_t> read_bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // The stream buffer iterator passes on raw bytes, where formatted reading would skip white
        // space.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

TEST_F(SnesCartFiles, PlainFileTakesItsNameAndZipsTheEntryName) {
    const std::vector<uint8_t> rom = image(0x8000, {Header{}});
    Cartridge cart;
    std::string error;
    ASSERT_TRUE(load_cart(write("Game (USA).sfc", rom), &cart, &error)) << error;
    EXPECT_EQ(cart.file_name, "Game (USA).sfc");
    EXPECT_EQ(cart.rom, rom);

    const std::vector<uint8_t> small(0x4000);
    // Each entry before the last is a reason to go on: a wrong extension, a folder, and a ROM name
    // with just 16 KiB behind it. The upper case in .ZIP and .SMC shows that case does not matter.
    const fs::path zip = write_zip("set.ZIP", {{"readme.txt", {1, 2, 3}},
                                             {"roms/", {}, true},
                                             {"roms/small.sfc", small},
                                             {"roms/Good.SMC", rom}});
    ASSERT_TRUE(load_cart(zip, &cart, &error)) << error;
    // The name is the entry's full path in the zip, not that of the archive.
    EXPECT_EQ(cart.file_name, "roms/Good.SMC");
    EXPECT_EQ(cart.rom, rom);
}

TEST_F(SnesCartFiles, ZipFailuresNameTheReason) {
    const std::vector<uint8_t> rom = image(0x8000, {Header{}});
    // The name decides whether an entry is tried: game.bin holds a good image and is still passed
    // over. The size limit is the largest image plus a copier header, 8 MiB + 512, and big.fig is
    // one byte above it. When entries are tried and all are refused, the last refusal is reported,
    // which the two orders of the same pair show.
    const struct {
        const char* name;
        std::vector<Entry> entries;
        const char* error;
    } cases[] = {
        {"no ROM entry", {{"readme.txt", rom}, {"game.bin", rom}}, "no SNES ROM in the zip"},
        {"a name that is only the extension", {{".sfc", rom}}, "no SNES ROM in the zip"},
        {"an entry above 8 MiB + 512", {{"big.fig", std::vector<uint8_t>((8u << 20) + 513)}}, "no SNES ROM in the zip"},
        {"every entry rejected: the last reason",
         {{"a.swc", image(0x10000, {})}, {"b.sfc", std::vector<uint8_t>(100)}},
         "not a SNES ROM (wrong size)"},
        {"every entry rejected, the other order",
         {{"b.sfc", std::vector<uint8_t>(100)}, {"a.swc", image(0x10000, {})}},
         "not a SNES ROM (no cartridge header found)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cartridge cart;
        std::string error;
        EXPECT_FALSE(load_cart(write_zip("case.zip", c.entries), &cart, &error));
        EXPECT_EQ(error, c.error);
    }
    Cartridge cart;
    std::string error;
    // The content is a good image, but the .zip extension commits the loader to reading an
    // archive; it does not fall back to a plain dump.
    EXPECT_FALSE(load_cart(write("junk.zip", rom), &cart, &error));
    EXPECT_EQ(error, "not a valid .zip file");
    EXPECT_FALSE(load_cart(write("empty.zip", {}), &cart, &error));
    EXPECT_EQ(error, "not a valid .zip file");
    // The same bytes under another extension are read as a plain dump.
    EXPECT_FALSE(load_cart(write_zip("set.zip.sfc", {{"a.sfc", rom}}), &cart, &error));
    // The image is nearly all zeros and deflates to far less than 32 KiB, so the size check
    // refuses the archive before any header is looked for.
    EXPECT_EQ(error, "not a SNES ROM (wrong size)");
}

TEST_F(SnesCartFiles, OnlyRegularFilesAreRead) {
    Cartridge cart;
    std::string error;
    EXPECT_FALSE(load_cart(dir_ / "missing.sfc", &cart, &error));
    EXPECT_EQ(error, "could not read the file");

    // A FIFO would block the read until some writer came along.
    const fs::path fifo = dir_ / "game.sfc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Cleared so that the message checked next must come from this call and not from the one
    // before.
    error.clear();
    EXPECT_FALSE(load_cart(fifo, &cart, &error));
    EXPECT_EQ(error, "could not read the file");

    fs::create_directory(dir_ / "folder.sfc");
    error.clear();
    EXPECT_FALSE(load_cart(dir_ / "folder.sfc", &cart, &error));
    EXPECT_EQ(error, "could not read the file");

    // A link to a regular file is fine.
    const fs::path real = write("real.sfc", image(0x8000, {Header{}}));
    fs::create_symlink(real, dir_ / "link.sfc");
    EXPECT_TRUE(load_cart(dir_ / "link.sfc", &cart, &error)) << error;
    // The name comes from the path that was given, not from the link's target.
    EXPECT_EQ(cart.file_name, "link.sfc");

    // Larger than 64 MiB (sparse, so cheap to make).
    const fs::path big = dir_ / "big.sfc";
    // resize_file needs an existing file, so an empty one is made first.
    std::ofstream(big).close();
    fs::resize_file(big, (64u << 20) + 1);
    error.clear();
    EXPECT_FALSE(load_cart(big, &cart, &error));
    // One byte over the limit gives the read error and not the wrong size message: the file is
    // turned down before its content is parsed.
    EXPECT_EQ(error, "could not read the file");
}

// Exact match against the messages the tests in this file expect. An empty error is not among
// them, so a refusal without a reason fails, and a new message in the loader has to be added here.
bool known_message(const std::string& error) {
    static const char* const kMessages[] = {"could not read the file", "not a valid .zip file",
                                            "no SNES ROM in the zip", "not a SNES ROM (wrong size)",
                                            "not a SNES ROM (no cartridge header found)"};
    for (const char* m : kMessages) {
        if (error == m) return true;
    }
    return false;
}

// What must hold for an accepted cartridge whatever the input was. The size limits apply to the
// image after the copier header is gone.
void expect_sound(const Cartridge& c) {
    EXPECT_GE(c.rom.size(), 0x8000u);
    EXPECT_LE(c.rom.size(), 8u << 20);
    EXPECT_EQ(c.sha1.size(), 40u);
    EXPECT_LE(c.title.size(), 21u);
    for (char ch : c.title) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7e);
    // Status 0 would take an image with the known good digest, which random or damaged data will
    // not produce.
    EXPECT_TRUE(c.status == 1 || c.status == 2);
}

TEST(SnesCart, RandomImagesAreAcceptedOrRefusedWithAReason) {
    // A fixed seed gives the same images on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    // Values on and beside the limits: the 512 bytes of a copier header, 32 KiB and 64 KiB, each
    // of the last two also with 512 added.
    const size_t sizes[] = {0, 511, 512, 1023, 0x7fff, 0x8000, 0x8200, 0xffff, 0x10000, 0x10200, 0x10201, 0x18000};
    for (int i = 0; i < 400; ++i) {
        // Two rounds in three pick a listed size; the third takes any size below 192 KiB.
        const size_t size = i % 3 ? sizes[rng() % std::size(sizes)] : rng() % 0x30000;
        std::vector<uint8_t> img(size);
        for (uint8_t& b : img) b = static_cast<uint8_t>(rng());
        // Sometimes a plausible header to get past the scoring.
        if (size >= 0x10000 && rng() % 2) {
            // Sizes from 64 KiB up have room for either base. The defaults keep the complement and
            // reset points, so many of these images get past scoring even with a random map byte.
            Header h;
            h.base = rng() % 2 ? kLo : kHi;
            h.map = static_cast<uint8_t>(rng());
            // One character from 0x20 to 0x8f, repeated 21 times. Those from 0x7f up are not
            // printable and test the cleaning of titles that expect_sound checks.
            h.title.assign(21, static_cast<char>(0x20 + rng() % 0x70));
            write_header(img, h);
        }
        Cartridge cart;
        std::string error;
        if (parse_cart(img, &cart, &error)) {
            expect_sound(cart);
        } else {
            EXPECT_TRUE(known_message(error)) << error;
        }
    }
}

TEST_F(SnesCartFiles, DamagedZipsAreRefusedWithAReason) {
    const std::vector<uint8_t> rom = image(0x8000, {Header{}});
    std::vector<uint8_t> other = rom;
    // Changes every third byte, header included. The map byte at 0x7fd5 and the reset vector at
    // 0x7ffc are not at multiples of 3 and survive; they score 5 together, so b.sfc is still a ROM
    // the loader can accept, though it differs from c.smc.
    for (size_t i = 0; i < other.size(); i += 3) other[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> good = read_bytes(write_zip("good.zip", {{"a.txt", {9, 9, 9}}, {"b.sfc", other},
                                                                        {"c.smc", rom}}));
    // Stops here if the archive was not written, since the loop below takes remainders by its
    // size.
    ASSERT_GT(good.size(), 100u);
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // About one round in four also cuts the file to some shorter length, possibly 0.
        if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
        Cartridge cart;
        std::string error;
        // Either outcome is allowed, because the damage may miss what matters or spoil one ROM and
        // leave the other. What counts is a sound cartridge under one of the two ROM names, or a
        // known reason.
        if (load_cart(write("damaged.zip", bytes), &cart, &error)) {
            expect_sound(cart);
            EXPECT_TRUE(cart.file_name == "b.sfc" || cart.file_name == "c.smc") << cart.file_name;
        } else {
            EXPECT_TRUE(known_message(error)) << error;
        }
    }
}

}  // namespace
}  // namespace korvane::snes
