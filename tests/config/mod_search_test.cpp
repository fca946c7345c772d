/*
 * Drives the background runner for mod searches and installs: a job is started, polled until its
 * single result appears, and the same object is then used for the next job. The first test runs a
 * real search and installs on temporary folders. The other two pass their own job to start_job and
 * hold it on a shared flag, so the test decides when the job may end and can set a cancel before
 * that.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/mods.h"
#include "tests/config/mods_fixture.h"

namespace korvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Polls as the main loop would, up to 10 s.
std::optional<ModJobResult> wait_for(ModSearch& search) {
    for (int i = 0; i < 2000; ++i) {
        if (std::optional<ModJobResult> r = search.poll()) return r;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(ModSearch, SearchesThenInstallsOffTheCallingThread) {
    TempDir dir;
    ASSERT_TRUE(write_zip(dir / "place/Cool Mod.zip", {{"snes.ips", bytes_of("PATCHEOF")}}));
    ModPlaceEnv env;
    env.mod_places = (dir / "place").string();
    ModSearch search;
    EXPECT_FALSE(search.poll());
    ASSERT_TRUE(search.start_search(env, 6000));
    EXPECT_TRUE(search.busy());
    EXPECT_FALSE(search.start_search(env, 6000));  // one job at a time
    std::optional<ModJobResult> r = wait_for(search);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->search);
    EXPECT_FALSE(r->cancelled);
    ASSERT_EQ(r->places.size(), 1u);
    ASSERT_EQ(r->sources.size(), 1u);
    EXPECT_EQ(r->sources[0].name, "Cool Mod");
    EXPECT_FALSE(search.busy());
    EXPECT_FALSE(search.poll());  // a result is handed out once

    ASSERT_TRUE(search.start_install(r->sources[0], dir / "mods"));
    r = wait_for(search);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->search);
    EXPECT_TRUE(r->installed) << r->reason;
    EXPECT_EQ(r->folder_name, "Cool Mod");
    EXPECT_EQ(find_mods(dir / "mods").size(), 1u);

    // A bad path does not make the start fail: the error arrives later through poll, as a result
    // with a reason.
    ASSERT_TRUE(search.start_install({kModSourceZip, dir / "missing.zip", "x", ""}, dir / "mods"));
    r = wait_for(search);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->installed);
    EXPECT_EQ(r->reason, "it holds no mod");
}

TEST(ModSearch, DestroyingItNeverWaitsAndCancels) {
    struct Probe {
        std::atomic<bool> release{false};
        std::atomic<bool> saw_cancel{false};
        std::atomic<bool> finished{false};
    };
    // Shared with the job, which goes on running after the ModSearch is gone and must still have
    // somewhere to write.
    auto probe = std::make_shared<Probe>();
    auto search = std::make_unique<ModSearch>();
    ASSERT_TRUE(search->start_job([probe](const std::atomic<bool>& cancel) {
        while (!probe->release) std::this_thread::sleep_for(1ms);  // a hung mount
        probe->saw_cancel = cancel.load();
        ModJobResult r;
        r.sources.resize(1000);  // dropped with nobody to take it
        probe->finished = true;
        return r;
    }));
    const auto start = std::chrono::steady_clock::now();
    search.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Release is not set yet, so the job is still in its loop: reset returned without joining it.
    EXPECT_FALSE(probe->finished);
    probe->release = true;
    for (int i = 0; i < 2000 && !probe->finished; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(probe->finished);
    EXPECT_TRUE(probe->saw_cancel);
}

TEST(ModSearch, CancelStopsASearch) {
    ModSearch search;
    auto gate = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(search.start_job([gate](const std::atomic<bool>& cancel) {
        while (!*gate) std::this_thread::sleep_for(1ms);
        ModJobResult r;
        r.search = true;
        r.cancelled = cancel.load();
        return r;
    }));
    // Cancelling before the gate opens means the job reads the flag after it was set; the other
    // order would race.
    search.cancel();
    *gate = true;
    const std::optional<ModJobResult> r = wait_for(search);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    // The object is idle again here, so it is the empty job that is refused.
    EXPECT_FALSE(search.start_job(nullptr));
}

}  // namespace
}  // namespace korvane
