/*
 * Joins uname's system name, release and machine with spaces, or returns a fixed text on failure.
 */
#include "platform/system_name.h"

#include <sys/utsname.h>

namespace vesk {

std::string systemName() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown system";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

}  // namespace vesk
