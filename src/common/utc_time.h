#pragma once
// Times in signed documents: RFC 3339 in UTC, to the second, with a "Z"
// ("2027-01-31T00:00:00Z"), as seconds since 1970. One spelling only, so that
// the operator's tool and every launcher read the same instant.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Seconds since 1970-01-01T00:00:00Z, or nothing when `text` is not exactly
// YYYY-MM-DDTHH:MM:SSZ with a real date (years 1970 to 9999).
std::optional<std::int64_t> parseUtcTime(std::string_view text);
std::string formatUtcTime(std::int64_t seconds);
// The system clock, in seconds since 1970.
std::int64_t utcNow();

}  // namespace vesk
