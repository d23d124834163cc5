/*
 * Checks a login form, asks the account service through the client, and records the result. submit
 * leaves at the first failure, so the session and the settings change only after a reply that
 * carries a session token.
 */
#include "host/login.h"

#include "common/service_errors.h"

namespace vesk {

bool Login::ping() {
    auto got = client_.call(settings_.snapshot().server, "AuthService/ListWorlds", Json::object(), "");
    return !got.error && got.status > 0;
}

LoginOutcome Login::submit(const LoginForm& form) {
    LoginOutcome out;
    // The trimmed name is the one sent and remembered; the password goes as typed.
    const std::string login = trimSpace(form.login);
    if (login.empty()) {
        out.errorId = kErrorLoginMissing;
        return out;
    }
    if (form.password.empty()) {
        out.errorId = kErrorPasswordMissing;
        return out;
    }

    auto got = client_.call(settings_.snapshot().server, "AuthService/Login",
                            Json{{"login", login}, {"password", form.password}, {"clientVersion", kClientVersion}}, "");
    if (got.error) {
        out.network = true;
        out.message = got.error->text();
        return out;
    }
    if (got.status != 200) {
        std::string message;
        // A body that does not decode leaves the message empty, and the error id is passed on
        // regardless.
        if (auto body = decodeWholeText(got.body)) ObjectReader(*body).text("message", message);
        out.errorId = got.errorId;
        out.message = message;
        return out;
    }
    auto answer = decodeLoginReply(got.body);
    if (!answer || answer->sessionToken.empty()) {
        out.message = "bad login response";
        return out;
    }
    session_.set({answer->sessionToken, answer->account});
    settings_.update([&](Config& c) {
        c.saveLogin = form.save;
        // Logging in without the save mark also clears a name remembered earlier.
        c.login = form.save ? login : std::string();
    });
    out.ok = true;
    out.account = answer->account;
    out.worlds = std::move(answer->worlds);
    return out;
}

}  // namespace vesk
