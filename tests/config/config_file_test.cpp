/*
 * Pins down how a Settings record becomes config.ini text and how that text is read back.
 * settings_text and save_settings are compared with fixture files, and apply_settings_text and
 * load_settings are run on good, bad and hostile input. Reading edits a record in place, so a line
 * that is refused leaves the field as it was; the tests therefore start from a known record,
 * either the defaults or changed_settings(), and compare the whole record afterwards. Writing does
 * not clamp numbers, reading does. The last tests send random records through a file and back.
 */
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "tests/config/test_files.h"

namespace korvane {
namespace {

using testing::TempDir;

// Starts from the defaults, so a field that the text does not set comes back with its default
// value.
Settings from_text(const std::string& text) {
    Settings s;
    apply_settings_text(text, s);
    return s;
}

TEST(ConfigFile, FreshSaveEqualsTheDefaultFile) {
    TempDir dir;
    const auto file = dir / "config.ini";
    ASSERT_TRUE(save_settings(file, Settings{}));
    const std::string got = testing::read_file(file);
    EXPECT_EQ(got, testing::read_file(testing::fixture("default-config.ini")));
    // The count of 101 lines is shared with ControlBytesInTextsNeverAddLines; a setting added to
    // the file changes both numbers and the fixture.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 101);
    // Three bind slots are never stored: the key for view and the pad entries for left and right.
    // The reader passes over these names as well, so tests that compare whole records have to
    // leave those slots alone or copy them across.
    EXPECT_EQ(got.find("keys.view"), std::string::npos);
    EXPECT_EQ(got.find("pad.left"), std::string::npos);
    EXPECT_EQ(got.find("pad.right"), std::string::npos);
    // The temporary name must be gone once a save has succeeded.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini.tmp"));
}

TEST(ConfigFile, DefaultFileLoadsAsTheDefaults) {
    Settings s;
    // Two fields are moved first, so the test fails if loading merely leaves the record alone: the
    // file has to state the default values for them.
    s.speed_percent = 50;
    s.keys[0] = "A";
    ASSERT_TRUE(load_settings(testing::fixture("default-config.ini"), s));
    EXPECT_EQ(s, Settings{});
}

// Every stored setting away from its default, each in a form its reader must
// keep: a negative number, a cut speed, texts with blanks, "=" and "#", an
// empty bind list, the last word of each enumeration.
Settings changed_settings() {
    Settings s;
    s.romset = "/home/player/roms/korvane.zip";
    s.game_version = "korvanem2p";
    s.snes = "Korvane Rally (USA).sfc";
    s.original_view = true;
    s.fullscreen = true;
    s.vsync = false;
    s.frame_limit = FrameLimit::Game;
    // 37.5 is exact in binary and has few digits, so it survives the trip through text and can be
    // compared with ==.
    s.speed_percent = 37.5;
    s.show_hud = true;
    PresentSettings& e = s.enhanced;
    e.scale = ScaleMode::Stretch;
    e.filter = FilterMode::Smooth;
    e.scanlines = 70;
    e.frame_blend = true;
    e.crt = true;
    e.brightness = -15;
    e.contrast = 135;
    e.saturation = 0;
    e.gamma = 200;
    e.border = true;
    s.ui_scale = 175;
    s.ui_hints = false;
    s.colour_filter = ColourFilter::Tritan;
    s.pause_unfocused = false;
    s.steer_mode = SteerMode::Trackpad;
    s.steer_sensitivity = 10;
    s.steer_invert = true;
    // Slot 6 keeps its default because keys.view is not stored; a changed value there could not
    // come back from the file. "W,Up" is two keys in one text, and "" is a bind list with nothing
    // in it.
    s.keys = {"A", "D", "W,Up", "", "F5,1", "Backspace", s.keys[6]};
    // Slots 0 and 1, left and right, are not stored for the pad and so keep their defaults too.
    s.pad = {s.pad[0], s.pad[1], "a", "", "start", "x", "rightstick"};
    s.audio_volume = 0;
    s.audio_character = SoundCharacter::Cabinet;
    s.audio_wide = true;
    // 0 is the latency written as "low"; "normal" is 1 and "safe" is 2.
    s.audio_latency = 0;
    s.audio_device = "USB Audio = Front # 2";
    s.hd_pack = "clean tiles";
    s.shader = "crt/crt-royale.slangp";
    s.retroachievements = true;
    s.online_port = 65535;
    s.online_address = "192.168.1.20";
    s.online_delay = 0;
    s.mods_enabled = "hud-fix,faster-trucks";
    s.recompile = false;
    s.rumble = 0;
    s.rewind = false;
    s.run_ahead = 2;
    return s;
}

TEST(ConfigFile, EverySettingChangedIsWrittenAndReadBack) {
    const Settings changed = changed_settings();
    // This shows only that some field differs. A new setting has to be added to changed_settings()
    // by hand, or the tests built on it do not cover the new field.
    ASSERT_FALSE(changed == Settings{});
    EXPECT_EQ(settings_text(changed), testing::read_file(testing::fixture("changed-config.ini")));
    Settings back;
    // Loads the fixture and not the text just written, so writer and reader are each held to the
    // same file. Had they been tested only against each other, a matching mistake in both would
    // pass.
    ASSERT_TRUE(load_settings(testing::fixture("changed-config.ini"), back));
    EXPECT_EQ(back, changed);
}

// One bad line for every key the reader knows, and lines it must pass over,
// read over a record where every field is away from its default: a field
// reset to the default where it should stay would show.
TEST(ConfigFile, BadValuesForEveryKey) {
    struct Case {
        const char* line;
        std::function<void(Settings&)> want;  // applied to changed_settings()
    };
    // An empty lambda means that the line changes nothing. Texts take whatever stands after the
    // "=", even nothing. Numbers are clamped: scanlines 500 becomes 100 and gamma 20 becomes 50,
    // but "x75" has no leading number and leaves ui.scale at 175. An unknown word leaves a switch
    // or most enumerations alone, while view, border, stereo, character and latency fall back to a
    // fixed choice.
    const Case cases[] = {
        {"romset =", [](Settings& s) { s.romset = ""; }},
        {"game.version = korvane9", [](Settings& s) { s.game_version = "korvane9"; }},
        {"snes = =", [](Settings& s) { s.snes = "="; }},
        {"enhanced.hd_pack =", [](Settings& s) { s.hd_pack = ""; }},
        {"enhanced.shader = # none", [](Settings& s) { s.shader = "# none"; }},
        {"online.address =", [](Settings& s) { s.online_address = ""; }},
        {"mods.enabled = ,", [](Settings& s) { s.mods_enabled = ","; }},
        {"audio.device =", [](Settings& s) { s.audio_device = ""; }},
        {"keys.nitro = Space", [](Settings& s) { s.keys[3] = "Space"; }},
        {"pad.coin =", [](Settings& s) { s.pad[4] = ""; }},
        {"fullscreen = off", [](Settings& s) { s.fullscreen = false; }},
        {"vsync = 2", [](Settings&) {}},
        {"show_hud = enabled", [](Settings&) {}},
        {"enhanced.crt = TRUE", [](Settings&) {}},
        {"enhanced.frame_blend = y", [](Settings&) {}},
        {"ui.hints = On", [](Settings&) {}},
        {"play.pause_unfocused = -1", [](Settings&) {}},
        {"retroachievements.enabled =", [](Settings&) {}},
        {"steer.invert = 1.0", [](Settings&) {}},
        {"cpu.recompile = nope", [](Settings&) {}},
        {"play.rewind = Yes", [](Settings&) {}},
        {"enhanced.scanlines = 500", [](Settings& s) { s.enhanced.scanlines = 100; }},
        {"enhanced.brightness = -51", [](Settings& s) { s.enhanced.brightness = -50; }},
        {"enhanced.contrast = 49", [](Settings& s) { s.enhanced.contrast = 50; }},
        {"enhanced.saturation = 201", [](Settings& s) { s.enhanced.saturation = 200; }},
        {"enhanced.gamma = 20", [](Settings& s) { s.enhanced.gamma = 50; }},
        {"ui.scale = x75", [](Settings&) {}},
        {"steer.sensitivity = 401", [](Settings& s) { s.steer_sensitivity = 400; }},
        {"audio.volume = 101", [](Settings& s) { s.audio_volume = 100; }},
        {"controls.rumble = 2147483648", [](Settings&) {}},
        {"play.run_ahead = -3", [](Settings& s) { s.run_ahead = 0; }},
        {"online.port = 1023.5", [](Settings& s) { s.online_port = 1024; }},
        {"online.delay = 6.5", [](Settings& s) { s.online_delay = 6; }},
        {"speed_percent = 400.5", [](Settings& s) { s.speed_percent = 400; }},
        {"video.frame_limit = Off", [](Settings&) {}},
        {"enhanced.scale = fill", [](Settings&) {}},
        {"enhanced.filter = linear", [](Settings&) {}},
        {"colour_filter = red", [](Settings&) {}},
        {"steer.mode = 2", [](Settings&) {}},
        {"view = enhanced2", [](Settings& s) { s.original_view = false; }},
        {"enhanced.border = Blurred", [](Settings& s) { s.enhanced.border = false; }},
        {"audio.stereo = stereo", [](Settings& s) { s.audio_wide = false; }},
        {"audio.character = Cabinet", [](Settings& s) { s.audio_character = SoundCharacter::Clean; }},
        {"audio.latency = Low", [](Settings& s) { s.audio_latency = 1; }},
        {"enhanced.linear_filter = 0", [](Settings& s) { s.enhanced.filter = FilterMode::Nearest; }},
        {"keys.view = F1", [](Settings&) {}},
        {"pad.left = a", [](Settings&) {}},
        {"pad.right = b", [](Settings&) {}},
        {"enhanced.sharpness = 3", [](Settings&) {}},
        {"Vsync = 1", [](Settings&) {}},
    };
    // Collects the lines into one text while want_all collects the same edits in the same order.
    // Where two rows touch one field, the row order matters to both sides.
    std::string all;
    Settings want_all = changed_settings();
    for (const Case& c : cases) {
        // Each row gets a fresh record, so an earlier row cannot hide or cause a difference.
        Settings got = changed_settings();
        apply_settings_text(c.line, got);
        Settings want = changed_settings();
        c.want(want);
        EXPECT_EQ(got, want) << c.line;
        all += std::string(c.line) + "\n";
        c.want(want_all);
    }
    // Together, in one file, no line reaches another's field.
    Settings got_all = changed_settings();
    // Reads the joined text in one call, which would show a line that disturbs a setting other
    // than its own.
    apply_settings_text(all, got_all);
    EXPECT_EQ(got_all, want_all);
}

TEST(ConfigFile, ValuesOutsideTheirRangesAreWrittenAsToday) {
    struct Case {
        std::function<void(Settings&)> set;
        const char* line;
    };
    // An enumeration value without a word is written as a fallback word, so the file still holds
    // something the reader knows. For example, scale 3 gives "integer" and frame limit 5 gives
    // "screen".
    const Case cases[] = {
        {[](Settings& s) { s.enhanced.scale = static_cast<ScaleMode>(3); }, "enhanced.scale = integer"},
        {[](Settings& s) { s.enhanced.filter = static_cast<FilterMode>(-1); }, "enhanced.filter = nearest"},
        {[](Settings& s) { s.frame_limit = static_cast<FrameLimit>(5); }, "video.frame_limit = screen"},
        {[](Settings& s) { s.audio_character = static_cast<SoundCharacter>(2); }, "audio.character = clean"},
        {[](Settings& s) { s.audio_latency = -1; }, "audio.latency = normal"},
        {[](Settings& s) { s.audio_latency = 3; }, "audio.latency = normal"},
        // Numbers are written as held; only the reader clamps.
        {[](Settings& s) { s.ui_scale = 999; }, "ui.scale = 999"},
        {[](Settings& s) { s.enhanced.brightness = -90; }, "enhanced.brightness = -90"},
        {[](Settings& s) { s.online_port = 80; }, "online.port = 80"},
        {[](Settings& s) { s.speed_percent = 1000; }, "speed_percent = 1000"},
    };
    for (const Case& c : cases) {
        Settings s;
        c.set(s);
        // The newlines on both sides make this match a whole line, so "ui.scale = 999" is not
        // found inside a longer one. It also means that the line looked for cannot be the first in
        // the file.
        EXPECT_NE(settings_text(s).find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line;
    }
}

TEST(ConfigFile, OneLineFiles) {
    struct Case {
        const char* text;
        std::function<void(Settings&)> want;  // applied to the defaults
    };
    // Whole numbers are read up to the first character that does not fit: "120px" gives 120 and
    // "130.7" gives 130. 2147483648 does not fit 32 bits and is refused, while -2147483648 fits
    // and is clamped to 75. "+150" is refused here, yet speed_percent takes "+60". Speed reads
    // "0x10" as 0 and "1,5" as 1, both raised to 10. The port is clamped as a fraction and then
    // cut: 1e9 gives 65535 and 47800.9 gives 47800. Values that are not finite change nothing.
    const Case cases[] = {
        {"view=original", [](Settings& s) { s.original_view = true; }},
        {"view = Original", [](Settings&) {}},
        {"vsync = True", [](Settings&) {}},
        {"vsync = no", [](Settings& s) { s.vsync = false; }},
        {"fullscreen = yes", [](Settings& s) { s.fullscreen = true; }},
        {"show_hud = on", [](Settings& s) { s.show_hud = true; }},
        {"play.rewind = off", [](Settings& s) { s.rewind = false; }},
        {"cpu.recompile = false", [](Settings& s) { s.recompile = false; }},
        {"ui.scale = 500", [](Settings& s) { s.ui_scale = 200; }},
        {"ui.scale = abc", [](Settings&) {}},
        {"ui.scale = -80", [](Settings& s) { s.ui_scale = 75; }},
        {"ui.scale = 120px", [](Settings& s) { s.ui_scale = 120; }},
        {"ui.scale = 130.7", [](Settings& s) { s.ui_scale = 130; }},
        {"ui.scale = +150", [](Settings&) {}},
        {"ui.scale = -", [](Settings&) {}},
        {"ui.scale = 2147483648", [](Settings&) {}},
        {"ui.scale = -2147483648", [](Settings& s) { s.ui_scale = 75; }},
        {"enhanced.brightness = -60", [](Settings& s) { s.enhanced.brightness = -50; }},
        {"enhanced.scanlines = 101", [](Settings& s) { s.enhanced.scanlines = 100; }},
        {"play.run_ahead = 3", [](Settings& s) { s.run_ahead = 2; }},
        {"speed_percent = 250.5", [](Settings& s) { s.speed_percent = 250.5; }},
        {"speed_percent = 1", [](Settings& s) { s.speed_percent = 10; }},
        {"speed_percent = 2.5e1x", [](Settings& s) { s.speed_percent = 25; }},
        {"speed_percent = +60", [](Settings& s) { s.speed_percent = 60; }},
        {"speed_percent = nan", [](Settings&) {}},
        {"speed_percent = -nan", [](Settings&) {}},
        {"speed_percent = inf", [](Settings&) {}},
        {"speed_percent = -infinity", [](Settings&) {}},
        {"speed_percent = 1e999", [](Settings&) {}},
        {"speed_percent = 0x10", [](Settings& s) { s.speed_percent = 10; }},
        {"speed_percent = 1,5", [](Settings& s) { s.speed_percent = 10; }},
        {"speed_percent = .", [](Settings&) {}},
        {"online.port = 80", [](Settings& s) { s.online_port = 1024; }},
        {"online.port = 47800.9", [](Settings& s) { s.online_port = 47800; }},
        {"online.port = 1e9", [](Settings& s) { s.online_port = 65535; }},
        {"online.port = nan", [](Settings&) {}},
        {"online.port = inf", [](Settings&) {}},
        {"online.port = 0x10", [](Settings& s) { s.online_port = 1024; }},
        {"online.delay = 5.99", [](Settings& s) { s.online_delay = 5; }},
        {"online.delay = -0.5", [](Settings& s) { s.online_delay = 0; }},
        {"online.delay = nan", [](Settings&) {}},
        {"romset = a.zip # old", [](Settings& s) { s.romset = "a.zip # old"; }},
        {"snes = a=b", [](Settings& s) { s.snes = "a=b"; }},
        {"keys.gas =", [](Settings& s) { s.keys[2] = ""; }},
        {"keys.view = F1", [](Settings&) {}},
        {"pad.left = a", [](Settings&) {}},
        {"pad.right = b", [](Settings&) {}},
        {"pad.view = ", [](Settings& s) { s.pad[6] = ""; }},
        {"keys.left = A,Left", [](Settings& s) { s.keys[0] = "A,Left"; }},
        {"steer.mode = Gyro", [](Settings&) {}},
        {"steer.mode = gyro", [](Settings& s) { s.steer_mode = SteerMode::Gyro; }},
        {"video.frame_limit = off", [](Settings& s) { s.frame_limit = FrameLimit::Off; }},
        {"colour_filter = deutan", [](Settings& s) { s.colour_filter = ColourFilter::Deutan; }},
        {"enhanced.scale = integer", [](Settings& s) { s.enhanced.scale = ScaleMode::Integer; }},
        {"audio.stereo = Wide", [](Settings&) {}},
        {"audio.stereo = wide", [](Settings& s) { s.audio_wide = true; }},
        {"audio.character = cabinet", [](Settings& s) { s.audio_character = SoundCharacter::Cabinet; }},
        {"enhanced.border = blurred", [](Settings& s) { s.enhanced.border = true; }},
        {"audio.latency = low", [](Settings& s) { s.audio_latency = 0; }},
        {"audio.latency = safe", [](Settings& s) { s.audio_latency = 2; }},
        {"audio.latency = fast", [](Settings&) {}},
        {"enhanced.linear_filter = 1", [](Settings& s) { s.enhanced.filter = FilterMode::Smooth; }},
        {"enhanced.linear_filter = maybe", [](Settings& s) { s.enhanced.filter = FilterMode::Nearest; }},
        {"[Display]", [](Settings&) {}},
        {"; comment = x", [](Settings&) {}},
        {"  # romset = x", [](Settings&) {}},
        {"Romset = x", [](Settings&) {}},
        {"\t romset\t=\t x \r", [](Settings& s) { s.romset = "x"; }},
    };
    for (const Case& c : cases) {
        Settings want;
        c.want(want);
        // from_text starts from the defaults, as want does, so a row with an empty lambda demands
        // that the line leaves no trace at all.
        EXPECT_EQ(from_text(c.text), want) << c.text;
    }
}

TEST(ConfigFile, TwoChoiceWordsSetTheOtherChoiceOnAnyOtherText) {
    // Each field starts on the choice that the fallback does not give; otherwise a line that was
    // ignored would look the same as one that was applied.
    Settings s;
    s.original_view = true;
    s.enhanced.border = true;
    s.audio_wide = true;
    s.audio_character = SoundCharacter::Cabinet;
    s.audio_latency = 2;
    apply_settings_text("view =\nenhanced.border = x\naudio.stereo = Wide\naudio.character = "
                        "CABINET\naudio.latency =\n",
                        s);
    EXPECT_FALSE(s.original_view);
    EXPECT_FALSE(s.enhanced.border);
    EXPECT_FALSE(s.audio_wide);
    EXPECT_EQ(s.audio_character, SoundCharacter::Clean);
    // The empty latency text gives 1, normal, and not 0, which is low.
    EXPECT_EQ(s.audio_latency, 1);
}

TEST(ConfigFile, LaterLinesWinAndAValidFilterBeatsTheLegacyKey) {
    // The legacy line comes last and would give Smooth by itself, so Sharp shows that the order of
    // lines does not decide between these two keys. The CRLF endings must not become part of the
    // values.
    const Settings s = from_text(
        "romset = a.zip\r\nenhanced.filter = sharp\r\nromset = b.zip\r\nenhanced.linear_filter = 1\r\n");
    EXPECT_EQ(s.romset, "b.zip");
    EXPECT_EQ(s.enhanced.filter, FilterMode::Sharp);
    // An unknown filter word does not override the legacy key.
    EXPECT_EQ(from_text("enhanced.filter = blurry\nenhanced.linear_filter = yes\n").enhanced.filter,
              FilterMode::Smooth);
}

TEST(ConfigFile, MissingFileLeavesTheRecord) {
    TempDir dir;
    Settings s;
    s.ui_scale = 150;
    const Settings before = s;
    // A false result comes with an untouched record, so a caller can go on with the settings it
    // already holds.
    EXPECT_FALSE(load_settings(dir / "config.ini", s));
    EXPECT_EQ(s, before);
    EXPECT_FALSE(load_settings(dir.path(), s));  // a folder opens but does not read
    EXPECT_EQ(s, before);
}

// A FIFO would block the start for ever and /dev/zero would never end; a
// huge file is no settings file. Each is skipped with one line that names it.
TEST(ConfigFile, PlantedFilesAreSkippedWithALine) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
    // One byte above the limit. Every byte is "#", so the text would set nothing even if it were
    // read; the false result and the logged line are what show that the file was skipped.
    testing::write_file(dir / "huge.ini", std::string(kSettingsFileLimit + 1, '#'));
    std::vector<std::string> lines;
    // Each message is appended, so the comparison at the end also catches a missing, repeated or
    // misplaced one.
    const ReadLog log{[](void* c, const std::string& line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                      &lines};
    Settings s;
    const Settings before = s;
    for (const char* name : {"fifo.ini", "zero.ini", "huge.ini"}) EXPECT_FALSE(load_settings(dir / name, s, log));
    EXPECT_EQ(s, before);
    EXPECT_EQ(lines, (std::vector<std::string>{"Skipped " + (dir / "fifo.ini").string() + ": not a regular file",
                                               "Skipped " + (dir / "zero.ini").string() + ": not a regular file",
                                               "Skipped " + (dir / "huge.ini").string() + ": larger than 1 MiB"}));
}

TEST(ConfigFile, SpeedIsWrittenInTheShortGeneralForm) {
    // Speeds are written with six significant digits and no trailing zeros: 90.97222 becomes
    // 90.9722, and 399.99999 rounds up to 400. A speed with more digits than that does not come
    // back exactly.
    for (const auto& [speed, word] : std::vector<std::pair<double, const char*>>{
             {100.0, "100"}, {50.0, "50"}, {90.97222, "90.9722"}, {10.5, "10.5"}, {399.99999, "400"}}) {
        Settings s;
        s.speed_percent = speed;
        EXPECT_NE(settings_text(s).find(std::string("\nspeed_percent = ") + word + "\n"), std::string::npos)
            << word;
    }
}

TEST(ConfigFile, ControlBytesInTextsNeverAddLines) {
    Settings s;
    // Written as it stands, this text would end the romset line early and put "vsync = 0" on a
    // line of its own, turning vsync off at the next load.
    s.romset = "a\nvsync = 0\r\nb";
    s.mods_enabled = "m1\n\nenhanced.crt = 1";
    // The explicit length of 9 is needed because the text holds a zero byte; built from the
    // pointer alone, the string would stop after "dev".
    s.audio_device = std::string("dev\0ice\x1f\x7f", 9);
    s.keys[3] = "Space\rX";
    const std::string text = settings_text(s);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    Settings back;
    apply_settings_text(text, back);
    // Control bytes are dropped and not replaced by blanks, so the pieces close up: "a", "vsync =
    // 0" and "b" become one value.
    EXPECT_EQ(back.romset, "avsync = 0b");
    EXPECT_EQ(back.mods_enabled, "m1enhanced.crt = 1");
    // The bytes 0x00 and 0x1f are gone, but 0x7f is kept.
    EXPECT_EQ(back.audio_device, "device\x7f");
    EXPECT_EQ(back.keys[3], "SpaceX");
    // The defaults still stand, so no smuggled text was read as a setting.
    EXPECT_TRUE(back.vsync);
    EXPECT_FALSE(back.enhanced.crt);
}

// A record of random in-range values; texts without blanks at their ends or control bytes.
Settings random_settings(std::mt19937& rng) {
    // Both ends are included, so the limits passed in below are themselves drawn, and the values
    // at the edge of the reader's clamping get tested.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto flag = [&] { return pick(0, 1) == 1; };
    auto text = [&] {
        // The last two entries are the two bytes of one UTF-8 letter. They are drawn singly, so a
        // text may hold half a letter, and the file has to carry it byte for byte.
        static const std::string kChars = "abcXYZ019 ./\\=#,;:-_()[]\xc3\xa9";
        std::string t;
        const int n = pick(0, 12);
        for (int i = 0; i < n; ++i) t += kChars[pick(0, static_cast<int>(kChars.size()) - 1)];
        while (!t.empty() && t.back() == ' ') t.pop_back();
        while (!t.empty() && t.front() == ' ') t.erase(t.begin());
        // Blanks at the ends are gone by now because the reader trims them; a text that kept them
        // could not come back equal. The result may be empty.
        return t;
    };
    Settings s;
    s.romset = text();
    s.game_version = text();
    s.snes = text();
    s.original_view = flag();
    s.fullscreen = flag();
    s.vsync = flag();
    s.frame_limit = static_cast<FrameLimit>(pick(0, 2));
    // Draws 10.00 to 400.00 in steps of a hundredth, at most five significant digits, so the six
    // that are written lose nothing. Going through text gives the same double that the reader gets
    // from the decimal form: 12345 becomes 123.45.
    s.speed_percent = std::stod(std::to_string(pick(1000, 40000) / 100.0));
    s.show_hud = flag();
    PresentSettings& e = s.enhanced;
    e.scale = static_cast<ScaleMode>(pick(0, 2));
    e.filter = static_cast<FilterMode>(pick(0, 2));
    e.scanlines = pick(0, 100);
    e.frame_blend = flag();
    e.crt = flag();
    e.brightness = pick(-50, 50);
    e.contrast = pick(50, 150);
    e.saturation = pick(0, 200);
    e.gamma = pick(50, 200);
    e.border = flag();
    s.ui_scale = pick(75, 200);
    s.ui_hints = flag();
    s.colour_filter = static_cast<ColourFilter>(pick(0, 3));
    s.pause_unfocused = flag();
    s.steer_mode = static_cast<SteerMode>(pick(0, 2));
    s.steer_sensitivity = pick(10, 400);
    s.steer_invert = flag();
    for (int b = 0; b < kBindCount; ++b) {
        // Only slots that the file stores are filled. The view key keeps its default, and so do
        // the pad slots before Gas, which are left and right.
        if (b != static_cast<int>(Bind::View)) s.keys[b] = text();
        if (b >= static_cast<int>(Bind::Gas)) s.pad[b] = text();
    }
    s.audio_volume = pick(0, 100);
    s.audio_character = static_cast<SoundCharacter>(pick(0, 1));
    s.audio_wide = flag();
    s.audio_latency = pick(0, 2);
    s.audio_device = text();
    s.hd_pack = text();
    s.shader = text();
    s.retroachievements = flag();
    s.online_port = pick(1024, 65535);
    s.online_address = text();
    s.online_delay = pick(0, 6);
    s.mods_enabled = text();
    s.recompile = flag();
    s.rumble = pick(0, 100);
    s.rewind = flag();
    s.run_ahead = pick(0, 2);
    return s;
}

TEST(ConfigFile, RandomRecordsRoundTrip) {
    TempDir dir;
    const auto file = dir / "config.ini";
    // The fixed seed repeats the same records on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round) {
        const Settings s = random_settings(rng);
        ASSERT_TRUE(save_settings(file, s));
        Settings back;
        // Filling the slots with "x" makes a bind that the file failed to set visible; a default
        // left in place might pass for a loaded value.
        back.keys = {"x", "x", "x", "x", "x", "x", "x"};
        back.pad = back.keys;
        ASSERT_TRUE(load_settings(file, back));
        // The slots never stored keep what the record held.
        back.keys[static_cast<int>(Bind::View)] = s.keys[static_cast<int>(Bind::View)];
        back.pad[0] = s.pad[0];
        back.pad[1] = s.pad[1];
        // Stops at the first record that differs and prints the file behind it.
        ASSERT_EQ(back, s) << testing::read_file(file);
    }
}

TEST(ConfigFile, OutOfRangeEnumerationsAreWrittenAsTheWordOfZero) {
    Settings s;
    // 7, 4 and 9 lie outside the values that have words. steer.mode and colour_filter fall back to
    // the words for 0, while audio.latency falls back to "normal", which reads back as 1.
    s.steer_mode = static_cast<SteerMode>(7);
    s.colour_filter = static_cast<ColourFilter>(4);
    s.audio_latency = 9;
    const std::string text = settings_text(s);
    EXPECT_NE(text.find("\nsteer.mode = stick\n"), std::string::npos);
    EXPECT_NE(text.find("\ncolour_filter = none\n"), std::string::npos);
    EXPECT_NE(text.find("\naudio.latency = normal\n"), std::string::npos);
}

}  // namespace
}  // namespace korvane
