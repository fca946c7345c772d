// A game with 128 KiB of RAM connected to a fake launcher over a Unix socket,
// for tests that script "list" and "peek" lines and watch the answers.
#pragma once

#include "achievements/qs_achievements.h"
#include "tests/achievements/fake_launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvane::test {

class QsChannel : public ::testing::Test {
protected:
    static uint32_t read_ram(uint32_t address, uint8_t* out, uint32_t length, void* self) {
        auto& ram = static_cast<QsChannel*>(self)->ram;
        if (address >= ram.size()) return 0;
        uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(ram.size() - address));
        std::copy_n(ram.begin() + address, n, out);
        return n;
    }
    static void on_unlock(uint32_t id, void* self) { static_cast<QsChannel*>(self)->unlocked.push_back(id); }

    void SetUp() override {
        unsetenv("QS_SESSION");
        unsetenv("QS_ACH_TEST");
        qs_ach_set_info("", "0.5.5");
        launcher = FakeLauncher::unix_socket(dir.file("launcher"));
        ASSERT_TRUE(launcher);
        qs_ach_set_session(dir.file("launcher").c_str());
        qs_ach_on_unlock(on_unlock, this);
        ASSERT_TRUE(qs_ach_init("snes", with_reader ? read_ram : nullptr, this));
        ASSERT_TRUE(launcher->accept_client(500));
        ASSERT_TRUE(run_until(*launcher, [&] { return !launcher->lines.empty(); }, 2000));
        launcher->lines.clear();
    }
    void TearDown() override {
        qs_ach_shutdown();
        qs_ach_set_session("");
        qs_ach_on_unlock(nullptr, nullptr);
    }

    // Writes one line and runs the frame that reads it; returns what came back.
    std::vector<std::string> say(const std::string& line) {
        launcher->write(line + "\n");
        return frame();
    }
    // One frame; the lines the game sent during it.
    std::vector<std::string> frame() {
        size_t before = launcher->lines.size();
        qs_ach_frame();
        launcher->poll();
        return {launcher->lines.begin() + static_cast<long>(before), launcher->lines.end()};
    }

    bool with_reader = true;
    TempDir dir;
    std::unique_ptr<FakeLauncher> launcher;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x20000, 0);
    std::vector<uint32_t> unlocked;
};

}  // namespace korvane::test
