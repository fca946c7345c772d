/*
 * Pins the words for the enumerations, the binding names and the values of a fresh Settings
 * record. The expected values are written out here rather than taken from the code, so a
 * deliberate change of a default or a word has to be made in these tests as well. Nothing is
 * loaded or saved.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(Settings, WordFunctionsFallBackToTheWordOfZero) {
    struct Case {
        const char* got;
        const char* want;
    };
    // Casts make values outside each enumeration, on both sides of the range. The fallback is the
    // word of value 0, which need not be the default: an unknown filter gives "nearest", while a
    // fresh record uses Sharp.
    const Case cases[] = {
        {scale_mode_name(ScaleMode::Integer), "integer"},
        {scale_mode_name(ScaleMode::Stretch), "stretch"},
        {scale_mode_name(static_cast<ScaleMode>(3)), "integer"},
        {filter_mode_name(FilterMode::Smooth), "smooth"},
        {filter_mode_name(static_cast<FilterMode>(-1)), "nearest"},
        {steer_mode_name(SteerMode::Trackpad), "trackpad"},
        {steer_mode_name(static_cast<SteerMode>(7)), "stick"},
        {frame_limit_name(FrameLimit::Off), "off"},
        {frame_limit_name(static_cast<FrameLimit>(INT32_MIN)), "screen"},
        {colour_filter_name(ColourFilter::Tritan), "tritan"},
        {colour_filter_name(static_cast<ColourFilter>(4)), "none"},
        {sound_character_name(SoundCharacter::Cabinet), "cabinet"},
        {sound_character_name(static_cast<SoundCharacter>(2)), "clean"},
    };
    // Compares the characters, not the pointers.
    for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(Settings, BindTableAndDefaults) {
    // Listed in the order of the Bind values, since the loop below casts the index to Bind. A new
    // binding needs an entry in each of these lists at the same place.
    const char* ids[] = {"left", "right", "gas", "nitro", "coin", "rewind", "view"};
    const char* titles[] = {"Steer Left", "Steer Right", "Gas", "Nitro",
                            "Insert Coin", "Rewind (hold)", "Original / Enhanced View"};
    const BindTexts keys = default_keys();
    const BindTexts pads = default_pad_buttons();
    // Compared as whole texts, so the order of the names and the commas between them count. An
    // empty text means no default for that binding.
    const BindTexts want_keys = {"Left", "Right", "Up,Z", "Space,X,Left Ctrl", "5", "R", ""};
    const BindTexts want_pads = {"", "", "righttrigger", "a", "back", "lefttrigger", "leftshoulder"};
    for (int i = 0; i < kBindCount; ++i) {
        EXPECT_STREQ(bind_id(static_cast<Bind>(i)), ids[i]);
        EXPECT_STREQ(bind_title(static_cast<Bind>(i)), titles[i]);
    }
    EXPECT_EQ(keys, want_keys);
    EXPECT_EQ(pads, want_pads);
    // Modulo 7, also from below zero.
    EXPECT_STREQ(bind_id(static_cast<Bind>(9)), "gas");
    // The remainder of -1 by 7 is -1 in C++, so a plain % would index before the table; the
    // wrapped index is 6, "view". Above the range, 9 wraps to 2, "gas".
    EXPECT_STREQ(bind_id(static_cast<Bind>(-1)), "view");
}

TEST(Settings, FreshRecordHoldsTheDefaults) {
    const Settings s;
    EXPECT_TRUE(s.romset.empty() && s.game_version.empty() && s.snes.empty());
    EXPECT_FALSE(s.original_view);
    EXPECT_FALSE(s.fullscreen);
    EXPECT_TRUE(s.vsync);
    EXPECT_EQ(s.frame_limit, FrameLimit::Screen);
    EXPECT_EQ(s.speed_percent, 100.0);
    EXPECT_FALSE(s.show_hud);
    EXPECT_EQ(s.enhanced.scale, ScaleMode::Fit);
    EXPECT_EQ(s.enhanced.filter, FilterMode::Sharp);
    EXPECT_EQ(s.enhanced.scanlines, 35);
    // Grouped flags fail together: the message shows the whole expression, not which flag was on.
    EXPECT_FALSE(s.enhanced.frame_blend || s.enhanced.crt || s.enhanced.border);
    EXPECT_FALSE(s.enhanced.hd_pack || s.enhanced.shader);
    EXPECT_EQ(s.enhanced.brightness, 0);
    EXPECT_EQ(s.enhanced.contrast, 100);
    EXPECT_EQ(s.enhanced.saturation, 100);
    EXPECT_EQ(s.enhanced.gamma, 100);
    EXPECT_EQ(s.enhanced.colour_filter, ColourFilter::None);
    EXPECT_EQ(s.ui_scale, 100);
    EXPECT_TRUE(s.ui_hints);
    // A separate field from enhanced.colour_filter above; both start at None.
    EXPECT_EQ(s.colour_filter, ColourFilter::None);
    EXPECT_TRUE(s.pause_unfocused);
    EXPECT_EQ(s.steer_mode, SteerMode::Stick);
    EXPECT_EQ(s.steer_sensitivity, 100);
    EXPECT_FALSE(s.steer_invert);
    // Ties the record to the default tables, whose contents BindTableAndDefaults checks.
    EXPECT_EQ(s.keys, default_keys());
    EXPECT_EQ(s.pad, default_pad_buttons());
    EXPECT_EQ(s.audio_volume, 80);
    EXPECT_EQ(s.audio_character, SoundCharacter::Clean);
    EXPECT_FALSE(s.audio_wide);
    EXPECT_EQ(s.audio_latency, 1);
    EXPECT_TRUE(s.audio_device.empty() && s.hd_pack.empty() && s.shader.empty());
    EXPECT_FALSE(s.retroachievements);
    EXPECT_EQ(s.online_port, 47800);
    EXPECT_TRUE(s.online_address.empty() && s.mods_enabled.empty());
    EXPECT_EQ(s.online_delay, 2);
    EXPECT_TRUE(s.recompile);
    EXPECT_EQ(s.rumble, 75);
    EXPECT_TRUE(s.rewind);
    EXPECT_EQ(s.run_ahead, 0);
}

}  // namespace
}  // namespace korvane
