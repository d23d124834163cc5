/*
 * Builds the log path below LOCALAPPDATA, or gives an empty string unless that value is absolute.
 */
#include "platform/log_folder.h"

#include "common/fs.h"
#include "platform/environment.h"

namespace vesk {

std::string logFolder() {
    const std::string local = environmentValue("LOCALAPPDATA");
    return isAbsolutePath(local) ? joinPath(local, "Vesk Quorvane\\logs") : std::string();
}

}  // namespace vesk
