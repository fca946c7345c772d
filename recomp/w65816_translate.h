// 65C816 code to C text: one function per unit (a 32 KiB bank of the
// image), entered at any of its instructions, running on the interpreter's
// own register record with the same semantics and bus cycles. Operands,
// widths and emulation-mode decisions are constants of the text, and one
// fetch call charges all code bytes of an instruction.
#pragma once

#include <cstdint>
#include <string>

#include "recomp/unit_calls.h"
#include "recomp/w65816_map.h"

namespace korvane::recomp::w65 {

// The semantics header's text, at the head of every module.
const char* w65816_sem_source();

// The helpers the units use; goes between the semantics header and the units.
std::string translate_prelude(Time time = Time::per_call);

// int name(w65816_regs* r, uint32_t entry, const uint8_t* stop): runs from
// instruction `entry` until it leaves the unit or meets a check point
// (returns 0, at an instruction boundary); 1 for an entry out of range.
std::string translate_unit(const Unit& unit, const uint8_t* rom, const std::string& name,
                           Time time = Time::per_call);

// The statements of one instruction whose bytes start at `bytes`, at `pc`
// (PC is a constant of the text: the dispatch enters only at that address).
std::string instruction_body(uint8_t opcode, uint8_t mode, const uint8_t* bytes, uint16_t pc);

}  // namespace korvane::recomp::w65
