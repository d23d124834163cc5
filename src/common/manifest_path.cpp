/*
 * Refuses manifest paths by their text alone and detects two entries that name one file.
 * ManifestPathSet::add compares paths by a rewritten key and stores a new string only when that
 * key differs from the path it was given.
 */
#include "common/manifest_path.h"

#include <cctype>

#include "common/text.h"

namespace vesk {

bool badManifestPath(std::string_view path) {
    if (path.find("..") != std::string_view::npos || path.find('\0') != std::string_view::npos) return true;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && sep(path[2]))
        return true;
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

namespace {

// The path as the file system resolves it below the game folder: its parts
// joined by "/", without empty or "." parts; "" when it needs no change.
std::string rewritten(std::string_view path, NameRules rules) {
    const bool windows = rules == NameRules::Windows;
    auto sep = [&](char c) { return c == '/' || (windows && c == '\\'); };
    // Under Windows rules a backslash or an upper-case letter is enough to need a key of its own:
    // "Data\A.pak" becomes "data/a.pak".
    bool plain = !windows || path.find_first_of("\\ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
    std::string key;
    // Runs once more when start equals the size, so a trailing separator yields an empty part and
    // "a/" gets the key "a".
    for (size_t start = 0; start <= path.size();) {
        size_t end = start;
        while (end < path.size() && !sep(path[end])) ++end;
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") plain = false;
        else key.append(key.empty() ? "" : "/").append(part);
        start = end + 1;
    }
    if (plain) return "";
    return windows ? toLower(key) : key;
}

}  // namespace

bool ManifestPathSet::add(std::string_view path) {
    std::string key = rewritten(path, rules_);
    // An empty key lets the path stand for itself, so the caller's view goes in without a copy.
    if (key.empty() && !path.empty()) return seen_.insert(path).second;
    // Looked up before storing, so a duplicate leaves no string behind in keys_.
    if (seen_.contains(key)) return false;
    seen_.insert(keys_.emplace_back(std::move(key)));
    return true;
}

}  // namespace vesk
