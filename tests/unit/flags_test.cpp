#include <gtest/gtest.h>

#include "common/host_port.h"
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
    EXPECT_EQ(std::get<Flags>(parseFlags({})).updateTrial, std::chrono::seconds(30));
    EXPECT_EQ(std::get<Flags>(parseFlags({"-update-trial=3600"})).updateTrial, std::chrono::seconds(3600));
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
        {{"-update-trial", "0"}, "-update-trial wants whole seconds from 1 to 3600, got 0"},
        {{"-update-trial=3601"}, "-update-trial wants whole seconds from 1 to 3600, got 3601"},
        {{"-update-trial", "5s"}, "-update-trial wants whole seconds from 1 to 3600, got 5s"},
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

// The address of -serve (and of the demo server's listeners).
TEST(Flags, HostAndPort) {
    struct Case {
        const char* address;
        std::optional<HostPort> split;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", HostPort{"127.0.0.1", "8080"}},
        {":0", HostPort{"", "0"}},
        {"[::1]:9", HostPort{"::1", "9"}},
        {"localhost:", HostPort{"localhost", ""}},
        {"nonsense", std::nullopt},
        {"::1:9", std::nullopt},   // a v6 host must be bracketed
        {"[::1:9", std::nullopt},  // unmatched bracket
    };
    for (const auto& c : cases) {
        auto got = splitHostPort(c.address);
        ASSERT_EQ(got.has_value(), c.split.has_value()) << c.address;
        if (got) {
            EXPECT_EQ(got->host, c.split->host) << c.address;
            EXPECT_EQ(got->port, c.split->port) << c.address;
        }
    }
    EXPECT_EQ(parsePort("0"), 0);
    EXPECT_EQ(parsePort("65535"), 65535);
    for (const char* bad : {"", "65536", "-1", "8o", "http"}) EXPECT_FALSE(parsePort(bad)) << bad;
}

}  // namespace
}  // namespace vesk
