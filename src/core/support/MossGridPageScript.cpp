/*
 * Builds the source text of a call to a bundle's page script, with each argument written as JSON.
 * For arguments [1, "a"] the result is "(<script>)(1, "a")", and an empty array gives
 * "(<script>)()".
 */
#include "support/MossGridPageScript.h"

namespace mossgrid::MossGridPageScript {

std::optional<std::string> call(const MossGridBundle& bundle, std::string_view name, const nlohmann::json& arguments) {
    if (!arguments.is_array()) return std::nullopt;
    const auto function = bundle.resourceText(name, "js");
    if (!function) return std::nullopt;
    std::string source = "(" + *function + ")(";
    try {
        bool first = true;
        for (const auto& argument : arguments) {
            if (!first) source += ", ";
            first = false;
            // dump throws a JSON exception, for instance on a string that is not valid UTF-8, and
            // the whole call is then absent.
            source += argument.dump();
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    source += ")";
    return source;
}

} // namespace mossgrid::MossGridPageScript
