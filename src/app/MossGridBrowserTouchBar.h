#pragma once

#include "touchbar/MossGridTouchBar.h"

#include <memory>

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
// Shows or hides the strip in every browser window and remembers the choice.
void setShown(bool shown);
// The file the choice is kept in.
std::string filePath();
} // namespace MossGridTouchBarPreference

} // namespace mossgrid
