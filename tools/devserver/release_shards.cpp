/*
 * Cuts the sorted file entries into shards and stores each under a path made from its digest.
 * shardEnds picks the cuts from the paths alone; shardTree encodes, compresses and records the
 * pieces but leaves the documents as they were, so they must be encoded again afterwards.
 */
#include "devserver/release_shards.h"

#include "update/chunks/chunker.h"
#include "update/chunks/little_endian.h"

namespace vesk::devserver {

std::vector<std::size_t> shardEnds(const std::vector<TreeFile>& files) {
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& path = files[i].path;
        const Digest d = sha256Of(reinterpret_cast<const unsigned char*>(path.data()), path.size());
        const auto pick = takeLittleEndian<std::uint32_t>(reinterpret_cast<const char*>(d.data()));
        // With a spacing of 256 a path is picked when the first byte of its digest is 0. If none
        // is picked, 3000 files end at 1024, 2048 and 3000.
        if (pick % kShardSpacing == 0 || i + 1 - start == kShardMost || i + 1 == files.size()) {
            ends.push_back(i + 1);
            start = i + 1;
        }
    }
    return ends;
}

Status shardTree(PatchTree& tree) {
    std::size_t start = 0;
    for (std::size_t end : shardEnds(tree.files)) {
        auto content = encodeShardEntries(std::span(tree.files).subspan(start, end - start));
        if (!content) return content.error();
        std::string stored = compressShard(*content);
        // The digest and size are those of the compressed bytes, and must be taken before `stored`
        // is moved away.
        ShardRef ref{sha256Of(reinterpret_cast<const unsigned char*>(stored.data()), stored.size()),
                     static_cast<std::int64_t>(stored.size()), static_cast<std::uint32_t>(end - start)};
        tree.indexes.insert_or_assign(shardPath(ref.sha256), std::move(stored));
        tree.shards.push_back(ref);
        start = end;
    }
    tree.sharded = true;
    return std::nullopt;
}

}  // namespace vesk::devserver
