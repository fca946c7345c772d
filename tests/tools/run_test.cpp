// korvane-run end to end on the assembled cartridges: the printed hashes,
// the PNG and WAV it writes, scripted joypads and its exit codes.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "machine/fnv.h"
#include "snes/snes_machine.h"
#include "tests/tools/tool_output.h"

namespace korvane::snes {
namespace {

namespace fs = std::filesystem;

using Result = test::ToolResult;

// Runs the tool with the arguments (each quoted), standard error dropped.
Result run(const std::vector<std::string>& args) {
    std::string cmd = std::string("'") + KORVANE_RUN + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return test::run_tool(cmd);
}

std::string rom(const char* name) { return std::string(KORVANE_SNES_ROMS) + "/" + name; }

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<SnesMachine> machine_of(const char* name) {
    Cartridge cart;
    std::string error;
    if (!load_cart(rom(name), &cart, &error)) return nullptr;
    return std::make_unique<SnesMachine>(std::move(cart));
}

std::string hex64(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::string result_line(int frames, const SnesMachine& m) {
    const auto& px = m.frame().rgb_pixels;
    return "frames=" + std::to_string(frames) + " frame=" + hex64(fnv1a64(px.data(), px.size() * 4)) +
           " wram=" + hex64(m.sync_hash()) + "\n";
}

class KorvaneRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("korvane-run-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

// Frame 120, checked by eye in the PNG: grey boxes and green tiles with
// yellow diagonals in a checkerboard bent line by line (BG1 scroll by HDMA),
// red rings on every other 16x16 cell except inside a band sliding right
// down the screen (window 1 by HDMA), magenta stripes every 8 lines half
// added to BG1 from the sub screen, a fixed colour ramping to cyan towards
// the bottom (COLDATA by HDMA), and 32 shaded balls on top.
constexpr char kSceneLine[] = "frames=120 frame=21f05f4d29d68973 wram=ee88eec747abddb6\n";

TEST_F(KorvaneRun, SceneHashesPictureAndSound) {
    const std::string png = path("scene.png");
    const std::string wav = path("scene.wav");
    const Result r = run({rom("scene.sfc"), "--frames", "120", "--png", png, "--wav", wav});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSceneLine);

    // The same run in process gives the same line, picture and sound.
    auto m = machine_of("scene.sfc");
    ASSERT_TRUE(m);
    std::vector<float> sound;
    for (int f = 0; f < 120; ++f) {
        m->run_frame(MachineInputs{});
        m->drain_audio(sound);
    }
    EXPECT_EQ(r.out, result_line(120, *m));

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 224u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    const auto& px = m->frame().rgb_pixels;
    ASSERT_EQ(rgb.size(), px.size() * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t back = static_cast<uint32_t>(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
        ASSERT_EQ(back, px[i]) << "pixel " << i;
    }

    const std::vector<uint8_t> w = file_bytes(wav);
    ASSERT_GE(w.size(), 44u);
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(w[at] | w[at + 1] << 8 | w[at + 2] << 16 | w[at + 3] << 24); };
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(w[at] | w[at + 1] << 8); };
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), w.size() - 8);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    const size_t pairs = u32(40) / 4;
    ASSERT_EQ(w.size(), 44 + 4 * pairs);
    // Every 48 kHz pair of 120 frames, as the machine drained them.
    EXPECT_EQ(pairs, sound.size() / 2);
    EXPECT_NEAR(static_cast<double>(pairs), 120.0 * 357368.0 / 21477272.0 * 48000.0, 2.0);
    std::vector<int16_t> left(pairs);
    for (size_t i = 0; i < pairs; ++i) {
        left[i] = static_cast<int16_t>(u16(44 + 4 * i));
        ASSERT_EQ(left[i], static_cast<int16_t>(std::lround(sound[2 * i] * 32768.0f))) << i;
    }
    // The tone: a 1 kHz square through the voices and the echo, so the
    // last second crosses zero upwards a thousand times.
    ASSERT_GT(pairs, 48000u);
    int rising = 0;
    int peak = 0;
    for (size_t i = pairs - 48000; i < pairs; ++i) {
        rising += left[i - 1] < 0 && left[i] >= 0;
        peak = std::max(peak, std::abs(static_cast<int>(left[i])));
    }
    EXPECT_NEAR(rising, 1000, 3);
    EXPECT_GT(peak, 8000);
}

TEST_F(KorvaneRun, ScriptedPressesLandOnTheirFrames) {
    const Result r = run({rom("pads.sfc"), "--frames", "40", "--input", "3-5:1:B+start", "--input",
                          "5-5:2:Up", "--input", "10-10:1:Y+Select+Down+Left+Right+A+X+L+R", "--input",
                          "30-31:2:r"});
    ASSERT_EQ(r.status, 0);

    // pads.sfc logs frame n's two joypad words at $1000 + 4n (n from 0).
    auto m = machine_of("pads.sfc");
    ASSERT_TRUE(m);
    for (int f = 1; f <= 40; ++f) {
        uint16_t p1 = 0;
        uint16_t p2 = 0;
        if (f >= 3 && f <= 5) p1 |= kPadB | kPadStart;
        if (f == 5) p2 |= kPadUp;
        if (f == 10) p1 |= kPadY | kPadSelect | kPadDown | kPadLeft | kPadRight | kPadA | kPadX | kPadL | kPadR;
        if (f >= 30 && f <= 31) p2 |= kPadR;
        m->run_pads(p1, p2);
        const uint8_t* log = m->snes->wram + 0x1000 + 4 * (f - 1);
        ASSERT_EQ(log[0] | log[1] << 8, p1) << "frame " << f;
        ASSERT_EQ(log[2] | log[3] << 8, p2) << "frame " << f;
    }
    EXPECT_EQ(r.out, result_line(40, *m));
    // Shifting one press by a frame changes the work RAM.
    const Result shifted = run({rom("pads.sfc"), "--frames", "40", "--input", "4-6:1:B+start", "--input",
                                "5-5:2:Up", "--input", "10-10:1:Y+Select+Down+Left+Right+A+X+L+R", "--input",
                                "30-31:2:r"});
    ASSERT_EQ(shifted.status, 0);
    EXPECT_NE(shifted.out, r.out);
}

TEST_F(KorvaneRun, ExitCodes) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::string scene = rom("scene.sfc");
    const std::string not_a_file = path("none.sfc");
    const std::string no_folder = path("no/such/folder/out.png");
    const std::string wav_folder = path("no/such/folder/out.wav");
    const Row rows[] = {
        {"nothing", {}, 2},
        {"no frame count", {scene}, 2},
        {"frame count not a number", {scene, "--frames", "ten"}, 2},
        {"negative frame count", {scene, "--frames", "-1"}, 2},
        {"frame count missing its value", {scene, "--frames"}, 2},
        {"two images", {scene, scene, "--frames", "1"}, 2},
        {"unknown option", {scene, "--frames", "1", "--fast"}, 2},
        {"unknown button", {scene, "--frames", "1", "--input", "1-2:1:Turbo"}, 2},
        {"pad 3", {scene, "--frames", "1", "--input", "1-2:3:B"}, 2},
        {"range backwards", {scene, "--frames", "1", "--input", "5-2:1:B"}, 2},
        {"frame 0", {scene, "--frames", "1", "--input", "0-2:1:B"}, 2},
        {"no buttons", {scene, "--frames", "1", "--input", "1-2:1:"}, 2},
        {"no pad", {scene, "--frames", "1", "--input", "1-2:B"}, 2},
        {"missing image", {not_a_file, "--frames", "1"}, 1},
        {"picture cannot be written", {scene, "--frames", "1", "--png", no_folder}, 1},
        {"sound cannot be written", {scene, "--frames", "1", "--wav", wav_folder}, 1},
        {"no frames at all", {scene, "--frames", "0"}, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(run(r.args).status, r.status) << r.name;
    EXPECT_EQ(run({scene, "--frames", "0"}).out,
              "frames=0 frame=06644c0aa7470383 wram=" + hex64(machine_of("scene.sfc")->sync_hash()) + "\n");
}

}  // namespace
}  // namespace korvane::snes
