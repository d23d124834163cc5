/*
 * Answers page requests from the embedded ui files, a map sorted by path in which folders appear
 * only as prefixes of file names. servePageFile sorts a path into a redirect, a file, a folder's
 * index, a generated listing or a 404. Its redirects settle on one form of address: a file has no
 * final slash, a folder has one, and index.html goes by its folder's path.
 */
#include "host/http/page_files.h"

#include <set>

#include "host/http/reply.h"
#include "host/ui_files.h"

namespace vesk {
namespace {

std::string contentType(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
    };
    // The match is case-sensitive, and a name with no listed ending goes out as plain bytes.
    for (auto [ext, type] : types)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

// Folder paths inside the ui tree, "" for the root, without a final slash.
bool isFolder(const std::string& rel) {
    if (rel.empty()) return true;
    // The first key not below "img/" either starts with it or no key does. The added slash keeps
    // "img" from matching a file such as "img2/a.png".
    const auto& files = uiFiles();
    auto it = files.lower_bound(rel + "/");
    return it != files.end() && it->first.starts_with(rel + "/");
}

void redirect(httplib::Response& res, const std::string& path) {
    const std::string to = pathLocation(path);
    res.status = 301;
    res.set_header("Location", to);
    res.set_content("<a href=\"" + to + "\">Moved Permanently</a>.\n\n", "text/html; charset=utf-8");
}

void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// Quotes are escaped too, since the result also stands inside a quoted href.
std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The status is left to the server, which answers a Range request with 206.
void sendFile(std::string_view content, const std::string& type, httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");
    res.set_content(std::string(content), type);
}

void listFolder(const std::string& rel, httplib::Response& res) {
    const std::string prefix = rel.empty() ? "" : rel + "/";
    std::set<std::string> names;
    for (const auto& [name, _] : uiFiles()) {
        if (!name.starts_with(prefix)) continue;
        std::string rest = name.substr(prefix.size());
        auto slash = rest.find('/');
        // A file deeper down stands for its subfolder: under "img/", "img/a.png" gives "a.png" and
        // "img/icons/b.svg" gives "icons/", which the set keeps once however many files it holds.
        names.insert(slash == std::string::npos ? rest : rest.substr(0, slash + 1));
    }
    std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& n : names) html += "<a href=\"" + htmlEscape(n) + "\">" + htmlEscape(n) + "</a>\n";
    html += "</pre>\n";
    res.status = 200;
    res.set_content(html, "text/html; charset=utf-8");
}

}  // namespace

void servePageFile(const std::string& path, httplib::Response& res) {
    // `path` starts with "/"; a final slash asks for a folder.
    const bool wantsFolder = path.ends_with("/");
    std::string rel = path.substr(1);
    if (wantsFolder && !rel.empty()) rel.pop_back();

    // Checked before any lookup, so "/img/index.html" goes to "/img/" whether or not the file
    // exists.
    if (path.ends_with("/index.html")) {
        redirect(res, path.substr(0, path.size() - std::string("index.html").size()));
        return;
    }
    const auto& files = uiFiles();
    if (auto it = files.find(rel); it != files.end() && !rel.empty()) {
        if (wantsFolder) {
            redirect(res, "/" + rel);
            return;
        }
        sendFile(it->second, contentType(rel), res);
        return;
    }
    if (!isFolder(rel)) {
        notFound(res);
        return;
    }
    // Relative links in an index or listing resolve inside the folder only when its address ends
    // in a slash, so "/img" goes to "/img/" first.
    if (!wantsFolder) {
        redirect(res, path + "/");
        return;
    }
    const std::string index = rel.empty() ? "index.html" : rel + "/index.html";
    if (auto it = files.find(index); it != files.end()) {
        sendFile(it->second, contentType(index), res);
        return;
    }
    listFolder(rel, res);
}

}  // namespace vesk
