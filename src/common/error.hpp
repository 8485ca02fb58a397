#pragma once
// Error values of the host: a short context sentence chained to its cause, and a small
// result type (value or error) for fallible operations.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tesmors {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // Wraps this error under a new outer sentence.
    [[nodiscard]] Error context(std::string outer) const {
        Error e(std::move(outer));
        e.cause_ = std::make_shared<Error>(*this);
        return e;
    }

    // The outermost sentence alone, as commands report it.
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const Error* cause() const { return cause_.get(); }

    // "outer: cause: root", for diagnostics.
    [[nodiscard]] std::string chain() const {
        std::string out = message_;
        for (const Error* c = cause(); c; c = c->cause()) out += ": " + c->message_;
        return out;
    }

private:
    std::string message_;
    std::shared_ptr<Error> cause_;
};

struct Unit {};

template <class T, class E = Error>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    E& error() { return std::get<1>(v_); }
    const E& error() const { return std::get<1>(v_); }

    // Adds an outer context sentence to an error result.
    Result context(const std::string& outer) && {
        if (ok()) return std::move(*this);
        if constexpr (std::is_same_v<E, Error>)
            return Result(error().context(outer));
        else
            return std::move(*this);
    }

private:
    std::variant<T, E> v_;
};

template <class E = Error>
using Status = Result<Unit, E>;

// Converts to any Status<E>.
inline Unit ok_status() { return Unit{}; }

// The plain error text a command answers with. Explicit, so a text is never mistaken for a
// successful string result.
struct CommandError {
    explicit CommandError(std::string t) : text(std::move(t)) {}
    // The outermost context sentence alone.
    static CommandError from(const Error& e) { return CommandError(e.message()); }
    std::string text;
};

// A command body answers a value or a CommandError.
template <class T>
using CommandResult = Result<T, CommandError>;

}  // namespace tesmors
