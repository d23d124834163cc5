// The local server over real loopback HTTP: reply form, host routes, page
// files and the refusal of foreign callers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "common/json.h"

#include "common/fs.h"
#include "host/http/api_server.h"
#include "host/ui_files.h"

namespace vesk {
namespace {

// Runs a Launcher and its ApiServer on a scratch folder and talks to them over loopback: through
// `client` for ordinary requests, and through exchange() where the exact bytes matter. A test may
// call open() again to see what a new launcher reads from the same launcher.json.
class LocalServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; the folder is cleared
        // first in case an earlier process with the same id left one behind.
        dir = std::filesystem::temp_directory_path() / ("vesk-api-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        open();
    }
    void TearDown() override {
        // Stopped before the folder goes, so that no request is still using the configuration file
        // in it.
        server->stop();
        std::filesystem::remove_all(dir);
    }
    // A launcher on the folder's launcher.json, serving on a free port.
    void open(const std::string& testLogin = {}) {
        // The server is built on *l, so the old one must be stopped and destroyed before the
        // launcher is replaced.
        if (server) server->stop();
        server.reset();
        l = std::make_unique<Launcher>(configPath(), testLogin);
        server = std::make_unique<ApiServer>(*l);
        // listen() returns an error or nothing, so false means success.
        ASSERT_FALSE(server->listen("127.0.0.1:0"));
        server->start();
        // Made anew each time, since port 0 gives a different port that is known only after
        // listen().
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    }
    std::string configPath() const { return (dir / "launcher.json").string(); }
    httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
        return client->Post(path, headers, body, "application/json");
    }
    // The Host that a request written by hand must carry to be accepted: the server checks the
    // port as well as the name.
    std::string hostHeader() const { return "127.0.0.1:" + std::to_string(server->port()); }
    // Sends raw `bytes` on a connection of its own and reads the answer until
    // `until` is in it, or with no `until` until the server closes (at most
    // 10 s of silence): a reply's head and body may come in separate reads.
    std::string exchange(const std::string& bytes, std::string_view until = {}) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Applies to each read, not to the whole exchange: a server that keeps sending is read for
        // longer than 10 s.
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string answer;
        // If connecting or sending fails, the answer stays empty and the caller's checks on it
        // fail.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
            char buf[4096];
            // `until` is looked for before each read, so a kept-alive connection does not cost a
            // 10 s wait once the answer is complete.
            for (ssize_t n;
                 (until.empty() || answer.find(until) == std::string::npos) && (n = ::read(fd, buf, sizeof buf)) > 0;)
                answer.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return answer;
    }

    std::filesystem::path dir;
    // Declared before the server that is built on it, so it is destroyed after it.
    std::unique_ptr<Launcher> l;
    std::unique_ptr<ApiServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(LocalServer, StateListsMembersInByteOrderAndEndsWithALineFeed) {
    l->settings().update([](Config& c) { c.login = "<kept>"; });  // stored but not remembered: not reported
    // The second launcher reads the login back from the file. It is in force there, yet the state
    // reports "" because saving is off.
    open("a:b");
    auto res = client->Get("/api/state");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(
        res->body,
        R"({"lang":"rus","login":"","patch":true,"save":false,"server":"127.0.0.1:8080","test_login":"a:b","version":"vesk-launcher/1"})"
        "\n");
    // With saving on the same login appears, with < and > written as escapes.
    l->settings().update([](Config& c) { c.saveLogin = true; });
    EXPECT_NE(client->Get("/api/state")->body.find(R"("login":"\u003ckept\u003e")"), std::string::npos);
    // The route matches exactly; with a slash it is a page path.
    EXPECT_EQ(client->Get("/api/state/")->status, 404);
}

TEST_F(LocalServer, LanguageIsSavedOnlyForTheTwoExactValues) {
    const std::string before = *readFile(configPath());
    // Language values must match exactly, case included. The last body holds a valid change, but
    // behind 70000 blanks, and must be ignored for its length.
    const std::string ignored[] = {"",
                                   R"({"lang":"EN"})",
                                   R"({"lang":"de"})",
                                   R"({"lang":5})",
                                   "not json",
                                   std::string(70000, ' ') + R"({"lang":"en"})"};
    for (const auto& body : ignored) {
        auto res = post("/api/lang", body);
        ASSERT_TRUE(res);
        // The reply is the same whether or not the language was taken, so only the file shows the
        // difference.
        EXPECT_EQ(res->body, "{\"ok\":true}\n");
        EXPECT_EQ(*readFile(configPath()), before);
    }
    EXPECT_EQ(client->Get("/api/lang")->body, "{\"ok\":true}\n");

    // Laxer than for the value: the member's name matches in any case, and text after the first
    // JSON value is ignored.
    EXPECT_EQ(post("/api/lang", R"({"Lang":"en"} trailing)")->body, "{\"ok\":true}\n");
    // The closing brace in the pattern pins "lang" as the last member of the file.
    EXPECT_NE(readFile(configPath())->find("\"lang\": \"en\"\n}"), std::string::npos);
    EXPECT_NE(client->Get("/api/state")->body.find(R"("lang":"en")"), std::string::npos);
}

TEST_F(LocalServer, APostWithoutALengthHasNoBodyAndIsAnsweredAtOnce) {
    // Without Content-Length or chunked coding a request has no body. A server that waited for one
    // would use up the 10 s and leave the answer empty.
    const std::string answer =
        exchange("POST /api/lang HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n", "{\"ok\":true}");
    ASSERT_FALSE(answer.empty()) << "no answer within 10 s";
    EXPECT_NE(answer.find("{\"ok\":true}"), std::string::npos) << answer;
}

TEST_F(LocalServer, HostileBodiesGetTheRoutesUsualReply) {
    // Numbers beyond the range of a double or of an integer, nesting 50000 deep, and bytes that
    // are not UTF-8: input that can make a JSON parser throw or run out of stack.
    const std::string bodies[] = {
        R"({"lang":1e400,"world":1e400,"login":"a","password":"b"})",
        R"({"world":-1e400,"action":-1e400})",
        R"({"world":)" + std::string(400, '9') + "}",
        R"({"lang":"en","x":)" + std::string(50000, '[') + std::string(50000, ']') + "}",
        "{\"lang\":\"e\xFFn\",\"login\":\"\xC0\xAF\"}",
    };
    for (const char* route : {"/api/login", "/api/play", "/api/lang", "/api/window"}) {
        for (const auto& body : bodies) {
            auto res = post(route, body);
            ASSERT_TRUE(res) << route;
            EXPECT_EQ(res->status, 200) << route << " " << body.substr(0, 40);
            // cpp-httplib can report an exception that escaped a handler in this header, so its
            // absence shows that the route itself dealt with the body.
            EXPECT_FALSE(res->has_header("EXCEPTION_WHAT")) << route;
            EXPECT_EQ(res->body.find("exception"), std::string::npos) << res->body;
            // The reply must be valid JSON too, even where the request had bytes that are not
            // UTF-8.
            auto reply = decodeWholeText(res->body);
            ASSERT_TRUE(reply) << res->body;
            if (std::string_view(route) == "/api/login") {
                EXPECT_EQ((*reply)["error"], 0);
                EXPECT_TRUE((*reply)["message"].get<std::string>().starts_with("invalid JSON: ")) << res->body;
            }
            if (std::string_view(route) == "/api/play") {
                EXPECT_EQ((*reply)["error"], 10002);
            }
        }
    }
    // One body did ask for "en", but its deeply nested member makes the whole text unreadable, so
    // nothing is taken from it.
    EXPECT_EQ(l->settings().snapshot().lang, "rus");
}

// A GET (or OPTIONS) that announces a body has it read like a POST, also on a
// kept-alive connection where an unread body would pass for the next request.
TEST_F(LocalServer, ABodyIsReadWhateverTheMethod) {
    const std::string host = "Host: " + hostHeader() + "\r\n";
    // All three requests go out in one write. The first body is 13 bytes, as announced; the second
    // is a single chunk of three, the start of an object. If either were left unread, its bytes
    // would be taken for a request line and answered with 400. "Connection: close" on the last
    // makes the server end the connection, which is what exchange() waits for without `until`.
    const std::string requests = "GET /api/lang HTTP/1.1\r\n" + host + "Content-Length: 13\r\n\r\n{\"lang\":\"en\"}" +
                                 "OPTIONS /api/login HTTP/1.1\r\n" + host +
                                 "Transfer-Encoding: chunked\r\n\r\n3\r\n{\"l\r\n0\r\n\r\n" +
                                 "GET /api/state HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    const std::string answers = exchange(requests);
    // Three answers: the language saved, the cut login body refused, the new state.
    size_t replies = 0;
    // Counts the status lines, moving one character past each hit to find the next.
    for (auto at = answers.find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = answers.find("HTTP/1.1 200 OK", at + 1))
        ++replies;
    EXPECT_EQ(replies, 3u) << answers;
    EXPECT_NE(answers.find(R"({"error":0,"message":"unexpected EOF","ok":false})"), std::string::npos) << answers;
    EXPECT_NE(answers.find(R"("lang":"en")"), std::string::npos) << answers;
    EXPECT_EQ(answers.find(" 400 "), std::string::npos) << answers;
}

TEST_F(LocalServer, ConcurrentLanguageChangesNeverMixRecords) {
    std::vector<std::thread> threads;
    // Eight threads with a connection each, odd ones asking for "en" and even ones for "rus". `i`
    // is captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", server->port());
            c.Post("/api/lang", i % 2 ? R"({"lang":"en"})" : R"({"lang":"rus"})", "application/json");
        });
    // The file and the settings are compared only when all requests have been answered.
    for (auto& t : threads) t.join();
    Config onDisk;
    decodeConfig(*readFile(configPath()), onDisk);
    // Either language may win. What must hold is that file and memory agree, and that the file is
    // byte for byte one complete encoding, not a blend of two writes.
    const Config inForce = l->settings().snapshot();
    EXPECT_EQ(onDisk.lang, inForce.lang);
    EXPECT_EQ(*readFile(configPath()), encodeConfig(inForce));
}

TEST_F(LocalServer, PageFilesStatusesAndRedirects) {
    auto root = client->Get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The page comes from the files in uiFiles(), so the reply must equal that entry.
    EXPECT_EQ(root->body, std::string(uiFiles().at("index.html")));
    EXPECT_FALSE(root->has_header("Last-Modified"));
    EXPECT_EQ(client->Get("/strings.json")->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(client->Get("/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

    auto missing = client->Get("/nothing.here");
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "404 page not found\n");

    // Each pair is a path and the Location expected for it. Doubled slashes and dot segments are
    // resolved, a folder gains its slash and a file loses it, and index.html becomes its folder.
    // Escapes stay escaped: if %3F and %23 were decoded, the rest of the path would turn into a
    // query or a fragment.
    const std::pair<const char*, const char*> redirects[] = {
        {"/index.html", "/"},
        {"/img", "/img/"},
        {"//app.js", "/app.js"},
        {"/x/../app.js", "/app.js"},
        {"/./strings.json", "/strings.json"},
        {"/app.js/", "/app.js"},
        {"/img/index.html", "/img/"},
        {"/api//state", "/api/state"},
        // Never to another host: a backslash or a tab is one to browsers.
        {"/%5Cevil.com/.", "/%5Cevil.com"},
        {"/%5Cevil.com/index.html", "/%5Cevil.com/"},
        {"/%09/evil.com/.", "/%09/evil.com"},
        {"/a%3Fb%23c/.", "/a%3Fb%23c"},
    };
    // Raw, since the client library decodes what it reads of a Location.
    for (auto [from, to] : redirects) {
        // Reading stops at the blank line after the head, since the server keeps the connection
        // open.
        const std::string answer =
            exchange("GET " + std::string(from) + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n", "\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 301 ")) << from << ": " << answer;
        // The line breaks on both sides make this a match of the whole header value, not of its
        // beginning.
        EXPECT_NE(answer.find("\r\nLocation: " + std::string(to) + "\r\n"), std::string::npos)
            << from << ": " << answer;
    }

    // A folder without an index page answers with a list of links.
    auto listing = client->Get("/img/");
    EXPECT_EQ(listing->status, 200);
    EXPECT_EQ(listing->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(listing->body.find("<a href=\""), std::string::npos);

    HttpClient http;
    // Both ends of a byte range are included, so 0-4 is five bytes, the same as substr(0, 5).
    auto part =
        http.fetch({.url = "http://" + hostHeader() + "/strings.json", .headers = {{"Range", "bytes=0-4"}}}, 1 << 20);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->head.status, 206);
    EXPECT_EQ(part->body, std::string(uiFiles().at("strings.json").substr(0, 5)));
}

TEST_F(LocalServer, ForeignOriginsAndHostsAreRefused) {
    const std::string port = std::to_string(server->port());
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // Scheme, host and port of an Origin must all fit: the right address with port 1 is refused.
    // "null" is what browsers send for a page without an origin of its own. A Host may be the
    // address or localhost, also with the right port only.
    const Case cases[] = {
        {{{"Origin", "http://127.0.0.1:" + port}}, 200},
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "http://127.0.0.1:1"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Host", "localhost:" + port}}, 200},
        {{{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
        {{{"Host", "evil.example:" + port}}, 403},
        {{{"Host", "127.0.0.1:1"}}, 403},
        // Browsers mark every request; only our own page and a typed address pass.
        {{{"Sec-Fetch-Site", "same-origin"}}, 200},
        {{{"Sec-Fetch-Site", "none"}}, 200},
        {{{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}}, 403},
        {{{"Sec-Fetch-Site", "same-site"}}, 403},
    };
    for (const auto& c : cases) {
        auto res = client->Get("/api/state", c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.headers.begin()->second;
        if (c.status == 403) {
            EXPECT_EQ(res->body, "{\"message\":\"forbidden origin\",\"ok\":false}\n");
        }
    }
    // The update controls are guarded the same way: a page elsewhere can neither stop nor cap the download.
    for (const char* path : {"/api/pause", "/api/repair", "/api/limit"}) {
        auto res = client->Post(path, {{"Origin", "http://evil.example"}}, R"({"limit":5})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << path;
    }
    // Still 0 although the refused request carried a limit of 5, so the refusal comes before the
    // route acts.
    EXPECT_EQ(l->patcher().bandwidth(), 0);
    EXPECT_EQ(l->patcher().get().phase, Phase::None);
    // A refused language change changes nothing, nor does an update started
    // by another site's image.
    post("/api/lang", R"({"lang":"en"})", {{"Origin", "http://evil.example"}});
    post("/api/lang", R"({"lang":"en"})", {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(client->Get("/api/update", {{"Sec-Fetch-Site", "cross-site"}})->status, 403);
    EXPECT_EQ(l->patcher().get().phase, Phase::None);
    // Still the default, after two attempts to set "en" from elsewhere.
    EXPECT_EQ(l->settings().snapshot().lang, "rus");
}

// Off loopback, a page under a name that resolves to us (DNS rebinding) sends
// its own name as Host: only our addresses are ours.
TEST_F(LocalServer, OnEveryInterfaceOnlyOurOwnAddressesAreHostNames) {
    // Only the server is replaced; the launcher and its settings stay.
    server->stop();
    server = std::make_unique<ApiServer>(*l);
    // An address without a host listens on every interface.
    ASSERT_FALSE(server->listen(":0"));
    server->start();
    // Still connects through loopback; the foreign names below appear only in the Host header.
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    const std::string port = std::to_string(server->port());
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"rebind.example:" + port, 403},
        {"127.0.0.1:1", 403},
    };
    // An accepted host asks for the state twice instead of for an update, so the test itself does
    // not start one.
    for (const auto& [host, status] : cases) {
        // A refused caller can neither read the state nor start an update.
        for (const char* path : {"/api/state", status == 403 ? "/api/update" : "/api/state"}) {
            // After rebinding, the browser takes the page for ours and sends "same-origin", so
            // that header would let it pass. Host alone has to tell the callers apart.
            auto res = client->Get(path, {{"Host", host}, {"Sec-Fetch-Site", "same-origin"}});
            ASSERT_TRUE(res) << host;
            EXPECT_EQ(res->status, status) << host << " " << path;
        }
    }
    EXPECT_EQ(l->patcher().get().phase, Phase::None);
}

TEST(ListenAddress, ErrorsNameTheOperationAndAddress) {
    const auto dir = std::filesystem::temp_directory_path() / ("vesk-listen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Launcher l((dir / "launcher.json").string());
    ApiServer a(l), b(l);
    // Listening is enough to occupy the port; the server need not be started.
    ASSERT_FALSE(a.listen("127.0.0.1:0"));
    const std::string taken = "127.0.0.1:" + std::to_string(a.port());
    auto err = b.listen(taken);
    ASSERT_TRUE(err);
    // Operation, address, then the failing step and its reason. The address is repeated as it was
    // given.
    EXPECT_EQ(err->text(), "listen tcp " + taken + ": bind: address already in use");
    ApiServer c(l);
    // Without a port the address cannot be split, so the error names the address where the bind
    // step stood above.
    EXPECT_EQ(c.listen("nonsense")->text(), "listen tcp nonsense: address nonsense: missing port in address");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vesk
