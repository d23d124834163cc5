#pragma once
// The player's download cap: one token bucket shared by every worker of every
// run, so the cap holds for the download as a whole and a change applies to
// transfers already running.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace vesk {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes per second over all transfers; 0 lifts the cap.
    void setRate(std::int64_t bytesPerSecond);
    std::int64_t rate() const { return rate_.load(); }

    // Books `n` bytes and says how long their receiver must wait before taking
    // them in. Callers queue behind each other's bookings, so several workers
    // together never exceed the rate.
    Clock::duration reserve(std::int64_t n);

private:
    void refill(Clock::time_point now);

    std::atomic<std::int64_t> rate_{0};
    std::mutex mu_;
    double tokens_ = 0;  // below zero: bytes booked ahead of the rate
    Clock::time_point last_{};
};

}  // namespace vesk
