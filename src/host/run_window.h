#pragma once
// Window mode: the launcher window on the main thread, with the page's close
// and minimize published to the launcher's window actions.
#include <string>

namespace vesk {

class WindowActions;

// Runs the launcher window on the calling (main) thread, publishing its close
// and minimize to `actions`; returns the exit status.
int runWindow(WindowActions& actions, const std::string& pageAddress);

}  // namespace vesk
