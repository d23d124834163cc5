// vesk-devserver: runs the demo account service and patch server until
// SIGINT or SIGTERM, or writes a manifest for a client folder.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/log.h"
#include "devserver/devserver.h"
#include "devserver/signing.h"

namespace {

using namespace vesk;
using namespace vesk::devserver;

const char* const kUsage = R"(usage:
  vesk-devserver [--listen ADDR] [--accounts FILE]
                 [--client DIR --version V --exe PATH [--mirror ADDR]... [--rate BYTES_PER_SECOND]
                  [--index] [--chunks [--zstd-level N]] [--sign KEY]]
  vesk-devserver manifest DIR --version V --exe PATH [--index] [--chunks [--zstd-level N]]
                 [--sign KEY]
  vesk-devserver keygen KEY

Serves the account service (Connect unary JSON: POST /brevo.v1.AuthService/Login
and /brevo.v1.AuthService/ListWorlds) and, with --client, the patch server under
/patch/ for the launcher's demo and tests.

  --listen ADDR      host:port of the main listener (default 127.0.0.1:8080; port 0
                     picks a free one)
  --accounts FILE    accounts and their worlds, as JSON:
                       {"accounts": [{"login": "demo", "password": "demo",
                                      "account": "demo", "worlds": [...]}]}
                     worlds are sent to the launcher exactly as written; default:
                     account demo / demo with three worlds
  --client DIR       serve DIR under /patch/ with a manifest.json built at start
                     (SHA-256 of every file; files are read from disk at each request)
  --version V        the manifest's version
  --exe PATH         the manifest's exe: the game program, relative to DIR
  --mirror ADDR      open a further listener at ADDR serving the same tree and
                     manifest under /patch/, listed in /patch/mirrors.json;
                     repeatable
  --rate N           each listener sends at most N bytes per second in all, so
                     progress can be watched (default 0: unlimited)
  --index            give every file of 48 MiB or more a delta index (its
                     content-defined chunks), so launchers fetch only the
                     changed bytes of a changed file; named in its manifest entry
  --chunks           store every file of 64 KiB or more as zstd-compressed
                     content-defined chunks in packs under DIR/.vesk-chunks/
                     (written there; a chunk already in a pack is not stored
                     again), each file's chunk index named in its manifest entry
  --zstd-level N     compression level of --chunks, 1 to 22 (default 9)
  --sign KEY         sign the manifest with the private key file KEY and serve
                     the signature as /patch/manifest.json.sig
  -h, --help         this text

manifest DIR writes DIR/manifest.json for serving DIR with any web server;
with --index also the indexes, as DIR/.vesk-index/<their SHA-256>.vqi, with
--chunks the packs and chunk indexes under DIR/.vesk-chunks/, and with --sign
DIR/manifest.json.sig.
keygen KEY writes a new signing key to KEY (keep it secret) and its public key
to KEY.pub: install KEY.pub as manifest-key.pem beside the launcher, or build
the launcher with -DVESK_MANIFEST_KEY=KEY.pub.
)";

struct Parsed {
    std::map<std::string, std::string> single;
    std::vector<std::string> mirrors;
    bool index = false;
    bool chunks = false;
    bool help = false;  // -h or --help: the rest is not read
    std::vector<std::string> positional;
};

// Options as "--name value" or "--name=value", one or two dashes.
std::variant<Parsed, std::string> parseArgs(const std::vector<std::string>& args) {
    static const std::vector<std::string> kKnown = {"listen", "accounts", "client", "version",   "exe",
                                                    "mirror", "rate",     "sign",   "zstd-level"};
    Parsed p;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("-") || a == "-") {
            p.positional.push_back(a);
            continue;
        }
        std::string name = a.substr(a.starts_with("--") ? 2 : 1), value;
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "h" || name == "help") {
            p.help = true;
            return p;
        }
        if (name == "index" || name == "chunks") {
            if (hasValue) return "option --" + name + " takes no value";
            (name == "index" ? p.index : p.chunks) = true;
            continue;
        }
        if (std::find(kKnown.begin(), kKnown.end(), name) == kKnown.end()) return "unknown option " + a;
        if (!hasValue) {
            if (i + 1 >= args.size()) return "option --" + name + " needs a value";
            value = args[++i];
        }
        if (name == "mirror") p.mirrors.push_back(value);
        else p.single[name] = value;
    }
    return p;
}

std::string get(const Parsed& p, const std::string& name, const std::string& fallback = "") {
    auto it = p.single.find(name);
    return it == p.single.end() ? fallback : it->second;
}

// --chunks and --zstd-level; the reason when they are wrong.
std::variant<ChunkOptions, std::string> chunkOptions(const Parsed& p) {
    ChunkOptions options{.on = p.chunks};
    const std::string level = get(p, "zstd-level");
    if (level.empty()) return options;
    if (!p.chunks) return "--zstd-level goes with --chunks";
    char* end = nullptr;
    options.zstdLevel = static_cast<int>(std::strtol(level.c_str(), &end, 10));
    if (*end != '\0' || level.size() > 3) return "--zstd-level wants a whole number, got " + level;
    return options;
}

int bad(const std::string& reason) {
    std::cerr << "vesk-devserver: " << reason << "\n\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* reason = std::get_if<std::string>(&parsed)) return bad(*reason);
    const Parsed& p = std::get<Parsed>(parsed);
    if (p.help) {
        std::cout << kUsage;
        return 0;
    }

    if (!p.positional.empty() && p.positional[0] == "manifest") {
        if (p.positional.size() != 2) return bad("manifest takes one folder");
        if (!p.mirrors.empty() || p.single.contains("listen") || p.single.contains("accounts") ||
            p.single.contains("rate") || p.single.contains("client"))
            return bad("manifest takes only DIR, --version, --exe, --index, --chunks, --zstd-level and --sign");
        const std::string& dir = p.positional[1];
        auto chunks = chunkOptions(p);
        if (auto* reason = std::get_if<std::string>(&chunks)) return bad(*reason);
        if (auto err = writeManifest(dir, get(p, "version"), get(p, "exe"), p.index, get(p, "sign"),
                                     std::get<ChunkOptions>(chunks))) {
            logLine(err->text());
            return 1;
        }
        logLine("wrote " + dir + "/manifest.json");
        return 0;
    }
    if (!p.positional.empty() && p.positional[0] == "keygen") {
        if (p.positional.size() != 2 || !p.single.empty() || !p.mirrors.empty())
            return bad("keygen takes one file name");
        const std::string& key = p.positional[1];
        if (auto err = writeKeyPair(key)) {
            logLine(err->text());
            return 1;
        }
        logLine("wrote " + key + " (secret) and " + key + ".pub");
        return 0;
    }
    if (!p.positional.empty()) return bad("unexpected argument " + p.positional[0]);

    DevServerOptions options;
    options.listen = get(p, "listen", options.listen);
    options.clientDir = get(p, "client");
    options.version = get(p, "version");
    options.exe = get(p, "exe");
    options.mirrors = p.mirrors;
    options.index = p.index;
    options.signKey = get(p, "sign");
    if (options.clientDir.empty() && (p.single.contains("version") || p.single.contains("exe") ||
                                      p.single.contains("rate") || p.index || p.chunks || p.single.contains("sign")))
        return bad("--version, --exe, --rate, --index, --chunks and --sign go with --client DIR");
    auto chunks = chunkOptions(p);
    if (auto* reason = std::get_if<std::string>(&chunks)) return bad(*reason);
    options.chunks = std::get<ChunkOptions>(chunks);
    if (auto rate = get(p, "rate"); !rate.empty()) {
        char* end = nullptr;
        long long n = std::strtoll(rate.c_str(), &end, 10);
        if (*end != '\0' || n < 0) return bad("--rate wants a whole number of bytes per second, got " + rate);
        options.rate = n;
    }
    if (auto file = get(p, "accounts"); !file.empty()) {
        auto accounts = loadAccounts(file);
        if (!accounts) {
            logLine(accounts.error().text());
            return 1;
        }
        options.accounts = std::move(*accounts);
    }

    // Signals are taken by sigwait below, not by whichever thread they hit.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    DevServer server(std::move(options));
    if (auto err = server.start()) {
        logLine(err->text());
        return 1;
    }
    int sig = 0;
    sigwait(&stopSignals, &sig);
    logLine("stopping");
    server.stop();
    return 0;
}
