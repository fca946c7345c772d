// What the arcade board hands to the recompiler, and the runtime it may be given.
// Only the plain layout records live here; the runtime itself is defined by the
// recompiler, and until one is installed the board runs its interpreters.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::recomp {

// One ROM region as a processor's layout sees it; data points into the
// machine's own ROM copy and is never written.
struct CodeRegion {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// A slice [start, end) of one region, seen by the CPU at address.
struct Placement {
    int32_t region = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    uint16_t address = 0;
    uint8_t likely = 0;
};

struct CpuLayout {
    std::vector<CodeRegion> regions;
    std::vector<Placement> placements;
    std::vector<uint16_t> vectors;
};

class Runtime;

namespace w65 {
// The 65C816's recompiled code; the SNES core holds a pointer that stays
// null until the shell attaches one.
class Runtime;
}  // namespace w65

}  // namespace korvane::recomp
