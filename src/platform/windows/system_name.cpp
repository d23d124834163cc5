/*
 * Builds a readable system name from two functions looked up at run time in the already loaded
 * ntdll; a missing one just leaves its part out.
 */
#include "platform/system_name.h"

#include <windows.h>

namespace vesk {

std::string systemName() {
    // GetVersionEx answers what the program's manifest claims to support;
    // ntdll's RtlGetVersion tells the real version.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using GetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto getVersion = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr));
    OSVERSIONINFOW v{};
    // RtlGetVersion needs the structure's size set before the call.
    v.dwOSVersionInfoSize = sizeof v;
    std::string name = "Windows";
    // Status 0 is success, giving for instance "Windows 10.0.19045".
    if (getVersion && getVersion(&v) == 0)
        name += " " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
                std::to_string(v.dwBuildNumber);
    using WineVersionFn = const char*(__cdecl*)();
    // Wine's ntdll exports this function; Windows' own does not, so the pointer stays null there.
    auto wine = reinterpret_cast<WineVersionFn>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "wine_get_version") : nullptr));
    if (wine) name += std::string(" (Wine ") + wine() + ")";
    return name;
}

}  // namespace vesk
