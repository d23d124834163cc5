// Windows only: command lines that CommandLineToArgvW reads back exactly, and
// a replacement that waits out another program holding the file for a moment.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

TEST(WindowsCommandLine, ReadBackExactly) {
    const std::vector<std::wstring> args = {
        L"plain",
        L"with space",
        L"",
        L"quote\"inside",
        L"trailing\\",
        L"trailing space\\",
        L"\\\\server\\share\\",
        L"back\\\\\"quote",
        L"--server=127.0.0.1:8080",
        L"Игры",
        L"tab\there",
        L"\"",
    };
    const std::wstring program = L"C:\\Игры\\Vesk Quorvane\\game.exe";
    std::wstring line = windowsCommandLine(program, args);
    int count = 0;
    wchar_t** back = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1) << narrow(line);
    EXPECT_EQ(std::wstring(back[0]), program);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(back[i + 1]), args[i]) << narrow(line);
    LocalFree(back);
}

// Opens `path` the way a scanner might: no sharing, so nothing may replace it.
HANDLE holdExclusively(const std::string& path) {
    return CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(WindowsFiles, RenameRetriesWhileTheTargetIsHeld) {
    testing::TempDir dir;
    const std::string target = dir / "game.exe", fresh = dir / "game.exe.part";
    ASSERT_FALSE(replaceFile(target, "old"));
    ASSERT_FALSE(replaceFile(fresh, "new"));

    HANDLE held = holdExclusively(target);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CloseHandle(held);
    });
    auto err = renameFile(fresh, target);
    release.join();
    EXPECT_FALSE(err) << err->text();
    EXPECT_EQ(*readFile(target), "new");

    // Held for good: reported after the bounded retries, naming both files.
    ASSERT_FALSE(replaceFile(fresh, "newer"));
    held = holdExclusively(target);
    const auto started = std::chrono::steady_clock::now();
    err = renameFile(fresh, target);
    CloseHandle(held);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->text().starts_with("rename " + fresh + " " + target + ": ")) << err->text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vesk
