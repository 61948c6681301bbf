/*
 * Lets tests build a MossGridBundle from chosen values. Both versions come back exactly as given,
 * and resourceText looks the name up in a map, answering nothing when the key is missing.
 */
#pragma once

#include "support/MossGridBundle.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace mossgrid::testing {

// A bundle whose versions and resources the test chooses.
class MossGridFixedBundle final : public MossGridBundle {
public:
    // Only the short version must be given. The build version defaults to absent and the resources
    // to an empty map.
    explicit MossGridFixedBundle(std::optional<std::string> shortVersion,
                                 std::optional<std::string> buildVersion = std::nullopt,
                                 std::map<std::string, std::string> resources = {})
        : shortVersion_(std::move(shortVersion)), buildVersion_(std::move(buildVersion)),
          resources_(std::move(resources)) {}

    std::optional<std::string> shortVersion() const override { return shortVersion_; }
    std::optional<std::string> buildVersion() const override { return buildVersion_; }
    // Resources are named "name.extension".
    std::optional<std::string> resourceText(std::string_view name, std::string_view extension) const override {
        // For example, resourceText("mossgrid-sum", "js") looks up the key "mossgrid-sum.js".
        const auto found = resources_.find(std::string(name) + "." + std::string(extension));
        return found == resources_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    std::optional<std::string> shortVersion_;
    std::optional<std::string> buildVersion_;
    std::map<std::string, std::string> resources_;
};

} // namespace mossgrid::testing
