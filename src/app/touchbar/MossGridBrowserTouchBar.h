#pragma once

#include "support/MossGridSettingsFile.h"
#include "touchbar/MossGridTouchBar.h"

#include <functional>
#include <memory>
#include <string>

namespace mossgrid {

class MossGridBrowserController;

// Takes the page's lists for one browser controller into its strip state and rebuilds the strip
// when they change. Holds the controller weakly.
class MossGridBrowserTouchBar final : public MossGridTouchBarController {
public:
    explicit MossGridBrowserTouchBar(std::weak_ptr<MossGridBrowserController> controller);

    void receiveTouchBarContext(const nlohmann::json& body) override;

private:
    std::weak_ptr<MossGridBrowserController> controller_;
};

// Whether the strips are shown, remembered across runs in the user's configuration folder.
namespace MossGridTouchBarPreference {
bool shown();
// Shows or hides the strip in every browser window that observes the choice, and remembers it.
void setShown(bool shown);
// Told of each change of the choice while the subscription lives.
[[nodiscard]] MossGridSettingsSubscription observe(std::function<void(bool shown)> observer);
// "$XDG_CONFIG_HOME/mossgrid/strip.ini".
std::string filePath();
// Reads the file again, as the next run would; the observers stay.
void reloadForTesting();
} // namespace MossGridTouchBarPreference

} // namespace mossgrid
