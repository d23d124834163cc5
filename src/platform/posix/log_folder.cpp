#include "platform/log_folder.h"

#include "common/fs.h"
#include "platform/environment.h"

namespace vesk {

std::string logFolder() {
    // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
    std::string state = environmentValue("XDG_STATE_HOME");
    if (!isAbsolutePath(state)) {
        const std::string home = environmentValue("HOME");
        if (!isAbsolutePath(home)) return {};
        state = joinPath(home, ".local/state");
    }
    return joinPath(state, "vesk-quorvane/logs");
}

}  // namespace vesk
