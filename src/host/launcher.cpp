/*
 * Carries out the operations that span the settings, the patcher and the window.
 */
#include "host/launcher.h"

namespace vesk {

Launcher::Launcher(std::string configPath, std::string testLogin)
    : testLogin_(std::move(testLogin)), settings_(std::move(configPath)) {
    settings_.load();
    // Must follow load(), or the saved cap would not reach the patcher.
    patcher_.setBandwidth(settings_.snapshot().downloadLimit);
}

void Launcher::startUpdate(bool repair) { patcher_.start(settings_.snapshot().server, settings_.gameDir(), repair); }

void Launcher::setLanguage(const std::string& lang) {
    if (lang != "rus" && lang != "en") return;
    settings_.update([&](Config& c) { c.lang = lang; });
}

void Launcher::setDownloadLimit(std::int64_t limit) {
    // An unchanged limit neither rewrites the settings nor touches the patcher.
    if (limit == settings_.snapshot().downloadLimit) return;
    settings_.update([&](Config& c) { c.downloadLimit = limit; });
    patcher_.setBandwidth(limit);
}

void Launcher::close() {
    patcher_.stop();
    window_.quit();
}

}  // namespace vesk
