#include "update/sources.h"

#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"
#include "update/manifest.h"
#include "update/patch_http.h"

namespace vesk {

std::vector<std::shared_ptr<Source>> sources(const Cancel& ctx, HttpClient& client, const std::string& base,
                                             const std::string& version, std::chrono::milliseconds listTimeout,
                                             std::chrono::milliseconds probeTimeout) {
    std::vector<std::shared_ptr<Source>> list{std::make_shared<Source>(base)};
    std::optional<std::vector<std::string>> mirrors;
    auto listed = getJSON(ctx, client, base + "mirrors.json", listTimeout, [&](std::string_view body) -> Status {
        auto doc = decodeFirstValue(body);
        if (!doc) return doc.error();
        return ObjectReader(*doc).textList("mirrors", mirrors).error();
    });
    if (listed || !mirrors) return list;

    std::mutex listMu;
    std::vector<std::thread> probes;
    for (std::string m : *mirrors) {
        if (!m.starts_with("http://") && !m.starts_with("https://")) continue;
        if (!m.ends_with('/')) m += '/';
        probes.emplace_back([&, m] {
            std::string v;
            // Only the version is read; the rest of the document is not kept.
            auto err = getJSON(ctx, client, m + "manifest.json", probeTimeout, [&](std::string_view body) -> Status {
                Manifest probe;
                auto e = decodeManifest(body, probe, true);
                v = std::move(probe.version);
                return e;
            });
            if (err || v != version) return;
            std::lock_guard lock(listMu);
            list.push_back(std::make_shared<Source>(m));
        });
    }
    for (auto& t : probes) t.join();
    return list;
}

}  // namespace vesk
