#pragma once
// The /api/ routes: each turns its request into one typed call of the
// launcher and the result into the reply.
#include <string_view>

#include <httplib.h>

#include "host/launcher.h"

namespace vesk {

using ApiRoute = void (*)(Launcher& launcher, const httplib::Request& req, httplib::Response& res);

// The route of `path`, or nullptr when it is not an API path.
ApiRoute findApiRoute(std::string_view path);

}  // namespace vesk
