// How one edition's machine runs recompiled code: its runtimes (the live ones
// in the machine and those a build is making), how a build over its code
// begins and is taken up, and what its code map holds. Each edition slot
// holds its own, so the build worker and the code map never ask which
// edition they serve.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class GameEdition;

namespace recomp {
class Compiler;
}

// A build for the worker thread: compiles the pending runtimes, sets error on
// failure and returns the log line's start ("Recompiled code: ... instructions").
using CodeBuild = std::function<std::string(recomp::Compiler& compiler, std::string* error)>;

// Runtimes of any kind that a build replaced (or one that failed): the next
// build's thread lets them go before it compiles, so their teardown never
// lands in a pass of the main loop and never runs beside a compile.
using RetiredRuntimes = std::vector<std::shared_ptr<const void>>;

template <class Runtime>
void retire(RetiredRuntimes& retired, std::unique_ptr<Runtime> runtime) {
    if (runtime) retired.push_back(std::move(runtime));
}

class RecompiledCode {
public:
    virtual ~RecompiledCode() = default;

    // The edition's machine takes recompiled code (false for other machines in its slot).
    virtual bool runs(const GameEdition& edition) const = 0;
    // Makes the pending runtimes over the machine's code, to be built from the
    // code map's text with what the live runtimes learned; empty when the
    // code is patched.
    virtual CodeBuild prepare(const GameEdition& edition, std::string map_text) = 0;
    // A finished build: the pending runtimes go into the machine and become
    // the live ones, the replaced ones retire; false (nothing changed)
    // without a machine of its kind.
    virtual bool adopt(GameEdition* edition, RetiredRuntimes& retired) = 0;
    // A build not taken: its runtimes retire. True when live ones remain.
    virtual bool reject(RetiredRuntimes& retired) = 0;
    virtual void discard() = 0;  // a stopped build: its pending runtimes go at once
    // The live runtimes go and the machine runs without them.
    virtual void drop(GameEdition* edition) = 0;

    virtual bool live() const = 0;
    virtual size_t learned() const = 0;  // entries met beyond the build's map; 0 without live ones
    virtual std::string map_text() const = 0;  // the live runtimes' code map
};

std::unique_ptr<RecompiledCode> make_arcade_code();
std::unique_ptr<RecompiledCode> make_snes_code();

}  // namespace korvane
