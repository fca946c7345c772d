// The command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct Args {
    std::optional<std::string> game;     // --game / --romset
    std::optional<std::string> snes;     // --snes
    std::optional<std::string> edition;  // --edition, kept also when not a known word
    std::optional<std::string> data;     // --data
    std::optional<bool> fullscreen;      // --fullscreen true, --windowed false
    std::optional<int32_t> host;         // --host: the port, 0 for the settings' port
    std::optional<std::string> join;     // --join
    bool verify = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> errors;     // one line per problem, in the order met

    bool operator==(const Args&) const = default;
};

// Never stops early and never fails: every problem becomes a line in `errors`.
Args parse_args(int argc, const char* const* argv);

// Ends with a newline.
const std::string& usage_text();

}  // namespace korvane
