/* What the librashader double saw, read by the tests through the loader. */
#ifndef KORVANE_LIBRA_DOUBLE_H
#define KORVANE_LIBRA_DOUBLE_H

#include <stdbool.h>
#include <stdint.h>

struct LibraDoubleRecord {
    int preset_creates;
    int preset_frees;
    int chain_creates;
    int chain_frees;
    int frames;
    int errors_made;
    int errors_freed;
    int strings_freed;
    int live_chains;
    int bad_calls;         /* arguments it did not issue or expect */
    char first_bad[160];   /* what the first bad call was */
    uint64_t options_version;
    uint16_t glsl_version;
    bool use_dsa;
    uint64_t frame_count;
    uint32_t in_image[4];  /* handle, format, width, height */
    uint32_t out_image[4];
    bool frame_tail_null;  /* viewport, matrix and frame options all none */
    bool blend_at_frame;
    bool scissor_at_frame;
};

typedef struct LibraDoubleRecord* (*LibraDoubleRecordFn)(void);
typedef const char* (*LibraDoubleTagFn)(void);

#endif
