#include <gtest/gtest.h>

#include "host/flags.h"

namespace vesk {
namespace {

struct FlagCase {
    std::vector<std::string> args;
    std::string serve;
    std::string testLogin;
};

TEST(Flags, AcceptedForms) {
    const FlagCase cases[] = {
        {{}, "", ""},
        {{"-serve", "127.0.0.1:0"}, "127.0.0.1:0", ""},
        {{"--serve", ":8080"}, ":8080", ""},
        {{"-serve=127.0.0.1:9"}, "127.0.0.1:9", ""},
        {{"--serve="}, "", ""},
        {{"-test-login", "a:b:c"}, "", "a:b:c"},
        {{"--test-login=nocolon", "-serve", "x:1"}, "x:1", "nocolon"},
        // Parsing stops at the first argument that is not an option, or after "--".
        {{"extra", "-serve", "127.0.0.1:0"}, "", ""},
        {{"--", "-serve", "127.0.0.1:0"}, "", ""},
        {{"-", "-serve", "127.0.0.1:0"}, "", ""},
        {{"-serve", "a:1", "rest", "-bogus"}, "a:1", ""},
        {{"-serve", "-test-login"}, "-test-login", ""},
    };
    for (const auto& c : cases) {
        auto out = parseFlags(c.args);
        ASSERT_TRUE(std::holds_alternative<Flags>(out)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<Flags>(out).serve, c.serve) << ::testing::PrintToString(c.args);
        EXPECT_EQ(std::get<Flags>(out).testLogin, c.testLogin) << ::testing::PrintToString(c.args);
    }
}

TEST(Flags, HelpAndErrors) {
    for (auto args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-help"}, {"-serve", "a:1", "--h"}})
        EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseFlags(args))) << ::testing::PrintToString(args);

    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"-bogus"}, "flag provided but not defined: -bogus"},
        {{"-serve"}, "flag needs an argument: -serve"},
        {{"--test-login"}, "flag needs an argument: -test-login"},
        {{"---serve", "x"}, "bad flag syntax: ---serve"},
        {{"-=x"}, "bad flag syntax: -=x"},
    };
    for (const auto& [args, reason] : bad) {
        auto out = parseFlags(args);
        ASSERT_TRUE(std::holds_alternative<BadCommandLine>(out)) << ::testing::PrintToString(args);
        EXPECT_EQ(std::get<BadCommandLine>(out).reason, reason);
    }
}

TEST(Flags, UsageNamesBothOptionsWithValueKindAndHelp) {
    const std::string usage = usageText("vesk-launcher");
    EXPECT_NE(usage.find("-serve address"), std::string::npos);
    EXPECT_NE(usage.find("only serve the UI on this address (no window)"), std::string::npos);
    EXPECT_NE(usage.find("-test-login login:password"), std::string::npos);
    EXPECT_NE(usage.find("tests: login:password submitted by the page itself"), std::string::npos);
}

}  // namespace
}  // namespace vesk
