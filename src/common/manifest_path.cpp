#include "common/manifest_path.h"

#include <cctype>

namespace vesk {

bool badManifestPath(std::string_view path) {
    if (path.find("..") != std::string_view::npos) return true;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && sep(path[2]))
        return true;
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

}  // namespace vesk
