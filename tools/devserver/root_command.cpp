/*
 * Turns the parsed line of the root command into a RootChange, hands it to publishRoot and reports
 * the outcome. Options are checked before publishRoot runs, so a mistyped command publishes
 * nothing. The summary of changes goes to standard output, while errors from publishing go to the
 * log.
 */
#include <cstdint>
#include <iostream>
#include <utility>

#include "common/log.h"
#include "devserver/commands.h"
#include "devserver/root_publish.h"

namespace vesk::devserver {

int rootCommand(const CommandLine& line) {
    if (line.positional.size() != 2) return badCommandLine("root takes one folder");
    if (auto extra = line.outside({"sign", "add-root-key", "remove-root-key", "add-manifest-key", "remove-manifest-key",
                                   "root-threshold", "manifest-threshold", "expires", "channel", "launcher-key"});
        !extra.empty())
        return badCommandLine("root does not take --" + extra);
    // Filled by position, in the order RootChange declares its fields: neighbouring lists share a
    // type, so a swap would still compile.
    RootChange c{line.values("sign"),
                 line.values("add-root-key"),
                 line.values("remove-root-key"),
                 line.values("add-manifest-key"),
                 line.values("remove-manifest-key"),
                 {},
                 {},
                 "",
                 {},
                 line.value("launcher-key")};
    if (line.single.contains("channel")) {
        // An engaged optional replaces the old root's channel; left unset, publishRoot keeps the
        // old one.
        c.channel.emplace();
        if (auto reason = readChannel(line, *c.channel); !reason.empty()) return badCommandLine(reason);
    }
    for (auto [name, to] :
         {std::pair{"root-threshold", &c.rootThreshold}, {"manifest-threshold", &c.manifestThreshold}})
        if (auto text = line.value(name); !text.empty()) {
            auto n = wholeNumber(text, 1);
            // The cap also keeps the narrowing cast below exact.
            if (!n || *n > 1000)
                return badCommandLine(std::string("--") + name + " wants a number of keys, got " + text);
            *to = static_cast<std::uint32_t>(*n);
        }
    // readPublication fills in a serial too, but --serial was already refused above, so the value
    // is dropped.
    std::int64_t unused = 0;
    if (auto reason = readPublication(line, unused, c.expires); !reason.empty()) return badCommandLine(reason);
    auto written = publishRoot(line.positional[1], c);
    if (!written) {
        logLine(written.error().text());
        return 1;
    }
    std::cout << written->changes;
    logLine("wrote " + written->file + " and its signatures");
    return 0;
}

}  // namespace vesk::devserver
