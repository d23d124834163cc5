#pragma once
// Crash reports, kept on the player's machine and never sent anywhere.
#include <string>

namespace vesk {

// Written by a crash into the log folder: the path of its report, for the
// next start to point at.
inline constexpr char kLastCrashFile[] = "last-crash.txt";

// From now on a crash of this process leaves a report. Here a fatal signal
// appends to `logFile` a dated line naming the signal, then a backtrace; the
// log is the report. On Windows an unhandled exception writes a minidump,
// crash-<date>-<time>-<process id>.dmp, into `folder` (the newest few are
// kept) and a line naming it to `logFile`. Either way `folder`/last-crash.txt
// then names the report.
void armCrashReports(const std::string& folder, const std::string& logFile);

}  // namespace vesk
