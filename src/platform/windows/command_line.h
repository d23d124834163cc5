#pragma once
// A Windows command line that CommandLineToArgvW (and the C runtime) reads
// back as exactly the given arguments.
#include <string>
#include <vector>

namespace vesk {

// `program` is quoted as the program name is read (no escapes; it cannot hold
// a quote); every argument by the rules for arguments: quoted when empty or
// holding blanks or quotes, backslashes doubled only before a quote.
std::wstring windowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace vesk
