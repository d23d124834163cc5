/*
 * Sets up what a run leaves behind: the log file first, then crash reports, the start-up line and
 * word of the last crash. Either early return skips all later steps, so without a log file no
 * crash reports are armed here and a crash marker stays for a later run.
 */
#include "host/run_log.h"

#include "common/fs.h"
#include "common/log.h"
#include "platform/crash_report.h"
#include "platform/log_folder.h"
#include "platform/system_name.h"

namespace vesk {

void startRunLog(std::string_view version, const std::string& settingsFile, const std::string& gameDir) {
    const std::string folder = logFolder();
    if (folder.empty()) {
        logLine("no log file: the environment names no folder for the user's data; lines go to standard error only");
        return;
    }
    if (auto err = keepLogFile(folder)) {
        logLine(err->text() + "; lines go to standard error only");
        return;
    }
    armCrashReports(folder, logFilePath());
    logToFile("vesk-launcher " + std::string(version) + " starts on " + systemName() + "; settings " + settingsFile +
              "; game folder " + gameDir);
    // Said once: the note goes as it is read.
    const std::string marker = joinPath(folder, kLastCrashFile);
    if (auto report = readFile(marker)) {
        removeFile(marker);
        // Only the marker's first line is logged; without a newline find gives npos and substr
        // takes the whole text.
        logLine("the last run of the launcher crashed; its report: " + report->substr(0, report->find('\n')));
    }
}

}  // namespace vesk
