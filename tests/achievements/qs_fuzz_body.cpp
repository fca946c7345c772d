/*
 * Drives the launcher's receive path with arbitrary bytes while the game's memory changes under
 * whatever rules those bytes set up. Each input gets its own init and shutdown and freshly filled
 * memory, so its result does not depend on the test memory an earlier input left behind. The seeds
 * supply well-formed and broken lines to start from.
 */
#include "tests/achievements/qs_fuzz_body.h"

#include "achievements/qs_achievements.h"

#include <algorithm>

namespace korvane::test {
namespace {

uint8_t g_ram[0x20000];

uint32_t read_ram(uint32_t address, uint8_t* out, uint32_t length, void*) {
    // Checking the address first keeps the subtraction from wrapping. A read of 5 bytes at 0x1FFFE
    // yields 2.
    if (address >= sizeof g_ram) return 0;
    uint32_t n = std::min<uint32_t>(length, sizeof g_ram - address);
    std::copy_n(g_ram + address, n, out);
    return n;
}

}  // namespace

void qs_fuzz_one(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < sizeof g_ram; i++) g_ram[i] = static_cast<uint8_t>(i * 13);
    // A session that never connects still opens the receive path.
    qs_ach_set_session("/nonexistent-qs-fuzz/launcher");
    qs_ach_init("snes", read_ram, nullptr);
    size_t at = 0;
    int frames = 0;
    while (at < size && frames < 64) {
        // The input picks its own chunk sizes from 1 to 200: a leading '{' (123) makes a chunk of
        // 124 bytes, so lines get split at varied places.
        size_t chunk = 1 + data[at] % 200;
        size_t n = std::min(chunk, size - at);
        qs__receive(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        // Changes one byte per frame, so rules see values move. With 64 frames at most, addresses
        // 0 to 63 are touched.
        g_ram[frames & 0xFF] ^= data[at - 1];
        qs_ach_frame();
        frames++;
    }
    // Whatever the frame limit left over arrives in one piece.
    if (at < size) qs__receive(reinterpret_cast<const char*>(data) + at, size - at);
    for (int i = 0; i < 3; i++) qs_ach_frame();
    qs_ach_shutdown();
    qs_ach_set_session("");
}

std::vector<std::string> qs_fuzz_seeds() {
    // Includes an address past the end of memory (0xH30000), a peek at its last two bytes, a
    // 9000-character line and unfinished JSON.
    return {
        "{\"t\":\"list\",\"achievements\":[{\"id\":1,\"trigger\":\"0xH0010=5\"},{\"id\":2,\"trigger\":\"M:0xH0011=4\"},"
        "{\"id\":3,\"trigger\":\"0xH30000=1\"}],\"unlocked\":[2],\"leaderboards\":[{\"id\":7,\"start\":\"0xH0020=1\","
        "\"cancel\":\"0xH0021=1\",\"submit\":\"0xH0022=1\",\"value\":\"0xH0023\"},{\"id\":8,\"mem\":"
        "\"STA:0xH0001=1::CAN:0=1::SUB:0xH0002=1::VAL:0x 0004\"}],\"rich_presence\":\"Format:N\\nFormatType=VALUE"
        "\\n\\nLookup:L\\n0=zero\\n1=one\\n\\nDisplay:\\n?0xH0003=1?@L(0xH0005) @N(0xH0006)\\nRacing\\n\"}\n",
        "{\"t\":\"peek\",\"address\":0,\"size\":256,\"seq\":1}\n{\"t\":\"peek\",\"address\":131070,\"size\":-5}\n",
        "{\"t\":\"peek\",\"address\":1e999,\"size\":3.5,\"seq\":-1.5e300}\n{\"t\":\"quiet\"}\n",
        "{\"t\":\"list\",\"achievements\":[{\"id\":4294967295,\"trigger\":\"R:0xH0001=1_P:0xH0002=2_0xH0003=3.10.\"}]}\n",
        "{\"t\":\"list\",\"rich_presence\":\"Display:\\n@Missing(0xH0001)\\n\"}\n{\"t\":",
        std::string(9000, 'x') + "\n{\"t\":\"peek\",\"address\":5}\n",
        "{\"t\":\"list\",\"rich_presence\":\"Format:N\\n\\nDisplay:\\n@N(" + std::string(80, 'c') + ")\\n\"}\n",
        "[[[[[[[[[[{\"t\":\"list\"}]]]]]]]]]]\n\"\\ud800\"\n{\"t\":\"peek\",\"seq\":\"a\"}\r\n",
    };
}

}  // namespace korvane::test
