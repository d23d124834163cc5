#pragma once
// Hints to the system about how the process uses its memory.
#include <cstddef>

namespace vesk {

// The buffer [p, p + n), about to be filled, is better backed by large pages
// where the system offers them: the megabytes of a large client's manifest and
// digest cache then fault in 2 MiB at a time instead of 4 KiB, which on a
// virtual machine costs more than reading them. Only whole large pages inside
// the buffer are asked for, so a small buffer is left alone. A hint: nothing
// else changes whether it is taken or not.
void adviseLargePages(void* p, size_t n);

}  // namespace vesk
