/*
 * Turns a comma-separated script such as "60:coin,g120:shot=a.png" into timed items, finds the one
 * that is due and decodes its command. Splitting keeps each command as a plain string;
 * parse_script_command decodes it later, and a word it does not recognise comes out as Unknown
 * instead of an error. Nothing is kept between calls, so dropping an item once it has run is up to
 * the caller.
 */
#include "app/ui_script.h"

#include <cmath>
#include <cstdlib>

namespace korvane {

uint64_t script_number(std::string_view text) {
    // The largest 19-digit number, just under 10^19, still fits in 64 bits, while 20 digits could
    // overflow. Leading zeros count towards the limit.
    if (text.empty() || text.size() > 19) return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::vector<ScriptItem> parse_ui_script(std::string_view text) {
    std::vector<ScriptItem> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        // Only the first colon splits, so a command may contain colons but no comma. Pieces
        // without a colon, such as the empty one after a trailing comma, are skipped.
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            ScriptItem s;
            std::string_view time = item.substr(0, colon);
            if (!time.empty() && time[0] == 'g') {
                s.frames = true;
                time.remove_prefix(1);
            }
            s.time = script_number(time);
            s.command = std::string(item.substr(colon + 1));
            items.push_back(std::move(s));
        }
        start = end + 1;
    }
    return items;
}

// The scan leaves the list alone, so the same index returns until that item is removed, and an
// earlier entry wins over one with a smaller time. A time that did not parse is 0 and so due at
// once.
std::optional<size_t> next_due(const std::vector<ScriptItem>& items, uint64_t pass, int64_t frame) {
    // Cast directly, a negative frame would become huge and make nearly any frame item due.
    const uint64_t frames = frame > 0 ? static_cast<uint64_t>(frame) : 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].time <= (items[i].frames ? frames : pass)) return i;
    return std::nullopt;
}

namespace {

bool starts(const std::string& text, std::string_view prefix, std::string* rest) {
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    *rest = text.substr(prefix.size());
    return true;
}

// Both parts of "A<sep>B" as whole decimal numbers.
bool two_ints(const std::string& text, char sep, int32_t* a, int32_t* b) {
    const size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    const uint64_t x = script_number(std::string_view(text).substr(0, at));
    const uint64_t y = script_number(std::string_view(text).substr(at + 1));
    // Checked before the narrowing casts, so both values fit in int32_t.
    if (x > 1'000'000 || y > 1'000'000) return false;
    *a = static_cast<int32_t>(x);
    *b = static_cast<int32_t>(y);
    return true;
}

bool two_floats(const std::string& text, char sep, float* a, float* b) {
    const size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    const std::string left = text.substr(0, at), right = text.substr(at + 1);
    char* end = nullptr;
    const float x = std::strtof(left.c_str(), &end);
    // For an empty string strtof also leaves end at the terminator, so emptiness needs its own
    // test.
    if (left.empty() || *end != '\0') return false;
    const float y = std::strtof(right.c_str(), &end);
    if (right.empty() || *end != '\0') return false;
    // strtof accepts "inf" and "nan", and gives infinity for a number too large for a float.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    *a = x;
    *b = y;
    return true;
}

}  // namespace

ScriptCommand parse_script_command(const std::string& command) {
    struct Named {
        const char* word;
        int32_t action;
    };
    static constexpr Named kActions[] = {{"confirm", 11}, {"menu", 12}, {"back", 13}, {"up", 14},
                                         {"down", 15},    {"left", 16}, {"right", 17}};
    ScriptCommand c;
    for (const Named& n : kActions) {
        if (command == n.word) {
            c.kind = ScriptCommand::Action;
            c.action = n.action;
            return c;
        }
    }
    std::string rest;
    if (command == "quit") {
        c.kind = ScriptCommand::Quit;
    } else if (command == "coin") {
        c.kind = ScriptCommand::Coin;
    } else if (command == "nitro") {
        c.kind = ScriptCommand::Nitro;
    } else if (starts(command, "rewind=", &rest)) {
        c.kind = ScriptCommand::Rewind;
        c.count = script_number(rest);
    } else if (starts(command, "shot=", &rest)) {
        c.kind = ScriptCommand::Shot;
        c.text = rest;
    } else if (starts(command, "text=", &rest)) {
        c.kind = ScriptCommand::Text;
        c.text = rest;
    } else if (starts(command, "keyup=", &rest)) {
        c.kind = ScriptCommand::KeyUp;
        c.text = rest;
    } else if (starts(command, "key=", &rest)) {
        c.kind = ScriptCommand::Key;
        c.text = rest;
    } else if (starts(command, "size=", &rest)) {
        // On failure the kind stays Unknown and both sizes stay 0, as the outputs are written only
        // once both parts pass.
        if (two_ints(rest, 'x', &c.width, &c.height)) c.kind = ScriptCommand::Size;
    } else if (starts(command, "click=", &rest)) {
        if (two_floats(rest, '/', &c.x, &c.y)) c.kind = ScriptCommand::Click;
    }
    return c;
}

}  // namespace korvane
