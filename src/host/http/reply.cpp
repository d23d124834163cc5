#include "host/http/reply.h"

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

Status readJSON(const httplib::Request& req, const std::function<void(ObjectReader&)>& fields) {
    std::string_view body = req.body;
    auto value = decodeFirstValue(body.substr(0, std::min(body.size(), kRequestBodyLimit)));
    if (!value) return value.error();
    ObjectReader reader(*value);
    fields(reader);
    return reader.error();
}

}  // namespace vesk
