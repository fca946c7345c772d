// The recompiled code's state: the compiler and the one build worker with
// what it is building. Each edition slot keeps its own runtimes.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "app/edition_choice.h"
#include "app/recompiled_code.h"
#include "recomp/tcc.h"

namespace korvane {

// The one build thread; joined when it goes, so none outlives its App.
struct RecompileWorker {
    std::thread thread;
    ~RecompileWorker() { join(); }
    bool running() const { return thread.joinable(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

struct Recompiling {
    recomp::Compiler compiler;
    std::string compiler_dir;  // where libtcc.so is looked for; empty = the program's folder
    bool compiler_tried = false;
    RetiredRuntimes retired;  // the slots' replaced runtimes, for the next build's thread
    std::atomic<bool> build_done{false};
    Edition building = Edition::Arcade;  // whose build the worker runs
    bool recompile_wanted = false;  // asked for while a build ran; started after it
    std::string build_error;
    // The build's log line, made on its thread and logged by the main thread
    // after the join: a build left running at exit never calls SDL after it quits.
    std::string build_line;
    std::set<std::string> map_failures;  // code-map write failures already logged, one line each per run
    // Last member: joined before the compiler it builds with goes. The App
    // lets its slots, whose runtimes it builds, go after this.
    RecompileWorker worker;
};

}  // namespace korvane
