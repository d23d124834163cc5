// Pure rules of the patcher: refused manifest paths, pool sizes, the source
// choice, the cache file's form, the progress record and its speed window.
#include <gtest/gtest.h>

#include "common/json_cursor.h"
#include "support/temp_dir.h"
#include "support/updater_test_access.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/download.h"
#include "update/assemble/file_job.h"
#include "update/manifest/manifest.h"
#include "update/run/updater.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(PatcherRules, ManifestPaths) {
    for (const char* bad : {"..", "a/../b", "a/..b", "data/x..y.pak", "../x", "C:/game/x", "c:\\x", "//server/x",
                            "\\\\server\\x", "/\\x"})
        EXPECT_TRUE(badManifestPath(bad)) << bad;
    // The system would cut the name at a NUL: "a.pak\0.part" is "a.pak" there.
    EXPECT_TRUE(badManifestPath(std::string_view("a.pak\0.part", 11)));
    for (const char* good : {"a", "data/x.pak", "/x", "\\x", "C:x", "1:/x", "a/./b", ".hidden"})
        EXPECT_FALSE(badManifestPath(good)) << good;
#ifdef _WIN32
    // A single leading slash stays inside the game folder, in the system's
    // own separators.
    EXPECT_EQ(localPath("C:\\g", "/abs/x"), "C:\\g\\abs\\x");
    EXPECT_EQ(localPath("C:\\g", "data/a.pak"), "C:\\g\\data\\a.pak");
#else
    EXPECT_EQ(localPath("/g", "/abs/x"), "/g/abs/x");
    EXPECT_EQ(localPath("/g", "data/a.pak"), "/g/data/a.pak");
#endif
}

TEST(PatcherRules, ManifestDecoding) {
    Manifest m;
    ASSERT_FALSE(
        decodeManifest(R"({"Version":"a","EXE":"b","files":[{"PATH":"p","size":5,"sha256":"d","x":[{}]},null],)"
                       R"("total":7,"extra":{"files":[1]}} and then anything)",
                       m));
    EXPECT_EQ(m.version, "a");
    EXPECT_EQ(m.exe, "b");
    EXPECT_EQ(m.total, 7);
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0].path, "p");
    EXPECT_EQ(m.files[0].size, 5);
    EXPECT_EQ(m.files[0].sha256, "d");
    EXPECT_EQ(m.files[1].path, "");

    struct Case {
        const char* text;
        const char* error;  // "" for none
        const char* version;
        size_t files;
    };
    for (const auto& c : {
             Case{R"({"version":"a","VERSION":"b","version":null})", "", "b", 0},
             Case{R"({"files":"x","version":"v"})", R"(json: member "files" is not a list of files)", "v", 0},
             Case{R"({"total":1.5,"version":"v"})", R"(json: member "total" is not a 64-bit whole number)", "v", 0},
             Case{R"({"total":9223372036854775808})", R"(json: member "total" is not a 64-bit whole number)", "", 0},
             Case{R"({"version":5})", R"(json: member "version" is not a text)", "", 0},
             Case{R"({"files":[{"size":"5","path":"p"},{"path":"q"}]})",
                  R"(json: member "size" is not a 64-bit whole number)", "", 2},
             Case{R"({"files":[5,[1],{}]})", "json: cannot decode number into an object", "", 3},
             Case{R"({"files":[{}],"files":[]})", "", "", 0},
             Case{"[1]", "json: cannot decode array into an object", "", 0},
             Case{"\"x\"", "json: cannot decode string into an object", "", 0},
             Case{"null", "", "", 0},
             Case{"", "EOF", "", 0},
             Case{R"({"version":)", "unexpected EOF", "", 0},
         }) {
        Manifest out;
        auto err = decodeManifest(c.text, out);
        EXPECT_EQ(err ? err->text() : "", c.error) << c.text;
        EXPECT_EQ(out.version, c.version) << c.text;
        EXPECT_EQ(out.files.size(), c.files) << c.text;
    }
    // A mirror probe looks at the version alone.
    Manifest probe;
    EXPECT_FALSE(decodeManifest(R"({"files":"x","version":"v","total":"y"})", probe, true));
    EXPECT_EQ(probe.version, "v");
}

// The manifest and cache readers accept exactly what the general decoder
// accepts: every prefix (each a cut document) and every one-byte change of a
// document that uses each kind of value, escape and multi-byte character is
// judged alike by both. (Where a stray quote opens a string that runs to the
// end, the general decoder says "unexpected EOF" and ours names the misplaced
// quote; both refuse the text.)
TEST(PatcherRules, ManifestReaderAgreesWithTheGeneralDecoder) {
    const std::string base =
        "{\"version\":\"v\\u00e9\\ud83d\\ude00\\/\\n\",\"total\":-0,\"x\":[true,false,null,1.5e-3,{}],"
        "\"files\":[{\"path\":\"d/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"size\":12,\"sha256\":\"ab\"}]} ";
    auto kind = [](const Status& e) -> std::string {
        if (!e || e->text().starts_with("json: ")) return "ok";
        return e->text().starts_with("invalid JSON") ? "invalid JSON" : e->text();
    };
    auto check = [&](const std::string& text, bool cut) {
        auto general = decodeFirstValue(text);
        const std::string want = kind(general ? Status() : Status(general.error()));
        Manifest m;
        const Status mine = decodeManifest(text, m);
        const std::string got = kind(mine);
        if (cut) EXPECT_EQ(got, want) << ::testing::PrintToString(text);
        else EXPECT_EQ(got == "ok", want == "ok") << got << " / " << want << " " << ::testing::PrintToString(text);
        if (cut && mine && !general) {
            EXPECT_EQ(mine->kind(), general.error().kind()) << ::testing::PrintToString(text);
        }
        // The cache reader wants the whole text to be one object.
        auto whole = decodeWholeText(text);
        if (!whole || !whole->is_object()) {
            EXPECT_TRUE(decodeCache(text).empty()) << ::testing::PrintToString(text);
        }
    };
    for (size_t n = 0; n <= base.size(); ++n) check(base.substr(0, n), true);
    for (size_t i = 0; i < base.size(); ++i)
        for (char c : {'\0', '\x01', ' ', '"', '\\', ',', ':',    '[',    ']',    '{',    '}',
                       '0',  '-',    '.', 'e', 'u',  'x', '\x80', '\xc0', '\xed', '\xf4', '\xff'}) {
            std::string text = base;
            text[i] = c;
            check(text, false);
        }
}

TEST(PatcherRules, HostileManifestText) {
    const std::string deep =
        "{\"x\":" + std::string(kMaxJSONDepth - 1, '[') + std::string(kMaxJSONDepth - 1, ']') + "}";
    const std::string tooDeep = "{\"x\":" + std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']') + "}";
    struct Case {
        std::string text;
        const char* error;  // the start of the error, "" for none
    };
    for (const auto& c : {
             Case{deep, ""},
             Case{tooDeep, "invalid JSON: nesting deeper than 10000 levels"},
             Case{R"({"x":1e400})", "invalid JSON: number out of range"},
             Case{R"({"x":-1E+400})", "invalid JSON: number out of range"},
             Case{"{\"x\":" + std::string(400, '9') + "}", "invalid JSON: number out of range"},
             Case{R"({"total":1e-400})", R"(json: member "total" is not a 64-bit whole number)"},
             Case{R"({"total":1e3})", R"(json: member "total" is not a 64-bit whole number)"},
             Case{"{\"version\":\"\xc0\x80\"}", "invalid JSON: invalid UTF-8"},
             Case{"{\"version\":\"\xed\xa0\x80\"}", "invalid JSON: invalid UTF-8"},
             Case{"{\"version\":\"\xf4\x90\x80\x80\"}", "invalid JSON: invalid UTF-8"},
             Case{R"({"version":"\ud800"})", "invalid JSON: lone high surrogate"},
             Case{R"({"version":"\udc00"})", "invalid JSON: lone low surrogate"},
             Case{"{\"version\":\"a\tb\"}", "invalid JSON: control character"},
             Case{"{\"version\":\"\xe2\x82", "unexpected EOF"},
             Case{R"({"files":[{"path":"a"},]})", "invalid JSON"},
         }) {
        Manifest m;
        auto err = decodeManifest(c.text, m);
        EXPECT_TRUE((err ? err->text() : "").starts_with(c.error))
            << c.text.substr(0, 40) << " -> " << (err ? err->text() : "no error");
        if (err) {
            const bool cut = std::string_view(c.error) == "unexpected EOF";
            EXPECT_EQ(err->kind(), cut ? ErrorKind::UnexpectedEof : ErrorKind::Decode) << err->text();
        }
        if (*c.error) {
            EXPECT_TRUE(decodeCache(c.text).empty());
        }
    }
    Manifest m;
    ASSERT_FALSE(decodeManifest(R"({"version":"\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t","total":-9223372036854775808})", m));
    EXPECT_EQ(m.version, "\xc3\xa9\xf0\x9f\x98\x80\"\\/\b\f\n\r\t");
    EXPECT_EQ(m.total, INT64_MIN);
}

// Two entries for one file would share its partial file and undo each other
// on every run; the second one is named.
TEST(PatcherRules, ManifestPathListedTwice) {
    struct Case {
        std::vector<const char*> paths;
        const char* posix;    // the path refused, "" for none
        const char* windows;  // the same under Windows name rules
    };
    for (const auto& c : {
             Case{{"a", "b", "data/a"}, "", ""},
             Case{{"data/x", "data/x"}, "data/x", "data/x"},
             Case{{"Data/x", "data/X"}, "", "data/X"},
             Case{{"data/x", "data//x"}, "data//x", "data//x"},
             Case{{"data/x", "./data/./x"}, "./data/./x", "./data/./x"},
             Case{{"x", "/x"}, "/x", "/x"},
             Case{{"data/x", "data\\x"}, "", "data\\x"},
             Case{{"data/x/", "data/x"}, "data/x", "data/x"},
         }) {
        for (NameRules rules : {NameRules::Posix, NameRules::Windows}) {
            ManifestPathSet set(rules);
            std::string refused;
            for (const char* p : c.paths)
                if (!set.add(p) && refused.empty()) refused = p;
            EXPECT_EQ(refused, rules == NameRules::Posix ? c.posix : c.windows) << c.paths[0] << ", " << c.paths[1];
        }
    }
    Manifest m;
    auto err = decodeManifest(R"({"version":"1","files":[{"path":"data/x"},{"path":"b"},{"path":"data/x"}]})", m);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "path listed twice: data/x");
    EXPECT_EQ(err->kind(), ErrorKind::Decode);
    // A mirror probe reads no paths.
    EXPECT_FALSE(decodeManifest(R"({"version":"1","files":[{"path":"x"},{"path":"x"}]})", m, true));
}

TEST(PatcherRules, WorkerCount) {
    EXPECT_EQ(workerCount(1, 10), 4);
    EXPECT_EQ(workerCount(3, 100), 6);
    EXPECT_EQ(workerCount(6, 100), 12);
    EXPECT_EQ(workerCount(7, 100), 12);
    EXPECT_EQ(workerCount(20, 100), 12);
    EXPECT_EQ(workerCount(1, 2), 2);
    EXPECT_EQ(workerCount(9, 2), 2);
}

TEST(PatcherRules, PickPrefersLeastBusyAndSkipsFailingSources) {
    SourcePool pool;
    for (const char* b : {"p/", "m1/", "m2/"}) pool.list.push_back(std::make_shared<Source>(b));
    auto p = pool.list[0], m1 = pool.list[1], m2 = pool.list[2];

    EXPECT_EQ(pool.pick(nullptr), p);  // equal busy: the earlier one
    p->busy = 2;
    m1->busy = 1;
    m2->busy = 1;
    EXPECT_EQ(pool.pick(nullptr), m1);
    EXPECT_EQ(pool.pick(m1.get()), m2);  // never the source of the previous attempt
    m1->fails = 3;
    EXPECT_EQ(pool.pick(nullptr), m2);
    m1->fails = 2;
    EXPECT_EQ(pool.pick(nullptr), m1);  // fewer than three failures: still eligible
    // Nothing eligible: the patch server, even when it was the previous one or failed often.
    p->fails = 5;
    m1->fails = 3;
    m2->fails = 3;
    EXPECT_EQ(pool.pick(p.get()), p);
    m2->fails = 0;
    EXPECT_EQ(pool.pick(m2.get()), p);
}

TEST(PatcherRules, CacheFileForm) {
    CacheEntries entries{
        {"b.pak", {5, 1700000000123456789, "ab"}},
        {"B.pak", {1, 2, "cd"}},
        {"a/<x>&.pak", {0, -1, "ef"}},
        {"\xc3\xa9.pak", {7, 8, "gh"}},
    };
    const std::string text = encodeCache(entries);
    // Compact, keys in byte order, members in record order, the system's escaping.
    EXPECT_EQ(text, R"({"B.pak":{"size":1,"mtime":2,"sha256":"cd"},)"
                    R"("a/\u003cx\u003e\u0026.pak":{"size":0,"mtime":-1,"sha256":"ef"},)"
                    R"("b.pak":{"size":5,"mtime":1700000000123456789,"sha256":"ab"},)"
                    "\"\xc3\xa9.pak\":{\"size\":7,\"mtime\":8,\"sha256\":\"gh\"}}");

    testing::TempDir dir;
    testing::writeFile(dir / kCacheFile, text);
    auto back = readCache(dir.path());
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back["b.pak"].mtime, 1700000000123456789);
    EXPECT_EQ(back["a/<x>&.pak"].sha256, "ef");
    EXPECT_EQ(encodeCache(back), text);
}

// A file written by hand may list paths in any order and one path twice: the
// later entry stands and the text written back is in byte order.
TEST(PatcherRules, CacheEntriesInPathOrder) {
    auto entries = decodeCache(R"({"c":{"size":1,"mtime":1,"sha256":"c1"},"a":{"size":2,"mtime":2,"sha256":"a"},)"
                               R"("c":{"size":3,"mtime":3,"sha256":"c2"},"b":{"size":4,"mtime":4,"sha256":"b"},)"
                               R"("a":{"size":"spoilt"}})");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.at("a").sha256, "a") << "a spoilt later entry is no entry";
    EXPECT_EQ(entries.at("c").sha256, "c2");
    EXPECT_EQ(entries.count("d"), 0u);
    EXPECT_THROW((void)entries.at("d"), std::out_of_range);
    entries["bb"].sha256 = "bb";
    entries["0"].sha256 = "0";
    entries["c"].size = 9;
    std::string order;
    for (const auto& [path, e] : entries) order += path + "=" + e.sha256 + " ";
    EXPECT_EQ(order, "0=0 a=a b=b bb=bb c=c2 ");
    EXPECT_EQ(entries.at("c").size, 9);
    EXPECT_EQ(encodeCache(decodeCache(encodeCache(entries))), encodeCache(entries));
}

// Digests learnt during a run go into the file in key order among the ones
// read, each in place of the one read for its path.
TEST(PatcherRules, LearntDigestsMergeIntoTheCacheRead) {
    const CacheEntries read{{"b", {1, 1, "old"}}, {"d", {4, 4, "d"}}};
    DigestCache cache("text on disk", read, true);
    cache.record("b", {2, 2, "new"});
    cache.record("a", {0, 0, "a"});
    cache.record("e", {5, 5, "e"});
    EXPECT_EQ(cache.find("b")->sha256, "new");
    EXPECT_EQ(cache.find("d")->sha256, "d");
    EXPECT_FALSE(cache.find("c"));
    EXPECT_EQ(cache.vouched().at("b").sha256, "old") << "the check believes only what was read";
    EXPECT_EQ(cache.encode(),
              encodeCache({{"a", {0, 0, "a"}}, {"b", {2, 2, "new"}}, {"d", {4, 4, "d"}}, {"e", {5, 5, "e"}}}));

    const DigestCache repair("", read, false);
    EXPECT_TRUE(repair.vouched().empty());
    EXPECT_EQ(repair.find("b")->sha256, "old");
    EXPECT_EQ(repair.encode(), encodeCache(read));
}

// The file is rewritten exactly when the text it would get differs from the
// text read, byte for byte.
TEST(PatcherRules, CacheTextComparedWithTheFile) {
    const CacheEntries read{{"a/<x>.pak", {1, 1700000000123456789, "aa"}}, {"b", {-2, 3, "bb"}}};
    const std::string text = encodeCache(read);
    struct Case {
        const char* name;
        std::string onDisk;
        std::optional<std::pair<std::string, CacheEntry>> learnt;
        bool unchanged;
    };
    const Case cases[] = {
        {"same text", text, {}, true},
        {"a digest learnt again, equal", text, {{"b", {-2, 3, "bb"}}}, true},
        {"a digest learnt again, new", text, {{"b", {-2, 3, "bc"}}}, false},
        {"a new file learnt", text, {{"c", {0, 0, "cc"}}}, false},
        {"file cut short", text.substr(0, text.size() - 1), {}, false},
        {"file longer", text + " ", {}, false},
        {"last byte differs", text.substr(0, text.size() - 1) + "]", {}, false},
        {"a digit differs", std::string(text).replace(text.find("123"), 1, "2"), {}, false},
        {"spaced out", std::string(text).insert(1, " "), {}, false},
        {"no file", "", {}, false},
    };
    for (const auto& c : cases) {
        DigestCache cache(c.onDisk, read, true);
        if (c.learnt) cache.record(c.learnt->first, c.learnt->second);
        EXPECT_EQ(cache.unchangedOnDisk(), c.unchanged) << c.name;
        EXPECT_EQ(cache.unchangedOnDisk(), cache.encode() == c.onDisk) << c.name;
    }
    EXPECT_TRUE(DigestCache("{}", {}, true).unchangedOnDisk());
}

TEST(PatcherRules, UnusableCacheIsEmpty) {
    testing::TempDir dir;
    EXPECT_TRUE(readCache(dir.path()).empty());  // missing
    for (const char* text : {"", "not json", "[1,2]", "\"x\"", R"({"a":{"size":1}} trailing)", R"({"a":{"size":1})"}) {
        testing::writeFile(dir / kCacheFile, text);
        EXPECT_TRUE(readCache(dir.path()).empty()) << text;
    }
    // An entry of the wrong shape only costs that file a new digest.
    testing::writeFile(
        dir / kCacheFile,
        R"({"a":{"size":"1","mtime":2,"sha256":"x"},"b":[1],"c":{"SIZE":3,"mtime":4,"sha256":"y","other":true}})");
    auto entries = readCache(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries["c"].size, 3);
    EXPECT_EQ(entries["c"].sha256, "y");
}

TEST(PatcherRules, ProgressRecordInOrder) {
    Progress p;
    EXPECT_EQ(encodeJSON(p.toJSON()),
              R"({"phase":"","file":"","fileDone":0,"fileSize":0,"done":0,"total":0,"fetched":0,"need":0,"got":0,)"
              R"("files":0,"filesOk":0,"speed":0,"eta":0,"sources":0,"version":"","error":""})");
    Updater u;
    EXPECT_EQ(encodeJSON(u.get().toJSON()), encodeJSON(p.toJSON()));
    u.stop();  // no run: nothing happens
}

// The page branches on these texts: each phase keeps its spelling in the reply.
TEST(PatcherRules, PhasesAsThePageReadsThem) {
    const std::pair<Phase, const char*> cases[] = {
        {Phase::None, ""},         {Phase::Manifest, "manifest"},
        {Phase::Check, "check"},   {Phase::Download, "download"},
        {Phase::Paused, "paused"}, {Phase::Done, "done"},
        {Phase::Error, "error"},
    };
    for (auto [phase, text] : cases) {
        Progress p;
        p.phase = phase;
        EXPECT_EQ(encodeJSON(p.toJSON()).substr(0, 12 + std::string(text).size()),
                  std::string(R"({"phase":")") + text + R"(",)");
    }
}

// Speed and time left come from the samples `get` takes; the test plants old
// samples instead of waiting for them.
TEST(PatcherRules, SpeedWindow) {
    Updater u;
    u.set([](Progress& p) {
        p.phase = Phase::Download;
        p.need = 10'000;
        p.eta = -1;
    });
    UpdaterTestAccess::setCounters(u, 1'000, 0);
    auto first = u.get();
    EXPECT_EQ(first.speed, 0);
    EXPECT_EQ(first.eta, -1);
    EXPECT_EQ(first.got, 1'000);

    // Polls 5 s apart: the speed spans the time since the previous poll.
    const auto now = std::chrono::steady_clock::now();
    UpdaterTestAccess::samples(u) = {{now - 5s, 0}};
    UpdaterTestAccess::setCounters(u, 1'000, 1'000);
    auto s = u.get();
    EXPECT_NEAR(static_cast<double>(s.speed), 200.0, 1.0);
    EXPECT_EQ(s.eta, (10'000 - 1'000) / s.speed);
    EXPECT_EQ(UpdaterTestAccess::samples(u).size(), 2u);

    // The window reaches back to the newest sample that is at least 4 s old.
    UpdaterTestAccess::samples(u) = {{now - 9s, 0}, {now - 6s, 100}, {now - 4500ms, 200}, {now - 2s, 600}};
    UpdaterTestAccess::setCounters(u, 1'000, 1'100);
    s = u.get();
    ASSERT_EQ(UpdaterTestAccess::samples(u).size(), 3u);
    EXPECT_EQ(UpdaterTestAccess::samples(u).front().n, 200);
    EXPECT_NEAR(static_cast<double>(s.speed), 900.0 / 4.5, 1.0);

    // Not more than 0.5 s of history: no speed yet.
    UpdaterTestAccess::samples(u) = {{std::chrono::steady_clock::now() - 200ms, 0}};
    EXPECT_EQ(u.get().speed, 0);
    EXPECT_EQ(u.get().eta, -1);
}

TEST(PatcherRules, CurrentFileIsTheEarliestStarted) {
    Updater u;
    u.set([](Progress& p) { p.phase = Phase::Download; });
    EXPECT_EQ(u.get().file, "");
    for (auto [path, age, done] : {std::tuple{"late", 1, 5}, {"early", 3, 7}, {"middle", 2, 9}}) {
        auto a = std::make_shared<ActiveFile>();
        a->size = 100;
        a->done = done;
        a->since = std::chrono::steady_clock::now() - std::chrono::seconds(age);
        UpdaterTestAccess::active(u)[path] = a;
    }
    auto s = u.get();
    EXPECT_EQ(s.file, "early");
    EXPECT_EQ(s.fileDone, 7);
    EXPECT_EQ(s.fileSize, 100);
}

}  // namespace
}  // namespace vesk
