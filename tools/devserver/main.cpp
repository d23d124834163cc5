// vesk-devserver: runs the demo account service and patch server until
// SIGINT or SIGTERM, or runs one of the operator's commands.
#include <string>
#include <variant>
#include <vector>

#include "devserver/commands.h"

int main(int argc, char** argv) {
    using namespace vesk::devserver;
    auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* reason = std::get_if<std::string>(&parsed)) return badCommandLine(*reason);
    const CommandLine& line = std::get<CommandLine>(parsed);
    if (line.help) {
        printUsage();
        return 0;
    }
    if (line.positional.empty()) return serveCommand(line);
    const std::string& command = line.positional[0];
    if (command == "manifest") return manifestCommand(line);
    if (command == "keygen") return keygenCommand(line);
    if (command == "root") return rootCommand(line);
    return badCommandLine("unexpected argument " + command);
}
