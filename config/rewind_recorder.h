// The App's rewind history: captures are handed to one compressing thread, so
// the frame loop pays for a copy of the state, not for deflating it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "config/rewind.h"

namespace korvane {

class RewindRecorder {
public:
    // Captures that may wait for the thread at once: a display pass of four
    // frames makes two, and a thread starved for a moment falls a few behind.
    static constexpr uint32_t kSlots = 8;

    // `before_compress`, when given, runs on the thread before each capture
    // it compresses (tests hold the thread there).
    explicit RewindRecorder(uint64_t capacity, std::function<void()> before_compress = {})
        : buffer_(capacity), before_compress_(std::move(before_compress)) {}
    ~RewindRecorder();
    RewindRecorder(const RewindRecorder&) = delete;
    RewindRecorder& operator=(const RewindRecorder&) = delete;

    // Copies the state for the thread, which stores it as RewindBuffer::push
    // would, in the order of the pushes. Never waits: with every slot still
    // waiting for the thread the capture is dropped instead (and counted).
    void push(std::span<const uint8_t> state);

    // As RewindBuffer's, after every earlier push is in: what comes out never
    // depends on how far the thread had got.
    bool pop(std::vector<uint8_t>& out);
    void clear();

    // The history with every push made so far in it, good until the next push.
    const RewindBuffer& settled();

    // Captures dropped because every slot was still waiting for the thread.
    uint64_t dropped() const { return dropped_; }

private:
    // Returns once the thread is through with every capture handed over.
    void settle();
    void run();
    // On the thread: a spare for each slot that cannot hold `size` bytes.
    void make_spares(uint32_t slot, size_t size);

    RewindBuffer buffer_;
    // Capture n waits in slot n % kSlots; each slot's bytes are reused.
    std::array<std::vector<uint8_t>, kSlots> slots_;
    // Slots the thread made ready, written through, for a larger state: the
    // caller swaps one in rather than fault fresh pages itself. A spare is
    // the caller's while its flag is 1, the thread's while it is 0.
    std::array<std::vector<uint8_t>, kSlots> spares_;
    std::array<std::atomic<uint8_t>, kSlots> spare_ready_{};
    std::array<size_t, kSlots> warm_{};  // the thread's: the size each slot holds or has ready
    // Captures handed over (written by the caller only) and captures the
    // thread is through with (written by the thread only). While they
    // differ the thread owns buffer_ and the slots of the captures between.
    std::atomic<uint32_t> handed_{0};
    std::atomic<uint32_t> done_{0};
    // Captures before this one are thrown away unread: a clear came after them.
    std::atomic<uint32_t> keep_from_{0};
    std::atomic<bool> stop_{false};
    uint64_t dropped_ = 0;
    std::function<void()> before_compress_;
    std::thread thread_;  // started by the first capture
};

}  // namespace korvane
