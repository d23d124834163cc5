// The demo patch server: the manifest it builds (the same files whenever one
// folder is published) and its sharded release, byte ranges, mirrors and
// mirrors.json, paths outside the client folder, pacing and shutdown.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "common/fs.h"
#include "devserver/devserver.h"
#include "devserver/transfer.h"
#include "common/signature.h"
#include "support/launcher_fixture.h"
#include "support/signing_keys.h"
#include "update/manifest/release_document.h"

namespace vesk::devserver {
namespace {

using testing::makeKey;
using testing::TempDir;
using testing::writeFile;

// Digests expected below for the file of size 0 and for the files holding "abc".
constexpr const char* kEmptySHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSHA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// An empty range sends no "Range" header at all, which is how a test asks for the whole file. The
// result is false when no reply came, so it must be checked before use.
httplib::Result get(int port, const std::string& path, const std::string& range = "") {
    httplib::Client c("127.0.0.1", port);
    httplib::Headers h;
    if (!range.empty()) h.emplace("Range", range);
    return c.Get(path.c_str(), h);
}

// The manifest is compared byte for byte, line breaks included, because its text is signed and
// compared elsewhere. The total of 9 is 3 + 0 + 3 + 3: the top-level documents and the link add
// nothing.
TEST(PatchTree, ManifestListsEveryRegularFileSortedWithSizesAndDigests) {
    TempDir dir;
    const std::string root = dir / "client";
    writeFile(root + "/bin/game", "abc", 0755);
    writeFile(root + "/a-b", "abc");  // "-" sorts before "/": full paths are compared
    writeFile(root + "/a/b", "");
    writeFile(root + "/manifest.json", "{}");  // the server's own documents are not client files
    writeFile(root + "/mirrors.json", "{}");
    writeFile(root + "/sub/manifest.json", "abc");  // ...only at the top
    // The target is a readable regular file, so an entry for it would mean that the link had been
    // followed.
    ASSERT_EQ(::symlink("/etc/passwd", (root + "/link").c_str()), 0);

    auto tree = buildPatchTree(root, "2.1", "bin/game");
    ASSERT_TRUE(tree) << tree.error().text();
    EXPECT_EQ(tree->manifestJSON, std::string("{\"version\":\"2.1\",\"exe\":\"bin/game\",\"total\":9,\"files\":[\n") +
                                      "{\"path\":\"a-b\",\"size\":3,\"sha256\":\"" + kAbcSHA + "\"},\n" +
                                      "{\"path\":\"a/b\",\"size\":0,\"sha256\":\"" + kEmptySHA + "\"},\n" +
                                      "{\"path\":\"bin/game\",\"size\":3,\"sha256\":\"" + kAbcSHA + "\"},\n" +
                                      "{\"path\":\"sub/manifest.json\",\"size\":3,\"sha256\":\"" + kAbcSHA +
                                      "\"}\n]}\n");

    // The operator's command writes the same document into the folder, and a
    // later build does not list it.
    ASSERT_TRUE(writeManifest(root, "2.1", "bin/game"));
    EXPECT_EQ(*readFile(root + "/manifest.json"), tree->manifestJSON);
    // The folder now holds a real manifest.json instead of "{}", and the result must not depend on
    // that.
    EXPECT_EQ(buildPatchTree(root, "2.1", "bin/game")->manifestJSON, tree->manifestJSON);
}

// Each row breaks one rule and names both the error kind and a piece of the message. Rows about
// the version or the exe use the "ok" folder, so the files cannot be the cause.
TEST(PatchTree, RefusesWhatTheLauncherWouldRefuse) {
    TempDir dir;
    writeFile(dir / "ok/bin/game", "x");
    writeFile(dir / "dots/bin/game", "x");
    writeFile(dir / "dots/data/v1..2.pak", "x");
    // These two paths differ only in case, so this needs a file system that keeps them apart.
    // "Data/x.pak" sorts first, and the error names the later one, "data/X.pak".
    writeFile(dir / "case/bin/game", "x");
    writeFile(dir / "case/Data/x.pak", "x");
    writeFile(dir / "case/data/X.pak", "x");
    struct Case {
        std::string dir, version, exe, want;
        ErrorKind kind;
    };
    const Case cases[] = {
        {dir / "dots", "1", "bin/game", "refuses paths containing \"..\"", ErrorKind::RefusedPath},
        {dir / "case", "1", "bin/game", "data/X.pak: another file differs from it only in letter case",
         ErrorKind::RefusedPath},
        {dir / "ok", "", "bin/game", "--version", ErrorKind::Other},
        {dir / "ok", "1", "", "--exe", ErrorKind::Other},
        {dir / "ok", "1", "../game", "relative path", ErrorKind::RefusedPath},
        {dir / "ok", "1", "/bin/game", "relative path", ErrorKind::RefusedPath},
        {dir / "ok", "1", "C:/game.exe", "relative path", ErrorKind::RefusedPath},
        {dir / "missing", "1", "bin/game", "no such file", ErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir + " " + c.exe);
        auto t = buildPatchTree(c.dir, c.version, c.exe);
        ASSERT_FALSE(t);
        EXPECT_NE(t.error().text().find(c.want), std::string::npos) << t.error().text();
        EXPECT_EQ(t.error().kind(), c.kind);
    }
}

// Every file under `root` with its bytes, by path relative to it.
std::map<std::string, std::string> treeOf(const std::string& root) {
    // Keys leave out the root, so trees published under different folders can be compared
    // directly.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().lexically_relative(root).string()] = *readFile(e.path().string());
    return files;
}

// A client of many small files, so that the hashing threads interleave, some
// large enough to be cut into chunks, some alike so that chunks are shared.
std::map<std::string, std::string> sampleClient() {
    // A fixed seed, and % instead of a standard distribution, whose results vary between
    // libraries: the sample is the same on each run and platform.
    std::mt19937 random(7);
    std::map<std::string, std::string> client{{"bin/game", "#!/bin/sh\n"}};
    for (int i = 0; i < 400; ++i) {
        // Sizes run from 1000 to 6999 bytes.
        std::string bytes(1000 + random() % 6000, '\0');
        // Two files of three draw from four letters and repeat themselves more; every third draws
        // from all 26.
        for (auto& b : bytes) b = static_cast<char>('a' + random() % (i % 3 ? 4 : 26));
        // Files are spread over folders data/0 to data/6. File 10 lands in data/3, since 10 % 7 =
        // 3; the patch test below relies on data/3/f10.
        client["data/" + std::to_string(i % 7) + "/f" + std::to_string(i)] = bytes;
    }
    // The count must stay at 7 or less. For i below 7, i % 7 is i, so data/i/f{i} exists; a
    // missing key would give an empty string and the filling loop would never end.
    for (int i = 0; i < 6; ++i) {
        std::string bytes;
        while (bytes.size() < 300'000) bytes += client["data/" + std::to_string(i) + "/f" + std::to_string(i)];
        // One small file repeated until it reaches 300,000 bytes, so the result is under 307,000
        // and full of equal stretches.
        client["big/" + std::to_string(i)] = bytes;
    }
    return client;
}

// Only adds or overwrites; files already in the folder stay.
void writeClient(const std::string& root, const std::map<std::string, std::string>& client) {
    for (const auto& [path, bytes] : client) writeFile(root + "/" + path, bytes);
}

// Publishes two copies of the same client, once plain and once in chunks, and compares all the
// files that result, both the client's own and those writeManifest adds.
TEST(PatchTree, PublishingOneFolderTwiceGivesTheSameFiles) {
    TempDir dir;
    const auto client = sampleClient();
    struct Mode {
        const char* name;
        ChunkOptions chunks;
    };
    for (const Mode& mode : {Mode{"plain", {}}, Mode{"chunks", {true, 3}}}) {
        SCOPED_TRACE(mode.name);
        std::vector<std::map<std::string, std::string>> published;
        for (const char* copy : {"a", "b"}) {
            // The two folders have different names, so a folder path that slipped into a published
            // file would show up as a difference.
            const std::string root = dir / (std::string(mode.name) + "-" + copy);
            writeClient(root, client);
            auto written = writeManifest(root, "1", "bin/game", true, {}, mode.chunks);
            ASSERT_TRUE(written) << written.error().text();
            // Read after publishing, so that the written documents are part of the comparison.
            published.push_back(treeOf(root));
        }
        // Equal counts, together with each path of the first copy being found in the second, mean
        // that the two sets of paths are the same.
        EXPECT_EQ(published[0].size(), published[1].size());
        for (const auto& [path, bytes] : published[0]) {
            auto other = published[1].find(path);
            ASSERT_NE(other, published[1].end()) << path << " is published only once";
            // Compared inside EXPECT_TRUE so that a failure prints the path and not hundreds of
            // kilobytes of content.
            EXPECT_TRUE(other->second == bytes) << path << " differs";
        }
    }
}

// The release read from its signed document and its shards, as a launcher reads it.
Manifest readRelease(const std::string& root, ReleaseDocument& document) {
    auto text = readFile(root + "/" + kReleaseName);
    EXPECT_TRUE(text);
    EXPECT_FALSE(decodeReleaseDocument(*text, document));
    // Shards are stored under names made from their digests. They are gathered in the order in
    // which the document lists them.
    std::vector<std::string> stored;
    for (const auto& ref : document.shards) stored.push_back(*readFile(root + "/" + shardPath(ref.sha256)));
    Manifest m;
    auto err = assembleRelease(document, {stored.begin(), stored.end()}, m);
    EXPECT_FALSE(err) << err->text();
    return m;
}

// Publishes one client with and without shards and expects the same manifest.json, then the same
// content when the release is put together from its shards. A small patch is then published over
// the sharded folder to see how many shards get new digests.
TEST(PatchTree, AShardedReleaseIsTheManifestAndAPatchChangesFewShards) {
    TempDir dir;
    auto client = sampleClient();
    // Twelve folders of a hundred one-byte files make the file list long enough for several shards
    // at little cost.
    for (int i = 0; i < 1200; ++i) client["paks/" + std::to_string(i / 100) + "/p" + std::to_string(i)] = "x";
    // The key lies beside the published folders, not in them, so it never becomes a client file.
    const auto key = makeKey(dir, "manifest.key");
    // The assertion inside returns from the lambda only. mirrors.json is rewritten with the same
    // bytes each time, so it causes no difference between releases.
    auto publish = [&](const std::string& root, std::int64_t serial, bool shards) {
        writeFile(root + "/mirrors.json", R"({"mirrors": []})");
        // Serial and time are passed in rather than taken from a clock, so two folders published
        // with equal arguments can have equal manifests.
        const Signing signing{{key.secretFile}, serial, "2030-01-01T00:00:00Z", ""};
        auto written = writeManifest(root, "1.2", "bin/game", false, signing, {true, 3}, {}, "beta", shards);
        ASSERT_TRUE(written) << written.error().text();
    };
    const std::string root = dir / "sharded", plainRoot = dir / "plain";
    writeClient(root, client);
    writeClient(plainRoot, client);
    publish(root, 1, true);
    // The same serial as the sharded folder, since the two manifest.json files are compared as
    // whole texts.
    publish(plainRoot, 1, false);
    // What older launchers read stays as it was.
    EXPECT_TRUE(*readFile(root + "/manifest.json") == *readFile(plainRoot + "/manifest.json"));

    Manifest manifest;
    ASSERT_FALSE(decodeManifest(*readFile(root + "/manifest.json"), manifest));
    ReleaseDocument first;
    const Manifest release = readRelease(root, first);
    // With only a few shards, a patch that changes one of them would prove little.
    EXPECT_GT(first.shards.size(), 4u);
    EXPECT_EQ(release.version, "1.2");
    EXPECT_EQ(release.channel, "beta");
    EXPECT_EQ(release.serial, 1);
    // These fields are all strings, so one loop over member pointers covers them.
    for (auto field : {&Manifest::version, &Manifest::exe, &Manifest::expires, &Manifest::mirrorsSha256})
        EXPECT_EQ(release.*field, manifest.*field);
    EXPECT_EQ(release.total, manifest.total);
    EXPECT_EQ(release.packs, manifest.packs);
    EXPECT_TRUE(release.files == manifest.files);
    // False means that the signature matches. It is checked over the exact bytes of the release
    // document, which in turn names each shard by its digest.
    EXPECT_FALSE(verifySignature(*readFile(root + "/" + kReleaseName), *readFile(root + "/" + kReleaseSignatureName),
                                 key.publicPem));

    // A patch that changes one file and adds one beside it changes the shards
    // around them only; the others keep their names and bytes.
    writeFile(root + "/data/3/f10", "patched");
    // In sorted order f101 and f108 stand between f10 and f10a, so the edited and the added entry
    // are near neighbours and can share a shard.
    writeFile(root + "/data/3/f10a", "new");
    // The serial rises to 2. It must not be part of the shards, or all of them would change.
    publish(root, 2, true);
    ASSERT_FALSE(decodeManifest(*readFile(root + "/manifest.json"), manifest));
    ReleaseDocument second;
    EXPECT_TRUE(readRelease(root, second).files == manifest.files);
    // Counts shards of the new release whose digest the old one lacks. Position does not matter,
    // so a shard that only moved is not counted.
    size_t changed = 0;
    for (const auto& ref : second.shards)
        changed += std::none_of(first.shards.begin(), first.shards.end(),
                                [&](const ShardRef& old) { return old.sha256 == ref.sha256; });
    // Exactly one: the edit and the addition fell into the same shard.
    EXPECT_EQ(changed, 1u);
    // An equal count shows that the touched shard was replaced, not split, and that the borders of
    // the others held.
    EXPECT_EQ(second.shards.size(), first.shards.size());
}

// No server runs until a test calls start(). Tests write their client files first, because the
// list of served files is fixed at that point.
class PatchServerTest : public ::testing::Test {
protected:
    // Overwrites the address, folder, version and exe, so a test passes only what it wants to
    // vary, such as mirrors or rate.
    void start(DevServerOptions o) {
        o.listen = "127.0.0.1:0";
        o.clientDir = root;
        o.version = "7";
        o.exe = "bin/game";
        server = std::make_unique<DevServer>(std::move(o));
        ASSERT_FALSE(server->start());
    }

    // The order matters: root is built from dir, and members are destroyed in reverse, so the
    // server goes before its folder is removed.
    TempDir dir;
    const std::string root = dir / "client";
    std::unique_ptr<DevServer> server;
};

TEST_F(PatchServerTest, RangesAnswerWithTheRightBytesStatusAndContentRange) {
    std::string data(100000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts each stretch. Byte 0 is 0 while
    // byte 256 is 1793, cut to 1, so a slice taken one period off is noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    writeFile(root + "/bin/game", "#!/bin/sh\n");
    writeFile(root + "/data/blob.bin", data);
    start({});

    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        size_t from, to;  // expected body = data[from, to)
    };
    // Range ends in HTTP are inclusive and `to` is not: "bytes=0-16383" is 16384 bytes, data[0,
    // 16384). "bytes=-10" asks for the last ten, from 100000 - 10 = 99990. The 416 rows expect an
    // empty body, hence 0 and 0.
    const Case cases[] = {
        {"", 200, "", 0, 100000},
        {"bytes=0-16383", 206, "bytes 0-16383/100000", 0, 16384},
        {"bytes=99999-99999", 206, "bytes 99999-99999/100000", 99999, 100000},
        {"bytes=50000-", 206, "bytes 50000-99999/100000", 50000, 100000},
        {"bytes=-10", 206, "bytes 99990-99999/100000", 99990, 100000},
        {"bytes=90000-200000", 206, "bytes 90000-99999/100000", 90000, 100000},  // an end past the file is cut
        {"bytes=-200000", 206, "bytes 0-99999/100000", 0, 100000},
        {"bytes=0-1,5-6", 200, "", 0, 100000},  // several ranges: the whole file
        {"bytes=100000-", 416, "bytes */100000", 0, 0},
        {"bytes=100000-100010", 416, "bytes */100000", 0, 0},
        {"bytes=-0", 416, "bytes */100000", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto r = get(server->port(), "/patch/data/blob.bin", c.range);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // A missing header reads as "", so the rows with status 200 also check that none was sent.
        EXPECT_EQ(r->get_header_value("Content-Range"), c.contentRange);
        EXPECT_EQ(r->body.size(), c.to - c.from);
        EXPECT_TRUE(r->body == data.substr(c.from, c.to - c.from));
    }
    // Files are read at each request: a change after start is what clients get.
    writeFile(root + "/data/blob.bin", "changed");
    // The reply has the 7 bytes now on disk, not the 100000 that the manifest recorded at start.
    EXPECT_EQ(get(server->port(), "/patch/data/blob.bin")->body, "changed");
}

// Offsets past 4 GiB and numbers past 64 bits, without a file that large.
TEST(ChooseRange, LargeOffsetsAndOverlongNumbers) {
    // Above 2^32, so an offset squeezed into 32 bits would give a wrong result.
    const std::int64_t size = 6'000'000'000;
    auto r = chooseRange("bytes=5000000000-", size);
    ASSERT_TRUE(std::holds_alternative<ByteRange>(r));
    EXPECT_EQ(std::get<ByteRange>(r).start, 5'000'000'000);
    // ByteRange has an exclusive end, so an open range ends at the size itself.
    EXPECT_EQ(std::get<ByteRange>(r).end, size);
    // The start is exactly 2^32, which would become 0 in 32 bits. The end does not fit in 64 bits
    // and is cut to the size like any other end past the file.
    auto tail = chooseRange("bytes=4294967296-99999999999999999999999", size);
    ASSERT_TRUE(std::holds_alternative<ByteRange>(tail));
    EXPECT_EQ(std::get<ByteRange>(tail).start, 4'294'967'296);
    EXPECT_EQ(std::get<ByteRange>(tail).end, size);
    // An overlong start lies past the end of the file, so it is unsatisfiable and must not wrap
    // round to a small number.
    EXPECT_TRUE(std::holds_alternative<Unsatisfiable>(chooseRange("bytes=99999999999999999999999-", size)));
    // A unit other than bytes, or a range that runs backwards, yields neither a range nor a
    // refusal: the third outcome.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(chooseRange("items=0-1", size)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(chooseRange("bytes=9-3", size)));
}

TEST_F(PatchServerTest, MirrorsServeTheSameTreeAndAreListed) {
    writeFile(root + "/bin/game", "abc");
    // Both mirrors ask for port 0 and so get ports of their own, known only after start.
    start({.mirrors = {"127.0.0.1:0", "127.0.0.1:0"}});
    auto mirrors = server->mirrorAddresses();
    ASSERT_EQ(mirrors.size(), 2u);
    EXPECT_NE(mirrors[0], mirrors[1]);

    auto list = get(server->port(), "/patch/mirrors.json");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    // Both sides are parsed, so spacing does not matter, but the mirrors must be listed in the
    // order of mirrorAddresses().
    EXPECT_EQ(decodeWholeText(list->body).value(),
              OrderedJson::parse(R"({"mirrors":["http://)" + mirrors[0] + R"(/patch/","http://)" + mirrors[1] +
                                 "/patch/\"]}"));

    const std::string manifest = get(server->port(), "/patch/manifest.json")->body;
    EXPECT_EQ(manifest, server->tree()->manifestJSON);
    for (const auto& m : mirrors) {
        SCOPED_TRACE(m);
        // The port follows the last colon of the address.
        int port = std::stoi(m.substr(m.rfind(':') + 1));
        EXPECT_EQ(get(port, "/patch/manifest.json")->body, manifest);
        EXPECT_EQ(get(port, "/patch/bin/game", "bytes=1-")->body, "bc");
        EXPECT_EQ(get(port, "/patch/mirrors.json")->status, 404);  // the list lives on the patch server only
        httplib::Client c("127.0.0.1", port);
        // Mirrors serve files only; the account service answers on the main address alone.
        EXPECT_EQ(c.Post("/brevo.v1.AuthService/Login", "{}", "application/json")->status, 404);
    }
}

TEST_F(PatchServerTest, OnlyFilesOfTheManifestAreServed) {
    writeFile(root + "/bin/game", "abc");
    writeFile(dir / "secret.txt", "secret");
    start({});
    // A regular file inside the folder, but added after the manifest was built.
    writeFile(root + "/late.txt", "not in the manifest");
    ASSERT_EQ(::symlink((dir / "secret.txt").c_str(), (root + "/bin/link").c_str()), 0);
    // Parent steps, plain and percent-encoded, sit beside a late file, a link, folders and a path
    // without the prefix. "/patch//bin/game" would name a served file if the doubled slash were
    // folded, and still gets 404.
    for (const char* path :
         {"/patch/../secret.txt", "/patch/%2e%2e/secret.txt", "/patch/bin/../../secret.txt", "/patch/late.txt",
          "/patch/bin/link", "/patch/bin", "/patch/", "/patch//bin/game", "/secret.txt"}) {
        SCOPED_TRACE(path);
        auto r = get(server->port(), path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body.find("secret\n"), std::string::npos);
    }
    // A file swapped for a link after start is not followed.
    ::unlink((root + "/bin/game").c_str());
    // bin/game is still in the manifest, so this 404 comes from looking at the file when it is
    // requested, not from the list.
    ASSERT_EQ(::symlink((dir / "secret.txt").c_str(), (root + "/bin/game").c_str()), 0);
    EXPECT_EQ(get(server->port(), "/patch/bin/game")->status, 404);
}

TEST_F(PatchServerTest, WithoutAClientFolderThereIsNoPatchServer) {
    // The server starts normally without a folder; only the patch paths are absent.
    DevServer plain({.listen = "127.0.0.1:0"});
    ASSERT_FALSE(plain.start());
    EXPECT_EQ(get(plain.port(), "/patch/manifest.json")->status, 404);
    DevServer mirrorsOnly({.listen = "127.0.0.1:0", .mirrors = {"127.0.0.1:0"}});
    // True means an error here: mirrors with nothing to serve are refused at start.
    EXPECT_TRUE(mirrorsOnly.start());
}

TEST_F(PatchServerTest, BusyPortIsAnErrorAndFreesTheOtherListeners) {
    writeFile(root + "/bin/game", "abc");
    start({});
    // The address that the fixture's running server holds, handed to the second server as a
    // mirror.
    const std::string busy = server->address();
    DevServer second(
        {.listen = "127.0.0.1:0", .clientDir = root, .version = "7", .exe = "bin/game", .mirrors = {busy}});
    auto err = second.start();
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find("listen " + busy), std::string::npos) << err->text();
    EXPECT_NE(err->text().find("in use"), std::string::npos) << err->text();
    // The main address was free, yet the failed mirror leaves the server with no port, so a start
    // succeeds as a whole or not at all.
    EXPECT_EQ(second.port(), 0);
}

// The pace is a lower bound, which load on the machine cannot make flaky.
TEST_F(PatchServerTest, RateSlowsTransfersAndStopEndsThem) {
    // At 64 KiB a second this takes about one second; the 800 ms checked below leave some slack.
    writeFile(root + "/bin/game", std::string(64 * 1024, 'x'));
    writeFile(root + "/big.bin", std::string(4 << 20, 'y'));
    start({.rate = 64 * 1024});
    // Taken before connecting, so the time of the whole request counts towards the lower bound.
    auto begin = std::chrono::steady_clock::now();
    auto r = get(server->port(), "/patch/bin/game");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), 64u * 1024);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(800));
    // The server counts a piece after handing it to the socket, so the client
    // may hold the last bytes a moment before they are counted.
    for (int i = 0; i < 200 && server->patchBytesSent() < 64 * 1024; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after 200 rounds of 10 ms, about 2 seconds. The count is exact, so
    // response headers are not part of it.
    EXPECT_EQ(server->patchBytesSent(), 64 * 1024);

    // A transfer that would take a minute ends, cut, when the server stops.
    std::thread slow([&] {
        // 4 MiB at 64 KiB a second would need 64 seconds.
        auto cut = get(server->port(), "/patch/big.bin");
        // A cut transfer may surface as no result or as a short body; either will do, but not the
        // full 4 MiB.
        EXPECT_TRUE(!cut || cut->body.size() < (4u << 20));
    });
    // Gives the request time to get under way, so that stop() meets a running transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server->stop();
    // The thread uses the fixture and has to end before the test does. If stop() left the transfer
    // running, this join would wait for about a minute.
    slow.join();
}

}  // namespace
}  // namespace vesk::devserver
