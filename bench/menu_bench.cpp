// Cost of building each menu page and its board view, as the App does several
// times a pass (drawing, each action, each mouse motion).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/menu_model.h"
#include "arcade/korvane_ram.h"

namespace korvane {
namespace {

// Gives nullptr for an index outside 0 to 15.
const char* snes_track(int i) {
    static const char* const kNames[16] = {"Dust Bowl", "Rock Ridge", "Mud Flats", "Sand Trap", "Big Drop",
                                           "Stone Path", "Swamp Run", "Canyon", "Hill Climb", "Quarry",
                                           "Pine Loop", "Salt Lake", "Ice Field", "Gravel Pit", "Dune Sea",
                                           "Summit"};
    return i >= 0 && i < 16 ? kNames[i] : nullptr;
}

// Minutes, seconds and hundredths, cut off rather than rounded: 75437 ms gives 1, 15 and 43, so
// "1:15.43".
std::string snes_time(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d.%02d", ms / 60000, (ms / 1000) % 60, (ms / 10) % 100);
    return text;
}

// A busy player: 100 mods with long texts, five times on every key, three pads.
struct World {
    Settings settings;
    std::vector<ModInfo> mods;
    std::vector<ModSource> sources;
    std::vector<std::string> problems;
    std::vector<PadInfo> pads;
    BestTimes best;

    World() {
        settings.shader = "crt/crt-royale-fake-bloom.slangp";
        settings.hd_pack = "Sharp Trucks";
        settings.audio_device = "Built-in Audio Analogue Stereo Output";
        std::string enabled;
        // Every odd mod also gets a SNES patch, and every third one is enabled: 0, 3, up to 99,
        // which makes 34 ids joined by "|", with no bar before the first.
        for (int i = 0; i < 100; ++i) {
            ModInfo m;
            m.id = "mod-folder-" + std::to_string(i);
            m.name = "A Rather Long Mod Name " + std::to_string(i);
            m.version = "1.0." + std::to_string(i);
            m.author = "Someone";
            m.description = "Changes a good many things about the trucks and the tracks, number " + std::to_string(i);
            m.arcade_patches.push_back("a.ips");
            if (i % 2) m.snes_patches.push_back("snes.bps");
            mods.push_back(std::move(m));
            if (i % 3 == 0) enabled += (enabled.empty() ? "" : "|") + ("mod-folder-" + std::to_string(i));
        }
        settings.mods_enabled = enabled;
        for (int i = 0; i < 20; ++i)
            sources.push_back({kModSourceZip, "/media/x/" + std::to_string(i) + ".zip", "Found mod " + std::to_string(i),
                               "Drive: STICK"});
        problems = {"a: b: c", "d: e: f", "g: h: i", "j: k: l"};
        pads.resize(3);
        pads[0].name = "Xbox Wireless Controller";
        pads[1].name = "DualSense Wireless Controller";
        pads[2].name = "Pro Controller";
        // Five rising times for each of 32 keys, 137 ms apart, with each key starting a second
        // later than the one before: key 0 starts at 60000 ms, and key 31 ends at 60000 + 31000 +
        // 548 = 91548 ms.
        for (int key = 0; key < 32; ++key)
            for (int k = 0; k < 5; ++k) best.add(key, 60000 + key * 1000 + k * 137, "2024-05-0" + std::to_string(k + 1));
    }

    // Fills in the facts for one page of either edition. The result holds pointers to this World's
    // settings and best times, so the World must outlive it; the shared one from world() does.
    MenuFacts facts(bool snes, MenuPage page) const {
        MenuFacts f;
        f.settings = &settings;
        f.page = page;
        f.edition = snes ? snes_menu() : arcade_menu(leland::game_set(leland::GameVersion::Rev4).title, true);
        f.machine_active = true;
        f.other_exists = true;
        f.ra_game_loaded = true;
        // The SNES edition has two players and the arcade board three, so the player count has to
        // follow the edition flag like the titles and track names do.
        f.players = snes ? 2 : 3;
        f.complete_versions = 2;
        f.edition_label = snes ? "SNES" : "Arcade (rev 4)";
        f.slot_label = "2024-05-01 10:30";
        f.pads = pads;
        f.buttons.keyboard = true;
        f.buttons.confirm = "Enter";
        f.buttons.back = "Backspace";
        f.buttons.menu = "Esc";
        f.buttons.coin = "5";
        f.buttons.gas = "Up";
        f.buttons.nitro = "Space";
        f.buttons.rewind = "R";
        f.buttons.steer = "Left/Right";
        f.buttons.view = "F1";
        f.mods_dir = "/home/player/.local/share/korvane/mods";
        f.mods = mods;
        f.mod_sources = sources;
        f.mods_not_applied = problems;
        f.net_status = "Not connected";
        f.ra_started = true;
        f.ra_status = 5;
        f.ra_user = "racer";
        f.ra_game = "Korvane Rally";
        f.ra_summary = "3 of 20 achievements unlocked (casual)";
        f.trial.best = &best;
        f.trial.place = 2;
        f.trial.time = 61000;
        // All sixteen low bits except bit 3, which is 0xFFF7, so that both the set and the clear
        // case occur.
        f.trial.reverse_races = 0xFFFF & ~(1u << 3);
        // The name and time functions are passed as pointers, so the SNES helpers above must keep
        // the same signatures as the arcade ones they stand beside.
        f.trial.layout_name = snes ? snes_track : leland::layout_name;
        f.trial.time_text = snes ? snes_time : leland::race_time_text;
        return f;
    }
};

// Built at the first call and shared by all the menu benchmarks. They call it before their timed
// loops, so building the 100 mods is not counted, and being const it stays the same from one
// benchmark to the next.
const World& world() {
    static const World w;
    return w;
}

// range(0): the page; range(1): 1 for the SNES edition.
void BM_MenuItems(benchmark::State& state) {
    const MenuFacts f = world().facts(state.range(1) != 0, static_cast<MenuPage>(state.range(0)));
    // Kept outside the loop because the label, set once timing is over, reports the line count of
    // the last list built.
    size_t lines = 0;
    for (auto _ : state) {
        MenuLines items = menu_items(f);
        lines = items.size();
        benchmark::DoNotOptimize(items);
    }
    state.SetLabel(std::string(page_board_name(f.page)) + ", " + std::to_string(lines) + " lines");
}

// Takes the same two arguments as BM_MenuItems. The item list is built anew on each pass and
// handed to board_view, so this time includes the cost of menu_items; subtract that benchmark's
// result for the same page to judge the board view alone.
void BM_BoardView(benchmark::State& state) {
    const MenuFacts f = world().facts(state.range(1) != 0, static_cast<MenuPage>(state.range(0)));
    for (auto _ : state) {
        BoardView view = board_view(f, menu_items(f));
        benchmark::DoNotOptimize(view);
    }
    state.SetLabel(f.page == MenuPage::None ? std::string("launch screen") : page_board_name(f.page));
}

void BM_ControlHint(benchmark::State& state) {
    // The argument picks the edition, 0 for arcade and 1 for SNES. No page is open and racing is
    // set, so this is the hint for a race under way.
    MenuFacts f = world().facts(state.range(0) != 0, MenuPage::None);
    f.racing = true;
    for (auto _ : state) {
        std::string hint = control_hint(f);
        benchmark::DoNotOptimize(hint);
    }
}

// Registers each page from 1 up for the arcade edition, then best times and trial choice again for
// SNES, as those use the track name and time functions that differ by edition. A page added below
// kMenuPageCount is picked up without a change here.
void pages(benchmark::internal::Benchmark* b) {
    for (int page = 1; page < kMenuPageCount; ++page) b->Args({page, 0});
    b->Args({static_cast<int>(MenuPage::BestTimes), 1});
    b->Args({static_cast<int>(MenuPage::TrialChoice), 1});
}

// Adds page 0, the launch screen, which only the board view benchmark measures.
void boards(benchmark::internal::Benchmark* b) {
    pages(b);
    b->Args({0, 0});
}

BENCHMARK(BM_MenuItems)->Apply(pages);
BENCHMARK(BM_BoardView)->Apply(boards);
BENCHMARK(BM_ControlHint)->Arg(0)->Arg(1);

}  // namespace
}  // namespace korvane
