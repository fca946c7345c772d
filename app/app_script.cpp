// The scripted UI driver: timed commands from KORVANE_UI_SCRIPT.
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/parts.h"
#include "config/paths.h"

namespace korvane {

namespace {

// Sends a key both ways the program can see it: as an SDL event and as a held state in
// input.injected. A pressed key stays held there until a matching release is scripted.
void push_key(SDL_Window* window, Input& input, const std::string& name, bool down) {
    const SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
    // SDL returns the unknown code for a name it doesn't have. The upper bound protects the index
    // into injected below.
    if (code <= SDL_SCANCODE_UNKNOWN || code >= Input::kKeyCount) return;
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.timestamp = SDL_GetTicksNS();
    event.key.windowID = window ? SDL_GetWindowID(window) : 0;
    event.key.scancode = code;
    event.key.key = SDL_GetKeyFromScancode(code, SDL_KMOD_NONE, false);
    event.key.mod = SDL_KMOD_NONE;
    event.key.down = down;
    SDL_PushEvent(&event);
    // A pushed event doesn't change SDL's own keyboard state, so the held state is recorded
    // separately.
    input.injected[code] = down;
}

}  // namespace

void App::read_ui_script() {
    if (menu_->script_read) return;
    // Set before the lookup, so an unset variable is not asked for again either.
    menu_->script_read = true;
    if (const char* text = std::getenv("KORVANE_UI_SCRIPT")) menu_->script = parse_ui_script(text);
}

// The first pass only reads the script, so the earliest command runs in pass 2. After that, every
// command that is due runs in the same pass, one after another.
void App::run_ui_script(std::vector<Action>& actions) {
    ++menu_->script_pass;
    if (menu_->script_pass == 1) {
        read_ui_script();
        return;
    }
    if (menu_->script.empty()) return;
    // Taken once before the loop, so all commands of this pass are judged against the same frame;
    // without a machine it is 0.
    const int64_t frame = content_->machine ? content_->machine->frame_number() : 0;
    while (const auto due = next_due(menu_->script, menu_->script_pass, frame)) {
        // Moved out before the erase, which destroys the element and shifts the indices after it.
        // The next index is therefore looked up afresh.
        const ScriptItem item = std::move(menu_->script[*due]);
        menu_->script.erase(menu_->script.begin() + static_cast<std::ptrdiff_t>(*due));
        const ScriptCommand c = parse_script_command(item.command);
        switch (c.kind) {
        // Only queued in the caller's list, not carried out here.
        case ScriptCommand::Action: actions.push_back(static_cast<Action>(c.action)); break;
        case ScriptCommand::Quit: sched_->running = false; break;
        case ScriptCommand::Coin: sched_->coin_pulse = kCoinPulseFrames; break;
        case ScriptCommand::Nitro: sched_->nitro_pulse = kNitroPulseFrames; break;
        case ScriptCommand::Rewind: sched_->rewind_count = c.count; break;
        // Only noted here; render saves the picture just before it is presented. A later shot in
        // the same pass replaces this path.
        case ScriptCommand::Shot: menu_->shot_path = c.text; break;
        case ScriptCommand::Text: {
            // SDL copies the event but not the text it points to, so the characters must outlive
            // this call. Moving the pointer into script_texts leaves the buffer's address
            // unchanged, and the extra byte holds the terminating zero.
            auto copy = std::make_unique<char[]>(c.text.size() + 1);
            std::memcpy(copy.get(), c.text.c_str(), c.text.size() + 1);
            SDL_Event event{};
            event.type = SDL_EVENT_TEXT_INPUT;
            event.text.timestamp = SDL_GetTicksNS();
            event.text.windowID = front_->window ? SDL_GetWindowID(front_->window) : 0;
            event.text.text = copy.get();
            menu_->script_texts.push_back(std::move(copy));
            SDL_PushEvent(&event);
            break;
        }
        case ScriptCommand::Key: push_key(front_->window, front_->input, c.text, true); break;
        case ScriptCommand::KeyUp: push_key(front_->window, front_->input, c.text, false); break;
        case ScriptCommand::Size:
            if (front_->window && c.width > 0 && c.height > 0) SDL_SetWindowSize(front_->window, c.width, c.height);
            break;
        case ScriptCommand::Click: {
            float wx = c.x, wy = c.y;
            // Script positions are in render coordinates, while real mouse events carry window
            // coordinates, so they are converted first. Without a renderer they pass unchanged.
            if (front_->renderer) SDL_RenderCoordinatesToWindow(front_->renderer, c.x, c.y, &wx, &wy);
            SDL_Event event{};
            event.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
            event.button.timestamp = SDL_GetTicksNS();
            event.button.windowID = front_->window ? SDL_GetWindowID(front_->window) : 0;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.down = true;
            event.button.clicks = 1;
            event.button.x = wx;
            event.button.y = wy;
            // Handled directly instead of queued, so the click has taken effect before the next
            // command runs.
            handle_mouse(event);
            break;
        }
        case ScriptCommand::Unknown: break;
        }
    }
}

void App::ui_script_shot() {
    const std::string path = std::move(menu_->shot_path);
    // A moved-from string has no promised value. Clearing it makes render see no request, so a
    // shot that fails is not repeated each pass.
    menu_->shot_path.clear();
    if (!front_->renderer) return;
    // The surface belongs to the caller and is freed below whether or not the save works.
    SDL_Surface* surface = SDL_RenderReadPixels(front_->renderer, nullptr);
    if (!surface) return;
    SDL_SaveBMP(surface, path.c_str());
    SDL_DestroySurface(surface);
}

}  // namespace korvane
