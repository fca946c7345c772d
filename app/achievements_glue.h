// The App's side of the achievements: the client and the cartridge it
// was last handed.
#pragma once

#include <string>

#include "achievements/achievements.h"

namespace korvane {

struct AchievementsGlue {
    Achievements achievements;
    std::string ra_cart_sha1;  // the cartridge last handed to RetroAchievements
};

}  // namespace korvane
