// The self-update's files beside the executable: the versions it never tries again.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "host/self_update_files.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(SelfUpdateFiles, SkippedVersionsCompareAsVersions) {
    testing::TempDir dir;
    const SelfUpdateFiles files{dir / "vesk-launcher"};
    ASSERT_FALSE(files.addSkipped("1.3"));
    ASSERT_FALSE(files.addSkipped("02.0.1"));
    const struct {
        const char* version;
        bool skipped;
    } cases[] = {
        {"1.3", true},   {"01.3", true},   {"1.3.0", true}, {"1.03.0.0", true}, {"2.0.1", true},
        {"1.30", false}, {"1.3.1", false}, {"1.4", false},  {"13", false},      {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(files.skipped(c.version), c.skipped) << c.version;
    ASSERT_FALSE(files.addSkipped("01.3"));
    EXPECT_EQ(readFile(files.skip()).value_or(""), "1.3\n02.0.1\n") << "an equal version is not added again";
}

}  // namespace
}  // namespace vesk
