#pragma once
// A folder of the launcher's own inside one that others may write (the game
// folder). It is held open, and its files are reached through it, so that a
// link put in its place or in place of one of its files leads nowhere: the
// lock and the page address never land in a folder of someone else's choice.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fs.h"

namespace vesk {

class OwnFolder {
public:
    // Opens `path`, made when missing (with its parents). Whatever else is
    // found at its name (a link, a junction, a file) is removed, never
    // followed, and a folder made in its place.
    static Result<OwnFolder> open(const std::string& path);

    // lockFile's answer for the file `name` in the folder.
    Result<std::optional<UniqueFd>> lock(const std::string& name) const;
    // Replaces the file `name` in the folder with `data` (not flushed: a
    // file whose loss costs nothing).
    Status replace(const std::string& name, std::string_view data) const;
    // The file `name` in the folder, of at most `limit` bytes; a link or
    // anything else but a regular file is refused.
    Result<std::string> read(const std::string& name, size_t limit) const;

    const std::string& path() const { return path_; }

private:
    OwnFolder(std::string path, UniqueFd folder) : path_(std::move(path)), folder_(std::move(folder)) {}
    // The regular file `name` in the folder opened for reading, links not followed.
    Result<UniqueFd> openFile(const std::string& name) const;

    std::string path_;
    UniqueFd folder_;
};

}  // namespace vesk
