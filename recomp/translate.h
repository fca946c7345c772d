// Z80 code to C text: one function per code unit, entered at any of its
// instructions, running on the interpreter's own register record with the
// same semantics and T-states.
#pragma once

#include <string>

#include "recomp/codemap.h"

namespace korvane::recomp {

// Unit results: back to the dispatcher; let the interpreter run the
// instruction at pc; an I/O instruction waits at pc; entry out of range.
enum UnitResult { kUnitDone = 0, kUnitInterpret = 1, kUnitIoWait = 2, kUnitBadEntry = 3 };

// The macros every unit uses; goes between the semantics header and the units.
const char* translate_prelude();

// int name(z80_regs* c, uint32_t entry, uint64_t target, int io)
std::string translate_unit(const CodeUnit& unit, const std::string& name);

}  // namespace korvane::recomp
