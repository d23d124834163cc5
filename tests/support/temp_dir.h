#pragma once
// A temporary folder and file writing for tests, on every system.
#include <string>
#include <string_view>

namespace vesk::testing {

// A fresh folder under $TMPDIR (or the system's temporary folder), removed
// with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// Writes `data` to `path`, creating missing folders; `mode` as given where
// the system has modes.
void writeFile(const std::string& path, std::string_view data, unsigned mode = 0644);

}  // namespace vesk::testing
