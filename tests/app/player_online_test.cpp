// Two korvane-player processes playing online through a chaos relay on the
// loopback address, driven by their UI scripts; and a guest calling nobody.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "snes/cart.h"
#include "tests/app/app_fixture.h"
#include "tests/app/player_pictures.h"
#include "tests/child_process.h"
#include "tests/net/chaos_relay.h"
#include "tests/net/free_port.h"
#include "tools/fixture/game_fixture.h"


namespace korvane {
namespace {

using net::test::ChaosLeg;
using net::test::ChaosRelay;
using testing::ChildProcess;
using testing::environment_with;
using testing::expect_picture;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;
namespace fs = std::filesystem;

constexpr uint64_t kMs = 1000000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

using net::test::free_port;

// One player process with its own data folder; output goes to files there.
struct Player {
    ChildProcess process;
    int exit_code = -1;
    fs::path data;
    std::string video = "dummy";  // SDL's video driver

    void start(const fs::path& folder, const std::string& script, std::vector<std::string> args,
               const std::string& more_config = {}) {
        data = folder;
        write_text_file(data / "config.ini", "video.frame_limit = game\nvsync = 0\nshow_hud = 0\n" + more_config);
        std::map<std::string, std::string> vars{{"QUILLSTART_DATA", ""},
                                                {"SteamTenfoot", ""},
                                                {"QUILLSTART_MODE", ""},
                                                {"SDL_VIDEO_DRIVER", video},
                                                {"SDL_RENDER_DRIVER", "software"},
                                                {"SDL_AUDIO_DRIVER", "dummy"},
                                                {"KORVANE_NET_LOCAL", "1"},
                                                {"KORVANE_UI_SCRIPT", script}};
        // A library that SDL's X11 driver loads keeps 240 bytes that become
        // unreachable when SDL unloads it at exit; leaks are still checked on
        // the dummy driver.
        if (video != "dummy" && kSanitized) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            vars["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        }
        args.insert(args.begin(), {"--data", data.string()});
        process.start({KORVANE_PLAYER, args, environment_with(vars), {}, data / "stdout", data / "stderr"});
    }
    // True once the process has ended.
    bool poll() {
        if (!process.poll()) return false;
        exit_code = process.exit_code;
        return true;
    }
    void kill_now() { process.stop(SIGKILL); }
    std::string log() const { return read_text_file(data / "logs" / "korvane-player.log"); }
};

// Both run until they quit, the relay pumped between; capped in wall time.
void run_pair(Player& a, Player& b, ChaosRelay* relay, uint64_t cap_ns) {
    const uint64_t start = now_ns();
    bool a_done = false, b_done = false;
    while (!(a_done && b_done) && now_ns() - start < cap_ns) {
        if (relay) relay->pump(now_ns());
        a_done = a_done || a.poll();
        b_done = b_done || b.poll();
        usleep(500);
    }
    a.kill_now();
    b.kill_now();
}

uint64_t checks_in(const std::string& log, const std::string& end) {
    const size_t at = log.find("Online: ended: " + end + " (");
    if (at == std::string::npos) return 0;
    const size_t comma = log.find(" checks", at);
    const size_t begin = log.rfind(", ", comma);
    return std::stoull(log.substr(begin + 2, comma - begin - 2));
}

// The test cartridge that folds both pads into work RAM every frame, as an
// unverified dump of the game: its title and a right checksum.
bool write_pads_cart(const fs::path& file) {
    const std::string image = read_text_file(fs::path(KORVANE_SNES_ROMS) / "pads.sfc");
    if (image.size() != 0x8000) return false;
    std::vector<uint8_t> rom(image.begin(), image.end());
    const size_t header = 0x7FC0;
    const std::string title = snes::kGameTitle;
    for (size_t i = 0; i < 21; ++i) rom[header + i] = i < title.size() ? static_cast<uint8_t>(title[i]) : ' ';
    // A complement pair adds the same to the sum whatever its value.
    const uint16_t sum = static_cast<uint16_t>(snes::rom_checksum(rom));
    const uint16_t complement = static_cast<uint16_t>(~sum);
    rom[header + 0x1C] = static_cast<uint8_t>(complement);
    rom[header + 0x1D] = static_cast<uint8_t>(complement >> 8);
    rom[header + 0x1E] = static_cast<uint8_t>(sum);
    rom[header + 0x1F] = static_cast<uint8_t>(sum >> 8);
    write_text_file(file, std::string(rom.begin(), rom.end()));
    snes::Cartridge cart;
    std::string error;
    return snes::load_cart(file, &cart, &error) && cart.status == 1;
}

std::vector<std::string> snes_args(const fs::path& cart) { return {"--snes", cart.string(), "--edition", "snes"}; }

TEST(PlayerOnline, TwoProcessesThroughTheRelay) {
    TempDir work;
    ASSERT_TRUE(write_pads_cart(work / "rally.sfc"));
    const uint16_t port = free_port();
    ChaosRelay relay(port, ChaosLeg{0.10, 15 * kMs, 20 * kMs, 0.02}, ChaosLeg{0.10, 15 * kMs, 20 * kMs, 0.02}, 9);
    ASSERT_TRUE(relay.ok());

    // The guest leaves at frame 500; the host plays on alone to 700.
    Player host, guest;
    std::vector<std::string> host_args = snes_args(work / "rally.sfc"), guest_args = host_args;
    host_args.insert(host_args.end(), {"--host", std::to_string(port)});
    guest_args.insert(guest_args.end(), {"--join", "127.0.0.1:" + std::to_string(relay.port())});
    host.start(work / "host", "g700:quit,30000:quit", host_args);
    guest.start(work / "guest", "g500:quit,30000:quit", guest_args);
    run_pair(host, guest, &relay, 60'000 * kMs);
    EXPECT_EQ(host.exit_code, 0) << read_text_file(host.data / "stderr");
    EXPECT_EQ(guest.exit_code, 0) << read_text_file(guest.data / "stderr");

    const std::string h = host.log(), g = guest.log();
    EXPECT_NE(h.find("Online: hosting on port " + std::to_string(port)), std::string::npos) << h;
    EXPECT_NE(g.find("Online: joining 127.0.0.1:" + std::to_string(relay.port())), std::string::npos) << g;
    EXPECT_NE(h.find("Online: connected after "), std::string::npos) << h;
    EXPECT_NE(h.find(", input delay 2"), std::string::npos) << h;
    EXPECT_NE(g.find(", input delay 2"), std::string::npos) << g;
    EXPECT_GT(checks_in(g, "you left"), 0u) << g;
    EXPECT_GT(checks_in(h, "the other player left"), 0u) << h;
    EXPECT_EQ(h.find("the two games differ"), std::string::npos) << h;
    EXPECT_EQ(g.find("the two games differ"), std::string::npos) << g;
    EXPECT_NE(read_text_file(work / "guest" / "config.ini").find("online.address = 127.0.0.1:"), std::string::npos);
    EXPECT_NE(h.find("Playing the SNES version"), std::string::npos) << h;
}

// One mod on makes another game: the host turns the guest away.
TEST(PlayerOnline, AGuestWithAModIsTurnedAway) {
    TempDir work;
    ASSERT_TRUE(write_pads_cart(work / "rally.sfc"));
    // One byte of the unused end of the program bank.
    const std::string ips = std::string("PATCH") + std::string("\x00\x70\x00\x00\x01\x5A", 6) + "EOF";
    write_text_file(work / "guest" / "mods" / "harder" / "snes.ips", ips);
    const uint16_t port = free_port();
    std::vector<std::string> host_args = snes_args(work / "rally.sfc"), guest_args = host_args;
    host_args.insert(host_args.end(), {"--host", std::to_string(port)});
    guest_args.insert(guest_args.end(), {"--join", "127.0.0.1:" + std::to_string(port)});
    Player host, guest;
    host.start(work / "host", "300:quit", host_args);
    guest.start(work / "guest", "300:quit", guest_args, "mods.enabled = harder\n");
    run_pair(host, guest, nullptr, 40'000 * kMs);
    EXPECT_EQ(host.exit_code, 0);
    EXPECT_EQ(guest.exit_code, 0);
    const std::string g = guest.log();
    EXPECT_NE(g.find("Online: ended: the host is playing another game or version (0 frames"), std::string::npos)
        << g;
    EXPECT_EQ(host.log().find("Online: running"), std::string::npos);
}

// A guest calling a fixed closed port: the ONLINE PLAY page says whom it
// calls, the same page whether --join opened it or the menus did, and after
// 12 s the call ends with a toast over the game, given back. The calling shots
// are timed in passes (no frame runs while calling); the toast shot ten frames
// after the game runs again, well inside the toast's two seconds at full
// strength. Once on SDL's X11 driver, once on its dummy driver.
class PlayerCalling : public ::testing::TestWithParam<bool> {};

TEST_P(PlayerCalling, NoAnswerFromTheHost) {
    const bool dummy = GetParam();
    if (!dummy && !std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The discard port: nothing of ours listens there; the port is in the picture.
    constexpr uint16_t kClosedPort = 9;
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(kClosedPort);
        // Shared, so the other driver's run checking at the same moment doesn't
        // count as a listener; without root the port can't be checked at all.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EACCES;
        close(fd);
        ASSERT_TRUE(free) << "UDP port " << kClosedPort << " is taken on 127.0.0.1";
    }
    TempDir work;
    std::string error;
    ASSERT_TRUE(fixture::write_fixture_zip(work / "korvane.zip", &error)) << error;
    const std::string called = (work / "called.bmp").string(), calling = (work / "calling.bmp").string(),
                      ended = (work / "ended.bmp").string();
    // The page --join opened, closed; then Menu, Options (below Save State and
    // Load State), Online Play.
    const std::string script = "3:shot=" + called +
                               ",8:menu,10:menu,20:down,22:down,24:down,30:confirm,40:down,42:down,44:down,46:down,"
                               "48:down,50:confirm,60:shot=" + calling + ",70:menu,g10:shot=" + ended +
                               ",g20:quit,30000:quit";
    Player guest, none;
    guest.video = dummy ? "dummy" : "x11";
    const uint64_t start = now_ns();
    guest.start(work / "guest", script,
                {"--game", (work / "korvane.zip").string(), "--join", "127.0.0.1:" + std::to_string(kClosedPort)},
                "view = original\n");
    run_pair(guest, none, nullptr, 40'000 * kMs);
    const double seconds = static_cast<double>(now_ns() - start) / 1e9;
    ASSERT_EQ(guest.exit_code, 0) << read_text_file(guest.data / "stderr");
    EXPECT_GE(seconds, 12.0);
    expect_picture(called, "online-calling");
    expect_picture(calling, "online-calling");
    expect_picture(ended, "online-no-answer");
    const std::string g = guest.log();
    EXPECT_NE(g.find("Online: joining 127.0.0.1:9\n"), std::string::npos) << g;
    EXPECT_NE(g.find("Online: ended: no answer from the host (0 frames in 0.0 s"), std::string::npos) << g;
}

INSTANTIATE_TEST_SUITE_P(PlayerOnline, PlayerCalling, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dummy" : "x11"; });

}  // namespace
}  // namespace korvane
