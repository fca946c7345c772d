// The 65C816 semantics header (cpu/w65816_sem.h) as text, for the head of
// every recompiled module. Generated at build time from the header itself.
#pragma once

namespace korvane::recomp {

// The whole header, NUL-terminated.
const char* w65816_sem_source();

}  // namespace korvane::recomp
