#pragma once
// The one error convention below the windows: an operation on a file or a
// setting gives a value, or an Error that names the file, the line and the fault.
// The formats, the simulated station and the link layer's station file use it.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace base {

enum class ErrorKind {
    kCannotOpen,   // the file cannot be opened or created
    kNotSRecord,   // the first line does not start with "S0"
    kBadContent,   // a line or a record the reader cannot take
    kReadFailed,   // the system reported a read error
    kWriteFailed,  // a write, flush or rename failed
    kRefused,      // not done: a value out of range, a folder not the user's own, ...
};

struct Error {
    ErrorKind kind = ErrorKind::kBadContent;
    std::string file;   // empty when the fault is not tied to a file
    uint64_t line = 0;  // 1-based; 0 when the fault is not tied to a line
    std::string what;

    // "file, line N: what"; without a line "file: what", without a file
    // "line N: what", with neither "what".
    std::string Message() const;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(state_); }
    // The value, or `fallback` when there is none.
    T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;

inline Status Ok() {
    return Done{};
}

}  // namespace base
