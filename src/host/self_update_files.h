#pragma once
// The files of a self-update beside the launcher's executable E, and what the
// next start makes of them after a kill. At every instant E is a whole
// program, the old or the new:
//
//   E.V.part   the download of version V (resumed while V is offered)
//   E.swap     written before the swap: {"from", "to"}; while it exists the
//              new version is on trial and E.old is the one to go back to
//   E.old      the previous program (a second link to it here)
//   E.ready    written by the new version once its API answers
//   E.skip     versions that failed their trial, one a line: never tried again
//   E.lock     held while a start recovers and while a swap and its trial
//              run: the two never overlap (a second start during a trial
//              waits for it instead of undoing it)
//
// A start that finds E.swap keeps the new version when E.ready names it and
// otherwise puts E.old back; E.old and E.ready without E.swap are leftovers.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/fs.h"

namespace vesk {

struct SelfUpdateFiles {
    std::string exe;

    std::string part(const std::string& version) const { return exe + "." + version + ".part"; }
    std::string old() const { return exe + ".old"; }
    std::string swap() const { return exe + ".swap"; }
    std::string ready() const { return exe + ".ready"; }
    std::string skip() const { return exe + ".skip"; }
    std::string lock() const { return exe + ".lock"; }

    // Whether a swap left anything beside E for a start to recover.
    bool swapLeftovers() const;
    // E.lock, waiting up to `wait` while another process holds it (`waiting`
    // is called once then); empty when it is still held after that.
    Result<std::optional<UniqueFd>> takeLock(std::chrono::milliseconds wait,
                                             const std::function<void()>& waiting) const;

    // The trial: the swap record, then (later) the proof of life.
    Status recordSwap(const std::string& from, const std::string& to) const;
    Status recordReady(const std::string& version) const;
    bool readyFor(const std::string& version) const;
    // Ends a trial the new version passed: the swap record goes first.
    void keepNew() const;
    // Ends a trial by putting E.old back. When the unproven version is the
    // running program, Windows cannot replace its file, so it is moved aside to
    // `keepAs` (its download's name, to be tried again) instead.
    Status putOldBack(const std::string& keepAs = "") const;

    // Compared as versions: "01.3" is the skipped "1.3".
    bool skipped(const std::string& version) const;
    Status addSkipped(const std::string& version) const;

    // A kill between the two renames of a swap on Windows leaves no E: E.old
    // goes back. Under the lock; nothing when E is there.
    Status putBackMissing() const;

    // Part files of versions other than `keep` ("" for all).
    void removeParts(const std::string& keep) const;
};

// What a start does with a trial that a kill interrupted.
enum class Recovery {
    None,        // no trial, or it was finished
    RestartOld,  // E.old is back at E and this process is the unproven version
};
Recovery recoverAtStart(const SelfUpdateFiles& files, const std::string& runningVersion);

}  // namespace vesk
