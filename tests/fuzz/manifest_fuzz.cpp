// The manifest reader, whole and for a mirror's version alone: no crash, a
// manifest the whole reading accepts is accepted for its version too, and
// every packed spot such a manifest keeps lies in a listed pack and fits its file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/manifest_path.h"
#include "update/manifest/manifest.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Manifest whole, version;
    const Status wholeError = decodeManifest(text, whole);
    const Status versionError = decodeManifest(text, version, /*versionOnly=*/true);
    if (!wholeError && (versionError || version.version != whole.version)) std::abort();
    ManifestPathSet windowsNames(NameRules::Windows);
    for (const auto& f : whole.files) {
        (void)badManifestPath(f.path);
        (void)windowsNames.add(f.path);
        // A refused manifest is never used, so only an accepted one's spots must hold.
        if (!wholeError && f.pack &&
            (f.pack.pack >= whole.packs.size() || f.size <= 0 ||
             (f.pack.zstd ? f.pack.stored >= f.size : f.pack.stored != f.size)))
            std::abort();
    }
    return 0;
}
