/*
 * Runs the server in the foreground: options are read and checked, accounts are loaded if a file
 * is named, and then the server works until a stop signal arrives. Command line mistakes are
 * reported with the usage text, while an accounts file that fails to load or a server that fails
 * to start is logged and returns 1.
 */
#include <signal.h>

#include <cstdlib>

#include "common/log.h"
#include "devserver/commands.h"
#include "devserver/devserver.h"

namespace vesk::devserver {
namespace {

// The server's options from the command line; the reason when they cannot be used.
std::string readServeOptions(const CommandLine& line, DevServerOptions& options) {
    if (auto extra = line.outside({"listen", "accounts", "client", "version", "exe", "mirror", "rate", "index",
                                   "chunks", "zstd-level", "sign", "serial", "expires", "launcher", "channel"});
        !extra.empty())
        return "--" + extra + " goes with the manifest or root command";
    options.listen = line.value("listen", options.listen);
    options.clientDir = line.value("client");
    options.version = line.value("version");
    options.exe = line.value("exe");
    options.mirrors = line.values("mirror");
    options.index = line.index;
    options.signKeys = line.values("sign");
    options.launchers = line.values("launcher");
    // outside() gives the first option not in its list, so without --client only these three may
    // appear.
    if (options.clientDir.empty() && !line.outside({"listen", "accounts", "mirror"}).empty())
        return "--version, --exe, --rate, --index, --chunks, --zstd-level, --sign, --serial, --expires, "
               "--launcher and --channel go with --client DIR";
    if (auto reason = readPublication(line, options.serial, options.expires); !reason.empty()) return reason;
    if (auto reason = readChannel(line, options.channel); !reason.empty()) return reason;
    // A serial of 0 counts as not given here. The test has to follow readPublication, which fills
    // in both values.
    if (options.signKeys.empty() && (options.serial || !options.expires.empty()))
        return "--serial and --expires go with --sign";
    auto chunks = chunkOptions(line);
    if (auto* reason = std::get_if<std::string>(&chunks)) return *reason;
    options.chunks = std::get<ChunkOptions>(chunks);
    if (auto rate = line.value("rate"); !rate.empty()) {
        char* end = nullptr;
        long long n = std::strtoll(rate.c_str(), &end, 10);
        // The end pointer shows where parsing stopped: "500k" leaves it on the k and is refused,
        // while "500" leaves it on the terminator. Zero is accepted and means no limit.
        if (*end != '\0' || n < 0) return "--rate wants a whole number of bytes per second, got " + rate;
        options.rate = n;
    }
    return "";
}

// Serves until SIGINT or SIGTERM.
int serveUntilStopped(DevServerOptions options) {
    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so it must be set before the server can start any; otherwise
    // a signal could reach one of them and end the process without server.stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up in the middle of a transfer would otherwise kill the process; with
    // this, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    DevServer server(std::move(options));
    if (auto err = server.start()) {
        logLine(err->text());
        return 1;
    }
    int sig = 0;
    // The main thread sleeps here while the server works, and a signal that arrived during
    // start-up is still pending and ends the wait at once.
    sigwait(&stopSignals, &sig);
    logLine("stopping");
    server.stop();
    return 0;
}

}  // namespace

int serveCommand(const CommandLine& line) {
    DevServerOptions options;
    if (auto reason = readServeOptions(line, options); !reason.empty()) return badCommandLine(reason);
    if (auto file = line.value("accounts"); !file.empty()) {
        auto accounts = loadAccounts(file);
        if (!accounts) {
            logLine(accounts.error().text());
            return 1;
        }
        options.accounts = std::move(*accounts);
    }
    return serveUntilStopped(std::move(options));
}

}  // namespace vesk::devserver
