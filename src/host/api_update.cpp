// The patcher's routes: start a run (or a repair), the progress the page
// polls, and the player's pause and download cap.
#include <limits>

#include "host/api.h"
#include "host/launcher.h"

namespace vesk {

void launcher::startUpdate(bool repair) {
    std::string server;
    {
        std::lock_guard lock(mu);
        server = cfg.Server;
    }
    upd.start(server, gameDir(), repair);
}

void launcher::apiUpdate(const httplib::Request&, httplib::Response& res) {
    startUpdate(false);
    reply(res, Json{{"ok", true}});
}

void launcher::apiRepair(const httplib::Request&, httplib::Response& res) {
    startUpdate(true);
    reply(res, Json{{"ok", true}});
}

void launcher::apiProgress(const httplib::Request&, httplib::Response& res) { reply(res, upd.get().toJSON()); }

// Answers once the run has stopped, so the next poll already reads "paused".
void launcher::apiPause(const httplib::Request&, httplib::Response& res) {
    upd.pause();
    reply(res, Json{{"ok", true}});
}

// {"limit": bytes per second, 0 for none} sets and saves the cap; a request
// without it only reads the cap. The reply names the cap in force.
void launcher::apiLimit(const httplib::Request& req, httplib::Response& res) {
    constexpr auto kUnset = std::numeric_limits<std::int64_t>::min();
    std::int64_t limit = kUnset;
    Status err;
    if (!req.body.empty()) err = readJSON(req, [&](ObjectReader& r) { r.i64("limit", limit); });
    std::lock_guard lock(mu);
    if (err || (limit != kUnset && limit < 0)) {
        reply(res, Json{{"ok", false},
                        {"limit", cfg.DownloadLimit},
                        {"message", "limit: a whole number of bytes per second, 0 for none"}});
        return;
    }
    if (limit != kUnset && limit != cfg.DownloadLimit) {
        cfg.DownloadLimit = limit;
        upd.bandwidth.setRate(limit);
        saveConfig();
    }
    reply(res, Json{{"ok", true}, {"limit", cfg.DownloadLimit}});
}

}  // namespace vesk
