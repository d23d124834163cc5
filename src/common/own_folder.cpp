#include "common/own_folder.h"

namespace vesk {

Result<std::string> OwnFolder::read(const std::string& name, size_t limit) const {
    auto file = openFile(name);
    if (!file) return fail(file.error());
    const std::string path = joinPath(path_, name);
    // Small files: one byte past the limit tells one that is too long.
    std::string data(limit + 1, '\0');
    size_t used = 0;
    while (used < data.size()) {
        auto got = readSome(*file, data.data() + used, data.size() - used, path);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        used += *got;
    }
    if (used > limit) return fail(fileError("read", path, "longer than " + std::to_string(limit) + " bytes"));
    data.resize(used);
    return data;
}

}  // namespace vesk
