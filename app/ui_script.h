// The UI script's text: its timed items and the commands they name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct ScriptItem {
    uint64_t time = 0;
    std::string command;
    bool frames = false;  // time counts emulated frames, else main-loop passes
};

std::vector<ScriptItem> parse_ui_script(std::string_view text);
// Index of the first item due, in script order.
std::optional<size_t> next_due(const std::vector<ScriptItem>& items, uint64_t pass, int64_t frame);

struct ScriptCommand {
    enum Kind : int32_t {
        Unknown, Action, Quit, Coin, Nitro, Rewind, Shot, Text, Key, KeyUp, Size, Click
    };
    Kind kind = Unknown;
    int32_t action = 0;  // Action value
    uint64_t count = 0;  // rewind passes
    std::string text;    // shot path, text, key name
    int32_t width = 0;
    int32_t height = 0;
    float x = 0.0f;
    float y = 0.0f;
};
ScriptCommand parse_script_command(const std::string& command);

// A decimal number, 0 for anything else (also when too big).
uint64_t script_number(std::string_view text);

}  // namespace korvane
