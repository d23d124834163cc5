/*
 * Serves the two unary methods Login and ListWorlds from an account list that is fixed at
 * construction. A request passes checks of its path, verb, content type, protocol version and
 * body, in that order, and only then reaches its method as a decoded JSON object. A login stores a
 * random token against the account's index, and a later world listing turns the token back into
 * that account. The session containers are the only state that changes, so they need the mutex
 * while the accounts are read without it.
 */
#include "devserver/accounts.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/sha256.h"

namespace vesk::devserver {
namespace {

constexpr const char* kPrefix = "/brevo.v1.AuthService/";
// Past this many sessions newSession() forgets the oldest, whose token then gets a 401 from
// listWorlds().
constexpr size_t kMaxSessions = 10000;

OrderedJson channel(std::uint32_t id, bool open, std::uint32_t load) {
    return {{"id", id}, {"open", open}, {"load", load}};
}

OrderedJson world(std::uint32_t id, const char* name, bool isNew, std::uint32_t region, OrderedJson channels) {
    return {{"id", id}, {"name", name}, {"isNew", isNew}, {"region", region}, {"channels", std::move(channels)}};
}

// A Connect error: the code in the body, the matching HTTP status, and the
// game's error id in "Brevo-Error" when there is one.
void connectError(httplib::Response& res, int status, const char* code, const std::string& message,
                  int brevoError = 0) {
    res.status = status;
    if (brevoError != 0) res.set_header("Brevo-Error", std::to_string(brevoError));
    res.set_content(encodeJSON(OrderedJson{{"code", code}, {"message", message}}), "application/json");
}

void replyMessage(httplib::Response& res, const OrderedJson& message) {
    res.status = 200;
    res.set_content(encodeJSON(message), "application/json");
}

// Compares digests rather than the texts, so the time taken tells nothing
// about the stored password, not even its length.
bool samePassword(const std::string& given, const std::string& stored) {
    unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), b);
    // CRYPTO_memcmp reads all the bytes wherever the first difference lies, so its timing does not
    // show how much of the digests agrees.
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

// Reads the text members of a request message the way a protobuf JSON decoder
// does: each known member a text or null, anything unknown refused.
Status readTexts(const OrderedJson& message, std::initializer_list<std::pair<const char*, std::string*>> fields,
                 std::initializer_list<std::pair<const char*, const char*>> aliases = {}) {
    if (!message.is_object()) return Error("request message is not a JSON object");
    for (const auto& [name, v] : message.items()) {
        // Aliases are resolved before the lookup, so "client_version" and "clientVersion" fill the
        // same string; if a message has both, the one visited later wins.
        std::string key = name;
        for (auto [alias, canonical] : aliases)
            if (key == alias) key = canonical;
        auto f = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return key == p.first; });
        if (f == fields.end()) return Error("unknown field \"" + name + "\"");
        // A null leaves the caller's string as it was, just like an absent member.
        if (v.is_null()) continue;
        if (!v.is_string()) return Error("field \"" + name + "\" is not a string");
        *f->second = v.get<std::string>();
    }
    return std::nullopt;
}

std::string randomToken() {
    // 24 bytes are 192 random bits, enough that newSession() does not look for a duplicate.
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no entropy: nothing safe to hand out
    return hexDigits(bytes, sizeof bytes);
}

}  // namespace

std::vector<Account> defaultAccounts() {
    using J = OrderedJson;
    Account demo;
    demo.login = "demo";
    demo.password = "demo";
    demo.account = "demo";
    demo.worlds = J::array({
        world(1, "Quorvane", false, 1,
              J::array({channel(1, true, 0), channel(2, true, 1), channel(3, true, 2), channel(4, true, 3)})),
        world(2, "Eldmarch", true, 1, J::array({channel(1, true, 0), channel(2, true, 1)})),
        world(3, "Silverdeep", false, 2, J::array({channel(1, false, 0), channel(2, false, 0)})),
    });
    return {demo};
}

// The first bad entry ends the load, so the caller gets either the whole list or one error. An
// empty "accounts" list is accepted and gives an empty result.
Result<std::vector<Account>> loadAccounts(const std::string& path) {
    auto context = [&](Error e) { return fail(wrap("accounts " + path, std::move(e))); };
    auto text = readFile(path);
    if (!text) return fail(text.error());
    auto doc = decodeWholeText(*text);
    if (!doc) return context(doc.error());
    if (!doc->is_object() || !doc->contains("accounts") || !(*doc)["accounts"].is_array())
        return context(Error("want an object with an \"accounts\" list"));

    std::vector<Account> out;
    for (const auto& entry : (*doc)["accounts"]) {
        // `out` holds the entries accepted so far, and a bad one ends the loop, so its size plus
        // one is the entry's position counted from 1: after two good entries the next is "account
        // 3".
        const std::string where = "account " + std::to_string(out.size() + 1);
        if (!entry.is_object()) return context(Error(where + ": not a JSON object"));
        Account a;
        // "worlds" is kept apart because readTexts() refuses anything but texts and nulls. The
        // other members all go through it, so a misspelt name fails the load instead of being
        // ignored.
        OrderedJson texts = OrderedJson::object();
        for (const auto& [name, v] : entry.items()) {
            if (name != "worlds") texts[name] = v;
            else if (v.is_array()) a.worlds = v;
            else return context(Error(where + ": \"worlds\" is not a list"));
        }
        if (auto err = readTexts(texts, {{"login", &a.login}, {"password", &a.password}, {"account", &a.account}}))
            return context(Error(where + ": " + err->text()));
        // Missing, null and empty texts all arrive here as an empty string, so one test covers the
        // three.
        if (a.login.empty()) return context(Error(where + ": \"login\" is empty"));
        if (a.account.empty()) a.account = a.login;
        out.push_back(std::move(a));
    }
    return out;
}

// Sessions refer to accounts by index, so this vector must not be reordered or shortened while the
// service lives.
AccountService::AccountService(std::vector<Account> accounts) : accounts_(std::move(accounts)) {}

void AccountService::handle(const httplib::Request& req, httplib::Response& res) {
    std::string method;
    // For a path outside the prefix `method` stays empty and gets the same 404 as an unknown
    // method name.
    if (req.path.starts_with(kPrefix)) method = req.path.substr(std::string_view(kPrefix).size());
    if (method != "Login" && method != "ListWorlds")
        return connectError(res, 404, "unimplemented", req.path + " is not a method of this service");
    if (req.method != "POST") {
        res.set_header("Allow", "POST");
        return connectError(res, 405, "unimplemented", "method " + req.method + " not allowed; unary calls use POST");
    }
    // "application/json" with or without parameters; anything else is another codec.
    std::string type = req.get_header_value("Content-Type");
    // Without a ';' find() gives npos and substr() keeps the whole text. "application/json ;
    // charset=utf-8" is cut to "application/json " and then loses the space; a missing header
    // leaves an empty type, which is refused with 415.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (!equalFold(type, "application/json")) {
        res.set_header("Accept-Post", "application/json");
        return connectError(
            res, 415, "invalid_argument",
            "content type \"" + req.get_header_value("Content-Type") + "\" is not supported; send application/json");
    }
    // The header may be absent; only a value other than "1" is refused.
    if (req.has_header("Connect-Protocol-Version") && req.get_header_value("Connect-Protocol-Version") != "1")
        return connectError(
            res, 400, "invalid_argument",
            "Connect-Protocol-Version must be \"1\", got \"" + req.get_header_value("Connect-Protocol-Version") + "\"");
    auto message = decodeWholeText(req.body);
    if (!message)
        return connectError(res, 400, "invalid_argument", "unmarshal request message: " + message.error().text());
    if (!message->is_object())
        return connectError(res, 400, "invalid_argument", "request message is not a JSON object");

    // Other names were refused above, so the else branch can only be ListWorlds.
    if (method == "Login") login(*message, res);
    else listWorlds(req, *message, res);
}

// The session is made last, after the lookup and the password check, so a refused login leaves
// nothing behind. A message without "login" looks up the empty text, which matches no account from
// loadAccounts().
void AccountService::login(const OrderedJson& message, httplib::Response& res) {
    std::string loginName, password, clientVersion;
    if (auto err =
            readTexts(message, {{"login", &loginName}, {"password", &password}, {"clientVersion", &clientVersion}},
                      {{"client_version", "clientVersion"}}))
        return connectError(res, 400, "invalid_argument", "unmarshal request message: " + err->text());

    // The first match wins: if the list has "demo" and later "Demo", the second is never reached.
    auto found = std::find_if(accounts_.begin(), accounts_.end(),
                              [&](const Account& a) { return equalFold(a.login, loginName); });
    if (found == accounts_.end()) {
        logLine("login " + quoteJSON(loginName) + ": unknown account");
        return connectError(res, 404, "not_found", "no account \"" + loginName + "\"", kErrorUnknownAccount);
    }
    if (!samePassword(password, found->password)) {
        logLine("login " + quoteJSON(loginName) + ": wrong password");
        return connectError(res, 401, "unauthenticated", "wrong login or password", kErrorWrongLogin);
    }
    // The client version is used for this log line only and has no effect on the answer.
    logLine("login " + quoteJSON(loginName) + ": signed in as " + quoteJSON(found->account) +
            (clientVersion.empty() ? "" : " with " + quoteJSON(clientVersion)));
    replyMessage(
        res, OrderedJson{{"sessionToken", newSession(*found)}, {"account", found->account}, {"worlds", found->worlds}});
}

// The worlds of the session's account; a call without a known session (the
// launcher's ping sends none) is refused as unauthenticated.
void AccountService::listWorlds(const httplib::Request& req, const OrderedJson& message, httplib::Response& res) {
    // With no known fields, any member is refused and only an empty object passes. This comes
    // before the token check, so a bad message gets 400 even without a session.
    if (auto err = readTexts(message, {}))
        return connectError(res, 400, "invalid_argument", "unmarshal request message: " + err->text());
    std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return connectError(res, 401, "unauthenticated", "no session token");
    // 7 is the length of "Bearer ".
    std::string token = auth.substr(7);
    size_t index;
    {
        // The index is copied out under the lock because a login on another thread may erase this
        // entry at any moment. The accounts do not change, so the reply is built after the lock is
        // released.
        std::lock_guard lock(mu_);
        auto it = sessions_.find(token);
        if (it == sessions_.end()) return connectError(res, 401, "unauthenticated", "unknown session token");
        index = it->second;
    }
    replyMessage(res, OrderedJson{{"worlds", accounts_[index].worlds}});
}

// `a` must be an element of accounts_ itself, not a copy, because its index is worked out from its
// address: for accounts_[2] the difference is 2.
std::string AccountService::newSession(const Account& a) {
    std::string token = randomToken();
    std::lock_guard lock(mu_);
    sessions_[token] = static_cast<size_t>(&a - accounts_.data());
    sessionOrder_.push_back(token);
    // Each login adds one token and drops at most one, so the 10001st pushes out the first. Age
    // counts from the login, not from the last use. Both containers change under the same lock and
    // so hold the same tokens.
    if (sessionOrder_.size() > kMaxSessions) {
        sessions_.erase(sessionOrder_.front());
        sessionOrder_.pop_front();
    }
    return token;
}

}  // namespace vesk::devserver
