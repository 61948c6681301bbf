#pragma once

#include "support/MossGridError.h"

#include <glib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mossgrid {

// Starting the new version of the application and tidying up after it.
namespace updateRelaunch {

// Set in the new process's environment: it was started by an update.
inline constexpr const char* relaunchVariable = "MOSSGRID_UPDATE_RELAUNCH";
inline constexpr double previousInstanceTimeoutSeconds = 30.0;

// Beside a portable folder: where the new version is unpacked, and where the old one goes.
std::filesystem::path stagingFolder(const std::filesystem::path& root);
std::filesystem::path previousFolder(const std::filesystem::path& root);

// The arguments this process was started with (after the program name), kept by main().
void rememberArguments(int argc, char** argv);
const std::vector<std::string>& rememberedArguments();

// Starts the executable with the arguments, marked as a relaunch. The child is reaped when it
// ends while this process still runs.
MossGridResult<GPid> launch(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Runs first in a process started by launch(): waits until the instance it replaces has left
// the session bus (so that this one becomes the application instead of handing over to it),
// then removes the previous portable folder. Does nothing in any other process.
void finishAtStartup(const char* applicationId);

} // namespace updateRelaunch
} // namespace mossgrid
