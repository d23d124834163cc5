/*
 * Judges values that are already decoded, without touching network or disk: the serial and expiry
 * of a manifest, the channel of a manifest or root, the expiry of a root. Each check returns
 * nullopt to accept and an Error to refuse. Clock and serial floor come in as arguments.
 */
#include "update/trust/manifest_trust.h"

#include "common/utc_time.h"

namespace vesk {
namespace {

constexpr const char* kClockHint =
    "; if the computer's clock (date and time) is wrong, correct it; otherwise the operator has not signed it again";

}  // namespace

Status checkPublication(std::int64_t serial, const std::string& expires, std::int64_t floor, std::int64_t now) {
    if (serial < 1 || expires.empty())
        return Error(ErrorKind::Decode, "signed without a serial and an expiry; the operator must sign it again");
    auto at = parseUtcTime(expires);
    if (!at) return Error(ErrorKind::Decode, "expires is not a UTC time such as 2027-01-31T00:00:00Z");
    // The moment of expiry itself already counts as expired.
    if (*at <= now) return Error("expired at " + expires + kClockHint);
    // An equal serial passes, so the installed release can be checked again: with a floor of 7,
    // serial 7 is accepted and 6 refused.
    if (serial < floor)
        return Error("the patch server offered an older release (serial " + std::to_string(serial) +
                     ") than the one already installed (serial " + std::to_string(floor) +
                     "); nothing was changed. Someone may be replaying an old release; try again later or tell the "
                     "operator");
    return std::nullopt;
}

namespace {

std::string channelName(const std::string& channel) {
    return channel.empty() ? "the default channel" : "channel \"" + channel + "\"";
}

Error otherChannel(const std::string& theirs, const std::string& ours) {
    return Error("made for " + channelName(theirs) + ", and this launcher is for " + channelName(ours) +
                 "; the server may be another realm's: check \"server\" and \"channel\" in launcher.json");
}

}  // namespace

Status checkManifestChannel(const std::string& made, const std::string& channel) {
    // An exact comparison: an empty name matches only another empty one, whereas in a root it
    // matches every launcher.
    if (made == channel) return std::nullopt;
    return otherChannel(made, channel);
}

Status checkRootChannel(const TrustRoot& root, const std::string& channel) {
    if (root.channel.empty() || root.channel == channel) return std::nullopt;
    return otherChannel(root.channel, channel);
}

Status checkRootExpiry(const TrustRoot& root, std::int64_t now) {
    if (root.expires.empty()) return std::nullopt;
    // A time that does not parse falls through to the refusal, so an unreadable expiry is treated
    // as a past one.
    if (auto at = parseUtcTime(root.expires); at && *at > now) return std::nullopt;
    return Error("root " + std::to_string(root.version) + " expired at " + root.expires + kClockHint);
}

}  // namespace vesk
