// The few librashader calls the shader chain makes, declared here because the
// library is loaded by name at run time and never linked. The handle-taking
// calls take the address of the handle (and of the error, and of the text).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::libra {

struct Error;
struct Preset;
struct GlChain;

using ErrorPtr = Error*;    // none means success
using PresetPtr = Preset*;
using GlChainPtr = GlChain*;

// A GL texture handed to the library by value.
struct GlImage {
    uint32_t handle = 0;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// 16 bytes; the bytes after use_dsa must be zero (the library's later fields).
struct GlChainOptions {
    uint64_t version = 0;
    uint16_t glsl_version = 0;
    bool use_dsa = false;
    uint8_t reserved[5] = {};
};
static_assert(sizeof(GlChainOptions) == 16);

using GlLoader = const void* (*)(const char* name);

using AbiVersionFn = size_t (*)();
using ApiVersionFn = size_t (*)();
using PresetCreateFn = ErrorPtr (*)(const char* filename, PresetPtr* out);
using PresetFreeFn = ErrorPtr (*)(PresetPtr* preset);
using ErrorWriteFn = int32_t (*)(ErrorPtr error, char** out);
using ErrorFreeStringFn = int32_t (*)(char** text);
using ErrorFreeFn = int32_t (*)(ErrorPtr* error);
using GlChainCreateFn = ErrorPtr (*)(PresetPtr* preset, GlLoader loader, const GlChainOptions* options,
                                     GlChainPtr* out);
using GlChainFrameFn = ErrorPtr (*)(GlChainPtr* chain, size_t frame_count, GlImage image, GlImage out,
                                    const void* viewport, const float* mvp, const void* options);
using GlChainFreeFn = ErrorPtr (*)(GlChainPtr* chain);

}  // namespace korvane::libra
