#pragma once
// A mirror's probe: the version its manifest.json announces, read from the
// document's first bytes. The manifests published here name their version
// first, so a probe costs a few kilobytes instead of the whole file list.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/error.h"

namespace vesk {

class HttpClient;

// The bytes a probe asks for first: room for the opening of a published
// manifest with a version of some thousand characters.
inline constexpr size_t kProbePrefix = 4096;

// The first "version" member of the manifest object `text` opens: its value
// (empty when the object closes without one), or nullopt when `text` is only
// the document's beginning and ends before the version is known. A `whole`
// text that ends early, or a text that is not such an object, is an error.
Result<std::optional<std::string>> versionAtStart(std::string_view text, bool whole);

// The version of the manifest at `url`, within `timeout`: its first
// kProbePrefix bytes decide (asked as a range), or the whole document when its
// version lies beyond them. A server that ignores the range is read up to the
// same point, so the answer is the same whether ranges are honoured or not.
Result<std::string> mirrorVersion(const Cancel& ctx, HttpClient& client, const std::string& url,
                                  std::chrono::milliseconds timeout);

}  // namespace vesk
