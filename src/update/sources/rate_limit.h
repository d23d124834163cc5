#pragma once
// The player's download cap: one token bucket shared by every worker of every
// run, so the cap holds for the download as a whole and a change applies to
// transfers already running, waiting ones included.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/cancel.h"

namespace vesk {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes per second over all transfers; 0 lifts the cap. Every receiver
    // waiting under the old cap wakes and books again under the new one.
    void setRate(std::int64_t bytesPerSecond);
    std::int64_t rate() const { return rate_.load(); }

    // Books `n` bytes and waits until their receiver may take them in; callers
    // queue behind each other's bookings, so several workers together never
    // exceed the rate. `onWait` hears every wait before it begins. Returns
    // early with `waiter`'s error when it ends (stop, pause, its timer).
    Status take(std::int64_t n, const Cancel& waiter, const std::function<void(Clock::duration)>& onWait);

private:
    void refill(Clock::time_point now);
    // Books `n` bytes: how long to wait for them (zero: none), and the scope a
    // change of rate cancels.
    Clock::duration book(std::int64_t n, Cancel& changed);

    std::atomic<std::int64_t> rate_{0};
    std::mutex mu_;
    double tokens_ = 0;  // below zero: bytes booked ahead of the rate
    Clock::time_point last_{};
    Cancel changed_ = CancelScope::root();  // cancelled, and replaced, by every change of rate
};

}  // namespace vesk
