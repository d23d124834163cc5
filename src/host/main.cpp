// Process entry: command line, configuration, listener, then the window or,
// with -serve, the page and API alone.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <iostream>

#include "common/fs.h"
#include "common/log.h"
#include "host/http/api_server.h"
#include "host/flags.h"
#include "host/launcher.h"
#include "host/manifest_key.h"
#include "host/window.h"

namespace {

std::string executablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vesk;
    const std::string program = argc > 0 ? argv[0] : "vesk-launcher";
    auto outcome = parseFlags(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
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
    // Serve mode ends on SIGINT or SIGTERM, taken here rather than by the
    // default action so the launcher can end its download and connections
    // first; blocked before any thread starts, so every thread inherits it.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    if (!flags.serve.empty()) pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    const std::string exe = executablePath();
    const std::string exeDir = exe.empty() ? "." : folderOf(exe);
    // An installed copy sits in a read-only system folder; its starter hands
    // over a per-user folder for launcher.json and the default game folder.
    const char* home = std::getenv("VESK_LAUNCHER_HOME");
    Launcher launcher(joinPath(home && *home ? std::string(home) : exeDir, "launcher.json"), flags.testLogin);
    launcher.patcher().manifestKey = manifestKey(exeDir);

    ApiServer server(launcher);
    if (auto err = server.listen(flags.serve.empty() ? "127.0.0.1:0" : flags.serve)) {
        logLine(err->text());
        return 1;
    }
    server.start();

    int status = 0;
    if (!flags.serve.empty()) {
        logLine("UI: " + server.pageAddress());
        int got = 0;
        while (sigwait(&endSignals, &got) != 0) {}
    } else {
        status = runWindow(launcher.window(), server.pageAddress());
    }
    // However the launcher ends, a download in progress ends cleanly first, so
    // the chunks in flight keep what they received for the next start.
    launcher.patcher().halt(std::chrono::seconds(3));
    server.stop();
    return status;
}
