#include <gtest/gtest.h>

#include "common/json.h"
#include "host/launcher.h"
#include "update/game_folder/digest_cache.h"
#include "update/assemble/file_job.h"
#include "update/manifest/manifest.h"

namespace vesk {
namespace {

TEST(JsonEncoding, CompactSortedAndEscapedForHtml) {
    Json value{
        {"zeta", 1}, {"alpha", "<b>&\xE2\x80\xA8\xE2\x80\xA9\n\x01 \xD0\xAF"}, {"mid", Json::array({true, nullptr})}};
    EXPECT_EQ(encodeJSON(value), R"({"alpha":"\u003cb\u003e\u0026\u2028\u2029\n\u0001 Я","mid":[true,null],"zeta":1})");
    // Invalid UTF-8 becomes U+FFFD rather than breaking the document.
    EXPECT_EQ(encodeJSON(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
    // Records keep their own member order.
    OrderedJson record;
    record["phase"] = "x";
    record["file"] = "";
    EXPECT_EQ(encodeJSON(record), R"({"phase":"x","file":""})");
}

TEST(JsonDecoding, FirstValueOnlyAndEndErrors) {
    EXPECT_EQ(decodeFirstValue(R"({"a":1} trailing {garbage)")->dump(), R"({"a":1})");
    EXPECT_EQ(decodeFirstValue("").error().text(), "EOF");
    EXPECT_EQ(decodeFirstValue("   \n").error().text(), "EOF");
    EXPECT_EQ(decodeFirstValue(R"({"a":)").error().text(), "unexpected EOF");
    EXPECT_EQ(decodeFirstValue(R"(["x)").error().text(), "unexpected EOF");
    EXPECT_TRUE(decodeFirstValue("{x}").error().text().starts_with("invalid JSON"));
    // Only a cut text is a cut; no value at all is as undecodable as a wrong one.
    EXPECT_EQ(decodeFirstValue(R"({"a":)").error().kind(), ErrorKind::UnexpectedEof);
    EXPECT_EQ(decodeFirstValue("").error().kind(), ErrorKind::Decode);
    EXPECT_EQ(decodeFirstValue("{x}").error().kind(), ErrorKind::Decode);
    EXPECT_EQ(decodeWholeText("{} x").error().kind(), ErrorKind::Decode);

    EXPECT_FALSE(decodeWholeText(R"({"a":1} x)"));
    EXPECT_FALSE(decodeWholeText("\xEF\xBB\xBF{}"));
    EXPECT_TRUE(decodeWholeText(" {} \n"));
}

TEST(JsonDecoding, ObjectReaderRules) {
    auto doc = decodeWholeText(R"({"LOGIN":"a","Save":"yes","world":7,"other":1,"login":"b"})");
    ASSERT_TRUE(doc);
    std::string login;
    bool save = true;
    std::uint32_t world = 0;
    ObjectReader r(*doc);
    r.text("login", login).boolean("save", save).u32("world", world);
    // Later spellings win; the wrong-typed member is skipped and reported.
    EXPECT_EQ(login, "b");
    EXPECT_TRUE(save);
    EXPECT_EQ(world, 7u);
    ASSERT_TRUE(r.error());
    EXPECT_NE(r.error()->text().find("save"), std::string::npos);
    EXPECT_EQ(r.error()->kind(), ErrorKind::Decode);

    const std::pair<const char*, bool> u32Cases[] = {
        {"0", true},    {"4294967295", true}, {"4294967296", false}, {"-1", false},
        {"1.5", false}, {"1.0", false},       {"1e3", false},        {"\"7\"", false},
    };
    for (auto [text, ok] : u32Cases) EXPECT_EQ(jsonU32(*decodeWholeText(text)).has_value(), ok) << text;

    std::string untouched = "keep";
    ObjectReader list(*decodeWholeText("[1]"));
    list.text("x", untouched);
    EXPECT_EQ(untouched, "keep");
    EXPECT_TRUE(list.error());
    EXPECT_FALSE(ObjectReader(*decodeWholeText("null")).error());
}

// Numbers that do not fit, deep nesting and broken UTF-8 are decoding errors
// in our own words, for every reader, like any other malformed text.
TEST(JsonDecoding, HostileInputIsAnOrdinaryDecodingError) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::pair<std::string, std::string> values[] = {
        {"1e400", "invalid JSON: number out of range at byte 5"},
        {"-1e400", "invalid JSON: number out of range at byte 6"},
        {std::string(400, '9'), "invalid JSON: number out of range at byte 400"},
        {deep, "invalid JSON: nesting deeper than 10000 levels"},
        {"\"\xFF\"", "invalid JSON: invalid UTF-8 at byte 2"},
        {"\"\xC0\xAF\"", "invalid JSON: invalid UTF-8 at byte 2"},      // overlong form of "/"
        {"\"\xED\xA0\x80\"", "invalid JSON: invalid UTF-8 at byte 3"},  // a lone surrogate
    };
    auto in = [](const std::string& form, const std::string& value) {
        std::string text = form;
        return text.replace(text.find('@'), 1, value);
    };
    for (const auto& [value, message] : values) {
        const std::string shown = value.substr(0, 12);
        EXPECT_EQ(decodeFirstValue(value).error().text(), message) << shown;
        EXPECT_EQ(decodeWholeText(value).error().text(), message) << shown;
        EXPECT_TRUE(decodeFirstValue(in(R"({"a":@})", value)).error().text().starts_with("invalid JSON: ")) << shown;

        Config cfg;
        decodeConfig(in(R"({"server":"elsewhere:1","lang":@})", value), cfg);
        EXPECT_EQ(cfg.server, Config{}.server) << shown;
        EXPECT_TRUE(decodeCache(in(R"({"a":{"size":1,"mtime":1,"sha256":"x"},"b":{"size":@}})", value)).empty())
            << shown;
        EXPECT_FALSE(decodeChunkState(in(R"({"size":@,"sha256":"x","chunks":[]})", value))) << shown;
        Manifest m;
        EXPECT_TRUE(decodeManifest(in(R"({"version":"1","files":[{"path":"a","size":@}]})", value), m)) << shown;
    }
    // A NUL byte after the value does not end a whole text (found by fuzzing).
    EXPECT_EQ(decodeWholeText(std::string("{}\0x", 4)).error().text(), "invalid JSON: syntax error at byte 3");
    EXPECT_TRUE(decodeFirstValue(std::string("{}\0x", 4)));
    // Big numbers that still fit are values of the wrong kind, not failures.
    EXPECT_TRUE(decodeWholeText("1e300"));
    EXPECT_TRUE(decodeWholeText(std::string(300, '9')));
    EXPECT_TRUE(decodeWholeText(std::string(10000, '[') + std::string(10000, ']')));
}

}  // namespace
}  // namespace vesk
