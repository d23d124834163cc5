#pragma once
// Serves the built-in page files at the root of the local server.
#include <httplib.h>

namespace vesk {
// Answers a GET of `path` (already clean) from the embedded ui folder.
void servePageFile(const std::string& path, httplib::Response& res);
}  // namespace vesk
