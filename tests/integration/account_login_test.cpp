// /api/ping and /api/login through the launcher's own API, against a scripted
// account service on loopback.
#include <gtest/gtest.h>

#include "support/scripted_server.h"

namespace vesk {
namespace {

using testing::LauncherFixture;
using testing::ScriptedReply;
using testing::ScriptedServer;

// Its token "s-1" and account "Demo" are the pair that session() is compared with after a login.
const char* kGoodReply = R"({"sessionToken":"s-1","account":"Demo","worlds":[
  {"id":1,"name":"Aster","isNew":true,"region":2,"channels":[{"id":1,"open":true,"load":3}]}]})";

// Joins a launcher to a ScriptedServer: a test sets the next reply with answer(), calls the
// launcher's API, then looks at the page's reply, at the request the service saw, and at the
// session and configuration left behind.
class LoginTest : public ::testing::Test {
protected:
    // Runs after both members are built, so the service already has an address and the launcher
    // has settings to change.
    LoginTest() { useServer(service.address()); }

    void useServer(const std::string& address) {
        f.l.settings().update([&](Config& c) { c.server = address; });
    }
    // Token and account come as one pair, so a single comparison shows whether either of them
    // changed.
    std::pair<std::string, std::string> session() {
        auto who = f.l.session().get();
        return {who.token, who.account};
    }
    testing::ApiReply login(const std::string& name, const std::string& password, bool save = false) {
        return f.post("/api/login", Json{{"login", name}, {"password", password}, {"save", save}});
    }

    // Declared first and so destroyed last: the launcher goes away while its service still stands.
    ScriptedServer service;
    LauncherFixture f;
};

TEST_F(LoginTest, PingIsOkForAnyHttpReply) {
    // Even a plain-text 404 shows that an HTTP server answers at the address, and ping asks for no
    // more than that.
    service.answer({.status = 404, .body = "404 page not found", .contentType = "text/plain"});
    auto r = f.get("/api/ping");
    EXPECT_EQ(r.body, "{\"ok\":true,\"server\":\"" + service.address() + "\"}\n");
    // Ping has no call of its own: it sends ListWorlds with an empty message and ignores the
    // outcome.
    EXPECT_EQ(service.last().path, "/brevo.v1.AuthService/ListWorlds");
    EXPECT_EQ(service.last().body, "{}");
}

TEST_F(LoginTest, PingIsNotOkWithNobodyListening) {
    const std::string dead = testing::unusedLoopbackAddress();
    useServer(dead);
    auto r = f.get("/api/ping");
    EXPECT_EQ(r.json, (Json{{"ok", false}, {"server", dead}}));
}

TEST_F(LoginTest, SuccessKeepsTheSessionAndPassesTheWorldsOn) {
    service.answer({.status = 200, .body = kGoodReply});
    // The name loses its surrounding white space, Unicode blanks such as U+3000 and U+00A0
    // included. The password may contain blanks of its own and must arrive untouched.
    auto r = login(" \t\u3000demo\u00a0\n", "  pass word ");
    // Compared as text, because order matters: the outer members are sorted by name, while a world
    // keeps the order id, name, isNew, region, channels.
    EXPECT_EQ(r.body, R"({"account":"Demo","ok":true,"worlds":[{"id":1,"name":"Aster","isNew":true,"region":2,)"
                      R"("channels":[{"id":1,"open":true,"load":3}]}]})"
                      "\n");
    auto req = service.last();
    EXPECT_EQ(req.path, "/brevo.v1.AuthService/Login");
    EXPECT_EQ(req.body, R"({"clientVersion":"vesk-launcher/1","login":"demo","password":"  pass word "})");
    // No session exists before the first login, so there is no token to send.
    EXPECT_EQ(req.headers.count("Authorization"), 0u);
    EXPECT_EQ(session(), std::make_pair(std::string("s-1"), std::string("Demo")));
}

TEST_F(LoginTest, WorldsGetAllFiveMembersAndNothingElse) {
    // Member names match in any case, unknown members are dropped, and a null in a list becomes an
    // entry of zero values. 4294967295 is the largest unsigned 32-bit number and must come through
    // unchanged.
    service.answer({.status = 200, .body = R"({"SessionToken":"s","ACCOUNT":"a","worlds":[
                        {"id":4294967295,"extra":"x"},
                        {"name":"N","channels":[{"ID":2,"note":1},null]},
                        null]})"});
    auto r = login("u", "p");
    EXPECT_EQ(
        r.body,
        R"({"account":"a","ok":true,"worlds":[)"
        R"({"id":4294967295,"name":"","isNew":false,"region":0,"channels":null},)"
        R"({"id":0,"name":"N","isNew":false,"region":0,"channels":[{"id":2,"open":false,"load":0},{"id":0,"open":false,"load":0}]},)"
        R"({"id":0,"name":"","isNew":false,"region":0,"channels":null}]})"
        "\n");

    // A missing list and an explicit null look the same to the page: both give null, not an empty
    // list.
    for (const char* body : {R"({"sessionToken":"s","account":"a"})", R"({"sessionToken":"s","worlds":null})"}) {
        service.answer({.status = 200, .body = body});
        EXPECT_EQ(login("u", "p").json["worlds"], nullptr) << body;
    }
}

TEST_F(LoginTest, FormIsCheckedBeforeAnyCall) {
    struct Case {
        std::string body;
        int error;
    };
    // The name is trimmed and checked before the password, so an empty form gives 10009 and not
    // 10010. The last case reaches 10010 because "LOGIN" is accepted as the name's member.
    const Case cases[] = {
        {R"({"login":" \u3000\u2003","password":"p"})", 10009},
        {R"({"login":"","password":""})", 10009},
        {R"({})", 10009},
        {R"({"LOGIN":"u","password":""})", 10010},
    };
    for (const auto& c : cases) {
        auto r = f.post("/api/login", c.body);
        EXPECT_EQ(r.json, (Json{{"ok", false}, {"error", c.error}})) << c.body;
    }
    EXPECT_TRUE(service.seen().empty());
}

TEST_F(LoginTest, UnreadableRequest) {
    // The third body is valid JSON, but a "save" of the wrong type makes the whole request
    // unreadable. Error 0 with a message tells this apart from the numbered form errors.
    for (const char* body : {"not json", "", R"({"login":"u","password":"p","save":"yes"})"}) {
        auto r = f.post("/api/login", std::string(body));
        EXPECT_EQ(r.json["ok"], false) << body;
        EXPECT_EQ(r.json["error"], 0) << body;
        EXPECT_TRUE(r.json["message"].is_string() && !r.json["message"].get<std::string>().empty()) << body;
    }
    EXPECT_TRUE(service.seen().empty());
}

TEST_F(LoginTest, ServiceDownIsANetworkFailure) {
    const std::string dead = testing::unusedLoopbackAddress();
    useServer(dead);
    auto r = login("u", "p");
    EXPECT_EQ(r.json["ok"], false);
    // "net" marks a service that could not be reached, as opposed to one that answered with a
    // refusal.
    EXPECT_EQ(r.json["net"], true);
    EXPECT_TRUE(r.json["message"].is_string() && !r.json["message"].get<std::string>().empty());
}

TEST_F(LoginTest, ErrorStatusCarriesTheErrorIdAndMessage) {
    service.answer({.status = 401,
                    .body = R"({"code":"unauthenticated","message":"wrong <password>"})",
                    .headers = {{"Brevo-Error", "10002"}}});
    auto r = login("u", "p");
    EXPECT_EQ(r.body, "{\"error\":10002,\"message\":\"wrong \\u003cpassword\\u003e\",\"ok\":false}\n");

    // Without a Brevo-Error header the id is 0, and a body that is not JSON gives an empty
    // message.
    service.answer({.status = 500, .body = "oops", .contentType = "text/plain"});
    EXPECT_EQ(login("u", "p").json, (Json{{"ok", false}, {"error", 0}, {"message", ""}}));

    // 201 is handled as an error status too. A message that is not a string and an id that is not
    // a number fall back to "" and 0.
    service.answer({.status = 200 + 1, .body = R"({"message":5})", .headers = {{"Brevo-Error", "x"}}});
    EXPECT_EQ(login("u", "p").json, (Json{{"ok", false}, {"error", 0}, {"message", ""}}));
}

TEST_F(LoginTest, BadRepliesLeaveAnEarlierSessionInPlace) {
    service.answer({.status = 200, .body = kGoodReply});
    ASSERT_EQ(login("u", "p", true).json["ok"], true);
    // Taken after a login with save on. The later logins use another name with save off, so
    // applying one of them would change this text.
    const std::string savedConfig = f.configText();

    // Hostile JSON counts like any other undecodable reply.
    const std::string bad[] = {
        "not json",
        R"({"sessionToken":"","account":"x"})",
        R"({"account":"x"})",
        R"({"sessionToken":5})",
        R"({"sessionToken":"t","worlds":{}})",
        R"({"sessionToken":"t","worlds":[{"id":-1}]})",
        R"({"sessionToken":"t","worlds":[{"id":1.5}]})",
        R"({"sessionToken":"t","worlds":[{"region":4294967296}]})",
        R"({"sessionToken":"t","worlds":[{"channels":[{"load":-1}]}]})",
        R"({"sessionToken":"t","worlds":[{"isNew":1}]})",
        R"({"sessionToken":"t"} trailing)",
        "[]",
        R"({"sessionToken":"t","worlds":[{"id":1e400}]})",
        R"({"sessionToken":"t","worlds":[{"region":-1e400}]})",
        R"({"sessionToken":"t","worlds":[{"id":)" + std::string(400, '9') + "}]}",
        R"({"sessionToken":"t","x":)" + std::string(20000, '[') + std::string(20000, ']') + "}",
        "{\"sessionToken\":\"t\xFF\"}",
    };
    // The bodies cover a missing, empty or mistyped token, numbers outside an unsigned 32-bit
    // field (-1, 1.5, 4294967296), text after the value, very deep nesting and bytes that are not
    // UTF-8. The whole-object comparison also shows that the reply has neither "error" nor "net".
    for (const std::string& body : bad) {
        service.answer({.status = 200, .body = body});
        EXPECT_EQ(login("other", "p", false).json, (Json{{"ok", false}, {"message", "bad login response"}})) << body;
    }
    // A proper refusal by the service must leave the earlier session alone as well.
    service.answer({.status = 401, .body = R"({"message":"no"})", .headers = {{"Brevo-Error", "10002"}}});
    EXPECT_EQ(login("other", "p", false).json["error"], 10002);

    EXPECT_EQ(session(), std::make_pair(std::string("s-1"), std::string("Demo")));
    EXPECT_EQ(f.configText(), savedConfig);
}

TEST_F(LoginTest, ConfigurationRemembersTheLoginOnlyWhenAsked) {
    service.answer({.status = 200, .body = kGoodReply});
    // Only the outer blanks go: "  Demo User " is stored as "Demo User".
    ASSERT_EQ(login("  Demo User ", "secret-pass", true).json["ok"], true);
    std::string text = f.configText();
    EXPECT_NE(text.find("\"save_login\": true,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"login\": \"Demo User\",\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-pass"), std::string::npos) << text;
    EXPECT_EQ(f.get("/api/state").json["login"], "Demo User");

    // Logging in with save off also wipes the name stored by the login before, rather than just
    // not storing a new one.
    ASSERT_EQ(login("Demo User", "secret-pass", false).json["ok"], true);
    text = f.configText();
    EXPECT_NE(text.find("\"save_login\": false,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"login\": \"\",\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-pass"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk
