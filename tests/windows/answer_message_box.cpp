// For the Wine tests: waits up to SECONDS (default 60) for a message box
// titled TITLE, prints its text as UTF-8 and presses its OK button. Exits 1
// when none appears. Usage: answer_message_box TITLE [SECONDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const int seconds = argc > 2 ? _wtoi(argv[2]) : 60;
    for (int waited = 0; waited < seconds * 10; ++waited) {
        // A message box is a dialog of class #32770; its text is control 0xFFFF.
        if (HWND box = FindWindowW(L"#32770", argv[1])) {
            wchar_t text[2048] = L"";
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            char utf8[8192] = "";
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
            std::printf("%s\n", utf8);
            std::fflush(stdout);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return 0;
        }
        Sleep(100);
    }
    return 1;
}
