// Process entry: command line, configuration, listener, then the window or,
// with -serve, the page and API alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/fs.h"
#include "common/log.h"
#include "host/http/api_server.h"
#include "host/first_launcher.h"
#include "host/flags.h"
#include "host/game_folder_lock.h"
#include "host/launcher.h"
#include "host/manifest_key.h"
#include "host/run_window.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/window.h"

int main(int argc, char** argv) {
    using namespace vesk;
    const std::string program = argc > 0 ? argv[0] : "vesk-launcher";
    auto outcome = parseFlags(commandLineArguments(argc, argv));
    if (std::holds_alternative<HelpRequested>(outcome)) {
        std::cerr << usageText(program);
        return 0;
    }
    if (auto* bad = std::get_if<BadCommandLine>(&outcome)) {
        std::cerr << bad->reason << "\n" << usageText(program);
        return 2;
    }
    const Flags flags = std::get<Flags>(outcome);
    if (flags.serve.empty()) prepareWindowFonts();
    // Serve mode ends on an end request (Ctrl+C, termination), taken here so
    // the launcher can end its download and connections first.
    if (!flags.serve.empty()) holdEndRequests();

    const std::string exe = executablePath();
    const std::string exeDir = exe.empty() ? "." : folderOf(exe);
    // An installed copy sits in a read-only system folder; its starter hands
    // over a per-user folder for launcher.json and the default game folder.
    const std::string home = environmentValue("VESK_LAUNCHER_HOME");
    const std::string settingsDir = home.empty() ? exeDir : home;
    Launcher launcher(joinPath(settingsDir, "launcher.json"), flags.testLogin);
    launcher.patcher().setManifestKey(manifestKey(exeDir), joinPath(settingsDir, "trust.json"));

    // Two launchers on one game folder would write the same partial files. One
    // started by a self-update waits a little for the one it replaces to go.
    const std::string gameDir = launcher.settings().gameDir();
    const auto lockWait = std::getenv("VESK_LAUNCHER_UPDATE") ? std::chrono::seconds(10) : std::chrono::seconds(0);
    auto lock = GameFolderLock::take(gameDir, lockWait);
    if (!lock) {
        logLine(wrap("cannot lock the game folder; going on without the lock", lock.error()).text());
    } else if (!*lock) {
        if (!flags.serve.empty()) {
            logLine("another launcher is using the game folder " + gameDir +
                    "; stop it first, or give this one another \"game_dir\" in launcher.json");
            return 1;
        }
        raiseFirstLauncher(gameDir);
        logLine("another launcher is already open on the game folder " + gameDir + "; this one ends");
        return 0;
    }

    ApiServer server(launcher);
    if (auto err = server.listen(flags.serve.empty() ? "127.0.0.1:0" : flags.serve)) {
        logLine(err->text());
        return 1;
    }
    server.start();
    if (lock && *lock) recordPageAddress(gameDir, server.pageAddress());

    int status = 0;
    if (!flags.serve.empty()) {
        logLine("UI: " + server.pageAddress());
        waitForEndRequest();
    } else {
        status = runWindow(launcher.window(), server.pageAddress());
    }
    // However the launcher ends, a download in progress ends cleanly first, so
    // the chunks in flight keep what they received for the next start.
    launcher.patcher().halt(std::chrono::seconds(3));
    server.stop();
    return status;
}
