/*
 * Turns the command line into an Args record in one pass from left to right. A word that starts
 * with two dashes is split at its first equals sign, then a chain of comparisons picks the field
 * to set. Options with a required value share one lambda, which may move the loop index past the
 * next word. Problems are collected as text while the pass goes on, and a repeated option
 * overwrites the earlier one.
 */
#include "config/args.h"

#include <string_view>

#include "files/text.h"

namespace korvane {

namespace {

constexpr const char* kHostRange = "--host takes a port from 1024 to 65535";

}  // namespace

Args parse_args(int argc, const char* const* argv) {
    Args args;
    if (argc < 2 || argv == nullptr) return args;

    for (int i = 1; i < argc; ++i) {
        // A null entry counts as an empty word, which ends up as an unknown option.
        const std::string arg = argv[i] ? argv[i] : "";
        std::string name = arg;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            // Only the first equals sign splits: --data=a=b gives the value a=b, and --data= gives
            // an empty value without touching the next word.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }

        // A value option's value: inline, else the next argument whatever it is.
        auto take = [&](std::optional<std::string>& field) {
            if (inline_value) {
                field = *inline_value;
            } else if (i + 1 < argc) {
                field = argv[++i] ? argv[i] : "";
            } else {
                // A repeated option without its value also drops the value given earlier.
                field.reset();
                args.errors.push_back(name + " needs a value");
            }
        };

        if (name == "--game" || name == "--romset") {
            take(args.game);
        } else if (name == "--snes") {
            take(args.snes);
        } else if (name == "--edition") {
            take(args.edition);
            // The field is empty when take found no value, so that case gets one error, not two.
            if (args.edition && *args.edition != "arcade" && *args.edition != "snes")
                args.errors.push_back("--edition takes arcade or snes");
        } else if (name == "--data") {
            take(args.data);
        } else if (name == "--join") {
            take(args.join);
        } else if (name == "--fullscreen") {
            args.fullscreen = true;
        } else if (name == "--windowed") {
            args.fullscreen = false;
        } else if (name == "--verify") {
            args.verify = true;
        } else if (name == "--version") {
            args.version = true;
        } else if (name == "--help" || name == "-h" || name == "/?") {
            args.help = true;
        } else if (name == "--host") {
            // The next word is the port only when it cannot be an option.
            std::optional<std::string> port_text = inline_value;
            // --host --verify leaves --verify for the next turn, while --host 80 takes the 80 and
            // then reports it as out of range.
            if (!port_text && i + 1 < argc) {
                const std::string_view next = argv[i + 1] ? argv[i + 1] : "";
                if (!next.starts_with("-")) {
                    port_text = std::string(next);
                    ++i;
                }
            }
            // A bare --host, an empty port and a refused one all leave this 0, so the field has a
            // value whenever the option was given.
            args.host = 0;
            if (port_text && !port_text->empty()) {
                // Read as --join reads the port of an address.
                const uint16_t port = port_number(*port_text);
                if (port >= 1024)
                    args.host = port;
                else
                    args.errors.push_back(kHostRange);
            }
        } else {
            args.errors.push_back("unknown option: " + name);
        }
    }
    return args;
}

const std::string& usage_text() {
    static const std::string kText =
        "korvane-player [--game <korvane.zip|folder>] [--snes <file>] [--edition arcade|snes] "
        "[--data <dir>]\n"
        "               [--fullscreen|--windowed] [--host [port]] [--join <address>] [--verify] "
        "[--version]\n"
        "  --game     your MAME 'korvane' (rev 4) romset (--romset also works)\n"
        "  --snes     your Korvane Rally (USA) SNES cartridge dump (.sfc, .smc, or a zip of one)\n"
        "  --edition  start in the arcade (the default) or the SNES version\n"
        "  --data     folder for settings, saves, logs and caches (Quillstart passes {data})\n"
        "  --host     host an online game for a friend to join (port 47800 unless given)\n"
        "  --join     join a friend's online game at an address (host or host:port)\n"
        "  --verify   check the romset, write romset-report.txt to the data folder, and exit\n";
    return kText;
}

}  // namespace korvane
