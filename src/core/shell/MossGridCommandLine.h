#pragma once

#include "support/MossGridBundle.h"

#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// What a start of the executable does with its arguments: run the application on the links
// it was given, or answer on the terminal and end without touching the session bus.
struct MossGridCommandLine {
    enum class Action { run, exit };

    Action action = Action::run;
    // Links to hand to the application, in order, without the "--" that may precede them.
    std::vector<std::string> links;
    // Texts for the terminal when the action is exit.
    std::string standardOutput;
    std::string standardError;
    int exitStatus = 0;

    // Exit status of a start with an option it does not know, as command-line tools use.
    static constexpr int usageErrorStatus = 2;

    // `arguments` excludes the program name. Options come before the links: "--help" or "-h",
    // "--version"; "--" ends the options, so a link can never be read as one.
    static MossGridCommandLine interpret(const std::vector<std::string_view>& arguments, const MossGridBundle& bundle);

    // The version line: "MossGrid 1.1.3 (418)", with the journal's fallbacks for a build
    // without versions.
    static std::string versionLine(const MossGridBundle& bundle);
    static std::string helpText();
};

} // namespace mossgrid
