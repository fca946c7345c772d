// Whether an arcade tile run lies within a frame `width` wide and within its
// own tile, with a palette bank of 8 colours in the first 64 entries. Records
// come from the machine, but a bad one must never reach past a buffer.
#pragma once

#include "machine/frame_buffer.h"

namespace korvane {

inline bool tile_run_fits(const TileSpan& span, int width) {
    return span.x >= 0 && span.count >= 1 && span.count <= 8 && span.x + span.count <= width &&
           span.column + span.count <= 8 && span.row <= 7 && span.bank <= 7;
}

}  // namespace korvane
