// The help text of every menu item and the bar level of the items that have one.
#include "app/menu_help.h"

#include <algorithm>

namespace korvane {

namespace {

// Picks the best text the mod offers: its description, else its author with the restart warning,
// else the warning alone. A description is shown as written, without the warning added.
std::string mod_help(const MenuFacts& facts, int index) {
    // The sign is tested before the cast, since -1 as a size_t would be a huge number. An index
    // past the end falls through to the general text.
    if (index >= 0 && static_cast<size_t>(index) < facts.mods.size()) {
        const ModInfo& mod = facts.mods[static_cast<size_t>(index)];
        if (!mod.description.empty()) return mod.description;
        if (!mod.author.empty()) return "By " + mod.author + ". Switching it restarts the game";
    }
    return "Switching it restarts the game";
}

// The index is unused; the parameter is there so that the function fits HelpRow::follows.
std::string track_help(const MenuFacts& facts, int) { return facts.edition.track_help; }

// Reads the chosen track's facts each time, so the text changes as soon as another track is
// picked. The index is unused here too.
std::string direction_help(const MenuFacts& facts, int) {
    return trial_has_reverse(facts) ? "Reverse runs the track the other way round" : "This track only runs one way";
}

// Every item once, by name, so that no row hangs on its place in the table.
constexpr HelpRow kHelp[] = {
    {MenuItem::Resume, ""},
    {MenuItem::SaveState, ""},
    {MenuItem::LoadState, ""},
    {MenuItem::Options, "Display, sound, controls and more"},
    {MenuItem::ControllerTest, "See every button, stick and gyro as you use them"},
    {MenuItem::ExitGame, ""},
    {MenuItem::Display, "View, scale, filters, the CRT look and the window"},
    {MenuItem::Sound, "Volume, the cabinet's sound and latency"},
    {MenuItem::Controls, "Steering, rumble, keys and buttons"},
    {MenuItem::Players, "Which controller each player uses"},
    {MenuItem::Gameplay, "Speed, rewind, run-ahead and hints"},
    {MenuItem::HowToPlay, "The controls for this version"},
    {MenuItem::Info, ""},
    {MenuItem::ControlHints, "The bar of controls along the edge of the screen"},
    {MenuItem::View, "Original is the game's own picture; Enhanced uses the settings below (F1)"},
    {MenuItem::Scale, "Integer keeps every pixel the same size"},
    {MenuItem::Scanlines, "Dark lines between the picture's rows"},
    {MenuItem::FrameBlend, "Mixes frames to soften flicker"},
    {MenuItem::PixelFilter, "Sharp keeps pixels crisp at any size"},
    {MenuItem::CrtLook, "A curved tube with a glow, like the cabinet's"},
    {MenuItem::Brightness, "Lighter or darker"},
    {MenuItem::Contrast, "More or less difference between light and dark"},
    {MenuItem::Colour, "Stronger or paler colours"},
    {MenuItem::MenuSize, "The size of the menus in the game"},
    {MenuItem::Border, "What fills the sides of a wide screen"},
    {MenuItem::FrameLimit, "How often the screen is drawn"},
    {MenuItem::SoundCharacter, "Cabinet sounds like the arcade's speaker; Clean is the plain mix"},
    {MenuItem::Stereo, "Wide or Stereo spreads the sound; Mono keeps it in the middle"},
    {MenuItem::AudioLatency, "Raise it if the sound crackles"},
    {MenuItem::Gamma, "Lifts or deepens the darker colours"},
    {MenuItem::ColourBlind, "Shifts colours that are hard to tell apart"},
    {MenuItem::Output, "The sound device"},
    {MenuItem::Vsync, "No tearing; may add a little delay"},
    {MenuItem::Fullscreen, "Also F11 or Alt+Enter"},
    {MenuItem::GameSpeed, "Slower or faster than the original"},
    {MenuItem::Volume, "How loud the game is"},
    {MenuItem::PauseInBackground, "Pause when the window is in the background"},
    {MenuItem::Rewind, "Hold to go back a few seconds"},
    {MenuItem::RunAhead, "Cuts the delay between a press and the picture"},
    // The D-pad steers in every mode; the choice is among these three.
    {MenuItem::Steering, "Steer with the stick, the gyro or the trackpad"},
    {MenuItem::SteerSensitivity, "How far a push turns the truck"},
    {MenuItem::InvertGyro, "Turn the gyro steering the other way"},
    {MenuItem::Rumble, "Shakes on bumps and crashes"},
    {MenuItem::Player1, "Choose, then press a button on that player's controller"},
    {MenuItem::Player2, "Choose, then press a button on that player's controller"},
    {MenuItem::Player3, "Choose, then press a button on that player's controller"},
    {MenuItem::ArcadeRevision, "Which version of the arcade game; it restarts"},
    {MenuItem::StatsOverlay, "Frame rate and timing in a corner"},
    {MenuItem::RecompiledCode, "Run the recompiled game code"},
    {MenuItem::KeyboardKeys, "Change which keys do what"},
    {MenuItem::ControllerButtons, "Change which buttons do what"},
    {MenuItem::Version, "The arcade game or the SNES version"},
    {MenuItem::HdPack, "Replacement tiles in more detail"},
    {MenuItem::DumpTiles, "Saves the game's tiles, for making packs"},
    {MenuItem::Shader, "A slang shader for the picture"},
    {MenuItem::ShaderPreset, "Which of the shader's presets"},
    {MenuItem::RetroAchievements, "Sign in and earn achievements"},
    {MenuItem::RaEnabled, "Earn achievements on the SNES version"},
    {MenuItem::RaUser, "Your RetroAchievements account"},
    {MenuItem::RaPassword, "Your RetroAchievements account"},
    {MenuItem::SignIn, "Sign in to RetroAchievements"},
    {MenuItem::SignOut, "Sign out of RetroAchievements"},
    {MenuItem::OnlinePlay, "Race a friend over the internet or a home network"},
    {MenuItem::Host, "Wait here for a friend to join"},
    {MenuItem::Address, "Type the host's address, then Join"},
    {MenuItem::Join, "Join the game at that address"},
    {MenuItem::InputDelay, "More delay hides a slow connection; less feels quicker"},
    {MenuItem::Leave, "Leave the online game"},
    {MenuItem::Mods, "Switch mods on and off, or add new ones"},
    {MenuItem::Mod, nullptr, mod_help},
    {MenuItem::OpenModsFolder, "Open the folder in your file manager"},
    {MenuItem::AddMods, "Copy mods from a USB stick, an SD card or Downloads"},
    {MenuItem::ModSource, "Copy this mod into the game"},
    {MenuItem::LookAgain, "Look again, after plugging in a USB stick or SD card"},
    {bind_item(Bind::Left), "Choose, then press the new key or button"},
    {bind_item(Bind::Right), "Choose, then press the new key or button"},
    {bind_item(Bind::Gas), "Choose, then press the new key or button"},
    {bind_item(Bind::Nitro), "Choose, then press the new key or button"},
    {bind_item(Bind::Coin), "Choose, then press the new key or button"},
    {bind_item(Bind::Rewind), "Choose, then press the new key or button"},
    {bind_item(Bind::View), "Choose, then press the new key or button"},
    {MenuItem::ResetBindings, "Put every key or button back as it was"},
    {MenuItem::Track, nullptr, track_help},
    {MenuItem::Direction, nullptr, direction_help},
    {MenuItem::Start, "Four laps alone in a stock truck: the clock starts at the green light"},
    {MenuItem::BestTimes, "Your best time on every track, each way"},
    {MenuItem::RaceAgain, "The same track again, from the start line"},
    {MenuItem::OtherTrack, "Back to the Time Trial page"},
    {MenuItem::EndTrial, "Back to the main menu"},
    {MenuItem::Back, "Back to the page before"},
};

}  // namespace

// The span views the table itself, which lives as long as the program, so callers may keep it.
std::span<const HelpRow> help_rows() { return kHelp; }

// Looks the item up by its value, so rows may be moved freely. If an item had two rows, the first
// would win. The index matters only to rows whose follows uses it, such as Mod; board_view()
// passes 0 for the rest.
std::string item_help(const MenuFacts& facts, MenuItem item, int index) {
    // A row's follows is preferred to its text. Rows with a null text must have a follows, because
    // building a std::string from a null pointer is undefined.
    for (const HelpRow& row : kHelp)
        if (row.item == item) return row.follows ? row.follows(facts, index) : row.text;
    // An item without a row gets an empty help text.
    return "";
}

// Maps a setting onto its bar, where 0 is empty and 1 is full. Each case subtracts the value at
// the empty end and divides by the width of the range; if a setting's limits change, both numbers
// must follow.
float item_level(const Settings& s, MenuItem item) {
    const PresentSettings& e = s.enhanced;
    // Left without a value on purpose of the switch: every case sets it and the default returns,
    // so a new case must set it too.
    float level;
    switch (item) {
    // A plain percentage: 25 fills a quarter of the bar.
    case MenuItem::Scanlines: level = static_cast<float>(e.scanlines) / 100.0f; break;
    // The bar spans -50 to 50, so a brightness of 0 sits in the middle: (0 + 50) / 100 = 0.5.
    case MenuItem::Brightness: level = static_cast<float>(e.brightness + 50) / 100.0f; break;
    // Spans 50 to 150, so a contrast of 100 gives 0.5.
    case MenuItem::Contrast: level = static_cast<float>(e.contrast - 50) / 100.0f; break;
    // Spans 0 to 200, so a saturation of 100 is half a bar.
    case MenuItem::Colour: level = static_cast<float>(e.saturation) / 200.0f; break;
    // Spans 75 to 200. A scale of 100 gives 25 / 125 = 0.2, so that value is not in the middle.
    case MenuItem::MenuSize: level = static_cast<float>(s.ui_scale - 75) / 125.0f; break;
    // Spans 50 to 200: a gamma of 100 gives 50 / 150, a third of the bar.
    case MenuItem::Gamma: level = static_cast<float>(e.gamma - 50) / 150.0f; break;
    case MenuItem::Volume: level = static_cast<float>(s.audio_volume) / 100.0f; break;
    // The same span as gamma: 125 gives 75 / 150 = 0.5.
    case MenuItem::SteerSensitivity: level = static_cast<float>(s.steer_sensitivity - 50) / 150.0f; break;
    case MenuItem::Rumble: level = static_cast<float>(s.rumble) / 100.0f; break;
    // -1 marks an item without a bar. It returns directly, because the clamp below would turn it
    // into 0, an empty bar.
    default: return -1.0f;
    }
    // Keeps a setting beyond its span from overrunning the bar: a saturation of 250 gives 1.25 and
    // is drawn as 1.
    return std::clamp(level, 0.0f, 1.0f);
}

}  // namespace korvane
