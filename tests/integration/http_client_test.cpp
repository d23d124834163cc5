// The shared HTTP client against a loopback peer: redirects, cut bodies,
// limits, time-outs and prompt cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "common/http_client.h"
#include "support/launcher_fixture.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;

// Runs the client against small handlers on a local server and checks both what it returns and how
// soon. fetch() collects a body up to a given limit, while send() is used here for the failures: a
// body cut short, headers that come too late and a cancelled scope. Each failure is checked by its
// text and by its ErrorKind, and the upper time bounds show that the client did not wait for the
// peer.
TEST(HttpClient, RedirectedPostBecomesAGetAndBodiesAreLimited) {
    LocalServer peer;
    peer.http.Post("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 302); });
    peer.http.Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'x'), "text/plain");
    });
    peer.start();
    HttpClient client;
    // The peer has no GET on /old and no POST on /new, so a 200 proves the method changed on the
    // redirect. Of the 5000 bytes sent, 1000 are kept, and reaching the limit is not a body error.
    auto reply = client.fetch({.method = "POST", .url = "http://" + peer.address() + "/old", .body = "{}"}, 1000);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->head.status, 200);
    EXPECT_EQ(reply->body, std::string(1000, 'x'));
    EXPECT_FALSE(reply->bodyError);
}

TEST(HttpClient, ShortBodyIsUnexpectedEofAndSilentPeersTimeOut) {
    LocalServer peer;
    peer.http.Get("/short", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("only-part", 9);
            return false;  // closes the connection 91 bytes early
        });
    });
    peer.http.Get("/silent", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1s);
        res.set_content("late", "text/plain");
    });
    peer.start();

    HttpClient client;
    auto cut = client.send({.url = "http://" + peer.address() + "/short"}, {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "unexpected EOF");
    EXPECT_EQ(cut.error().kind(), ErrorKind::UnexpectedEof);

    // The peer answers after 1 second, well past this 300 ms limit for the headers.
    HttpClient impatient({.headerTimeout = 300ms});
    auto started = std::chrono::steady_clock::now();
    auto late = impatient.send({.url = "http://" + peer.address() + "/silent"}, {});
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().text().find("timeout awaiting response headers"), std::string::npos);
    EXPECT_EQ(late.error().kind(), ErrorKind::Network);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HttpClient, CancellationAbortsATransferAtOnce) {
    LocalServer peer;
    peer.http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // The provider never ends the body, so without the cancellation the transfer would go on,
        // a byte every 50 ms.
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(50ms);
            return sink.write("x", 1);
        });
    });
    peer.start();
    HttpClient client;
    auto scope = CancelScope::root();
    // Cancels from a second thread, since send() blocks this one; after 300 ms the body is already
    // under way.
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        scope->cancel();
    });
    auto started = std::chrono::steady_clock::now();
    auto result = client.send({.url = "http://" + peer.address() + "/slow"}, {}, scope);
    // Joined before the first assertion: an ASSERT that returned with the thread still joinable
    // would terminate the whole program.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text().find("context canceled"), std::string::npos);
    EXPECT_EQ(result.error().kind(), ErrorKind::Canceled) << "wrapped in the request's name, still a cancellation";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace vesk
