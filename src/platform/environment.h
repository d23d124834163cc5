#pragma once
// The process environment, in UTF-8 whatever the system's own encoding.
#include <string>

namespace vesk {

// The value of the environment variable `name`; empty when it is unset.
std::string environmentValue(const char* name);
// Removes `name` from this process's environment, so that nothing it starts
// from now on inherits it.
void removeEnvironmentValue(const char* name);

}  // namespace vesk
