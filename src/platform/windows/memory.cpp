// The Windows side of platform/memory.h: large pages there need a privilege
// that players' accounts do not hold, so the hint is not passed on.
#include "platform/memory.h"

namespace vesk {

void adviseLargePages(void*, size_t) {}

}  // namespace vesk
