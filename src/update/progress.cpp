/*
 * Copies a progress snapshot into a JSON object whose members keep the order written here.
 */
#include "update/progress.h"

namespace vesk {

OrderedJson Progress::toJSON() const {
    OrderedJson j = OrderedJson::object();
    j["phase"] = phase;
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
    // Both disk figures appear together or not at all, so a reader must expect them to be missing.
    if (diskNeed > 0) {
        j["diskNeed"] = diskNeed;
        j["diskFree"] = diskFree;
    }
    return j;
}

}  // namespace vesk
