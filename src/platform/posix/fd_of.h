#pragma once
// The POSIX descriptor a UniqueFd holds.
#include "common/fs.h"

namespace vesk {

inline int fdOf(const UniqueFd& file) { return static_cast<int>(file.get()); }

}  // namespace vesk
