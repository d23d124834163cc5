/*
 * Has writeKeyPair make the key pair and turns its outcome into a log line and an exit status.
 */
#include "common/log.h"
#include "devserver/commands.h"
#include "devserver/signing.h"

namespace vesk::devserver {

int keygenCommand(const CommandLine& line) {
    // The command word itself is positional[0], so two positionals mean one file name.
    if (line.positional.size() != 2 || !line.single.empty() || !line.repeated.empty())
        return badCommandLine("keygen takes one file name");
    const std::string& key = line.positional[1];
    if (auto err = writeKeyPair(key)) {
        logLine(err->text());
        return 1;
    }
    logLine("wrote " + key + " (secret) and " + key + ".pub");
    return 0;
}

}  // namespace vesk::devserver
