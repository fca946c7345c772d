#include "config/rewind_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "machine/fnv.h"

namespace korvane {
namespace {

// Incompressible bytes: the thread takes a while over each state.
std::vector<uint8_t> noise(uint32_t seed, size_t size) {
    std::vector<uint8_t> s(size);
    std::mt19937 rng(seed);
    for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
    return s;
}

void expect_same_history(const RewindBuffer& a, const RewindBuffer& b) {
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].data, b.entries[i].data) << i;
        EXPECT_EQ(a.entries[i].raw_size, b.entries[i].raw_size) << i;
    }
    EXPECT_EQ(a.total_bytes, b.total_bytes);
}

// Every push, pop and clear, with no pause between them, leaves the same
// history and hands out the same states as the buffer filled in line.
TEST(RewindRecorder, MatchesTheBufferStepForStep) {
    struct Case {
        uint64_t capacity;
        const char* ops;  // p: push the next state, e: push an empty one, o: pop, c: clear
    };
    const Case cases[] = {
        {4, "pppppppoooppoooooo"},  // the oldest fall out; pops run past the end
        {600, "ppopopppcpoeoo"},     // clear with a push just made; empty states
        {1, "pppopo"},
        {0, "ppoo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        RewindBuffer in_line(c.capacity);
        RewindRecorder recorder(c.capacity);
        uint32_t seed = 0;
        for (const char* op = c.ops; *op; ++op) {
            if (*op == 'p' || *op == 'e') {
                ++seed;
                const std::vector<uint8_t> s = *op == 'e' ? std::vector<uint8_t>{} : noise(seed, 200'000 + seed);
                in_line.push(s);
                recorder.push(s);
            } else if (*op == 'o') {
                std::vector<uint8_t> a = {7}, b = {7};
                EXPECT_EQ(recorder.pop(a), in_line.pop(b));
                EXPECT_EQ(a, b);
            } else {
                in_line.clear();
                recorder.clear();
            }
        }
        expect_same_history(recorder.settled(), in_line);
    }
}

// A scripted run of captures, pops and clears gives back the states recorded
// from the recorder that waited for each compression, in the same order; the
// memory it counts is the in-line buffer's after every step.
TEST(RewindRecorder, GivesBackTheRecordedStates) {
    // p: push the next state, o: pop, c: clear
    const char* ops = "pppppppppppoooppppcppppoopppppppppppppooooooooo";
    RewindRecorder recorder(6);
    RewindBuffer in_line(6);
    uint64_t popped = kFnv64Start;
    uint32_t seed = 0;
    std::vector<uint8_t> out;
    for (const char* op = ops; *op; ++op) {
        if (*op == 'p') {
            ++seed;
            // Some incompressible, some mostly zero, of varying length.
            std::vector<uint8_t> s = noise(seed, 150'000 + seed * 977);
            if (seed % 3 == 0) std::fill(s.begin() + 1000, s.end(), uint8_t{0});
            recorder.push(s);
            in_line.push(s);
        } else if (*op == 'o') {
            std::vector<uint8_t> ignored;
            const bool got = recorder.pop(out);
            EXPECT_EQ(got, in_line.pop(ignored));
            popped = fnv1a64(&got, 1, popped);
            if (got) popped = fnv1a64(out.data(), out.size(), popped);
        } else {
            recorder.clear();
            in_line.clear();
        }
        EXPECT_EQ(recorder.settled().total_bytes, in_line.total_bytes) << op - ops;
        EXPECT_EQ(recorder.settled().entries.size(), in_line.entries.size()) << op - ops;
    }
    EXPECT_EQ(popped, 0xad60808556d4872full);
}

// A thread held before its first compression: the captures wait in their
// slots while every push returns at once; past the slots they are dropped
// and counted, and once the thread goes on the history holds the rest in
// order.
TEST(RewindRecorder, NeverWaitsForAHeldThread) {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool held_too_long = false;  // only a push that waited lets this happen
    std::atomic<int> reached{0};
    RewindRecorder recorder(600, [&] {
        ++reached;
        std::unique_lock lock(mutex);
        if (held_too_long) return;
        if (!opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; })) held_too_long = true;
    });
    RewindBuffer in_line(600);
    for (uint32_t i = 0; i < RewindRecorder::kSlots; ++i) {
        const std::vector<uint8_t> s = noise(i, 100'000 + i);
        recorder.push(s);
        in_line.push(s);
    }
    EXPECT_LE(reached.load(), 1);
    EXPECT_EQ(recorder.dropped(), 0u);
    for (uint32_t i = 0; i < 3; ++i) recorder.push(noise(100 + i, 1000));
    EXPECT_EQ(recorder.dropped(), 3u);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(held_too_long);
        open = true;
    }
    opened.notify_all();
    expect_same_history(recorder.settled(), in_line);
    // With the thread through, a slot is free again.
    const std::vector<uint8_t> late = noise(200, 5000);
    recorder.push(late);
    in_line.push(late);
    expect_same_history(recorder.settled(), in_line);
    EXPECT_EQ(recorder.dropped(), 3u);
}

// The state is copied at the push: the caller may write its buffer again at once.
TEST(RewindRecorder, TheCallersBufferIsFreeAfterThePush) {
    RewindRecorder recorder(8);
    std::vector<uint8_t> scratch = noise(1, 300'000);
    const std::vector<uint8_t> first = scratch;
    recorder.push(scratch);
    scratch = noise(2, 300'000);
    recorder.push(scratch);
    scratch.assign(scratch.size(), 0);
    std::vector<uint8_t> out;
    ASSERT_TRUE(recorder.pop(out));
    EXPECT_EQ(out, noise(2, 300'000));
    ASSERT_TRUE(recorder.pop(out));
    EXPECT_EQ(out, first);
}

// Going away with a capture still being compressed neither hangs nor leaks:
// the recorder is gone only once its thread is through with that capture,
// and the captures waiting behind it are thrown away, not compressed.
TEST(RewindRecorder, EndsWithACaptureInFlight) {
    std::mutex mutex;
    std::condition_variable changed;
    int taken = 0;  // captures the thread began to compress
    bool open = false, ending = false, gone = false;
    auto recorder = std::make_unique<RewindRecorder>(8, [&] {
        std::unique_lock lock(mutex);
        ++taken;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    });
    recorder->push(noise(1, 1 << 20));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return taken == 1; }));
    lock.unlock();
    for (uint32_t i = 0; i < 3; ++i) recorder->push(noise(10 + i, 1 << 16));

    std::thread ender([&] {
        {
            std::lock_guard hold(mutex);
            ending = true;
        }
        changed.notify_all();
        recorder.reset();
        std::lock_guard hold(mutex);
        gone = true;
        changed.notify_all();
    });
    lock.lock();
    changed.wait(lock, [&] { return ending; });
    // Nothing lets it end while the capture is held; a short look is enough
    // to catch one that does not wait.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return gone; }))
        << "gone with its capture still in flight";
    open = true;
    changed.notify_all();
    const bool ended = changed.wait_for(lock, std::chrono::seconds(20), [&] { return gone; });
    lock.unlock();
    // Should it hang, the ender left joinable stops the program.
    ASSERT_TRUE(ended) << "the recorder did not end";
    ender.join();
    EXPECT_EQ(taken, 1) << "the waiting captures were compressed";

    // Unheld, whatever the thread has got to.
    for (int i = 0; i < 3; ++i) {
        RewindRecorder unheld(8);
        unheld.push(noise(static_cast<uint32_t>(i), 1 << 20));
    }
    RewindRecorder never_used(8);
}

}  // namespace
}  // namespace korvane
