// The App's rewind history: captures are handed to one compressing thread, so
// the frame loop pays for a copy of the state, not for deflating it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "config/rewind.h"

namespace korvane {

class RewindRecorder {
public:
    explicit RewindRecorder(uint64_t capacity) : buffer_(capacity) {}
    ~RewindRecorder();
    RewindRecorder(const RewindRecorder&) = delete;
    RewindRecorder& operator=(const RewindRecorder&) = delete;

    // Copies the state for the thread, which stores it as RewindBuffer::push
    // would. Waits only while the previous capture is still being compressed.
    void push(std::span<const uint8_t> state);

    // As RewindBuffer's, after every earlier push is in: what comes out never
    // depends on how far the thread had got.
    bool pop(std::vector<uint8_t>& out);
    void clear();

    // The history with every push made so far in it, good until the next push.
    const RewindBuffer& settled();

private:
    // Returns holding the lock, with the thread idle.
    std::unique_lock<std::mutex> idle();
    void run();

    RewindBuffer buffer_;
    std::vector<uint8_t> pending_;  // the state handed over, reused by every push
    // While true the thread owns buffer_ and pending_; the caller waits for
    // it to go false before touching either.
    bool busy_ = false;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;  // started by the first capture
};

}  // namespace korvane
