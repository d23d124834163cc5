// The window code and the browser engine behind it are loaded only when a
// window is shown: serve mode never maps them, which keeps it small and quick
// to start. The module travels inside the executable (one program for the
// user) and is loaded from an anonymous in-memory file.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fs.h"
#include "platform/window.h"
#include "platform/posix/retry.h"

// The module's bytes, embedded at build time (window_module_blob).
extern "C" const char vesk_window_module[] asm("vesk_window_module");
extern "C" const char vesk_window_module_end[] asm("vesk_window_module_end");

namespace vesk {
namespace {

using CreateFn = Result<std::unique_ptr<WindowHost>> (*)(const WindowOptions&);

Result<CreateFn> loadModule() {
    const std::string_view bytes(vesk_window_module, static_cast<size_t>(vesk_window_module_end - vesk_window_module));
    UniqueFd fd(::memfd_create("vesk-window", MFD_CLOEXEC));
    if (!fd) return fail(systemError("memfd_create", "vesk-window", errno));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = retryOnInterrupt([&] { return ::write(fd.get(), bytes.data() + done, bytes.size() - done); });
        if (n < 0) return fail(systemError("write", "vesk-window", errno));
        done += static_cast<size_t>(n);
    }
    // Never unloaded: the window and its callbacks live until the process ends.
    void* module = ::dlopen(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(std::string("cannot load the window module: ") + ::dlerror());
    auto create = reinterpret_cast<CreateFn>(::dlsym(module, "vesk_window_create"));
    if (!create) return fail("cannot load the window module: no vesk_window_create");
    return create;
}

}  // namespace

Result<std::unique_ptr<WindowHost>> createWindow(const WindowOptions& options) {
    static const Result<CreateFn> create = loadModule();
    if (!create) return fail(wrap("cannot open the launcher window", create.error()));
    auto made = (*create)(options);
    if (!made) return fail(wrap("cannot open the launcher window", made.error()));
    return made;
}

void showStartFailure(const std::string&) {}

}  // namespace vesk
