/*
 * Checks how the places to search for mods are gathered from the process environment and SDL, and
 * what the search then returns. EnvVar sets or unsets variables, so the results don't depend on
 * the machine's own settings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "config/mods.h"
#include "tests/env_var.h"
#include "tests/temp_dir.h"

namespace korvane {
namespace {

using testing::EnvVar;

TEST(ModPlaceEnv, ReadsTheProcessEnvironment) {
    {
        EnvVar places("KORVANE_MOD_PLACES", "/some/where");
        EnvVar user("USER", "ann");
        const ModPlaceEnv env = process_mod_place_env();
        EXPECT_EQ(env.mod_places, "/some/where");
        EXPECT_EQ(env.user, "ann");
        EXPECT_EQ(env.mount_roots, (std::vector<std::filesystem::path>{"/run/media", "/media"}));
        // A folder named in KORVANE_MOD_PLACES is the sole result; Downloads is not added to it.
        const std::vector<ModPlace> found = mod_search_places();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].folder, "/some/where");
    }
    EnvVar places("KORVANE_MOD_PLACES", nullptr);
    EnvVar user("USER", nullptr);
    const ModPlaceEnv env = process_mod_place_env();
    EXPECT_FALSE(env.mod_places);
    EXPECT_FALSE(env.user);
}

// With no user-dirs.dirs SDL names no Downloads folder: $HOME/Downloads is searched.
TEST(ModPlaceEnv, WithoutANamedDownloadsFolderUsesTheHomeOne) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "Downloads");
    EnvVar home("HOME", dir.path().c_str());
    // Without this variable the configuration folder falls back to one under HOME, here an empty
    // temporary folder.
    EnvVar config("XDG_CONFIG_HOME", nullptr);
    EnvVar places("KORVANE_MOD_PLACES", nullptr);
    EXPECT_EQ(process_mod_place_env().downloads, dir / "Downloads");
    const std::vector<ModPlace> found = mod_search_places();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].label, "Downloads");
}

}  // namespace
}  // namespace korvane
