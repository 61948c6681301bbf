/*
 * Checks how MossGridCommandLine::interpret turns an argument list into an action, a list of
 * links, an exit status and the two output texts. Each test uses a fixed bundle whose version is
 * 1.1.3 and whose build is 418. Links are passed through in order, after an optional "--".
 * "--help", "-h" and "--version" exit with status 0 and write to standard output, and the one that
 * comes first decides which text is written. Unknown options exit with status 2 and write one
 * French line to standard error.
 */
#include "shell/MossGridCommandLine.h"
#include "support/MossGridFixedBundle.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {
namespace {

using Action = MossGridCommandLine::Action;
// A well-formed inquiry link, which the command line hands on unchanged as a link to run.
const std::string link = "mossgrid://demande/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every test reads the same fixed bundle, so the version output is always "MossGrid 1.1.3 (418)".
MossGridCommandLine interpret(const std::vector<std::string_view>& arguments) {
    return MossGridCommandLine::interpret(arguments, testing::MossGridFixedBundle("1.1.3", "418"));
}

TEST(MossGridCommandLine, RunsWithTheLinksInOrder) {
    const struct {
        std::vector<std::string_view> arguments;
        std::vector<std::string> links;
    } rows[] = {
        {{}, {}},
        {{link}, {link}},
        {{link, "https://example.fr/"}, {link, "https://example.fr/"}},
        {{"--", link}, {link}},
        // After "--" nothing is an option, not even "--help" or a second "--".
        {{"--", "--help", "--", "-x"}, {"--help", "--", "-x"}},
    };
    // Every row must run with status 0 and no output. The links must stay in the order given, and
    // the first "--" must be dropped.
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = interpret(row.arguments);
        EXPECT_EQ(result.action, Action::run);
        EXPECT_EQ(result.links, row.links);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "");
    }
}

TEST(MossGridCommandLine, HelpAndVersionAnswerAndExitWithoutRunning) {
    const struct {
        std::vector<std::string_view> arguments;
        std::string output;
    } rows[] = {
        {{"--version"}, "MossGrid 1.1.3 (418)\n"},
        {{link, "--version", "--help"}, "MossGrid 1.1.3 (418)\n"},
        {{"--help"}, MossGridCommandLine::helpText()},
        {{"-h", "--version"}, MossGridCommandLine::helpText()},
    };
    // A link before the option does not stop the answer. With {link, "--version", "--help"} only
    // the version line is printed, because "--version" comes first.
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = interpret(row.arguments);
        EXPECT_EQ(result.action, Action::exit);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.standardOutput, row.output);
        EXPECT_EQ(result.standardError, "");
    }
}

TEST(MossGridCommandLine, HelpListsEveryOptionInFrench) {
    const std::string help = MossGridCommandLine::helpText();
    for (const std::string_view expected : {"Utilisation : mossgrid", "Options :", "-h, --help", "--version",
                                            "affiche cette aide et quitte", "mossgrid://demande/"}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(help.find(expected), std::string::npos);
    }
}

// With no build number the line ends in "(sans build)". With no short version it says
// "développement" instead of a number.
TEST(MossGridCommandLine, VersionFallsBackLikeTheJournal) {
    EXPECT_EQ(MossGridCommandLine::versionLine(testing::MossGridFixedBundle("1.1.3")), "MossGrid 1.1.3 (sans build)");
    EXPECT_EQ(MossGridCommandLine::versionLine(testing::MossGridFixedBundle(std::nullopt)),
              "MossGrid développement (sans build)");
}

TEST(MossGridCommandLine, UnknownOptionsFailWithOneLineAndStatusTwo) {
    // Arguments that only look like known options are unknown too: "--help=1" with a value,
    // "--Version" with a capital, the combined "-hx", and a lone "-".
    const std::vector<std::vector<std::string_view>> rows = {
        {"--verbose"}, {"-x"}, {"-"}, {"--help=1"}, {"--Version"}, {link, "--nope"}, {"-hx"},
    };
    for (const auto& arguments : rows) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = interpret(arguments);
        EXPECT_EQ(result.action, Action::exit);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.standardOutput, "");
        // The offending argument is the last one in each row, so a link placed before it does not
        // change the message.
        const std::string unknown(arguments.back());
        EXPECT_EQ(result.standardError,
                  "mossgrid : option inconnue « " + unknown + " » ; « mossgrid --help » liste les options.\n");
    }
}

} // namespace
} // namespace mossgrid
