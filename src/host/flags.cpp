/*
 * Turns the argument list into settings, a help request or a reason for refusal. One pass over the
 * arguments splits off each name and value and stores the value through a pointer to its
 * destination. The trial period stays text during that pass and becomes a number only afterwards,
 * so a help option later on the line wins over a bad number.
 */
#include "host/flags.h"

#include <charconv>

namespace vesk {

FlagsOutcome parseFlags(const std::vector<std::string>& args) {
    Flags flags;
    std::string trial;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") break;
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=') return BadCommandLine{"bad flag syntax: " + arg};

        std::string value;
        // Tells -serve=, which gives an empty value, from -serve, which takes the next argument.
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "h" || name == "help") return HelpRequested{};

        std::string* target = nullptr;
        if (name == "serve") target = &flags.serve;
        else if (name == "test-login") target = &flags.testLogin;
        else if (name == "update-trial") target = &trial;
        else return BadCommandLine{"flag provided but not defined: -" + name};

        if (!hasValue) {
            // The next argument is taken whatever it looks like: -serve -h makes -h the address.
            if (i + 1 >= args.size()) return BadCommandLine{"flag needs an argument: -" + name};
            value = args[++i];
        }
        *target = value;
    }
    if (!trial.empty()) {
        int seconds = 0;
        auto [end, ec] = std::from_chars(trial.data(), trial.data() + trial.size(), seconds);
        // The number must use up the whole text: 30s parses as 30 but stops at the s and is
        // refused.
        if (ec != std::errc() || end != trial.data() + trial.size() || seconds < 1 || seconds > 3600)
            return BadCommandLine{"-update-trial wants whole seconds from 1 to 3600, got " + trial};
        flags.updateTrial = std::chrono::seconds(seconds);
    }
    return flags;
}

std::string usageText(const std::string& program) {
    return "Usage of " + program +
           ":\n"
           "  -serve address\n"
           "    \tonly serve the UI on this address (no window)\n"
           "  -test-login login:password\n"
           "    \ttests: login:password submitted by the page itself\n"
           "  -update-trial seconds\n"
           "    \thow long a new version of the launcher has to answer after it\n"
           "    \treplaced itself, or the previous one comes back (default 30)\n";
}

}  // namespace vesk
