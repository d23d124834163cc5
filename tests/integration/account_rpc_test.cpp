// The account service's RPC client against scripted loopback peers: what the
// service receives, and what the launcher takes from each kind of reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>

#include "host/account.h"
#include "support/scripted_server.h"

namespace vesk {
namespace {

using testing::ScriptedReply;
using testing::ScriptedServer;

// A loopback listener driven by hand: it accepts one connection, reads the
// request, writes `answer` (nothing at all when empty) and then holds the
// connection open until destroyed.
class RawPeer {
public:
    // The zeroed address asks for port 0, so the system picks one and getsockname() reads it back.
    // The thread starts last because serve() needs the listening socket.
    explicit RawPeer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("raw peer: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // done_ is set under the lock so that serve() cannot miss the wake-up between testing it and
    // going to sleep. The shutdown releases a thread still waiting in accept4() when nobody
    // connected. The descriptor is closed only after the join, so its number cannot be reused
    // while the thread may still use it.
    ~RawPeer() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The way out when the destructor shuts the listener down before a client has come.
        if (c < 0) return;
        std::string request;
        char buf[4096];
        // The blank line ends the request's head, and that is enough here: the body is not looked
        // at. A client that closes early ends the loop too.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        // The "(void)!" quiets the warning about write()'s unused result.
        if (!answer_.empty()) (void)!::write(c, answer_.data(), answer_.size());
        std::unique_lock lock(mu_);
        // Keeping the connection open makes the client see silence; closing it would look like the
        // end of the reply and return at once.
        cv_.wait(lock, [&] { return done_; });
        ::close(c);
    }

    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    // Started in the constructor's body, when the mutex, the condition variable and the flag
    // declared below it already exist.
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Guarded by mu_.
    bool done_ = false;
};

// Calls the AccountClient directly, without a launcher, so the tests see the plain RpcResult:
// transport error, status, body and error id.
class RpcTest : public ::testing::Test {
protected:
    RpcResult call(const std::string& server, const Json& message = Json::object(), const std::string& token = "") {
        return client.call(server, "AuthService/ListWorlds", message, token);
    }
    ScriptedServer service;
    AccountClient client;  // after the service: its pooled connections close first
};

TEST_F(RpcTest, SendsTheFixedRequestWithoutAuthorization) {
    service.answer({.status = 200, .body = "{\"worlds\":[]}"});
    auto got = call(service.address());
    ASSERT_FALSE(got.error) << got.error->text();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{\"worlds\":[]}");
    EXPECT_EQ(got.errorId, 0);

    auto req = service.last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/brevo.v1.AuthService/ListWorlds");
    EXPECT_EQ(req.body, "{}");
    EXPECT_EQ(req.headers.count("Content-Type"), 1u);
    EXPECT_EQ(req.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(req.headers.count("Connect-Protocol-Version"), 1u);
    EXPECT_EQ(req.headers.find("Connect-Protocol-Version")->second, "1");
    EXPECT_EQ(req.headers.count("User-Agent"), 1u);
    EXPECT_EQ(req.headers.find("User-Agent")->second, "vesk-launcher/1");
    ASSERT_EQ(req.headers.count("Content-Length"), 1u);
    // The empty message "{}" is two bytes long.
    EXPECT_EQ(req.headers.find("Content-Length")->second, "2");
    EXPECT_EQ(req.headers.count("Authorization"), 0u);
    // The client has a time limit of its own, but it does not announce it to the service.
    EXPECT_EQ(req.headers.count("Connect-Timeout-Ms"), 0u);
    EXPECT_EQ(req.headers.count("Content-Encoding"), 0u);
    EXPECT_EQ(req.headers.count("Transfer-Encoding"), 0u);
}

TEST_F(RpcTest, TokenGoesIntoABearerHeader) {
    service.answer({.status = 200, .body = "{}"});
    auto got = client.call(service.address(), "AuthService/Login", Json{{"login", "a"}, {"password", "b"}}, "tok-1");
    ASSERT_FALSE(got.error);
    auto req = service.last();
    EXPECT_EQ(req.path, "/brevo.v1.AuthService/Login");
    EXPECT_EQ(req.body, R"({"login":"a","password":"b"})");
    ASSERT_EQ(req.headers.count("Authorization"), 1u);
    EXPECT_EQ(req.headers.find("Authorization")->second, "Bearer tok-1");
}

TEST_F(RpcTest, ErrorStatusesComeBackAsReplies) {
    // At this level an error status is still a reply: `error` stays unset, and judging the status
    // is left to the caller.
    for (int status : {401, 404, 500}) {
        service.answer({.status = status, .body = "{\"code\":\"internal\",\"message\":\"m\"}"});
        auto got = call(service.address());
        EXPECT_FALSE(got.error) << status;
        EXPECT_EQ(got.status, status);
        EXPECT_EQ(got.body, "{\"code\":\"internal\",\"message\":\"m\"}");
    }
}

TEST_F(RpcTest, ErrorIdFromTheBrevoErrorHeader) {
    struct Case {
        std::optional<std::string> header;
        std::int64_t want;
    };
    // The header must be a whole decimal number with an optional sign, else the id is 0: "12ab" is
    // not read as 12. Numbers too large for 64 bits stop at the nearest limit, so
    // 9223372036854775808, one above the maximum, gives the maximum.
    const Case cases[] = {
        {"10002", 10002},
        {std::nullopt, 0},
        {"", 0},
        {"abc", 0},
        {"12ab", 0},
        {"-5", -5},
        {"+7", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
        {"123456789012345678901234567890", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {"-", 0},
        {"1.5", 0},
    };
    for (const auto& c : cases) {
        ScriptedReply r{.status = 401, .body = "{}"};
        // nullopt sends no header at all, while "" sends an empty one; both must give 0.
        if (c.header) r.headers.emplace_back("Brevo-Error", *c.header);
        service.answer(r);
        auto got = call(service.address());
        ASSERT_FALSE(got.error);
        EXPECT_EQ(got.errorId, c.want) << "header " << c.header.value_or("(absent)");
    }
}

TEST_F(RpcTest, BodyIsCutAtOneMebibyte) {
    // Two mebibytes, twice what the client keeps.
    std::string big(2 << 20, 'x');
    // Starts each 4096-byte block with a letter, 'a' to 'z' in turn, so a lost or swapped block
    // shows in the comparison.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    service.answer({.status = 200, .body = big, .contentType = "application/octet-stream"});
    auto got = call(service.address());
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.status, 200);
    // Exactly 1 << 20 bytes. A longer body is cut without an error, so the caller gets its
    // beginning.
    ASSERT_EQ(got.body.size(), 1048576u);
    EXPECT_EQ(got.body, big.substr(0, 1048576));
}

TEST_F(RpcTest, GzipRepliesAreUndone) {
    // The length is passed because the data contains zero bytes, where a string built from the
    // pointer alone would end.
    const std::string packed(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x48\x4c\xce\x4e\x4d\x51\xb2\x2a\x29\x2a\x4d\xad\x05\x00"
        "\x89\xe0\xb5\xdc\x0f\x00\x00\x00",
        35);
    service.answer({.status = 200, .body = packed, .headers = {{"Content-Encoding", "gzip"}}});
    auto got = call(service.address());
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.body, "{\"packed\":true}");
    auto req = service.last();
    ASSERT_EQ(req.headers.count("Accept-Encoding"), 1u);
    // The client offers gzip by itself, so a service may pack its reply without being asked by the
    // caller.
    EXPECT_EQ(req.headers.find("Accept-Encoding")->second, "gzip");
}

TEST_F(RpcTest, NoListenerIsATransportError) {
    auto got = call(testing::unusedLoopbackAddress());
    ASSERT_TRUE(got.error);
    EXPECT_FALSE(got.error->text().empty());
    // With no reply the other members keep their empty values, so a status of 0 goes with a set
    // `error`.
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.errorId, 0);
}

TEST_F(RpcTest, UnusableServerAddressIsATransportError) {
    auto got = call("bad host:80");
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.status, 0);
}

TEST_F(RpcTest, SilentPeerIsGivenUpAfterEightSeconds) {
    RawPeer silent("");
    // The steady clock is not moved by changes to the system time, which could otherwise upset the
    // bounds below.
    auto t0 = std::chrono::steady_clock::now();
    auto got = call(silent.address());
    auto took = std::chrono::steady_clock::now() - t0;
    // Not even a status line came, so this is a transport error, unlike the stalled body in the
    // next test.
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.body, "");
    // Bounds, not a speed figure: the call must neither give up early nor hang.
    EXPECT_GE(took, std::chrono::milliseconds(7500));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(RpcTest, BodyStalledPastTheLimitKeepsWhatArrived) {
    // The head is complete and announces 100 bytes, but only 11 follow. The time limit therefore
    // strikes inside the body, and the result keeps the status, the error id and those 11 bytes
    // without an error.
    RawPeer stalled(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nBrevo-Error: 31800\r\nContent-Length: 100\r\n\r\n"
        "{\"partial\":");
    auto got = call(stalled.address());
    ASSERT_FALSE(got.error) << got.error->text();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "{\"partial\":");
    EXPECT_EQ(got.errorId, 31800);
}

}  // namespace
}  // namespace vesk
