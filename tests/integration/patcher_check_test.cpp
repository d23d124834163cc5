// The first half of a patch run over loopback HTTP: the manifest, the digest
// cache and its shortcut, refused paths, mirrors, and the two routes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "common/fs.h"
#include "support/patch_peer.h"
#include "update/game_folder/digest_cache.h"
#include "update/manifest/manifest.h"
#include "update/sources/mirror_probe.h"
#include "update/sources/patch_http.h"
#include "update/sources/sources.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::PatchPeer;

std::string content(const std::string& path) {
    auto text = readFile(path);
    return text ? *text : "<missing>";
}

// Same size, other bytes, and the old modification time put back.
void changeKeepingSizeAndTime(const std::string& path, const std::string& data) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    testing::writeFile(path, data);
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> paths(const std::vector<testing::PeerRequest>& reqs) {
    std::vector<std::string> out;
    for (const auto& r : reqs) out.push_back(r.path);
    std::sort(out.begin(), out.end());
    return out;
}

class PatcherCheck : public ::testing::Test {
protected:
    PatcherCheck() { u.setTimings(testing::quickTimings()); }

    Progress run() {
        u.start(peer.address(), game);
        return testing::waitForEnd(u);
    }
    CacheEntries cache() { return readCache(game); }
    std::string local(const std::string& path) { return joinPath(game, path); }

    testing::TempDir dir;
    std::string game = dir / "game";
    PatchPeer peer;
    Updater u;
};

TEST_F(PatcherCheck, EmptyManifestEndsAtOnceWithoutAskingForMirrors) {
    peer.mirrorsBody = R"({"mirrors":[]})";
    peer.start();
    auto p = run();
    EXPECT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(p.version, "v1");
    EXPECT_EQ(u.executable(), game + "/bin/game");
    EXPECT_EQ(paths(peer.requests()), std::vector<std::string>{"manifest.json"});
    EXPECT_EQ(content(local(kCacheFile)), "{}");
}

// A run that fails may have replaced some files: the game is not started from
// the half-updated folder.
TEST_F(PatcherCheck, AFailedRunForgetsTheExecutableOfTheLastGoodOne) {
    peer.start();
    ASSERT_EQ(run().phase, Phase::Done);
    ASSERT_EQ(u.executable(), game + "/bin/game");
    peer.manifestBody = "{";
    EXPECT_EQ(run().phase, Phase::Error);
    EXPECT_EQ(u.executable(), "");
}

TEST_F(PatcherCheck, FetchesWhatIsWrongThenTrustsTheCache) {
    peer.files = {{"bin/game", "#!/bin/sh\necho game\n"},
                  {"data/a.pak", testing::patternBytes(100'000, 1)},
                  {"data/b.pak", testing::patternBytes(3'000, 2)}};
    peer.start();
    testing::writeFile(local("data/a.pak"), peer.files["data/a.pak"]);
    testing::writeFile(local("bin/game"), "#!/bin/sh\necho GAME\n");  // right size, wrong bytes

    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(paths(peer.requests()),
              (std::vector<std::string>{"bin/game", "data/b.pak", "manifest.json", "mirrors.json"}));
    EXPECT_EQ(p.need, 3'000 + 20);
    EXPECT_EQ(p.files, 2);
    EXPECT_EQ(p.filesOk, 2);
    EXPECT_EQ(p.sources, 1);  // mirrors.json answers 404
    EXPECT_EQ(p.total, 103'020);
    EXPECT_EQ(p.done, 103'020);
    EXPECT_EQ(p.got, 0);
    EXPECT_EQ(p.fetched, 0);
    EXPECT_EQ(p.eta, -1);
    for (const auto& [path, data] : peer.files) EXPECT_EQ(content(local(path)), data) << path;

    struct stat st {};
    ASSERT_EQ(::stat(local("data/b.pak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(local("bin/game").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // the manifest's executable can be started

    auto entries = cache();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["data/b.pak"].sha256, testing::sha256Hex(peer.files["data/b.pak"]));
    EXPECT_EQ(entries["data/b.pak"].mtime, statPath(local("data/b.pak"))->mtimeNs);

    // Everything current now: the manifest is all that is asked for.
    peer.clearRequests();
    p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(paths(peer.requests()), std::vector<std::string>{"manifest.json"});
    EXPECT_EQ(p.files, 0);
    EXPECT_EQ(p.file, "");
    EXPECT_EQ(p.fileDone, 3'000);  // the last file checked (manifest order: by path here)
    EXPECT_EQ(p.fileSize, 3'000);
}

TEST_F(PatcherCheck, CacheShortcutAndTouchedFiles) {
    const std::string good = testing::patternBytes(50'000, 3);
    peer.files = {{"a.pak", good}};
    peer.start();
    ASSERT_EQ(run().phase, Phase::Done);

    // Same size and time: trusted without reading, so the changed bytes go unnoticed.
    const std::string other = testing::patternBytes(50'000, 4);
    changeKeepingSizeAndTime(local("a.pak"), other);
    peer.clearRequests();
    const auto cacheFile = statPath(local(kCacheFile), false);
    ASSERT_EQ(run().phase, Phase::Done);
    EXPECT_EQ(peer.count("a.pak"), 0u);
    EXPECT_EQ(content(local("a.pak")), other);
    // Nothing new was learnt: the cache file was left as it was, not rewritten.
    EXPECT_EQ(statPath(local(kCacheFile), false)->mtimeNs, cacheFile->mtimeNs);

    // A new modification time makes the next run hash it, find it wrong and fetch it.
    timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, local("a.pak").c_str(), times, 0), 0);
    auto p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(peer.count("a.pak"), 1u);
    EXPECT_EQ(content(local("a.pak")), good);
    EXPECT_EQ(cache()["a.pak"].mtime, statPath(local("a.pak"))->mtimeNs);
}

// The digest cache lies in the game folder: whatever a co-user puts in its
// place is passed over at once, never waited on or read without end, and the
// files are checked by their bytes.
TEST_F(PatcherCheck, APlantedDigestCacheIsPassedOver) {
    const std::string good = testing::patternBytes(50'000, 3);
    peer.files = {{"a.pak", good}};
    peer.start();
    ASSERT_EQ(run().phase, Phase::Done);
    const std::string cacheFile = local(kCacheFile);
    const std::pair<const char*, std::function<bool()>> plants[] = {
        {"a FIFO", [&] { return ::mkfifo(cacheFile.c_str(), 0644) == 0; }},
        {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", cacheFile.c_str()) == 0; }},
        {"a terabyte of holes",
         [&] {
             testing::writeFile(cacheFile, "");
             return ::truncate(cacheFile.c_str(), std::int64_t{1} << 40) == 0;
         }},
    };
    for (const auto& [what, plant] : plants) {
        ASSERT_FALSE(removeFile(cacheFile));
        ASSERT_TRUE(plant()) << what;
        peer.clearRequests();
        auto p = run();
        ASSERT_EQ(p.phase, Phase::Done) << what << ": " << p.error;
        EXPECT_EQ(peer.count("a.pak"), 0u) << what << ": the file was checked by its bytes";
        EXPECT_EQ(cache()["a.pak"].sha256, testing::sha256Hex(good)) << what;
    }
}

TEST_F(PatcherCheck, AWrongFileIsRememberedAsWrong) {
    const std::string good = testing::patternBytes(20'000, 5), bad = testing::patternBytes(20'000, 6);
    peer.files = {{"a.pak", good}};
    peer.setFault([](const testing::PeerRequest& r, httplib::Response& res) {
        if (r.path != "a.pak") return false;
        res.status = 500;
        return true;
    });
    peer.start();
    testing::writeFile(local("a.pak"), bad);

    auto p = run();
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.error, "a.pak: HTTP 500");
    EXPECT_EQ(peer.count("a.pak"), 5u);  // five attempts, all against the patch server
    EXPECT_EQ(cache()["a.pak"].sha256, testing::sha256Hex(bad));

    // The right bytes behind the old size and time: the cache alone says "wrong".
    changeKeepingSizeAndTime(local("a.pak"), good);
    peer.setFault({});
    p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(peer.count("a.pak"), 6u);
    EXPECT_EQ(cache()["a.pak"].sha256, testing::sha256Hex(good));
}

// Files are looked at by several workers, yet the run stops where a one-by-one
// check would: at the first file that cannot be read, with every file before
// it hashed, recorded and reported in manifest order.
TEST_F(PatcherCheck, AReadErrorStopsTheCheckAtThatFile) {
    std::string files;
    for (int i = 0; i < 60; ++i) {
        const std::string path = "f" + std::to_string(100 + i), data = testing::patternBytes(3'000 + i, i);
        testing::writeFile(local(path), data);
        files += R"({"path":")" + path + R"(","size":)" + std::to_string(data.size()) + R"(,"sha256":")" +
                 testing::sha256Hex(i % 2 ? data : "other") + R"("},)";
    }
    // A folder whose size the manifest gives: it opens, but reading it fails.
    ASSERT_FALSE(makeFolders(local("z/dir")));
    const auto folderSize = statPath(local("z/dir"))->size;
    peer.manifestBody = R"({"version":"v1","exe":"f100","files":[)" + files + R"({"path":"z/dir","size":)" +
                        std::to_string(folderSize) + R"(,"sha256":"00"},{"path":"z/after","size":1,"sha256":"00"}]})";
    peer.start();

    auto p = run();
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.error, "read " + local("z/dir") + ": is a directory");
    EXPECT_EQ(p.file, "z/dir");
    EXPECT_EQ(peer.count("f101"), 0u);  // nothing is fetched before the check is over
    auto entries = cache();
    for (int i = 0; i < 60; ++i) EXPECT_EQ(entries.count("f" + std::to_string(100 + i)), 1u) << i;
    EXPECT_EQ(entries.count("z/dir"), 0u);
}

TEST_F(PatcherCheck, UpperCaseDigestsNeverMatch) {
    const std::string data = testing::patternBytes(10'000, 7);
    std::string digest = testing::sha256Hex(data);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    peer.files = {{"a.pak", data}};
    peer.manifestBody = R"({"version":"v1","exe":"a.pak","files":[{"path":"a.pak","size":10000,"sha256":")" + digest +
                        R"("}],"total":10000})";
    peer.start();
    testing::writeFile(local("a.pak"), data);

    auto p = run();
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_EQ(p.error, "a.pak: checksum mismatch");
    EXPECT_EQ(peer.count("a.pak"), 2u);  // the download and the single re-download
    EXPECT_FALSE(statPath(local("a.pak.part")));
    EXPECT_EQ(p.got, 0);
}

TEST_F(PatcherCheck, RefusedPaths) {
    const std::string data = "content";
    const std::string good = R"({"path":"a","size":7,"sha256":")" + testing::sha256Hex(data) + R"("})";
    peer.files = {{"a", data}};
    peer.start();
    testing::writeFile(local("a"), data);
    for (std::string bad : {"../x", "d/../x", "x..y", "C:/x", "c:\\\\x", "//srv/x"}) {
        peer.manifestBody =
            R"({"version":"v1","exe":"a","files":[)" + good + R"(,{"path":")" + bad + R"(","size":1,"sha256":"00"}]})";
        ::unlink(local(kCacheFile).c_str());
        auto p = run();
        EXPECT_EQ(p.phase, Phase::Error) << bad;
        auto decoded = decodeWholeText("\"" + bad + "\"");
        EXPECT_EQ(p.error, "bad path in manifest: " + decoded->get<std::string>());
        EXPECT_EQ(p.file, "a");  // the last file checked
        EXPECT_EQ(cache().count("a"), 1u) << "files checked before it keep their entries";
    }

    // The executable obeys the same rule, before anything is downloaded.
    ::unlink(local("a").c_str());
    peer.manifestBody = R"({"version":"v1","exe":"../evil","files":[)" + good + "]}";
    peer.clearRequests();
    auto p = run();
    EXPECT_EQ(p.error, "bad path in manifest: ../evil");
    EXPECT_EQ(peer.count("a"), 0u);

    // One leading slash is not absolute: the file lands in the game folder (its
    // address is the base followed by the path as spelt).
    peer.files["/a"] = data;
    peer.manifestBody = R"({"version":"v1","exe":"/a","files":[{"path":"/a","size":7,"sha256":")" +
                        testing::sha256Hex(data) + R"("}]})";
    p = run();
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(content(local("a")), data);
    EXPECT_EQ(u.executable(), game + "/a");
}

TEST_F(PatcherCheck, ManifestFailures) {
    peer.start();
    struct Case {
        std::optional<std::string> body;  // none: 404
        std::string error;
    };
    std::string huge = R"({"version":")" + std::string(kJSONLimit, 'x') + R"("})";
    for (const auto& c :
         {Case{std::nullopt, "manifest: HTTP 404"}, Case{"{", "manifest: unexpected EOF"}, Case{"", "manifest: EOF"},
          Case{R"({"files":"x"})", R"(manifest: json: member "files" is not a list of files)"},
          Case{huge, "manifest: unexpected EOF"},
          Case{R"({"total":1e400})", "manifest: invalid JSON: number out of range at byte 9"}}) {
        // Owned by the fault: the peer's thread may still answer after the case has ended.
        auto body = c.body ? std::make_shared<const std::string>(*c.body) : nullptr;
        peer.setFault([body](const testing::PeerRequest& r, httplib::Response& res) {
            if (r.path != "manifest.json") return false;
            if (body) res.set_content(*body, "application/json");
            else res.status = 404;
            return true;
        });
        auto p = run();
        EXPECT_EQ(p.phase, Phase::Error);
        EXPECT_EQ(p.error, c.error);
        EXPECT_FALSE(statPath(game)) << "nothing is touched before the manifest is read";
    }
    // Nobody listening.
    u.start(testing::unusedLoopbackAddress(), game);
    auto p = testing::waitForEnd(u);
    EXPECT_EQ(p.phase, Phase::Error);
    EXPECT_TRUE(p.error.starts_with("manifest: ")) << p.error;
}

TEST_F(PatcherCheck, MirrorsOfTheSameVersionOnly) {
    const PatchTimings quick = testing::quickTimings();
    PatchPeer same, other, slow;
    other.version = "v2";
    const auto shortProbe = 200ms * testing::timeScale();
    slow.headerDelay = shortProbe * 3;
    for (auto* m : {&same, &other, &slow}) m->start();
    std::string sameBase = same.base();
    sameBase.pop_back();  // "/" is added when missing
    peer.mirrorsBody =
        encodeJSON(Json{{"mirrors",
                         {"ftp://" + same.address() + "/patch/", "HTTP://" + same.address() + "/patch/", sameBase,
                          other.base(), same.base(), "http://" + testing::unusedLoopbackAddress() + "/patch/"}}});
    peer.start();

    HttpClient client(patchClientOptions(quick.connect, quick.headers));
    auto ctx = CancelScope::root();
    auto list = *sources(ctx, client, peer.base(), "v1", std::nullopt, quick.mirrors, quick.probe);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->base, peer.base());
    EXPECT_EQ(list[1]->base, same.base());  // listed twice: asked once
    EXPECT_EQ(same.count("manifest.json"), 1u);
    EXPECT_EQ(other.count("manifest.json"), 1u);

    // A mirror slower than its probe's time limit is left out, and the log says so.
    peer.mirrorsBody = encodeJSON(Json{{"mirrors", {slow.base()}}});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sources(ctx, client, peer.base(), "v1", std::nullopt, quick.mirrors, shortProbe)->size(), 1u);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("mirror " + slow.base() + " left out: no answer within"), std::string::npos) << log;
    EXPECT_EQ(slow.count("manifest.json"), 1u);

    // No usable mirror list: the patch server alone.
    for (std::optional<std::string> body : {std::optional<std::string>{}, std::optional<std::string>{"[1]"},
                                            std::optional<std::string>{R"({"mirrors":[1]})"}}) {
        peer.mirrorsBody = body;
        EXPECT_EQ(sources(ctx, client, peer.base(), "v1", std::nullopt, quick.mirrors, quick.probe)->size(), 1u);
    }
}

// A probe reads the first bytes of a mirror's manifest, whether the mirror
// honours the range or not, and the whole document only when the version is
// not among them. Every mirror left out gets a log line naming the cause.
TEST_F(PatcherCheck, MirrorProbeReadsTheManifestsBeginningAndSaysWhyAMirrorIsLeftOut) {
    std::string files = "[";
    for (int i = 0; i < 2000; ++i)
        files +=
            fmt::format(R"({}{{"path":"data/f{}","size":1,"sha256":"{}"}})", i ? "," : "", i, std::string(64, 'a'));
    files += "]";
    auto versionFirst = [&](const std::string& v) {
        return R"({"version":")" + v + R"(","exe":"bin/game","files":)" + files + "}";
    };
    auto versionLast = [&](const std::string& v) {
        return R"({"exe":"bin/game","files":)" + files + R"(,"version":")" + v + R"("})";
    };
    enum class Serve { Ranges, WholeThenStall };
    struct Case {
        std::string name;
        std::optional<std::string> manifest;  // none: 404
        Serve serve;
        std::string leftOut;  // the log's cause; empty: the mirror is used
    };
    const std::vector<Case> cases = {
        {"ranges honoured", versionFirst("v1"), Serve::Ranges, ""},
        // Stalls after the first 8 KiB: only a probe that stops early is answered in time.
        {"ranges ignored", versionFirst("v1"), Serve::WholeThenStall, ""},
        {"version last", versionLast("v1"), Serve::Ranges, ""},
        {"other version last", versionLast("v2"), Serve::Ranges, R"(version "v2", not "v1")"},
        {"other version, ranges ignored", versionFirst("v2"), Serve::WholeThenStall, R"(version "v2", not "v1")"},
        {"no version", R"({"files":[]})", Serve::Ranges, R"(version (none), not "v1")"},
        {"missing", std::nullopt, Serve::Ranges, "HTTP 404"},
        {"not json", "<html>" + files, Serve::Ranges,
         "unreadable manifest: invalid JSON: invalid character at the start of a value at byte 0"},
        {"cut short", versionLast("v1").substr(0, 6000), Serve::Ranges, "unreadable manifest: unexpected EOF"},
    };
    std::vector<std::unique_ptr<PatchPeer>> mirrors;
    std::vector<std::string> listed;
    for (const auto& c : cases) {
        auto& m = *mirrors.emplace_back(std::make_unique<PatchPeer>());
        auto doc = c.manifest ? std::make_shared<const std::string>(*c.manifest) : nullptr;
        m.setFault([&m, doc, serve = c.serve](const testing::PeerRequest& r, httplib::Response& res) {
            if (r.path != "manifest.json") return false;
            if (!doc) res.status = 404;
            else if (serve == Serve::Ranges) m.serve(r, res, *doc);
            else m.reply(res, 200, *doc, {.stallAfter = 8192, .stall = 1h});
            return true;
        });
        m.start();
        listed.push_back(m.base());
    }
    // Credentials in a mirror's address stay out of the log.
    const std::string secret = "s3cret-pass";
    listed.back().insert(listed.back().find("//") + 2, "player:" + secret + "@");
    peer.mirrorsBody = encodeJSON(Json{{"mirrors", listed}});
    peer.start();

    const PatchTimings quick = testing::quickTimings();
    HttpClient client(patchClientOptions(quick.connect, quick.headers));
    ::testing::internal::CaptureStderr();
    auto list = sources(CancelScope::root(), client, peer.base(), "v1", std::nullopt, quick.mirrors, quick.probe);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(list);
    std::vector<std::string> used;
    for (const auto& s : *list) used.push_back(s->base);
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string base = mirrors[i]->base();
        EXPECT_EQ(std::count(used.begin(), used.end(), base), cases[i].leftOut.empty() ? 1 : 0);
        if (cases[i].leftOut.empty()) EXPECT_EQ(log.find(base), std::string::npos) << log;
        else EXPECT_NE(log.find("mirror " + base + " left out: " + cases[i].leftOut + "\n"), std::string::npos) << log;
    }
    // What went over the wire: the beginning for a manifest naming its version
    // first, and the whole document after it for one naming it last.
    const std::string prefix = "bytes=0-" + std::to_string(kProbePrefix - 1);
    auto ranges = [&](size_t i) {
        std::vector<std::string> out;
        for (const auto& r : mirrors[i]->requests()) out.push_back(r.range);
        return out;
    };
    EXPECT_EQ(ranges(0), std::vector<std::string>{prefix});
    EXPECT_EQ(ranges(1), std::vector<std::string>{prefix});
    EXPECT_EQ(ranges(2), (std::vector<std::string>{prefix, ""}));
}

// mirrors.json is not signed: a list of thousands of mirrors that never answer
// costs a run a few threads and descriptors, and the run goes on without them.
TEST_F(PatcherCheck, AFloodOfSilentMirrorsCostsBoundedThreadsAndDescriptors) {
    // Listening but never accepting: every probe waits for its time limit.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(silent, 4096), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string at = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    Json list = Json::array();
    for (int i = 0; i < 2000; ++i) list.push_back(at + "/m" + std::to_string(i) + "/");
    peer.mirrorsBody = encodeJSON(Json{{"mirrors", list}});
    peer.files = {{"bin/game", "#!/bin/sh\n"}};
    peer.start();
    PatchTimings t = testing::quickTimings();
    t.probe = 200ms * testing::timeScale();
    u.setTimings(t);

    // Once the peer has answered, its connection threads are all there.
    HttpClient probe(patchClientOptions(t.connect, t.headers));
    ASSERT_TRUE(probe.fetch({.url = peer.base() + "manifest.json"}, 1 << 20));
    auto entries = [](const char* folder) {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    const auto threads = entries("/proc/self/task"), files = entries("/proc/self/fd");
    auto mostThreads = threads, mostFiles = files;
    u.start(peer.address(), game);
    for (Phase now = u.get().phase; now == Phase::Manifest || now == Phase::Check || now == Phase::Download;
         now = u.get().phase) {
        mostThreads = std::max(mostThreads, entries("/proc/self/task"));
        mostFiles = std::max(mostFiles, entries("/proc/self/fd"));
        std::this_thread::sleep_for(1ms);
    }
    auto p = testing::waitForEnd(u);
    ::close(silent);
    EXPECT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(p.sources, 1);
    EXPECT_EQ(content(local("bin/game")), peer.files["bin/game"]);
    EXPECT_LE(mostThreads - threads, std::ptrdiff_t{kMirrorsTaken} + 16);
    EXPECT_LE(mostFiles - files, std::ptrdiff_t{kMirrorsTaken} + 32);
}

TEST(PatcherRoutes, ProgressAndUpdate) {
    testing::LauncherFixture f;
    PatchPeer peer;
    peer.files = {{"bin/game", "#!/bin/sh\n"}};
    peer.headerDelay = 300ms;  // holds each run in "manifest" for a moment
    peer.start();
    f.l.settings().update([&](Config& c) {
        c.server = peer.address();
        c.gameDir = f.dir / "game";
    });
    f.l.patcher().setTimings(testing::quickTimings());

    auto before = f.get("/api/progress");
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.body,
              R"({"phase":"","file":"","fileDone":0,"fileSize":0,"done":0,"total":0,"fetched":0,"need":0,"got":0,)"
              R"("files":0,"filesOk":0,"speed":0,"eta":0,"sources":0,"version":"","error":""})"
              "\n");

    EXPECT_EQ(f.post("/api/update", "").body, "{\"ok\":true}\n");
    EXPECT_EQ(f.post("/api/update", "{}").body, "{\"ok\":true}\n");  // busy: ignored
    auto p = testing::waitForEnd(f.l.patcher());
    ASSERT_EQ(p.phase, Phase::Done) << p.error;
    EXPECT_EQ(peer.count("manifest.json"), 1u);
    const std::string exe = f.dir / "game/bin/game";
    EXPECT_EQ(f.l.patcher().executable(), exe);

    // A new run starts from a clean record, and without an executable until it succeeds.
    EXPECT_EQ(f.post("/api/update", "").json["ok"], true);
    auto fresh = f.get("/api/progress").json;
    EXPECT_EQ(fresh["phase"], "manifest");
    EXPECT_EQ(fresh["eta"], -1);
    EXPECT_EQ(fresh["filesOk"], 0);
    EXPECT_EQ(f.l.patcher().executable(), "");
    EXPECT_EQ(testing::waitForEnd(f.l.patcher()).phase, Phase::Done);
    EXPECT_EQ(f.l.patcher().executable(), exe);
}

}  // namespace
}  // namespace vesk
