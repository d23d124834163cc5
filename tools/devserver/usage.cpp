// vesk-devserver's usage text.
#include <iostream>

#include "devserver/command_line.h"

namespace vesk::devserver {
namespace {

// The raw string is printed exactly as it stands, so its indentation is part of the output and the
// sequence of a closing parenthesis and a double quote must not occur inside the text. It opens
// right after the parenthesis to avoid a blank first line, and ends with a newline of its own.
// Nothing ties it to the parsers: an option added to the lists in readServeOptions or rootCommand
// has to be added here by hand, and so does a changed default, such as the 365 days that
// publishRoot gives a root without --expires.
const char* const kUsage = R"(usage:
  vesk-devserver [--listen ADDR] [--accounts FILE]
                 [--client DIR --version V --exe PATH [--mirror ADDR]... [--rate BYTES_PER_SECOND]
                  [--index] [--chunks [--zstd-level N]] [--sign KEY [--serial N] [--expires WHEN]]
                  [--launcher PLATFORM=FILE]... [--channel NAME]]
  vesk-devserver manifest DIR --version V --exe PATH [--index] [--chunks [--zstd-level N]] [--shards]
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
  --shards           also publish the release as compressed shards of entries
                     and a small release document naming them, under
                     DIR/.vesk-meta/ (signed as the manifest is)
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
--chunks the packs and chunk indexes under DIR/.vesk-chunks/, with --shards
DIR/.vesk-meta/release.json and its shards, with --sign DIR/manifest.json.sig
(covering DIR/mirrors.json too), and with --launcher a copy of each build under
DIR/.vesk-launcher/. One folder published twice gives the same files (but for
signatures, and an expiry counted from now).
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

}  // namespace

// Help that was asked for is normal output, so it goes to standard output, where it can be piped
// into a pager or searched. No status is returned; the caller chooses the exit code. The text
// already ends in a newline, so none is added here.
void printUsage() { std::cout << kUsage; }

// Reports the mistake and returns a status instead of exiting, so callers can write "return
// badCommandLine(...)" and their locals are still destroyed normally. The reason should be a
// fragment without a final newline, as the program name goes before it and the spacing after it.
// For example, a root command with "--root-threshold abc" prints "vesk-devserver: --root-threshold
// wants a number of keys, got abc", then a blank line and the usage text, and rootCommand returns
// 2.
int badCommandLine(const std::string& reason) {
    // Standard error keeps the message visible when standard output is redirected, and keeps the
    // usage text out of a file meant for real results such as the root command's summary. The two
    // newlines end the reason and leave one blank line before the usage.
    std::cerr << "vesk-devserver: " << reason << "\n\n" << kUsage;
    // Distinct from the 1 that rootCommand and serveCommand return when the work itself fails, so
    // a script can tell a mistyped command from a failed run. Changing it would affect each
    // command that passes this value on.
    return 2;
}

}  // namespace vesk::devserver
