#pragma once
// The rule every path of a manifest obeys (its files, its executable, its
// delta indexes), shared by the patcher and the manifest builder: the path
// stays inside the game folder.
#include <string_view>

namespace vesk {

// A refused path: ".." anywhere, or absolute (drive letter and colon before a
// separator, or two separators at the start).
bool badManifestPath(std::string_view path);

}  // namespace vesk
