/*
 * Gives the WebView2 runtime a reference-counted COM object to query while an environment is
 * created. The creator holds the first reference, QueryInterface adds more, and the inherited
 * Release deletes the object at zero. The string getters share one helper that hands the reader
 * its own allocation.
 */
#pragma once
// The options a WebView2 environment is created with: the browser arguments
// that a setting adds. Every other option keeps the runtime's default.
#include <objbase.h>

#include <cstring>
#include <string>

#include "platform/windows/webview2_completion.h"
#include "platform/windows/webview2_runtime.h"

namespace vesk::webview2 {

class EnvironmentOptions final : public RefCounted<ICoreWebView2EnvironmentOptions> {
public:
    // Starts with one reference, the caller's.
    static EnvironmentOptions* make(std::wstring additionalBrowserArguments) {
        return new EnvironmentOptions(std::move(additionalBrowserArguments));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == kIidEnvironmentOptions) {
            *out = this;
            // The pointer handed out carries its own reference, which the receiver must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(arguments_, value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        // A null pointer clears the arguments; assigning it to the wstring directly would be
        // undefined.
        arguments_ = value ? value : L"";
        return S_OK;
    }
    // The system's language, as without options.
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    // This text and kMinimumVersion, which the search for installed runtimes compares against,
    // hold the same number and must change together.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(kMinimumVersionText, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

    // The receiver owns the result and frees it with CoTaskMemFree; when memory runs out, *out is
    // null.
    static HRESULT copy(const std::wstring& text, LPWSTR* out) {
        // The terminator is counted: "abc" takes 4 * 2 = 8 bytes, and an empty text still gets a
        // valid 2-byte string.
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*out) return E_OUTOFMEMORY;
        std::memcpy(*out, text.c_str(), bytes);
        return S_OK;
    }

    std::wstring arguments_;
};

}  // namespace vesk::webview2
