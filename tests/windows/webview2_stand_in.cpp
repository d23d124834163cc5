// A stand-in for the WebView2 runtime's client library, for the Wine tests
// only (never shipped): EmbeddedBrowserWebView.dll in a folder laid out like a
// runtime, with the runtime's entry point and the few COM objects the launcher
// uses. It records every call, one line each, in the file named by
// VESK_STAND_IN_LOG; proves the page is served by fetching the address it is
// sent to and its /api/state; then does what VESK_STAND_IN_ACTIONS lists:
//   start-close  the user closes the window while the view is being created
//   resize move  the window is resized or moved (as its frame would)
//   close        the page's own close button (POST /api/window)
//   fail-once    the first environment's creation reports a failure
//   refuse       every environment's creation is refused at once
//   unload       the library frees itself, as a careless caller would
#include <windows.h>
#include <objbase.h>
#include <winhttp.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/windows/webview2_abi.h"
#include "platform/windows/webview2_completion.h"

namespace {

using namespace vesk::webview2;

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

bool wants(const wchar_t* action) {
    std::wistringstream actions(environment(L"VESK_STAND_IN_ACTIONS"));
    for (std::wstring word; actions >> word;)
        if (word == action) return true;
    return false;
}

std::mutex logMutex;

void record(const std::string& line) {
    std::lock_guard lock(logMutex);
    if (FILE* out = _wfopen(environment(L"VESK_STAND_IN_LOG").c_str(), L"ab")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

// Completions arrive later from the window thread's own message loop, as the
// runtime's do: a thread timer whose procedure runs the queued call.
std::map<UINT_PTR, std::function<void()>> later;

void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto call = std::move(later[id]);
    later.erase(id);
    call();
}

void onWindowThread(std::function<void()> call) { later[SetTimer(nullptr, 0, 20, runLater)] = std::move(call); }

// Each object counts its references and goes with the last one; the launcher
// asks none of them for another interface.
template <class Interface>
class Object : public RefCounted<Interface> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

#define STAND_IN_UNUSED(name) \
    HRESULT STDMETHODCALLTYPE name() override { return E_NOTIMPL; }

class Settings : public Object<ICoreWebView2Settings> {
public:
    STAND_IN_UNUSED(get_IsScriptEnabled)
    STAND_IN_UNUSED(put_IsScriptEnabled)
    STAND_IN_UNUSED(get_IsWebMessageEnabled)
    STAND_IN_UNUSED(put_IsWebMessageEnabled)
    STAND_IN_UNUSED(get_AreDefaultScriptDialogsEnabled)
    STAND_IN_UNUSED(put_AreDefaultScriptDialogsEnabled)
    STAND_IN_UNUSED(get_IsStatusBarEnabled)
    STAND_IN_UNUSED(get_AreDevToolsEnabled)
    STAND_IN_UNUSED(get_AreDefaultContextMenusEnabled)
    STAND_IN_UNUSED(get_AreHostObjectsAllowed)
    STAND_IN_UNUSED(put_AreHostObjectsAllowed)
    STAND_IN_UNUSED(get_IsZoomControlEnabled)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return set("status-bar", on); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return set("dev-tools", on); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override { return set("context-menus", on); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override { return set("zoom-control", on); }

private:
    static HRESULT set(const char* name, BOOL on) {
        record(std::string("setting ") + name + "=" + (on ? "1" : "0"));
        return S_OK;
    }
};

// One request over WinHTTP; records "WHAT STATUS BYTES" and the body's start.
void fetch(const char* what, const std::wstring& url, const wchar_t* verb, const std::string& body = {}) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256], path[1024];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 1024;
    std::string got;
    DWORD status = 0;
    HINTERNET session = WinHttpOpen(L"stand-in", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = nullptr, request = nullptr;
    if (session && WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        connection = WinHttpConnect(session, host, parts.nPort, 0);
        if (connection) request = WinHttpOpenRequest(connection, verb, path, nullptr, nullptr, nullptr, 0);
    }
    if (request &&
        WinHttpSendRequest(request, body.empty() ? nullptr : L"Content-Type: application/json\r\n",
                           body.empty() ? 0 : static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                           static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        DWORD size = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                            nullptr);
        char buffer[8192];
        for (DWORD n = 0; WinHttpReadData(request, buffer, sizeof buffer, &n) && n > 0;) got.append(buffer, n);
    }
    for (HINTERNET h : {request, connection, session})
        if (h) WinHttpCloseHandle(h);
    std::string start = got.substr(0, 200);
    for (char& c : start)
        if (c == '\n' || c == '\r') c = ' ';
    record(std::string(what) + " " + std::to_string(status) + " " + std::to_string(got.size()) + " " + start);
}

std::string rectText(const RECT& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

// The page's life in the view: loaded, then what the test asked for.
void browse(std::wstring address, HWND parent) {
    fetch("page", address, L"GET");
    fetch("state", address + L"api/state", L"GET");
    if (wants(L"resize")) {
        SetWindowPos(parent, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(parent, &client);
        record("resized client " + rectText(client));
    }
    if (wants(L"move")) {
        SetWindowPos(parent, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        record("window moved");
    }
    if (wants(L"close")) fetch("close", address + L"api/window", L"POST", R"({"action":"close"})");
}

class WebView : public Object<ICoreWebView2> {
public:
    explicit WebView(HWND parent) : parent_(parent) {}
    STAND_IN_UNUSED(get_Source)
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = new Settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        record("navigate " + narrow(uri));
        std::thread(browse, std::wstring(uri), parent_).detach();
        return S_OK;
    }

private:
    HWND parent_;
};

class Controller : public Object<ICoreWebView2Controller> {
public:
    explicit Controller(HWND parent) : parent_(parent) {}
    STAND_IN_UNUSED(get_ZoomFactor)
    STAND_IN_UNUSED(put_ZoomFactor)
    STAND_IN_UNUSED(add_ZoomFactorChanged)
    STAND_IN_UNUSED(remove_ZoomFactorChanged)
    STAND_IN_UNUSED(SetBoundsAndZoomFactor)
    STAND_IN_UNUSED(add_MoveFocusRequested)
    STAND_IN_UNUSED(remove_MoveFocusRequested)
    STAND_IN_UNUSED(add_GotFocus)
    STAND_IN_UNUSED(remove_GotFocus)
    STAND_IN_UNUSED(add_LostFocus)
    STAND_IN_UNUSED(remove_LostFocus)
    STAND_IN_UNUSED(add_AcceleratorKeyPressed)
    STAND_IN_UNUSED(remove_AcceleratorKeyPressed)
    STAND_IN_UNUSED(get_ParentWindow)
    STAND_IN_UNUSED(put_ParentWindow)
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        visible_ = visible;
        record(std::string("visible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        bounds_ = bounds;
        record("bounds " + rectText(bounds));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record("position-changed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        record("controller closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        *out = new WebView(parent_);
        return S_OK;
    }

private:
    HWND parent_;
    BOOL visible_ = FALSE;
    RECT bounds_{};
};

class Environment : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record(std::string("controller for a window: ") + (IsWindow(parent) ? "yes" : "no"));
        handler->AddRef();
        if (wants(L"start-close")) {
            // The runtime keeps the handler while the user closes the window;
            // it lets go of it only when the process ends.
            PostMessageW(parent, WM_CLOSE, 0, 0);
            return S_OK;
        }
        onWindowThread([handler, parent] {
            auto* controller = new Controller(parent);
            handler->Invoke(S_OK, controller);
            controller->Release();
            handler->Release();
        });
        return S_OK;
    }
};

HMODULE thisModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &self);
    return self;
}

std::string modulePath() {
    HMODULE self = thisModule();
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    return narrow(std::wstring_view(path, n));
}

// "none", or the browser arguments the launcher's options carry.
std::string optionsText(IUnknown* options) {
    if (!options) return "none";
    ICoreWebView2EnvironmentOptions* read = nullptr;
    if (FAILED(options->QueryInterface(kIidEnvironmentOptions, reinterpret_cast<void**>(&read))) || !read)
        return "unreadable";
    LPWSTR arguments = nullptr;
    std::string text = "args:";
    if (SUCCEEDED(read->get_AdditionalBrowserArguments(&arguments)) && arguments) text += narrow(arguments);
    CoTaskMemFree(arguments);
    read->Release();
    return text;
}

int creations = 0;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool checkRunningInstance, RuntimeType runtimeType,
                                                PCWSTR userDataFolder, IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record("loaded " + modulePath());
    record("environment check=" + std::to_string(checkRunningInstance) + " type=" + std::to_string(runtimeType) +
           " options=" + optionsText(options) + " data=" + narrow(userDataFolder ? userDataFolder : L""));
    if (wants(L"unload")) {
        // The launcher's own reference and one more: a library not pinned is gone after the first.
        FreeLibrary(thisModule());
        FreeLibrary(thisModule());
        record("still loaded");
    }
    ++creations;
    if (wants(L"refuse")) return E_ACCESSDENIED;
    if (wants(L"fail-once") && creations == 1) {
        handler->AddRef();
        onWindowThread([handler] {
            handler->Invoke(E_FAIL, nullptr);
            handler->Release();
        });
        return S_OK;
    }
    // The runtime keeps its profile there.
    if (userDataFolder) {
        CreateDirectoryW(userDataFolder, nullptr);
        CreateDirectoryW((std::wstring(userDataFolder) + L"\\EBWebView").c_str(), nullptr);
    }
    handler->AddRef();
    onWindowThread([handler] {
        auto* environment = new Environment;
        handler->Invoke(S_OK, environment);
        environment->Release();
        handler->Release();
    });
    return S_OK;
}
