#include "platform/windows/gzip_decoder.h"

#include <array>

namespace vesk {

GzipDecoder::GzipDecoder() {
    // 16 + window bits: the gzip wrapper, not zlib's own.
    inflateInit2(&z_, 16 + MAX_WBITS);
}

GzipDecoder::~GzipDecoder() { inflateEnd(&z_); }

Result<bool> GzipDecoder::feed(std::string_view piece, const std::function<bool(std::string_view)>& out) {
    std::array<char, 64 * 1024> decoded;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z_.avail_in = static_cast<uInt>(piece.size());
    // Bytes after the end of the compressed stream are ignored, as curl does.
    while (!ended_ && (z_.avail_in > 0)) {
        z_.next_out = reinterpret_cast<Bytef*>(decoded.data());
        z_.avail_out = static_cast<uInt>(decoded.size());
        const int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return fail(ErrorKind::Network, std::string("gzip body: ") + (z_.msg ? z_.msg : "corrupt data"));
        ended_ = rc == Z_STREAM_END;
        const size_t n = decoded.size() - z_.avail_out;
        if (n > 0 && !out(std::string_view(decoded.data(), n))) return false;
        if (rc == Z_BUF_ERROR && n == 0) break;
    }
    return true;
}

}  // namespace vesk
