/*
 * Gives each test a folder of its own, deleted when the object goes, and writes files, creating
 * their parent folders first. Failures to create or write throw, while failures to delete are
 * ignored.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/fs.h"

namespace vesk::testing {

TempDir::TempDir() {
    namespace fs = std::filesystem;
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            base / ("vesk-test-" + std::to_string(stamp % 1000000007) + "-" + std::to_string(counter++));
        std::error_code ec;
        // False also when the folder already exists, so a name in use is never shared; the next
        // attempt has a new counter value.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
    // The error_code overload keeps filesystem errors from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const { return joinPath(path_, name); }

void writeFile(const std::string& path, std::string_view data, unsigned mode) {
    if (auto err = makeFolders(folderOf(path))) throw std::runtime_error(err->text());
    {
        // The inner block closes the stream before the mode is set.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) throw std::runtime_error("write " + path + " failed");
    }
#ifndef _WIN32
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
#else
    (void)mode;
#endif
}

}  // namespace vesk::testing
