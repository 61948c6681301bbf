#pragma once

#include "engine/MossGridEngine.h"
#include "support/MossGridBundle.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The control strip: the buttons of the page's open dialog, or the service's main views, offered
// as native buttons at the bottom of each browser window. This is the strip's whole behaviour
// without a toolkit: what the page may post, the state of each window, which items the strip
// shows and the scripts its taps run. The toolkit layer only draws the layout.
namespace mossgrid {

// One button of the page's open dialog, as the page described it.
struct MossGridTouchBarAction {
    // The page's number for the button: its position in the page's list.
    std::int64_t id = 0;
    // Never empty.
    std::string label;

    bool operator==(const MossGridTouchBarAction&) const = default;
};

// The strip of one browser window.
struct MossGridTouchBarState {
    // At most five, in the page's order.
    std::vector<MossGridTouchBarAction> actions;
    // The user switched the strip to the second set of views.
    bool showsMore = false;
};

// One state per browser controller, created on first use. Controllers are held weakly: a state
// ends with its controller. Main thread only.
class MossGridTouchBarStates {
public:
    static MossGridTouchBarStates& shared();

    // The controller's state, created with its initial values when there is none yet.
    std::shared_ptr<MossGridTouchBarState> stateFor(const std::shared_ptr<const void>& controller);
    // The live entries; expired ones are dropped first.
    std::size_t size();

private:
    void dropExpired();

    std::map<std::weak_ptr<const void>, std::shared_ptr<MossGridTouchBarState>,
             std::owner_less<std::weak_ptr<const void>>>
        states_;
};

// The identifiers of the strip's items.
namespace MossGridTouchBarItem {
inline constexpr std::string_view customization = "fr.mossgrid.mac.touchbar";
inline constexpr std::string_view refresh = "fr.mossgrid.mac.touchbar.refresh";
inline constexpr std::string_view views = "fr.mossgrid.mac.touchbar.views";
inline constexpr std::string_view more = "fr.mossgrid.mac.touchbar.more";
inline constexpr std::string_view context = "fr.mossgrid.mac.touchbar.context";
// A small gap between two items.
inline constexpr std::string_view smallSpace = "NSTouchBarItemIdentifierFixedSpaceSmall";
} // namespace MossGridTouchBarItem

// One set of the service's main views: the labels shown and the view each one opens.
struct MossGridTouchBarViewSet {
    // The tag of the views row that shows this set.
    int tag = 0;
    std::array<std::string_view, 4> labels;
    std::array<std::string_view, 4> viewNames;
};

// What the strip shows for a state. The strip is rebuilt from this whenever it changes.
struct MossGridTouchBarLayout {
    std::string_view customizationIdentifier;
    // In order: reload, small space, the centre item, small space, more.
    std::vector<std::string_view> defaultItems;
    // The centre item: the views or the context actions.
    std::string_view principalItem;
    // The views set drawn when the centre is the views row; absent otherwise.
    std::optional<MossGridTouchBarViewSet> views;
    // The labels of the context actions when the centre is the context row; empty otherwise.
    std::vector<std::string> contextLabels;
    // The more-tabs toggle's state.
    bool moreIsOn = false;
};

namespace MossGridTouchBar {

inline constexpr std::string_view channelName = "mossGridTouchBar";
inline constexpr std::string_view scriptResourceName = "mossgrid-touchbar";
inline constexpr std::string_view scriptResourceExtension = "js";
inline constexpr std::string_view viewScriptResourceName = "mossgrid-touchbar-view";
inline constexpr std::size_t maximumActions = 5;

inline constexpr std::string_view refreshTitle = "Actualiser";
inline constexpr std::string_view refreshLabel = "Actualiser";
inline constexpr std::string_view viewsLabel = "Onglets MossGrid";
inline constexpr std::string_view moreLabel = "Plus d’onglets";
inline constexpr std::string_view contextLabel = "Actions contextuelles";

inline constexpr MossGridTouchBarViewSet firstViews{
    0, {"Véhicules", "Clients", "Agenda", "Notes"}, {"vehicles", "prospects", "agenda", "notes"}};
inline constexpr MossGridTouchBarViewSet secondViews{
    1, {"Historique", "Archives", "Transfert", "Réglages"}, {"history", "archives", "transfers", "settings"}};

// Only the main frame of an https page of the service host or a subdomain may fill the strip:
// a frame's labels could otherwise name buttons other than the ones a tap clicks.
bool acceptsSender(const MossGridFrameInfo& frame);

// The actions of a posted list. A body that is not a list of objects counts as an empty list;
// of the first five entries, those without an integer id or a non-empty string label are dropped.
std::vector<MossGridTouchBarAction> validatedActions(const nlohmann::json& body);

// Stores the posted list when it differs from the stored one, which brings the actions back to
// the centre. Returns whether it changed, in which case the strip is to be rebuilt.
bool receiveTouchBarContext(MossGridTouchBarState& state, const nlohmann::json& body);

MossGridTouchBarLayout layout(const MossGridTouchBarState& state);

// The views set of a views row's tag.
const MossGridTouchBarViewSet& viewSetForTag(int tag);

// Clicks the page's navigation link of a view; its value is true when it clicked. Absent when
// the bundle has no views script.
std::optional<std::string> viewScript(const MossGridBundle& bundle, std::string_view viewName);
// Asks the page to click its button with that id.
std::string activateScript(std::int64_t id);

// A tap on the context row's segment: asks the page to click that action's button. A segment
// that no longer matches a stored action does nothing.
void activateContext(const MossGridTouchBarState& state, int segment, MossGridWebView& webView);

// A tap on the views row's segment: clicks the view's link in the page. The bell rings when the
// link is missing or hidden, or the script fails or is missing. A segment outside the four does
// nothing.
void changeView(int tag, int segment, MossGridWebView& webView, const MossGridBundle& bundle,
                std::function<void()> bell);

} // namespace MossGridTouchBar

// What the strip's channel asks of the browser controller that owns it.
class MossGridTouchBarController {
public:
    virtual ~MossGridTouchBarController() = default;

    // Main thread: a list the page posted, from a sender that may post.
    virtual void receiveTouchBarContext(const nlohmann::json& body) = 0;
};

// Receives the page's lists. Holds its controller weakly: when it is gone, messages are ignored.
class MossGridTouchBarMessageHandler {
public:
    explicit MossGridTouchBarMessageHandler(std::weak_ptr<MossGridTouchBarController> controller);

    void didReceive(const MossGridScriptMessage& message);

private:
    std::weak_ptr<MossGridTouchBarController> controller_;
};

namespace MossGridTouchBar {

// Registers the channel, then the page script at document end in the main frame.
void configure(MossGridWebViewConfiguration& configuration, std::weak_ptr<MossGridTouchBarController> controller,
               const MossGridBundle& bundle);

} // namespace MossGridTouchBar
} // namespace mossgrid
