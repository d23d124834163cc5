#pragma once
// One registry value read as text, as settings stored there are written:
// a string (an expandable one expanded) or a number.
#include <windows.h>

#include <optional>
#include <string>

namespace vesk {

// The value `name` of `key` under `root` seen through `view` (0, or
// KEY_WOW64_32KEY / KEY_WOW64_64KEY); a REG_DWORD as its decimal digits.
// Nothing when the key or value is missing or of another type.
std::optional<std::wstring> registryText(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view = 0);

}  // namespace vesk
