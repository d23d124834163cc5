// vesk-quorvane.exe, the program the Start menu and desktop shortcuts start.
// A self-update replaces vesk-launcher.exe beside it and never this one, so
// the path the shortcuts name always holds a program. It starts the launcher
// with its own arguments; when a kill cut a swap between its two renames, it
// first puts the previous build back, under the lock the swap holds.
#include <windows.h>

#include "common/fs.h"
#include "host/self_update_files.h"
#include "platform/process.h"
#include "platform/successor.h"
#include "platform/windows/wide.h"

int main(int argc, char** argv) {
    using namespace vesk;
    const SelfUpdateFiles files{joinPath(folderOf(executablePath()), "vesk-launcher.exe")};
    Status err;
    if (!statPath(files.exe)) {
        // A swap under way holds the lock for seconds; one a kill cut holds it no more.
        auto lock = files.takeLock(std::chrono::minutes(2), [] {});
        if (!lock) err = lock.error();
        else if (*lock) err = files.putBackMissing();
    }
    if (!err) {
        auto started = Successor::start(files.exe, commandLineArguments(argc, argv), "", "");
        if (started) return 0;
        err = started.error();
    }
    const std::string text = err->text() + "\n\nInstall Vesk Quorvane again to repair the launcher.";
    MessageBoxW(nullptr, widen(text).c_str(), L"Vesk Quorvane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return 1;
}
