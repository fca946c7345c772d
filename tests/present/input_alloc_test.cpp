// sample_frame allocates nothing: every operator new and every SDL allocation
// of this binary is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "present/input.h"
#include "tests/present/virtual_pad.h"

namespace {

// Shared tally of both allocation routes: the replaced operator new and the SDL memory functions
// add to it, and the test compares it before and after sampling. Frees are not counted, so a
// buffer allocated and freed within one frame still shows. Relaxed order is enough because no
// other data is published through the counter.
std::atomic<long> g_allocations{0};

// malloc(0) may return null while operator new must return a usable pointer or throw, so a size of
// 0 asks for one byte.
void* counted(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* SDLCALL sdl_malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void* SDLCALL sdl_calloc(size_t n, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::calloc(n, size);
}
void* SDLCALL sdl_realloc(void* p, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(p, size);
}
void SDLCALL sdl_free(void* p) { std::free(p); }

// Before SDL allocates anything.
const bool g_sdl_counted = SDL_SetMemoryFunctions(sdl_malloc, sdl_calloc, sdl_realloc, sdl_free);

}  // namespace

// Replacements must sit at global scope to take effect for the whole binary. They get memory from
// malloc, so the deletes below must hand it back to free.
void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace korvane {
namespace {

using testing::PadSpec;
using testing::pump;
using testing::SdlGamepads;
using testing::VirtualPad;

TEST(InputAlloc, SampleFrameAllocatesNothing) {
    ASSERT_TRUE(g_sdl_counted);
    SdlGamepads sdl;
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    std::vector<std::unique_ptr<VirtualPad>> pads;
    // Opening pads and handling events may allocate, so that work is finished before the count is
    // first read.
    for (int i = 0; i < 3; ++i) pads.push_back(std::make_unique<VirtualPad>(PadSpec{0, 0, "Pad", true, false, 1}));
    auto input = std::make_unique<Input>();
    input->configure(Settings{});
    pump(*input);
    ASSERT_EQ(input->pads.size(), 3u);
    pads[0]->axis(SDL_GAMEPAD_AXIS_LEFTX, 20000);
    pads[1]->trigger(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 30000);
    pads[2]->button(SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
    pump(*input);
    input->injected[SDL_SCANCODE_Z] = true;

    for (SteerMode mode : {SteerMode::Stick, SteerMode::Gyro, SteerMode::Trackpad}) {
        for (bool menu : {false, true}) {
            input->steer_mode = mode;
            input->menu_mode = menu;
            input->begin_frames(2);
            const long before = g_allocations.load();
            float sum = 0.0f;
            // Frames 16 ms apart run from 0 to 784 ms, so in menu mode the held directions also
            // pass the repeat delays.
            for (uint64_t t = 0; t < 50; ++t) sum += input->sample_frame(t * 16'000'000).players[0].steer;
            sum += input->sample_frame().players[1].steer;  // SDL's clock too
            // Kept out of the EXPECT lines so that both calls fall between the two counter reads.
            const bool held = input->rewind_held() || input->coin_held();
            EXPECT_EQ(g_allocations.load() - before, 0) << static_cast<int>(mode) << " " << menu;
            EXPECT_FALSE(held);
            // Pad 0's stick is held right, so a positive sum shows that the frames did read the
            // input.
            EXPECT_GT(sum, 0.0f);
        }
    }
    input.reset();
}

}  // namespace
}  // namespace korvane
