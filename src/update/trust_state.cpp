/*
 * Converts the trust record to JSON text and back, and moves that text to and from disk. Reading
 * runs from file to text to decoded state; writing encodes the state and replaces the whole file.
 */
#include "update/trust_state.h"

#include "common/fs.h"
#include "common/json.h"

namespace vesk {

Result<TrustState> decodeTrustState(std::string_view text) {
    auto doc = decodeWholeText(text);
    if (!doc) return fail(doc.error());
    TrustState s;
    ObjectReader reader(*doc);
    reader.text("anchor", s.anchor).text("root", s.root).value("serials", [&](const OrderedJson& v) -> Status {
        if (!v.is_object()) return Error(ErrorKind::Decode, "json: member \"serials\" is not an object");
        for (const auto& [server, serial] : v.items()) {
            auto n = jsonI64(serial);
            if (!n) return Error(ErrorKind::Decode, "json: the serial of " + server + " is not a whole number");
            s.serials[server] = *n;
        }
        return std::nullopt;
    });
    // The chained calls above return no failure of their own; the reader holds it, and a partly
    // filled state is dropped here.
    if (reader.error()) return fail(*reader.error());
    return s;
}

std::string encodeTrustState(const TrustState& state) {
    Json serials = Json::object();
    for (const auto& [server, serial] : state.serials) serials[server] = serial;
    return encodeJSON(Json{{"anchor", state.anchor}, {"root", state.root}, {"serials", serials}}) + "\n";
}

Result<TrustState> readTrustState(const std::string& path) {
    auto text = readFile(path);
    if (!text) {
        // Only an absent file means an empty state. One that exists but can't be read stays an
        // error, since an empty state would forget the accepted root and serials.
        if (!statPath(path, false)) return TrustState{};  // none yet
        return fail(text.error());
    }
    auto state = decodeTrustState(*text);
    if (!state) return fail(wrap(path, state.error()));
    return state;
}

Status writeTrustState(const std::string& path, const TrustState& state) {
    return replaceFile(path, encodeTrustState(state));
}

}  // namespace vesk
