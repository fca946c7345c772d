// Shutdown releases every SDL handle before SDL_Quit, gamepads too.
#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/app/app_probe.h"

namespace korvane {
namespace {

TEST(AppShutdown, AGamepadOpenAtExit) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD));
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Virtual Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u);
    {
        App app;
        AppProbe(app).view().input.add_pad(id);
        ASSERT_EQ(AppProbe(app).view().input.pads.size(), 1u);
    }
    EXPECT_EQ(SDL_WasInit(0), 0u);  // SDL was quit, after the pad was closed
}

}  // namespace
}  // namespace korvane
