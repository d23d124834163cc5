// Windows only: where the WebView2 settings come from and how the channels
// they name are searched.
#include <gtest/gtest.h>

#include <map>

#include "platform/windows/webview2_settings.h"
#include "platform/windows/wide.h"

namespace vesk::webview2 {
namespace {

// A machine's variables and policy values: "HKLM:Setting:value name" -> text.
struct Machine {
    std::map<std::wstring, std::wstring> variables;
    std::map<std::wstring, std::wstring> policies;

    // Builds the two lookups that readSettings is given, backed by the maps instead of the real
    // environment and registry. Both capture this, so the Machine must outlive the sources. A
    // missing entry reads as an empty string, just like one that is set but empty.
    SettingSources sources() const {
        return {
            [this](const std::wstring& variable) {
                auto it = variables.find(variable);
                return it == variables.end() ? std::wstring() : it->second;
            },
            [this](HKEY root, const std::wstring& key, const std::wstring& name) {
                const std::wstring prefix = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
                // A key outside the WebView2 policy branch finds nothing, so a lookup under a
                // wrong path shows up as a missing value.
                if (!key.starts_with(prefix)) return std::wstring();
                // Joins root, setting and value name into the map's key: HKEY_LOCAL_MACHINE, the
                // prefix followed by ChannelSearchKind, and the name * give
                // "HKLM:ChannelSearchKind:*". Any other root counts as HKCU.
                const std::wstring id = std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKLM" : L"HKCU") + L":" +
                                        key.substr(prefix.size()) + L":" + name;
                auto it = policies.find(id);
                return it == policies.end() ? std::wstring() : it->second;
            },
        };
    }
};

// The root outranks the value name: in "machine over user" the HKLM value for * beats the HKCU
// value for the program itself. Only within one root does the program's own name come before *. An
// empty value at any step lets the search go on to the next.
TEST(WebView2Settings, VariableThenMachinePolicyThenUserPolicyNamedForTheProgramOrAll) {
    const struct {
        const char* name;
        Machine machine;
        std::wstring want;
        std::string origin;
    } cases[] = {
        {"nothing set", {}, L"", ""},
        {"variable",
         {{{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--a"}}, {}},
         L"--a",
         "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"},
        {"variable over policy",
         {{{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--a"}},
          {{L"HKLM:AdditionalBrowserArguments:vesk-launcher.exe", L"--b"}}},
         L"--a",
         "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"},
        {"empty variable counts as absent",
         {{{L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L""}},
          {{L"HKCU:AdditionalBrowserArguments:vesk-launcher.exe", L"--b"}}},
         L"--b",
         "the policy HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments "
         "(vesk-launcher.exe)"},
        {"machine over user",
         {{},
          {{L"HKLM:AdditionalBrowserArguments:*", L"--machine"},
           {L"HKCU:AdditionalBrowserArguments:vesk-launcher.exe", L"--user"}}},
         L"--machine",
         "the policy HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments (*)"},
        {"the program's value over *",
         {{},
          {{L"HKLM:AdditionalBrowserArguments:*", L"--all"},
           {L"HKLM:AdditionalBrowserArguments:vesk-launcher.exe", L"--ours"}}},
         L"--ours",
         "the policy HKLM\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments "
         "(vesk-launcher.exe)"},
        {"empty policy counts as absent",
         {{},
          {{L"HKLM:AdditionalBrowserArguments:vesk-launcher.exe", L""},
           {L"HKCU:AdditionalBrowserArguments:vesk-launcher.exe", L"--user"}}},
         L"--user",
         "the policy HKCU\\Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments "
         "(vesk-launcher.exe)"},
        {"another program's value", {{}, {{L"HKLM:AdditionalBrowserArguments:other.exe", L"--b"}}}, L"", ""},
    };
    for (const auto& c : cases) {
        const Setting got = readSettings(c.machine.sources(), L"vesk-launcher.exe").additionalBrowserArguments;
        EXPECT_EQ(got.value, c.want) << c.name;
        // The origin tells which source won, down to the value name in parentheses, and must be
        // empty when nothing was found.
        EXPECT_EQ(got.origin, c.origin) << c.name;
    }
}

// Fills several settings at once from different sources, so that a value read under another
// setting's name would show up in the wrong field.
TEST(WebView2Settings, EachSettingHasItsOwnVariableAndPolicy) {
    Machine machine;
    machine.variables = {{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"runtime"}, {L"WEBVIEW2_RELEASE_CHANNELS", L"1,2"}};
    // The user data folder is set both for the program under HKCU and for * under HKLM. Were *
    // honoured here as it is for the other settings, the HKLM value would win and D:\shared would
    // come back.
    machine.policies = {{L"HKCU:UserDataFolder:vesk-launcher.exe", L"D:\\profile"},
                        {L"HKLM:ChannelSearchKind:*", L"1"},
                        // Every program's user data in one folder would mix their profiles.
                        {L"HKLM:UserDataFolder:*", L"D:\\shared"}};
    const Settings got = readSettings(machine.sources(), L"vesk-launcher.exe");
    EXPECT_EQ(got.browserExecutableFolder.value, L"runtime");
    EXPECT_EQ(got.userDataFolder.value, L"D:\\profile");
    // Nothing sets this one, so it must stay empty although its neighbours have values.
    EXPECT_EQ(got.additionalBrowserArguments.value, L"");
    EXPECT_EQ(got.releaseChannels.value, L"1,2");
    EXPECT_EQ(got.channelSearchKind.value, L"1");

    // With the program's own value gone only the * entry is left, and the folder must read as
    // empty instead of falling back to it.
    machine.policies.erase(L"HKCU:UserDataFolder:vesk-launcher.exe");
    EXPECT_EQ(readSettings(machine.sources(), L"vesk-launcher.exe").userDataFolder.value, L"");
}

// The order in which channels are listed does not matter: "2,0" gives stable before dev, and kind
// "1" turns the same set round. Repeats collapse, so "1,1" searches beta once, and spaces around
// entries and around the kind are ignored. Kinds other than "1", such as "2" or an empty one, keep
// the most stable first.
TEST(WebView2Settings, ChannelsAreASetSearchedByStability) {
    using enum Channel;
    // An empty list stands for all four channels, but an empty entry within a list counts as
    // stable: "1," yields stable and beta, not the full set.
    const std::vector<Channel> all = {kStable, kBeta, kDev, kCanary};
    const struct {
        const wchar_t* channels;
        const wchar_t* kind;
        std::vector<Channel> want;
    } cases[] = {
        {L"", L"", all},
        {L"", L"1", {kCanary, kDev, kBeta, kStable}},
        {L"", L"0", all},
        {L"", L"2", all},
        {L"2,0", L"", {kStable, kDev}},
        {L"0,2", L"1", {kDev, kStable}},
        {L"3", L"", {kCanary}},
        {L" 1 , 3 ", L" 1 ", {kCanary, kBeta}},
        {L"1,1", L"", {kBeta}},
        {L"7,beta", L"", {kStable}},  // entries that name no channel count as stable
        {L"1,", L"", {kStable, kBeta}},
    };
    // Both inputs go into the failure message, since several cases share the same channels or the
    // same kind.
    for (const auto& c : cases)
        EXPECT_EQ(channelOrder(c.channels, c.kind), c.want) << narrow(c.channels) << " / " << narrow(c.kind);
}

}  // namespace
}  // namespace vesk::webview2
