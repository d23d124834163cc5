#pragma once
// vesk-devserver: the demo and test account service and patch server.
//
// One main listener answers the account service (Connect unary JSON,
// /brevo.v1.AuthService/Login and /ListWorlds) and, with a client folder, the
// patch tree under /patch/ (manifest.json, mirrors.json and every file, with
// byte ranges). Each mirror is a further listener serving the same tree and the
// same manifest under /patch/; root documents come from the client folder's
// .vesk-root/ as they are on disk. Tests run it in-process:
//
//     DevServer server({.listen = "127.0.0.1:0", .clientDir = dir, .version = "1", .exe = "bin/game"});
//     if (auto err = server.start()) FAIL() << err->text();
//     ... "127.0.0.1:" + std::to_string(server.port()) ...
//     server.stop();  // also done by the destructor
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "devserver/accounts.h"
#include "devserver/patch_tree.h"

namespace vesk::devserver {

struct DevServerOptions {
    std::string listen = "127.0.0.1:8080";  // "host:port"; port 0 picks a free one
    std::vector<Account> accounts = defaultAccounts();
    std::string clientDir;              // empty: no patch server, /patch/ answers 404
    std::string version;                // manifest `version`
    std::string exe;                    // manifest `exe`
    std::vector<std::string> signKeys;  // PEM private key files: manifest.json.sig is served, signed by them
    std::int64_t serial = 0;            // of the signed manifest; 0: 1
    std::string channel;                // the channel the manifest is for; empty: the default one
    std::string expires;                // of the signed manifest, RFC 3339 UTC; empty: 30 days on
    std::vector<std::string> mirrors;   // listen addresses of the mirrors
    // Bytes per second that each listener sends in all (files, manifest, lists);
    // 0 leaves transfers unlimited.
    std::int64_t rate = 0;
    bool index = false;                  // publish delta indexes of the large files
    ChunkOptions chunks;                 // publish files as compressed chunks (written under the client folder)
    std::vector<std::string> launchers;  // "PLATFORM=FILE": launcher builds offered beside the client
};

class DevServer {
public:
    explicit DevServer(DevServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Builds the manifest (hashing every file), opens every listener and serves
    // each on a thread of its own. Logs one line per listener.
    Status start();
    // Closes the listeners and waits until every connection has ended (an idle
    // keep-alive connection lingers for at most a second).
    void stop();

    // The main listener: its port and "host:port".
    int port() const;
    std::string address() const;
    // "host:port" of each mirror, in the order given.
    std::vector<std::string> mirrorAddresses() const;
    // The manifest as served; empty without a client folder.
    const PatchTree* tree() const { return tree_.get(); }
    // Body bytes of /patch/ answers written to sockets by all listeners since
    // start (lets a test prove how much a client downloaded).
    std::int64_t patchBytesSent() const { return patchBytesSent_->load(); }

    class Listener;

private:
    DevServerOptions options_;
    std::shared_ptr<PatchTree> tree_;  // signed once the mirror list is known, before any listener serves
    std::shared_ptr<std::atomic<std::int64_t>> patchBytesSent_;
    std::unique_ptr<AccountService> accounts_;
    std::vector<std::unique_ptr<Listener>> listeners_;  // main first, then mirrors
};

}  // namespace vesk::devserver
