#pragma once
// Where the WebView2 runtime is, found the way Microsoft's loader finds it:
// a fixed-version folder named by the BrowserExecutableFolder setting, else
// the installed Evergreen runtime recorded under EdgeUpdate in the registry
// (the channels in the settings' order; machine before user within each).
#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/windows/webview2_settings.h"

namespace vesk::webview2 {

using Version = std::array<unsigned, 4>;

// The oldest runtime the launcher's interfaces exist in.
inline constexpr Version kMinimumVersion = {86, 0, 616, 0};
inline constexpr wchar_t kMinimumVersionText[] = L"86.0.616.0";

// "120.0.2210.91" as its four numbers; nothing when the text is not four
// dotted decimal numbers.
std::optional<Version> parseVersion(std::wstring_view text);

// A runtime folder recorded in the registry: it holds EBWebView\ and is
// named for its version.
struct Registration {
    std::wstring folder;
};

// The registrations of `channels` in the order they are searched;
// machine-wide ones are read through the 32-bit registry view, where
// EdgeUpdate writes them.
std::vector<Registration> installedRuntimes(const std::vector<Channel>& channels);

// The first registration whose folder is named for a version at least
// kMinimumVersion and whose client library `exists`.
std::optional<std::wstring> pickInstalled(const std::vector<Registration>& found,
                                          const std::function<bool(const std::wstring&)>& exists);

// The runtime's client library inside a runtime folder.
std::wstring clientLibrary(std::wstring_view runtimeFolder);

struct Runtime {
    std::wstring folder;
    bool fixedVersion = false;  // named by a setting, not installed
};

// The runtime to start, or why there is none.
Result<Runtime> findRuntime(const Settings& settings, std::wstring_view exeFolder);

}  // namespace vesk::webview2
