// Z80 code to C text: one function per code unit, entered at any of its
// instructions, running on the interpreter's own register record with the
// same semantics and T-states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recomp/codemap.h"
#include "recomp/unit_calls.h"

namespace korvane::recomp {

// The macros every unit uses; goes between the semantics header and the units.
const char* translate_prelude();

// int name(z80_regs* c, uint32_t entry, uint64_t target, int io). When
// run_lengths is given it receives, per instruction, what must fit: a call
// entered there gets past its first entry test only when
// cycles + run length < target (a port instruction allowed by io counts
// itself and the test after it; an interpreted one never gets past).
std::string translate_unit(const CodeUnit& unit, const std::string& name,
                           std::vector<uint32_t>* run_lengths = nullptr);

}  // namespace korvane::recomp
