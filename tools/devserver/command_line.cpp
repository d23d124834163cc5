/*
 * Sorts the arguments into a CommandLine and reads typed values out of it. parseCommandLine knows
 * the names of the options but not which command takes them; outside() lets a command refuse those
 * it does not take. The readers after it turn the stored strings into numbers, times and names,
 * and hand back a reason as text when a value is malformed.
 */
#include "devserver/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/utc_time.h"

namespace vesk::devserver {
namespace {

// --expires: a UTC time as launchers read it, or "<days>d" from now.
std::optional<std::string> expiryTime(const std::string& text) {
    if (parseUtcTime(text)) return text;
    if (!text.ends_with('d')) return std::nullopt;
    // What stands before the 'd': "30d" gives 30, and so 30 * 86400 = 2592000 seconds from now. A
    // bare "d" leaves an empty text, which wholeNumber refuses.
    auto days = wholeNumber(text.substr(0, text.size() - 1), 1);
    if (!days || *days > 36500) return std::nullopt;
    return formatUtcTime(utcNow() + *days * 86400);
}

}  // namespace

std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string>& args) {
    static const std::vector<std::string> kSingle = {
        "listen",         "accounts",           "client", "version", "exe",     "rate",        "zstd-level",
        "root-threshold", "manifest-threshold", "serial", "expires", "channel", "launcher-key"};
    static const std::vector<std::string> kRepeated = {
        "mirror", "sign", "add-root-key", "remove-root-key", "add-manifest-key", "remove-manifest-key", "launcher"};
    CommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("-") || a == "-") {
            line.positional.push_back(a);
            continue;
        }
        std::string name = a.substr(a.starts_with("--") ? 2 : 1), value;
        bool hasValue = false;
        // Only the first '=' splits, so "--launcher=linux-x86_64=out/l" keeps "linux-x86_64=out/l"
        // as its value.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "h" || name == "help") {
            line.help = true;
            return line;
        }
        if (name == "index" || name == "chunks" || name == "shards") {
            if (hasValue) return "option --" + name + " takes no value";
            (name == "index" ? line.index : name == "chunks" ? line.chunks : line.shards) = true;
            continue;
        }
        const bool repeated = std::find(kRepeated.begin(), kRepeated.end(), name) != kRepeated.end();
        if (!repeated && std::find(kSingle.begin(), kSingle.end(), name) == kSingle.end()) return "unknown option " + a;
        if (!hasValue) {
            if (i + 1 >= args.size()) return "option --" + name + " needs a value";
            // The next argument is taken whatever it looks like, so "--exe --help" sets exe to
            // "--help"; the increment keeps the loop from reading it again.
            value = args[++i];
        }
        // A repeatable option collects its values in order, while a single one given twice keeps
        // the last.
        if (repeated) line.repeated[name].push_back(value);
        else line.single[name] = value;
    }
    return line;
}

std::string CommandLine::value(const std::string& name, const std::string& fallback) const {
    auto it = single.find(name);
    return it == single.end() ? fallback : it->second;
}

std::vector<std::string> CommandLine::values(const std::string& name) const {
    auto it = repeated.find(name);
    return it == repeated.end() ? std::vector<std::string>{} : it->second;
}

// Single options are checked first, then repeatable ones, each in the map's sorted order, and the
// flags last, so the name returned need not be the first one typed.
std::string CommandLine::outside(const std::vector<std::string>& allowed) const {
    auto ok = [&](const std::string& n) { return std::find(allowed.begin(), allowed.end(), n) != allowed.end(); };
    for (const auto& [name, value] : single)
        if (!ok(name)) return name;
    for (const auto& [name, values] : repeated)
        if (!ok(name)) return name;
    if (index && !ok("index")) return "index";
    if (chunks && !ok("chunks")) return "chunks";
    if (shards && !ok("shards")) return "shards";
    return "";
}

std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t least) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // Each test catches something else: for an empty text, end already points at the terminator;
    // "12x" stops at the 'x'; an overflow shows only in errno, which strtoll never clears itself.
    if (text.empty() || *end != '\0' || errno != 0 || n < least) return std::nullopt;
    return n;
}

std::string readChannel(const CommandLine& line, std::string& channel) {
    // Looks in the map instead of calling value(), so that "--channel=" is refused as empty and
    // does not pass for an option not given.
    auto it = line.single.find("channel");
    if (it == line.single.end()) return "";
    const std::string& text = it->second;
    if (text.empty() || text.size() > 64 ||
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
            std::string::npos)
        return "--channel wants a name of letters, digits, '.', '_' and '-', got " + text;
    channel = text;
    return "";
}

// An option that is absent or empty leaves its output as it was. The serial is stored before the
// expiry is read, so it may have changed even when a reason is returned.
std::string readPublication(const CommandLine& line, std::int64_t& serial, std::string& expires) {
    if (auto text = line.value("serial"); !text.empty()) {
        auto n = wholeNumber(text, 1);
        if (!n) return "--serial wants a whole number of 1 or more, got " + text;
        serial = *n;
    }
    if (auto text = line.value("expires"); !text.empty()) {
        auto when = expiryTime(text);
        if (!when) return "--expires wants a UTC time such as 2027-01-31T00:00:00Z or days such as 30d, got " + text;
        expires = *when;
    }
    return "";
}

std::variant<ChunkOptions, std::string> chunkOptions(const CommandLine& line) {
    ChunkOptions options{.on = line.chunks};
    const std::string level = line.value("zstd-level");
    if (level.empty()) return options;
    if (!line.chunks) return "--zstd-level goes with --chunks";
    char* end = nullptr;
    options.zstdLevel = static_cast<int>(std::strtol(level.c_str(), &end, 10));
    // At most three characters keep the level between -99 and 999, so a longer text is refused
    // whatever the cast above made of it.
    if (*end != '\0' || level.size() > 3) return "--zstd-level wants a whole number, got " + level;
    return options;
}

}  // namespace vesk::devserver
