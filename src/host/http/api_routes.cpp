#include "host/http/api_routes.h"

#include <limits>
#include <utility>

#include "common/log.h"
#include "host/client_check.h"
#include "host/http/reply.h"

namespace vesk {
namespace {

const Json kOk{{"ok", true}};

// The page's start-up state.
void apiState(Launcher& l, const httplib::Request&, httplib::Response& res) {
    // A launcher that just replaced itself proves here that its page and API work.
    l.selfUpdate().apiAnswered();
    const Config c = l.settings().snapshot();
    reply(res, Json{
                   {"server", c.server},
                   {"login", c.saveLogin ? c.login : std::string()},
                   {"save", c.saveLogin},
                   {"lang", c.lang},
                   {"version", kClientVersion},
                   {"test_login", l.testLogin()},
                   {"patch", c.patch},
               });
}

void apiLang(Launcher& l, const httplib::Request& req, httplib::Response& res) {
    std::string lang;
    if (!readJSON(req, [&](ObjectReader& r) { r.text("lang", lang); })) l.setLanguage(lang);
    reply(res, kOk);
}

// The launcher's own update, for the page's status line.
void apiSelfUpdate(Launcher& l, const httplib::Request&, httplib::Response& res) {
    reply(res, l.selfUpdate().status().toJSON());
}

// Where the log is, for the page to tell a player whose update failed.
void apiLog(Launcher&, const httplib::Request&, httplib::Response& res) {
    const std::string file = logFilePath();
    reply(res, file.empty() ? Json{{"ok", false}} : Json{{"file", file}, {"ok", true}});
}

void apiPing(Launcher& l, const httplib::Request&, httplib::Response& res) {
    const bool ok = l.login().ping();
    reply(res, Json{{"ok", ok}, {"server", l.settings().snapshot().server}});
}

void apiLogin(Launcher& l, const httplib::Request& req, httplib::Response& res) {
    LoginForm form;
    if (auto err = readJSON(req, [&](ObjectReader& r) {
            r.text("login", form.login).text("password", form.password).boolean("save", form.save);
        })) {
        return reply(res, Json{{"ok", false}, {"error", 0}, {"message", err->text()}});
    }
    LoginOutcome got = l.login().submit(form);
    if (!got.ok) {
        Json out{{"ok", false}};
        if (got.errorId) out["error"] = *got.errorId;
        if (got.network) out["net"] = true;
        if (got.message) out["message"] = *got.message;
        return reply(res, out);
    }
    OrderedJson worlds = nullptr;
    if (got.worlds) {
        worlds = OrderedJson::array();
        for (const auto& w : *got.worlds) worlds.push_back(w.toJSON());
    }
    // Members in byte order, like every table-built reply; worlds keep their record order.
    reply(res, OrderedJson{{"account", got.account}, {"ok", true}, {"worlds", std::move(worlds)}});
}

// Patching off: confirms the game executable and lists the client's files.
void apiCheck(Launcher& l, const httplib::Request&, httplib::Response& res) {
    const ClientCheck got = checkClient(l.settings().snapshot());
    if (!got.ok) return reply(res, Json{{"ok", false}, {"message", got.message}});
    OrderedJson files = OrderedJson::array();
    for (const auto& f : got.found.files) files.push_back(OrderedJson{{"name", f.name}, {"size", f.size}});
    reply(res, OrderedJson{{"files", std::move(files)}, {"ok", true}, {"total", got.found.total}});
}

void apiUpdate(Launcher& l, const httplib::Request&, httplib::Response& res) {
    l.startUpdate(false);
    reply(res, kOk);
}

void apiRepair(Launcher& l, const httplib::Request&, httplib::Response& res) {
    l.startUpdate(true);
    reply(res, kOk);
}

void apiProgress(Launcher& l, const httplib::Request&, httplib::Response& res) {
    reply(res, l.patcher().get().toJSON());
}

// Answers once the run has stopped, so the next poll already reads "paused".
void apiPause(Launcher& l, const httplib::Request&, httplib::Response& res) {
    l.patcher().pause();
    reply(res, kOk);
}

// {"limit": bytes per second, 0 for none} sets and saves the cap; a request
// without it only reads the cap. The reply names the cap in force.
void apiLimit(Launcher& l, const httplib::Request& req, httplib::Response& res) {
    constexpr auto kUnset = std::numeric_limits<std::int64_t>::min();
    std::int64_t limit = kUnset;
    Status err;
    if (!req.body.empty()) err = readJSON(req, [&](ObjectReader& r) { r.i64("limit", limit); });
    if (err || (limit != kUnset && limit < 0)) {
        reply(res, Json{{"ok", false},
                        {"limit", l.settings().snapshot().downloadLimit},
                        {"message", "limit: a whole number of bytes per second, 0 for none"}});
        return;
    }
    if (limit != kUnset) l.setDownloadLimit(limit);
    reply(res, Json{{"ok", true}, {"limit", l.settings().snapshot().downloadLimit}});
}

// Hands the session to the game on its command line.
void apiPlay(Launcher& l, const httplib::Request& req, httplib::Response& res) {
    std::uint32_t world = 0;
    // Anything but a whole number from 0 to 4294967295 is world 0.
    if (readJSON(req, [&](ObjectReader& r) { r.u32("world", world); })) world = 0;
    const PlayOutcome got = l.game().play(world);
    if (got.errorId) return reply(res, Json{{"ok", false}, {"error", *got.errorId}});
    if (!got.ok) return reply(res, Json{{"ok", false}, {"message", got.message}});
    reply(res, kOk);
}

// The page's own close and minimize buttons, and a second launcher on the same
// game folder asking this one's window forward.
void apiWindow(Launcher& l, const httplib::Request& req, httplib::Response& res) {
    std::string action;
    (void)readJSON(req, [&](ObjectReader& r) { r.text("action", action); });
    reply(res, kOk);
    if (action == "close") l.close();
    else if (action == "minimize") l.window().minimize();
    else if (action == "raise") l.window().raise();
}

}  // namespace

ApiRoute findApiRoute(std::string_view path) {
    static const std::pair<std::string_view, ApiRoute> routes[] = {
        {"/api/state", apiState},
        {"/api/ping", apiPing},
        {"/api/login", apiLogin},
        {"/api/check", apiCheck},
        {"/api/update", apiUpdate},
        {"/api/progress", apiProgress},
        {"/api/play", apiPlay},
        {"/api/lang", apiLang},
        {"/api/window", apiWindow},
        {"/api/pause", apiPause},
        {"/api/repair", apiRepair},
        {"/api/limit", apiLimit},
        {"/api/self-update", apiSelfUpdate},
        {"/api/log", apiLog},
    };
    for (auto [p, route] : routes)
        if (p == path) return route;
    return nullptr;
}

}  // namespace vesk
