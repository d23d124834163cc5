// The host's own routes: the page's start-up state and the language switch.
#include "host/api.h"
#include "host/launcher.h"

namespace vesk {

void launcher::apiState(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    reply(res, Json{
                   {"server", cfg.Server},
                   {"login", cfg.SaveLogin ? cfg.Login : std::string()},
                   {"save", cfg.SaveLogin},
                   {"lang", cfg.Lang},
                   {"version", kClientVersion},
                   {"test_login", testLogin},
                   {"patch", cfg.Patch},
               });
}

void launcher::apiLang(const httplib::Request& req, httplib::Response& res) {
    std::string lang;
    auto err = readJSON(req, [&](ObjectReader& r) { r.text("lang", lang); });
    if (!err && (lang == "rus" || lang == "en")) {
        std::lock_guard lock(mu);
        cfg.Lang = lang;
        saveConfig();
    }
    reply(res, Json{{"ok", true}});
}

}  // namespace vesk
