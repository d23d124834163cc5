/*
 * Turns the settings record into JSON text by hand and reads such text back. Writing by hand fixes
 * the member order, the indentation and which members are left out. The two functions share no
 * table of names, so a member added to one has to be added to the other under the same key.
 */
#include "host/config.h"

#include "common/json.h"

namespace vesk {

std::string encodeConfig(const Config& cfg) {
    auto text = [](const std::string& s) { return quoteJSON(s); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string args;
    // An unset list and an empty one stay apart in the file: null against [].
    if (!cfg.gameArgs) {
        args = "null";
    } else if (cfg.gameArgs->empty()) {
        args = "[]";
    } else {
        args = "[\n";
        for (size_t i = 0; i < cfg.gameArgs->size(); ++i)
            args += "    " + text((*cfg.gameArgs)[i]) + (i + 1 < cfg.gameArgs->size() ? ",\n" : "\n");
        args += "  ]";
    }
    // The two optional members carry their comma in front, so leaving them out leaves no stray
    // comma after lang.
    return "{\n"
           "  \"server\": " +
           text(cfg.server) + ",\n" + "  \"patch\": " + flag(cfg.patch) + ",\n" +
           "  \"game_dir\": " + text(cfg.gameDir) + ",\n" + "  \"game\": " + text(cfg.game) + ",\n" +
           "  \"game_args\": " + args + ",\n" + "  \"save_login\": " + flag(cfg.saveLogin) + ",\n" +
           "  \"login\": " + text(cfg.login) + ",\n" + "  \"lang\": " + text(cfg.lang) +
           (cfg.downloadLimit > 0 ? ",\n  \"download_limit\": " + std::to_string(cfg.downloadLimit) : "") +
           (cfg.channel.empty() ? "" : ",\n  \"channel\": " + text(cfg.channel)) + "\n" + "}";
}

void decodeConfig(std::string_view text, Config& cfg) {
    auto value = decodeWholeText(text);
    if (!value) return;  // not one well-formed value: every default stays
    ObjectReader(*value)
        .text("server", cfg.server)
        .boolean("patch", cfg.patch)
        .text("game_dir", cfg.gameDir)
        .text("game", cfg.game)
        .textList("game_args", cfg.gameArgs)
        .boolean("save_login", cfg.saveLogin)
        .text("login", cfg.login)
        .text("lang", cfg.lang)
        .i64("download_limit", cfg.downloadLimit)
        .text("channel", cfg.channel);
}

}  // namespace vesk
