#include "update/sources/rate_limit.h"

#include <algorithm>
#include <utility>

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
    Cancel changed;
    {
        std::lock_guard lock(mu_);
        bytesPerSecond = std::max<std::int64_t>(bytesPerSecond, 0);
        if (bytesPerSecond == rate_.load()) return;
        const auto now = Clock::now();
        if (rate_.load() > 0) refill(now);
        else tokens_ = 0;  // from no cap: start level, without a stored burst
        last_ = now;
        rate_ = bytesPerSecond;
        // Bookings made under the old cap are not carried over as debt: their
        // receivers wake below and book again.
        tokens_ = std::clamp(tokens_, 0.0, burstOf(rate_.load()));
        changed = std::exchange(changed_, CancelScope::root());
    }
    changed->cancel();
}

RateLimiter::Clock::duration RateLimiter::book(std::int64_t n, Cancel& changed) {
    std::lock_guard lock(mu_);
    const auto r = rate_.load();
    if (r <= 0) return Clock::duration::zero();
    refill(Clock::now());
    tokens_ -= static_cast<double>(n);
    if (tokens_ >= 0) return Clock::duration::zero();
    changed = changed_;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(-tokens_ / static_cast<double>(r)));
}

Status RateLimiter::take(std::int64_t n, const Cancel& waiter, const std::function<void(Clock::duration)>& onWait) {
    for (;;) {
        if (rate_.load() <= 0) return std::nullopt;
        Cancel changed;
        const auto wait = book(n, changed);
        if (wait <= Clock::duration::zero()) return std::nullopt;
        onWait(wait);
        // The nap ends with the wait, with `waiter`, or with a change of rate.
        auto nap = waiter->child();
        auto wake = changed->onCancel([nap] { nap->cancel(); });
        if (!nap->sleepFor(wait)) return std::nullopt;
        if (auto err = waiter->err()) return err;
    }
}

}  // namespace vesk
