#pragma once
// The download of a launcher build: resumed from what an earlier start
// fetched, from the patch server and its mirrors in turn, and kept only when
// its size and SHA-256 are those of the signed manifest.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/error.h"
#include "update/manifest/launcher_build.h"
#include "update/sources/sources.h"

namespace vesk {

class HttpClient;

// Fetches `build` into `part`. `done` follows the bytes on disk. A file whose
// digest is wrong is deleted and the error says so ("launcher build: SHA-256
// mismatch"); one source's network failure moves on to the next.
Status downloadLauncherBuild(const Cancel& ctx, HttpClient& client, const std::vector<std::shared_ptr<Source>>& from,
                             const LauncherBuild& build, const std::string& part, std::atomic<std::int64_t>& done,
                             std::chrono::milliseconds idle);

}  // namespace vesk
