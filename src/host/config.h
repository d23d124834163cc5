#pragma once
// The launcher's settings record, which is also the content of launcher.json,
// with the file's exact written form and its decoding rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr const char* kClientVersion = "vesk-launcher/1";
inline constexpr const char* kDefaultServer = "127.0.0.1:8080";

struct Config {
    std::string server = kDefaultServer;
    bool patch = true;
    std::string gameDir;
    std::string game;
    std::optional<std::vector<std::string>> gameArgs;
    bool saveLogin = false;
    std::string login;
    std::string lang = "rus";
    // The player's download cap in bytes per second; 0: none. Written to the
    // file only when set, so the file of a player who never sets one keeps
    // its eight members.
    std::int64_t downloadLimit = 0;
    // The channel (realm, test server, region) whose manifests this launcher
    // takes; empty: the default one. Written only when set, like the cap.
    std::string channel;
};

std::string encodeConfig(const Config& cfg);
// Fills `cfg` from the file's text; a text that is not one well-formed JSON
// value leaves every member as it was.
void decodeConfig(std::string_view text, Config& cfg);

}  // namespace vesk
