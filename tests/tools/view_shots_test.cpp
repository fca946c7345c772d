// korvane-view's pictures for a few option sets against hashes of pictures
// checked by hand (view_shots.txt). Runs the tool on SDL's dummy video driver.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/fnv.h"

// The child started by run_view gets this process's environment through this, and with it the
// video driver set in the test.
extern char** environ;

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct Shot {
    std::string name;
    uint64_t hash = 0;
    std::vector<std::string> options;
};

// Each line holds a name, a hexadecimal hash and then options, split at blanks, so an option can't
// contain a space. A file that can't be opened gives an empty list, which the test rejects.
std::vector<Shot> read_table() {
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/tools/view_shots.txt");
    std::vector<Shot> shots;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Shot s;
        std::string hash;
        words >> s.name >> hash;
        // Base 16 takes the digits with or without 0x, so the text printed for a mismatch can go
        // into the table as it is.
        s.hash = std::stoull(hash, nullptr, 16);
        for (std::string w; words >> w;) s.options.push_back(w);
        shots.push_back(s);
    }
    return shots;
}

// Returns the exit status, or -1 when the start or the wait fails or a signal ends the tool.
// args[0] must be the program's path, as posix_spawn does not search PATH.
int run_view(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// FNV-1a 64 of the R, G, B bytes of every pixel, row by row.
bool picture_hash(const fs::path& bmp, uint64_t& hash, int& w, int& h) {
    SDL_Surface* loaded = SDL_LoadBMP(bmp.c_str());
    if (!loaded) return false;
    // One fixed pixel layout makes the hash independent of the format the BMP was loaded in.
    SDL_Surface* s = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_XRGB8888);
    SDL_DestroySurface(loaded);
    if (!s) return false;
    w = s->w;
    h = s->h;
    hash = kFnv64Start;
    for (int y = 0; y < s->h; ++y) {
        // pitch counts bytes and can exceed 4 * w, so the step is taken on a byte pointer and row
        // padding stays out of the hash.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            const uint8_t rgb[3] = {static_cast<uint8_t>(row[x] >> 16), static_cast<uint8_t>(row[x] >> 8),
                                    static_cast<uint8_t>(row[x])};
            hash = fnv1a64(rgb, 3, hash);
        }
    }
    SDL_DestroySurface(s);
    return true;
}

TEST(ViewShots, MatchTheCheckedPictures) {
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    const std::vector<Shot> shots = read_table();
    ASSERT_FALSE(shots.empty());
    const fs::path kept = fs::path(KORVANE_BINARY_DIR) / "view-shots";
    const fs::path scratch = fs::path(testing::TempDir()) / ("korvane-view-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    for (const Shot& shot : shots) {
        const fs::path bmp = scratch / (shot.name + ".bmp");
        std::vector<std::string> args = {KORVANE_VIEW, "--renderer", "software", "--filter", "nearest",
                                         "--frames", "3", "--shot", bmp.string()};
        args.insert(args.end(), shot.options.begin(), shot.options.end());
        // A failed run or load ends the test at once, while a hash mismatch below lets the loop go
        // on, so one pass can report several changed pictures.
        ASSERT_EQ(run_view(args), 0) << shot.name;
        uint64_t hash = 0;
        int w = 0, h = 0;
        ASSERT_TRUE(picture_hash(bmp, hash, w, h)) << shot.name << ": " << SDL_GetError();
        if (hash != shot.hash) {
            // With an error code a failed copy does not throw, and the mismatch is still reported.
            std::error_code ec;
            fs::create_directories(kept, ec);
            fs::copy_file(bmp, kept / bmp.filename(), fs::copy_options::overwrite_existing, ec);
            char text[24];
            std::snprintf(text, sizeof text, "0x%016" PRIx64, hash);
            ADD_FAILURE() << shot.name << ": " << w << "x" << h << " picture hashes to " << text
                          << "; written to " << (kept / bmp.filename()).string();
        }
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

}  // namespace
}  // namespace korvane
