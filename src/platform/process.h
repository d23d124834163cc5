#pragma once
// The running process and the programs it starts, as each system does them.
#include <string>
#include <vector>

#include "common/error.h"

namespace vesk {

// The command line's arguments after the program name, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The full path of the running executable; empty when the system cannot say.
std::string executablePath();

// Takes the system's requests to end the process (SIGINT and SIGTERM here,
// Ctrl+C and close on Windows) away from their default action; call before
// any thread starts, so every thread inherits it.
void holdEndRequests();
// Waits for one of those requests.
void waitForEndRequest();
// Makes such a request from inside, ending the wait above.
void requestEnd();

// Starts `exe` with `args` in the executable's folder, with no console, no
// standard streams and none of the launcher's handles, and returns without
// waiting (a thread reaps it where the system needs that). A relative `exe` counts from the
// current folder. Error: "start PATH: reason".
Status startDetached(const std::string& exe, const std::vector<std::string>& args);

}  // namespace vesk
