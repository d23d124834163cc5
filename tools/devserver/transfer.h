#pragma once
// Sending one body: a single byte range when asked for one, streamed in pieces
// from its source and paced to a rate.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include <httplib.h>

namespace vesk::devserver {

// Paces everything one listener sends to `rate` bytes per second (0: no limit).
class RateLimiter {
public:
    RateLimiter(std::int64_t rate, const std::atomic<bool>& stopping) : rate_(rate), stopping_(stopping) {}
    // Waits until `n` more bytes may go out; false when the server is stopping.
    bool take(size_t n);
    // The piece size that keeps the pacing smooth.
    size_t pieceSize() const;

private:
    const std::int64_t rate_;
    const std::atomic<bool>& stopping_;
    std::mutex mu_;
    std::chrono::steady_clock::time_point next_{};
};

struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
};
struct Unsatisfiable {};

// The answer to a "Range" header for a body of `size` bytes: nothing (send the
// whole body with 200: no header, another unit, or several ranges), one range
// (206), or Unsatisfiable (416).
std::variant<std::monostate, ByteRange, Unsatisfiable> chooseRange(std::string_view header, std::int64_t size);

// Reads up to `n` bytes at `offset` of the body; 0 or less ends the body early.
using BodyReader = std::function<long(char* buf, size_t n, std::int64_t offset)>;

// Answers `req` with a body of `size` bytes, honouring a single byte range.
// `sent` counts the body bytes handed to the socket.
void serveBody(const httplib::Request& req, httplib::Response& res, std::int64_t size, BodyReader read,
               const char* contentType, RateLimiter& limiter, std::atomic<std::int64_t>& sent);

}  // namespace vesk::devserver
