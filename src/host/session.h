#pragma once
// The session of the player logged in last: the token the account service
// gave and the account name it reported; empty before any login.
#include <mutex>
#include <string>

namespace vesk {

class Session {
public:
    struct Identity {
        std::string token;
        std::string account;
    };

    void set(Identity identity) {
        std::lock_guard lock(mu_);
        identity_ = std::move(identity);
    }
    Identity get() const {
        std::lock_guard lock(mu_);
        return identity_;
    }

private:
    mutable std::mutex mu_;
    Identity identity_;
};

}  // namespace vesk
