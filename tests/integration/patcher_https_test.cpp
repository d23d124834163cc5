// HTTPS mirrors are trusted like any program on the machine trusts a site: a
// certificate must chain to the system store or to what SSL_CERT_FILE or
// SSL_CERT_DIR name; a mirror whose certificate does not verify is dropped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/fs.h"
#include "support/patch_peer.h"

namespace vesk {
namespace {

using testing::PatchPeer;

void shell(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// A private certificate authority with a certificate for 127.0.0.1, and a
// self-signed certificate for the same address that nobody vouches for.
struct Certificates {
    explicit Certificates(const testing::TempDir& dir) : d(dir.path()) {
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        testing::writeFile(d + "/san.ext", "subjectAltName=IP:127.0.0.1\n");
        shell("cd " + d + " && openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=VeskTestCA");
        shell("cd " + d + " && openssl req " + key + " -keyout good.key -out good.csr -subj /CN=127.0.0.1");
        shell("cd " + d + " && openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
              " -extfile san.ext -out good.pem");
        shell("cd " + d + " && openssl req -x509 " + key + " -keyout rogue.key -out rogue.pem -days 2" +
              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
        shell("mkdir -p " + d + "/cadir && cp " + d + "/ca.pem " + d + "/cadir/ && openssl rehash " + d + "/cadir");
    }
    std::string d;
};

// A mirror over TLS serving the client's files under /patch/.
class HttpsMirror {
public:
    HttpsMirror(const std::string& cert, const std::string& key, const PatchPeer& origin)
        : server_(cert.c_str(), key.c_str()) {
        server_.Get(R"(/patch/(.*))", [this, &origin](const httplib::Request& req, httplib::Response& res) {
            const std::string path = req.matches[1].str();
            ++asked;
            if (path == "manifest.json") return res.set_content(origin.builtManifest(), "application/json");
            auto it = origin.files.find(path);
            if (it == origin.files.end()) res.status = 404;
            else res.set_content(it->second, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~HttpsMirror() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/patch/"; }
    std::atomic<int> asked{0};

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

class HttpsMirrors : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
        auto timings = testing::quickTimings();
        timings.probe = std::chrono::seconds(10) * testing::timeScale();  // TLS handshakes on a busy machine
        u.setTimings(timings);
        peer.files = {{"bin/game", "#!/bin/sh\n"}, {"data/a.pak", testing::patternBytes(50'000, 4)}};
        // Only the mirrors hand out the client's files.
        peer.setFault([](const testing::PeerRequest& r, httplib::Response& res) {
            if (r.path == "manifest.json" || r.path == "mirrors.json") return false;
            res.status = 503;
            return true;
        });
        good = std::make_unique<HttpsMirror>(certs.d + "/good.pem", certs.d + "/good.key", peer);
        rogue = std::make_unique<HttpsMirror>(certs.d + "/rogue.pem", certs.d + "/rogue.key", peer);
        peer.mirrorsBody = encodeJSON(Json{{"mirrors", Json::array({good->base(), rogue->base()})}});
        peer.start();
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
    Progress run(const std::string& game) {
        u.start(peer.address(), dir / game);
        return testing::waitForEnd(u);
    }

    testing::TempDir dir;
    Certificates certs{dir};
    PatchPeer peer;
    std::unique_ptr<HttpsMirror> good, rogue;
    Updater u;
};

TEST_F(HttpsMirrors, APrivateAuthorityFromTheEnvironmentIsTrustedAndNothingElse) {
    // Without it, neither mirror verifies: both are dropped and no file comes.
    auto p = run("none");
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.sources, 1);
    EXPECT_EQ(good->asked, 0);

    for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        ::setenv(variable, (certs.d + (variable == std::string("SSL_CERT_FILE") ? "/ca.pem" : "/cadir")).c_str(), 1);
        const int before = good->asked;
        p = run(variable);
        ASSERT_EQ(p.phase, Phase::Done) << variable << ": " << p.error;
        EXPECT_EQ(p.sources, 2) << variable << ": the rogue mirror is dropped";
        EXPECT_GE(good->asked - before, 3) << variable << ": probe and both files";
        EXPECT_EQ(*readFile(dir / (std::string(variable) + "/data/a.pak")), peer.files.at("data/a.pak"));
        ::unsetenv(variable);
    }
    EXPECT_EQ(rogue->asked, 0) << "no request may pass an unverified handshake";
}

}  // namespace
}  // namespace vesk
