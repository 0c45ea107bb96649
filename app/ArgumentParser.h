#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prisel {

// Reads one command's arguments left to right: flags (`--force`), options followed by a value
// (`--quality 90`) and, when the command takes them, positional arguments. An argument that
// starts with '-' and is longer than that is an option; a lone "-" is positional. The first
// problem ends the parse; so does a stop option (--help), before anything after it is read.
class ArgumentParser {
  public:
    enum class Outcome { parsed, stopped, failed };

    // An option without a value: `set` runs each time it is given.
    void flag(std::initializer_list<std::string_view> names, std::function<void()> set);
    // An option that ends the parse at once (--help); parse() then returns stopped.
    void stop(std::initializer_list<std::string_view> names);
    // An option and the argument after it. `read` takes the value and returns false when it
    // cannot use it; an empty value is refused without asking, with `problem` as the message
    // for either ("--quality needs a number from 1 to 100"). A value that is not there (the
    // option comes last, or another option follows it) is reported as missing; a negative
    // number ("-5") is a value, which `read` judges.
    void option(std::initializer_list<std::string_view> names, std::string problem,
                std::function<bool(std::string_view value)> read);
    // The arguments that are not options, in order. Without it each is a problem.
    void positional(std::function<void(std::string_view argument)> take);

    [[nodiscard]] Outcome parse(std::span<const std::string_view> arguments);
    // Why parse() failed, for a usage error.
    [[nodiscard]] const std::string& problem() const { return m_problem; }

  private:
    struct Option {
        std::vector<std::string_view> names;
        enum class Kind { flag, stop, value } kind;
        std::string problem;
        std::function<void()> set;
        std::function<bool(std::string_view)> read;
    };
    [[nodiscard]] const Option* find(std::string_view name) const;

    std::vector<Option> m_options;
    std::function<void(std::string_view)> m_positional;
    std::string m_problem;
};

} // namespace prisel
