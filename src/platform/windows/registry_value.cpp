/*
 * Reads a registry value in two passes, first for its type and size and then for its data, and
 * turns either kind into text; a failure at any step leaves the result empty.
 */
#include "platform/windows/registry_value.h"

namespace vesk {

std::optional<std::wstring> registryText(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::wstring> text;
    // REG_SZ, or REG_EXPAND_SZ expanded (asking for the latter unexpanded is an error).
    const DWORD types = RRF_RT_REG_SZ | RRF_RT_REG_DWORD;
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegGetValueW(opened, nullptr, name.c_str(), types, &type, nullptr, &bytes) == ERROR_SUCCESS) {
        if (type == REG_DWORD) {
            DWORD number = 0;
            bytes = sizeof number;
            if (RegGetValueW(opened, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &bytes) ==
                ERROR_SUCCESS)
                text = std::to_wstring(number);
        } else if (bytes > 0) {
            // The size is in bytes and counts the terminator: "abc" reports at least 8, giving
            // four characters here. If the value grows before the second read, that read fails and
            // nothing is returned.
            std::wstring buffer(bytes / sizeof(wchar_t), L'\0');
            if (RegGetValueW(opened, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) ==
                ERROR_SUCCESS) {
                // Drops the terminator and anything after it, so "abc" ends up three characters
                // long.
                buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
                text = std::move(buffer);
            }
        }
    }
    RegCloseKey(opened);
    return text;
}

}  // namespace vesk
