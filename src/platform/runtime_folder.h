#pragma once
// The user's runtime folder, for files meant for this user alone (POSIX).
#include <string>

namespace vesk {

// XDG_RUNTIME_DIR when it is this user's private folder: an absolute path to
// a real folder (not a link) that this user owns with mode 0700. Otherwise
// empty, and then nothing is written: a folder others may enter or replace is
// no place for a file the window's processes trust.
std::string privateRuntimeFolder();

}  // namespace vesk
