#include "config/rewind_recorder.h"

#include <algorithm>

namespace korvane {

RewindRecorder::~RewindRecorder() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    // A change of the count is what wakes the thread; it looks at stop_ first.
    handed_.fetch_add(1, std::memory_order_release);
    handed_.notify_one();
    thread_.join();
}

void RewindRecorder::push(std::span<const uint8_t> state) {
    // What the buffer would refuse needs no trip to the thread.
    if (buffer_.capacity == 0 || state.empty()) return;
    const uint32_t n = handed_.load(std::memory_order_relaxed);
    if (n - done_.load(std::memory_order_acquire) >= kSlots) {
        ++dropped_;
        return;
    }
    std::vector<uint8_t>& slot = slots_[n % kSlots];
    std::atomic<uint8_t>& ready = spare_ready_[n % kSlots];
    if (ready.load(std::memory_order_acquire)) {
        std::vector<uint8_t>& spare = spares_[n % kSlots];
        // Swapped in when it holds the state, or never needed: back to the
        // thread, which frees what is left (the slot's old buffer or the spare).
        if (slot.capacity() < state.size() && spare.size() >= state.size()) {
            slot.swap(spare);
            ready.store(0, std::memory_order_release);
        } else if (slot.capacity() >= spare.size()) {
            ready.store(0, std::memory_order_release);
        }
    }
    slot.assign(state.begin(), state.end());
    handed_.store(n + 1, std::memory_order_release);
    handed_.notify_one();
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void RewindRecorder::settle() {
    const uint32_t handed = handed_.load(std::memory_order_relaxed);
    for (uint32_t done = done_.load(std::memory_order_acquire); done != handed;
         done = done_.load(std::memory_order_acquire))
        done_.wait(done, std::memory_order_acquire);
}

bool RewindRecorder::pop(std::vector<uint8_t>& out) {
    settle();
    return buffer_.pop(out);
}

void RewindRecorder::clear() {
    // What is still waiting would be cleared away at once: the thread skips it.
    keep_from_.store(handed_.load(std::memory_order_relaxed), std::memory_order_release);
    settle();
    buffer_.clear();
}

const RewindBuffer& RewindRecorder::settled() {
    settle();
    return buffer_;
}

void RewindRecorder::make_spares(uint32_t slot, size_t size) {
    warm_[slot] = std::max(warm_[slot], size);
    for (uint32_t j = 0; j < kSlots; ++j) {
        if (spare_ready_[j].load(std::memory_order_acquire)) continue;  // the caller's
        if (warm_[j] >= size) {
            if (!spares_[j].empty()) std::vector<uint8_t>().swap(spares_[j]);
            continue;
        }
        spares_[j] = std::vector<uint8_t>(size);  // zeroed: every page written here
        warm_[j] = size;
        spare_ready_[j].store(1, std::memory_order_release);
    }
}

void RewindRecorder::run() {
    uint32_t next = done_.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t handed = handed_.load(std::memory_order_acquire);
        while (handed == next) {
            handed_.wait(handed, std::memory_order_acquire);
            handed = handed_.load(std::memory_order_acquire);
        }
        if (stop_.load(std::memory_order_acquire)) return;
        make_spares(next % kSlots, slots_[next % kSlots].size());
        if (static_cast<int32_t>(next - keep_from_.load(std::memory_order_acquire)) >= 0) {
            if (before_compress_) before_compress_();
            buffer_.push(slots_[next % kSlots]);
        }
        ++next;
        done_.store(next, std::memory_order_release);
        done_.notify_all();
    }
}

}  // namespace korvane
