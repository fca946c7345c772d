// The one libtcc compiler host a test program shares.
#pragma once

#include "recomp/tcc.h"

namespace korvane::recomp::test {

// Loaded once per test program; modules must not outlive it.
inline Compiler& compiler() {
    static Compiler* c = [] {
        auto* made = new Compiler;  // never destroyed: modules of static runtimes may use it up to exit
        made->load("");
        return made;
    }();
    return *c;
}

}  // namespace korvane::recomp::test
