/*
 * Decides which WebView2 runtime folder to start from. A folder named by a setting is checked and
 * used alone; otherwise the channel order from the settings drives a registry search, and the
 * first registration that is new enough and has its client library on disk wins. Failures come
 * back as messages that name the setting at fault or tell the user what to install.
 */
#include "platform/windows/webview2_runtime.h"

#include "common/text.h"
#include "platform/windows/registry_value.h"
#include "platform/windows/wide.h"

namespace vesk::webview2 {
namespace {

// EdgeUpdate's application ids of the runtime's channels, by Channel.
constexpr const wchar_t* kChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",  // stable
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};

// Trailing separators go first, or "C:\Runtime\120.0.2210.91\" would give an empty name instead of
// "120.0.2210.91". A path without separators is returned whole.
std::wstring_view lastComponent(std::wstring_view path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

bool fileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A directory of the same name does not count as the file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<Version> parseVersion(std::wstring_view text) {
    Version version{};
    for (size_t i = 0; i < version.size(); ++i) {
        size_t digits = 0;
        unsigned long value = 0;
        // Nine digits at most keep the value at 999999999 or below, which fits 32 bits. A tenth
        // digit stays in the text and makes the dot test or the final emptiness test fail.
        while (digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9' && digits < 9)
            value = value * 10 + static_cast<unsigned>(text[digits++] - L'0');
        if (digits == 0) return std::nullopt;
        version[i] = static_cast<unsigned>(value);
        text.remove_prefix(digits);
        // A dot must follow the first three numbers but not the fourth: "1.2.3" fails here for
        // want of a dot, and "1.2.3.4.5" leaves ".5" for the check after the loop.
        if (i + 1 < version.size()) {
            if (text.empty() || text.front() != L'.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return version;
}

std::vector<Registration> installedRuntimes(const std::vector<Channel>& channels) {
    std::vector<Registration> found;
    for (Channel channel : channels) {
        // The channel's number is the index into kChannels, so the table must keep the enum's
        // order.
        const std::wstring key =
            std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + kChannels[static_cast<unsigned>(channel)];
        // A channel can add two entries, one or none. Their order matters, because pickInstalled
        // takes the first that fits, not the newest.
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            if (auto folder = registryText(root, key, L"EBWebView", KEY_WOW64_32KEY))
                found.push_back({std::move(*folder)});
    }
    return found;
}

std::optional<std::wstring> pickInstalled(const std::vector<Registration>& found,
                                          const std::function<bool(const std::wstring&)>& exists) {
    for (const Registration& r : found) {
        const auto version = parseVersion(lastComponent(r.folder));
        if (version && *version >= kMinimumVersion && exists(clientLibrary(r.folder))) return r.folder;
    }
    return std::nullopt;
}

std::wstring clientLibrary(std::wstring_view runtimeFolder) {
    std::wstring path(runtimeFolder);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

Result<Runtime> findRuntime(const Settings& settings, std::wstring_view exeFolder) {
    // Once this setting has a value there is no falling back to an installed runtime: an unusable
    // folder is an error. Its version is not checked.
    if (const Setting& fixed = settings.browserExecutableFolder; !fixed.value.empty()) {
        // The test below appends a backslash so that a path ending in "\Edge\Application" matches
        // too, and lowers the case because Windows paths ignore it.
        Runtime runtime{settingFolder(fixed.value, exeFolder), true};
        // A Microsoft Edge browser's own folder is no runtime: the loader refuses it too.
        if (toLower(narrow(runtime.folder) + "\\").find("\\edge\\application\\") != std::string::npos)
            return fail(fixed.origin + " names " + narrow(runtime.folder) +
                        ", a Microsoft Edge browser's folder, which cannot serve as a fixed-version runtime (" +
                        hexCode(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED))) +
                        "); name a WebView2 fixed-version runtime's folder instead");
        if (!fileExists(clientLibrary(runtime.folder)))
            return fail(fixed.origin + " names " + narrow(runtime.folder) +
                        ", which holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll");
        return runtime;
    }
    const auto channels = channelOrder(settings.releaseChannels.value, settings.channelSearchKind.value);
    if (auto folder = pickInstalled(installedRuntimes(channels), fileExists)) return Runtime{std::move(*folder), false};
    // Mentioned only when the setting narrowed the search, since a runtime may then be installed
    // in a channel that was left out.
    const std::string limited = settings.releaseChannels.value.empty()
                                    ? ""
                                    : " in the channels that " + settings.releaseChannels.origin + " allows (" +
                                          narrow(settings.releaseChannels.value) + ")";
    return fail("no WebView2 runtime of version " + narrow(kMinimumVersionText) + " or later is installed" + limited +
                " (" + hexCode(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))) +
                "); install the Evergreen runtime from https://developer.microsoft.com/microsoft-edge/webview2/ "
                "and start the launcher again");
}

}  // namespace vesk::webview2
