#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// What the application knows about itself: its versions and its page scripts. Reached
// through this interface so that a missing version or a missing script can be tested.
class MossGridBundle {
public:
    virtual ~MossGridBundle() = default;

    // The short version ("1.1.3"), absent when the build has none.
    virtual std::optional<std::string> shortVersion() const = 0;
    // The build number, absent when the build has none.
    virtual std::optional<std::string> buildVersion() const = 0;
    // The text of a page script such as "mossgrid-diagnostics" with extension "js", absent
    // when there is no such resource or it is not UTF-8 text.
    virtual std::optional<std::string> resourceText(std::string_view name, std::string_view extension) const = 0;

    // The application's own bundle: versions fixed at configuration, scripts compiled in.
    static const MossGridBundle& main();
};

} // namespace mossgrid
