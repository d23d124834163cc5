/*
 * Wraps getenv and unsetenv, turning an unset variable's null into an empty string.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace vesk {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void removeEnvironmentValue(const char* name) { ::unsetenv(name); }

}  // namespace vesk
