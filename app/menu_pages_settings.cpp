// The settings pages: DISPLAY, SOUND, CONTROLS, PLAYERS, GAMEPLAY and the
// two binding pages.
#include <algorithm>

#include "app/menu_pages.h"
#include "app/menu_text.h"
#include "present/bindings.h"
#include "ui/overlay_text.h"

namespace korvane::menu_pages {

using menu_text::on_off;

namespace {

// Device names are cut at code points so that no UTF-8 sequence is broken.
constexpr size_t kDeviceShown = 28;
// Two cells fewer than kDeviceShown, which leaves room for the ".." that device_text() adds.
constexpr size_t kDeviceCut = 26;

// Lengths are in cells, not bytes. A name of 28 cells is shown whole; one of 29 is cut to 26 and
// gets "..", so it fits the same width.
std::string device_text(const std::string& device) {
    if (device.empty()) return "System Default";
    if (overlay_text::cells(device) <= kDeviceShown) return device;
    return overlay_text::cut_cells(device, kDeviceCut) + "..";
}

// The preset's path is shown as two values, split at the last slash: "a/b/c.slangp" gives the
// folder "a/b" here and "c" from shader_preset(). A path without a slash reads "(top)".
std::string shader_folder(const std::string& shader) {
    const size_t slash = shader.rfind('/');
    return slash == std::string::npos ? "(top)" : shader.substr(0, slash);
}

// The extension is dropped only when something stands before it, so a file called just ".slangp"
// keeps its name and doesn't turn into an empty value.
std::string shader_preset(const std::string& shader) {
    const size_t slash = shader.rfind('/');
    std::string name = slash == std::string::npos ? shader : shader.substr(slash + 1);
    static constexpr std::string_view kExt = ".slangp";
    if (name.size() > kExt.size() && name.ends_with(kExt)) name.resize(name.size() - kExt.size());
    return name;
}

}  // namespace

// The order of the calls is the order on the screen, which is why the option table's lines come in
// two groups around the pack and shader lines built here.
void display(const MenuFacts& f, const Settings& s, Builder& b) {
    b.option_lines({MenuItem::View, MenuItem::Scale, MenuItem::PixelFilter, MenuItem::CrtLook, MenuItem::Scanlines,
               MenuItem::Brightness, MenuItem::Contrast, MenuItem::Colour, MenuItem::Gamma, MenuItem::ColourBlind,
               MenuItem::FrameBlend, MenuItem::Border});

    std::string pack = s.hd_pack.empty() ? "Off" : s.hd_pack;
    // The error counts only while a pack is named, so the value can't read "Off (not loaded)". The
    // shader below follows the same rule.
    if (!s.hd_pack.empty() && f.hd_pack_error) pack += " (not loaded)";
    b.adjust(MenuItem::HdPack, "HD Tile Pack (Enhanced)", std::move(pack));
    b.adjust(MenuItem::DumpTiles, "Dump Tiles for Packs", on_off(f.dumping_tiles));

    std::string shader = s.shader.empty() ? "Off" : shader_folder(s.shader);
    if (!s.shader.empty() && f.shader_error) shader += " (not loaded)";
    b.adjust(MenuItem::Shader, "Shader (Enhanced)", std::move(shader));
    // This line exists only with a shader chosen, so the number of lines on the page changes with
    // the setting.
    if (!s.shader.empty()) b.adjust(MenuItem::ShaderPreset, "Shader Preset", shader_preset(s.shader));

    b.option_lines({MenuItem::Vsync, MenuItem::FrameLimit, MenuItem::Fullscreen, MenuItem::MenuSize,
               MenuItem::StatsOverlay});
    b.back();
}

void sound(const MenuFacts& f, const Settings& s, Builder& b) {
    b.option_lines({MenuItem::Volume});
    // The table's lines are added in separate calls so that this one can stand between Volume and
    // Stereo in the editions that have it.
    if (f.edition.sound_character) b.option_lines({MenuItem::SoundCharacter});
    b.option_lines({MenuItem::Stereo, MenuItem::AudioLatency});
    b.adjust(MenuItem::Output, "Output", device_text(s.audio_device));
    b.back();
}

void controls(const MenuFacts& f, Builder& b) {
    if (f.edition.steering) b.option_lines({MenuItem::Steering, MenuItem::SteerSensitivity, MenuItem::InvertGyro});
    b.option_lines({MenuItem::Rumble});
    b.line(MenuItem::KeyboardKeys, "Keyboard Keys");
    b.line(MenuItem::ControllerButtons, "Controller Buttons");
    b.line(MenuItem::ControllerTest, "Controller Test");
    b.back();
}

// Seat k shows pad k, and a seat beyond the connected pads reads "No controller". While a seat
// waits for its button press, the prompt takes the place of the whole value.
void players(const MenuFacts& f, Builder& b) {
    // Three is the limit because the item below is counted up from Player1.
    const int32_t seats = std::min(f.players, 3);
    for (int32_t k = 0; k < seats; ++k) {
        std::string value;
        if (f.assign_seat == k) {
            value = "Press a button...";
        } else {
            value = static_cast<size_t>(k) < f.pads.size() ? f.pads[k].name : "No controller";
            // The first seat has the keyboard as well: it reads "No controller (keyboard)" without
            // pads and the pad's name with " + keyboard" otherwise.
            if (k == 0) value += f.pads.empty() ? " (keyboard)" : " + keyboard";
        }
        // This needs Player1 and the two items after it to stay consecutive in MenuItem;
        // reordering them would give a seat another line's item.
        b.adjust(static_cast<MenuItem>(static_cast<int32_t>(MenuItem::Player1) + k), "Player " + std::to_string(k + 1),
                 std::move(value));
    }
    b.back();
}

void gameplay(const MenuFacts& f, Builder& b) {
    b.option_lines({MenuItem::GameSpeed, MenuItem::Rewind, MenuItem::RunAhead, MenuItem::PauseInBackground,
               MenuItem::ControlHints});
    // With a single complete version there is nothing to step to, so the line is left out.
    if (f.edition.revisions && f.complete_versions > 1)
        b.adjust(MenuItem::ArcadeRevision, "Arcade Revision (restarts)", f.edition.title);
    b.option_lines({MenuItem::RecompiledCode});
    b.back();
}

// Walks the binds by number from 0 to Rewind inclusive, so a bind added after Rewind gets no line
// until this bound moves. The same number indexes s.keys and is compared with the capture target.
void keyboard_keys(const MenuFacts& f, const Settings& s, Builder& b) {
    for (int bind = 0; bind <= static_cast<int>(Bind::Rewind); ++bind) {
        b.line(bind_item(static_cast<Bind>(bind)), bind_title(static_cast<Bind>(bind)),
               f.capture_target == bind ? "Press a key..." : keys_label(s.keys[bind]));
    }
    b.line(MenuItem::ResetBindings, "Reset to Defaults");
    b.back();
}

// Like keyboard_keys(), but over the range Gas to View, with labels that depend on the kind of
// pad.
void controller_buttons(const MenuFacts& f, const Settings& s, Builder& b) {
    for (int bind = static_cast<int>(Bind::Gas); bind <= static_cast<int>(Bind::View); ++bind) {
        b.line(bind_item(static_cast<Bind>(bind)), bind_title(static_cast<Bind>(bind)),
               f.capture_target == bind ? "Press a button..." : pad_label(s.pad[bind], f.pad_kind));
    }
    b.line(MenuItem::ResetBindings, "Reset to Defaults");
    b.back();
}

}  // namespace korvane::menu_pages
