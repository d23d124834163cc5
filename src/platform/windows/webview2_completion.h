#pragma once
// WebView2 completion handlers on the heap with real reference counts: the
// runtime may hold one past the window's start-up (a window closed while the
// view is created), so it lives until the last Release.
#include <atomic>

#include "platform/windows/webview2_abi.h"

namespace vesk::webview2 {

// A COM object on the heap that goes with its last reference.
template <class Interface>
class RefCounted : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> refs_{1};  // the creator's
};

template <class Interface, class Delivered, const GUID& Iid>
class Completion final : public RefCounted<Interface> {
public:
    // Starts with one reference, the caller's.
    static Completion* make() { return new Completion; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == Iid) {
            *out = this;
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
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
    ~Completion() override {
        if (value) value->Release();
    }

    Delivered* value = nullptr;
};

using EnvironmentDone = Completion<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment,
                                   kIidEnvironmentCompletedHandler>;
using ControllerDone = Completion<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller,
                                  kIidControllerCompletedHandler>;

// Releases a COM reference when it goes out of scope.
struct ComRelease {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};

}  // namespace vesk::webview2
