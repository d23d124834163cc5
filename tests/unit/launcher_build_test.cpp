// Which launcher build a manifest offers this launcher: versions compared as
// dotted whole numbers, unusable entries passed over, never a downgrade.
#include <gtest/gtest.h>

#include "update/manifest/launcher_build.h"
#include "update/manifest/manifest.h"

namespace vesk {
namespace {

TEST(LauncherBuild, VersionsCompareAsDottedNumbers) {
    constexpr auto equal = std::strong_ordering::equal, greater = std::strong_ordering::greater,
                   less = std::strong_ordering::less;
    const struct {
        const char *a, *b;
        std::optional<std::strong_ordering> want;
    } cases[] = {
        {"1.2.3", "1.2.3", equal},    {"1.2", "1.2.0", equal},       {"1.10", "1.9", greater},
        {"2", "1.99.99", greater},    {"0.9.0", "1.0.0", less},      {"1.0.0.1", "1.0", greater},
        {"1.a", "1.0", std::nullopt}, {"", "1", std::nullopt},       {"1..2", "1", std::nullopt},
        {"-1", "1", std::nullopt},    {"1.2.", "1.2", std::nullopt}, {"99999999999999999999", "1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(LauncherBuild, OnlyANewerUsableBuildOfThisPlatform) {
    const std::string digest(64, 'a');
    auto build = [&](std::string platform, std::string version) {
        return LauncherBuild{std::move(platform), version, ".vesk-launcher/p/vesk-launcher-" + version, 10, digest};
    };
    const std::string p = "linux-x86_64";
    EXPECT_EQ(newerBuild({build(p, "1.0.1")}, p, "1.0.0")->version, "1.0.1");
    EXPECT_FALSE(newerBuild({build(p, "1.0.0")}, p, "1.0.0")) << "equal";
    EXPECT_FALSE(newerBuild({build(p, "0.9")}, p, "1.0.0")) << "lower";
    EXPECT_FALSE(newerBuild({build("windows-x86_64", "2.0")}, p, "1.0.0")) << "another platform";
    EXPECT_FALSE(newerBuild({build(p, "2.0")}, "", "1.0.0")) << "a platform without builds";
    auto unusable = [&](auto spoil) {
        LauncherBuild b = build(p, "2.0");
        spoil(b);
        return !newerBuild({b}, p, "1.0.0");
    };
    EXPECT_TRUE(unusable([](LauncherBuild& b) { b.path = "../vesk-launcher"; }));
    EXPECT_TRUE(unusable([](LauncherBuild& b) { b.path.clear(); }));
    EXPECT_TRUE(unusable([](LauncherBuild& b) { b.sha256 = std::string(64, 'A'); }));
    EXPECT_TRUE(unusable([](LauncherBuild& b) { b.sha256.pop_back(); }));
    EXPECT_TRUE(unusable([](LauncherBuild& b) { b.size = 0; }));
}

TEST(LauncherBuild, ManifestMemberIsRead) {
    Manifest m;
    ASSERT_FALSE(decodeManifest(R"({"version":"1","launchers":{"linux-x86_64":{"version":"1.2.3","path":"l/a",)"
                                R"("size":7,"sha256":"ab","other":1},"windows-x86_64":null},"files":[]})",
                                m));
    ASSERT_EQ(m.launchers.size(), 1u);
    EXPECT_EQ(m.launchers[0].platform, "linux-x86_64");
    EXPECT_EQ(m.launchers[0].version, "1.2.3");
    EXPECT_EQ(m.launchers[0].path, "l/a");
    EXPECT_EQ(m.launchers[0].size, 7);
    EXPECT_EQ(m.launchers[0].sha256, "ab");
    EXPECT_TRUE(decodeManifest(R"({"launchers":[1]})", m)) << "a list is a type error";
}

}  // namespace
}  // namespace vesk
