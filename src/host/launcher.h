#pragma once
// The launcher host: it owns the settings, the session, the account client,
// the patcher and the window actions, and gives the operations that need more
// than one of them. Nothing here knows about HTTP (see host/http).
#include <cstdint>
#include <string>

#include "host/account_client.h"
#include "host/game_starter.h"
#include "host/login.h"
#include "host/self_update.h"
#include "host/session.h"
#include "host/settings_store.h"
#include "host/window_actions.h"
#include "update/run/updater.h"

namespace vesk {

class Launcher {
public:
    // Settings from `configPath` (launcher.json; the defaults are written
    // there when it cannot be read). `testLogin`: "login:password" for the
    // page to submit by itself.
    explicit Launcher(std::string configPath, std::string testLogin = {});
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    SettingsStore& settings() { return settings_; }
    const SettingsStore& settings() const { return settings_; }
    Session& session() { return session_; }
    AccountClient& accounts() { return accounts_; }
    Updater& patcher() { return patcher_; }
    WindowActions& window() { return window_; }
    Login& login() { return login_; }
    GameStarter& game() { return game_; }
    SelfUpdate& selfUpdate() { return selfUpdate_; }
    const std::string& testLogin() const { return testLogin_; }

    // Starts a patch run into the game folder at the configured server; a
    // repair hashes every file again.
    void startUpdate(bool repair);
    // "rus" or "en" becomes the page language and is saved; anything else is ignored.
    void setLanguage(const std::string& lang);
    // Sets the download cap (bytes per second, 0 for none), saving it when it changed.
    void setDownloadLimit(std::int64_t limit);
    // Stops a run in progress, then closes the window.
    void close();

private:
    const std::string testLogin_;
    SettingsStore settings_;
    Session session_;
    AccountClient accounts_;
    Updater patcher_;
    WindowActions window_;
    Login login_{accounts_, settings_, session_};
    GameStarter game_{settings_, session_, patcher_, window_};
    SelfUpdate selfUpdate_;
};

}  // namespace vesk
