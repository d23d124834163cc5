/*
 * Decides whether a signed manifest or a root is still current, comparing its expiry with the
 * `now` the caller passes and a manifest's serial with the highest one accepted before.
 */
#include "update/manifest_trust.h"

#include "common/utc_time.h"
#include "update/manifest.h"

namespace vesk {
namespace {

constexpr const char* kClockHint =
    "; if the computer's clock (date and time) is wrong, correct it; otherwise the operator has not signed it again";

}  // namespace

Status checkPublication(const Manifest& m, std::int64_t floor, std::int64_t now) {
    if (m.serial < 1 || m.expires.empty())
        return Error(ErrorKind::Decode, "signed without a serial and an expiry; the operator must sign it again");
    auto expires = parseUtcTime(m.expires);
    if (!expires) return Error(ErrorKind::Decode, "expires is not a UTC time such as 2027-01-31T00:00:00Z");
    // The expiry moment itself already counts as expired.
    if (*expires <= now) return Error("expired at " + m.expires + kClockHint);
    // An equal serial passes, so the same release can be read again: with a floor of 7, 7 is
    // accepted and 6 refused.
    if (m.serial < floor)
        return Error("the patch server offered an older release (serial " + std::to_string(m.serial) +
                     ") than the one already installed (serial " + std::to_string(floor) +
                     "); nothing was changed. Someone may be replaying an old release; try again later or tell the "
                     "operator");
    return std::nullopt;
}

// A root without an expiry stays valid; one whose date cannot be parsed is treated as expired.
Status checkRootExpiry(const TrustRoot& root, std::int64_t now) {
    if (root.expires.empty()) return std::nullopt;
    if (auto at = parseUtcTime(root.expires); at && *at > now) return std::nullopt;
    return Error("root " + std::to_string(root.version) + " expired at " + root.expires + kClockHint);
}

}  // namespace vesk
