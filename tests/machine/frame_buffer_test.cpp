/*
 * Checks how frame_view chooses between the indexed and RGB forms of a FrameBuffer, and how
 * line_spans turns the per-line start indices into pointer ranges. The tests fill a FrameBuffer by
 * hand and read the result back. An indexed view points into the buffer's own arrays, so it must
 * not outlive the buffer.
 */
#include "machine/frame_buffer.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(FrameView, IndexedByDefault) {
    FrameBuffer frame;
    const FrameView view = frame_view(frame);
    EXPECT_FALSE(view.rgb);
    EXPECT_EQ(view.width, 320);
    EXPECT_EQ(view.height, 240);
    EXPECT_EQ(view.pixels, frame.pixels.data());
    EXPECT_EQ(view.palette, frame.palette.data());
}

TEST(FrameView, RgbSizesAreClampedBeforeTheSizeCheck) {
    struct Case {
        int32_t width, height;
        size_t entries;
        bool rgb;
        int32_t shown_width, shown_height;
    };
    // Width is clamped to 1..320 and height to 1..240, and then rgb_pixels must hold width times
    // height entries. So -5x0 becomes 1x1 and one entry is enough, while the last row clamps to
    // 320x240 and needs 76800 entries but has 16.
    const Case cases[] = {
        {256, 224, 256 * 224, true, 256, 224},
        {256, 224, 256 * 224 - 1, false, 320, 240},  // too few pixels: indexed form
        {100000, 100000, 320 * 240, true, 320, 240},  // huge size clamped, then fits
        {-5, 0, 1, true, 1, 1},
        {0x40000000, 0x40000000, 16, false, 320, 240},  // product would overflow unclamped
    };
    for (const Case& c : cases) {
        FrameBuffer frame;
        frame.rgb = true;
        frame.width = c.width;
        frame.height = c.height;
        frame.rgb_pixels.assign(c.entries, 0x123456);
        const FrameView view = frame_view(frame);
        EXPECT_EQ(view.rgb, c.rgb) << c.width << "x" << c.height;
        EXPECT_EQ(view.width, c.shown_width);
        EXPECT_EQ(view.height, c.shown_height);
    }
}

TEST(FrameView, NonPositiveAspectMeansSquarePixels) {
    FrameBuffer frame;
    for (float aspect : {0.0f, -2.0f}) {
        frame.pixel_aspect = aspect;
        EXPECT_EQ(frame_view(frame).pixel_aspect, 1.0f);
    }
    frame.pixel_aspect = 8.0f / 7.0f;
    EXPECT_FLOAT_EQ(frame_view(frame).pixel_aspect, 8.0f / 7.0f);
}

TEST(LineSpans, RecordsAreIgnoredUnlessValid) {
    FrameBuffer frame;
    frame.spans.resize(3);
    frame.line_start.fill(3);
    frame.line_start[0] = 0;
    frame.line_start[1] = 2;
    EXPECT_EQ(line_spans(frame, 0).begin, nullptr);
    frame.tiles_valid = true;
    const SpanRange first = line_spans(frame, 0);
    EXPECT_EQ(first.end - first.begin, 2);
    const SpanRange second = line_spans(frame, 1);
    EXPECT_EQ(second.end - second.begin, 1);
    EXPECT_EQ(line_spans(frame, 2).begin, nullptr);  // equal starts: no runs
    frame.line_start[5] = 99;                          // past the runs
    EXPECT_EQ(line_spans(frame, 4).begin, nullptr);
    EXPECT_EQ(line_spans(frame, 240).begin, nullptr);
}

}  // namespace
}  // namespace korvane
