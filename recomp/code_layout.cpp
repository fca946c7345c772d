// The layout lookups the runtime shares with the code map: which placement
// holds a key or an address, and whether a build would decode from a key.
#include "recomp/codemap.h"

namespace korvane::recomp {
namespace {

// The window of p holds the address (32-bit arithmetic: a window may end at 0x10000).
bool in_window(const Placement& p, uint32_t address) {
    return address >= p.address && address - p.address < p.end - p.start;
}

}  // namespace

const Placement* CpuLayout::placement_of(CodeKey key) const {
    for (const Placement& p : placements) {
        if (p.region == key.region && key.offset >= p.start && key.offset < p.end) return &p;
    }
    return nullptr;
}

const Placement* CpuLayout::fixed_at(uint32_t address) const {
    const Placement* found = nullptr;
    for (const Placement& p : placements) {
        if (!in_window(p, address)) continue;
        if (found) return nullptr;
        found = &p;
    }
    return found;
}

const Placement* CpuLayout::likely_at(uint32_t address) const {
    if (const Placement* p = fixed_at(address)) return p;
    for (const Placement& p : placements) {
        if (p.likely && in_window(p, address)) return &p;
    }
    return nullptr;
}

bool CodeMap::decodable(const Placement& p, uint16_t address) const {
    if (!in_window(p, address)) return false;
    if (p.region < 0 || static_cast<size_t>(p.region) >= layout.regions.size()) return false;
    const uint64_t off = static_cast<uint64_t>(p.start) + (address - p.address);
    return off + 4 <= layout.regions[static_cast<size_t>(p.region)].size;
}

bool CodeMap::buildable(CodeKey key) const {
    const Placement* p = layout.placement_of(key);
    if (!p || key.region < 0 || static_cast<size_t>(key.region) >= layout.regions.size()) return false;
    return static_cast<uint64_t>(key.offset) + 4 <= layout.regions[static_cast<size_t>(key.region)].size;
}

}  // namespace korvane::recomp
