#pragma once

#include <string_view>

namespace mossgrid {

// Marks of the start-up, for the start-up benchmark: with MOSSGRID_REPORT_FIRST_LOAD set in the
// environment, each mark prints one line on standard error,
//   mossgrid: start-up <step> at <microseconds of real time>
// so that the benchmark can tell what each part of the launch costs. Without it, a mark does
// nothing but read a flag.
void markStartup(std::string_view step);

// Whether the marks are printed (the variable is read once).
bool startupIsReported();

} // namespace mossgrid
