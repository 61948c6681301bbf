#include "shell/MossGridApp.h"
#include "updates/MossGridUpdateRelaunch.h"

#include "shell/MossGridCommandLine.h"
#include "support/MossGridBundle.h"
#include "support/MossGridStartupTrace.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    mossgrid::markStartup("main");
    // Options are answered here, before the application exists, so that --help or --version
    // never reaches a running instance and an unknown option never starts one.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto commandLine = mossgrid::MossGridCommandLine::interpret(arguments, mossgrid::MossGridBundle::main());
    if (commandLine.action == mossgrid::MossGridCommandLine::Action::exit) {
        std::fputs(commandLine.standardOutput.c_str(), stdout);
        std::fputs(commandLine.standardError.c_str(), stderr);
        return commandLine.exitStatus;
    }

    // A new version started by an update: it becomes the application once the old one is gone.
    mossgrid::updateRelaunch::rememberArguments(argc, argv);
    mossgrid::updateRelaunch::finishAtStartup(mossgrid::MossGridApp::applicationId);

    // The application sees the links only, behind "--", so none is ever read as an option.
    std::vector<std::string> kept{argv[0], "--"};
    kept.insert(kept.end(), commandLine.links.begin(), commandLine.links.end());
    std::vector<char*> applicationArguments;
    for (auto& argument : kept)
        applicationArguments.push_back(argument.data());
    applicationArguments.push_back(nullptr);

    // The application object lives for the whole process.
    mossgrid::MossGridApp application;
    return application.run(static_cast<int>(kept.size()), applicationArguments.data());
}
