// A test program, never shipped: it starts the run's log and arms the crash
// reports exactly as the launcher does, then crashes, so that tests see the
// report a crash leaves and what the next start of the launcher says. The
// launcher itself carries no way to crash on purpose.
#include "host/run_log.h"

int main() {
    vesk::startRunLog("crash-test", "launcher.json", "game");
    // Volatile both ways: the compiler can neither see it is null nor drop the write.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
