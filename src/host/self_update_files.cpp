/*
 * Keeps the state of an executable swap in files beside the program, so a later start can tell
 * from them how far it got. recordSwap opens a trial, recordReady proves it, and keepNew or
 * putOldBack closes it; recoverAtStart picks between those two when a trial was left open. The
 * order of writes and removals carries the meaning, and the process that swaps or recovers must
 * hold the lock from takeLock meanwhile.
 */
#include "host/self_update_files.h"

#include <sstream>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "common/log.h"
#include "platform/successor.h"
#include "update/manifest/launcher_build.h"

namespace vesk {
namespace {

struct SwapRecord {
    std::string from, to;
};

// Without a readable file this gives nullopt, and the caller clears leftovers. A file that does
// not decode gives an empty record, which still counts as an unproven swap and brings the old
// program back.
std::optional<SwapRecord> readSwap(const std::string& path) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    auto doc = decodeFirstValue(*text);
    SwapRecord r;
    if (!doc || ObjectReader(*doc).text("from", r.from).text("to", r.to).error()) return SwapRecord{};
    return r;
}

std::string folderOfName(const std::string& name) {
    auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

bool SelfUpdateFiles::swapLeftovers() const {
    return statPath(swap(), false).has_value() || statPath(old(), false).has_value() ||
           statPath(ready(), false).has_value();
}

Result<std::optional<UniqueFd>> SelfUpdateFiles::takeLock(std::chrono::milliseconds wait,
                                                          const std::function<void()>& waiting) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (bool first = true;; first = false) {
        auto got = lockFile(lock());
        // The deadline is checked after the attempt, so a wait of zero still tries once. An error
        // ends the wait at once; a lock still held comes back as an empty optional.
        if (!got || *got || std::chrono::steady_clock::now() >= until) return got;
        if (first) waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Status SelfUpdateFiles::putBackMissing() const {
    if (statPath(exe) || !statPath(old())) return std::nullopt;
    logLine("launcher update: " + exe + " is missing after an interrupted update; putting " + old() + " back");
    return renameFile(old(), exe);
}

Status SelfUpdateFiles::recordSwap(const std::string& from, const std::string& to) const {
    // A ready file left by an earlier trial of the same version would pass as proof for this one,
    // so it goes before the new record exists.
    if (auto err = removeFile(ready())) return err;
    return replaceFile(swap(), encodeJSON(Json{{"from", from}, {"to", to}}) + "\n");
}

Status SelfUpdateFiles::recordReady(const std::string& version) const { return replaceFile(ready(), version + "\n"); }

bool SelfUpdateFiles::readyFor(const std::string& version) const {
    auto text = readFile(ready());
    return text && *text == version + "\n";
}

void SelfUpdateFiles::keepNew() const {
    (void)removeFile(swap());
    // Windows keeps the old .exe while its process lives; the next start
    // removes it then.
    (void)removeFile(old());
    (void)removeFile(ready());
}

Status SelfUpdateFiles::putOldBack(const std::string& keepAs) const {
    // Without E.old there is nothing to move and only the records are cleared, as after a kill
    // just past the rename.
    if (statPath(old()))
        if (auto err = keepAs.empty() ? renameFile(old(), exe) : swapExecutable(exe, old(), keepAs)) return err;
    (void)removeFile(ready());
    // Goes last: a kill before this line leaves the record, and the next start repeats the
    // recovery.
    return removeFile(swap());
}

bool SelfUpdateFiles::skipped(const std::string& version) const {
    auto text = readFile(skip());
    if (!text) return false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
        if (compareVersions(line, version) == std::strong_ordering::equal) return true;
    return false;
}

Status SelfUpdateFiles::addSkipped(const std::string& version) const {
    if (skipped(version)) return std::nullopt;
    auto text = readFile(skip());
    return replaceFile(skip(), (text ? *text : std::string()) + version + "\n");
}

void SelfUpdateFiles::removeParts(const std::string& keep) const {
    const std::string dir = folderOf(exe), base = exe.substr(folderOfName(exe).size());
    for (const auto& e : readFolderSorted(dir).entries) {
        if (e.isDir || !e.name.starts_with(base + ".") || !e.name.ends_with(".part")) continue;
        // The 6 is the dot after the base plus ".part". With base "launcher", "launcher.1.4.part"
        // has 17 characters, so 17 - 8 - 6 = 3 are taken from position 9: "1.4".
        const std::string version = e.name.substr(base.size() + 1, e.name.size() - base.size() - 6);
        if (version != keep) (void)removeFile(joinPath(dir, e.name));
    }
}

Recovery recoverAtStart(const SelfUpdateFiles& files, const std::string& runningVersion) {
    auto swap = readSwap(files.swap());
    if (!swap) {
        (void)removeFile(files.old());
        (void)removeFile(files.ready());
        return Recovery::None;
    }
    if (!swap->to.empty() && files.readyFor(swap->to)) {
        logLine("launcher update: version " + swap->to + " started and answered; keeping it");
        files.keepNew();
        return Recovery::None;
    }
    // Not proven (the old process was stopped while it waited): the old one
    // comes back and the update is tried again at its next start.
    logLine("launcher update: version " + swap->to + " was not confirmed before the launcher ended; putting " +
            (swap->from.empty() ? std::string("the previous version") : swap->from) + " back");
    // With a record from 1.3 to 1.4, a running 1.4 is moved aside to its part name and must start
    // 1.3 in its place; a running 1.3 only needs the files put back and carries on.
    const bool runningIsNew = runningVersion == swap->to;
    if (auto err = files.putOldBack(runningIsNew ? files.part(swap->to) : "")) {
        logLine("launcher update: " + err->text());
        return Recovery::None;
    }
    return runningIsNew ? Recovery::RestartOld : Recovery::None;
}

}  // namespace vesk
