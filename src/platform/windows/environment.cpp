// The wide environment: getenv would give the values in the ANSI code page,
// which cannot hold every folder name a player may have.
#include "platform/environment.h"

#include <cstdlib>

#include "platform/windows/wide.h"

namespace vesk {

std::string environmentValue(const char* name) {
    const wchar_t* value = _wgetenv(widen(name).c_str());
    return value ? narrow(value) : "";
}

// The C runtime's copy and the process's own block both: children get the latter.
void removeEnvironmentValue(const char* name) { _wputenv_s(widen(name).c_str(), L""); }

}  // namespace vesk
