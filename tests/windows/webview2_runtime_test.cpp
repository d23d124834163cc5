// Windows only: how the WebView2 runtime is chosen without Microsoft's loader.
#include <gtest/gtest.h>

#include <set>

#include "platform/windows/webview2_runtime.h"
#include "platform/windows/wide.h"

namespace vesk::webview2 {
namespace {

TEST(WebView2Runtime, VersionsParseAsFourNumbers) {
    const struct {
        const wchar_t* text;
        std::optional<Version> want;
    } cases[] = {
        {L"120.0.2210.91", Version{120, 0, 2210, 91}},
        {L"86.0.616.0", Version{86, 0, 616, 0}},
        {L"120.0.2210", std::nullopt},
        {L"120.0.2210.91.1", std::nullopt},
        {L"120.0..91", std::nullopt},
        {L"120.0.2210.91 ", std::nullopt},
        {L"-1.0.0.0", std::nullopt},
        {L"EBWebView", std::nullopt},
        {L"", std::nullopt},
        {L"9999999999.0.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseVersion(c.text), c.want) << narrow(c.text);
}

// Numbers compare as numbers, not as text: 100 is newer than 99, 616 than 99.
TEST(WebView2Runtime, PicksTheFirstUsableRegistrationInSearchOrder) {
    const std::wstring base = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
    const std::vector<Registration> found = {
        {base + L"85.0.9999.0"},    // below the floor
        {base + L"86.0.99.0"},      // below the floor on its third number
        {base + L"not-a-version"},  // a folder not named for a version
        {base + L"100.0.1.0"},      // its DLL is gone
        {base + L"99.0.1150.1\\"},  // the first usable one, trailing separator and all
        {base + L"120.0.2210.91"},  // newer, but later in the search order
    };
    const std::set<std::wstring> present = {clientLibrary(base + L"85.0.9999.0"), clientLibrary(base + L"86.0.99.0"),
                                            clientLibrary(base + L"not-a-version"),
                                            clientLibrary(base + L"99.0.1150.1"),
                                            clientLibrary(base + L"120.0.2210.91")};
    auto exists = [&](const std::wstring& path) { return present.contains(path); };
    EXPECT_EQ(pickInstalled(found, exists), base + L"99.0.1150.1\\");
    EXPECT_EQ(pickInstalled({found.begin(), found.begin() + 4}, exists), std::nullopt);
    EXPECT_EQ(pickInstalled({{base + L"86.0.616.0"}}, [](const std::wstring&) { return true; }), base + L"86.0.616.0");
}

TEST(WebView2Runtime, FolderSettingsCountFromTheLauncherWhenRelative) {
    const std::wstring exe = L"C:\\Games\\Vesk Quorvane";
    const struct {
        const wchar_t* value;
        std::wstring want;
    } cases[] = {
        {L"runtime", exe + L"\\runtime"},
        {L"..\\WebView2\\120.0.2210.91", exe + L"\\..\\WebView2\\120.0.2210.91"},
        {L"D:\\WebView2", L"D:\\WebView2"},
        {L"d:/WebView2", L"d:/WebView2"},
        {L"\\\\server\\share\\WebView2", L"\\\\server\\share\\WebView2"},
        {L"\\WebView2", L"\\WebView2"},
    };
    for (const auto& c : cases) EXPECT_EQ(settingFolder(c.value, exe), c.want) << narrow(c.value);
    EXPECT_EQ(clientLibrary(L"D:\\WebView2\\"), L"D:\\WebView2\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

}  // namespace
}  // namespace vesk::webview2
