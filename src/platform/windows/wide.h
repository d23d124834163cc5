#pragma once
// UTF-8 inside, UTF-16 at every Windows call; Windows error texts in the
// launcher's form.
#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace vesk {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// An error code as Windows tools print it: "0x80070002".
std::string hexCode(DWORD code);
// The system's text for an error code, without its final period and line
// break; `module` names the library that owns the code (WinHTTP's, for one).
std::string windowsErrorText(DWORD code, HMODULE module = nullptr);
// "op path: reason", as systemError gives on POSIX.
Error windowsError(std::string_view op, std::string_view path, DWORD code);

}  // namespace vesk
