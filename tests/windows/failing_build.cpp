// A launcher build that fails its trial after a self-update, for the tests: it
// carries the version tag the publishing tool reads and, whatever its
// arguments, ends at once (VESK_BUILD_ENDS_AT_ONCE) or never answers.
#include <windows.h>

namespace {
[[gnu::used]] const char kTag[] = "vesk-launcher-version:" VESK_BUILD_VERSION;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
#ifdef VESK_BUILD_ENDS_AT_ONCE
    return 3;
#else
    Sleep(INFINITE);
    return 0;
#endif
}
