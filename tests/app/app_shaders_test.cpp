// Shader presets and HD packs named by the settings: confined names, retries,
// the lists of what is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_shaders.h"
#include "tests/app/app_probe.h"
#include "present/png_io.h"
#include "tests/app/app_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::write_text_file;
namespace fs = std::filesystem;

// One 8x8 tile at scale 1.
void write_tile(const fs::path& folder) {
    // 8 x 8 makes 64 pixels, all of one opaque colour. The tests look at whether the tile loads,
    // not at its picture.
    std::vector<uint32_t> pixels(64, 0xff336699u);
    std::string bytes;
    ASSERT_TRUE(png_encode(pixels.data(), 8, 8, true, bytes));
    // The name is built by the program's own tile_file_name(), so the pack holds a name the loader
    // knows without the scheme being repeated here.
    write_text_file(folder / tile_file_name(0x1234, 0, true), bytes);
}

// No video is started, so the view has no presenter or shader chain until a test puts one there.
// The folder is declared before the App and so outlives it.
class AppPacks : public ::testing::Test {
protected:
    void SetUp() override { app.set_data_dir(dir.path()); }
    TempDir dir;
    App app;
};

TEST_F(AppPacks, NamesOutsideTheFolderAreRefused) {
    // A good pack lies at the target, so the refusal comes from the name and not from a failed
    // read.
    write_tile(dir / "outside");
    // The same three ways out as for presets: absolute, one step up, and down into a subfolder
    // before climbing past the root.
    for (const std::string& name : {(dir / "outside").string(), std::string("../outside"), std::string("a/../../outside")}) {
        AppProbe(app).settings().hd_pack = name;
        app.apply_hd_pack();
        EXPECT_EQ(AppProbe(app).view().shown_pack, nullptr) << name;
        EXPECT_EQ(AppProbe(app).view().hd_pack_error, "not a pack in hd-packs") << name;
        EXPECT_EQ(AppProbe(app).menu().toast, "HD tile pack not loaded: not a pack in hd-packs") << name;
    }
}

TEST_F(AppPacks, AFailedLoadIsRetriedWithTheSameSetting) {
    // The folder doesn't exist yet. The name itself is allowed, so the error speaks of reading and
    // not of the name.
    AppProbe(app).settings().hd_pack = "late";
    app.apply_hd_pack();
    EXPECT_EQ(AppProbe(app).view().shown_pack, nullptr);
    EXPECT_EQ(AppProbe(app).menu().toast, "HD tile pack not loaded: can't read the folder");

    write_tile(dir / "hd-packs" / "late");
    app.apply_hd_pack();
    // shown_pack points at the view's own hd_pack while a pack is in use and is null otherwise.
    EXPECT_EQ(AppProbe(app).view().shown_pack, &AppProbe(app).view().hd_pack);
    EXPECT_EQ(AppProbe(app).view().hd_pack_name, "late");
    EXPECT_TRUE(AppProbe(app).view().hd_pack_error.empty());
    EXPECT_EQ(AppProbe(app).menu().toast, "HD tile pack: 1 tiles");

    // Unchanged and loaded: nothing is read again.
    AppProbe(app).menu().toast.clear();
    app.apply_hd_pack();
    EXPECT_TRUE(AppProbe(app).menu().toast.empty());

    // An empty setting must do both: take the pointer away and free the tiles it led to.
    AppProbe(app).settings().hd_pack.clear();
    app.apply_hd_pack();
    EXPECT_EQ(AppProbe(app).view().shown_pack, nullptr);
    EXPECT_TRUE(AppProbe(app).view().hd_pack.tiles.empty());
}

// The original view draws the machine's picture with neutral settings: a
// loaded pack and preset stay with the enhanced view; the colour filter stays.
TEST_F(AppPacks, TheOriginalViewLeavesThePackAndTheShaderOut) {
    // A software renderer on a surface in memory gives the chain something to be built on without
    // a display.
    SDL_Surface* surface = SDL_CreateSurface(64, 64, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    AppProbe(app).view().shader_chain = std::make_unique<ShaderChain>(renderer);
    // No preset is loaded into the chain. The name is enough for view_present() to report the
    // shader as in use below.
    AppProbe(app).view().shader_name = "crt/one.slangp";  // as if loaded
    write_tile(dir / "hd-packs" / "a");
    AppProbe(app).settings().hd_pack = "a";
    app.apply_hd_pack();
    ASSERT_EQ(AppProbe(app).view().shown_pack, &AppProbe(app).view().hd_pack);
    // A reference, so the lines below change the App's own settings. Many fields are set at once
    // so that one leaking into the original view would break the comparison.
    PresentSettings& e = AppProbe(app).settings().enhanced;
    e.scale = ScaleMode::Stretch;
    e.filter = FilterMode::Smooth;
    e.scanlines = 70;
    e.frame_blend = e.crt = e.border = true;
    e.brightness = 20;
    e.contrast = 120;
    e.saturation = 40;
    e.gamma = 150;
    AppProbe(app).settings().colour_filter = ColourFilter::Tritan;

    AppProbe(app).settings().original_view = true;
    // Fields not named here keep their defaults. The colour filter is expected because it is read
    // from the general settings and not from the enhanced ones.
    PresentSettings neutral;
    neutral.scale = ScaleMode::Integer;
    neutral.filter = FilterMode::Nearest;
    neutral.scanlines = 0;
    neutral.colour_filter = ColourFilter::Tritan;
    EXPECT_EQ(app.view_present(), neutral);

    AppProbe(app).settings().original_view = false;
    // A copy of the stored values plus what view_present() fills in itself: the two flags for the
    // loaded pack and preset, and the general colour filter.
    PresentSettings enhanced = e;
    enhanced.hd_pack = enhanced.shader = true;
    enhanced.colour_filter = ColourFilter::Tritan;
    EXPECT_EQ(app.view_present(), enhanced);

    // The App outlives the renderer made here, so the chain built on it has to go first. The
    // surface goes last, as the renderer draws into it.
    AppProbe(app).view().shader_chain.reset();
    SDL_DestroyRenderer(renderer);
    SDL_DestroySurface(surface);
}

// The Presenter lets go of the old tiles at once, not at the next draw.
TEST_F(AppPacks, ThePresenterFollowsEveryLoad) {
    SDL_Surface* surface = SDL_CreateSurface(8, 8, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    AppProbe(app).view().presenter = std::make_unique<Presenter>(renderer);
    write_tile(dir / "hd-packs" / "a");
    AppProbe(app).settings().hd_pack = "a";
    app.apply_hd_pack();
    EXPECT_EQ(AppProbe(app).view().presenter->hd_pack, &AppProbe(app).view().hd_pack);
    // A failed load has to clear the presenter's pointer too, or it would go on drawing from a
    // pack that is no longer shown.
    AppProbe(app).settings().hd_pack = "missing";
    app.apply_hd_pack();
    EXPECT_EQ(AppProbe(app).view().presenter->hd_pack, nullptr);
    // Released by hand for the same reason as the chain above: the fixture's App is destroyed
    // after this renderer.
    AppProbe(app).view().presenter.reset();
    SDL_DestroyRenderer(renderer);
    SDL_DestroySurface(surface);
}

TEST_F(AppPacks, PackNamesInByteOrderWithLinksToFolders) {
    EXPECT_TRUE(app.hd_pack_names().empty());  // no folder at all
    fs::create_directories(dir / "hd-packs" / "b");
    // "b" and "B" are two folders only on a file system that tells case apart.
    fs::create_directories(dir / "hd-packs" / "B");
    fs::create_directories(dir / "elsewhere");
    write_text_file(dir / "hd-packs" / "file.png", "x");
    // A link counts as what it leads to: the one to a folder is listed, the one to a file is left
    // out like the file itself.
    fs::create_directory_symlink(dir / "elsewhere", dir / "hd-packs" / "a-link");
    fs::create_symlink(dir / "hd-packs" / "file.png", dir / "hd-packs" / "file-link");
    // By byte value "B" (0x42) comes before "a" (0x61) and "b" (0x62), so capitals lead.
    EXPECT_EQ(app.hd_pack_names(), (std::vector<std::string>{"B", "a-link", "b"}));
}

TEST_F(AppPacks, ShaderWithoutAChainDoesNothing) {
    // The name would be refused if it were looked at. With no chain to load into, apply_shader()
    // leaves both error and toast empty.
    AppProbe(app).settings().shader = "../x.slangp";
    app.apply_shader();
    EXPECT_TRUE(AppProbe(app).view().shader_error.empty());
    EXPECT_TRUE(AppProbe(app).menu().toast.empty());
}

TEST_F(AppPacks, PresetsTopLevelFirstIgnoringCase) {
    const fs::path root = dir / "shaders";
    for (const char* name : {"A/b/D.slangp", "a/c.slangp", "B.slangp", "a/c.slang", "E.SLANGP"})
        write_text_file(root / name, "");
    // A folder with the right ending must not be taken for a preset.
    fs::create_directories(root / "folder.slangp");
    app.scan_shaders();
    // a/c.slangp comes before A/b/D.slangp although "b" sorts before "c": the path nearer the top
    // goes first, and case is ignored. E.SLANGP shows that the ending matches in either case,
    // while a/c.slang is left out.
    EXPECT_EQ(AppProbe(app).view().shader_presets,
              (std::vector<std::string>{"B.slangp", "E.SLANGP", "a/c.slangp", "A/b/D.slangp"}));
}

// The walk ends at whichever cap comes first; what was found is still sorted.
TEST_F(AppPacks, PresetWalkEndsAtEitherCap) {
    const fs::path root = dir / "shaders";
    // Numbers from 100 to 129 all have three digits, so byte order and number order agree.
    for (int i = 0; i < 30; ++i) write_text_file(root / ("p" + std::to_string(100 + i) + ".slangp"), "");
    struct Case {
        size_t presets, entries, found;
    };
    // Every entry here is a preset, so a cap of 10 entries finds 10 and a cap of 20 presets finds
    // 20. With both caps at 1000 all 30 are found.
    for (const Case& c : {Case{20, 1000, 20}, Case{1000, 10, 10}, Case{1000, 1000, 30}}) {
        const std::vector<std::string> names = list_shader_presets(root, c.presets, c.entries);
        // Just the count is checked, because a directory is walked in no fixed order and a capped
        // walk may find a different set.
        EXPECT_EQ(names.size(), c.found) << c.presets << " " << c.entries;
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << c.presets << " " << c.entries;
    }
}

TEST_F(AppPacks, NoShaderFolderGivesAnEmptyList) {
    // A leftover name shows that the scan replaces the list even when there is no folder to read.
    AppProbe(app).view().shader_presets = {"stale.slangp"};
    app.scan_shaders();
    EXPECT_TRUE(AppProbe(app).view().shader_presets.empty());
}

}  // namespace
}  // namespace korvane
