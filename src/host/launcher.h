#pragma once
// The one host object, shared by every request handler and the window.
#include <atomic>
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
};

}  // namespace vesk
