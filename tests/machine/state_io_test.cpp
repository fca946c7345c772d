/*
 * Checks StateIO, which runs the same sequence of field calls for saving and loading: a saver
 * appends bytes to out, a loader reads them back from a given buffer. Errors are not thrown; a
 * failed read clears ok, and later fields then stay as they were. A loader's caller should
 * therefore test complete() at the end. If layout is set, named fields are also listed with their
 * path, offset and size.
 */
#include "machine/state_io.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

struct Sample {
    uint32_t a = 0x11223344;
    uint16_t b = 0x5566;
    bool c = true;
    std::vector<uint8_t> ram = std::vector<uint8_t>(4, 0xAA);

    // The order of these calls is the stream format, so moving one breaks states saved before. The
    // vector is preceded by a 32-bit size that must match on load, so ram needs its final size
    // beforehand.
    void serialize(StateIO& io) {
        io.tag(chunk_tag("TEST"));
        io.value(a);
        io.value(b);
        io.value(c);
        io.fixed_vector(ram);
    }
};

TEST(StateIO, TagBytesAreTheCharactersInReadingOrder) {
    StateIO io = StateIO::saver();
    io.tag(chunk_tag("KVST"));
    EXPECT_EQ(std::string(io.out.begin(), io.out.end()), "KVST");
}

TEST(StateIO, RoundTripIsLittleEndianAndComplete) {
    Sample saved;
    StateIO out = StateIO::saver();
    saved.serialize(out);
    // The tag takes 4 bytes, a 4, b 2, the bool 1, the vector size 4 and its data 4: 19 in all.
    const std::vector<uint8_t> expected = {'T', 'E', 'S', 'T', 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 1,
                                           4,   0,   0,   0,   0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(out.out, expected);

    Sample loaded;
    // The fields are cleared so that matching values can come from the stream alone; ram keeps its
    // 4 entries because a different size would be refused.
    loaded.a = 0;
    loaded.b = 0;
    loaded.c = false;
    loaded.ram.assign(4, 0);
    StateIO in = StateIO::loader(out.out.data(), out.out.size());
    loaded.serialize(in);
    EXPECT_TRUE(in.complete());
    EXPECT_EQ(loaded.a, saved.a);
    EXPECT_EQ(loaded.b, saved.b);
    EXPECT_EQ(loaded.c, saved.c);
    EXPECT_EQ(loaded.ram, saved.ram);
}

TEST(StateIO, ShortStreamLeavesTheCutFieldAndAllLaterOnesUnchanged) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};  // a whole u32, half a u16
    StateIO in = StateIO::loader(data, sizeof data);
    uint32_t a = 0;
    uint16_t b = 0xBEEF;
    uint8_t c = 0x77;
    // This read takes four of the five bytes. The next needs two and finds one, so it fails
    // without storing half a value.
    in.value(a);
    in.value(b);
    in.value(c);
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(a, 0x04030201u);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0x77);  // a byte remains, but the stream has already failed
}

TEST(StateIO, EmptyReadAtTheEndKeepsOk) {
    const uint8_t data[] = {0x01};
    StateIO in = StateIO::loader(data, sizeof data);
    uint8_t byte = 0;
    in.value(byte);
    // Reading nothing at the end of the input is not an overrun.
    in.bytes(&byte, 0);
    EXPECT_TRUE(in.ok);
    EXPECT_TRUE(in.complete());
}

TEST(StateIO, LoadChecks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"wrong tag", {'T', 'E', 'S', 'X', 0, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 1, 2, 3, 4}},
        {"bool out of range", {'T', 'E', 'S', 'T', 0, 0, 0, 0, 0, 0, 2, 4, 0, 0, 0, 1, 2, 3, 4}},
        {"vector size differs", {'T', 'E', 'S', 'T', 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1, 2, 3, 4, 5}},
        {"truncated vector", {'T', 'E', 'S', 'T', 0, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        Sample s;
        StateIO in = StateIO::loader(c.bytes.data(), c.bytes.size());
        s.serialize(in);
        EXPECT_FALSE(in.complete()) << c.what;
        EXPECT_EQ(s.ram.size(), 4u) << c.what;
        // The rows that carry vector data start it with 1, so 0xAA here shows that nothing was
        // copied, not even the three bytes of the truncated row.
        EXPECT_EQ(s.ram[0], 0xAA) << c.what;
    }
}

TEST(StateIO, TrailingBytesAreNotComplete) {
    Sample saved;
    StateIO out = StateIO::saver();
    saved.serialize(out);
    out.out.push_back(0);
    StateIO in = StateIO::loader(out.out.data(), out.out.size());
    Sample loaded;
    loaded.serialize(in);
    // No read failed, but one of the 20 bytes is left over. That is why ok alone doesn't prove
    // that a state matched.
    EXPECT_TRUE(in.ok);
    EXPECT_FALSE(in.complete());
}

TEST(StateIO, LayoutListsNamedFieldsWithTheirScopes) {
    std::vector<StateField> layout;
    StateIO io = StateIO::saver();
    io.layout = &layout;
    uint16_t word = 1;
    uint8_t unnamed = 2;
    uint32_t counts[2] = {3, 4};
    std::vector<uint8_t> ram(5, 0);
    io.tag(chunk_tag("TEST"));
    {
        // A scope adds its name to the paths until its block ends, and an index adds [i]. The
        // depth must be back at 0 once the scopes have closed.
        StateScope chip(io, "chip");
        io.value(word, "word");
        // A field without a name is not listed but still takes its place: word ends at 6, this
        // byte fills 6, and the first count starts at 7.
        io.value(unnamed);
        for (int i = 0; i < 2; ++i) {
            StateScope unit(io, "units", i);
            io.value(counts[i], "count");
        }
        // The vector yields two entries, its size at 15 and its data at 19, whereas the array
        // below is written without a size.
        io.fixed_vector(ram, "ram");
    }
    io.array(counts, "counts");
    const std::vector<std::pair<std::string, std::pair<size_t, size_t>>> expected = {
        {"tag", {0, 4}},           {"chip.word", {4, 2}},          {"chip.units[0].count", {7, 4}},
        {"chip.units[1].count", {11, 4}}, {"chip.ram.size", {15, 4}}, {"chip.ram", {19, 5}},
        {"counts", {24, 8}},
    };
    // The loop indexes both lists, so a length mismatch has to stop the test here.
    ASSERT_EQ(layout.size(), expected.size());
    for (size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(layout[i].path, expected[i].first);
        EXPECT_EQ(layout[i].offset, expected[i].second.first) << layout[i].path;
        EXPECT_EQ(layout[i].size, expected[i].second.second) << layout[i].path;
    }
    EXPECT_EQ(io.out.size(), 32u);
    EXPECT_EQ(io.depth, 0);

    // Loading lists positions in the input the same way.
    std::vector<StateField> loaded;
    StateIO in = StateIO::loader(io.out.data(), io.out.size());
    in.layout = &loaded;
    in.tag(chunk_tag("TEST"));
    StateScope chip(in, "chip");
    in.value(word, "word");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].path, "chip.word");
    EXPECT_EQ(loaded[1].offset, 4u);
}

}  // namespace
}  // namespace korvane
