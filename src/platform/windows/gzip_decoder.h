#pragma once
// Undoes a gzip-encoded reply body as it streams in. WinHTTP decompresses only
// where the system offers it (and Wine does not), so the Windows client offers
// gzip and decodes it itself, the same on every system.
#include <zlib.h>

#include <functional>
#include <string_view>

#include "common/error.h"

namespace vesk {

class GzipDecoder {
public:
    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decodes `piece` and hands the result on in bounded steps, so a small
    // body that expands enormously is cut as soon as `out` has enough.
    // Returns false when `out` asked to stop; an error for corrupt data.
    Result<bool> feed(std::string_view piece, const std::function<bool(std::string_view)>& out);

private:
    z_stream z_{};
    bool ended_ = false;
};

}  // namespace vesk
