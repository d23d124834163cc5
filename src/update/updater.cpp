#include "update/updater.h"

namespace vesk {

void updater::stop() {
    std::lock_guard lock(mu);
    if (cancel) cancel();
}

}  // namespace vesk
