/*
 * Serves the patch tree and the account service over HTTP, with one Listener per address.
 * DevServer::start builds the tree and binds every listener; only then, with the real ports known,
 * does it write the mirror list, sign the manifest and start the threads. Until that point the
 * tree may change, and afterwards connections read it without a lock. The listeners share the tree
 * and one byte counter, but each has its own rate limiter. Stopping takes two phases: shutdown()
 * on all of them, then join() on each.
 */
#include "devserver/devserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include "common/fs.h"
#include "common/host_port.h"
#include "common/json.h"
#include "common/log.h"
#include "devserver/transfer.h"
#include "host/http/connection_threads.h"
#include "update/trust/trust_root.h"

namespace vesk::devserver {
namespace {

constexpr std::string_view kPatchPrefix = "/patch/";

struct ListenAddress {
    std::string host;
    int port = 0;
};

// A listener's address: the any-address when the host is left out, IPv4
// loopback for "localhost".
std::optional<ListenAddress> parseAddress(const std::string& address) {
    auto hp = splitHostPort(address);
    if (!hp) return std::nullopt;
    auto port = parsePort(hp->port);
    if (!port) return std::nullopt;
    if (hp->host.empty()) hp->host = "0.0.0.0";
    if (hp->host == "localhost") hp->host = "127.0.0.1";
    return ListenAddress{hp->host, *port};
}

// Reads a body from `text`, which `owner` keeps alive when the caller does not.
BodyReader textReader(std::string_view text, std::shared_ptr<const std::string> owner = nullptr) {
    return [text, owner](char* buf, size_t n, std::int64_t off) {
        // The offset must not lie past the end, or the unsigned subtraction wraps. With 10 bytes
        // of text, off 8 and n 4, this copies 2 bytes; at off 10 it returns 0.
        size_t got = std::min(n, text.size() - static_cast<size_t>(off));
        std::memcpy(buf, text.data() + off, got);
        return static_cast<long>(got);
    };
}

void notFound(httplib::Response& res, const std::string& what) {
    res.status = 404;
    res.set_content(what + " not found\n", "text/plain; charset=utf-8");
}

}  // namespace

class DevServer::Listener {
public:
    struct Shared {
        std::shared_ptr<const PatchTree> tree;
        std::shared_ptr<std::atomic<std::int64_t>> sent;
        // Not owned: DevServer keeps the service alive until its listeners have been joined. A
        // null pointer is what marks a mirror.
        AccountService* accounts = nullptr;  // main listener only
        std::int64_t rate = 0;
    };

    // limiter_ is given shared_.rate and stopping_, so both must stay declared before it: members
    // are built in the order of their declaration, not of this list.
    Listener(std::string address, Shared shared)
        : address_(std::move(address)), shared_(std::move(shared)), limiter_(shared_.rate, stopping_) {
        server_.new_task_queue = [] { return new ConnectionThreads; };
        server_.set_socket_options([](int fd) {
            // Not the library's SO_REUSEPORT: a second server on a busy port must fail, not share it.
            int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });
        server_.set_keep_alive_max_count(1000000);
        // Short, so stop() never waits long for an idle keep-alive connection.
        server_.set_keep_alive_timeout(1);
        server_.set_read_timeout(30);
        server_.set_write_timeout(30);
        server_.set_payload_max_length(1 << 20);
        // The library passes HEAD requests to the Get handlers, so these routes bring them to
        // handle() too, which picks the answer by path.
        auto all = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server_.Get(".*", all).Post(".*", all).Put(".*", all).Patch(".*", all).Delete(".*", all).Options(".*", all);
    }

    // A std::thread destroyed while joinable ends the program, so the thread is joined here even
    // when nobody called shutdown() before.
    ~Listener() {
        shutdown();
        join();
    }

    Status bind() {
        auto hp = parseAddress(address_);
        if (!hp) return Error("listen " + address_ + ": want host:port, e.g. 127.0.0.1:8080");
        // Cleared so that an errno seen below comes from this attempt. The library may also fail
        // without setting one, hence the two error texts.
        errno = 0;
        bool ok = hp->port == 0 ? (port_ = server_.bind_to_any_port(hp->host)) > 0
                                : server_.bind_to_port(hp->host, port_ = hp->port);
        if (!ok) {
            if (errno != 0) return systemError("listen", address_, errno);
            return Error("listen " + address_ + ": cannot open the listener");
        }
        // A URL needs a host a client can reach; the any-address means this machine.
        std::string host = hp->host == "0.0.0.0" || hp->host == "::" ? "127.0.0.1" : hp->host;
        hostPort_ = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port_);
        bound_ = true;
        return std::nullopt;
    }

    // Needs a successful bind() first, or the wait below never ends. The mirror list is stored
    // before the thread exists, so handlers can read it without a lock.
    void start(std::string mirrorsJSON) {
        mirrorsJSON_ = std::move(mirrorsJSON);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The library's stop() does nothing (and join() would hang) until the
        // server runs; a bound socket is only closed by a running server.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Closes the listener and ends transfers in progress; join() then waits for
    // the connections to end.
    void shutdown() {
        stopping_ = true;
        server_.stop();
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    bool bound() const { return bound_; }
    int port() const { return port_; }
    const std::string& hostPort() const { return hostPort_; }

private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        if (req.path.starts_with(kPatchPrefix)) return servePatch(req, res);
        if (shared_.accounts && req.path.starts_with("/brevo.v1.")) return shared_.accounts->handle(req, res);
        notFound(res, req.path);
    }

    void servePatch(const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            return;
        }
        const auto& tree = shared_.tree;
        if (!tree) return notFound(res, req.path + " (this server has no client folder)");
        const std::string rel = req.path.substr(kPatchPrefix.size());
        auto& sent = *shared_.sent;
        // Answers from a text in memory. It passes no owner to textReader, so it is only for
        // strings that belong to the tree or to this listener.
        auto memory = [&](std::string_view text, const char* type = "application/json") {
            serveBody(req, res, static_cast<std::int64_t>(text.size()), textReader(text), type, limiter_, sent);
        };
        // Text views stay valid: the tree and this listener outlive every connection.
        if (rel == kManifestName) return memory(tree->manifestJSON);
        // Only the main listener answers from mirrorsJSON_; on a mirror the name falls through to
        // the lookups below.
        if (rel == kMirrorsName && shared_.accounts) return memory(mirrorsJSON_);
        if (auto index = tree->indexes.find(rel); index != tree->indexes.end())
            return memory(index->second, "application/octet-stream");
        // Without a signature the name goes on to the file lookup like any other path.
        if (rel == kSignatureName && !tree->manifestSignature.empty()) return memory(tree->manifestSignature);
        if (rel.starts_with(std::string(kRootFolder) + "/")) return rootDocument(req, res, rel, sent);

        // Only files of the manifest and the packs its chunk indexes name are
        // served, so no request path can reach outside the client folder.
        const TreeFile* file = tree->find(rel);
        const PublishedLauncher* build = file ? nullptr : tree->findLauncher(rel);
        if (!file && !build && !tree->packs.contains(rel)) return notFound(res, req.path);
        // A launcher build is read from its own local path, which may lie outside the client
        // folder; files and packs are read under the tree's root.
        const std::string local = build ? build->local : joinPath(tree->root, rel);
        // O_NOFOLLOW refuses a symbolic link as the last part of the path. The descriptor sits in
        // a shared_ptr so that the file stays open for as long as a copy of the reader below
        // exists.
        auto handle = std::make_shared<UniqueFd>(::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        // fstat asks the opened descriptor, not the path again, so st_size belongs to the very
        // file that is read. A folder opens without error and is turned away by S_ISREG.
        if (!*handle || ::fstat(static_cast<int>(handle->get()), &st) != 0 || !S_ISREG(st.st_mode))
            return notFound(res, req.path);
        // Read from disk at each request: a test may change a file after start
        // to make the client meet a digest mismatch.
        serveBody(
            req, res, st.st_size,
            [handle, local](char* buf, size_t n, std::int64_t off) {
                auto got = readAt(*handle, buf, n, off, local);
                return got ? static_cast<long>(*got) : -1L;
            },
            "application/octet-stream", limiter_, sent);
    }

    // A root document or its signatures, from the client folder as it is now, so
    // that a test or an operator can publish the next root while serving.
    void rootDocument(const httplib::Request& req, httplib::Response& res, const std::string& rel,
                      std::atomic<std::int64_t>& sent) {
        const std::string name = rel.substr(std::string(kRootFolder).size() + 1);
        // The allowed characters leave out '/', and the test for a leading dot leaves out "..", so
        // the name stays within the root folder: "2.json" passes, "../2.json" does not.
        if (name.empty() || name.find_first_not_of("0123456789.jsonig") != std::string::npos || name.starts_with("."))
            return notFound(res, req.path);
        auto text = readFile(joinPath(joinPath(shared_.tree->root, kRootFolder), name));
        if (!text) return notFound(res, req.path);
        // The view has to be taken from the shared string after the move, because a short string
        // may keep its bytes inside the object itself. The reader also holds the owner, since
        // nothing else keeps this text once the function returns.
        auto body = std::make_shared<const std::string>(std::move(*text));
        serveBody(req, res, static_cast<std::int64_t>(body->size()), textReader(*body, body),
                  "application/octet-stream", limiter_, sent);
    }

    const std::string address_;
    const Shared shared_;
    std::atomic<bool> stopping_{false};
    RateLimiter limiter_;
    httplib::Server server_;
    std::thread thread_;
    std::string mirrorsJSON_;
    int port_ = 0;
    bool bound_ = false;
    std::string hostPort_;
};

DevServer::DevServer(DevServerOptions options)
    : options_(std::move(options)), patchBytesSent_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

DevServer::~DevServer() { stop(); }

Status DevServer::start() {
    if (!options_.clientDir.empty()) {
        auto launchers = describeLaunchers(options_.launchers);
        if (!launchers) return launchers.error();
        auto tree = buildPatchTree(options_.clientDir, options_.version, options_.exe, options_.index, options_.chunks,
                                   std::move(*launchers));
        if (!tree) return wrap("client " + options_.clientDir, tree.error());
        setChannel(*tree, options_.channel);
        tree_ = std::make_shared<PatchTree>(std::move(*tree));
    } else if (!options_.mirrors.empty() || !options_.launchers.empty()) {
        return Error("mirrors and launcher builds go with the client folder: give --client DIR");
    }
    accounts_ = std::make_unique<AccountService>(options_.accounts);

    // The copies differ only in accounts: the main listener takes the pointer, then it is cleared
    // for the mirrors.
    Listener::Shared shared{tree_, patchBytesSent_, accounts_.get(), options_.rate};
    listeners_.push_back(std::make_unique<Listener>(options_.listen, shared));
    shared.accounts = nullptr;
    for (const auto& m : options_.mirrors) listeners_.push_back(std::make_unique<Listener>(m, shared));
    for (auto& l : listeners_) {
        if (auto err = l->bind()) {
            // The listeners bound so far are started only so that stop() can close their sockets;
            // an unbound one would hang in start().
            for (auto& b : listeners_)
                if (b->bound()) b->start("");
            stop();
            return err;
        }
    }

    OrderedJson mirrors = OrderedJson::array();
    // Index 0 is the main listener, which is not listed. The addresses come from bind(), so a
    // mirror asked for on port 0 is listed with the port it got.
    for (size_t i = 1; i < listeners_.size(); ++i) mirrors.push_back("http://" + listeners_[i]->hostPort() + "/patch/");
    const std::string mirrorsJSON = encodeJSON(OrderedJson{{"mirrors", mirrors}}) + "\n";
    // Signing changes the tree that the listeners already hold, so it must come before the loop
    // that starts them.
    if (tree_ && !options_.signKeys.empty()) {
        const Signing signing{options_.signKeys, options_.serial, options_.expires, ""};
        if (auto err = signManifest(*tree_, signing, mirrorsJSON)) {
            for (auto& l : listeners_) l->start("");
            stop();
            return err;
        }
    }

    const std::string rate = options_.rate > 0 ? ", " + std::to_string(options_.rate) + " bytes/s per listener" : "";
    for (size_t i = 0; i < listeners_.size(); ++i) {
        const std::string base = "http://" + listeners_[i]->hostPort();
        if (i > 0) {
            logLine("mirror on " + base + "/patch/" + rate);
        } else {
            std::string line = "account service on " + base +
                               "/brevo.v1.AuthService/ (accounts: " + std::to_string(options_.accounts.size()) + ")";
            if (tree_)
                line += "; patch server on " + base + "/patch/ (version " + tree_->version + ", " +
                        std::to_string(tree_->files.size()) + " files, " + std::to_string(tree_->total) + " bytes" +
                        rate + ")";
            logLine(line);
        }
        listeners_[i]->start(mirrorsJSON);
    }
    return std::nullopt;
}

void DevServer::stop() {
    // All listeners close first, so their connections wind down together.
    for (auto& l : listeners_) l->shutdown();
    for (auto& l : listeners_) l->join();
    // With the list empty, a second stop() does nothing, as when the destructor follows an
    // explicit call; port() then gives 0 and address() an empty string.
    listeners_.clear();
}

int DevServer::port() const { return listeners_.empty() ? 0 : listeners_.front()->port(); }

std::string DevServer::address() const { return listeners_.empty() ? "" : listeners_.front()->hostPort(); }

std::vector<std::string> DevServer::mirrorAddresses() const {
    std::vector<std::string> out;
    for (size_t i = 1; i < listeners_.size(); ++i) out.push_back(listeners_[i]->hostPort());
    return out;
}

}  // namespace vesk::devserver
