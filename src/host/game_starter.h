#pragma once
// Play: the game executable (the patched client's, or "game" when patching is
// off) is started with the session on its command line; with a window, the
// launcher closes itself two seconds later.
#include <cstdint>
#include <optional>
#include <string>

#include "host/session.h"
#include "host/settings_store.h"
#include "host/window_actions.h"
#include "update/run/updater.h"

namespace vesk {

struct PlayOutcome {
    bool ok = false;
    std::optional<std::int64_t> errorId;  // a service error id: not logged in
    std::string message;                  // why the game did not start
};

class GameStarter {
public:
    GameStarter(SettingsStore& settings, Session& session, Updater& patcher, WindowActions& window)
        : settings_(settings), session_(session), patcher_(patcher), window_(window) {}

    PlayOutcome play(std::uint32_t world);

private:
    SettingsStore& settings_;
    Session& session_;
    Updater& patcher_;
    WindowActions& window_;
};

}  // namespace vesk
