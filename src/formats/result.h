#pragma once
// The outcome of a reader or writer: a value, or an error that names the file,
// the line and the fault.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace formats {

enum class ErrorKind {
    kCannotOpen,   // the file cannot be opened or created
    kNotSRecord,   // the first line does not start with "S0"
    kBadContent,   // a line or a record the reader cannot take
    kReadFailed,   // the system reported a read error
    kWriteFailed,  // a write, flush or rename failed
};

struct Error {
    ErrorKind kind = ErrorKind::kBadContent;
    std::string file;
    uint64_t line = 0;  // 1-based; 0 when the fault is not tied to a line
    std::string what;

    // "file, line N: what" (or "file: what").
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

private:
    std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;

inline Status Ok() {
    return Done{};
}

}  // namespace formats
