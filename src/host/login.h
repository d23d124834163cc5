#pragma once
// Where the login is decided: the form is checked, the account service asked,
// and on success the session and the remembered login name are kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/account.h"
#include "host/account_client.h"
#include "host/session.h"
#include "host/settings_store.h"

namespace vesk {

struct LoginForm {
    std::string login;
    std::string password;
    bool save = false;  // remember the login name
};

// How a login ended. On success `ok`, `account` and `worlds`; otherwise the
// members the page reads, each only when it has something to say.
struct LoginOutcome {
    bool ok = false;
    std::optional<std::int64_t> errorId;  // a service error id; 0 for a form that did not decode
    bool network = false;                 // no reply arrived
    std::optional<std::string> message;
    std::string account;
    std::optional<std::vector<World>> worlds;
};

class Login {
public:
    Login(AccountClient& client, SettingsStore& settings, Session& session)
        : client_(client), settings_(settings), session_(session) {}

    // Whether the account service answers at all (any HTTP status counts).
    bool ping();
    LoginOutcome submit(const LoginForm& form);

private:
    AccountClient& client_;
    SettingsStore& settings_;
    Session& session_;
};

}  // namespace vesk
