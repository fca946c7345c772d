/*
 * Translates control bindings between the text kept in the settings, the SDL codes that input is
 * matched against and the labels shown to the player. Key bindings are comma-separated lists that
 * key_pieces splits for the parser, the rebinder and the labels alike; a pad binding is one SDL
 * name that parse_pad resolves. bind_key and bind_pad edit the Settings text alone, so
 * Input::configure has to run afterwards for its parsed copies to follow. Input keeps codes and
 * text side by side, and button_names builds its prompts from the text. Pad labels go from SDL
 * type to PadKind to PadFamily, and then into the label tables.
 */
#include "present/bindings.h"

#include <SDL3/SDL_keyboard.h>

#include <cstring>

#include "files/text.h"

namespace korvane {

namespace {

// A control's index in the keys and pad arrays. It does no range check, so the functions that
// write through it test the result first.
constexpr int kBindAt(Bind bind) { return static_cast<int>(bind); }

// The trimmed, non-empty pieces of a key list.
std::vector<std::string> key_pieces(const std::string& list) {
    std::vector<std::string> pieces;
    for (const std::string_view piece : split(list, ',')) {
        const std::string_view key = trim(piece, " \t");
        // Skipping empty pieces makes stray commas harmless: "Up,, Z" gives "Up" and "Z". The
        // pieces are views into the list, so they are copied into strings before being returned.
        if (!key.empty()) pieces.emplace_back(key);
    }
    return pieces;
}

// Undoes key_pieces apart from the spacing: "Up , Z" comes back as "Up,Z". No pieces give an empty
// text, which parses as no keys.
std::string join(const std::vector<std::string>& pieces) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) text += ',';
        text += pieces[i];
    }
    return text;
}

// One label per controller family. The tables below fill it by position, so reordering the fields
// would swap labels without a compile error.
struct FamilyLabels {
    const char* nintendo;
    const char* playstation;
    const char* steam;
    const char* other;

    const char* pick(PadFamily family) const {
        switch (family) {
        case PadFamily::Nintendo: return nintendo;
        case PadFamily::PlayStation: return playstation;
        case PadFamily::Steam: return steam;
        default: return other;
        }
    }
};

// Goes by kind because the family is too coarse here: the three PlayStation pads each name this
// button differently, and XboxOne says "View" while the rest of its family says "Back".
const char* back_label(PadKind kind) {
    switch (kind) {
    case PadKind::Nintendo: return "-";
    case PadKind::PlayStation3: return "Select";
    case PadKind::PlayStation4: return "Share";
    case PadKind::PlayStation5: return "Create";
    case PadKind::Steam:
    case PadKind::XboxOne: return "View";
    default: return "Back";
    }
}

// SDL's face buttons are positions, not printed letters, so the south button is "B" on a Nintendo
// pad and "A" on a Steam one. The back button has no case here; pad_label deals with it before
// calling.
const char* button_label(int button, PadFamily family) {
    static constexpr FamilyLabels kSouth{"B", "Cross", "A", "A"};
    static constexpr FamilyLabels kEast{"A", "Circle", "B", "B"};
    static constexpr FamilyLabels kWest{"Y", "Square", "X", "X"};
    static constexpr FamilyLabels kNorth{"X", "Triangle", "Y", "Y"};
    static constexpr FamilyLabels kStart{"+", "Options", "Menu", "Start"};
    static constexpr FamilyLabels kLeftStick{"Left Stick", "L3", "Left Stick", "Left Stick"};
    static constexpr FamilyLabels kRightStick{"Right Stick", "R3", "Right Stick", "Right Stick"};
    static constexpr FamilyLabels kLeftShoulder{"L", "L1", "L1", "LB"};
    static constexpr FamilyLabels kRightShoulder{"R", "R1", "R1", "RB"};
    static constexpr FamilyLabels kPaddle1{"Right Paddle", "Right Paddle", "R4", "Right Paddle"};
    static constexpr FamilyLabels kPaddle2{"Left Paddle", "Left Paddle", "L4", "Left Paddle"};
    static constexpr FamilyLabels kPaddle3{"Right Paddle 2", "Right Paddle 2", "R5", "Right Paddle 2"};
    static constexpr FamilyLabels kPaddle4{"Left Paddle 2", "Left Paddle 2", "L5", "Left Paddle 2"};
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH: return kSouth.pick(family);
    case SDL_GAMEPAD_BUTTON_EAST: return kEast.pick(family);
    case SDL_GAMEPAD_BUTTON_WEST: return kWest.pick(family);
    case SDL_GAMEPAD_BUTTON_NORTH: return kNorth.pick(family);
    case SDL_GAMEPAD_BUTTON_GUIDE: return "Home";
    case SDL_GAMEPAD_BUTTON_START: return kStart.pick(family);
    case SDL_GAMEPAD_BUTTON_LEFT_STICK: return kLeftStick.pick(family);
    case SDL_GAMEPAD_BUTTON_RIGHT_STICK: return kRightStick.pick(family);
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: return kLeftShoulder.pick(family);
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: return kRightShoulder.pick(family);
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return "D-pad Up";
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return "D-pad Down";
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return "D-pad Left";
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return "D-pad Right";
    case SDL_GAMEPAD_BUTTON_RIGHT_PADDLE1: return kPaddle1.pick(family);
    case SDL_GAMEPAD_BUTTON_LEFT_PADDLE1: return kPaddle2.pick(family);
    case SDL_GAMEPAD_BUTTON_RIGHT_PADDLE2: return kPaddle3.pick(family);
    case SDL_GAMEPAD_BUTTON_LEFT_PADDLE2: return kPaddle4.pick(family);
    case SDL_GAMEPAD_BUTTON_TOUCHPAD: return "Touchpad Click";
    default: return nullptr;  // misc buttons: the name itself
    }
}

// Asks SDL what this particular gamepad has printed on the button, where button_label goes by
// family. The fallback covers a label SDL doesn't know.
const char* face_label(SDL_Gamepad* gamepad, SDL_GamepadButton button, const char* fallback) {
    switch (SDL_GetGamepadButtonLabel(gamepad, button)) {
    case SDL_GAMEPAD_BUTTON_LABEL_A: return "A";
    case SDL_GAMEPAD_BUTTON_LABEL_B: return "B";
    case SDL_GAMEPAD_BUTTON_LABEL_X: return "X";
    case SDL_GAMEPAD_BUTTON_LABEL_Y: return "Y";
    case SDL_GAMEPAD_BUTTON_LABEL_CROSS: return "Cross";
    case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE: return "Circle";
    case SDL_GAMEPAD_BUTTON_LABEL_SQUARE: return "Square";
    case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE: return "Triangle";
    default: return fallback;
    }
}

bool is_playstation(SDL_GamepadType type) {
    return type == SDL_GAMEPAD_TYPE_PS3 || type == SDL_GAMEPAD_TYPE_PS4 || type == SDL_GAMEPAD_TYPE_PS5;
}

// The null test has to stay first: SDL can return no string for a type, and strcmp needs one.
bool is_steam(const char* type_string) { return type_string && std::strcmp(type_string, "steam") == 0; }

}  // namespace

PadKind pad_kind(SDL_GamepadType type, const char* type_string) {
    switch (type) {
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return PadKind::Nintendo;
    case SDL_GAMEPAD_TYPE_PS3: return PadKind::PlayStation3;
    case SDL_GAMEPAD_TYPE_PS4: return PadKind::PlayStation4;
    case SDL_GAMEPAD_TYPE_PS5: return PadKind::PlayStation5;
    default:
        // Comes after the Nintendo and PlayStation cases, so the string can't override those, but
        // ahead of the XboxOne test.
        if (is_steam(type_string)) return PadKind::Steam;
        return type == SDL_GAMEPAD_TYPE_XBOXONE ? PadKind::XboxOne : PadKind::Standard;
    }
}

PadFamily pad_family(PadKind kind) {
    switch (kind) {
    case PadKind::Nintendo: return PadFamily::Nintendo;
    case PadKind::PlayStation3:
    case PadKind::PlayStation4:
    case PadKind::PlayStation5: return PadFamily::PlayStation;
    case PadKind::Steam: return PadFamily::Steam;
    // XboxOne and Standard both end up here; they differ only in the label of the back button.
    default: return PadFamily::Other;
    }
}

PadFamily pad_family(SDL_GamepadType type, const char* type_string) { return pad_family(pad_kind(type, type_string)); }

std::vector<SDL_Scancode> parse_keys(const std::string& list) {
    std::vector<SDL_Scancode> keys;
    for (const std::string& piece : key_pieces(list)) {
        const SDL_Scancode key = SDL_GetScancodeFromName(piece.c_str());
        // One unknown name costs only itself. A key listed twice is kept twice.
        if (key != SDL_SCANCODE_UNKNOWN) keys.push_back(key);
    }
    return keys;
}

// The results are filled by position: set, is_axis, button, axis, with -1 in whichever of the last
// two doesn't apply. A stick axis such as "leftx" is a valid axis name but not a trigger, so it
// falls through to the button lookup, fails there and comes back unset.
PadBinding parse_pad(const std::string& name) {
    if (name.empty()) return {};
    const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(name.c_str());
    if (axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER || axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)
        return PadBinding{true, true, -1, axis};
    const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(name.c_str());
    if (button == SDL_GAMEPAD_BUTTON_INVALID) return {};
    return PadBinding{true, false, button, -1};
}

bool key_reserved(SDL_Scancode key) {
    if (key == SDL_SCANCODE_UNKNOWN || key == SDL_SCANCODE_ESCAPE) return true;
    // Relies on SDL numbering F1 to F12 consecutively. F13 and up lie elsewhere and stay bindable.
    if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F12) return true;
    // A name holding the list separator could never be read back from keys.<bind>.
    const char* name = SDL_GetScancodeName(key);
    return name && std::strchr(name, ',') != nullptr;
}

bool pad_reserved(const std::string& name) {
    // Going through parse_pad refuses a name that configure couldn't turn into a binding later.
    const PadBinding binding = parse_pad(name);
    if (!binding.set) return true;
    return !binding.is_axis &&
           (binding.button == SDL_GAMEPAD_BUTTON_GUIDE || binding.button == SDL_GAMEPAD_BUTTON_START);
}

void bind_key(Settings& settings, Bind bind, SDL_Scancode key) {
    const char* name = SDL_GetScancodeName(key);
    // All refusals come before the first edit, so a rejected key leaves the lists as they were.
    // View is refused because configure gives it no keys; button_names shows a fixed "F1" for it.
    if (!name || !*name || key_reserved(key) || bind == Bind::View) return;
    if (kBindAt(bind) < 0 || kBindAt(bind) >= kBindCount) return;
    // Goes through the control's own list as well, and compares scancodes, so a name spelt in
    // another letter case still matches. With Gas at "Up,Z" and Coin at "C", binding Z to Coin
    // leaves Gas at "Up" and Coin at "Z". Unknown names never equal the key and are kept.
    for (std::string& text : settings.keys) {
        std::vector<std::string> kept;
        // The pieces are copies, so they can be moved from while the text itself is still
        // unchanged.
        for (std::string& piece : key_pieces(text))
            if (SDL_GetScancodeFromName(piece.c_str()) != key) kept.push_back(std::move(piece));
        text = join(kept);
    }
    settings.keys[kBindAt(bind)] = name;
}

void bind_pad(Settings& settings, Bind bind, const std::string& name) {
    // Left and Right take no pad button, and configure leaves theirs unset.
    if (pad_reserved(name) || bind == Bind::Left || bind == Bind::Right) return;
    if (kBindAt(bind) < 0 || kBindAt(bind) >= kBindCount) return;
    // This may clear the control's own entry too; the assignment after the loop fills it again, so
    // it has to come last.
    for (std::string& text : settings.pad)
        if (text == name) text.clear();
    settings.pad[kBindAt(bind)] = name;
}

std::string keys_label(const std::string& list) {
    const std::vector<std::string> pieces = key_pieces(list);
    if (pieces.empty()) return "None";
    std::string text = pieces[0];
    for (size_t i = 1; i < pieces.size(); ++i) {
        // With three pieces, i = 1 adds ", " and i = 2, the last, adds " or ".
        text += i + 1 == pieces.size() ? " or " : ", ";
        text += pieces[i];
    }
    return text;
}

std::string first_key_label(const std::string& list) {
    const std::vector<std::string> pieces = key_pieces(list);
    return pieces.empty() ? "None" : pieces[0];
}

// The overloads form a chain: the type gets its string, the two give a kind, and the last overload
// does the work.
std::string pad_label(const std::string& name, SDL_GamepadType type) {
    return pad_label(name, type, SDL_GetGamepadStringForType(type));
}

std::string pad_label(const std::string& name, SDL_GamepadType type, const char* type_string) {
    return pad_label(name, pad_kind(type, type_string));
}

std::string pad_label(const std::string& name, PadKind kind) {
    const PadBinding binding = parse_pad(name);
    if (!binding.set) return "None";
    const PadFamily family = pad_family(kind);
    if (binding.is_axis) {
        static constexpr FamilyLabels kLeft{"ZL", "L2", "L2", "LT"};
        static constexpr FamilyLabels kRight{"ZR", "R2", "R2", "RT"};
        // parse_pad lets no axis but the two triggers through, so anything other than the left one
        // is the right one.
        return binding.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER ? kLeft.pick(family) : kRight.pick(family);
    }
    // Has to come before button_label, which returns null for this button and would lead to the
    // raw name being shown.
    if (binding.button == SDL_GAMEPAD_BUTTON_BACK) return back_label(kind);
    const char* label = button_label(binding.button, family);
    return label ? label : name;
}

void Input::configure(const Settings& settings) {
    steer_mode = settings.steer_mode;
    // The settings hold percentages: 50 becomes 0.5 and 100 becomes 1.
    sensitivity = static_cast<float>(settings.steer_sensitivity) / 100.0f;
    invert = settings.steer_invert;
    rumble_strength = static_cast<float>(settings.rumble) / 100.0f;
    for (int b = 0; b < kBindCount; ++b) {
        const Bind bind = static_cast<Bind>(b);
        // Any text stored for View's keys is ignored, as is the pad text of Left and Right below,
        // in line with what bind_key and bind_pad refuse.
        keys[b] = bind == Bind::View ? std::vector<SDL_Scancode>{} : parse_keys(settings.keys[b]);
        pad_binds[b] = bind == Bind::Left || bind == Bind::Right ? PadBinding{} : parse_pad(settings.pad[b]);
    }
    // The texts are kept next to the parsed codes because button_names shows keys as written, and
    // a pad label depends on the controller in use at that moment.
    key_texts = settings.keys;
    pad_texts = settings.pad;
}

Input::ButtonNames Input::button_names() const {
    ButtonNames names;
    // Null when no pad was used last, and also when find no longer knows the id; both cases show
    // the keyboard names.
    const PadInfo* pad = last_device != 0 ? find(last_device) : nullptr;
    if (!pad) {
        names.keyboard = true;
        // Confirm, back, menu and view are fixed names on the keyboard; the others come from the
        // first key of each list.
        names.confirm = "Enter";
        names.back = "Backspace";
        names.menu = "Esc";
        names.coin = first_key_label(key_texts[kBindAt(Bind::Coin)]);
        names.gas = first_key_label(key_texts[kBindAt(Bind::Gas)]);
        names.rewind = first_key_label(key_texts[kBindAt(Bind::Rewind)]);
        names.steer = first_key_label(key_texts[kBindAt(Bind::Left)]) + "/" +
                      first_key_label(key_texts[kBindAt(Bind::Right)]);
        names.nitro = first_key_label(key_texts[kBindAt(Bind::Nitro)]);
        names.view = "F1";
        return names;
    }
    const SDL_GamepadType type = SDL_GetGamepadType(pad->gamepad);
    const char* type_string = SDL_GetGamepadStringForType(type);
    names.keyboard = false;
    // The face buttons are named from the pad itself, since confirm and back aren't rebindable
    // controls here.
    names.confirm = face_label(pad->gamepad, SDL_GAMEPAD_BUTTON_SOUTH, "A");
    names.back = face_label(pad->gamepad, SDL_GAMEPAD_BUTTON_EAST, "B");
    names.menu = is_playstation(type) ? "Options" : is_steam(type_string) ? "Menu" : "Start";
    names.coin = pad_label(pad_texts[kBindAt(Bind::Coin)], type, type_string);
    names.gas = pad_label(pad_texts[kBindAt(Bind::Gas)], type, type_string);
    names.rewind = pad_label(pad_texts[kBindAt(Bind::Rewind)], type, type_string);
    names.steer = "Stick";
    names.nitro = pad_label(pad_texts[kBindAt(Bind::Nitro)], type, type_string);
    names.view = pad_label(pad_texts[kBindAt(Bind::View)], type, type_string);
    return names;
}

}  // namespace korvane
