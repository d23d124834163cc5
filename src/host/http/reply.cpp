/*
 * Turns JSON values into replies, request bodies into fields, and decoded paths into Location
 * values.
 */
#include "host/http/reply.h"

#include <string_view>

namespace vesk {
namespace {

void write(httplib::Response& res, std::string body) {
    body += '\n';
    res.status = 200;
    res.set_content(std::move(body), "application/json; charset=utf-8");
}

}  // namespace

void reply(httplib::Response& res, const Json& value) { write(res, encodeJSON(value)); }
void reply(httplib::Response& res, const OrderedJson& value) { write(res, encodeJSON(value)); }

std::string pathLocation(std::string_view path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // Where char is signed, a byte above 127 would give a negative index into kDigits; as
        // unsigned, 0xD0 gives "%D0".
        const auto b = static_cast<unsigned char>(c);
        if (kKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
    }
    return out;
}

Status readJSON(const httplib::Request& req, const std::function<void(ObjectReader&)>& fields) {
    std::string_view body = req.body;
    // The cut comes before decoding: whatever follows the first value is ignored, and a value
    // running past the limit loses its end.
    auto value = decodeFirstValue(body.substr(0, std::min(body.size(), kRequestBodyLimit)));
    if (!value) return value.error();
    ObjectReader reader(*value);
    fields(reader);
    // Asked after the callback, so errors met while taking fields are included.
    return reader.error();
}

}  // namespace vesk
