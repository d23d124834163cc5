// A stand-in game for the tests: writes the arguments it was given, one per
// line in brackets, to args.txt in its working folder, as UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    FILE* out = _wfopen(L"args.txt", L"wb");
    if (!out || !args) return 1;
    for (int i = 1; i < count; ++i) {
        char buf[4096];
        const int n = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, buf, sizeof buf, nullptr, nullptr);
        std::fprintf(out, "[%s]\n", n > 0 ? buf : "");
    }
    std::fclose(out);
    return 0;
}
