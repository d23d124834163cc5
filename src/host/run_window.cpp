// The launcher window in window mode, and /api/window through which the
// page's own close and minimize buttons reach it.
#include <thread>

#include "common/log.h"
#include "host/api.h"
#include "host/launcher.h"
#include "host/window.h"

namespace vesk {
namespace {

// Window actions run on tasks of their own so a request never waits on the window.
void startTask(const std::shared_ptr<const Action>& action) {
    if (action) std::thread([action] { (*action)(); }).detach();
}

}  // namespace

int runWindow(launcher& l, const std::string& pageAddress) {
    auto created = createWindow(WindowOptions{});
    if (!created) {
        logLine(wrap("cannot open the launcher window", created.error()).text());
        return 2;
    }
    // Shared with the actions, which stay in the launcher after the loop ends;
    // a late dispatch then finds a live (if closed) host and never runs.
    std::shared_ptr<WindowHost> host = std::move(*created);

    // Published before the page loads, so every request of the page finds them.
    l.quit.store(std::make_shared<const Action>([host] { host->dispatch([h = host.get()] { h->terminate(); }); }));
    l.minimize.store(std::make_shared<const Action>([host] { host->dispatch([h = host.get()] { h->minimize(); }); }));

    host->navigate(pageAddress);
    host->run();
    host->destroy();
    return 0;
}

void launcher::apiWindow(const httplib::Request& req, httplib::Response& res) {
    std::string action;
    (void)readJSON(req, [&](ObjectReader& r) { r.text("action", action); });
    reply(res, Json{{"ok", true}});
    if (action == "close") {
        upd.stop();
        startTask(quit.load());
    } else if (action == "minimize") {
        startTask(minimize.load());
    }
}

}  // namespace vesk
