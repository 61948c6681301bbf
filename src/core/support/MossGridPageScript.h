#pragma once

#include "support/MossGridBundle.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid::MossGridPageScript {

// The source that calls a page script with arguments. The script, a "js" resource of the
// bundle, is one function expression, "(function (a, b) { … })", without a closing semicolon;
// the arguments, a JSON array, are written into the call as JSON literals, so that no value can
// close the call and add script of its own. The call's value is the function's. Absent when the
// bundle has no such script or an argument cannot be written as JSON.
std::optional<std::string> call(const MossGridBundle& bundle, std::string_view name, const nlohmann::json& arguments);

} // namespace mossgrid::MossGridPageScript
