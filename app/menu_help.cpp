#include <algorithm>

#include "app/menu_model.h"

namespace korvane {

namespace {

// Indexed by item; empty where the item has no help or it depends on the state.
constexpr const char* kHelp[kMenuItemCount] = {
    "",                                                                           // 0 Resume
    "",                                                                           // 1 Save State
    "",                                                                           // 2 Load State
    "Display, sound, controls and more",                                          // 3
    "See every button, stick and gyro as you use them",                           // 4
    "",                                                                           // 5 Exit Game
    "View, scale, filters, the CRT look and the window",                          // 6
    "Volume, the cabinet's sound and latency",                                    // 7
    "Steering, rumble, keys and buttons",                                         // 8
    "Which controller each player uses",                                          // 9
    "Speed, rewind, run-ahead and hints",                                         // 10
    "The controls for this version",                                              // 11
    "",                                                                           // 12 info
    "The bar of controls along the edge of the screen",                           // 13
    "Original is the game's own picture; Enhanced uses the settings below (F1)",  // 14
    "Integer keeps every pixel the same size",                                    // 15
    "Dark lines between the picture's rows",                                      // 16
    "Mixes frames to soften flicker",                                             // 17
    "Sharp keeps pixels crisp at any size",                                       // 18
    "A curved tube with a glow, like the cabinet's",                              // 19
    "Lighter or darker",                                                          // 20
    "More or less difference between light and dark",                            // 21
    "Stronger or paler colours",                                                  // 22
    "The size of the menus in the game",                                          // 23
    "What fills the sides of a wide screen",                                      // 24
    "How often the screen is drawn",                                              // 25
    "Cabinet sounds like the arcade's speaker; Clean is the plain mix",           // 26
    "Wide or Stereo spreads the sound; Mono keeps it in the middle",              // 27
    "Raise it if the sound crackles",                                             // 28
    "Lifts or deepens the darker colours",                                        // 29
    "Shifts colours that are hard to tell apart",                                 // 30
    "The sound device",                                                           // 31
    "No tearing; may add a little delay",                                         // 32
    "Also F11 or Alt+Enter",                                                      // 33
    "Slower or faster than the original",                                         // 34
    "How loud the game is",                                                       // 35
    "Pause when the window is in the background",                                 // 36
    "Hold to go back a few seconds",                                              // 37
    "Cuts the delay between a press and the picture",                             // 38
    // The D-pad steers in every mode; the choice is among these three.
    "Steer with the stick, the gyro or the trackpad",                             // 39
    "How far a push turns the truck",                                             // 40
    "Turn the gyro steering the other way",                                       // 41
    "Shakes on bumps and crashes",                                                // 42
    "Choose, then press a button on that player's controller",                    // 43
    "Choose, then press a button on that player's controller",                    // 44
    "Choose, then press a button on that player's controller",                    // 45
    "Which version of the arcade game; it restarts",                              // 46
    "Frame rate and timing in a corner",                                          // 47
    "Run the recompiled game code",                                               // 48
    "Change which keys do what",                                                  // 49
    "Change which buttons do what",                                               // 50
    "The arcade game or the SNES version",                                        // 51
    "Replacement tiles in more detail",                                           // 52
    "Saves the game's tiles, for making packs",                                   // 53
    "A slang shader for the picture",                                             // 54
    "Which of the shader's presets",                                              // 55
    "Sign in and earn achievements",                                              // 56
    "Earn achievements on the SNES version",                                      // 57
    "Your RetroAchievements account",                                             // 58
    "Your RetroAchievements account",                                             // 59
    "Sign in to RetroAchievements",                                               // 60
    "Sign out of RetroAchievements",                                              // 61
    "Race a friend over the internet or a home network",                          // 62
    "Wait here for a friend to join",                                             // 63
    "Type the host's address, then Join",                                         // 64
    "Join the game at that address",                                              // 65
    "More delay hides a slow connection; less feels quicker",                     // 66
    "Leave the online game",                                                      // 67
    "Switch mods on and off, or add new ones",                                    // 68
    "",                                                                           // 69 a mod: its own
    "Open the folder in your file manager",                                       // 70
    "Copy mods from a USB stick, an SD card or Downloads",                        // 71
    "Copy this mod into the game",                                                // 72
    "Look again, after plugging in a USB stick or SD card",                       // 73
    "Choose, then press the new key or button",                                   // 74
    "Choose, then press the new key or button",                                   // 75
    "Choose, then press the new key or button",                                   // 76
    "Choose, then press the new key or button",                                   // 77
    "Choose, then press the new key or button",                                   // 78
    "Choose, then press the new key or button",                                   // 79
    "Choose, then press the new key or button",                                   // 80
    "Put every key or button back as it was",                                     // 81
    "",                                                                           // 82 by edition
    "",                                                                           // 83 by track
    "Four laps alone in a stock truck: the clock starts at the green light",      // 84
    "Your best time on every track, each way",                                    // 85
    "The same track again, from the start line",                                  // 86
    "Back to the Time Trial page",                                                // 87
    "Back to the main menu",                                                      // 88
    "Back to the page before",                                                    // 89
};

std::string mod_help(const MenuFacts& facts, int index) {
    if (index >= 0 && static_cast<size_t>(index) < facts.mods.size()) {
        const ModInfo& mod = facts.mods[static_cast<size_t>(index)];
        if (!mod.description.empty()) return mod.description;
        if (!mod.author.empty()) return "By " + mod.author + ". Switching it restarts the game";
    }
    return "Switching it restarts the game";
}

}  // namespace

std::string item_help(const MenuFacts& facts, MenuItem item, int index) {
    switch (item) {
    case MenuItem::Mod: return mod_help(facts, index);
    case MenuItem::Track:
        return facts.edition.track_help;
    case MenuItem::Direction:
        return trial_has_reverse(facts) ? "Reverse runs the track the other way round" : "This track only runs one way";
    default: break;
    }
    const int32_t i = static_cast<int32_t>(item);
    return i >= 0 && i < kMenuItemCount ? kHelp[i] : "";
}

float item_level(const Settings& s, MenuItem item) {
    const PresentSettings& e = s.enhanced;
    float level;
    switch (item) {
    case MenuItem::Scanlines: level = static_cast<float>(e.scanlines) / 100.0f; break;
    case MenuItem::Brightness: level = static_cast<float>(e.brightness + 50) / 100.0f; break;
    case MenuItem::Contrast: level = static_cast<float>(e.contrast - 50) / 100.0f; break;
    case MenuItem::Colour: level = static_cast<float>(e.saturation) / 200.0f; break;
    case MenuItem::MenuSize: level = static_cast<float>(s.ui_scale - 75) / 125.0f; break;
    case MenuItem::Gamma: level = static_cast<float>(e.gamma - 50) / 150.0f; break;
    case MenuItem::Volume: level = static_cast<float>(s.audio_volume) / 100.0f; break;
    case MenuItem::SteerSensitivity: level = static_cast<float>(s.steer_sensitivity - 50) / 150.0f; break;
    case MenuItem::Rumble: level = static_cast<float>(s.rumble) / 100.0f; break;
    default: return -1.0f;
    }
    return std::clamp(level, 0.0f, 1.0f);
}

}  // namespace korvane
