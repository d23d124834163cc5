/*
 * Checks how settings travel between the JSON file, the Config struct and the store that owns
 * both. The fixture tests put a file, or a folder, at the store's path, call load(), then look at
 * the snapshot and at what is left on disk. The other tests call encodeConfig and decodeConfig
 * directly and touch no file. Both groups compare against one literal default text, so a change to
 * member order, spacing or a default value shows up in several tests at once.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/fs.h"
#include "host/settings_store.h"

namespace vesk {
namespace {

// Compared byte for byte: two-space indent, this member order and no newline after the closing
// brace.
const char* kDefaultsFile =
    "{\n"
    "  \"server\": \"127.0.0.1:8080\",\n"
    "  \"patch\": true,\n"
    "  \"game_dir\": \"\",\n"
    "  \"game\": \"\",\n"
    "  \"game_args\": null,\n"
    "  \"save_login\": false,\n"
    "  \"login\": \"\",\n"
    "  \"lang\": \"rus\"\n"
    "}";

// Gives each test its own folder, named by process id and test name, so that test processes
// running side by side do not share a settings file.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("vesk-config-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so leftovers of an earlier run are cleared first; a
        // stale launcher.json would spoil the first-start test.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        store.emplace((dir / "launcher.json").string());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // load() reads them; binary mode keeps line ends as given.
    void write(const std::string& text) { std::ofstream(store->path(), std::ios::binary) << text; }
    std::string content() { return *readFile(store->path()); }

    std::filesystem::path dir;
    // Optional because the path is known only once SetUp has made the folder.
    std::optional<SettingsStore> store;
};

TEST_F(ConfigFile, FirstStartWritesTheDefaultsExactly) {
    store->load();
    EXPECT_EQ(content(), kDefaultsFile);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(store->path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner writes, everyone
    // reads.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
    // The file holds an empty game_dir; gameDir() turns that into the folder "game" beside the
    // settings file.
    EXPECT_EQ(store->gameDir(), (dir / "game").string());
}

TEST_F(ConfigFile, DecodingRules) {
    struct Case {
        const char* file;
        std::function<void(const Config&)> check;
    };
    // Member names match in any letter case, a value of the wrong type or null leaves that
    // member's default, and text that is not exactly one JSON object leaves every default, even
    // for members read before the error.
    const Case cases[] = {
        {R"({"lang":"en"})",
         [](const Config& c) {
             EXPECT_EQ(c.lang, "en");
             EXPECT_TRUE(c.patch);
             EXPECT_EQ(c.server, kDefaultServer);
         }},
        {R"({"Patch":false})", [](const Config& c) { EXPECT_FALSE(c.patch); }},
        {R"({"patch":"no","server":"h:1","game_args":["a","--"]})",
         [](const Config& c) {
             EXPECT_TRUE(c.patch);
             EXPECT_EQ(c.server, "h:1");
             EXPECT_EQ(c.gameArgs, (std::vector<std::string>{"a", "--"}));
         }},
        {R"({"server":null,"lang":null})",
         [](const Config& c) {
             EXPECT_EQ(c.server, kDefaultServer);
             EXPECT_EQ(c.lang, "rus");
         }},
        {R"({"lang":"en")", [](const Config& c) { EXPECT_EQ(c.lang, "rus"); }},
        {R"({"lang":"en"} {})", [](const Config& c) { EXPECT_EQ(c.lang, "rus"); }},
        {"\xEF\xBB\xBF{\"lang\":\"en\"}", [](const Config& c) { EXPECT_EQ(c.lang, "rus"); }},
        {"", [](const Config& c) { EXPECT_EQ(c.lang, "rus"); }},
        {R"(["lang","en"])", [](const Config& c) { EXPECT_EQ(c.lang, "rus"); }},
        {R"({"game_args":[]})", [](const Config& c) { EXPECT_EQ(c.gameArgs, std::vector<std::string>{}); }},
        {R"({"unknown":1,"SAVE_LOGIN":true,"login":"bob"})",
         [](const Config& c) {
             EXPECT_TRUE(c.saveLogin);
             EXPECT_EQ(c.login, "bob");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write(c.file);
        // One store serves all cases, so load() has to start from defaults: the second case sets
        // patch to false, and the third, whose "no" is ignored, expects true again.
        store->load();
        c.check(store->snapshot());
        // A file that could be read is never written back.
        EXPECT_EQ(content(), c.file);
    }
}

TEST_F(ConfigFile, WrittenFormRoundTrips) {
    Config cfg;
    cfg.gameDir = R"(C:\Games\Vesk)";
    cfg.gameArgs = std::vector<std::string>{"-windowed", "<&>"};
    cfg.login = "игрок\t\x01";
    const std::string text = encodeConfig(cfg);
    EXPECT_NE(text.find(R"("game_dir": "C:\\Games\\Vesk",)"), std::string::npos);
    EXPECT_NE(text.find("  \"game_args\": [\n    \"-windowed\",\n    \"\\u003c\\u0026\\u003e\"\n  ],\n"),
              std::string::npos);
    EXPECT_NE(text.find(R"("login": "игрок\t\u0001",)"), std::string::npos);
    Config back;
    decodeConfig(text, back);
    EXPECT_EQ(back.gameDir, cfg.gameDir);
    EXPECT_EQ(back.gameArgs, cfg.gameArgs);
    EXPECT_EQ(back.login, cfg.login);

    // An empty list is written as [], distinct from the unset arguments, which are written as
    // null.
    cfg.gameArgs = std::vector<std::string>{};
    EXPECT_NE(encodeConfig(cfg).find("\"game_args\": [],"), std::string::npos);
}

TEST_F(ConfigFile, UnreadableFileMeansDefaultsAndAFailedSaveIsHarmless) {
    std::filesystem::create_directories(store->path());  // a folder where the file should be
    store->load();
    EXPECT_EQ(store->snapshot().lang, "rus");
    store->update([](Config& c) { c.lang = "en"; });  // cannot replace a folder; logged
    EXPECT_TRUE(std::filesystem::is_directory(store->path()));
    // The change holds in memory although the save failed.
    EXPECT_EQ(store->snapshot().lang, "en");
    // The snapshot keeps the raw empty value; only gameDir() fills in a folder.
    EXPECT_EQ(store->snapshot().gameDir, "");
    store->update([](Config& c) { c.gameDir = "/x/y"; });
    EXPECT_EQ(store->gameDir(), "/x/y");
}

TEST(ConfigDownloadLimit, WrittenOnlyWhenSetAndReadBack) {
    Config cfg;
    EXPECT_EQ(encodeConfig(cfg), kDefaultsFile) << "no cap: the eight members alone";
    cfg.downloadLimit = 2'097'152;
    const std::string capped = encodeConfig(cfg);
    EXPECT_TRUE(capped.ends_with("  \"lang\": \"rus\",\n  \"download_limit\": 2097152\n}")) << capped;
    Config back;
    decodeConfig(capped, back);
    EXPECT_EQ(back.downloadLimit, 2'097'152);
    // Zero means no cap, so the member is left out and the text equals the defaults again.
    cfg.downloadLimit = 0;
    EXPECT_EQ(encodeConfig(cfg), kDefaultsFile);
}

TEST(ConfigChannel, WrittenOnlyWhenSetAndReadBack) {
    Config cfg;
    cfg.channel = "beta";
    const std::string text = encodeConfig(cfg);
    // The optional member comes after lang, which then needs a comma; the closing brace still ends
    // the text.
    EXPECT_TRUE(text.ends_with("  \"lang\": \"rus\",\n  \"channel\": \"beta\"\n}")) << text;
    Config back;
    decodeConfig(text, back);
    EXPECT_EQ(back.channel, "beta");
    cfg.channel.clear();
    EXPECT_EQ(encodeConfig(cfg), kDefaultsFile) << "the default channel: the eight members alone";
}

}  // namespace
}  // namespace vesk
