// Key lists and pad names, reserved inputs, rebinding, and the control labels.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "present/bindings.h"
#include "present/input.h"
#include "tests/present/virtual_pad.h"

namespace korvane {
namespace {

using testing::pump;
using testing::SdlGamepads;
using testing::VirtualPad;

// Turns an action into its slot in the keys and pad arrays, which all share the order of Bind.
int at(Bind b) { return static_cast<int>(b); }

// The same text is read in two ways: parse_keys keeps only names that resolve to a scancode, while
// the label functions keep each non-empty name. Order and duplicates survive in both, and an empty
// list is labelled "None".
TEST(Bindings, KeyListsAndTheirLabels) {
    struct Case {
        const char* text;
        std::vector<SDL_Scancode> keys;
        const char* label;
        const char* first;
    };
    // Commas separate, blanks and tabs around a name are trimmed, and empty pieces vanish, so the
    // first text yields three keys despite its double comma. In the last one the comma ends the
    // name, leaving "Keypad", which matches no key.
    const std::vector<Case> cases = {
        {" Space , X ,, \tLeft Ctrl\t", {SDL_SCANCODE_SPACE, SDL_SCANCODE_X, SDL_SCANCODE_LCTRL}, "Space, X or Left Ctrl", "Space"},
        {"Up,Z", {SDL_SCANCODE_UP, SDL_SCANCODE_Z}, "Up or Z", "Up"},
        {"5", {SDL_SCANCODE_5}, "5", "5"},
        {"", {}, "None", "None"},
        {" , ,\t, ", {}, "None", "None"},
        {"Bogus Key,Z", {SDL_SCANCODE_Z}, "Bogus Key or Z", "Bogus Key"},
        {"Z,Z", {SDL_SCANCODE_Z, SDL_SCANCODE_Z}, "Z or Z", "Z"},
        {"Keypad ,", {}, "Keypad", "Keypad"},  // why the comma keys are reserved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_keys(c.text), c.keys);
        EXPECT_EQ(keys_label(c.text), c.label);
        EXPECT_EQ(first_key_label(c.text), c.first);
    }
}

// A name that resolves to nothing must not stop the rest of the list from working. It is still the
// first name in the text, though, so it is what the player is shown.
TEST(Bindings, UnknownKeyNameIsLabelledButNotSampled) {
    Settings settings;
    settings.keys[at(Bind::Gas)] = "Bogus Key,Z";
    Input input;
    input.configure(settings);
    EXPECT_EQ(input.keys[at(Bind::Gas)], (std::vector<SDL_Scancode>{SDL_SCANCODE_Z}));
    // Holding Z through the injected state avoids needing a real keyboard. A key is either up or
    // down, so gas reads its full 255.
    input.injected[SDL_SCANCODE_Z] = true;
    EXPECT_EQ(input.sample_frame(0).players[0].gas, 255);
    EXPECT_EQ(input.button_names().gas, "Bogus Key");
}

TEST(Bindings, PadNames) {
    // A default binding is what parse_pad returns for a name it can't use. In the others the first
    // flag marks it as set, the second tells an axis from a button, and the unused one of the two
    // numbers is -1.
    const PadBinding unset{};
    struct Case {
        const char* name;
        PadBinding binding;
        bool reserved;
    };
    // Parsing and reserving are separate answers: "start" and "guide" parse to real buttons yet
    // are reserved, so a successful parse alone doesn't make a name bindable. The stick axes don't
    // parse at all, unlike the two triggers.
    const std::vector<Case> cases = {
        {"", unset, true},
        {"lefttrigger", {true, true, -1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER}, false},
        {"righttrigger", {true, true, -1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER}, false},
        {"a", {true, false, SDL_GAMEPAD_BUTTON_SOUTH, -1}, false},
        {"back", {true, false, SDL_GAMEPAD_BUTTON_BACK, -1}, false},
        {"paddle1", {true, false, SDL_GAMEPAD_BUTTON_RIGHT_PADDLE1, -1}, false},
        {"touchpad", {true, false, SDL_GAMEPAD_BUTTON_TOUCHPAD, -1}, false},
        {"start", {true, false, SDL_GAMEPAD_BUTTON_START, -1}, true},
        {"guide", {true, false, SDL_GAMEPAD_BUTTON_GUIDE, -1}, true},
        {"leftx", unset, true},
        {"righty", unset, true},
        {"nonsense", unset, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_pad(c.name), c.binding);
        EXPECT_EQ(pad_reserved(c.name), c.reserved);
    }
}

TEST(Bindings, ReservedKeys) {
    // Sweeping the whole scancode range catches a key that is reserved by mistake as well as one
    // that was left out.
    for (int k = 0; k < SDL_SCANCODE_COUNT; ++k) {
        const auto key = static_cast<SDL_Scancode>(k);
        // These are the unknown scancode, Escape (41) and F1 to F12 (58 to 69). The two comma keys
        // join them because the lists are split on commas.
        const bool want = k == 0 || k == 41 || (k >= 58 && k <= 69) || k == SDL_SCANCODE_COMMA ||
                          k == SDL_SCANCODE_KP_COMMA;
        EXPECT_EQ(key_reserved(key), want) << k << " " << SDL_GetScancodeName(key);
    }
}

// bind_key makes the key the only entry of the chosen action and removes it from the other lists,
// so no key serves two actions. A refused key or action must leave the settings exactly as they
// were.
TEST(Bindings, BindKey) {
    const std::array<std::string, kBindCount> defaults = default_keys();
    struct Case {
        const char* what;
        Bind bind;
        SDL_Scancode key;
        std::array<std::string, kBindCount> want;  // left, right, gas, nitro, coin, rewind, view
    };
    // In the first case gas drops both "Up" and "Z" for "X", and nitro goes from "Space,X,Left
    // Ctrl" to "Space,Left Ctrl". A list may end up empty, as left does in the second case.
    // Rebinding R to rewind must not remove it again. View accepts no key at all, and a scancode
    // without a name can't be written into a text list.
    const std::vector<Case> cases = {
        {"X to gas", Bind::Gas, SDL_SCANCODE_X, {"Left", "Right", "X", "Space,Left Ctrl", "5", "R", ""}},
        {"Left to right", Bind::Right, SDL_SCANCODE_LEFT, {"", "Left", "Up,Z", "Space,X,Left Ctrl", "5", "R", ""}},
        {"Z to coin", Bind::Coin, SDL_SCANCODE_Z, {"Left", "Right", "Up", "Space,X,Left Ctrl", "Z", "R", ""}},
        {"its own key", Bind::Rewind, SDL_SCANCODE_R, {"Left", "Right", "Up,Z", "Space,X,Left Ctrl", "5", "R", ""}},
        {"Escape", Bind::Gas, SDL_SCANCODE_ESCAPE, defaults},
        {"F1", Bind::Gas, SDL_SCANCODE_F1, defaults},
        {"F12", Bind::Nitro, SDL_SCANCODE_F12, defaults},
        {"unknown", Bind::Nitro, SDL_SCANCODE_UNKNOWN, defaults},
        {"a key for view", Bind::View, SDL_SCANCODE_V, defaults},
        {"comma", Bind::Gas, SDL_SCANCODE_COMMA, defaults},
        {"keypad comma", Bind::Gas, SDL_SCANCODE_KP_COMMA, defaults},
        {"a scancode without a name", Bind::Gas, static_cast<SDL_Scancode>(300), defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh defaults for each case keep one rebinding from leaking into the next.
        Settings settings;
        bind_key(settings, c.bind, c.key);
        EXPECT_EQ(settings.keys, c.want);
        EXPECT_EQ(settings.pad, default_pad_buttons());
    }
}

// Removing a key rebuilds the lists from their trimmed names, even one that doesn't hold the key:
// "R ,\t" becomes "R". A name that resolves to no key is kept, so "Bogus Key" survives in the coin
// list.
TEST(Bindings, BindKeyRewritesEveryList) {
    Settings settings;
    settings.keys[at(Bind::Coin)] = " 5 , ,Bogus Key, X";
    settings.keys[at(Bind::Rewind)] = "R ,\t";
    bind_key(settings, Bind::Gas, SDL_SCANCODE_X);
    EXPECT_EQ(settings.keys[at(Bind::Coin)], "5,Bogus Key");
    EXPECT_EQ(settings.keys[at(Bind::Rewind)], "R");
    EXPECT_EQ(settings.keys[at(Bind::Nitro)], "Space,Left Ctrl");
    EXPECT_EQ(settings.keys[at(Bind::Gas)], "X");
}

// Each action holds one pad name rather than a list, so binding replaces the old name and blanks
// any other action that had the new one. Refusals leave the defaults alone.
TEST(Bindings, BindPad) {
    const std::array<std::string, kBindCount> defaults = default_pad_buttons();
    struct Case {
        const char* what;
        Bind bind;
        const char* name;
        std::array<std::string, kBindCount> want;  // left, right, gas, nitro, coin, rewind, view
    };
    // Nothing is swapped: when nitro takes "righttrigger", gas becomes empty and nitro's former
    // "a" is simply dropped. Left and right refuse even a name that other actions accept.
    const std::vector<Case> cases = {
        {"gas's trigger to nitro", Bind::Nitro, "righttrigger", {"", "", "", "righttrigger", "back", "lefttrigger", "leftshoulder"}},
        {"nitro's button to rewind", Bind::Rewind, "a", {"", "", "righttrigger", "", "back", "a", "leftshoulder"}},
        {"a free button", Bind::Coin, "x", {"", "", "righttrigger", "a", "x", "lefttrigger", "leftshoulder"}},
        {"a paddle to view", Bind::View, "paddle2", {"", "", "righttrigger", "a", "back", "lefttrigger", "paddle2"}},
        {"left", Bind::Left, "a", defaults},
        {"right", Bind::Right, "y", defaults},
        {"start", Bind::Coin, "start", defaults},
        {"guide", Bind::Coin, "guide", defaults},
        {"a stick", Bind::Coin, "leftx", defaults},
        {"unknown", Bind::Gas, "nonsense", defaults},
        {"empty", Bind::Gas, "", defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings;
        bind_pad(settings, c.bind, c.name);
        EXPECT_EQ(settings.pad, c.want);
        EXPECT_EQ(settings.keys, default_keys());
    }
}

// configure turns percentages into factors (250 becomes 2.5, 40 becomes 0.4) and the texts into
// scancodes and pad bindings. A settings text can hold a binding its action doesn't support, so
// configure has to leave that slot empty instead of relying on bind_key and bind_pad to have
// refused it.
TEST(Bindings, ConfigureReadsTheControlSettings) {
    Settings settings;
    settings.steer_mode = SteerMode::Trackpad;
    settings.steer_sensitivity = 250;
    settings.steer_invert = true;
    settings.rumble = 40;
    settings.keys[at(Bind::View)] = "V";    // never sampled
    settings.pad[at(Bind::Left)] = "dpleft";  // never bound
    Input input;
    input.configure(settings);
    EXPECT_EQ(input.steer_mode, SteerMode::Trackpad);
    EXPECT_FLOAT_EQ(input.sensitivity, 2.5f);
    EXPECT_TRUE(input.invert);
    EXPECT_FLOAT_EQ(input.rumble_strength, 0.4f);
    EXPECT_TRUE(input.keys[at(Bind::View)].empty());
    EXPECT_EQ(input.keys[at(Bind::Nitro)],
              (std::vector<SDL_Scancode>{SDL_SCANCODE_SPACE, SDL_SCANCODE_X, SDL_SCANCODE_LCTRL}));
    EXPECT_FALSE(input.pad_binds[at(Bind::Left)].set);
    EXPECT_FALSE(input.pad_binds[at(Bind::Right)].set);
    EXPECT_EQ(input.pad_binds[at(Bind::Gas)], parse_pad("righttrigger"));
    EXPECT_EQ(input.pad_binds[at(Bind::View)], parse_pad("leftshoulder"));
    // The texts are copied unfiltered, including the two entries above that produce no binding.
    // Labels need them, since an unknown key name exists only in the text.
    EXPECT_EQ(input.key_texts, settings.keys);
    EXPECT_EQ(input.pad_texts, settings.pad);
}

// Typed from the label table: Nintendo, PS3, PS4, PS5, Steam, standard, Xbox One.
TEST(Bindings, PadLabelTable) {
    // The number alone doesn't select the Steam labels; the type string does. The next test gets
    // PadFamily::Other for the same number with a null string.
    constexpr auto kSteamType = static_cast<SDL_GamepadType>(12);
    struct Column {
        SDL_GamepadType type;
        const char* type_string;
    };
    // The order here must match the order of labels in each row below, because one index walks
    // both.
    const Column columns[] = {
        {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, "switchpro"}, {SDL_GAMEPAD_TYPE_PS3, "ps3"},
        {SDL_GAMEPAD_TYPE_PS4, "ps4"},   {SDL_GAMEPAD_TYPE_PS5, "ps5"},
        {kSteamType, "steam"},           {SDL_GAMEPAD_TYPE_STANDARD, "standard"},
        {SDL_GAMEPAD_TYPE_XBOXONE, "xboxone"},
    };
    struct Row {
        const char* name;
        std::array<const char*, 7> labels;
    };
    // Three kinds of row behave differently: names with a label per pad family, the misc buttons,
    // which come back as their own name, and "leftx" and the empty name, which can't be bound and
    // read "None". "back" is the row to watch, as it separates the three PlayStation types and
    // also Standard from Xbox One.
    const std::vector<Row> rows = {
        {"a", {"B", "Cross", "Cross", "Cross", "A", "A", "A"}},
        {"b", {"A", "Circle", "Circle", "Circle", "B", "B", "B"}},
        {"x", {"Y", "Square", "Square", "Square", "X", "X", "X"}},
        {"y", {"X", "Triangle", "Triangle", "Triangle", "Y", "Y", "Y"}},
        {"back", {"-", "Select", "Share", "Create", "View", "Back", "View"}},
        {"guide", {"Home", "Home", "Home", "Home", "Home", "Home", "Home"}},
        {"start", {"+", "Options", "Options", "Options", "Menu", "Start", "Start"}},
        {"leftstick", {"Left Stick", "L3", "L3", "L3", "Left Stick", "Left Stick", "Left Stick"}},
        {"rightstick", {"Right Stick", "R3", "R3", "R3", "Right Stick", "Right Stick", "Right Stick"}},
        {"leftshoulder", {"L", "L1", "L1", "L1", "L1", "LB", "LB"}},
        {"rightshoulder", {"R", "R1", "R1", "R1", "R1", "RB", "RB"}},
        {"dpup", {"D-pad Up", "D-pad Up", "D-pad Up", "D-pad Up", "D-pad Up", "D-pad Up", "D-pad Up"}},
        {"dpdown", {"D-pad Down", "D-pad Down", "D-pad Down", "D-pad Down", "D-pad Down", "D-pad Down", "D-pad Down"}},
        {"dpleft", {"D-pad Left", "D-pad Left", "D-pad Left", "D-pad Left", "D-pad Left", "D-pad Left", "D-pad Left"}},
        {"dpright", {"D-pad Right", "D-pad Right", "D-pad Right", "D-pad Right", "D-pad Right", "D-pad Right", "D-pad Right"}},
        {"paddle1", {"Right Paddle", "Right Paddle", "Right Paddle", "Right Paddle", "R4", "Right Paddle", "Right Paddle"}},
        {"paddle2", {"Left Paddle", "Left Paddle", "Left Paddle", "Left Paddle", "L4", "Left Paddle", "Left Paddle"}},
        {"paddle3", {"Right Paddle 2", "Right Paddle 2", "Right Paddle 2", "Right Paddle 2", "R5", "Right Paddle 2", "Right Paddle 2"}},
        {"paddle4", {"Left Paddle 2", "Left Paddle 2", "Left Paddle 2", "Left Paddle 2", "L5", "Left Paddle 2", "Left Paddle 2"}},
        {"touchpad", {"Touchpad Click", "Touchpad Click", "Touchpad Click", "Touchpad Click", "Touchpad Click", "Touchpad Click", "Touchpad Click"}},
        {"misc1", {"misc1", "misc1", "misc1", "misc1", "misc1", "misc1", "misc1"}},
        {"misc2", {"misc2", "misc2", "misc2", "misc2", "misc2", "misc2", "misc2"}},
        {"misc6", {"misc6", "misc6", "misc6", "misc6", "misc6", "misc6", "misc6"}},
        {"lefttrigger", {"ZL", "L2", "L2", "L2", "L2", "LT", "LT"}},
        {"righttrigger", {"ZR", "R2", "R2", "R2", "R2", "RT", "RT"}},
        {"leftx", {"None", "None", "None", "None", "None", "None", "None"}},
        {"", {"None", "None", "None", "None", "None", "None", "None"}},
    };
    for (const Row& row : rows) {
        for (size_t c = 0; c < 7; ++c) {
            // With 27 rows by 7 columns, a failure is only readable if it names both the button
            // and the pad type.
            SCOPED_TRACE(std::string(row.name) + " / " + columns[c].type_string);
            EXPECT_EQ(pad_label(row.name, columns[c].type, columns[c].type_string), row.labels[c]);
        }
    }
    // Every Nintendo type is one family; unknown and Xbox 360 fall with the rest.
    for (SDL_GamepadType t : {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT,
                              SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR}) {
        // No type string is passed here, so these also go through the two-argument form.
        EXPECT_EQ(pad_label("a", t), "B");
        EXPECT_EQ(pad_label("back", t), "-");
    }
    EXPECT_EQ(pad_label("back", SDL_GAMEPAD_TYPE_XBOX360), "Back");
    EXPECT_EQ(pad_label("leftshoulder", SDL_GAMEPAD_TYPE_UNKNOWN), "LB");
}

// The type string may be null, and then the type alone decides. A value that isn't otherwise
// recognised falls to Other instead of failing.
TEST(Bindings, PadFamilyFromTypeAndTypeString) {
    constexpr auto kTwelve = static_cast<SDL_GamepadType>(12);
    EXPECT_EQ(pad_family(kTwelve, "steam"), PadFamily::Steam);
    EXPECT_EQ(pad_family(kTwelve, nullptr), PadFamily::Other);
    EXPECT_EQ(pad_family(SDL_GAMEPAD_TYPE_UNKNOWN, nullptr), PadFamily::Other);
    EXPECT_EQ(pad_family(SDL_GAMEPAD_TYPE_PS4, "ps4"), PadFamily::PlayStation);
    EXPECT_EQ(pad_family(SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO, "switchpro"), PadFamily::Nintendo);
    // The two-argument form asks SDL for the type string.
    EXPECT_EQ(pad_label("paddle1", kTwelve),
              pad_label("paddle1", kTwelve, SDL_GetGamepadStringForType(kTwelve)));
    EXPECT_EQ(pad_label("righttrigger", SDL_GAMEPAD_TYPE_PS4), "R2");
    EXPECT_EQ(pad_label("start", SDL_GAMEPAD_TYPE_XBOXONE), "Start");
}

// A PlayStation or Nintendo type wins over a "steam" string, so those pads keep the labels printed
// on them. An Xbox One type gives way to it: the same type is Steam with "steam" and XboxOne with
// "xboxone".
TEST(Bindings, PadKindPutsTheTypeAheadOfASteamTypeString) {
    constexpr auto kTwelve = static_cast<SDL_GamepadType>(12);
    const struct {
        SDL_GamepadType type;
        const char* type_string;
        PadKind kind;
    } cases[] = {
        {SDL_GAMEPAD_TYPE_PS4, "steam", PadKind::PlayStation4},
        {SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, "steam", PadKind::Nintendo},
        {SDL_GAMEPAD_TYPE_XBOXONE, "steam", PadKind::Steam},
        {SDL_GAMEPAD_TYPE_XBOXONE, "xboxone", PadKind::XboxOne},
        {SDL_GAMEPAD_TYPE_XBOX360, "xbox360", PadKind::Standard},
        {kTwelve, nullptr, PadKind::Standard},
        {kTwelve, "steam", PadKind::Steam},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type_string ? c.type_string : "(none)");
        EXPECT_EQ(pad_kind(c.type, c.type_string), c.kind) << c.type;
    }
    // The menus carry the kind; its labels are the type's.
    EXPECT_EQ(pad_label("back", PadKind::PlayStation3), "Select");
    // XboxOne and Standard share most labels, so "back" is the name that proves the kind was
    // carried through.
    EXPECT_EQ(pad_label("back", PadKind::XboxOne), "View");
    EXPECT_EQ(pad_label("back", PadKind::Standard), "Back");
    EXPECT_EQ(pad_label("leftshoulder", PadKind::Steam), "L1");
}

TEST(Bindings, ButtonNamesFollowTheDeviceUsedLast) {
    // Declared first so that it is destroyed last, after the pads and the Input that depend on it.
    SdlGamepads sdl;
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    auto pad = std::make_unique<VirtualPad>(testing::PadSpec{0x054c, 0x0ce6, "DualSense"});
    auto xbox = std::make_unique<VirtualPad>(testing::PadSpec{0x045e, 0x0b12, "Xbox"});
    auto input = std::make_unique<Input>();
    input->configure(Settings{});
    pump(*input);
    // Both pads must be open before anything is pressed; otherwise the later changes of label
    // would not show a choice between them.
    ASSERT_EQ(input->pads.size(), 2u);

    // Lists show their first name only: gas is "Up" from "Up,Z" and nitro is "Space" from
    // "Space,X,Left Ctrl". The leading flag is true for the keyboard and false for both pads.
    const Input::ButtonNames keyboard{true, "Enter", "Backspace", "Esc", "5", "Up", "R", "Left/Right", "Space", "F1"};
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    // A is bound to nothing by default, so merely using the keyboard is enough to switch the
    // names.
    e.key.key = SDLK_A;
    e.key.scancode = SDL_SCANCODE_A;
    input->handle_event(e, nullptr);
    EXPECT_EQ(input->button_names(), keyboard);

    // The north button is unbound by default too. The coin label "View" then shows that the Xbox
    // One column is in use.
    xbox->button(SDL_GAMEPAD_BUTTON_NORTH, true);
    pump(*input);
    EXPECT_EQ(input->button_names(),
              (Input::ButtonNames{false, "A", "B", "Start", "View", "RT", "LT", "Stick", "A", "LB"}));

    // The other pad's button is still held down, so the newest press decides, not whichever pad
    // has something pressed.
    pad->button(SDL_GAMEPAD_BUTTON_NORTH, true);
    pump(*input);
    EXPECT_EQ(input->button_names(),
              (Input::ButtonNames{false, "Cross", "Circle", "Options", "Create", "R2", "L2", "Stick", "Cross", "L1"}));

    pad->detach();
    pump(*input);
    // The names return to the keyboard although the other pad is still connected and was used
    // earlier.
    EXPECT_EQ(input->button_names(), keyboard);  // that pad has gone
    // Lets go of the pads while SDL and the remaining virtual pad still exist.
    input.reset();
}

}  // namespace
}  // namespace korvane
