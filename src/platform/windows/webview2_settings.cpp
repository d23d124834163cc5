/*
 * Collects the WebView2 settings and interprets their raw text. Each lookup goes through the two
 * functions in SettingSources, first the environment and then the policies, and keeps the place a
 * value came from for use in messages. The channel and folder helpers then turn the stored strings
 * into a search order and a path.
 */
#include "platform/windows/webview2_settings.h"

#include <algorithm>
#include <cwctype>

#include "platform/windows/registry_value.h"
#include "platform/windows/wide.h"

namespace vesk::webview2 {
namespace {

constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

struct Names {
    const wchar_t* variable;
    const wchar_t* policy;
    bool forEveryProgram;  // whether the "*" value applies
};

// The first non-empty value wins, in this order: environment variable, HKLM for the program, HKLM
// "*", HKCU for the program, HKCU "*". A machine-wide "*" therefore beats a user's entry for this
// very program. An empty value counts as unset.
Setting read(const SettingSources& sources, const Names& names, std::wstring_view programName) {
    if (std::wstring value = sources.environment(names.variable); !value.empty())
        return {std::move(value), narrow(names.variable)};
    const std::wstring key = std::wstring(kPolicyKey) + names.policy;
    const std::pair<HKEY, const char*> roots[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};
    for (const auto& [root, rootName] : roots) {
        std::vector<std::wstring> valueNames = {std::wstring(programName)};
        if (names.forEveryProgram) valueNames.emplace_back(L"*");
        for (const std::wstring& name : valueNames)
            if (std::wstring value = sources.policy(root, key, name); !value.empty())
                return {std::move(value),
                        std::string("the policy ") + rootName + "\\" + narrow(key) + " (" + narrow(name) + ")"};
    }
    // With nothing set, both the value and its origin are empty.
    return {};
}

std::wstring_view trimmed(std::wstring_view text) {
    while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
    while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

SettingSources systemSources() {
    return {
        [](const std::wstring& variable) {
            // _wgetenv returns null for an unset variable, which must not reach the wstring
            // constructor.
            const wchar_t* value = _wgetenv(variable.c_str());
            return std::wstring(value ? value : L"");
        },
        [](HKEY root, const std::wstring& key, const std::wstring& name) {
            return registryText(root, key, name).value_or(L"");
        },
    };
}

Settings readSettings(const SettingSources& sources, std::wstring_view programName) {
    // The values are positional, so their order must match that of Settings.
    return {
        read(sources, {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder", true}, programName),
        // One user data folder for every program would mix their profiles: no "*" for it.
        read(sources, {L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder", false}, programName),
        read(sources, {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments", true}, programName),
        read(sources, {L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels", true}, programName),
        read(sources, {L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind", true}, programName),
    };
}

// For example, "3, 1" marks channels 1 and 3 and gives the order 1, 3 however the list was
// written; a search kind of "1" turns it into 3, 1.
std::vector<Channel> channelOrder(std::wstring_view releaseChannels, std::wstring_view searchKind) {
    bool wanted[4] = {};
    // A blank list means no restriction, so all four channels are searched.
    if (trimmed(releaseChannels).empty()) {
        for (bool& w : wanted) w = true;
    } else {
        for (;;) {
            const size_t comma = releaseChannels.find(L',');
            const std::wstring_view entry = trimmed(releaseChannels.substr(0, comma));
            // An entry other than a single digit from 0 to 3 counts as channel 0: "7", a word, or
            // the empty entry after a trailing comma. Repeated entries set the same flag, so no
            // channel is listed twice.
            const bool number = entry.size() == 1 && entry[0] >= L'0' && entry[0] <= L'3';
            wanted[number ? entry[0] - L'0' : 0] = true;
            if (comma == std::wstring_view::npos) break;
            releaseChannels.remove_prefix(comma + 1);
        }
    }
    std::vector<Channel> order;
    for (unsigned c = 0; c < 4; ++c)
        if (wanted[c]) order.push_back(static_cast<Channel>(c));
    if (trimmed(searchKind) == L"1") std::reverse(order.begin(), order.end());
    return order;
}

std::wstring settingFolder(std::wstring_view value, std::wstring_view exeFolder) {
    // Only a plain relative value is joined: "rt" with "C:\App" becomes "C:\App\rt", while "\rt",
    // "D:\rt" and even "D:rt" stay as written.
    const bool rooted = value.starts_with(L"\\") || value.starts_with(L"/");
    const bool drive = value.size() >= 2 && value[1] == L':';
    if (rooted || drive || exeFolder.empty()) return std::wstring(value);
    return std::wstring(exeFolder) + L"\\" + std::wstring(value);
}

}  // namespace vesk::webview2
