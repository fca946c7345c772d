// How one edition's machine runs recompiled code: which of the App's
// runtimes are its own, how a build over its code begins and is taken up,
// and what its code map holds. Recompiling keeps the runtimes; each edition
// slot points at its edition's side, so the build worker and the code map
// never ask which edition they serve.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace korvane {

class GameEdition;
struct Recompiling;

namespace recomp {
class Compiler;
}

// A build for the worker thread: compiles the pending runtimes, sets error on
// failure and returns the log line's start ("Recompiled code: ... instructions").
using CodeBuild = std::function<std::string(recomp::Compiler& compiler, std::string* error)>;

class RecompiledCode {
public:
    virtual ~RecompiledCode() = default;

    // The edition's machine takes recompiled code (false for other machines in its slot).
    virtual bool runs(const GameEdition& edition) const = 0;
    // Makes the pending runtimes over the machine's code, to be built from the
    // code map's text with what the live runtimes learned; empty when the
    // code is patched.
    virtual CodeBuild prepare(Recompiling& r, const GameEdition& edition, std::string map_text) const = 0;
    // A finished build: the pending runtimes go into the machine and become the
    // live ones; false (nothing changed) without a machine of its kind.
    virtual bool adopt(Recompiling& r, GameEdition* edition) const = 0;
    // A build not taken: its runtimes retire. True when live ones remain.
    virtual bool reject(Recompiling& r) const = 0;
    // The live runtimes go and the machine runs without them.
    virtual void drop(Recompiling& r, GameEdition* edition) const = 0;

    virtual bool live(const Recompiling& r) const = 0;
    virtual size_t learned(const Recompiling& r) const = 0;  // entries met beyond the build's map; 0 without live ones
    virtual size_t& map_written(Recompiling& r) const = 0;   // learned() when the map was last written
    virtual std::string map_text(const Recompiling& r) const = 0;  // the live runtimes' code map
};

const RecompiledCode& arcade_recompiled_code();
const RecompiledCode& snes_recompiled_code();

}  // namespace korvane
