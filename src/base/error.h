#pragma once
// Errors are values: every fallible function returns Result<T> or Status.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

struct Error {
    std::string msg;
    // Set when the error comes from the operating system, so callers can tell
    // "file does not exist" from other failures.
    std::error_code code{};
};

// [[nodiscard]]: an error dropped on the floor is a compiler warning.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string msg, std::error_code code = {}) {
    return std::unexpected(Error{std::move(msg), code});
}

// Prefixes an error with context: wrap("datenbank-session erstellen", e)
// gives "datenbank-session erstellen: <inner text>".
inline Error wrap(std::string_view prefix, const Error& inner) {
    return Error{std::string(prefix) + ": " + inner.msg, inner.code};
}
