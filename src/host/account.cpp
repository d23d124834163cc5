// The account service: one RPC operation over the launcher's HTTP client, and
// the two API routes that use it, /api/ping and /api/login.
#include "host/account.h"

#include <limits>

#include "host/api.h"
#include "host/launcher.h"

namespace vesk {
namespace {

// The next code point of `s` at `i` and its length; an invalid byte reads as
// U+FFFD of length 1.
std::pair<char32_t, size_t> decodeUtf8(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    char32_t cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, len};
}

// The Unicode White_Space property.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the `worlds` list: a null record reads as a world of zero values,
// members that a record leaves out keep theirs.
Status decodeWorlds(const OrderedJson& v, std::optional<std::vector<world>>& out) {
    if (!v.is_array()) return Error("json: member \"worlds\" is not a list");
    out.emplace();
    for (const auto& item : v) {
        world w;
        ObjectReader r(item);
        r.u32("id", w.id).text("name", w.name).boolean("isNew", w.isNew).u32("region", w.region);
        r.value("channels", [&](const OrderedJson& list) -> Status {
            if (!list.is_array()) return Error("json: member \"channels\" is not a list");
            w.channels.emplace();
            for (const auto& entry : list) {
                channel c;
                ObjectReader cr(entry);
                cr.u32("id", c.id).boolean("open", c.open).u32("load", c.load);
                if (cr.error()) return cr.error();
                w.channels->push_back(c);
            }
            return std::nullopt;
        });
        if (r.error()) return r.error();
        out->push_back(std::move(w));
    }
    return std::nullopt;
}

struct LoginReply {
    std::string sessionToken;
    std::string account;
    std::optional<std::vector<world>> worlds;
};

Result<LoginReply> decodeLoginReply(std::string_view body) {
    auto value = decodeWholeText(body);
    if (!value) return fail(value.error());
    LoginReply out;
    ObjectReader r(*value);
    r.text("sessionToken", out.sessionToken).text("account", out.account);
    r.value("worlds", [&](const OrderedJson& v) { return decodeWorlds(v, out.worlds); });
    if (r.error()) return fail(*r.error());
    return out;
}

}  // namespace

OrderedJson world::toJSON() const {
    OrderedJson list = nullptr;
    if (channels) {
        list = OrderedJson::array();
        for (const auto& c : *channels) list.push_back(OrderedJson{{"id", c.id}, {"open", c.open}, {"load", c.load}});
    }
    return OrderedJson{{"id", id}, {"name", name}, {"isNew", isNew}, {"region", region}, {"channels", std::move(list)}};
}

std::int64_t parseErrorId(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Accumulated as a negative number: its range reaches one further.
    std::int64_t n = 0;
    bool clamped = false;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const int d = c - '0';
        if (clamped) continue;
        if (n < (min + d) / 10) {
            clamped = true;
            continue;
        }
        n = n * 10 - d;
    }
    if (clamped) return negative ? min : max;
    if (negative) return n;
    return n == min ? max : -n;
}

std::string trimSpace(std::string_view text) {
    // Decoded forward: a UTF-8 text cannot be split safely from its end.
    size_t begin = std::string_view::npos, end = 0;
    for (size_t i = 0; i < text.size();) {
        auto [cp, len] = decodeUtf8(text, i);
        if (!isSpace(cp)) {
            if (begin == std::string_view::npos) begin = i;
            end = i + len;
        }
        i += len;
    }
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, end - begin));
}

RpcResult launcher::connect(std::string_view method, const Json& message, const std::string& token) {
    HttpRequest request;
    request.method = "POST";
    // cfg.Server is fixed once the configuration is loaded, before any request.
    request.url = "http://" + cfg.Server + "/brevo.v1." + std::string(method);
    request.headers = {
        {"Content-Type", "application/json"},
        {"Connect-Protocol-Version", "1"},
        {"User-Agent", kClientVersion},
    };
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.body = encodeJSON(message);

    RpcResult out;
    auto got = http.fetch(request, kRpcBodyLimit);
    if (!got) {
        out.error = got.error();
        return out;
    }
    // A failure while reading the body is not reported: what came is the body.
    out.status = got->head.status;
    out.body = std::move(got->body);
    if (auto id = got->head.header("Brevo-Error")) out.errorId = parseErrorId(*id);
    return out;
}

void launcher::apiPing(const httplib::Request&, httplib::Response& res) {
    auto got = connect("AuthService/ListWorlds", Json::object(), "");
    reply(res, Json{{"ok", !got.error && got.status > 0}, {"server", cfg.Server}});
}

void launcher::apiLogin(const httplib::Request& req, httplib::Response& res) {
    std::string login, password;
    bool save = false;
    if (auto err = readJSON(req, [&](ObjectReader& r) {
            r.text("login", login).text("password", password).boolean("save", save);
        })) {
        return reply(res, Json{{"ok", false}, {"error", 0}, {"message", err->text()}});
    }
    login = trimSpace(login);
    if (login.empty()) return reply(res, Json{{"ok", false}, {"error", 10009}});
    if (password.empty()) return reply(res, Json{{"ok", false}, {"error", 10010}});

    auto got = connect("AuthService/Login",
                       Json{{"login", login}, {"password", password}, {"clientVersion", kClientVersion}}, "");
    if (got.error) return reply(res, Json{{"ok", false}, {"net", true}, {"message", got.error->text()}});

    if (got.status != 200) {
        std::string message;
        if (auto body = decodeWholeText(got.body)) ObjectReader(*body).text("message", message);
        return reply(res, Json{{"ok", false}, {"error", got.errorId}, {"message", message}});
    }
    auto answer = decodeLoginReply(got.body);
    if (!answer || answer->sessionToken.empty())
        return reply(res, Json{{"ok", false}, {"message", "bad login response"}});
    {
        std::lock_guard lock(mu);
        token = answer->sessionToken;
        account = answer->account;
        cfg.SaveLogin = save;
        cfg.Login = save ? login : std::string();
        saveConfig();
    }
    OrderedJson worlds = nullptr;
    if (answer->worlds) {
        worlds = OrderedJson::array();
        for (const auto& w : *answer->worlds) worlds.push_back(w.toJSON());
    }
    // Members in byte order, like every table-built reply; worlds keep their record order.
    reply(res, OrderedJson{{"account", answer->account}, {"ok", true}, {"worlds", std::move(worlds)}});
}

}  // namespace vesk
