// The stand-in RetroAchievements client: unavailable and inert.
#include "achievements/qs_ra.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the client through enabling, login, game load, idle and frame calls, then checks that none
// of it left a trace: the numbers stay zero, and the texts are empty but not null, since
// std::string is built from them.
TEST(QsRaStandIn, IsUnavailableAndInert) {
    EXPECT_EQ(qs_ra_available(), 0);
    EXPECT_EQ(qs_ra_enable("KorvanePlayer", "0.5.5"), 0);
    qs_ra_set_data_dir("/tmp");
    qs_ra_login("user", "password");
    qs_ra_load_game_data("rom", 3);
    qs_ra_idle();
    qs__ra_frame();
    EXPECT_EQ(qs_ra_status(), 0);
    EXPECT_EQ(std::string(qs_ra_user()), "");
    EXPECT_EQ(std::string(qs_ra_game_title()), "");
    EXPECT_EQ(std::string(qs_ra_user_agent()), "");
    EXPECT_EQ(qs_ra_list(nullptr, nullptr), 0);
    EXPECT_EQ(qs_ra_state_size(), 0u);
    char buffer[4];
    EXPECT_EQ(qs_ra_state_save(buffer, sizeof buffer), 0);
    qs__ra_shutdown();
}

}  // namespace
