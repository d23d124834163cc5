#pragma once
// Error values: a message, an optional cause and a kind. The text ("ctx:
// cause") is for people; the kind is what callers decide by, so no decision
// depends on how a text is worded.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

// What went wrong, as far as a caller needs to tell cases apart.
enum class ErrorKind {
    Other,             // none of the below
    Canceled,          // a cancellation scope was cancelled or its timer fired ("context canceled")
    DeadlineExceeded,  // a cancellation scope's deadline passed ("context deadline exceeded")
    UnexpectedEof,     // a reply body or a JSON text ended before it was whole ("unexpected EOF")
    HttpStatus,        // a reply whose status the caller does not take ("HTTP 404"); see httpStatus()
    Network,           // the transfer failed: no connection, a time-out, a reset, TLS
    Io,                // a system call failed on a file, folder, process or listener
    NotFound,          // as Io, but the file or folder does not exist (and no link led there)
    Decode,            // a text that is not valid JSON (or not the expected form), or a wrong member
    RefusedPath,       // a path that would leave the game folder
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(ErrorKind kind, std::string message) : message_(std::move(message)), kind_(kind) {}

    // "HTTP <status>", of kind HttpStatus.
    static Error fromHttpStatus(long status) {
        Error e(ErrorKind::HttpStatus, "HTTP " + std::to_string(status));
        e.httpStatus_ = status;
        return e;
    }

    // Full text, with every cause appended as "ctx: cause".
    std::string text() const { return cause_ ? message_ + ": " + cause_->text() : message_; }
    const std::string& context() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // A wrapped error has its cause's kind (and status): context added on the
    // way up never changes what happened.
    ErrorKind kind() const { return kind_; }
    // The reply's status for kind HttpStatus, 0 otherwise.
    long httpStatus() const { return httpStatus_; }

    friend Error wrap(std::string context, Error cause) {
        Error e(cause.kind_, std::move(context));
        e.httpStatus_ = cause.httpStatus_;
        e.cause_ = std::make_shared<Error>(std::move(cause));
        return e;
    }

private:
    std::string message_;
    ErrorKind kind_ = ErrorKind::Other;
    long httpStatus_ = 0;
    std::shared_ptr<const Error> cause_;
};

Error wrap(std::string context, Error cause);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::optional<Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace vesk
