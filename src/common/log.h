#pragma once
// Log lines on standard error, each with the local date and time in front
// ("2006/01/02 15:04:05 message"), and, once a log file is kept, the same
// lines in it as they happen. A URL's user name and password never reach
// either.
#include <string>
#include <string_view>

#include "common/error.h"

namespace vesk {

void logLine(std::string_view message);

// From now on every line also goes to `folder`/launcher.log (see log_file.h).
Status keepLogFile(const std::string& folder);
// A dated line for the log file alone: what standard error never carried,
// such as the start-up line for a support desk.
void logToFile(std::string_view message);
// The file the lines go to; empty while none is kept.
std::string logFilePath();

}  // namespace vesk
