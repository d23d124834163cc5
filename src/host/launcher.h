#pragma once
// The one host object, shared by every request handler and the window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "common/http_client.h"
#include "update/updater.h"

namespace vesk {

inline constexpr const char* kClientVersion = "vesk-launcher/1";
inline constexpr const char* kDefaultServer = "127.0.0.1:8080";

// The configuration record, also the content of launcher.json.
struct Config {
    std::string Server = kDefaultServer;
    bool Patch = true;
    std::string GameDir;
    std::string Game;
    std::optional<std::vector<std::string>> GameArgs;
    bool SaveLogin = false;
    std::string Login;
    std::string Lang = "rus";
    // The player's download cap in bytes per second; 0: none. Written to the
    // file only when set, so the file of a player who never sets one keeps
    // its eight members.
    std::int64_t DownloadLimit = 0;
};

// launcher.json in its exact written form, and its decoding rules.
std::string encodeConfig(const Config& cfg);
void decodeConfig(std::string_view text, Config& cfg);

using Action = std::function<void()>;

struct RpcResult;  // host/account.h

struct launcher {
    std::mutex mu;
    std::string cfgPath;
    Config cfg;
    std::string token;
    std::string account;
    HttpClient http{HttpClientOptions{.totalTimeout = std::chrono::seconds(8), .acceptGzip = true}};
    std::string testLogin;
    updater upd;
    std::string exeDir;
    // Set once by the window before the page loads; read without the lock.
    std::atomic<std::shared_ptr<const Action>> quit;
    std::atomic<std::shared_ptr<const Action>> minimize;

    void loadConfig();
    void saveConfig();
    std::string gameDir();

    // One unary call of the account service (host/account.h).
    RpcResult connect(std::string_view method, const Json& message, const std::string& token);

    // API handlers, one per route.
    void apiState(const httplib::Request& req, httplib::Response& res);
    void apiLang(const httplib::Request& req, httplib::Response& res);
    void apiPing(const httplib::Request& req, httplib::Response& res);
    void apiLogin(const httplib::Request& req, httplib::Response& res);
    void apiCheck(const httplib::Request& req, httplib::Response& res);
    void apiUpdate(const httplib::Request& req, httplib::Response& res);
    void apiProgress(const httplib::Request& req, httplib::Response& res);
    void apiPlay(const httplib::Request& req, httplib::Response& res);
    void apiWindow(const httplib::Request& req, httplib::Response& res);
    // The player's control of the update: pause, repair, download cap.
    void apiPause(const httplib::Request& req, httplib::Response& res);
    void apiRepair(const httplib::Request& req, httplib::Response& res);
    void apiLimit(const httplib::Request& req, httplib::Response& res);

private:
    void startUpdate(bool repair);
};

}  // namespace vesk
