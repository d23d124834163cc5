#pragma once
// The launcher's command line: -serve, -test-login and -update-trial.
#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

struct Flags {
    std::string serve;      // listen address; empty: window mode
    std::string testLogin;  // "login:password" the page submits by itself
    // How long a new version has to answer after the launcher replaced itself.
    std::chrono::seconds updateTrial{30};
};

struct HelpRequested {};
struct BadCommandLine {
    std::string reason;
};

using FlagsOutcome = std::variant<Flags, HelpRequested, BadCommandLine>;

// Options take one or two dashes and their value after "=" or as the next
// argument; parsing stops at the first argument that is not an option or
// after "--".
FlagsOutcome parseFlags(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

}  // namespace vesk
