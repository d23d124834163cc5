// The launcher window in window mode, and the actions through which the
// page's own close and minimize buttons reach it.
#include "common/log.h"
#include "host/run_window.h"
#include "platform/window.h"
#include "host/window_actions.h"

namespace vesk {

int runWindow(WindowActions& actions, const std::string& pageAddress) {
    auto created = createWindow(WindowOptions{});
    if (!created) {
        // Logged before anything waits on the player: a message box nobody
        // answers must not keep the reason from the log.
        logLine(created.error().text());
        showStartFailure(created.error().text());
        return 2;
    }
    // Shared with the actions, which stay in the launcher after the loop ends;
    // a late dispatch then finds a live (if closed) host and never runs.
    std::shared_ptr<WindowHost> host = std::move(*created);

    // Published before the page loads, so every request of the page finds them.
    actions.publish([host] { host->dispatch([h = host.get()] { h->terminate(); }); },
                    [host] { host->dispatch([h = host.get()] { h->minimize(); }); },
                    [host] { host->dispatch([h = host.get()] { h->raise(); }); });

    host->navigate(pageAddress);
    host->run();
    host->destroy();
    return 0;
}

}  // namespace vesk
