// The Z80 semantics header (cpu/z80_sem.h) as text, for the head of every
// recompiled module. Generated at build time from the header itself.
#pragma once

namespace korvane::recomp {

// The whole header, NUL-terminated.
const char* z80_sem_source();

}  // namespace korvane::recomp
