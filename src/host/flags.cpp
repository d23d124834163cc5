#include "host/flags.h"

namespace vesk {

FlagsOutcome parseFlags(const std::vector<std::string>& args) {
    Flags flags;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") break;
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=') return BadCommandLine{"bad flag syntax: " + arg};

        std::string value;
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
        else return BadCommandLine{"flag provided but not defined: -" + name};

        if (!hasValue) {
            if (i + 1 >= args.size()) return BadCommandLine{"flag needs an argument: -" + name};
            value = args[++i];
        }
        *target = value;
    }
    return flags;
}

std::string usageText(const std::string& program) {
    return "Usage of " + program +
           ":\n"
           "  -serve address\n"
           "    \tonly serve the UI on this address (no window)\n"
           "  -test-login login:password\n"
           "    \ttests: login:password submitted by the page itself\n";
}

}  // namespace vesk
