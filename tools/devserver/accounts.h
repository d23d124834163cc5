#pragma once
// The account service: accounts with their worlds, and the two methods of
// brevo.v1.AuthService in the Connect protocol's unary JSON form.
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "common/error.h"
#include "common/json.h"
#include "common/service_errors.h"

namespace vesk::devserver {

struct Account {
    std::string login;  // what the player types; matched without regard to ASCII case
    std::string password;
    std::string account;                        // the name the service reports back; the login when empty
    OrderedJson worlds = OrderedJson::array();  // sent exactly as given
};

// The built-in account "demo" / "demo" with three worlds: one new, one with a
// channel of every load 0..3, one in maintenance (no open channel).
std::vector<Account> defaultAccounts();

// Reads an accounts file:
//   {"accounts": [{"login": "demo", "password": "demo", "account": "Demo",
//                  "worlds": [{"id": 1, "name": "…", "isNew": false, "region": 1,
//                              "channels": [{"id": 1, "open": true, "load": 0}]}]}]}
// `worlds` must be a list and is passed to the launcher untouched, so a test can
// feed it any world records, odd ones included.
Result<std::vector<Account>> loadAccounts(const std::string& path);

class AccountService {
public:
    explicit AccountService(std::vector<Account> accounts);

    // Answers every request whose path starts with "/brevo.v1.".
    void handle(const httplib::Request& req, httplib::Response& res);

private:
    void login(const OrderedJson& message, httplib::Response& res);
    void listWorlds(const httplib::Request& req, const OrderedJson& message, httplib::Response& res);
    std::string newSession(const Account& a);

    std::vector<Account> accounts_;
    std::mutex mu_;                                     // guards the sessions
    std::unordered_map<std::string, size_t> sessions_;  // token -> index into accounts_
    std::deque<std::string> sessionOrder_;              // oldest first, to bound the map
};

}  // namespace vesk::devserver
