#pragma once
// The rules every path of a manifest obeys (its files, its executable, its
// delta indexes), shared by the patcher and the manifest builder: the path
// stays inside the game folder, and no two entries name the same file.
#include <string>
#include <string_view>
#include <deque>
#include <unordered_set>

namespace vesk {

// A refused path: ".." anywhere, a NUL (the system would cut the name there),
// or absolute (drive letter and colon before a separator, or two separators
// at the start).
bool badManifestPath(std::string_view path);

// How file names compare where the game is installed.
enum class NameRules {
    Posix,    // "/" alone separates; letter case counts
    Windows,  // "\\" separates too; ASCII letter case is ignored (as NTFS does)
};
#ifdef _WIN32
inline constexpr NameRules kLocalNameRules = NameRules::Windows;
#else
inline constexpr NameRules kLocalNameRules = NameRules::Posix;
#endif

// Finds entries that name one file: equal once empty and "." parts are
// dropped, and under Windows rules also ignoring case. Two such entries would
// share one partial file and overwrite each other on every run.
class ManifestPathSet {
public:
    explicit ManifestPathSet(NameRules rules = kLocalNameRules) : rules_(rules) {}
    // False when `path` names a file an earlier path already named. The set
    // keeps views of `path`: it must outlive the set.
    bool add(std::string_view path);
    // Room for `n` paths at once: a list of 100,000 is not rehashed as it grows.
    void reserve(size_t n) { seen_.reserve(n); }

private:
    NameRules rules_;
    std::unordered_set<std::string_view> seen_;
    std::deque<std::string> keys_;  // the keys that differ from their paths (a deque never moves them)
};

}  // namespace vesk
