// Process entry: command line, configuration, listener, then the window or,
// with -serve, the page and API alone.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "common/fs.h"
#include "common/log.h"
#include "common/http_client.h"
#include "host/http/api_server.h"
#include "host/first_launcher.h"
#include "host/flags.h"
#include "host/game_folder_lock.h"
#include "host/launcher.h"
#include "host/launcher_version.h"
#include "host/manifest_key.h"
#include "host/run_log.h"
#include "host/run_window.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/window.h"

namespace {

// A new version on trial proves itself by its API answering: in window mode
// the page asks for its state, in serve mode the launcher asks itself.
void askOwnState(const std::string& pageAddress) {
    vesk::HttpClient client;
    vesk::HttpRequest request;
    request.url = pageAddress + "api/state";
    if (auto got = client.fetch(request, 1 << 16); !got) vesk::logLine("launcher update: " + got.error().text());
}

}  // namespace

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
    const std::string trustFile = joinPath(settingsDir, "trust.json");
    const std::string settingsFile = joinPath(settingsDir, "launcher.json");
    Launcher launcher(settingsFile, flags.testLogin);
    startRunLog(launcherVersion(), settingsFile, launcher.settings().gameDir());
    SelfUpdate& self = launcher.selfUpdate();
    self.setProgram(exe, commandLineArguments(argc, argv), std::string(launcherVersion()));
    self.setTrialLimit(flags.updateTrial);
    if (self.recover()) return 0;
    const std::string key = manifestKey(exeDir);
    const std::string channel = launcher.settings().snapshot().channel;
    launcher.patcher().setManifestKey(key, trustFile, channel);
    if (key.empty())
        launcher.patcher().setLauncherOffer(
            [&self](const std::vector<LauncherBuild>& offered) { self.noteOffer(offered); });

    // Two launchers on one game folder would write the same partial files. One
    // started by a self-update waits a little for the one it replaces to go.
    const std::string gameDir = launcher.settings().gameDir();
    const auto lockWait = self.startedByUpdate() ? std::chrono::seconds(10) : std::chrono::seconds(0);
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
    if (self.onTrial() && !flags.serve.empty()) askOwnState(server.pageAddress());
    const bool serving = !flags.serve.empty();
    self.startCheck(
        ManifestTrust{key, trustFile, launcher.settings().snapshot().server, channel}, PatchTimings{},
        [&launcher] {
            const Phase phase = launcher.patcher().get().phase;
            return phase == Phase::None || phase == Phase::Error;
        },
        [&launcher, serving] {
            if (serving) requestEnd();
            else launcher.close();
        });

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
    // The listener and the game folder are free now for the version that takes over.
    if (self.handOverPending()) {
        if (lock && *lock) (*lock)->release();
        return self.handOver();
    }
    return status;
}
