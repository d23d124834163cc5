// Lexical path rules and error texts, the same on every system.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/fs.h"

namespace vesk {
namespace {

// Removes ".", empty parts and resolvable ".." from `rest`, whose parts are
// split by `sep`; a rooted path never climbs above its root.
std::string cleanParts(std::string_view rest, char sep, bool rooted) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = rest.find(sep, i);
        if (j == std::string_view::npos) j = rest.size();
        std::string_view part = rest.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    return out;
}

#ifdef _WIN32
// The part of a Windows path that ".." never climbs above: "C:\", "C:",
// "\\server\share\" or "\"; separators already turned into "\".
size_t rootLength(std::string_view p) {
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
        return p.size() >= 3 && p[2] == '\\' ? 3 : 2;
    if (p.starts_with("\\\\")) {
        size_t server = p.find('\\', 2);
        if (server == std::string_view::npos) return p.size();
        size_t share = p.find('\\', server + 1);
        return share == std::string_view::npos ? p.size() : share + 1;
    }
    return p.starts_with("\\") ? 1 : 0;
}

std::string cleanLocal(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '/') c = '\\';
    const size_t root = rootLength(p);
    std::string prefix = p.substr(0, root);
    if (prefix.size() > 2 && prefix.back() != '\\') prefix += '\\';  // "\\server\share" gets its "\"
    std::string rest = cleanParts(std::string_view(p).substr(root), '\\', root > 0 && p[root - 1] == '\\');
    if (prefix.empty() && rest.empty()) return ".";
    return prefix + rest;
}
#else
std::string cleanLocal(std::string_view path) { return cleanPath(path); }
#endif

}  // namespace

Error systemError(std::string_view op, std::string_view path, int err) {
    Error e = fileError(op, path, std::strerror(err));
    return err == ENOENT || err == ENOTDIR ? Error(ErrorKind::NotFound, e.text()) : e;
}

Error fileError(std::string_view op, std::string_view path, std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error(ErrorKind::Io, std::string(op) + " " + std::string(path) + ": " + reason);
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::string out = (rooted ? "/" : "") + cleanParts(path, '/', rooted);
    return out.empty() ? "." : out;
}

bool isAbsolutePath(std::string_view path) {
#ifdef _WIN32
    // "C:\x" and "\\server\share"; "\x" and "C:x" still depend on the current drive or folder.
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) || path.starts_with("\\\\") ||
           path.starts_with("//");
#else
    return path.starts_with("/");
#endif
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return cleanLocal(b);
    if (b.empty()) return cleanLocal(a);
    std::string joined(a);
    joined += kPathSeparator;
    joined += b;
    return cleanLocal(joined);
}

std::string folderOf(std::string_view path) {
#ifdef _WIN32
    size_t slash = path.find_last_of("/\\");
#else
    size_t slash = path.rfind('/');
#endif
    if (slash == std::string_view::npos) return ".";
    return cleanLocal(path.substr(0, slash + 1));
}

}  // namespace vesk
