/*
 * Runs one WinHTTP request step by step: a start method marks a step pending, onStatus records its
 * outcome, and wait sleeps until that outcome, a wake or the deadline. Both sides meet in State,
 * whose mutex guards the pending and woken flags, the error and the byte count. There is one set
 * of these for the whole request, so a step must finish before the next starts.
 */
#include "platform/windows/winhttp_async.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vesk {

struct AsyncRequest::State {
    std::mutex mu;
    std::condition_variable cv;
    bool pending = false;
    bool woken = false;
    DWORD error = 0;
    DWORD got = 0;
    std::string body;
    std::vector<char> buffer;
    // The caller and WinHTTP; the last to let go frees the state.
    std::atomic<int> holders{2};

    void complete(DWORD code, DWORD bytes) {
        {
            std::lock_guard lock(mu);
            error = code;
            got = bytes;
            pending = false;
        }
        cv.notify_all();
    }
    void release() {
        // fetch_sub gives the count before the subtraction: the first to leave sees 2, the last
        // sees 1 and deletes.
        if (holders.fetch_sub(1) == 1) delete this;
    }
};

void CALLBACK AsyncRequest::onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* state = reinterpret_cast<State*>(context);
    if (!state) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: state->complete(0, 0); break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: state->complete(0, *static_cast<DWORD*>(info)); break;
        // A read reports its byte count in length, a query through info; both land in got, so a
        // read replaces the count that ready() gave.
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: state->complete(0, length); break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            state->complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: state->release(); break;
        default: break;
    }
}

AsyncRequest::AsyncRequest(HINTERNET request, size_t bufferSize) : handle_(request), state_(new State) {
    state_->buffer.resize(bufferSize);
    auto context = reinterpret_cast<DWORD_PTR>(state_);
    // The context is set before the callback, so a notification already finds the state.
    const bool watched = WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) &&
                         WinHttpSetStatusCallback(handle_, onStatus,
                                                  WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                                  0) != WINHTTP_INVALID_STATUS_CALLBACK;
    // Without a callback WinHTTP never reports the handle closed, nor anything else.
    if (!watched) {
        // Drops WinHTTP's share, so the destructor's release alone frees the state. The handle is
        // null from here on, and every start returns ERROR_WINHTTP_OPERATION_CANCELLED.
        state_->holders = 1;
        abandon();
    }
}

AsyncRequest::~AsyncRequest() {
    abandon();
    state_->release();
}

template <class Call>
DWORD AsyncRequest::start(Call call) {
    if (!handle_) return ERROR_WINHTTP_OPERATION_CANCELLED;
    {
        std::lock_guard lock(state_->mu);
        // Set before the call: WinHTTP may complete it before returning.
        state_->pending = true;
        state_->error = 0;
        state_->got = 0;
    }
    if (call()) return 0;
    // Read before locking, as further calls could change the thread's last error.
    const DWORD code = GetLastError();
    std::lock_guard lock(state_->mu);
    // Taken back so that a later wait does not sit out its deadline for a step that never began.
    state_->pending = false;
    return code;
}

DWORD AsyncRequest::startSend(std::string body) {
    state_->body = std::move(body);
    const auto size = static_cast<DWORD>(state_->body.size());
    return start([&] {
        return WinHttpSendRequest(handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  size ? state_->body.data() : WINHTTP_NO_REQUEST_DATA, size, size,
                                  reinterpret_cast<DWORD_PTR>(state_));
    });
}

DWORD AsyncRequest::startReceive() {
    return start([&] { return WinHttpReceiveResponse(handle_, nullptr); });
}

DWORD AsyncRequest::startQuery() {
    return start([&] { return WinHttpQueryDataAvailable(handle_, nullptr); });
}

DWORD AsyncRequest::startRead(DWORD most) {
    // Capped by the buffer: with 65536 bytes of buffer, asking for 100000 reads at most 65536.
    const DWORD size = std::min(most, static_cast<DWORD>(state_->buffer.size()));
    return start([&] { return WinHttpReadData(handle_, state_->buffer.data(), size, nullptr); });
}

DWORD AsyncRequest::ready() const {
    std::lock_guard lock(state_->mu);
    return state_->got;
}

AsyncRequest::Step AsyncRequest::wait(Clock::time_point until) {
    std::unique_lock lock(state_->mu);
    // The condition is tested before sleeping too, so a completion or wake that came earlier is
    // not missed.
    state_->cv.wait_until(lock, until, [&] { return !state_->pending || state_->woken; });
    // One wake ends one wait; several wakes before it count as one.
    state_->woken = false;
    // Pending is looked at before the error, so a step that finished together with a wake still
    // counts as finished. After Waiting the same step can be waited for again.
    if (state_->pending) return Step::Waiting;
    return state_->error ? Step::Failed : Step::Done;
}

void AsyncRequest::wake() {
    {
        std::lock_guard lock(state_->mu);
        state_->woken = true;
    }
    state_->cv.notify_all();
}

DWORD AsyncRequest::error() const {
    std::lock_guard lock(state_->mu);
    return state_->error;
}

std::string_view AsyncRequest::piece() const {
    std::lock_guard lock(state_->mu);
    // The view points into the shared buffer, so its bytes must be used before the next startRead
    // overwrites them.
    return {state_->buffer.data(), state_->got};
}

void AsyncRequest::abandon() {
    // Makes a second call harmless, as when the destructor follows an earlier abandon.
    if (!handle_) return;
    WinHttpCloseHandle(handle_);
    handle_ = nullptr;
}

}  // namespace vesk
