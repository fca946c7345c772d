// The recompiled code's state: the compiler, the live and the freshly
// built runtimes of both editions and the one build worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "app/app_recompile.h"
#include "app/edition_choice.h"
#include "recomp/runtime.h"
#include "recomp/tcc.h"
#include "recomp/w65816_runtime.h"

namespace korvane {

// Runtimes a build replaced (or one that failed): the next build's thread lets
// them go before it compiles, so their teardown never lands in a pass of the
// main loop and never runs beside a compile.
struct RetiredRuntimes {
    std::unique_ptr<recomp::Runtime> main;
    std::unique_ptr<recomp::Runtime> sound;
    std::unique_ptr<recomp::w65::Runtime> snes;
};

struct Recompiling {
    recomp::Compiler compiler;
    std::string compiler_dir;  // where libtcc.so is looked for; empty = the program's folder
    bool compiler_tried = false;
    std::unique_ptr<recomp::Runtime> main_runtime;
    std::unique_ptr<recomp::Runtime> sound_runtime;
    std::unique_ptr<recomp::w65::Runtime> snes_runtime;
    std::unique_ptr<recomp::Runtime> pending_main;
    std::unique_ptr<recomp::Runtime> pending_sound;
    std::unique_ptr<recomp::w65::Runtime> pending_snes;
    RetiredRuntimes retired;
    std::atomic<bool> build_done{false};
    Edition building = Edition::Arcade;  // whose build the worker runs
    bool recompile_wanted = false;  // asked for while a build ran; started after it
    std::string build_error;
    // The build's log line, made on its thread and logged by the main thread
    // after the join: a build left running at exit never calls SDL after it quits.
    std::string build_line;
    size_t arcade_map_written = 0;  // learned entries of the live runtimes last written
    size_t snes_map_written = 0;
    std::set<std::string> map_failures;  // code-map write failures already logged, one line each per run
    RecompileWorker worker;  // last member: joined before the runtimes it builds go
};

}  // namespace korvane
