#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kit {

// An expected failure (a bad file, a full disk): a message a user can act on. A failed system
// call also leaves its errno value, so that a caller can tell the causes apart (a busy device
// from a vanished or a forbidden one).
struct Error {
    std::string message;
    int code = 0; // errno, or 0 when the failure did not come from a system call

    // The failure of a system call that set errno to `number` (EIO for 0), in the system's
    // words ("Permission denied").
    [[nodiscard]] static Error fromErrno(int number);
};

// The system's wording of an errno value ("Permission denied").
[[nodiscard]] std::string errorText(int number);

namespace detail {
// Stops the program (kit::fatal) for a Result read on the wrong side.
[[noreturn]] void readValueOfError(const Error& error);
[[noreturn]] void readErrorOfValue();
} // namespace detail

// Either a value or an Error. Reading the wrong side is a programming defect: it stops the
// program through kit::fatal, with the error's message when the value was read.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T& value() & {
        requireValue();
        return *std::get_if<0>(&m_state);
    }
    [[nodiscard]] const T& value() const& {
        requireValue();
        return *std::get_if<0>(&m_state);
    }
    [[nodiscard]] T&& value() && {
        requireValue();
        return std::move(*std::get_if<0>(&m_state));
    }
    [[nodiscard]] const Error& error() const {
        if (ok())
            detail::readErrorOfValue();
        return *std::get_if<1>(&m_state);
    }

  private:
    void requireValue() const {
        if (!ok())
            detail::readValueOfError(*std::get_if<1>(&m_state));
    }

    std::variant<T, Error> m_state;
};

// The outcome of an operation with no value: success or an Error.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    [[nodiscard]] bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Error& error() const { return m_error; }

  private:
    Error m_error;
    bool m_failed = false;
};

} // namespace kit
