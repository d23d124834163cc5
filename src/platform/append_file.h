#pragma once
// Files that grow only at their end, such as the log, which several launchers
// may write at once: every write lands after what any of them wrote before.
#include <string>
#include <string_view>

#include "common/fs.h"

namespace vesk {

// Opens `path` for appending, created with mode 0644 when missing; a link at
// `path` is not followed. Other programs may read, rename or delete it meanwhile.
Result<UniqueFd> openForAppend(const std::string& path);
// Writes all of `data` at the file's end, straight to the system (no buffer
// of ours, so a crash right after keeps it); `path` names it in errors.
Status appendAll(const UniqueFd& file, std::string_view data, const std::string& path);

}  // namespace vesk
