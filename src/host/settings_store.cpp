/*
 * Holds the settings in memory with their file behind them. Readers get copies, while load and
 * update change the settings and write through save. One mutex covers both the memory and the file
 * write, so two saves cannot overtake each other.
 */
#include "host/settings_store.h"

#include "common/fs.h"
#include "common/log.h"

namespace vesk {

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

void SettingsStore::load() {
    std::lock_guard lock(mu_);
    config_ = Config{};
    auto text = readFile(path_);
    if (!text) {
        save();
        return;
    }
    decodeConfig(*text, config_);
}

Config SettingsStore::snapshot() const {
    std::lock_guard lock(mu_);
    return config_;
}

// `change` runs with mu_ held and the mutex is not recursive, so it must not call back into this
// store.
void SettingsStore::update(const std::function<void(Config&)>& change) {
    std::lock_guard lock(mu_);
    change(config_);
    save();
}

std::string SettingsStore::gameDir() const {
    std::lock_guard lock(mu_);
    // Beside launcher.json: the executable's folder, or the per-user folder of
    // an installed copy.
    return config_.gameDir.empty() ? joinPath(folderOf(path_), "game") : config_.gameDir;
}

void SettingsStore::save() {
    if (auto err = replaceFile(path_, encodeConfig(config_))) logLine(wrap("cannot save the settings", *err).text());
}

}  // namespace vesk
