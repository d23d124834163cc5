// Runs one patch run in-process and prints how long its phases took, so the
// benchmarks time the patcher itself without polling noise.
//   patch_driver SERVER GAME_DIR [RECORD_BYTES RECORD_MS]
// (the last two set how often chunks in flight put their bytes on record)
// Prints: "run <seconds> check <seconds> result <done|error: text>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "update/run/patch_run.h"
#include "update/run/updater.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s SERVER GAME_DIR [RECORD_BYTES RECORD_MS]\n", argv[0]);
        return 2;
    }
    // The run reports to a controller of its own, as under the launcher.
    vesk::Updater u;
    vesk::PatchSettings settings;
    if (argc == 5) settings.recordEvery = {std::stoll(argv[3]), std::chrono::milliseconds(std::stoll(argv[4]))};
    vesk::RateLimiter uncapped;
    vesk::PatchRun run(settings, uncapped, u);
    std::atomic<bool> over{false};
    Clock::time_point checkStart{}, checkEnd{};
    // Phase changes seen from the side, as the page would see them.
    std::thread watch([&] {
        while (!over) {
            auto phase = u.get().phase;
            if (phase == vesk::Phase::Check && checkStart == Clock::time_point{}) checkStart = Clock::now();
            if (phase != vesk::Phase::Check && phase != vesk::Phase::None && checkStart != Clock::time_point{} &&
                checkEnd == Clock::time_point{})
                checkEnd = Clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto t0 = Clock::now();
    auto result = run.run(vesk::CancelScope::root(), argv[1], argv[2]);
    const auto t1 = Clock::now();
    over = true;
    watch.join();
    // A check phase too short for the watcher to see took no time worth
    // printing; one the run ended in lasted to its end.
    if (checkStart == Clock::time_point{}) checkStart = checkEnd = t1;
    if (checkEnd == Clock::time_point{}) checkEnd = t1;
    auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf("run %.3f check %.3f result %s\n", secs(t1 - t0), secs(checkEnd - checkStart),
                result ? "done" : ("error: " + result.error().text()).c_str());
    return result ? 0 : 1;
}
