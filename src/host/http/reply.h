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

// Decodes the first JSON value of the body (at most its first 64 KiB) and
// hands it to `fields`; returns the decoding or type error, if any.
Status readJSON(const httplib::Request& req, const std::function<void(ObjectReader&)>& fields);

}  // namespace vesk
