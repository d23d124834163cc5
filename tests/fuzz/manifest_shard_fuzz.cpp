// The readers of a sharded release: a shard's content it accepts is exactly
// the bytes that writing its entries gives, and a release document it accepts
// names only whole shards and lists no files of its own.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/manifest/manifest_shard.h"
#include "update/manifest/release_document.h"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<ManifestFile> entries;
    if (!decodeShardEntries(bytes, entries)) {
        auto again = encodeShardEntries(entries);
        if (!again || *again != bytes) std::abort();
    }
    ReleaseDocument document;
    if (!decodeReleaseDocument(bytes, document)) {
        if (!document.top.files.empty()) std::abort();
        for (const auto& ref : document.shards)
            if (ref.size <= 0 || ref.files == 0) std::abort();
    }
    return 0;
}
