// vesk-devserver: runs the demo account service and patch server until
// SIGINT or SIGTERM, or writes a manifest for a client folder.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <iostream>
#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/log.h"
#include "devserver/devserver.h"
#include "devserver/root_publish.h"
#include "devserver/signing.h"
#include "common/utc_time.h"

namespace {

using namespace vesk;
using namespace vesk::devserver;

const char* const kUsage = R"(usage:
  vesk-devserver [--listen ADDR] [--accounts FILE]
                 [--client DIR --version V --exe PATH [--mirror ADDR]... [--rate BYTES_PER_SECOND]
                  [--index] [--chunks [--zstd-level N]] [--sign KEY [--serial N] [--expires WHEN]]
                  [--launcher PLATFORM=FILE]... [--channel NAME]]
  vesk-devserver manifest DIR --version V --exe PATH [--index] [--chunks [--zstd-level N]]
                 [--sign KEY... [--serial N] [--expires WHEN] [--launcher-key PUB]]
                 [--launcher PLATFORM=FILE]... [--channel NAME]
  vesk-devserver keygen KEY
  vesk-devserver root DIR --sign KEY... [--add-root-key PUB]... [--remove-root-key PUB]...
                 [--root-threshold N] [--add-manifest-key PUB]... [--remove-manifest-key PUB]...
                 [--manifest-threshold N] [--expires WHEN] [--channel NAME] [--launcher-key PUB]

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
                     and the root documents of DIR/.vesk-root/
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
                     again), each file's chunk index named in its manifest entry;
                     every smaller file as one chunk there, located in its entry
  --zstd-level N     compression level of --chunks, 1 to 22 (default 9)
  --sign KEY         sign the manifest with the private key file KEY and serve
                     the signature as /patch/manifest.json.sig; repeatable where
                     the root asks for more than one signature
  --serial N         the signed manifest's serial, raised at each publication
                     (default: one more than DIR/manifest.json's when its
                     signature verifies; serving: 1)
  --launcher-key PUB the public key file launchers carry (root 1): manifest
                     keys of the root chain it starts may vouch for the
                     serial of DIR/manifest.json; root checks the chain from it
  --channel NAME     the channel (realm, test server, region) the manifest or
                     root is for: launchers of another channel ("channel" in
                     launcher.json; default: none) refuse it
  --expires WHEN     when the signed manifest (or root) stops being believed: a
                     UTC time such as 2027-01-31T00:00:00Z, or days from now such
                     as 30d (default: 30d; a root 365d)
  --launcher PLATFORM=FILE
                     offer FILE, a build of the launcher, to launchers on PLATFORM
                     (linux-x86_64 or windows-x86_64): its version (read from the
                     build), size and SHA-256 go in the manifest's "launchers", and
                     it is served as .vesk-launcher/PLATFORM/vesk-launcher-V[.exe];
                     launchers with a manifest key replace themselves with a newer
                     one; repeatable, once per platform
  -h, --help         this text

manifest DIR writes DIR/manifest.json for serving DIR with any web server;
with --index also the indexes, as DIR/.vesk-index/<their SHA-256>.vqi, with
--chunks the packs and chunk indexes under DIR/.vesk-chunks/, with --sign
DIR/manifest.json.sig (covering DIR/mirrors.json too), and with --launcher a
copy of each build under DIR/.vesk-launcher/.
keygen KEY writes a new key to KEY (keep it secret) and its public key to
KEY.pub: install KEY.pub as manifest-key.pem beside the launcher, or build
the launcher with -DVESK_MANIFEST_KEY=KEY.pub. That key is the launcher's
root of trust; it may sign manifests itself, or name other keys in a root.
root DIR publishes the next root document, DIR/.vesk-root/N.json and its
signatures: the newest root there with the keys, thresholds and channel
changed as asked, and prints what changes; it must be signed by enough root
keys of the current root and of the new one. The roots already there are
checked first as launchers check them, from the key the launchers carry
(--launcher-key PUB; default: the public half of the first --sign), and a
chain that does not verify is refused.
)";

struct Parsed {
    std::map<std::string, std::string> single;
    std::map<std::string, std::vector<std::string>> repeated;
    bool index = false;
    bool chunks = false;
    bool help = false;  // -h or --help: the rest is not read
    std::vector<std::string> positional;
};

// Options as "--name value" or "--name=value", one or two dashes.
std::variant<Parsed, std::string> parseArgs(const std::vector<std::string>& args) {
    static const std::vector<std::string> kSingle = {
        "listen",         "accounts",           "client", "version", "exe",     "rate",        "zstd-level",
        "root-threshold", "manifest-threshold", "serial", "expires", "channel", "launcher-key"};
    static const std::vector<std::string> kRepeated = {
        "mirror", "sign", "add-root-key", "remove-root-key", "add-manifest-key", "remove-manifest-key", "launcher"};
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
        const bool repeated = std::find(kRepeated.begin(), kRepeated.end(), name) != kRepeated.end();
        if (!repeated && std::find(kSingle.begin(), kSingle.end(), name) == kSingle.end()) return "unknown option " + a;
        if (!hasValue) {
            if (i + 1 >= args.size()) return "option --" + name + " needs a value";
            value = args[++i];
        }
        if (repeated) p.repeated[name].push_back(value);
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

std::vector<std::string> all(const Parsed& p, const std::string& name) {
    auto it = p.repeated.find(name);
    return it == p.repeated.end() ? std::vector<std::string>{} : it->second;
}

int bad(const std::string& reason) {
    std::cerr << "vesk-devserver: " << reason << "\n\n" << kUsage;
    return 2;
}

// Options given that `allowed` does not list, named for the error.
std::string outside(const Parsed& p, const std::vector<std::string>& allowed) {
    auto ok = [&](const std::string& n) { return std::find(allowed.begin(), allowed.end(), n) != allowed.end(); };
    for (const auto& [name, value] : p.single)
        if (!ok(name)) return name;
    for (const auto& [name, values] : p.repeated)
        if (!ok(name)) return name;
    if (p.index && !ok("index")) return "index";
    if (p.chunks && !ok("chunks")) return "chunks";
    return "";
}

// A whole number of at least `least`, or nothing.
std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t least) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < least) return std::nullopt;
    return n;
}

// --channel into `channel`: a name an operator can type and launchers compare
// exactly; a reason when it is malformed.
std::string readChannel(const Parsed& p, std::string& channel) {
    auto it = p.single.find("channel");
    if (it == p.single.end()) return "";
    const std::string& text = it->second;
    if (text.empty() || text.size() > 64 ||
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
            std::string::npos)
        return "--channel wants a name of letters, digits, '.', '_' and '-', got " + text;
    channel = text;
    return "";
}

// --expires: a UTC time as launchers read it, or "<days>d" from now.
std::optional<std::string> expiryTime(const std::string& text) {
    if (parseUtcTime(text)) return text;
    if (!text.ends_with('d')) return std::nullopt;
    auto days = wholeNumber(text.substr(0, text.size() - 1), 1);
    if (!days || *days > 36500) return std::nullopt;
    return formatUtcTime(utcNow() + *days * 86400);
}

// --serial and --expires into `signing`; a reason when either is malformed.
std::string readPublication(const Parsed& p, std::int64_t& serial, std::string& expires) {
    if (auto text = get(p, "serial"); !text.empty()) {
        auto n = wholeNumber(text, 1);
        if (!n) return "--serial wants a whole number of 1 or more, got " + text;
        serial = *n;
    }
    if (auto text = get(p, "expires"); !text.empty()) {
        auto when = expiryTime(text);
        if (!when) return "--expires wants a UTC time such as 2027-01-31T00:00:00Z or days such as 30d, got " + text;
        expires = *when;
    }
    return "";
}

int publishRootCommand(const Parsed& p) {
    if (p.positional.size() != 2) return bad("root takes one folder");
    if (auto extra = outside(p, {"sign", "add-root-key", "remove-root-key", "add-manifest-key", "remove-manifest-key",
                                 "root-threshold", "manifest-threshold", "expires", "channel", "launcher-key"});
        !extra.empty())
        return bad("root does not take --" + extra);
    RootChange c{all(p, "sign"),
                 all(p, "add-root-key"),
                 all(p, "remove-root-key"),
                 all(p, "add-manifest-key"),
                 all(p, "remove-manifest-key"),
                 {},
                 {},
                 "",
                 {},
                 get(p, "launcher-key")};
    if (p.single.contains("channel")) {
        c.channel.emplace();
        if (auto reason = readChannel(p, *c.channel); !reason.empty()) return bad(reason);
    }
    for (auto [name, to] :
         {std::pair{"root-threshold", &c.rootThreshold}, {"manifest-threshold", &c.manifestThreshold}})
        if (auto text = get(p, name); !text.empty()) {
            auto n = wholeNumber(text, 1);
            if (!n || *n > 1000) return bad(std::string("--") + name + " wants a number of keys, got " + text);
            *to = static_cast<std::uint32_t>(*n);
        }
    std::int64_t unused = 0;
    if (auto reason = readPublication(p, unused, c.expires); !reason.empty()) return bad(reason);
    auto written = publishRoot(p.positional[1], c);
    if (!written) {
        logLine(written.error().text());
        return 1;
    }
    std::cout << written->changes;
    logLine("wrote " + written->file + " and its signatures");
    return 0;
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
        if (auto extra = outside(p, {"version", "exe", "index", "chunks", "zstd-level", "sign", "serial", "expires",
                                     "launcher", "launcher-key", "channel"});
            !extra.empty())
            return bad(
                "manifest takes only DIR, --version, --exe, --index, --chunks, --zstd-level, --sign, --serial, "
                "--expires, --launcher-key, --launcher and --channel, not --" +
                extra);
        Signing signing{all(p, "sign"), 0, "", get(p, "launcher-key")};
        if (auto reason = readPublication(p, signing.serial, signing.expires); !reason.empty()) return bad(reason);
        if (signing.keyFiles.empty() && (signing.serial || !signing.expires.empty() || !signing.launcherKey.empty()))
            return bad("--serial, --expires and --launcher-key go with --sign");
        std::string channel;
        if (auto reason = readChannel(p, channel); !reason.empty()) return bad(reason);
        auto chunks = chunkOptions(p);
        if (auto* reason = std::get_if<std::string>(&chunks)) return bad(*reason);
        const std::string& dir = p.positional[1];
        auto serial = writeManifest(dir, get(p, "version"), get(p, "exe"), p.index, signing,
                                    std::get<ChunkOptions>(chunks), all(p, "launcher"), channel);
        if (!serial) {
            logLine(serial.error().text());
            return 1;
        }
        logLine("wrote " + dir + "/manifest.json" + (*serial ? " (serial " + std::to_string(*serial) + ")" : ""));
        return 0;
    }
    if (!p.positional.empty() && p.positional[0] == "keygen") {
        if (p.positional.size() != 2 || !p.single.empty() || !p.repeated.empty())
            return bad("keygen takes one file name");
        const std::string& key = p.positional[1];
        if (auto err = writeKeyPair(key)) {
            logLine(err->text());
            return 1;
        }
        logLine("wrote " + key + " (secret) and " + key + ".pub");
        return 0;
    }
    if (!p.positional.empty() && p.positional[0] == "root") return publishRootCommand(p);
    if (!p.positional.empty()) return bad("unexpected argument " + p.positional[0]);
    if (auto extra = outside(p, {"listen", "accounts", "client", "version", "exe", "mirror", "rate", "index", "chunks",
                                 "zstd-level", "sign", "serial", "expires", "launcher", "channel"});
        !extra.empty())
        return bad("--" + extra + " goes with the manifest or root command");

    DevServerOptions options;
    options.listen = get(p, "listen", options.listen);
    options.clientDir = get(p, "client");
    options.version = get(p, "version");
    options.exe = get(p, "exe");
    options.mirrors = all(p, "mirror");
    options.index = p.index;
    options.signKeys = all(p, "sign");
    options.launchers = all(p, "launcher");
    if (options.clientDir.empty() && !outside(p, {"listen", "accounts", "mirror"}).empty())
        return bad(
            "--version, --exe, --rate, --index, --chunks, --zstd-level, --sign, --serial, --expires, "
            "--launcher and --channel go with --client DIR");
    if (auto reason = readPublication(p, options.serial, options.expires); !reason.empty()) return bad(reason);
    if (auto reason = readChannel(p, options.channel); !reason.empty()) return bad(reason);
    if (options.signKeys.empty() && (options.serial || !options.expires.empty()))
        return bad("--serial and --expires go with --sign");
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
