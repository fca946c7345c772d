// The lines of the settings pages beyond the simple options: the sound
// output, HD packs, shaders and the tile dump, the arcade revision, the
// players' controllers and the key and button bindings.
#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {
namespace {

// Answers presses and left or right steps on the settings lines. settings_command sends each line
// either to a stepper or to an action that takes presses only. The steppers build their list of
// choices anew each time, look up the stored choice in it, move from there and apply the result. A
// stored choice that is gone from the list leaves the position at 0, so the step starts from the
// first entry. Output and HD pack changes are saved by settings_command, while choose_shader saves
// for itself because some of its ways out change nothing.
int32_t item_int(MenuItem item) { return static_cast<int32_t>(item); }


// A preset's folder: its text before the last "/", empty at the top.
std::string_view preset_folder(std::string_view preset) {
    // "crt/a.slangp" gives "crt". The view points into the preset's own text, so it must not
    // outlive that string.
    const size_t slash = preset.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : preset.substr(0, slash);
}

}  // namespace

bool App::settings_command(Item item, int dir) {
    const int step = dir == 0 ? 1 : dir;  // a press steps as Right
    switch (item) {
    case Item::Output:
        choose_output(step);
        save();
        return true;
    case Item::HdPack:
        choose_hd_pack(step);
        save();
        return true;
    case Item::Shader:
    case Item::ShaderPreset: choose_shader(item, step); return true;
    case Item::DumpTiles: toggle_tile_dump(); return true;
    case Item::ArcadeRevision: choose_revision(step); return true;
    case Item::Player1:
    case Item::Player2:
    case Item::Player3: {
        const int seat = item_int(item) - item_int(Item::Player1);
        // A press only marks the seat for the input code to fill; a left or right step swaps it at
        // once.
        if (dir == 0)
            front_->input.assign_seat = seat;
        else
            front_->input.swap_seats(seat, dir);
        return true;
    }
    default: break;
    }
    if (dir != 0) return false;  // the rest are presses only
    // The items from BindLeft to BindView must stay in one run and in the order of Bind, because
    // run_commands casts this difference back to a Bind.
    if (item_int(item) >= item_int(Item::BindLeft) && item_int(item) <= item_int(Item::BindView)) {
        menu_->capture_target = item_int(item) - item_int(Item::BindLeft);
        front_->input.capture_mode = menu_->page == Page::ControllerButtons ? CaptureMode::Pad : CaptureMode::Key;
        // A finished capture still lying here would be taken by the next run_commands as the
        // answer for the new target.
        front_->input.capture.reset();
        return true;
    }
    switch (item) {
    case Item::KeyboardKeys: show_page(Page::KeyboardKeys, 0); break;
    case Item::ControllerButtons: show_page(Page::ControllerButtons, 0); break;
    case Item::ResetBindings: {
        const bool pads = menu_->page == Page::ControllerButtons;
        if (pads)
            settings.pad = default_pad_buttons();
        else
            settings.keys = default_keys();
        front_->input.configure(settings);
        show_toast(pads ? "Controller buttons reset" : "Keyboard keys reset");
        save();
        break;
    }
    default: return false;
    }
    return true;
}

void App::choose_output(int dir) {
    // The first entry is an empty name, so the list holds at least one choice even when SDL
    // reports no device.
    std::vector<std::string> choices{std::string()};
    int count = 0;
    if (SDL_AudioDeviceID* ids = SDL_GetAudioPlaybackDevices(&count)) {
        for (int i = 0; i < count; ++i)
            if (const char* name = SDL_GetAudioDeviceName(ids[i])) choices.emplace_back(name);
        SDL_free(ids);
    }
    int position = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == settings.audio_device) position = static_cast<int>(i);
    settings.audio_device = choices[static_cast<size_t>(wrap(position + dir, static_cast<int>(choices.size())))];
    open_audio_output();
}

void App::choose_hd_pack(int dir) {
    std::vector<std::string> choices{std::string()};
    for (std::string& name : hd_pack_names()) choices.push_back(std::move(name));
    int position = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == settings.hd_pack) position = static_cast<int>(i);
    settings.hd_pack = choices[static_cast<size_t>(wrap(position + dir, static_cast<int>(choices.size())))];
    if (choices.size() == 1) show_toast("No HD tile packs: put one in " + path_to_utf8(hd_packs_dir()));
    apply_hd_pack();
}

void App::choose_shader(Item item, int dir) {
    std::string& chosen = settings.shader;
    if (front_->shader_presets.empty()) {
        std::string error;
        if (!ShaderChain::library_found(error))
            show_toast("Shaders need librashader: " + error);
        else
            show_toast("No shaders: put slang shaders in " + path_to_utf8(shaders_dir()));
        // With no presets to step through, the Shader line can still switch off a chosen one whose
        // files are gone.
        if (item == Item::Shader && !chosen.empty()) {
            chosen.clear();
            apply_shader();
            save();
        }
        return;
    }
    std::vector<std::string_view> choices;
    int position = 0;
    if (item == Item::Shader) {
        // Off, then one choice per folder: its first preset.
        choices.push_back({});
        // Each preset is compared only with the last choice taken, so this needs the presets
        // grouped by folder: a/1, a/2, b/1 give Off, a/1, b/1. The size test lets the first preset
        // in even when it lies at the top, where its folder is empty just as Off's is.
        for (const std::string& preset : front_->shader_presets)
            if (choices.size() == 1 || preset_folder(preset) != preset_folder(choices.back()))
                choices.push_back(preset);
        // An empty choice has the same empty folder as a preset at the top, so without this test
        // Off would be mistaken for that preset.
        if (!chosen.empty())
            for (size_t i = 1; i < choices.size(); ++i)
                if (preset_folder(choices[i]) == preset_folder(chosen)) position = static_cast<int>(i);
    } else {
        for (const std::string& preset : front_->shader_presets)
            if (preset_folder(preset) == preset_folder(chosen)) choices.push_back(preset);
        if (choices.empty()) return;
        for (size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == chosen) position = static_cast<int>(i);
    }
    // The choices are views into shader_presets and not into the chosen string, so assigning to it
    // leaves them intact.
    chosen = std::string(choices[static_cast<size_t>(wrap(position + dir, static_cast<int>(choices.size())))]);
    apply_shader();
    save();
}

void App::toggle_tile_dump() {
    if (front_->tile_dumper) {
        // The running total: one dump call counts only its own frame.
        show_toast(std::to_string(front_->tile_dumper->written) + " tiles in " +
                   path_to_utf8(front_->tile_dumper->folder));
        front_->tile_dumper.reset();
        return;
    }
    if (!keeps_files()) {
        show_toast("Tiles not dumped: " + kept_from_files());
        return;
    }
    front_->tile_dumper = std::make_unique<TileDumper>(content_->data_dir / "hd-dump");
    show_toast("Writing each new tile to " + path_to_utf8(front_->tile_dumper->folder));
}

}  // namespace korvane
