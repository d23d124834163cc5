/*
 * Cuts files into chunks, compresses the ones not yet stored and gathers them into packs named by
 * their digest. First open() learns what earlier packs hold; then add() may run on several threads
 * and only stages new chunks in a scratch file; finish() must run after every add() has returned,
 * and it fills the packs and writes each chunk's place into the file entries and indexes. where_
 * knows the chunks that are in a pack and staged_ those claimed in this run, and a chunk found in
 * either is not compressed again. The mutex guards staging only, as finish() takes no lock.
 */
#include "devserver/chunk_store.h"

#include <zstd.h>

#include "update/chunks/chunker.h"
#include "update/chunks/delta_index.h"
#include "update/manifest/manifest.h"

namespace vesk::devserver {
namespace {

// Lets the thread's pointer below hand its context back to zstd when the thread ends.
struct FreeContext {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// One compression context per thread, reused for every chunk it stores.
ZSTD_CCtx* threadContext() {
    thread_local std::unique_ptr<ZSTD_CCtx, FreeContext> context(ZSTD_createCCtx());
    return context.get();
}

}  // namespace

// chunksOf_ gets its full size here and is never resized, so threads adding different files write
// to different elements without a lock.
ChunkStore::ChunkStore(std::string folder, int level, size_t fileCount)
    : folder_(std::move(folder)), level_(level), chunksOf_(fileCount) {}

ChunkStore::~ChunkStore() {
    // A pack still open here was never sealed. It is closed before removal because Windows may
    // refuse to delete an open file.
    if (open_) {
        open_.reset();
        (void)removeFile(openPath_);  // a failed run leaves no half pack
    }
    // The path is tested, not the descriptor: placeStaged() closes the descriptor early but clears
    // the path only at its end, so a failure in between still gets the scratch file removed.
    if (!stagingPath_.empty()) {
        staging_.reset();
        (void)removeFile(stagingPath_);
    }
}

Result<std::unique_ptr<ChunkStore>> ChunkStore::open(const std::string& root, int zstdLevel, size_t fileCount) {
    if (zstdLevel < 1 || zstdLevel > ZSTD_maxCLevel())
        return fail("--zstd-level " + std::to_string(zstdLevel) + ": want 1 to " + std::to_string(ZSTD_maxCLevel()));
    std::unique_ptr<ChunkStore> store(new ChunkStore(joinPath(root, kChunkFolder), zstdLevel, fileCount));
    if (auto err = makeFolders(store->folder_)) return fail(*err);
    auto listing = readFolderSorted(store->folder_);
    if (listing.error) return fail(*listing.error);
    // An index that cannot be read or decoded fails the whole open, whereas an unreadable manifest
    // is merely skipped.
    for (const auto& e : listing.entries)
        if (!e.isDir && e.name.ends_with(".vqc"))
            if (auto err = store->learnIndex(joinPath(store->folder_, e.name))) return fail(*err);
    // Small files' chunks are listed only in the manifest that published them.
    store->learnManifest(joinPath(root, kManifestName));
    // The sizes only spare a second look at packs that several indexes name; nothing needs them
    // after learning.
    store->packSizes_.clear();
    return store;
}

Status ChunkStore::learnIndex(const std::string& indexFile) {
    auto bytes = readFile(indexFile);
    if (!bytes) return bytes.error();
    auto index = decodeChunkIndex(*bytes);
    if (!index) return wrap(indexFile, index.error());
    for (size_t i = 0; i < index->chunks.size(); ++i) {
        const auto& s = index->spots[i];
        // s.pack counts within this index alone. The 0 is a placeholder that learn() replaces with
        // the store's own slot.
        learn(index->chunks[i].sha256, index->packs[s.pack], Location{0, s.at, s.stored, s.coding});
    }
    return std::nullopt;
}

void ChunkStore::learnManifest(const std::string& manifestFile) {
    auto text = readFile(manifestFile);
    Manifest m;
    // No manifest yet, or one this tool cannot read: its chunks are stored anew.
    if (!text || decodeManifest(*text, m)) return;
    for (const auto& f : m.files) {
        Digest digest;
        // Entries without a pack, such as large files located by an index, have no place to learn
        // here.
        if (!f.pack || !sha256FromHex(f.sha256, digest)) continue;
        // A small file is a single chunk, so the file's SHA-256 is also the chunk's key.
        learn(digest, m.packs[f.pack.pack],
              Location{0, f.pack.at, f.pack.stored, f.pack.zstd ? ChunkCoding::Zstd : ChunkCoding::Raw});
    }
}

void ChunkStore::learn(const Digest& chunk, const Digest& pack, Location at) {
    // The first usable place learned for a chunk is kept; later mentions change nothing.
    if (where_.contains(chunk)) return;
    auto size = packSizes_.find(pack);
    if (size == packSizes_.end()) {
        auto info = statPath(joinPath(folderOf(folder_), packPath(pack)));
        // -1 marks a missing pack and fails the size test below for any chunk. A pack cut to 1000
        // bytes likewise fails for a chunk of 200 bytes at 900, which needs 1100.
        size = packSizes_.emplace(pack, info && info->isRegular ? info->size : -1).first;
    }
    // A pack deleted or cut short since: its chunks are stored anew.
    if (size->second < at.at + at.stored) return;
    // A pack gets a slot only once one of its chunks passes the size test; later chunks of that
    // pack reuse the slot.
    auto [slot, added] = packSlots_.try_emplace(pack, packNames_.size());
    if (added) packNames_.push_back(pack);
    at.pack = slot->second;
    where_.emplace(chunk, at);
}

Status ChunkStore::add(size_t file, const std::string& path, std::int64_t size) {
    auto fd = openForRead(path);
    if (!fd) return fd.error();
    // One buffer serves all chunks of this file, with room for the worst case of a kChunkMax
    // chunk.
    std::vector<char> packed(ZSTD_compressBound(kChunkMax));
    auto sink = [&](const ContentChunk& c, const unsigned char* bytes) { return keep(c, bytes, packed); };
    if (size >= kChunkedFileThreshold) {
        auto chunks = chunkFile(*fd, path, nullptr, nullptr, 1, sink);
        if (!chunks) return chunks.error();
        chunksOf_[file] = std::move(*chunks);
        return std::nullopt;
    }
    // A small file is one chunk of its own, located in its manifest entry.
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    auto got = readAt(*fd, reinterpret_cast<char*>(bytes.data()), bytes.size(), 0, path);
    if (!got) return got.error();
    // Fewer bytes than the size given by the caller mean the file shrank in the meantime.
    if (*got != bytes.size()) return Error(ErrorKind::UnexpectedEof, path + ": changed while it was published");
    const ContentChunk whole{0, static_cast<std::uint32_t>(size), sha256Of(bytes.data(), bytes.size())};
    if (auto err = sink(whole, bytes.data())) return err;
    chunksOf_[file] = {whole};
    return std::nullopt;
}

Status ChunkStore::keep(const ContentChunk& c, const unsigned char* bytes, std::vector<char>& packed) {
    {
        std::lock_guard lock(mu_);
        // Inserting the empty entry claims the chunk. A second thread with the same chunk returns
        // at once, though the bytes may not be written yet; that works because staged places are
        // read only after all add() calls.
        if (where_.contains(c.sha256) || !staged_.try_emplace(c.sha256).second) return std::nullopt;
    }
    // Compression runs outside the lock, so threads wait for each other only for the claim and the
    // write.
    const auto n = ZSTD_compressCCtx(threadContext(), packed.data(), packed.size(), bytes, c.length, level_);
    if (ZSTD_isError(n)) return Error(std::string("zstd: ") + ZSTD_getErrorName(n));
    // A chunk that does not shrink is stored as it is.
    const bool raw = n >= c.length;
    std::lock_guard lock(mu_);
    return raw ? stage(c.sha256, {reinterpret_cast<const char*>(bytes), c.length}, ChunkCoding::Raw)
               : stage(c.sha256, {packed.data(), n}, ChunkCoding::Zstd);
}

Status ChunkStore::stage(const Digest& digest, std::string_view stored, ChunkCoding coding) {
    // The scratch file is made with the first new chunk, so a run that finds nothing new creates
    // neither it nor a pack.
    if (!staging_) {
        stagingPath_ = temporaryName(joinPath(folder_, "staging"));
        auto fd = openForWrite(stagingPath_, WriteMode::Truncate);
        if (!fd) return fd.error();
        staging_ = std::move(*fd);
    }
    if (auto err = writeAt(staging_, stored, stagingSize_, stagingPath_)) return err;
    // Fills in the claim made by keep(). Offset, write and size advance under one lock: after a
    // chunk of 700 bytes at 0, the next goes to 700.
    staged_[digest] = {stagingSize_, static_cast<std::uint32_t>(stored.size()), coding};
    stagingSize_ += static_cast<std::int64_t>(stored.size());
    return std::nullopt;
}

Status ChunkStore::placeStaged(const std::vector<TreeFile>& files) {
    if (stagingPath_.empty()) return std::nullopt;
    staging_.reset();
    auto in = openForRead(stagingPath_);
    if (!in) return in.error();
    std::vector<char> bytes;
    // Walking files and chunks in order, not in order of arrival, makes the packs independent of
    // thread timing.
    for (size_t i = 0; i < files.size(); ++i)
        for (const auto& c : chunksOf_[i]) {
            // True for chunks of earlier packs and for repeats in this run, since store() records
            // each chunk as it places it.
            if (where_.contains(c.sha256)) continue;
            // at() finds an entry because keep() claimed every chunk that was not already in a
            // pack.
            const Staged& s = staged_.at(c.sha256);
            bytes.resize(s.stored);
            auto got = readAt(*in, bytes.data(), bytes.size(), s.at, stagingPath_);
            if (!got) return got.error();
            if (*got != bytes.size()) return Error(ErrorKind::UnexpectedEof, stagingPath_ + ": cut short");
            if (auto err = store(c.sha256, {bytes.data(), bytes.size()}, s.coding)) return err;
        }
    staged_.clear();
    in->reset();
    auto removed = removeFile(stagingPath_);
    // Cleared even if the removal failed, which tells the destructor that nothing is left to do.
    stagingPath_.clear();
    return removed;
}

Status ChunkStore::store(const Digest& digest, std::string_view stored, ChunkCoding coding) {
    // The pack is closed before a chunk that would take it past 33554432 bytes: at 33554000, a
    // chunk of 1000 starts a new one. Only a single chunk larger than the target could exceed it.
    if (open_ && openSize_ + static_cast<std::int64_t>(stored.size()) > kPackTarget)
        if (auto err = seal()) return err;
    if (!open_) {
        openPath_ = temporaryName(joinPath(folder_, "pack"));
        auto fd = openForWrite(openPath_, WriteMode::Truncate);
        if (!fd) return fd.error();
        open_ = std::move(*fd);
        openSha_.reset();
        openSize_ = 0;
        // Holds the slot until the digest is known. The open pack is always the last slot, which
        // seal() and the Location below rely on.
        packNames_.emplace_back();
    }
    if (auto err = writeAt(open_, stored, openSize_, openPath_)) return err;
    // Chunks are hashed in the order they are written, so the digest is that of the whole pack
    // file.
    openSha_.update(stored.data(), stored.size());
    where_.emplace(digest,
                   Location{packNames_.size() - 1, openSize_, static_cast<std::uint32_t>(stored.size()), coding});
    openSize_ += static_cast<std::int64_t>(stored.size());
    return std::nullopt;
}

Status ChunkStore::seal() {
    packNames_.back() = openSha_.digest();
    // Flushed and closed before the rename, so the final name appears only once the contents are
    // written out.
    if (auto err = flushData(open_, openPath_)) return err;
    open_.reset();
    return renameFile(openPath_, joinPath(folderOf(folder_), packPath(packNames_.back())));
}

Status ChunkStore::finish(std::vector<TreeFile>& files, std::map<std::string, std::string, std::less<>>& indexes,
                          std::set<std::string, std::less<>>& packs, std::vector<Digest>& entryPacks) {
    // All packs must be sealed before the loop below copies their names, as the last one has only
    // an empty placeholder until then.
    if (auto err = placeStaged(files)) return err;
    if (open_)
        if (auto err = seal()) return err;
    std::map<size_t, std::uint32_t> entryNumber;  // pack slot -> number in the manifest's "packs"
    for (size_t i = 0; i < files.size(); ++i) {
        // Files without chunks, such as empty ones that were never added, keep their entry
        // unchanged.
        if (chunksOf_[i].empty()) continue;
        // Must be the same threshold as in add(), which gave such a file exactly one chunk.
        if (files[i].size < kChunkedFileThreshold) {
            const Location& at = where_.at(chunksOf_[i].front().sha256);
            auto [n, added] = entryNumber.try_emplace(at.pack, static_cast<std::uint32_t>(entryPacks.size()));
            if (added) {
                entryPacks.push_back(packNames_[at.pack]);
                packs.insert(packPath(packNames_[at.pack]));
            }
            files[i].pack = {at.at, n->second, at.stored, at.coding == ChunkCoding::Zstd};
            continue;
        }
        FileIndex index;
        index.size = files[i].size;
        // Numbers start again for each index and follow first use: chunks in slots 5, 2, 5 list
        // packs 5 and 2 and get the numbers 0, 1, 0.
        std::map<size_t, std::uint32_t> local;  // pack slot -> number in this index
        for (const auto& c : chunksOf_[i]) {
            const Location& at = where_.at(c.sha256);
            auto [n, added] = local.try_emplace(at.pack, static_cast<std::uint32_t>(index.packs.size()));
            if (added) {
                index.packs.push_back(packNames_[at.pack]);
                packs.insert(packPath(packNames_[at.pack]));
            }
            index.chunks.push_back(c);
            index.spots.push_back({n->second, at.at, at.stored, at.coding});
        }
        std::string bytes = encodeChunkIndex(index);
        // The index is named by the hash of its own bytes, so files with equal indexes share one
        // entry in `indexes`. The hash is taken before the bytes are moved away.
        files[i].chunksSha256 = sha256Hex(bytes);
        files[i].chunks = chunkIndexPath(files[i].chunksSha256);
        indexes.insert_or_assign(files[i].chunks, std::move(bytes));
    }
    return std::nullopt;
}

}  // namespace vesk::devserver
