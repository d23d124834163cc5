// The patcher's routes: start a run, and the progress the page polls.
#include "host/api.h"
#include "host/launcher.h"

namespace vesk {

void launcher::apiUpdate(const httplib::Request&, httplib::Response& res) {
    std::string server;
    {
        std::lock_guard lock(mu);
        server = cfg.Server;
    }
    upd.start(server, gameDir());
    reply(res, Json{{"ok", true}});
}

void launcher::apiProgress(const httplib::Request&, httplib::Response& res) { reply(res, upd.get().toJSON()); }

}  // namespace vesk
