/*
 * Options are registered in order into one list and looked up by exact name, so "--quality=90" is
 * an unknown option rather than an option with a value. parse() walks the arguments once and calls
 * each flag's, option's and positional callback as it meets them. If a later argument fails, the
 * callbacks that already ran are not undone.
 */
#include "app/ArgumentParser.h"

#include "kit/io/Translation.h"

#include <algorithm>

namespace prisel {

namespace {

// A lone "-" is one character long, so it counts as positional.
bool looksLikeAnOption(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

// "-5" or "-.5" after an option is its (negative) value, for the option to judge, not another
// option: no option's name starts with a digit or a point.
bool looksLikeANegativeNumber(std::string_view argument) {
    // "-5" and "-.5" pass this test; "-x" and "--5" do not.
    return argument.size() > 1 && argument[0] == '-' &&
           ((argument[1] >= '0' && argument[1] <= '9') || argument[1] == '.');
}

} // namespace

void ArgumentParser::flag(std::initializer_list<std::string_view> names,
                          std::function<void()> set) {
    m_options.push_back({names, Option::Kind::flag, {}, std::move(set), {}});
}

void ArgumentParser::stop(std::initializer_list<std::string_view> names) {
    m_options.push_back({names, Option::Kind::stop, {}, {}, {}});
}

void ArgumentParser::option(std::initializer_list<std::string_view> names, std::string problem,
                            std::function<bool(std::string_view value)> read) {
    m_options.push_back({names, Option::Kind::value, std::move(problem), {}, std::move(read)});
}

void ArgumentParser::positional(std::function<void(std::string_view argument)> take) {
    m_positional = std::move(take);
}

const ArgumentParser::Option* ArgumentParser::find(std::string_view name) const {
    // A linear search in registration order, so a name registered twice resolves to the first
    // option that has it.
    for (const Option& option : m_options)
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
            return &option;
    return nullptr;
}

ArgumentParser::Outcome ArgumentParser::parse(std::span<const std::string_view> arguments) {
    // Cleared first, so a problem left over from an earlier parse is not reported after this one.
    m_problem.clear();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (!looksLikeAnOption(argument)) {
            if (!m_positional) {
                m_problem = kit::substitute(kit::tr("unexpected argument {argument}"),
                                            {{"argument", std::string(argument)}});
                return Outcome::failed;
            }
            m_positional(argument);
            continue;
        }
        const Option* option = find(argument);
        if (!option) {
            m_problem = kit::substitute(kit::tr("unknown option {option}"),
                                        {{"option", std::string(argument)}});
            return Outcome::failed;
        }
        switch (option->kind) {
        case Option::Kind::stop:
            // Returns before the arguments after the stop option are looked at, so a later unknown
            // option is not reported.
            return Outcome::stopped;
        case Option::Kind::flag:
            option->set();
            break;
        case Option::Kind::value: {
            if (i + 1 == arguments.size() || (looksLikeAnOption(arguments[i + 1]) &&
                                              !looksLikeANegativeNumber(arguments[i + 1]))) {
                m_problem = kit::substitute(kit::tr("{option} is missing its value"),
                                            {{"option", std::string(argument)}});
                return Outcome::failed;
            }
            // Incrementing i consumes the value, so the loop does not read it again: "--quality 90
            // x" reads 90 and then takes x as positional.
            const std::string_view value = arguments[++i];
            if (value.empty() || !option->read(value)) {
                m_problem = option->problem;
                return Outcome::failed;
            }
            break;
        }
        }
    }
    return Outcome::parsed;
}

} // namespace prisel
