/*
 * Moves fields between memory and one byte stream, in the direction that loading selects. The
 * named operations record their place through note() and then pass through transfer(), where ok
 * latches: after one failure, later loads copy nothing.
 */
#include "machine/state_io.h"

#include <cstring>

namespace korvane {

void StateIO::note(const char* name, size_t n) {
    if (!layout) return;
    std::string path;
    // depth can exceed kMaxDepth, but deeper scopes were not stored, so the path omits them.
    for (int i = 0; i < depth && i < kMaxDepth; ++i) {
        path += scopes[i].name;
        if (scopes[i].index >= 0) path += "[" + std::to_string(scopes[i].index) + "]";
        path += '.';
    }
    path += name;
    layout->push_back({std::move(path), loading ? pos : out.size(), n});
}

void StateIO::transfer(void* buffer, size_t n) {
    if (!loading) {
        if (n == 0) return;
        const auto* p = static_cast<const uint8_t*>(buffer);
        out.insert(out.end(), p, p + n);
        return;
    }
    // Subtracting avoids the overflow that pos + n could meet with a huge n.
    if (!ok || n > in_size - pos) {
        ok = false;
        return;
    }
    if (n != 0) std::memcpy(buffer, in + pos, n);
    pos += n;
}

void StateIO::value(bool& field, const char* name) {
    // Loading goes through a byte, so a failed load leaves field unchanged.
    uint8_t byte = field ? 1 : 0;
    bytes(&byte, 1, name);
    if (!loading || !ok) return;
    if (byte > 1) {
        ok = false;
        return;
    }
    field = byte != 0;
}

void StateIO::tag(uint32_t expected) {
    uint32_t tag = expected;
    bytes(&tag, sizeof tag, "tag");
    if (loading && tag != expected) ok = false;
}

void StateIO::fixed_vector(std::vector<uint8_t>& items, const char* name) {
    uint32_t size = static_cast<uint32_t>(items.size());
    if (layout && name) note((std::string(name) + ".size").c_str(), sizeof size);
    transfer(&size, sizeof size);
    if (loading && (!ok || size != items.size())) {
        ok = false;
        return;
    }
    // The sizes match here, so the load overwrites the items in place.
    bytes(items.data(), items.size(), name);
}

}  // namespace korvane
