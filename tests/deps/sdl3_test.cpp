/*
 * Starts SDL3 on its dummy drivers and checks the version, an off-screen render and a queued audio
 * stream. The fixture brings SDL up before each test and shuts it down after, so what a test
 * creates is destroyed within that test. SDL calls report failure by their return value, and
 * SDL_GetError gives the text shown with it.
 */
#include <SDL3/SDL.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class Sdl3 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hints win over the environment, so no display or sound server is touched.
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    // A fatal failure here makes GoogleTest skip the test body; TearDown still runs.
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(Sdl3, InitialisesDummyDrivers) {
  EXPECT_GE(SDL_GetVersion(), SDL_VERSIONNUM(3, 2, 0));
  EXPECT_EQ(std::string(SDL_GetCurrentVideoDriver()), "dummy");
  EXPECT_EQ(std::string(SDL_GetCurrentAudioDriver()), "dummy");
}

TEST_F(Sdl3, RendersIntoATarget) {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  ASSERT_TRUE(SDL_CreateWindowAndRenderer("korvane", 64, 48, SDL_WINDOW_HIDDEN, &window, &renderer))
      << SDL_GetError();
  SDL_Texture* target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 8, 4);
  ASSERT_NE(target, nullptr) << SDL_GetError();
  ASSERT_TRUE(SDL_SetRenderTarget(renderer, target));
  ASSERT_TRUE(SDL_SetRenderDrawColor(renderer, 200, 100, 50, 255));
  ASSERT_TRUE(SDL_RenderClear(renderer));
  // Reads the current target, so the size is the texture's 8 by 4 and not the window's 64 by 48.
  SDL_Surface* pixels = SDL_RenderReadPixels(renderer, nullptr);
  ASSERT_NE(pixels, nullptr) << SDL_GetError();
  EXPECT_EQ(pixels->w, 8);
  EXPECT_EQ(pixels->h, 4);
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  ASSERT_TRUE(SDL_ReadSurfacePixel(pixels, 3, 2, &r, &g, &b, &a));
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 100);
  EXPECT_EQ(b, 50);
  SDL_DestroySurface(pixels);
  SDL_DestroyTexture(target);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
}

TEST_F(Sdl3, OpensAnAudioStream) {
  const SDL_AudioSpec spec{SDL_AUDIO_F32, 2, 48000};
  SDL_AudioStream* stream =
      SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
  ASSERT_NE(stream, nullptr) << SDL_GetError();
  // Two channels of 480 frames: 960 floats, 10 ms at 48000 Hz.
  const std::vector<float> silence(2 * 480, 0.0f);
  EXPECT_TRUE(SDL_PutAudioStreamData(stream, silence.data(), static_cast<int>(silence.size() * sizeof(float))));
  // The device opens paused, so nothing has drained the queue yet.
  EXPECT_GT(SDL_GetAudioStreamQueued(stream), 0);
  SDL_DestroyAudioStream(stream);
}

}  // namespace
