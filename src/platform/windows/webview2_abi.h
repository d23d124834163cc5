#pragma once
// The parts of the WebView2 COM interfaces that the launcher calls, declared
// from the published WebView2 ABI (WebView2.idl): each interface lists its
// methods in the published order up to the last one used here; the later
// methods are never reached through these declarations.
#include <windows.h>
#include <unknwn.h>

namespace vesk::webview2 {

struct ICoreWebView2Settings;
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// Placeholder for a slot that the launcher never calls.
#define VESK_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

enum MoveFocusReason { kMoveFocusProgrammatic = 0 };

struct DECLSPEC_NOVTABLE ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;
};

struct DECLSPEC_NOVTABLE ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;
};

struct DECLSPEC_NOVTABLE ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct DECLSPEC_NOVTABLE ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    VESK_UNUSED_SLOT(get_ZoomFactor);
    VESK_UNUSED_SLOT(put_ZoomFactor);
    VESK_UNUSED_SLOT(add_ZoomFactorChanged);
    VESK_UNUSED_SLOT(remove_ZoomFactorChanged);
    VESK_UNUSED_SLOT(SetBoundsAndZoomFactor);
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    VESK_UNUSED_SLOT(add_MoveFocusRequested);
    VESK_UNUSED_SLOT(remove_MoveFocusRequested);
    VESK_UNUSED_SLOT(add_GotFocus);
    VESK_UNUSED_SLOT(remove_GotFocus);
    VESK_UNUSED_SLOT(add_LostFocus);
    VESK_UNUSED_SLOT(remove_LostFocus);
    VESK_UNUSED_SLOT(add_AcceleratorKeyPressed);
    VESK_UNUSED_SLOT(remove_AcceleratorKeyPressed);
    VESK_UNUSED_SLOT(get_ParentWindow);
    VESK_UNUSED_SLOT(put_ParentWindow);
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

struct DECLSPEC_NOVTABLE ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    VESK_UNUSED_SLOT(get_Source);
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
};

struct DECLSPEC_NOVTABLE ICoreWebView2Settings : IUnknown {
    VESK_UNUSED_SLOT(get_IsScriptEnabled);
    VESK_UNUSED_SLOT(put_IsScriptEnabled);
    VESK_UNUSED_SLOT(get_IsWebMessageEnabled);
    VESK_UNUSED_SLOT(put_IsWebMessageEnabled);
    VESK_UNUSED_SLOT(get_AreDefaultScriptDialogsEnabled);
    VESK_UNUSED_SLOT(put_AreDefaultScriptDialogsEnabled);
    VESK_UNUSED_SLOT(get_IsStatusBarEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    VESK_UNUSED_SLOT(get_AreDevToolsEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    VESK_UNUSED_SLOT(get_AreDefaultContextMenusEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    VESK_UNUSED_SLOT(get_AreHostObjectsAllowed);
    VESK_UNUSED_SLOT(put_AreHostObjectsAllowed);
    VESK_UNUSED_SLOT(get_IsZoomControlEnabled);
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
};

// Implemented by the launcher: what the runtime reads from it when an
// environment is created. Strings are handed over in CoTaskMemAlloc'd memory.
struct DECLSPEC_NOVTABLE ICoreWebView2EnvironmentOptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

#undef VESK_UNUSED_SLOT

// IIDs of the interfaces the launcher implements.
inline constexpr GUID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidEnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};

// The loader's entry point (WebView2Loader.dll, optional beside the launcher).
using CreateEnvironmentWithOptions =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browserExecutableFolder, PCWSTR userDataFolder, IUnknown* environmentOptions,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The runtime's own entry point, exported by EmbeddedBrowserWebView.dll in a
// runtime folder; what the loader calls once it has found that folder.
inline constexpr char kRuntimeEntryPoint[] = "CreateWebViewEnvironmentWithOptionsInternal";
enum RuntimeType : int { kRuntimeInstalled = 0, kRuntimeFixedVersion = 1 };
using CreateEnvironmentInternal = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, RuntimeType runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace vesk::webview2
