// The helpers that ask SDL: the preference folder, the process's places, the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/best_times.h"
#include "config/paths.h"
#include "tests/config/test_files.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(DataDir, ProcessPlacesFollowXdgDataHome) {
    TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    const DataDirPlaces p = process_places();
    ASSERT_NE(p.pref_dir, nullptr);
    // Called while the variable still points at the scratch folder. The result is kept so that the
    // environment can be put back before the checks on it.
    const std::optional<fs::path> pref = p.pref_dir(p.pref_context);
    // A variable that was unset is removed again rather than set to an empty text, which would be
    // a different environment.
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(pref.has_value());
    // Path comparison counts a trailing slash, so the returned folder has to end in one too.
    EXPECT_EQ(fs::path(*pref).lexically_normal(), (dir / "KorvanePlayer/korvane-player/").lexically_normal());
    EXPECT_TRUE(fs::is_directory(*pref));
    EXPECT_FALSE(p.exe_dir.empty());
    EXPECT_EQ(p.work_dir, fs::current_path());
}

TEST(DataDir, ProcessPlacesReadQuillstartData) {
    ::setenv("QUILLSTART_DATA", "/some/where", 1);
    EXPECT_EQ(process_places().quillstart_data, std::optional<std::string>("/some/where"));
    ::unsetenv("QUILLSTART_DATA");
    // Once unset, the place is an empty optional, not an optional holding an empty text.
    EXPECT_EQ(process_places().quillstart_data, std::nullopt);
}

TEST(BestTimes, TodayHasTheDateForm) {
    // Only the form is checked, so the result does not depend on the day of the run.
    const std::string today = BestTimes::today_date();
    // year-month-day, digits only: "2026-12-19"
    ASSERT_EQ(today.size(), 10u) << today;
    for (std::size_t i = 0; i < today.size(); ++i) {
        if (i == 4 || i == 7) {
            EXPECT_EQ(today[i], '-') << today;
        } else {
            EXPECT_TRUE(today[i] >= '0' && today[i] <= '9') << today;
        }
    }
}

}  // namespace
}  // namespace korvane
