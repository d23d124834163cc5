#include "host/config.h"

#include "common/json.h"

namespace vesk {

std::string encodeConfig(const Config& cfg) {
    auto text = [](const std::string& s) { return quoteJSON(s); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string args;
    if (!cfg.GameArgs) {
        args = "null";
    } else if (cfg.GameArgs->empty()) {
        args = "[]";
    } else {
        args = "[\n";
        for (size_t i = 0; i < cfg.GameArgs->size(); ++i)
            args += "    " + text((*cfg.GameArgs)[i]) + (i + 1 < cfg.GameArgs->size() ? ",\n" : "\n");
        args += "  ]";
    }
    return "{\n"
           "  \"server\": " +
           text(cfg.Server) + ",\n" + "  \"patch\": " + flag(cfg.Patch) + ",\n" +
           "  \"game_dir\": " + text(cfg.GameDir) + ",\n" + "  \"game\": " + text(cfg.Game) + ",\n" +
           "  \"game_args\": " + args + ",\n" + "  \"save_login\": " + flag(cfg.SaveLogin) + ",\n" +
           "  \"login\": " + text(cfg.Login) + ",\n" + "  \"lang\": " + text(cfg.Lang) +
           (cfg.DownloadLimit > 0 ? ",\n  \"download_limit\": " + std::to_string(cfg.DownloadLimit) : "") + "\n" + "}";
}

void decodeConfig(std::string_view text, Config& cfg) {
    auto value = decodeWholeText(text);
    if (!value) return;  // not one well-formed value: every default stays
    ObjectReader(*value)
        .text("server", cfg.Server)
        .boolean("patch", cfg.Patch)
        .text("game_dir", cfg.GameDir)
        .text("game", cfg.Game)
        .textList("game_args", cfg.GameArgs)
        .boolean("save_login", cfg.SaveLogin)
        .text("login", cfg.Login)
        .text("lang", cfg.Lang)
        .i64("download_limit", cfg.DownloadLimit);
}

}  // namespace vesk
