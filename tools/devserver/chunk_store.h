#pragma once
// The chunk store of a client folder: packs of compressed content-defined
// chunks under DIR/.vesk-chunks/, each named by its SHA-256, and one chunk
// index per large file telling where each of its chunks lives; a small file is
// one chunk, located in its manifest entry. A chunk already in a pack that an
// earlier index or the folder's manifest lists is not stored again, so
// publishing a new version adds only its new chunks. Chunks are compressed on
// several threads in whatever order they come and staged in a scratch file;
// the packs are filled afterwards in the order of the files and their chunks,
// so that one folder published twice gives the same packs byte for byte.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/fs.h"
#include "devserver/patch_tree.h"
#include "platform/sha256.h"
#include "update/chunks/chunk_index.h"
#include "update/assemble/delta_place.h"

namespace vesk::devserver {

// A pack is closed once it holds this much: large enough that a range request
// spans many chunks, small enough for any CDN to cache whole.
inline constexpr std::int64_t kPackTarget = 32 << 20;

class ChunkStore {
public:
    // Learns the chunks of every index already in root/.vesk-chunks and of the
    // small files of root/manifest.json whose pack is there.
    static Result<std::unique_ptr<ChunkStore>> open(const std::string& root, int zstdLevel, size_t fileCount);
    ~ChunkStore();

    // Cuts file number `file` (at `path`, `size` bytes, not empty) and stages
    // its chunks not stored yet; a small file is one chunk. Safe from several
    // threads.
    Status add(size_t file, const std::string& path, std::int64_t size);
    // Fills the packs with the staged chunks in file order (`files` numbers
    // them as add() did), names each added large file's index in its entry
    // and locates each small file's chunk in its own; the indexes go to
    // `indexes`, every pack they name to `packs` (paths under the base), and
    // the packs of small files to `entryPacks` (the manifest's "packs").
    Status finish(std::vector<TreeFile>& files, std::map<std::string, std::string, std::less<>>& indexes,
                  std::set<std::string, std::less<>>& packs, std::vector<Digest>& entryPacks);

private:
    struct Location {
        size_t pack = 0;  // into packNames_
        std::int64_t at = 0;
        std::uint32_t stored = 0;
        ChunkCoding coding = ChunkCoding::Raw;
    };
    ChunkStore(std::string folder, int level, size_t fileCount);
    Status learnIndex(const std::string& indexFile);
    void learnManifest(const std::string& manifestFile);
    void learn(const Digest& chunk, const Digest& pack, Location at);
    Status keep(const ContentChunk& c, const unsigned char* bytes, std::vector<char>& packed);
    Status stage(const Digest& digest, std::string_view stored, ChunkCoding coding);  // under mu_
    Status placeStaged(const std::vector<TreeFile>& files);
    Status store(const Digest& digest, std::string_view stored, ChunkCoding coding);
    Status seal();

    const std::string folder_;
    const int level_;
    std::vector<std::vector<ContentChunk>> chunksOf_;  // per file added
    std::mutex mu_;
    std::unordered_map<Digest, Location, DigestHash> where_;  // in a pack
    struct Staged {
        std::int64_t at = 0;
        std::uint32_t stored = 0;  // 0 while some thread compresses it
        ChunkCoding coding = ChunkCoding::Raw;
    };
    std::unordered_map<Digest, Staged, DigestHash> staged_;
    UniqueFd staging_;
    std::string stagingPath_;
    std::int64_t stagingSize_ = 0;
    std::vector<Digest> packNames_;             // the open pack's is set when it is sealed
    std::map<Digest, size_t> packSlots_;        // earlier packs by name
    std::map<Digest, std::int64_t> packSizes_;  // while learning: earlier packs' sizes, -1 when gone
    UniqueFd open_;
    std::string openPath_;
    Sha256 openSha_;
    std::int64_t openSize_ = 0;
};

}  // namespace vesk::devserver
