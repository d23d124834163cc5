#pragma once
// One request in WinHTTP's asynchronous mode. Each step (send, headers, one
// read) is started here and completes on a WinHTTP thread; the caller waits
// for it in slices of its own choosing and may walk away at any moment.
// Walking away closes the handle, which is how WinHTTP cancels an
// asynchronous request; a blocked synchronous call, by contrast, is not ended
// by closing its handle from another thread (Wine ignores it until the socket
// gives up). What WinHTTP's threads write into (the state, the body sent, the
// read buffer) lives until WinHTTP reports the handle closed, however early
// the caller leaves.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vesk {

class AsyncRequest {
public:
    using Clock = std::chrono::steady_clock;
    enum class Step { Waiting, Done, Failed };

    // `request` comes from a session opened with WINHTTP_FLAG_ASYNC and is
    // owned from here on.
    AsyncRequest(HINTERNET request, size_t bufferSize);
    ~AsyncRequest();
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;

    // Null once abandoned.
    HINTERNET handle() const { return handle_; }

    // Each starts one step; 0, or the error code when it could not start.
    DWORD startSend(std::string body);
    DWORD startReceive();
    // Waits for body bytes without asking for more than come: WinHTTP (under
    // Wine at least) would otherwise hold a read back until its buffer is full.
    DWORD startQuery();
    DWORD startRead(DWORD most);

    // Waits for the step in progress until `until` or wake(), whichever
    // comes first. Failed: error() tells why.
    Step wait(Clock::time_point until);
    // Ends a wait early so that the caller can look at its scope again.
    void wake();
    DWORD error() const;
    // How many bytes the last completed query found ready; 0 at the body's end.
    DWORD ready() const;
    // The bytes the last completed read brought.
    std::string_view piece() const;

    // Closes the handle: WinHTTP ends what is in progress on its own time.
    void abandon();

private:
    struct State;
    static void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);
    template <class Call>
    DWORD start(Call call);

    HINTERNET handle_;
    State* state_;
};

}  // namespace vesk
