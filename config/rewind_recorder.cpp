#include "config/rewind_recorder.h"

namespace korvane {

RewindRecorder::~RewindRecorder() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::unique_lock<std::mutex> RewindRecorder::idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    return lock;
}

void RewindRecorder::push(std::span<const uint8_t> state) {
    // What the buffer would refuse needs no trip to the thread.
    if (buffer_.capacity == 0 || state.empty()) return;
    {
        auto lock = idle();
        pending_.assign(state.begin(), state.end());
        busy_ = true;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

bool RewindRecorder::pop(std::vector<uint8_t>& out) {
    auto lock = idle();
    return buffer_.pop(out);
}

void RewindRecorder::clear() {
    auto lock = idle();
    buffer_.clear();
}

const RewindBuffer& RewindRecorder::settled() {
    auto lock = idle();
    return buffer_;
}

void RewindRecorder::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stop_; });
        if (stop_) return;
        lock.unlock();
        buffer_.push(pending_);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace korvane
