// What the arcade board hands to the recompiler (the layout records of the
// code map), and the runtime it may be given. The board only calls the
// runtime; until one is installed it runs its interpreters.
#pragma once

#include "recomp/codemap.h"

namespace korvane::recomp {

class Runtime;

namespace w65 {
// The 65C816's recompiled code; the SNES core holds a pointer that stays
// null until the shell attaches one.
class Runtime;
}  // namespace w65

}  // namespace korvane::recomp
