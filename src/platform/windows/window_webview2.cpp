// The Windows window host: a Win32 top-level window whose client area is a
// WebView2 view, created through WebView2Loader.dll loaded at run time.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "common/fs.h"
#include "host/window.h"
#include "platform/process.h"
#include "platform/windows/webview2_abi.h"
#include "platform/windows/wide.h"

namespace vesk {
namespace {

using namespace webview2;

constexpr wchar_t kWindowClass[] = L"VeskQuorvaneLauncher";
constexpr UINT kRunQueued = WM_APP + 1;  // "run the dispatched functions"
constexpr int kIconResource = 1;

Error runtimeMissing(const std::string& why) { return wrap("WebView2 runtime is not available", Error(why)); }

// A completion handler on the window thread: keeps what Invoke delivers.
template <class Interface, class Result, const GUID& Iid>
class Completion : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == Iid) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the creating stack frame
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT code, Result* result) override {
        status = code;
        if (SUCCEEDED(code) && result) {
            result->AddRef();
            value = result;
        }
        done = true;
        return S_OK;
    }

    HRESULT status = E_FAIL;
    Result* value = nullptr;
    bool done = false;

private:
    std::atomic<ULONG> refs_{1};
};

using EnvironmentDone = Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment,
                                   kIidEnvironmentCompletedHandler>;
using ControllerDone = Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller,
                                  kIidControllerCompletedHandler>;

// Runs the window thread's messages until `done` (the view's creation is
// reported through them) or the window is gone.
void pumpUntil(const bool& done) {
    MSG msg;
    while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Beside the launcher first, then the system's search path.
HMODULE loadLoader() {
    const std::string beside = joinPath(folderOf(executablePath()), "WebView2Loader.dll");
    if (HMODULE m = LoadLibraryExW(widen(beside).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) return m;
    return LoadLibraryW(L"WebView2Loader.dll");
}

// The view's profile: a folder named after the executable under the user's
// local application data.
std::wstring userDataFolder() {
    wchar_t* base = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base))) folder = base;
    CoTaskMemFree(base);
    const std::string exe = executablePath();
    const std::string name = exe.substr(exe.find_last_of("\\/") + 1);
    return folder.empty() ? std::wstring() : folder + L"\\" + widen(name.empty() ? "vesk-launcher" : name);
}

class WebViewWindow : public WindowHost {
public:
    ~WebViewWindow() override { destroy(); }

    Status create(const WindowOptions& options) {
        HMODULE loader = loadLoader();
        if (!loader)
            return runtimeMissing("WebView2Loader.dll was found neither beside the launcher nor on the system path");
        auto createEnvironment = reinterpret_cast<CreateEnvironmentWithOptions>(
            reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!createEnvironment)
            return runtimeMissing("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

        if (auto err = openWindow(options)) return err;

        EnvironmentDone environment;
        const std::wstring data = userDataFolder();
        HRESULT hr = createEnvironment(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, &environment);
        if (FAILED(hr)) return runtimeMissing(windowsErrorText(static_cast<DWORD>(hr)));
        pumpUntil(environment.done);
        if (!environment.value) return runtimeMissing(windowsErrorText(static_cast<DWORD>(environment.status)));

        ControllerDone controller;
        hr = environment.value->CreateCoreWebView2Controller(hwnd_, &controller);
        if (SUCCEEDED(hr)) pumpUntil(controller.done);
        environment.value->Release();
        if (!controller.value)
            return runtimeMissing(windowsErrorText(static_cast<DWORD>(FAILED(hr) ? hr : controller.status)));
        controller_ = controller.value;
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

    void dispatch(std::function<void()> fn) override {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(fn));
        }
        PostMessageW(hwnd_, kRunQueued, 0, 0);
    }

    void* window() override { return hwnd_; }

    void terminate() override {
        ended_ = true;
        PostQuitMessage(0);
    }

    // The launcher's own minimize: ShowWindow with command 6 (SW_MINIMIZE).
    void minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }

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
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
            hwnd_ = nullptr;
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
        hwnd_ = CreateWindowExW(0, kWindowClass, widen(options.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, options.width,
                                options.height, nullptr, nullptr, instance, this);
        if (!hwnd_) return runtimeMissing("cannot create the window: " + windowsErrorText(GetLastError()));
        ShowWindow(hwnd_, SW_SHOW);
        SetForegroundWindow(hwnd_);
        UpdateWindow(hwnd_);
        return std::nullopt;
    }

    void fitView() {
        if (!controller_) return;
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
                case WM_ACTIVATE:
                    if (LOWORD(wp) != WA_INACTIVE && self->controller_)
                        self->controller_->MoveFocus(kMoveFocusProgrammatic);
                    return 0;
                case WM_DESTROY:
                    // Closed through the system: the loop ends, the process with it.
                    self->hwnd_ = nullptr;
                    self->terminate();
                    return 0;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;
    ICoreWebView2Controller* controller_ = nullptr;
    ICoreWebView2* view_ = nullptr;
    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<WindowHost>> createWindow(const WindowOptions& options) {
    auto window = std::make_unique<WebViewWindow>();
    if (auto err = window->create(options)) return fail(*err);
    return std::unique_ptr<WindowHost>(std::move(window));
}

// The page's faces ("Segoe UI", Tahoma) come with the system.
void prepareWindowFonts() {}

}  // namespace vesk
