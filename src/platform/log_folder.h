#pragma once
// Where the launcher keeps its logs and crash reports: the user's own data,
// never the program's folder, which an update replaces (%LOCALAPPDATA%\Vesk
// Quorvane\logs on Windows; the XDG state folder, vesk-quorvane/logs, here).
#include <string>

namespace vesk {

// Empty when the environment names no such folder.
std::string logFolder();

}  // namespace vesk
