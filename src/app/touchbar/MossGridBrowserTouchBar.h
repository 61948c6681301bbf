#pragma once

#include "support/MossGridGtk.h"
#include "support/MossGridSettingsFile.h"
#include "touchbar/MossGridTouchBar.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mossgrid {

// The control strip of one browser window: takes the page's lists into the window's strip state
// and draws the strip (a GtkActionBar at the bottom of the page area) from it, rebuilt whenever
// the state changes. Hidden or shown with the preference; the state follows the page either way.
class MossGridBrowserTouchBar final : public MossGridTouchBarController,
                                      public std::enable_shared_from_this<MossGridBrowserTouchBar> {
public:
    // `reload` is what the strip's reload button does: the window's own reload.
    explicit MossGridBrowserTouchBar(std::function<void()> reload);
    MossGridBrowserTouchBar(const MossGridBrowserTouchBar&) = delete;
    MossGridBrowserTouchBar& operator=(const MossGridBrowserTouchBar&) = delete;

    // Registers the strip's channel and page script, before the web view exists.
    void configureChannel(MossGridWebViewConfiguration& configuration);
    // Appends the strip to the page area and follows the preference from now on. Taps act on
    // that web view's page.
    void install(GtkBox* pageArea, std::weak_ptr<MossGridWebView> webView);

    void receiveTouchBarContext(const nlohmann::json& body) override;

    void show(bool shown);
    bool isShown() const;
    // The strip as last built, or null before it is installed.
    GtkWidget* strip() const { return strip_.get(); }
    // Rings when a views tap finds no link to click; unset, the desktop's bell rings.
    void setBell(std::function<void()> bell) { bell_ = std::move(bell); }
    // Told after every rebuild of the strip (tests wait on it).
    void onRebuilt(std::function<void()> rebuilt) { rebuilt_ = std::move(rebuilt); }

private:
    std::shared_ptr<MossGridTouchBarState> state();
    void rebuild();
    GtkWidget* makeItem(std::string_view identifier, const MossGridTouchBarLayout& layout);
    void activateContext(int segment);
    void toggleViews(bool on);
    void changeView(int tag, int segment);
    void ringBell();

    std::function<void()> reload_;
    std::weak_ptr<MossGridWebView> webView_;
    MossGridObject<GtkWidget> holder_;
    MossGridObject<GtkWidget> strip_;
    MossGridSettingsSubscription preferenceFollowed_;
    std::function<void()> bell_;
    std::function<void()> rebuilt_;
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
