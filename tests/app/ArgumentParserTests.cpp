/*
 * Tests a small argument parser built from stop words, flags, options with values and a positional
 * handler, each with its own callback. parse walks the arguments left to right and calls the
 * handlers in order. It ends at the first stop word or the first problem and reports an outcome,
 * and problem returns the one-line text of the failure.
 */
#include "app/ArgumentParser.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using prisel::ArgumentParser;

// What one parse of a merge-like command saw.
struct Seen {
    ArgumentParser::Outcome outcome;
    std::string problem;
    std::vector<std::string> positional;
    std::string output;
    int level = 0;
    bool force = false;
};

// Builds a fresh parser on each call, so no callback or problem text leaks between cases; the
// callbacks write into the returned Seen.
Seen parse(std::vector<std::string_view> arguments) {
    Seen seen{};
    ArgumentParser parser;
    parser.stop({"--help", "-h"});
    parser.flag({"--force"}, [&] { seen.force = true; });
    // A validator returns false to reject a value, and the parser then reports the option's own
    // message: "-o" followed by an empty string fails with "-o needs a file name".
    parser.option({"-o", "--output"}, "-o needs a file name", [&](std::string_view value) {
        seen.output = value;
        return true;
    });
    parser.option({"--level"}, "--level takes 1 to 9", [&](std::string_view value) {
        // Accepts exactly one digit from 1 to 9, so "0", "10" and "-1" are all rejected.
        if (value.size() != 1 || value[0] < '1' || value[0] > '9')
            return false;
        seen.level = value[0] - '0';
        return true;
    });
    parser.positional([&](std::string_view argument) { seen.positional.emplace_back(argument); });
    seen.outcome = parser.parse(arguments);
    seen.problem = parser.problem();
    return seen;
}

} // namespace

TEST(ArgumentParser, ReadsOptionsValuesAndPositionalArgumentsInOrder) {
    // A lone "-" is positional, not an option, and options between positionals leave the
    // positionals' order unchanged.
    const Seen seen = parse({"a", "--output", "out.png", "-", "--force", "--level", "7", "b"});
    EXPECT_EQ(seen.outcome, ArgumentParser::Outcome::parsed);
    EXPECT_EQ(seen.positional, (std::vector<std::string>{"a", "-", "b"}));
    EXPECT_EQ(seen.output, "out.png");
    EXPECT_EQ(seen.level, 7);
    EXPECT_TRUE(seen.force);
}

TEST(ArgumentParser, TheFirstProblemOrAStopEndsTheParse) {
    struct Case {
        std::vector<std::string_view> arguments;
        ArgumentParser::Outcome outcome;
        const char* problem;
    };
    // A value starting with "-" and then a digit or "." counts as a value ("-5", "-1", "-.5") and
    // reaches the validator. "-" followed by a letter is read as another option, so the option
    // before it reports its value missing. An unknown option fails before a later --help, while
    // --help before an unknown option stops the parse without a problem.
    const Case cases[] = {
        {{"a", "--help", "--bogus"}, ArgumentParser::Outcome::stopped, ""},
        {{"--level", "0", "--help"}, ArgumentParser::Outcome::failed, "--level takes 1 to 9"},
        {{"-o"}, ArgumentParser::Outcome::failed, "-o is missing its value"},
        {{"a", "--output"}, ArgumentParser::Outcome::failed, "--output is missing its value"},
        {{"-o", "--force"}, ArgumentParser::Outcome::failed, "-o is missing its value"},
        {{"--level", "-1"}, ArgumentParser::Outcome::failed, "--level takes 1 to 9"},
        {{"--level", "-.5"}, ArgumentParser::Outcome::failed, "--level takes 1 to 9"},
        {{"--level", "-x"}, ArgumentParser::Outcome::failed, "--level is missing its value"},
        {{"-o", "-5", "--level", "2"}, ArgumentParser::Outcome::parsed, ""},
        {{"-o", "-"}, ArgumentParser::Outcome::parsed, ""},
        {{"-o", "", "x"}, ArgumentParser::Outcome::failed, "-o needs a file name"},
        {{"--bogus", "--help"}, ArgumentParser::Outcome::failed, "unknown option --bogus"},
        {{"-x"}, ArgumentParser::Outcome::failed, "unknown option -x"},
    };
    for (const Case& c : cases) {
        const Seen seen = parse(c.arguments);
        EXPECT_EQ(seen.outcome, c.outcome) << testing::PrintToString(c.arguments);
        EXPECT_EQ(seen.problem, c.problem) << testing::PrintToString(c.arguments);
    }
}

// With no positional handler registered, any non-option argument fails the parse and is named in
// the problem.
TEST(ArgumentParser, AnArgumentNobodyTakesIsUnexpected) {
    ArgumentParser parser;
    parser.flag({"--force"}, [] {});
    const std::vector<std::string_view> arguments{"--force", "stray"};
    EXPECT_EQ(parser.parse(arguments), ArgumentParser::Outcome::failed);
    EXPECT_EQ(parser.problem(), "unexpected argument stray");
}
