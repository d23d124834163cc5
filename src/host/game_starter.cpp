/*
 * Starts the game for the logged-in player in a chosen world. Each check returns early with its
 * reason, so the window is told to close only after the process has started.
 */
#include "host/game_starter.h"

#include "common/service_errors.h"
#include "host/game_start.h"
#include "host/reply_texts.h"

namespace vesk {

PlayOutcome GameStarter::play(std::uint32_t world) {
    const Config c = settings_.snapshot();
    const Session::Identity who = session_.get();
    PlayOutcome out;
    if (who.token.empty()) {
        out.errorId = kErrorWrongLogin;
        return out;
    }
    std::string exe = c.game;
    // With patching on, the patcher names the executable and the configured path is not used, even
    // when the patcher has none.
    if (c.patch) {
        exe = patcher_.executable();
        if (exe.empty()) {
            out.message = replyText::kClientNotUpdated;
            return out;
        }
    }
    const GameSession session{c.server, who.token, who.account, world};
    if (auto err = startDetached(exe, gameArguments(c.gameArgs, session))) {
        out.message = err->text();
        return out;
    }
    out.ok = true;
    // With a window the launcher closes itself; serve-only mode has none.
    window_.quitAfter(std::chrono::seconds(2));
    return out;
}

}  // namespace vesk
