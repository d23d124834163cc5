#pragma once
// Window mode: the launcher window on the main thread, with the page's close
// and minimize, and the raise a second launcher asks for, published to the
// launcher's window actions.
#include <string>

namespace vesk {

class WindowActions;

// Runs the launcher window on the calling (main) thread, publishing its close,
// minimize and raise to `actions`; returns the exit status.
int runWindow(WindowActions& actions, const std::string& pageAddress);

}  // namespace vesk
