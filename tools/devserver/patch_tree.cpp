/*
 * Builds the description of a client folder and publishes it. buildPatchTree walks the folder,
 * sorts the files, hashes them on several threads and encodes the manifest from the result. Later
 * steps (shardTree, setChannel, signManifest) change the tree's members, and the JSON texts must
 * be encoded again after such a change, with signing last because a signature covers the exact
 * bytes. writeManifest runs the whole sequence and writes to disk so that whatever a document
 * names is in place before the document itself.
 */
#include "devserver/patch_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

#include "common/fs.h"
#include "common/manifest_path.h"
#include "common/json.h"
#include "common/log.h"
#include "common/utc_time.h"
#include "devserver/chunk_store.h"
#include "devserver/manifest_serial.h"
#include "devserver/release_shards.h"
#include "devserver/signing.h"
#include "update/chunks/chunker.h"
#include "update/chunks/delta_index.h"
#include "update/manifest/manifest.h"
#include "update/manifest/release_document.h"
#include "update/trust/trust_root.h"
#include "platform/sha256.h"

namespace vesk::devserver {
namespace {

// Reads in pieces of up to 1 MiB (1 << 20 bytes), so memory use does not grow with the file; a
// read of 0 bytes marks the end.
Result<std::string> sha256File(const std::string& path) {
    auto file = openForRead(path);
    if (!file) return fail(file.error());
    Sha256 sha;
    std::vector<char> buf(1 << 20);
    for (;;) {
        auto n = readSome(*file, buf.data(), buf.size(), path);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        sha.update(buf.data(), *n);
    }
    return sha.hex();
}

// Collects the regular files under root/rel in no particular order.
Status walk(const std::string& root, const std::string& rel, std::vector<TreeFile>& out) {
    const std::string dir = rel.empty() ? root : joinPath(root, rel);
    auto listing = readFolderSorted(dir);
    if (listing.error) return listing.error;
    for (const auto& e : listing.entries) {
        const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        // These names are reserved at the top of the folder only, so a file such as
        // data/manifest.json is published like any other. Without the skip, a second run would
        // list the output of the first as client files.
        if (rel.empty() &&
            (e.name == kManifestName || e.name == kMirrorsName || e.name == kSignatureName || e.name == kIndexFolder ||
             e.name == kChunkFolder || e.name == kRootFolder || e.name == kLauncherFolder || e.name == kMetaFolder))
            continue;
        if (e.isDir) {
            if (auto err = walk(root, path, out)) return err;
            continue;
        }
        auto info = statPath(joinPath(root, path), false);
        if (!info) return info.error();
        // Anything else that is not a regular file is logged and left out and the walk goes on,
        // while a path the launcher would refuse, below, fails the whole walk.
        if (!info->isRegular) {
            logLine("skipping " + joinPath(root, path) + ": not a regular file");
            continue;
        }
        if (badManifestPath(path))
            return Error(ErrorKind::RefusedPath,
                         joinPath(root, path) + ": the launcher refuses paths containing \"..\"; rename it");
        // The digest stays empty until hashAll fills it in.
        out.push_back({path, info->size, ""});
    }
    return std::nullopt;
}

// Hashes on a few threads: starting a server over a 2 GiB client should take
// seconds, not a minute.
Result<std::string> indexFile(const std::string& path, std::int64_t size) {
    auto fd = openForRead(path);
    if (!fd) return fail(fd.error());
    auto chunks = chunkFile(*fd, path, nullptr, nullptr);
    if (!chunks) return fail(chunks.error());
    return encodeDeltaIndex({size, std::move(*chunks)});
}

// Fills in the digest of each file and, where wanted, its delta index and stored chunks. `indexes`
// runs parallel to `files`, or is empty when no delta indexes are wanted; `store` may be null. On
// failure some entries may remain without a digest, so the caller must drop the list.
Status hashAll(const std::string& root, std::vector<TreeFile>& files, std::vector<std::string>& indexes,
               ChunkStore* store) {
    std::atomic<size_t> next{0};
    std::mutex mu;
    Status firstError;
    auto work = [&] {
        // The atomic counter hands each position to one worker, so files[i] and indexes[i] are
        // written without a lock. The store, in contrast, is shared, and its add runs on several
        // threads at once.
        for (size_t i; (i = next++) < files.size();) {
            const std::string path = joinPath(root, files[i].path);
            auto digest = sha256File(path);
            Result<std::string> index;
            if (digest && i < indexes.size() && files[i].size >= kIndexThreshold)
                index = indexFile(path, files[i].size);
            Status stored;
            // Empty files have no content to store as a chunk, so their entries get none.
            if (digest && index && store && files[i].size > 0) stored = store->add(i, path, files[i].size);
            if (!digest || !index || stored) {
                // Only the first error is kept. This worker stops, while the others do not look at
                // firstError and carry on until the files run out or they fail themselves.
                std::lock_guard lock(mu);
                if (!firstError) firstError = !digest ? digest.error() : !index ? index.error() : *stored;
                return;
            }
            files[i].sha256 = *digest;
            if (i < indexes.size()) indexes[i] = std::move(*index);
        }
    };
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1: no extra
    // threads, and the caller does all the work. With 8 cores the result is 4, that is three
    // threads and the caller.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::jthread> threads;
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(work);
    work();
    // Destroying a jthread joins it, so all workers are done before firstError is read without the
    // lock and before the locals they refer to go away.
    threads.clear();
    return firstError;
}

// What manifest.json and the release document both carry, up to the list of
// files or shards.
std::string encodeTop(const PatchTree& t) {
    // The object is left open: the caller appends its own list and the closing brace. Optional
    // members are written only when set, so an unsigned tree names no serial or expiry.
    std::string out = "{\"version\":" + quoteJSON(t.version) + ",\"exe\":" + quoteJSON(t.exe) +
                      ",\"total\":" + std::to_string(t.total) + encodeLaunchers(t.launchers);
    if (t.serial > 0) out += ",\"serial\":" + std::to_string(t.serial);
    if (!t.expires.empty()) out += ",\"expires\":" + quoteJSON(t.expires);
    if (!t.mirrorsSha256.empty()) out += ",\"mirrorsSha256\":" + quoteJSON(t.mirrorsSha256);
    if (!t.channel.empty()) out += ",\"channel\":" + quoteJSON(t.channel);
    if (!t.entryPacks.empty()) {
        out += ",\"packs\":[";
        for (size_t i = 0; i < t.entryPacks.size(); ++i)
            out += (i ? ",\"" : "\"") + hexDigits(t.entryPacks[i].data(), t.entryPacks[i].size()) + "\"";
        out += "]";
    }
    return out;
}

// One file entry per line, so the document stays readable and diffable.
std::string encodeManifest(const PatchTree& t) {
    std::string out = encodeTop(t) + ",\"files\":[";
    for (size_t i = 0; i < t.files.size(); ++i) {
        const auto& f = t.files[i];
        out += i ? ",\n" : "\n";
        OrderedJson entry{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}};
        // The path of an index and its digest go together; a file without a delta index or chunk
        // index simply lacks those members.
        if (!f.index.empty()) {
            entry["index"] = f.index;
            entry["indexSha256"] = f.indexSha256;
        }
        if (!f.chunks.empty()) {
            entry["chunks"] = f.chunks;
            entry["chunksSha256"] = f.chunksSha256;
        }
        // Four numbers, no names: it is repeated for tens of thousands of files.
        if (f.pack) entry["pack"] = OrderedJson::array({f.pack.pack, f.pack.at, f.pack.stored, f.pack.zstd ? 1 : 0});
        out += encodeJSON(entry);
    }
    out += "\n]}\n";
    return out;
}

// Lists the shards instead of the files. Their order must stay that of tree.shards, which follows
// the path order of the entries they were cut from.
std::string encodeRelease(const PatchTree& t) {
    std::string out = encodeTop(t) + ",\"shards\":[";
    for (size_t i = 0; i < t.shards.size(); ++i) {
        const auto& s = t.shards[i];
        out += (i ? ",\n" : "\n") +
               encodeJSON(OrderedJson{
                   {"sha256", hexDigits(s.sha256.data(), s.sha256.size())}, {"size", s.size}, {"files", s.files}});
    }
    out += "\n]}\n";
    return out;
}

// Must run after any change to a member that the documents carry. The release text is made only
// once shardTree has set `sharded`, and signatures made earlier no longer fit the new texts.
void encodeDocuments(PatchTree& t) {
    t.manifestJSON = encodeManifest(t);
    if (t.sharded) t.releaseJSON = encodeRelease(t);
}

// A file named by its own digest is never written again: mirrors and caches
// that keep it by name see no change.
Status writeOnce(const std::string& file, const std::string& bytes) {
    // Reading at most one byte more than expected is enough to tell a longer file apart. A file
    // that is cut short or holds other bytes is replaced.
    if (auto there = readFile(file, bytes.size() + 1); there && *there == bytes) return std::nullopt;
    if (auto err = makeFolders(folderOf(file))) return err;
    return replaceFile(file, bytes);
}

}  // namespace

// The pointer leads into `files`, and byPath holds positions in it, so `files` must not be
// reordered or resized after the tree is built.
const TreeFile* PatchTree::find(std::string_view path) const {
    auto it = byPath.find(path);
    return it == byPath.end() ? nullptr : &files[it->second];
}

// A plain search in order; returns null when no build has this path.
const PublishedLauncher* PatchTree::findLauncher(std::string_view path) const {
    for (const auto& l : launchers)
        if (l.build.path == path) return &l;
    return nullptr;
}

Result<PatchTree> buildPatchTree(const std::string& dir, const std::string& version, const std::string& exe,
                                 bool withIndex, const ChunkOptions& chunks, std::vector<PublishedLauncher> launchers) {
    if (version.empty()) return fail("no client version: give --version");
    if (exe.empty()) return fail("no game executable: give --exe with its path inside the client folder");
    if (badManifestPath(exe) || exe.starts_with("/"))
        return fail(ErrorKind::RefusedPath,
                    "--exe " + exe + ": must be a relative path inside the client folder, without \"..\"");
    auto info = statPath(dir);
    if (!info) return fail(info.error());
    if (!info->isDir) return fail(dir + ": not a folder");

    PatchTree t;
    t.root = dir;
    t.version = version;
    t.exe = exe;
    t.launchers = std::move(launchers);
    // The walk gives no fixed order, so the sort comes right after it. The positions in byPath,
    // the parallel index list and the cutting into shards all rest on the sorted order.
    if (auto err = walk(dir, "", t.files)) return fail(*err);
    std::sort(t.files.begin(), t.files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    // Windows players' launchers refuse a manifest with two names for one file.
    ManifestPathSet names(NameRules::Windows);
    for (const auto& f : t.files)
        if (!names.add(f.path))
            return fail(ErrorKind::RefusedPath, joinPath(dir, f.path) +
                                                    ": another file differs from it only in letter case, which "
                                                    "Windows does not tell apart; rename one of them");
    // One slot per file, or none at all: an empty list is how hashAll knows that no delta indexes
    // are wanted.
    std::vector<std::string> indexes(withIndex ? t.files.size() : 0);
    std::unique_ptr<ChunkStore> store;
    if (chunks.on) {
        auto opened = ChunkStore::open(dir, chunks.zstdLevel, t.files.size());
        if (!opened) return fail(opened.error());
        store = std::move(*opened);
    }
    if (auto err = hashAll(dir, t.files, indexes, store.get())) return fail(*err);
    // Runs once all files have been added and before the manifest is encoded, since it is given
    // the entries and the pack lists that the manifest is made from.
    if (store)
        if (auto err = store->finish(t.files, t.indexes, t.packs, t.entryPacks)) return fail(*err);
    for (size_t i = 0; i < t.files.size(); ++i) {
        t.total += t.files[i].size;
        t.byPath.emplace(t.files[i].path, i);
        // The path of an index comes from its digest, so files with equal indexes share one item
        // in the map. The digest must be taken before the bytes are moved there.
        if (i < indexes.size() && !indexes[i].empty()) {
            t.files[i].indexSha256 = sha256Hex(indexes[i]);
            t.files[i].index = deltaIndexPath(t.files[i].indexSha256);
            t.indexes.insert_or_assign(t.files[i].index, std::move(indexes[i]));
        }
    }
    // A missing executable is only a warning, and the tree is still built and returned.
    if (!t.find(exe)) logLine("warning: --exe " + exe + " is not a file of " + dir + "; the game will not start");
    encodeDocuments(t);
    return t;
}

void setChannel(PatchTree& tree, std::string channel) {
    tree.channel = std::move(channel);
    encodeDocuments(tree);
}

// Call it last, after shardTree and setChannel: both change what the documents say. The same key
// files sign the manifest and, for a sharded tree, the release document, each over its own text.
Status signManifest(PatchTree& tree, const Signing& signing, std::string_view mirrorsJSON) {
    // A serial of 0 becomes 1 here; looking up the serial after the served one is up to the
    // caller.
    tree.serial = std::max<std::int64_t>(signing.serial, 1);
    // The default expiry is 30 * 86400 = 2592000 seconds from now, which is 30 days.
    tree.expires = signing.expires.empty() ? formatUtcTime(utcNow() + 30 * 86400) : signing.expires;
    tree.mirrorsSha256 = mirrorsJSON.empty() ? "" : sha256Hex(mirrorsJSON);
    // Serial, expiry and mirror digest are part of the signed text, so it has to be encoded after
    // they are set and before the signatures are made.
    encodeDocuments(tree);
    auto signatures = signWithFiles(tree.manifestJSON, signing.keyFiles);
    if (!signatures) return signatures.error();
    tree.manifestSignature = std::move(*signatures);
    if (!tree.sharded) return std::nullopt;
    auto releaseSignatures = signWithFiles(tree.releaseJSON, signing.keyFiles);
    if (!releaseSignatures) return releaseSignatures.error();
    tree.releaseSignature = std::move(*releaseSignatures);
    return std::nullopt;
}

Result<std::int64_t> writeManifest(const std::string& dir, const std::string& version, const std::string& exe,
                                   bool withIndex, const Signing& signing, const ChunkOptions& chunks,
                                   const std::vector<std::string>& launcherSpecs, const std::string& channel,
                                   bool shards) {
    // Decided before anything is written: a refused serial changes nothing.
    Signing next = signing;
    if (!signing.keyFiles.empty()) {
        auto serial = nextManifestSerial(dir, signing);
        if (!serial) return fail(serial.error());
        next.serial = *serial;
    }
    auto launchers = describeLaunchers(launcherSpecs);
    if (!launchers) return fail(launchers.error());
    // The builds go in place before the manifest names them.
    if (auto err = copyLaunchersInto(dir, *launchers)) return fail(*err);
    auto tree = buildPatchTree(dir, version, exe, withIndex, chunks, std::move(*launchers));
    if (!tree) return fail(tree.error());
    // Needs the finished entries, because the shards are encoded from them, digests included.
    if (shards)
        if (auto err = shardTree(*tree)) return fail(*err);
    // Needed even for the default channel: shardTree encodes nothing, so for an unsigned tree this
    // call is what produces the release document.
    setChannel(*tree, channel);
    if (!signing.keyFiles.empty()) {
        auto mirrors = readFile(joinPath(dir, kMirrorsName));
        if (auto err = signManifest(*tree, next, mirrors ? *mirrors : "")) return fail(*err);
    }
    // Indexes and shards first: a document must never name one that is not there yet.
    for (const auto& [path, bytes] : tree->indexes)
        if (auto err = writeOnce(joinPath(dir, path), bytes)) return fail(*err);
    // The signature before its document as well: a reader between the two
    // writes sees a pair that does not verify and tries again, never one it
    // trusts wrongly.
    auto publish = [&](const char* name, const std::string& document, const std::string& signature) -> Status {
        const std::string file = joinPath(dir, name);
        if (auto err = makeFolders(folderOf(file))) return err;
        if (!signing.keyFiles.empty())
            if (auto err = replaceFile(file + ".sig", signature)) return err;
        return replaceFile(file, document);
    };
    // The release goes out before the manifest, so a failure here leaves the served manifest and
    // its signature as they were.
    if (tree->sharded)
        if (auto err = publish(kReleaseName, tree->releaseJSON, tree->releaseSignature)) return fail(*err);
    if (auto err = publish(kManifestName, tree->manifestJSON, tree->manifestSignature)) return fail(*err);
    // Still 0 when there were no key files, because only signManifest sets it.
    return tree->serial;
}

}  // namespace vesk::devserver
