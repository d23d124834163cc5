#include "devserver/transfer.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk::devserver {
namespace {

constexpr size_t kPiece = 256 * 1024;
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only; values too long for 64 bits saturate.
std::optional<std::int64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n > (kHuge - 9) / 10 ? kHuge : n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

bool RateLimiter::take(size_t n) {
    using namespace std::chrono;
    if (rate_ <= 0) return !stopping_;
    steady_clock::time_point at;
    {
        std::lock_guard lock(mu_);
        at = std::max(steady_clock::now(), next_);
        next_ = at + nanoseconds(static_cast<std::int64_t>(n) * 1'000'000'000 / rate_);
    }
    for (auto now = steady_clock::now(); now < at; now = steady_clock::now()) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(at - now, milliseconds(50)));
    }
    return !stopping_;
}

size_t RateLimiter::pieceSize() const {
    if (rate_ <= 0) return kPiece;
    // About twenty pieces a second, so progress moves smoothly even when slow.
    return static_cast<size_t>(std::clamp<std::int64_t>(rate_ / 20, 1024, kPiece));
}

std::variant<std::monostate, ByteRange, Unsatisfiable> chooseRange(std::string_view header, std::int64_t size) {
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size() || !std::equal(kUnit.begin(), kUnit.end(), header.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return std::monostate{};
    std::string_view spec = trim(header.substr(kUnit.size()));
    if (spec.find(',') != std::string_view::npos) return std::monostate{};  // several ranges: the whole body
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::monostate{};
    std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));

    if (first.empty()) {  // the last n bytes
        auto n = number(last);
        if (!n) return std::monostate{};
        if (*n == 0 || size == 0) return Unsatisfiable{};
        return ByteRange{size - std::min(*n, size), size};
    }
    auto start = number(first);
    if (!start) return std::monostate{};
    std::int64_t end = size;
    if (!last.empty()) {
        auto l = number(last);
        if (!l || *l < *start) return std::monostate{};  // not a valid range: ignored
        end = *l == kHuge ? kHuge : std::min(*l + 1, size);
    }
    if (*start >= size) return Unsatisfiable{};
    return ByteRange{*start, std::min(end, size)};
}

void serveBody(const httplib::Request& req, httplib::Response& res, std::int64_t size, BodyReader read,
               const char* contentType, RateLimiter& limiter, std::atomic<std::int64_t>& sent) {
    // The library would apply the request's ranges again on top of ours, and its
    // own handling sends bodies past the end for ranges beyond it; it parsed
    // them into our (non-const) request, so we take them over here.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");

    ByteRange range{0, size};
    res.status = 200;
    auto choice = chooseRange(req.get_header_value("Range"), size);
    if (std::holds_alternative<Unsatisfiable>(choice)) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (auto* r = std::get_if<ByteRange>(&choice)) {
        range = *r;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end - 1) +
                                            "/" + std::to_string(size));
    }
    const size_t piece = limiter.pieceSize();
    auto buf = std::make_shared<std::vector<char>>(piece);
    res.set_content_provider(static_cast<size_t>(range.end - range.start), contentType,
                             [read = std::move(read), buf, piece, start = range.start, &limiter, &sent](
                                 size_t offset, size_t left, httplib::DataSink& sink) {
                                 size_t n = std::min(left, piece);
                                 if (!limiter.take(n)) return false;
                                 long got = read(buf->data(), n, start + static_cast<std::int64_t>(offset));
                                 // A file that shrank or failed to read ends the body short: the
                                 // client sees a cut transfer, never made-up bytes.
                                 if (got <= 0) return false;
                                 if (!sink.write(buf->data(), static_cast<size_t>(got))) return false;
                                 sent += got;
                                 return true;
                             });
}

}  // namespace vesk::devserver
