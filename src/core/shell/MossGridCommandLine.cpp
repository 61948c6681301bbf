/*
 * Turns the arguments of a start into either a run on the collected links or an exit with texts
 * for the terminal and a status. interpret reads the arguments once, left to right, and leaves
 * through exitWith as soon as an option decides the outcome. versionLine and helpText supply those
 * texts.
 */
#include "shell/MossGridCommandLine.h"

namespace mossgrid {
namespace {

constexpr std::string_view programName = "mossgrid";

// Builds an exit result whose links stay empty, so any link already read before the deciding
// option is dropped.
MossGridCommandLine exitWith(int status, std::string output, std::string error) {
    MossGridCommandLine result;
    result.action = MossGridCommandLine::Action::exit;
    result.exitStatus = status;
    result.standardOutput = std::move(output);
    result.standardError = std::move(error);
    return result;
}

} // namespace

std::string MossGridCommandLine::versionLine(const MossGridBundle& bundle) {
    const auto shortVersion = bundle.shortVersion();
    const auto build = bundle.buildVersion();
    // Each missing part falls back on its own: version "1.1.3" with no build number gives
    // "MossGrid 1.1.3 (sans build)".
    return "MossGrid " + (shortVersion ? *shortVersion : "développement") + " (" + (build ? *build : "sans build") +
           ")";
}

std::string MossGridCommandLine::helpText() {
    return "Utilisation : mossgrid [OPTION…] [LIEN…]\n"
           "\n"
           "Ouvre le service MossGrid dans sa propre fenêtre. Un lien « mossgrid://demande/… » ouvre la\n"
           "demande Pivotmart dans une fenêtre à part, dans l’application déjà ouverte s’il y en a une.\n"
           "\n"
           "Options :\n"
           "  -h, --help     affiche cette aide et quitte\n"
           "  --version      affiche la version et le numéro de build, puis quitte\n"
           "  --             termine les options ; ce qui suit est lu comme des liens\n";
}

MossGridCommandLine MossGridCommandLine::interpret(const std::vector<std::string_view>& arguments,
                                                   const MossGridBundle& bundle) {
    MossGridCommandLine result;
    bool optionsEnded = false;
    for (const std::string_view argument : arguments) {
        // An empty argument counts as a link, and after "--" so does "-h". A lone "-" starts with
        // '-' and is refused as an unknown option.
        if (optionsEnded || !argument.starts_with('-')) {
            result.links.emplace_back(argument);
            continue;
        }
        // Only the first "--" ends the options; a second one is kept as a link.
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // The first help or version option wins, and later arguments are never read, even an
            // unknown option.
            return exitWith(0, helpText(), {});
        } else if (argument == "--version") {
            return exitWith(0, versionLine(bundle) + "\n", {});
        } else {
            return exitWith(usageErrorStatus, {},
                            std::string(programName) + " : option inconnue « " + std::string(argument) +
                                " » ; « mossgrid --help » liste les options.\n");
        }
    }
    // No option ended the start, so the action stays run with status 0.
    return result;
}

} // namespace mossgrid
