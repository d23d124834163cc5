#pragma once
// The one way bytes come over the network: a GET of a byte range of one file
// or pack (Executor::getRange), whose body goes to a sink that knows what the
// bytes are for: plain bytes of a file, or stored chunks of a pack.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vesk {

// What the range is of; it decides what a reply of the whole file means.
enum class RangeOf {
    WholeFile,  // the rest of a plain file from `start`: a full reply restarts it
    FilePart,   // a part of a plain file
    Pack,       // stored chunks of a pack
};

// Bytes [start, end) of `url`.
struct RangeRequest {
    std::string url;
    std::int64_t start = 0;
    std::int64_t end = 0;
    RangeOf of = RangeOf::FilePart;
};

class RangeSink {
public:
    virtual ~RangeSink() = default;
    // The reply is good; `fromStart`: the whole file comes instead of the
    // range, so the body starts at byte 0.
    virtual Status open(bool fromStart) = 0;
    // The next bytes of the body, never beyond the range.
    virtual Status take(std::string_view bytes) = 0;
    // The GET is over with `outcome`; returns the attempt's.
    virtual Status close(Status outcome) = 0;

protected:
    RangeSink() = default;
    RangeSink(const RangeSink&) = default;
    RangeSink& operator=(const RangeSink&) = default;
};

}  // namespace vesk
