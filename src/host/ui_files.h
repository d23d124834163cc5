#pragma once
// The page files, built into the executable: path relative to ui/ -> content.
#include <map>
#include <string>
#include <string_view>

namespace vesk {
const std::map<std::string, std::string_view>& uiFiles();
}
