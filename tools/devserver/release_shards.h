#pragma once
// A tree published a second way: its entries cut into content-addressed shards
// that a release document names (update/manifest/release_document.h).
#include <cstddef>
#include <vector>

#include "common/error.h"
#include "devserver/patch_tree.h"

namespace vesk::devserver {

// Where each shard of `files` (in path order) ends: after a path whose own
// digest picks it (one path in kShardSpacing) or after kShardMost entries. A
// cut depends on the paths at it alone, so a patch that adds, removes or
// changes a few files changes the shards around them only, and the files of
// one folder, which a patch often changes together, share few shards.
inline constexpr std::size_t kShardSpacing = 256;
inline constexpr std::size_t kShardMost = 4 * kShardSpacing;
std::vector<std::size_t> shardEnds(const std::vector<TreeFile>& files);

// Cuts the tree's entries into shards, keeps them in its `indexes` under
// their paths and lists them in `shards`; the tree is then `sharded`.
Status shardTree(PatchTree& tree);

}  // namespace vesk::devserver
