#pragma once
// A tree of cancellation scopes. A scope is cancelled by its own cancel(), by
// its parent's, or when its deadline (or an ancestor's) passes. The error texts
// are the ones the page shows: "context canceled", "context deadline exceeded"
// (kinds Canceled and DeadlineExceeded).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/error.h"

namespace vesk {

class CancelScope;
using Cancel = std::shared_ptr<CancelScope>;

inline constexpr const char* kCanceled = "context canceled";
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";

class CancelScope : public std::enable_shared_from_this<CancelScope> {
public:
    using Clock = std::chrono::steady_clock;

    // A scope that is never cancelled by anything but its own cancel().
    static Cancel root();

    Cancel child();
    Cancel withTimeout(Clock::duration timeout);

    void cancel() { cancelWith(Error(ErrorKind::Canceled, kCanceled)); }

    // Also notices an expired deadline of this scope or any ancestor.
    bool canceled();
    // The cancellation's error, or nothing while the scope is live.
    Status err();

    // Moves this scope's own deadline; passing it reads "context deadline exceeded".
    void setDeadline(Clock::time_point deadline);
    // A timer that cancels the scope when it fires ("context canceled"); set it
    // again to restart it, as idle timers do on activity.
    void setTimer(Clock::time_point fires);

    // Sleeps for `d` unless the scope ends first; returns the scope's error then.
    Status sleepFor(Clock::duration d);

    // Runs `fn` once when the scope is cancelled (at once if it already is).
    // The callback stays registered while the returned handle lives.
    class Callback {
    public:
        Callback() = default;
        Callback(Callback&& other) noexcept { *this = std::move(other); }
        Callback& operator=(Callback&&) noexcept;
        ~Callback();

    private:
        friend class CancelScope;
        std::weak_ptr<CancelScope> scope_;
        std::list<std::function<void()>>::iterator it_;
        bool armed_ = false;
        void release();
    };
    [[nodiscard]] Callback onCancel(std::function<void()> fn);

private:
    CancelScope() = default;
    void cancelWith(Error reason);
    struct Expiry {
        Clock::time_point at;
        ErrorKind reason;  // Canceled for a timer, DeadlineExceeded for a deadline
    };
    std::optional<Expiry> earliestExpiry();
    void setExpiry(Clock::time_point at, ErrorKind reason);

    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    Error reason_;
    std::optional<Expiry> expiry_;
    Cancel parent_;
    std::vector<std::weak_ptr<CancelScope>> children_;
    std::list<std::function<void()>> callbacks_;
};

// Cancels a scope when it goes out of use, releasing whatever still waits on it
// (a timer, a child's transfer) on every way out of a block.
class CancelOnExit {
public:
    explicit CancelOnExit(Cancel scope) : scope_(std::move(scope)) {}
    ~CancelOnExit() { scope_->cancel(); }
    CancelOnExit(const CancelOnExit&) = delete;
    CancelOnExit& operator=(const CancelOnExit&) = delete;

private:
    Cancel scope_;
};

}  // namespace vesk
