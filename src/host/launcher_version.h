#pragma once
// The launcher's own version (packaging/VERSION), compared with the builds the
// patch server offers. Each launcher executable links the one it was built
// with; its bytes also carry it as "vesk-launcher-version:V" for the
// publishing tool, which reads it without running the program.
#include <string_view>

namespace vesk {
std::string_view launcherVersion();
}
