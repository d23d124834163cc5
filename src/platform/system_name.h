#pragma once
// The system the launcher runs on, for the log's start-up line: its name,
// version and processor ("Linux 6.1.0-18-amd64 x86_64", "Windows 10.0.19045",
// with Wine's version when Wine runs it).
#include <string>

namespace vesk {
std::string systemName();
}
