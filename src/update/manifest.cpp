#include "update/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <thread>

#include <openssl/evp.h>

#include "common/fs.h"
#include "common/text.h"
#include "update/updater.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// SHA-256 through EVP, so the CPU's SHA instructions are used.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_DigestInit_ex(ctx_, md, nullptr);
    }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const char* data, size_t n) { EVP_DigestUpdate(ctx_, data, n); }
    std::string hex() {
        unsigned char sum[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_, sum, &len);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out(2 * len, '0');
        for (unsigned i = 0; i < len; ++i) {
            out[2 * i] = digits[sum[i] >> 4];
            out[2 * i + 1] = digits[sum[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

// Reads the cache file straight into the map: it may hold an entry for every
// file of a large client, so no document tree is built. Entries that are not
// objects of the expected members are left out; they only cost a re-hash.
class CacheReader : public nlohmann::json_sax<Json> {
public:
    explicit CacheReader(std::map<std::string, cacheEntry>& out) : out_(out) {}

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t v) override { return number(v); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar();
        return number(static_cast<std::int64_t>(v));
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& v) override {
        if (depth_ == 2 && member_ == Member::Sha256) {
            entry_.SHA256 = std::move(v);
            return true;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override {
        ++depth_;
        if (depth_ == 1) topIsObject_ = true;
        if (depth_ == 2) {
            entry_ = cacheEntry{};
            entryGood_ = true;
        }
        if (depth_ > 2) entryGood_ = false;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = std::move(k);
        if (depth_ == 2) {
            member_ = equalFold(k, "size")     ? Member::Size
                      : equalFold(k, "mtime")  ? Member::Mtime
                      : equalFold(k, "sha256") ? Member::Sha256
                                              : Member::Other;
        }
        return true;
    }
    bool end_object() override {
        // The file is written in key order: inserting at the end is constant time.
        if (depth_ == 2 && entryGood_) out_.insert_or_assign(out_.end(), key_, std::move(entry_));
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ <= 2) entryGood_ = false;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool topIsObject() const { return topIsObject_; }

private:
    enum class Member { Size, Mtime, Sha256, Other };

    bool number(std::int64_t v) {
        if (depth_ == 2 && member_ == Member::Size) entry_.Size = v;
        else if (depth_ == 2 && member_ == Member::Mtime) entry_.Mtime = v;
        else return scalar();
        return true;
    }
    // A value of the wrong type for its member spoils the entry (unknown members are ignored).
    bool scalar() {
        if (depth_ == 2 && member_ != Member::Other) entryGood_ = false;
        if (depth_ == 1) entryGood_ = false;
        return true;
    }

    std::map<std::string, cacheEntry>& out_;
    int depth_ = 0;
    bool topIsObject_ = false;
    std::string key_;
    Member member_ = Member::Other;
    cacheEntry entry_;
    bool entryGood_ = false;
};

// Streams the manifest into its records by the system's decoding rules:
// member names matched exactly or without regard to case (a later spelling
// wins), unknown members ignored, null leaves a field alone, and a value of the
// wrong type is skipped and reported (the first one) once the rest is filled.
class ManifestReader : public nlohmann::json_sax<Json> {
public:
    // `versionOnly`: a mirror probe, which looks at nothing but the version.
    ManifestReader(manifest& out, bool versionOnly) : m_(out), versionOnly_(versionOnly) {}

    bool null() override { return scalar(Kind::Null, 0, nullptr); }
    bool boolean(bool) override { return scalar(Kind::Other, 0, nullptr, "boolean"); }
    bool number_integer(number_integer_t v) override { return scalar(Kind::Int, v, nullptr); }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(INT64_MAX)) return scalar(Kind::Other, 0, nullptr, "number");
        return scalar(Kind::Int, static_cast<std::int64_t>(v), nullptr);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, 0, nullptr, "number"); }
    bool string(string_t& v) override { return scalar(Kind::Text, 0, &v, "string"); }
    bool binary(binary_t&) override { return scalar(Kind::Other, 0, nullptr, "binary"); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (stack_.empty()) return true;
        if (stack_.back() == Frame::Top) {
            key_ = equalFold(k, "version") ? Key::Version
                   : equalFold(k, "exe")   ? Key::Exe
                   : equalFold(k, "files") ? Key::Files
                   : equalFold(k, "total") ? Key::Total
                                          : Key::Other;
            if (versionOnly_ && key_ != Key::Version) key_ = Key::Other;
        } else if (stack_.back() == Frame::File) {
            key_ = equalFold(k, "path")     ? Key::Path
                   : equalFold(k, "size")   ? Key::Size
                   : equalFold(k, "sha256") ? Key::Sha256
                                           : Key::Other;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    const Status& error() const { return error_; }

private:
    enum class Frame { Top, Files, File, Skip };
    enum class Key { Version, Exe, Files, Total, Path, Size, Sha256, Other };
    enum class Kind { Null, Int, Text, Other };

    static const char* name(Key k) {
        switch (k) {
            case Key::Version: return "version";
            case Key::Exe: return "exe";
            case Key::Files: return "files";
            case Key::Total: return "total";
            case Key::Path: return "path";
            case Key::Size: return "size";
            case Key::Sha256: return "sha256";
            case Key::Other: break;
        }
        return "";
    }
    static const char* want(Key k) {
        switch (k) {
            case Key::Files: return "a list of files";
            case Key::Total:
            case Key::Size: return "a 64-bit whole number";
            default: return "a text";
        }
    }
    void report(Error e) {
        if (!error_) error_ = std::move(e);
    }
    void typeError(Key k) { report(Error(std::string("json: member \"") + name(k) + "\" is not " + want(k))); }
    void notAnObject(const char* type) { report(Error(std::string("json: cannot decode ") + type + " into an object")); }

    // A value in the current place; `type` names it for error texts.
    bool scalar(Kind kind, std::int64_t n, string_t* text, const char* type = "null") {
        if (stack_.empty()) {
            if (kind != Kind::Null) notAnObject(kind == Kind::Int ? "number" : type);
            return true;
        }
        switch (stack_.back()) {
            case Frame::Skip: return true;
            case Frame::Files:
                m_.Files.emplace_back();  // null is an empty entry; anything else also an error
                if (kind != Kind::Null) notAnObject(kind == Kind::Int ? "number" : type);
                return true;
            case Frame::Top:
            case Frame::File: break;
        }
        if (kind == Kind::Null || key_ == Key::Other) return true;
        manifestFile* f = stack_.back() == Frame::File ? &m_.Files.back() : nullptr;
        switch (key_) {
            case Key::Version:
            case Key::Exe:
            case Key::Path:
            case Key::Sha256: {
                if (kind != Kind::Text) return typeError(key_), true;
                std::string& to = key_ == Key::Version ? m_.Version
                                  : key_ == Key::Exe   ? m_.Exe
                                  : key_ == Key::Path  ? f->Path
                                                       : f->SHA256;
                to = std::move(*text);
                return true;
            }
            case Key::Total:
            case Key::Size:
                if (kind != Kind::Int) return typeError(key_), true;
                (key_ == Key::Total ? m_.Total : f->Size) = n;
                return true;
            default: typeError(key_); return true;
        }
    }
    bool open(bool object) {
        Frame next = Frame::Skip;
        if (stack_.empty()) {
            if (object) next = Frame::Top;
            else notAnObject("array");
        } else if (stack_.back() == Frame::Files) {
            m_.Files.emplace_back();
            if (object) next = Frame::File;
            else notAnObject("array");
        } else if (stack_.back() == Frame::Top && key_ == Key::Files && !object) {
            m_.Files.clear();  // a later "files" replaces an earlier one
            next = Frame::Files;
        } else if ((stack_.back() == Frame::Top || stack_.back() == Frame::File) && key_ != Key::Other) {
            typeError(key_);
        }
        stack_.push_back(next);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    manifest& m_;
    bool versionOnly_;
    std::vector<Frame> stack_;
    Key key_ = Key::Other;
    Status error_;
};

// Most keys and digests need no escaping; they skip the general encoder.
void appendQuoted(std::string& out, const std::string& s) {
    static const auto plain = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x7f; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
        return t;
    }();
    for (unsigned char c : s)
        if (!plain[c]) {
            out += quoteJSON(s);
            return;
        }
    out += '"';
    out += s;
    out += '"';
}

}  // namespace

HttpClientOptions patchClientOptions(std::chrono::milliseconds connect, std::chrono::milliseconds headers) {
    HttpClientOptions o;
    o.connectTimeout = connect;
    o.headerTimeout = headers;
    o.tcpKeepAlive = 30s;
    o.maxIdleConnectionAge = 60s;
    o.maxConnectionsPerPool = 4;
    o.acceptGzip = false;
    o.receiveBufferSize = 256 * 1024;
    return o;
}

Status getJSON(const Cancel& ctx, HttpClient& client, const std::string& url, std::chrono::milliseconds timeout,
               const std::function<Status(std::string_view body)>& decode) {
    auto scope = ctx->withTimeout(timeout);
    CancelOnExit release{scope};

    HttpRequest req;
    req.url = url;
    req.headers = {{"Cache-Control", "no-cache"}};
    long status = 0;
    std::string body;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        status = head.status;
        return status == 200;
    };
    stream.onBody = [&](std::string_view piece) {
        body.append(piece.substr(0, kJSONLimit - body.size()));
        return body.size() < kJSONLimit;
    };
    auto sent = client.send(req, stream, scope);
    if (!sent) return sent.error();
    if (status != 200) return Error("HTTP " + std::to_string(status));
    return decode(body);
}

Status decodeManifest(std::string_view text, manifest& out, bool versionOnly) {
    ManifestReader reader(out, versionOnly);
    if (auto err = decodeFirstValueSax(text, reader)) return err;
    return reader.error();
}

bool badManifestPath(std::string_view path) {
    if (path.find("..") != std::string_view::npos) return true;
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && sep(path[2]))
        return true;
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

std::string localPath(const std::string& gameDir, std::string_view path) { return joinPath(gameDir, path); }

std::map<std::string, cacheEntry> decodeCache(std::string_view text) {
    std::map<std::string, cacheEntry> entries;
    CacheReader reader(entries);
    if (!Json::sax_parse(text, &reader) || !reader.topIsObject()) entries.clear();
    return entries;
}

std::string readCacheText(const std::string& gameDir) {
    auto text = readFile(joinPath(gameDir, kCacheFile));
    return text ? std::move(*text) : std::string();
}

std::map<std::string, cacheEntry> readCache(const std::string& gameDir) { return decodeCache(readCacheText(gameDir)); }

std::string encodeCache(const std::map<std::string, cacheEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 128 + 2);
    out += '{';
    bool first = true;
    for (const auto& [path, e] : entries) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, path);
        out += ":{\"size\":";
        out += std::to_string(e.Size);
        out += ",\"mtime\":";
        out += std::to_string(e.Mtime);
        out += ",\"sha256\":";
        appendQuoted(out, e.SHA256);
        out += '}';
    }
    out += '}';
    return out;
}

void writeCache(const std::string& gameDir, DigestCache& cache) {
    std::string text;
    {
        std::lock_guard lock(cache.mu);
        text = encodeCache(cache.entries);
    }
    // A run that learnt nothing new leaves the file as it is: same bytes, no disk flush.
    if (text == cache.onDisk) return;
    (void)replaceFile(joinPath(gameDir, kCacheFile), text);
}

std::vector<std::shared_ptr<source>> sources(const Cancel& ctx, HttpClient& client, const std::string& base,
                                             const std::string& version, std::chrono::milliseconds listTimeout,
                                             std::chrono::milliseconds probeTimeout) {
    std::vector<std::shared_ptr<source>> list{std::make_shared<source>(base)};
    std::optional<std::vector<std::string>> mirrors;
    auto listed = getJSON(ctx, client, base + "mirrors.json", listTimeout, [&](std::string_view body) -> Status {
        auto doc = decodeFirstValue(body);
        if (!doc) return doc.error();
        return ObjectReader(*doc).textList("mirrors", mirrors).error();
    });
    if (listed || !mirrors) return list;

    std::mutex listMu;
    std::vector<std::thread> probes;
    for (std::string m : *mirrors) {
        if (!m.starts_with("http://") && !m.starts_with("https://")) continue;
        if (!m.ends_with('/')) m += '/';
        probes.emplace_back([&, m] {
            std::string v;
            // Only the version is read; the rest of the document is not kept.
            auto err = getJSON(ctx, client, m + "manifest.json", probeTimeout, [&](std::string_view body) -> Status {
                manifest probe;
                auto e = decodeManifest(body, probe, true);
                v = std::move(probe.Version);
                return e;
            });
            if (err || v != version) return;
            std::lock_guard lock(listMu);
            list.push_back(std::make_shared<source>(m));
        });
    }
    for (auto& t : probes) t.join();
    return list;
}

Result<std::string> hashFile(const std::string& path) {
    auto file = openForRead(path);
    if (!file) return fail(file.error());
    const int fd = file->get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    std::vector<char> buf(256 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(systemError("read", path, errno));
        }
        if (n == 0) break;
        sha.update(buf.data(), static_cast<size_t>(n));
    }
    return sha.hex();
}

Result<size_t> counter::Read(char* buf, size_t len) {
    if (auto err = ctx->err()) return fail(*err);
    ssize_t n;
    do n = ::read(r, buf, len);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail(systemError("read", name, errno));
    if (n > 0) add(n);
    return static_cast<size_t>(n);
}

Result<bool> updater::current(const Cancel& ctx, const std::string& local, DigestCache& cache,
                              const std::string& path, std::int64_t size, const std::string& digest) {
    auto info = statPath(local);
    if (!info || info->size != size) return false;
    if (auto it = cache.entries.find(path);
        it != cache.entries.end() && it->second.Size == info->size && it->second.Mtime == info->mtimeNs)
        return it->second.SHA256 == digest;

    auto file = openForRead(local);
    if (!file) return false;
    const int fd = file->get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    counter c{fd, local, ctx, [this](std::int64_t n) { set([n](progress& p) { p.FileDone += n; }); }};
    Sha256 sha;
    char buf[32 * 1024];
    for (;;) {
        auto n = c.Read(buf, sizeof buf);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        sha.update(buf, *n);
    }
    std::string sum = sha.hex();
    cache.entries.insert_or_assign(path, cacheEntry{info->size, info->mtimeNs, sum});
    return sum == digest;
}

}  // namespace vesk
