#pragma once
// The conventions every API route follows: `reply` writes the answer,
// `readJSON` reads the request body.
#include <functional>

#include <httplib.h>

#include "common/error.h"
#include "common/json.h"

namespace vesk {

inline constexpr size_t kRequestBodyLimit = 65536;

// Status 200, compact JSON with the system's escaping, one line feed after it.
void reply(httplib::Response& res, const Json& value);
void reply(httplib::Response& res, const OrderedJson& value);

// A decoded request path as a Location on this server. Every byte but letters,
// digits and -._~!$&'()*+,;=:@/ is percent-encoded, so that no browser reads it
// as another host ("/\evil.com", a tab it drops) or as a query or fragment.
std::string pathLocation(std::string_view path);

// Decodes the first JSON value of the body (at most its first 64 KiB) and
// hands it to `fields`; returns the decoding or type error, if any.
Status readJSON(const httplib::Request& req, const std::function<void(ObjectReader&)>& fields);

}  // namespace vesk
