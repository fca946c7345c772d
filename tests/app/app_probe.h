// The tests' one way into the App's parts: the App names this probe its
// friend, and the probe hands out each part.
#pragma once

#include "app/app.h"
#include "app/parts.h"

namespace korvane {

struct AppProbe {
    explicit AppProbe(App& app) : app(app) {}
    App& app;

    static constexpr uint64_t kIdleNs = App::kIdleNs;

    Content& content() { return *app.content_; }
    Presentation& view() { return *app.view_; }
    Scheduler& sched() { return *app.sched_; }
    SoundOut& sound() { return *app.sound_; }
    MenuController& menu() { return *app.menu_; }
    TimeTrial& trial() { return *app.trial_; }
    RaceWatch& race() { return *app.race_; }
    Settings& settings() { return app.settings; }
    Args& args() { return app.args; }
    OnlinePlay& online() { return *app.online_; }
    AchievementsGlue& ach() { return *app.ach_; }
    Recompiling& recomp() { return *app.recomp_; }
};

}  // namespace korvane
