/*
 * Turns a FrameBuffer into bounded views for its readers: the picture, and the tile runs of one
 * line. Both point into the frame's own vectors, so they hold only while those stay alive and
 * unresized.
 */
#include "machine/frame_buffer.h"

#include <algorithm>

namespace korvane {

FrameView frame_view(const FrameBuffer& frame) {
    FrameView view;
    view.pixel_aspect = frame.pixel_aspect > 0.0f ? frame.pixel_aspect : 1.0f;
    if (frame.rgb) {
        const int32_t w = std::clamp<int32_t>(frame.width, 1, FrameBuffer::kWidth);
        const int32_t h = std::clamp<int32_t>(frame.height, 1, FrameBuffer::kHeight);
        if (frame.rgb_pixels.size() >= static_cast<size_t>(w) * static_cast<size_t>(h)) {
            view.rgb = true;
            view.width = w;
            view.height = h;
            view.rgb_pixels = frame.rgb_pixels.data();
            return view;
        }
    }
    // An rgb frame with too few pixels also ends here, shown in indexed form at the default size.
    view.pixels = frame.pixels.data();
    view.palette = frame.palette.data();
    return view;
}

SpanRange line_spans(const FrameBuffer& frame, int y) {
    SpanRange range;
    if (!frame.tiles_valid || y < 0 || y >= FrameBuffer::kHeight) return range;
    const uint32_t first = frame.line_start[static_cast<size_t>(y)];
    const uint32_t last = frame.line_start[static_cast<size_t>(y) + 1];
    if (first >= last || last > frame.spans.size()) return range;
    range.begin = frame.spans.data() + first;
    range.end = frame.spans.data() + last;
    return range;
}

}  // namespace korvane
