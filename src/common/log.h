#pragma once
// Log lines on standard error, each with the local date and time in front
// ("2006/01/02 15:04:05 message").
#include <string_view>

namespace vesk {
void logLine(std::string_view message);
}
