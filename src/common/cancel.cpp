/*
 * Implements a tree of scopes that each end once, with one reason, and pass that reason down to
 * their children. No thread watches the clock here: an expiry takes effect when canceled(), err()
 * or sleepFor() looks and finds it passed. A child holds its parent strongly while the parent
 * holds its children weakly, so ancestors stay alive without an ownership cycle. Callbacks and
 * child cancellation run after mu_ is released, because the mutex is not recursive.
 */
#include "common/cancel.h"

#include <utility>

namespace vesk {

Cancel CancelScope::root() { return Cancel(new CancelScope()); }

Cancel CancelScope::child() {
    Cancel c(new CancelScope());
    c->parent_ = shared_from_this();
    std::optional<Error> inherited;
    {
        std::lock_guard lock(mu_);
        if (done_) {
            // A finished scope's child list is never walked again, so a late child is cancelled
            // directly with the same reason.
            inherited = reason_;
        } else {
            std::erase_if(children_, [](auto& w) { return w.expired(); });
            children_.push_back(c);
        }
    }
    if (inherited) c->cancelWith(*inherited);
    return c;
}

Cancel CancelScope::withTimeout(Clock::duration timeout) {
    Cancel c = child();
    c->setDeadline(Clock::now() + timeout);
    return c;
}

void CancelScope::setDeadline(Clock::time_point deadline) { setExpiry(deadline, ErrorKind::DeadlineExceeded); }
void CancelScope::setTimer(Clock::time_point fires) { setExpiry(fires, ErrorKind::Canceled); }

void CancelScope::setExpiry(Clock::time_point at, ErrorKind reason) {
    {
        std::lock_guard lock(mu_);
        expiry_ = Expiry{at, reason};
    }
    cv_.notify_all();
}

// Walks up to the root, locking one scope at a time. A timer due in 5 s under a parent's deadline
// in 3 s yields the parent's expiry with its reason; on a tie the nearest scope wins.
std::optional<CancelScope::Expiry> CancelScope::earliestExpiry() {
    std::optional<Expiry> best;
    for (CancelScope* s = this; s; s = s->parent_.get()) {
        std::lock_guard lock(s->mu_);
        if (s->expiry_ && (!best || s->expiry_->at < best->at)) best = s->expiry_;
    }
    return best;
}

bool CancelScope::canceled() {
    {
        std::lock_guard lock(mu_);
        if (done_) return true;
    }
    auto expiry = earliestExpiry();
    if (expiry && Clock::now() >= expiry->at) {
        const bool deadline = expiry->reason == ErrorKind::DeadlineExceeded;
        // Ends this scope and its descendants only, even when the expiry belongs to an ancestor.
        cancelWith(Error(expiry->reason, deadline ? kDeadlineExceeded : kCanceled));
        return true;
    }
    return false;
}

Status CancelScope::err() {
    if (!canceled()) return std::nullopt;
    std::lock_guard lock(mu_);
    return reason_;
}

Status CancelScope::sleepFor(Clock::duration d) {
    const auto until = Clock::now() + d;
    for (;;) {
        if (auto e = err()) return e;
        auto wakeAt = until;
        if (auto expiry = earliestExpiry(); expiry && expiry->at < wakeAt) wakeAt = expiry->at;
        {
            std::unique_lock lock(mu_);
            cv_.wait_until(lock, wakeAt, [&] { return done_; });
        }
        // Waking before `until` means the scope ended or an expiry came due, so the loop goes
        // round and err() settles which.
        if (Clock::now() >= until) return err();
    }
}

void CancelScope::cancelWith(Error reason) {
    std::vector<std::weak_ptr<CancelScope>> children;
    std::list<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mu_);
        // The first reason stands; later calls change nothing and run no callback twice.
        if (done_) return;
        done_ = true;
        reason_ = reason;
        children.swap(children_);
        // Callbacks run outside the lock; the list is moved so handles see it empty.
        callbacks.swap(callbacks_);
    }
    cv_.notify_all();
    for (auto& fn : callbacks) fn();
    for (auto& w : children)
        if (auto c = w.lock()) c->cancelWith(reason);
}

CancelScope::Callback CancelScope::onCancel(std::function<void()> fn) {
    Callback handle;
    {
        std::lock_guard lock(mu_);
        if (!done_) {
            callbacks_.push_back(std::move(fn));
            handle.scope_ = weak_from_this();
            handle.it_ = std::prev(callbacks_.end());
            handle.armed_ = true;
            return handle;
        }
    }
    // Runs on the caller's thread with mu_ released, so `fn` may use the scope; the returned
    // handle stays unarmed.
    fn();
    return handle;
}

void CancelScope::Callback::release() {
    if (!armed_) return;
    armed_ = false;
    if (auto s = scope_.lock()) {
        std::lock_guard lock(s->mu_);
        // Once done_ is set the list has been swapped out by cancelWith, and `it_` no longer
        // belongs to callbacks_.
        if (!s->done_) s->callbacks_.erase(it_);
    }
}

CancelScope::Callback& CancelScope::Callback::operator=(Callback&& other) noexcept {
    if (this != &other) {
        release();
        scope_ = std::move(other.scope_);
        it_ = other.it_;
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

CancelScope::Callback::~Callback() { release(); }

}  // namespace vesk
