// Process entry: command line, configuration, listener, then the window or,
// with -serve, the page and API alone.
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

    // Never freed: request tasks may still be running when main returns.
    const std::string exe = executablePath();
    const std::string exeDir = exe.empty() ? "." : folderOf(exe);
    // An installed copy sits in a read-only system folder; its starter hands
    // over a per-user folder for launcher.json and the default game folder.
    const char* home = std::getenv("VESK_LAUNCHER_HOME");
    auto* l = new Launcher(joinPath(home && *home ? std::string(home) : exeDir, "launcher.json"), flags.testLogin);

    auto* server = new ApiServer(*l);
    if (auto err = server->listen(flags.serve.empty() ? "127.0.0.1:0" : flags.serve)) {
        logLine(err->text());
        return 1;
    }
    server->start();

    if (!flags.serve.empty()) {
        logLine("UI: " + server->pageAddress());
        for (;;) ::pause();
    }
    int status = runWindow(l->window(), server->pageAddress());
    // However the window closed, a download in progress ends cleanly first, so
    // the chunks in flight keep what they received for the next start.
    l->patcher().halt(std::chrono::seconds(3));
    // Request and patcher tasks end with the process; static destructors must
    // not run under them.
    std::fflush(nullptr);
    ::_exit(status);
}
