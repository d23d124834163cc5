/*
 * Spells phases for the page and turns a Progress record into an ordered JSON object. toJSON and
 * the stream operator both take the spelling from phaseName, so they cannot disagree.
 */
#include "update/interface/progress.h"

#include <ostream>

namespace vesk {

std::string_view phaseName(Phase phase) {
    switch (phase) {
        case Phase::None: return "";
        case Phase::Manifest: return "manifest";
        case Phase::Check: return "check";
        case Phase::Download: return "download";
        case Phase::Paused: return "paused";
        case Phase::Done: return "done";
        case Phase::Error: return "error";
    }
    // Reached only by a value outside the enum; without a default label, the compiler can warn
    // about a phase that has no case.
    return "";
}

std::ostream& operator<<(std::ostream& out, Phase phase) { return out << '"' << phaseName(phase) << '"'; }

OrderedJson Progress::toJSON() const {
    OrderedJson j = OrderedJson::object();
    j["phase"] = std::string(phaseName(phase));
    j["file"] = file;
    j["fileDone"] = fileDone;
    j["fileSize"] = fileSize;
    j["done"] = done;
    j["total"] = total;
    j["fetched"] = fetched;
    j["need"] = need;
    j["got"] = got;
    j["files"] = files;
    j["filesOk"] = filesOk;
    j["speed"] = speed;
    j["eta"] = eta;
    j["sources"] = sources;
    j["version"] = version;
    j["error"] = error;
    // diskNeed decides for both members, so a refusal on a completely full disk still reports
    // diskFree as 0.
    if (diskNeed > 0) {
        j["diskNeed"] = diskNeed;
        j["diskFree"] = diskFree;
    }
    if (wire > 0) j["wire"] = wire;
    return j;
}

}  // namespace vesk
