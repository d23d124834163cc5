/*
 * Passes a page address from one launcher to the next through a small file in the launcher's
 * folder. The running launcher writes its address there; a later one reads it, checks its form and
 * posts a raise request to it. Failures on either side are soft: recording only logs them, and
 * asking returns false.
 */
#include "host/first_launcher.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/fs.h"
#include "common/http_client.h"
#include "common/log.h"
#include "host/game_folder_lock.h"

namespace vesk {
namespace {

constexpr const char* kAddressFile = "address";
// "http://127.0.0.1:65535/" and a little to spare.
constexpr size_t kAddressLimit = 64;

// Only a loopback listener of this machine is ever asked: the game folder may
// be writable by others, who must not point us at another host.
bool isLoopbackPageAddress(std::string_view address) {
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    if (!address.starts_with(kPrefix) || !address.ends_with('/')) return false;
    const std::string_view port = address.substr(kPrefix.size(), address.size() - kPrefix.size() - 1);
    return !port.empty() && port.size() <= 5 && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void recordPageAddress(const std::string& gameDir, const std::string& pageAddress) {
    auto folder = openLauncherFolder(gameDir);
    const Status err = folder ? folder->replace(kAddressFile, pageAddress) : folder.error();
    if (err) logLine(wrap("cannot record the page address for a second launcher", *err).text());
}

bool raiseFirstLauncher(const std::string& gameDir) {
    auto folder = openLauncherFolder(gameDir);
    auto address = folder ? folder->read(kAddressFile, kAddressLimit) : Result<std::string>(fail(folder.error()));
    if (!address || !isLoopbackPageAddress(*address)) return false;
    HttpClient client(HttpClientOptions{.totalTimeout = std::chrono::seconds(2)});
    // The checked address ends in a slash, so the path is appended without one.
    auto reply = client.fetch(HttpRequest{.method = "POST",
                                          .url = *address + "api/window",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = R"({"action":"raise"})"},
                              1024);
    return reply && reply->head.status == 200;
}

}  // namespace vesk
