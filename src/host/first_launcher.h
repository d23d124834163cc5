#pragma once
// The launcher holding a game folder's lock leaves its page address beside the
// lock, so that a second one started on the same folder (a double click on the
// shortcut) can bring the first one's window forward before it ends.
#include <string>

namespace vesk {

// Records `pageAddress` for later launchers; a failure only costs the raise.
void recordPageAddress(const std::string& gameDir, const std::string& pageAddress);

// Asks the window of the launcher that recorded its address forward; false
// when there was nothing to ask or it did not answer.
bool raiseFirstLauncher(const std::string& gameDir);

}  // namespace vesk
