#pragma once
// What a run leaves for the player and a support desk: the log file in the
// user's log folder, crash reports, the start-up line, and once the report of
// the last run's crash.
#include <string>
#include <string_view>

namespace vesk {

// Keeps the log file and arms the crash reports, then writes the start-up
// line (version, system, settings file, game folder) and, when the last run
// crashed, where its report is. Without a log folder lines go to standard
// error alone, as before.
void startRunLog(std::string_view version, const std::string& settingsFile, const std::string& gameDir);

}  // namespace vesk
