#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace camlib {

// The outcome of one call on a video device: a value, or the errno the system gave (EAGAIN,
// ENODEV, EACCES, ...), which the caller needs to tell a busy device from a vanished or a
// forbidden one. Reading the wrong side is a programming defect.
template <class T> class [[nodiscard]] DeviceResult {
  public:
    DeviceResult(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    [[nodiscard]] static DeviceResult failure(int code) {
        return DeviceResult(std::in_place_index<1>, code != 0 ? code : EIO);
    }

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] T& value() & { return std::get<0>(m_state); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_state); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_state)); }
    // The errno value of a failure.
    [[nodiscard]] int error() const { return std::get<1>(m_state); }

  private:
    DeviceResult(std::in_place_index_t<1> tag, int code) : m_state(tag, code) {}
    std::variant<T, int> m_state;
};

template <> class [[nodiscard]] DeviceResult<void> {
  public:
    DeviceResult() = default;
    [[nodiscard]] static DeviceResult failure(int code) {
        DeviceResult result;
        result.m_error = code != 0 ? code : EIO;
        return result;
    }

    [[nodiscard]] bool ok() const { return m_error == 0; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] int error() const { return m_error; }

  private:
    int m_error = 0;
};

// The system's wording for an errno value ("Permission denied").
[[nodiscard]] inline std::string errorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

} // namespace camlib
