#pragma once
// vesk-devserver's command line: the options as given, the readers of the ones
// several commands share, and the answer to a command line it cannot run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devserver/patch_tree.h"

namespace vesk::devserver {

struct CommandLine {
    std::map<std::string, std::string> single;
    std::map<std::string, std::vector<std::string>> repeated;
    bool index = false;
    bool chunks = false;
    bool shards = false;
    bool help = false;  // -h or --help: the rest is not read
    std::vector<std::string> positional;

    // The value of a single option, or `fallback` when it is not given.
    std::string value(const std::string& name, const std::string& fallback = "") const;
    // Every value of a repeatable option, in order.
    std::vector<std::string> values(const std::string& name) const;
    // An option given that `allowed` does not list, named for the error; empty when none is.
    std::string outside(const std::vector<std::string>& allowed) const;
};

// Options as "--name value" or "--name=value", one or two dashes; the reason
// when the command line cannot be read.
std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string>& args);

// The usage text, to standard output.
void printUsage();
// Says why the command line cannot be run, then the usage; the exit status of that.
int badCommandLine(const std::string& reason);

// A whole number of at least `least`, or nothing.
std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t least);
// --channel into `channel`: a name an operator can type and launchers compare
// exactly; a reason when it is malformed.
std::string readChannel(const CommandLine& line, std::string& channel);
// --serial and --expires; a reason when either is malformed.
std::string readPublication(const CommandLine& line, std::int64_t& serial, std::string& expires);
// --chunks and --zstd-level; the reason when they are wrong.
std::variant<ChunkOptions, std::string> chunkOptions(const CommandLine& line);

}  // namespace vesk::devserver
