#pragma once
// Error values: a message and an optional cause, so callers can both show the
// full text ("ctx: cause") and ask whether a cancellation lies underneath.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // Full text, with every cause appended as "ctx: cause".
    std::string text() const { return cause_ ? message_ + ": " + cause_->text() : message_; }
    const std::string& context() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // The innermost error of the chain.
    const Error& root() const { return cause_ ? cause_->root() : *this; }

    friend Error wrap(std::string context, Error cause) {
        Error e(std::move(context));
        e.cause_ = std::make_shared<Error>(std::move(cause));
        return e;
    }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

Error wrap(std::string context, Error cause);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::optional<Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace vesk
