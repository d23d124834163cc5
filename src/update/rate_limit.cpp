#include "update/rate_limit.h"

#include <algorithm>

namespace vesk {
namespace {

// A tenth of a second's worth may pass at once: enough to keep every worker
// busy, little enough that the speed line stays level.
double burstOf(std::int64_t rate) { return static_cast<double>(rate) / 10; }

}  // namespace

void RateLimiter::refill(Clock::time_point now) {
    const auto r = rate_.load();
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(tokens_ + elapsed * static_cast<double>(r), burstOf(r));
    last_ = now;
}

void RateLimiter::setRate(std::int64_t bytesPerSecond) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    if (rate_.load() > 0) refill(now);
    else tokens_ = 0;  // from no cap: start level, without a stored burst
    last_ = now;
    rate_ = std::max<std::int64_t>(bytesPerSecond, 0);
    // Bookings made under a lower cap are not carried over as debt.
    tokens_ = std::clamp(tokens_, 0.0, burstOf(rate_.load()));
}

RateLimiter::Clock::duration RateLimiter::reserve(std::int64_t n) {
    if (rate_.load() <= 0) return Clock::duration::zero();
    std::lock_guard lock(mu_);
    const auto r = rate_.load();
    if (r <= 0) return Clock::duration::zero();
    refill(Clock::now());
    tokens_ -= static_cast<double>(n);
    if (tokens_ >= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(-tokens_ / static_cast<double>(r)));
}

}  // namespace vesk
