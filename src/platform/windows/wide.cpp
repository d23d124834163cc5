/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into the launcher's own
 * texts and Error values. Both conversions call Windows twice, first for the length and then to
 * fill a string of exactly that size. Error texts come from the system as UTF-16 and pass through
 * narrow on their way out.
 */
#include "platform/windows/wide.h"

#include <cstdio>

#include "common/fs.h"

namespace vesk {

std::wstring widen(std::string_view utf8) {
    // Windows rejects a source length of 0, so an empty text is answered before the call.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string hexCode(DWORD code) {
    // Ten characters such as "0x80070002" and the terminating null.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::string windowsErrorText(DWORD code, HMODULE module) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    // English like the rest of the launcher's protocol texts, else the user's language.
    DWORD n = FormatMessageW(flags, module, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0) n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? narrow(std::wstring_view(text, n)) : "error " + hexCode(code);
    // The system allocated this buffer, and it can go because narrow has already copied the text
    // out.
    if (text) LocalFree(text);
    // "Not found.\r\n" loses the line feed, the carriage return and the period in turn.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

Error windowsError(std::string_view op, std::string_view path, DWORD code) {
    Error e = fileError(op, path, windowsErrorText(code));
    // Only these two codes force the kind NotFound; for others the kind fileError chose stays.
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return missing ? Error(ErrorKind::NotFound, e.text()) : e;
}

}  // namespace vesk
