#pragma once
// The settings that administrators and players give every WebView2 program,
// read the way Microsoft's loader reads them: each one's environment variable
// first, then its policy, the value under
// Software\Policies\Microsoft\Edge\WebView2\<Setting> named after the
// program's file name or "*" (machine-wide before the user's own). An empty
// value counts as absent.
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::webview2 {

// One setting as found, and where, for the messages that name it.
struct Setting {
    std::wstring value;  // empty: not set
    std::string origin;  // "WEBVIEW2_USER_DATA_FOLDER", or the policy's key and value name
};

struct Settings {
    Setting browserExecutableFolder;
    Setting userDataFolder;
    Setting additionalBrowserArguments;
    Setting releaseChannels;
    Setting channelSearchKind;
};

// Where settings are read; systemSources() reads this process's environment
// and the registry. Each gives an empty text for a value that is not there.
struct SettingSources {
    std::function<std::wstring(const std::wstring& variable)> environment;
    std::function<std::wstring(HKEY root, const std::wstring& key, const std::wstring& name)> policy;
};
SettingSources systemSources();

// The settings in force for the program named `programName` ("vesk-launcher.exe").
Settings readSettings(const SettingSources& sources, std::wstring_view programName);

// The runtime's channels as ReleaseChannels numbers them.
enum class Channel : unsigned { kStable = 0, kBeta = 1, kDev = 2, kCanary = 3 };

// The channels to search, in order. `releaseChannels` is a set such as "2,0"
// (an entry that is no channel's number counts as stable; empty: every
// channel); the search runs from the most stable, or from the least stable
// when `searchKind` is "1".
std::vector<Channel> channelOrder(std::wstring_view releaseChannels, std::wstring_view searchKind);

// A folder setting's value as a folder: a relative one counts from the
// launcher's own folder.
std::wstring settingFolder(std::wstring_view value, std::wstring_view exeFolder);

}  // namespace vesk::webview2
