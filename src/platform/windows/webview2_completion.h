#pragma once
// A WebView2 completion handler on the heap with a real reference count: the
// runtime may hold it past the window's start-up (a window closed while the
// view is created), so it lives until the last Release.
#include <atomic>

#include "platform/windows/webview2_abi.h"

namespace vesk::webview2 {

template <class Interface, class Delivered, const GUID& Iid>
class Completion final : public Interface {
public:
    // Starts with one reference, the caller's.
    static Completion* make() { return new Completion; }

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
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Runs on the window thread, from its message loop.
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT code, Delivered* result) override {
        status = code;
        if (SUCCEEDED(code) && result && !value) {
            result->AddRef();
            value = result;
        }
        done = true;
        return S_OK;
    }

    // Hands over the delivered object and its reference.
    Delivered* take() {
        Delivered* out = value;
        value = nullptr;
        return out;
    }

    HRESULT status = S_OK;
    bool done = false;

private:
    Completion() = default;
    ~Completion() {
        if (value) value->Release();
    }

    Delivered* value = nullptr;
    std::atomic<ULONG> refs_{1};
};

using EnvironmentDone = Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   ICoreWebView2Environment, kIidEnvironmentCompletedHandler>;
using ControllerDone = Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller,
                                  kIidControllerCompletedHandler>;

// Releases a COM reference when it goes out of scope.
struct ComRelease {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};

}  // namespace vesk::webview2
