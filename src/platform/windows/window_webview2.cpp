// The Windows window host: a Win32 top-level window whose client area is a
// WebView2 view. The runtime is found and started by the launcher itself
// (webview2_runtime); Microsoft's WebView2Loader.dll, when it sits beside the
// launcher, is used instead.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <deque>
#include <memory>
#include <mutex>
#include <tuple>

#include "common/fs.h"
#include "common/log.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/windows/webview2_abi.h"
#include "platform/windows/webview2_completion.h"
#include "platform/windows/webview2_options.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

using namespace webview2;

// Also how a second launcher finds this one's window (FindWindowW).
constexpr wchar_t kWindowClass[] = L"VeskQuorvaneLauncher";
constexpr wchar_t kProductName[] = L"Vesk Quorvane";
constexpr UINT kRunQueued = WM_APP + 1;  // "run the dispatched functions"
constexpr int kIconResource = 1;

Error runtimeMissing(const std::string& why) { return wrap("WebView2 runtime is not available", Error(why)); }

std::string hresultText(HRESULT hr) {
    const DWORD code = static_cast<DWORD>(hr);
    return windowsErrorText(code) + " (" + hexCode(code) + ")";
}

// The view's profile, cache and cookies: one folder for the product under the
// user's local application data, whatever the executable is called; the
// uninstaller removes it.
std::wstring defaultUserDataFolder() {
    wchar_t* base = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) folder = base;
    CoTaskMemFree(base);
    return folder.empty() ? std::wstring() : folder + L"\\" + kProductName;
}

// Loaded for good: the view and the runtime's own threads run the library's
// code until the process ends, so no FreeLibrary anywhere may unload it.
HMODULE loadPinned(const std::wstring& path) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    HMODULE pinned = nullptr;
    if (module) GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, path.c_str(), &pinned);
    return module;
}

// Starts one creation of the WebView2 environment.
using EnvironmentStarter = std::function<HRESULT(EnvironmentDone* handler)>;

// Finds the runtime and its entry point before any window is shown, so that a
// machine without one sees the message and no empty window.
Result<EnvironmentStarter> probeRuntime() {
    const std::string exe = executablePath();
    const std::string exeFolder = folderOf(exe);
    const std::wstring loaderPath = widen(joinPath(exeFolder, "WebView2Loader.dll"));
    // Microsoft's loader reads the machine's WebView2 settings itself.
    if (HMODULE loader = loadPinned(loaderPath)) {
        auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!create) return fail(runtimeMissing("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"));
        return EnvironmentStarter([create, data = defaultUserDataFolder()](EnvironmentDone* done) {
            return create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, done);
        });
    }

    const Settings settings = readSettings(systemSources(), widen(exe.substr(exe.find_last_of("\\/") + 1)));
    auto runtime = findRuntime(settings, widen(exeFolder));
    if (!runtime) return fail(runtimeMissing(runtime.error().text()));
    const std::wstring library = clientLibrary(runtime->folder);
    HMODULE client = loadPinned(library);
    if (!client)
        return fail(
            runtimeMissing("cannot load " + narrow(library) + ": " + hresultText(HRESULT_FROM_WIN32(GetLastError()))));
    auto create = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void*>(GetProcAddress(client, kRuntimeEntryPoint)));
    if (!create) return fail(runtimeMissing(narrow(library) + " has no " + kRuntimeEntryPoint));
    const RuntimeType type = runtime->fixedVersion ? kRuntimeFixedVersion : kRuntimeInstalled;
    const std::wstring data = settings.userDataFolder.value.empty()
                                  ? defaultUserDataFolder()
                                  : settingFolder(settings.userDataFolder.value, widen(exeFolder));
    // Without added arguments the runtime gets no options at all, as before.
    std::shared_ptr<EnvironmentOptions> options;
    if (const std::wstring& arguments = settings.additionalBrowserArguments.value; !arguments.empty())
        options.reset(EnvironmentOptions::make(arguments), ComRelease());
    return EnvironmentStarter([create, type, data, options](EnvironmentDone* done) {
        return create(true, type, data.empty() ? nullptr : data.c_str(), options.get(), done);
    });
}

class WebViewWindow : public WindowHost {
public:
    ~WebViewWindow() override {
        destroy();
        if (comStarted_) CoUninitialize();
    }

    Status create(const WindowOptions& options) {
        auto starter = probeRuntime();
        if (!starter) return starter.error();
        // WebView2 wants a single-threaded apartment on the window thread.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(com)) return Error("cannot start COM on the window thread: " + hresultText(com));
        comStarted_ = true;

        if (auto err = openWindow(options)) return err;

        // A failed creation is tried once more, as Microsoft's loader does.
        auto [environment, why] = startEnvironment(*starter);
        if (!environment && !ended_) {
            logLine("the WebView2 environment could not be created (" + hresultText(why) + "); trying once more");
            std::tie(environment, why) = startEnvironment(*starter);
        }
        if (ended_) return std::nullopt;  // closed by the user while starting: a close like any other
        if (!environment) return runtimeMissing(hresultText(why));
        std::unique_ptr<ICoreWebView2Environment, ComRelease> started(environment);

        std::unique_ptr<ControllerDone, ComRelease> controller(ControllerDone::make());
        const HRESULT hr = started->CreateCoreWebView2Controller(hwnd_, controller.get());
        if (FAILED(hr)) return runtimeMissing(hresultText(hr));
        pumpUntil(controller->done);
        if (ended_) return std::nullopt;
        controller_ = controller->take();
        if (!controller_) return runtimeMissing(hresultText(FAILED(controller->status) ? controller->status : E_FAIL));
        if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_)
            return runtimeMissing("the view has no CoreWebView2");

        ICoreWebView2Settings* settings = nullptr;
        if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
            settings->put_AreDevToolsEnabled(options.debug);
            settings->put_AreDefaultContextMenusEnabled(options.debug);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
            settings->Release();
        }
        fitView();
        controller_->put_IsVisible(TRUE);
        controller_->MoveFocus(kMoveFocusProgrammatic);
        return std::nullopt;
    }

    void navigate(const std::string& url) override {
        if (view_) view_->Navigate(widen(url).c_str());
    }

    void run() override {
        MSG msg;
        while (!ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // Posted under the lock that the window thread takes to clear the handle,
    // so a post never reaches a destroyed window, nor (with a null handle) the
    // posting thread itself. Once the window is gone the call is dropped.
    void dispatch(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        if (!hwnd_) return;
        queue_.push_back(std::move(fn));
        PostMessageW(hwnd_, kRunQueued, 0, 0);
    }

    void* window() override { return hwnd_; }

    void terminate() override {
        ended_ = true;
        PostQuitMessage(0);
    }

    // The view stays visible while the window is minimised: a hidden WebView2
    // slows the page's timers down, and the page keeps polling the update's
    // progress (and may close the launcher after the game starts).
    void minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }

    void raise() override {
        if (!hwnd_) return;
        if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
        SetForegroundWindow(hwnd_);
    }

    void destroy() override {
        if (controller_) {
            controller_->Close();
            controller_->Release();
            controller_ = nullptr;
        }
        if (view_) {
            view_->Release();
            view_ = nullptr;
        }
        if (hwnd_) {
            const HWND closing = hwnd_;
            forgetWindow();
            SetWindowLongPtrW(closing, GWLP_USERDATA, 0);
            DestroyWindow(closing);
        }
    }

private:
    Status openWindow(const WindowOptions& options) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WebViewWindow::windowProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
        wc.hIconSm = wc.hIcon;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kWindowClass;
        RegisterClassExW(&wc);

        // Centred on the primary monitor's work area, halves rounded down.
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        auto half = [](int gap) { return gap >= 0 ? gap / 2 : -((-gap + 1) / 2); };
        const int x = options.centre ? work.left + half(work.right - work.left - options.width) : CW_USEDEFAULT;
        const int y = options.centre ? work.top + half(work.bottom - work.top - options.height) : CW_USEDEFAULT;
        const HWND made = CreateWindowExW(0, kWindowClass, widen(options.title).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                                          options.width, options.height, nullptr, nullptr, instance, this);
        if (!made) return Error("cannot create the launcher window: " + windowsErrorText(GetLastError()));
        {
            std::lock_guard lock(mu_);
            hwnd_ = made;
        }
        ShowWindow(hwnd_, SW_SHOW);
        SetForegroundWindow(hwnd_);
        UpdateWindow(hwnd_);
        return std::nullopt;
    }

    void forgetWindow() {
        std::lock_guard lock(mu_);
        hwnd_ = nullptr;
    }

    // One creation of the environment: the environment with its reference, or
    // nothing and why; nothing when the window is closed meanwhile.
    std::pair<ICoreWebView2Environment*, HRESULT> startEnvironment(const EnvironmentStarter& start) {
        std::unique_ptr<EnvironmentDone, ComRelease> done(EnvironmentDone::make());
        const HRESULT hr = start(done.get());
        if (FAILED(hr)) return {nullptr, hr};
        pumpUntil(done->done);
        if (ended_) return {nullptr, S_OK};
        ICoreWebView2Environment* environment = done->take();
        return {environment, environment ? S_OK : FAILED(done->status) ? done->status : E_FAIL};
    }

    // Runs the window thread's messages until `done` (the view's creation is
    // reported through them) or the window is closed.
    void pumpUntil(const bool& done) {
        MSG msg;
        while (!done && !ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    void fitView() {
        if (!controller_ || !hwnd_) return;
        RECT client{};
        GetClientRect(hwnd_, &client);
        controller_->put_Bounds(client);
    }

    void runQueued() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mu_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        auto* self = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            switch (msg) {
                case kRunQueued: self->runQueued(); return 0;
                case WM_SIZE: self->fitView(); return 0;
                case WM_MOVE:
                case WM_MOVING:
                    // Popups of the view (menus, dialogs) and screen readers
                    // follow the window only when told that it moved.
                    if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
                    break;
                case WM_ACTIVATE:
                    if (LOWORD(wp) != WA_INACTIVE && self->controller_)
                        self->controller_->MoveFocus(kMoveFocusProgrammatic);
                    return 0;
                case WM_DESTROY:
                    // Closed through the system: the loop ends, the process with it.
                    self->forgetWindow();
                    self->terminate();
                    return 0;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;  // written on the window thread under mu_
    ICoreWebView2Controller* controller_ = nullptr;
    ICoreWebView2* view_ = nullptr;
    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
    bool comStarted_ = false;
};

}  // namespace

Result<std::unique_ptr<WindowHost>> createWindow(const WindowOptions& options) {
    auto window = std::make_unique<WebViewWindow>();
    if (auto err = window->create(options)) {
        window.reset();  // no empty window behind the message
        return fail(*err);
    }
    return std::unique_ptr<WindowHost>(std::move(window));
}

// A GUI program has nowhere to print when started from Explorer.
void showStartFailure(const std::string& reason) {
    MessageBoxW(nullptr, widen(reason).c_str(), kProductName, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The page's faces ("Segoe UI", Tahoma) come with the system.
void prepareWindowFonts() {}

}  // namespace vesk
