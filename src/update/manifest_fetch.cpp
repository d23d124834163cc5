// The manifest names the program the launcher starts: with a key configured,
// only a manifest signed by the operator is believed.
#include "common/signature.h"
#include "update/manifest.h"
#include "update/patch_http.h"

namespace vesk {

Status fetchManifest(const Cancel& ctx, HttpClient& client, const std::string& base, std::chrono::milliseconds timeout,
                     const std::string& publicKey, Manifest& out) {
    std::string signature;
    if (!publicKey.empty()) {
        auto keep = [&](std::string_view body) -> Status {
            signature = body;
            return std::nullopt;
        };
        if (auto err = getJSON(ctx, client, base + "manifest.json.sig", timeout, keep))
            return wrap("manifest signature", *err);
    }
    auto decode = [&](std::string_view body) -> Status {
        if (!publicKey.empty())
            if (auto err = verifySignature(body, signature, publicKey)) return err;
        return decodeManifest(body, out);
    };
    if (auto err = getJSON(ctx, client, base + "manifest.json", timeout, decode)) return wrap("manifest", *err);
    return std::nullopt;
}

}  // namespace vesk
