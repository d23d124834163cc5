/*
 * Fetches a launcher build into a partial file, trying the sources in order until one attempt
 * brings it to the manifest's size. Each attempt resumes at the file's present length, so a later
 * source can continue what an earlier one left. Only then is the whole file hashed, and only a
 * match is made executable. A Status holding a value is an error; an empty one is success.
 */
#include "update/self/launcher_download.h"

#include "common/fs.h"
#include "common/http_client.h"
#include "update/game_folder/file_digest.h"

namespace vesk {
namespace {

// One attempt at one source: the bytes from what `part` holds to the end.
Status fetchRest(const Cancel& ctx, HttpClient& client, const std::string& url, const std::string& part,
                 std::int64_t size, std::atomic<std::int64_t>& done, std::chrono::milliseconds idle) {
    // The length on disk is the resume point: for a size of 100, a file of 40 bytes resumes at 40,
    // one of 120 is emptied and starts at 0, and one of 100 sends no request.
    auto have = statPath(part);
    std::int64_t at = have ? have->size : 0;
    auto file = openForWrite(part, at > size ? WriteMode::Truncate : WriteMode::Keep);
    if (!file) return file.error();
    if (at > size) at = 0;
    done = at;
    if (at == size) return std::nullopt;

    auto scope = ctx->child();
    CancelOnExit release{scope};
    // Each piece written pushes the deadline on by `idle`, so a slow transfer may go on while a
    // silent one ends.
    auto stalled = [&] { scope->setTimer(CancelScope::Clock::now() + idle); };
    stalled();
    HttpRequest req;
    req.url = url;
    req.headers = {{"Range", "bytes=" + std::to_string(at) + "-"}};
    Status written;
    long status = 0;
    HttpStream stream;
    stream.onHead = [&](const HttpHead& head) {
        status = head.status;
        if (status == 200) at = 0;  // the whole file: start over
        return status == 200 || status == 206;
    };
    stream.onBody = [&](std::string_view piece) {
        if (at + static_cast<std::int64_t>(piece.size()) > size) {
            written =
                Error("launcher build: " + url + " sends more than the manifest's " + std::to_string(size) + " bytes");
            return false;
        }
        if ((written = writeAt(*file, piece, at, part))) return false;
        at += static_cast<std::int64_t>(piece.size());
        done = at;
        stalled();
        return true;
    };
    auto sent = client.send(req, stream, scope);
    if (written) return written;
    if (!sent) return sent.error();
    if (status != 200 && status != 206) return Error::fromHttpStatus(status);
    // After a 200 reply restarted at 0, older bytes may lie beyond `at`; cutting them keeps the
    // length a true resume point.
    if (auto err = resizeFile(*file, at, part)) return err;
    if (at != size) return Error(ErrorKind::UnexpectedEof, "launcher build: " + url + " ended early");
    return flushData(*file, part);
}

}  // namespace

Status downloadLauncherBuild(const Cancel& ctx, HttpClient& client, const std::vector<std::shared_ptr<Source>>& from,
                             const LauncherBuild& build, const std::string& part, std::atomic<std::int64_t>& done,
                             std::chrono::milliseconds idle) {
    Status last = Error("launcher build: no source to fetch it from");
    for (const auto& source : from) {
        last = fetchRest(ctx, client, source->base + build.path, part, build.size, done, idle);
        if (!last) break;
        if (ctx->canceled()) return last;
    }
    if (last) return last;
    auto digest = hashFile(part);
    if (!digest) return digest.error();
    // Left in place, a full-sized file with a wrong digest would be taken as complete by the next
    // call and never fetched again.
    if (*digest != build.sha256) {
        (void)removeFile(part);
        done = 0;
        return Error("launcher build " + build.version + ": SHA-256 mismatch (got " + *digest + ", the manifest says " +
                     build.sha256 + "); not installed");
    }
    return makeExecutable(part);
}

}  // namespace vesk
