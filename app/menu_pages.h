// The page builders behind menu_items(): the line builder they share, and
// one builder a page, each in the file of its page group.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "app/menu_model.h"
#include "app/menu_options.h"

namespace korvane::menu_pages {

class Builder {
public:
    Builder(MenuLines& out, const MenuFacts& facts, const Settings& settings)
        : out_(out), facts_(facts), settings_(settings) {}

    void line(MenuItem item, std::string label, std::string value = {}, bool adjustable = false,
              bool enabled = true) {
        MenuLine l;
        l.label = std::move(label);
        l.value = std::move(value);
        l.adjustable = adjustable;
        l.enabled = enabled;
        out_.emplace_back(item, std::move(l));
    }
    void adjust(MenuItem item, std::string label, std::string value) {
        line(item, std::move(label), std::move(value), true);
    }
    void info(std::string label, std::string value = {}) {
        MenuLine l;
        l.label = std::move(label);
        l.value = std::move(value);
        l.info = true;
        out_.emplace_back(MenuItem::Info, std::move(l));
    }
    void back() { line(MenuItem::Back, "Back"); }
    // Lines of the option table, in the order given.
    void option_lines(std::initializer_list<MenuItem> items) {
        for (MenuItem item : items) {
            const MenuOption& o = *menu_option(item);
            adjust(item, o.label, o.value(facts_, settings_));
        }
    }

private:
    MenuLines& out_;
    const MenuFacts& facts_;
    const Settings& settings_;
};

// The PAUSED and OPTIONS pages (menu_pages.cpp).
void paused(const MenuFacts& f, Builder& b);
void options(Builder& b);

// The settings pages (menu_pages_settings.cpp).
void display(const MenuFacts& f, const Settings& s, Builder& b);
void sound(const MenuFacts& f, const Settings& s, Builder& b);
void controls(const MenuFacts& f, Builder& b);
void players(const MenuFacts& f, Builder& b);
void gameplay(const MenuFacts& f, Builder& b);
void keyboard_keys(const MenuFacts& f, const Settings& s, Builder& b);
void controller_buttons(const MenuFacts& f, const Settings& s, Builder& b);

// HOW TO PLAY (menu_how_to_play.cpp).
void how_to_play(const MenuFacts& f, const Settings& s, Builder& b);

// ONLINE PLAY and RETROACHIEVEMENTS (menu_pages_online.cpp).
void online_play(const MenuFacts& f, const Settings& s, Builder& b);
void retro_achievements(const MenuFacts& f, const Settings& s, Builder& b);

// MODS and ADD MODS (menu_pages_mods.cpp).
void mods(const MenuFacts& f, const Settings& s, Builder& b);
void add_mods(const MenuFacts& f, Builder& b);

// The Time Trial's pages (menu_pages_trial.cpp).
void trial_choice(const MenuFacts& f, Builder& b);
void trial_results(const MenuFacts& f, Builder& b);
void best_times(const MenuFacts& f, Builder& b);

}  // namespace korvane::menu_pages
