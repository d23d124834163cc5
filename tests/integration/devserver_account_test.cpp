// The demo account service over loopback HTTP: Connect unary JSON replies,
// statuses, error bodies and "Brevo-Error", accounts files.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>

#include "devserver/devserver.h"
#include "support/launcher_fixture.h"

namespace vesk::devserver {
namespace {

using testing::TempDir;
using testing::writeFile;

// One reply, copied out so that it outlives the client that fetched it. When no reply came, status
// stays 0 and body stays null, which matches no status a test expects.
struct Call {
    int status = 0;
    httplib::Headers headers;
    OrderedJson body;
};

// Each test starts with a server already running on the default accounts. A test that needs other
// accounts stops it and calls startWith again; call() then reaches the new server without further
// setup.
class AccountServiceTest : public ::testing::Test {
protected:
    // gtest skips the test body when this leaves a fatal failure, so no test runs against a server
    // that did not start.
    void SetUp() override { startWith(defaultAccounts()); }

    // Port 0 lets the system pick a free port, so servers started one after another or by parallel
    // test runs do not collide.
    void startWith(std::vector<Account> accounts) {
        server_ =
            std::make_unique<DevServer>(DevServerOptions{.listen = "127.0.0.1:0", .accounts = std::move(accounts)});
        // start() gives back an error or nothing, so false means success. The assertion returns
        // from startWith only; a test that calls it directly carries on.
        ASSERT_FALSE(server_->start());
    }

    // Headers passed by a caller replace the default set rather than add to it. A ListWorlds call
    // that passes only "Authorization" therefore goes out without "Connect-Protocol-Version".
    Call call(const std::string& method, const std::string& body, const std::string& contentType = "application/json",
              httplib::Headers headers = {{"Connect-Protocol-Version", "1"}}) {
        // The port is read at each call, because it changes when startWith replaces the server.
        httplib::Client c("127.0.0.1", server_->port());
        auto res = c.Post(("/brevo.v1.AuthService/" + method).c_str(), headers, body, contentType.c_str());
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and an empty Call returned.
        EXPECT_TRUE(res) << "no reply to " << method;
        if (!res) return {};
        // A body that is not JSON becomes null instead of ending the call, so the test can still
        // check status and headers.
        auto decoded = decodeWholeText(res->body);
        return {res->status, res->headers, decoded ? *decoded : OrderedJson()};
    }

    std::unique_ptr<DevServer> server_;
};

TEST_F(AccountServiceTest, DemoLoginReturnsSessionAccountAndThreeWorlds) {
    auto a = call("Login", R"({"login":"demo","password":"demo","clientVersion":"vesk-launcher/1"})");
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(a.headers.find("Brevo-Error") == a.headers.end());
    EXPECT_EQ(a.body["account"], "demo");
    ASSERT_TRUE(a.body["sessionToken"].is_string());
    EXPECT_GE(a.body["sessionToken"].get<std::string>().size(), 32u);

    // A reference into a.body: a must stay unchanged until the last comparison with worlds.
    const auto& worlds = a.body["worlds"];
    ASSERT_EQ(worlds.size(), 3u);
    int newWorlds = 0, closedWorlds = 0;
    std::set<int> loads;
    for (const auto& w : worlds) {
        for (const char* key : {"id", "name", "isNew", "region", "channels"}) EXPECT_TRUE(w.contains(key)) << key;
        // A bool adds 0 or 1, so this counts the worlds marked new.
        newWorlds += w["isNew"].get<bool>();
        // Reset for each world. A world without any channel would count as closed too.
        bool anyOpen = false;
        for (const auto& ch : w["channels"]) {
            anyOpen |= ch["open"].get<bool>();
            // Closed channels may hold any load; only open ones must cover the levels.
            if (ch["open"].get<bool>()) loads.insert(ch["load"].get<int>());
        }
        closedWorlds += !anyOpen;
    }
    EXPECT_EQ(newWorlds, 1);
    EXPECT_EQ(closedWorlds, 1);  // the world in maintenance
    // The set drops repeats: several open channels may share a load, but each of 0 to 3 must occur
    // and nothing else may.
    EXPECT_EQ(loads, (std::set<int>{0, 1, 2, 3}));

    // Each login is a new session; the session lists the account's worlds.
    auto b = call("Login", R"({"login":"demo","password":"demo"})");
    EXPECT_NE(a.body["sessionToken"], b.body["sessionToken"]);
    // The token comes from the second login while the worlds compared below come from the first,
    // so both sessions must see the same list.
    auto listed = call("ListWorlds", "{}", "application/json",
                       {{"Authorization", "Bearer " + b.body["sessionToken"].get<std::string>()}});
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body["worlds"], worlds);
}

// Each row is one bad request with the full reply it must get. Only the three failed logins carry
// a game id. The 404 of an unknown account and that of an unknown method differ in their code,
// "not_found" against "unimplemented".
TEST_F(AccountServiceTest, ErrorsCarryConnectCodesStatusesAndGameIds) {
    struct Case {
        const char* name;
        std::string method, body, contentType;
        httplib::Headers headers;
        int status;
        const char* code;
        const char* brevoError;  // nullptr: no header
    };
    const httplib::Headers v1 = {{"Connect-Protocol-Version", "1"}};
    // The first row differs from the right password by one capital letter, so passwords are
    // compared with case, unlike login names.
    const Case cases[] = {
        {"wrong password", "Login", R"({"login":"demo","password":"Demo"})", "application/json", v1, 401,
         "unauthenticated", "10002"},
        {"unknown account", "Login", R"({"login":"nobody","password":"demo"})", "application/json", v1, 404,
         "not_found", "31800"},
        {"empty login", "Login", R"({"login":"","password":"demo"})", "application/json", v1, 404, "not_found",
         "31800"},
        {"not JSON", "Login", "{login:", "application/json", v1, 400, "invalid_argument", nullptr},
        {"not an object", "Login", "[]", "application/json", v1, 400, "invalid_argument", nullptr},
        {"unknown field", "Login", R"({"login":"demo","password":"demo","pin":"1"})", "application/json", v1, 400,
         "invalid_argument", nullptr},
        {"field of the wrong type", "Login", R"({"login":"demo","password":1})", "application/json", v1, 400,
         "invalid_argument", nullptr},
        {"other content type", "Login", R"({"login":"demo","password":"demo"})", "application/proto", v1, 415,
         "invalid_argument", nullptr},
        {"other protocol version",
         "Login",
         R"({"login":"demo","password":"demo"})",
         "application/json",
         {{"Connect-Protocol-Version", "2"}},
         400,
         "invalid_argument",
         nullptr},
        {"unknown method", "Logout", "{}", "application/json", v1, 404, "unimplemented", nullptr},
        {"worlds without a session", "ListWorlds", "{}", "application/json", v1, 401, "unauthenticated", nullptr},
        {"worlds with a made-up session",
         "ListWorlds",
         "{}",
         "application/json",
         {{"Authorization", "Bearer 00"}},
         401,
         "unauthenticated",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(c.method, c.body, c.contentType, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body["code"], c.code);
        // The type is checked first because get<std::string>() throws on any other type.
        EXPECT_TRUE(r.body["message"].is_string() && !r.body["message"].get<std::string>().empty());
        auto h = r.headers.find("Brevo-Error");
        if (c.brevoError) {
            // This must stop the test, since the next line reads through the iterator.
            ASSERT_NE(h, r.headers.end());
            EXPECT_EQ(h->second, c.brevoError);
        } else {
            EXPECT_EQ(h, r.headers.end());
        }
    }

    // call() can only post, so the GET needs its own client.
    httplib::Client client("127.0.0.1", server_->port());
    auto get = client.Get("/brevo.v1.AuthService/Login");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
}

// The server runs inside the test process, so capturing stderr catches what it writes there.
// Capture has to begin before the first request.
TEST_F(AccountServiceTest, LoginNamesMatchWithoutCaseAndPasswordsNeverReachTheLog) {
    ::testing::internal::CaptureStderr();
    auto ok = call("Login", R"({"login":"DeMo","password":"demo"})");
    // The wrong password is a text found nowhere else. The right one, "demo", equals the login
    // name and could not be told apart in the log.
    auto bad = call("Login", R"({"login":"demo","password":"s3cret-Passw0rd"})");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body["account"], "demo");  // the name the service knows, not the typed one
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(log.find("s3cret-Passw0rd"), std::string::npos) << log;
}

TEST_F(AccountServiceTest, AccountsFilePassesWorldsThroughUntouched) {
    TempDir dir;
    // Worlds a launcher must refuse or fill in are sent as written.
    writeFile(dir / "accounts.json", R"({"accounts":[
        {"login":"tester","password":"pw","account":"Tester One","worlds":[{"id":-1,"name":"Odd"},{"id":2}]},
        {"login":"plain","password":"x"}]})");
    auto accounts = loadAccounts(dir / "accounts.json");
    ASSERT_TRUE(accounts) << accounts.error().text();
    // The fixture's server is shut down before startWith puts the new one in its place.
    server_->stop();
    startWith(*accounts);

    auto r = call("Login", R"({"login":"tester","password":"pw"})");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["account"], "Tester One");
    // Compared as text, so a reordered key, a filled-in name for world 2 or a corrected id -1
    // would all fail.
    EXPECT_EQ(encodeJSON(r.body["worlds"]), R"([{"id":-1,"name":"Odd"},{"id":2}])");
    auto plain = call("Login", R"({"login":"plain","password":"x"})");
    // The entry gives neither "account" nor "worlds": the name falls back to the login, and the
    // worlds are an empty list rather than null or absent.
    EXPECT_EQ(plain.body["account"], "plain");
    EXPECT_EQ(plain.body["worlds"], OrderedJson::array());
    EXPECT_EQ(call("Login", R"({"login":"demo","password":"demo"})").status, 404);  // the file replaces the default
}

// Needs no server, as loadAccounts is called directly. Accounts are counted from 1 in messages:
// with {"login":"a"} first and an entry without a login second, the error names account 2.
TEST(AccountsFile, BadFilesAreRefusedWithTheReason) {
    TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"{", "unexpected EOF"},
        {R"({"users":[]})", "\"accounts\" list"},
        {R"({"accounts":[{"login":"a","password":"b","worlds":{}}]})", "account 1: \"worlds\" is not a list"},
        {R"({"accounts":[{"login":"a","pasword":"b"}]})", "account 1: unknown field \"pasword\""},
        {R"({"accounts":[{"login":"a"},{"password":"b"}]})", "account 2: \"login\" is empty"},
        {R"({"accounts":[{"login":5}]})", "account 1: field \"login\" is not a string"},
    };
    for (auto [text, want] : cases) {
        SCOPED_TRACE(text);
        // Each round overwrites the same file, so only the text differs between cases.
        writeFile(dir / "accounts.json", text);
        auto r = loadAccounts(dir / "accounts.json");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find(want), std::string::npos) << r.error().text();
        // The message has to open with the path, so an operator sees which file to mend.
        EXPECT_TRUE(r.error().text().starts_with("accounts " + (dir / "accounts.json"))) << r.error().text();
    }
    EXPECT_FALSE(loadAccounts(dir / "missing.json"));
}

}  // namespace
}  // namespace vesk::devserver
