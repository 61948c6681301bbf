/*
 * Implements the control strip's logic. The page script posts JSON lists on a message channel. The
 * handler accepts them only from the service's main frame and hands them to the controller.
 * receiveTouchBarContext validates each list into the window's state, and layout turns that state
 * into items. Taps run scripts in the web view. MossGridTouchBarStates keeps one state per live
 * controller.
 */
#include "touchbar/MossGridTouchBar.h"

#include "browser/MossGridNavigationPolicy.h"
#include "support/MossGridPageScript.h"
#include "support/MossGridServiceOrigin.h"

#include <glib.h>

#include <algorithm>
#include <limits>

namespace mossgrid {
namespace {

using Json = nlohmann::json;

// Only JSON integers count. Floats, strings and unsigned values above the int64_t maximum give no
// id.
std::optional<std::int64_t> integerId(const Json& entry) {
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_number_integer()) return std::nullopt;
    if (id->is_number_unsigned()) {
        const auto value = id->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(value);
    }
    return id->get<std::int64_t>();
}

std::optional<MossGridTouchBarAction> validatedAction(const Json& entry) {
    if (entry.empty()) return std::nullopt;
    const auto id = integerId(entry);
    const auto label = entry.find("label");
    if (!id || label == entry.end() || !label->is_string()) return std::nullopt;
    auto text = label->get<std::string>();
    // An empty label would draw a blank button, so the entry is dropped like a malformed one.
    if (text.empty()) return std::nullopt;
    return MossGridTouchBarAction{*id, std::move(text)};
}

// What two lists are compared by: each action's id and label, as "id:label".
std::vector<std::string> signature(const std::vector<MossGridTouchBarAction>& actions) {
    std::vector<std::string> keys;
    keys.reserve(actions.size());
    for (const auto& action : actions)
        keys.push_back(std::to_string(action.id) + ":" + action.label);
    return keys;
}

// Only a JSON true counts. An error, a non-boolean or false makes changeView ring the bell.
bool isTrue(const MossGridResult<Json>& result) {
    return result.ok() && result.value().is_boolean() && result.value().get<bool>();
}

} // namespace

MossGridTouchBarStates& MossGridTouchBarStates::shared() {
    static MossGridTouchBarStates states;
    return states;
}

std::shared_ptr<MossGridTouchBarState> MossGridTouchBarStates::stateFor(const std::shared_ptr<const void>& controller) {
    // Dead controllers are pruned on every lookup, so the map does not keep their states.
    dropExpired();
    // owner_less keys the entry by the controller's ownership, so a later call for the same
    // controller finds the same state. operator[] inserts an empty pointer, which is filled just
    // below.
    auto& state = states_[std::weak_ptr<const void>(controller)];
    if (!state) state = std::make_shared<MossGridTouchBarState>();
    return state;
}

std::size_t MossGridTouchBarStates::size() {
    dropExpired();
    return states_.size();
}

void MossGridTouchBarStates::dropExpired() {
    std::erase_if(states_, [](const auto& entry) { return entry.first.expired(); });
}

namespace MossGridTouchBar {

bool acceptsSender(const MossGridFrameInfo& frame) {
    // Both conditions must hold: a subframe of the service, or a main frame of another origin, is
    // refused.
    return frame.isMainFrame &&
           MossGridServiceOrigin::matches(frame.securityOrigin.facts(), MossGridServiceOrigin::Reach::serviceFamily,
                                          MossGridNavigationPolicy::serviceHost());
}

std::vector<MossGridTouchBarAction> validatedActions(const Json& body) {
    if (!body.is_array()) return {};
    // A single non-object entry empties the whole list: [{"id":0,"label":"OK"}, 3] yields no
    // actions.
    if (!std::all_of(body.begin(), body.end(), [](const Json& entry) { return entry.is_object(); })) return {};
    std::vector<MossGridTouchBarAction> actions;
    // Only the first five entries are examined. With seven entries and the second one invalid, the
    // result holds four actions, not five.
    const std::size_t examined = std::min(body.size(), maximumActions);
    for (std::size_t index = 0; index < examined; ++index)
        if (auto action = validatedAction(body[index])) actions.push_back(std::move(*action));
    return actions;
}

bool receiveTouchBarContext(MossGridTouchBarState& state, const Json& body) {
    auto actions = validatedActions(body);
    // An equal list keeps showsMore as the user left it. A new list, including an empty one,
    // resets it so the centre shows the new actions or falls back to the views.
    if (signature(actions) == signature(state.actions)) return false;
    state.actions = std::move(actions);
    state.showsMore = false;
    return true;
}

MossGridTouchBarLayout layout(const MossGridTouchBarState& state) {
    MossGridTouchBarLayout result;
    result.customizationIdentifier = MossGridTouchBarItem::customization;
    result.moreIsOn = state.showsMore;
    // With two actions and showsMore false, the centre is the context row with two labels. Once
    // showsMore is true, the centre is the views row with secondViews even though actions are
    // stored.
    const bool showsContext = !state.actions.empty() && !state.showsMore;
    result.principalItem = showsContext ? MossGridTouchBarItem::context : MossGridTouchBarItem::views;
    result.defaultItems = {MossGridTouchBarItem::refresh, MossGridTouchBarItem::smallSpace, result.principalItem,
                           MossGridTouchBarItem::smallSpace, MossGridTouchBarItem::more};
    if (showsContext) {
        for (const auto& action : state.actions)
            result.contextLabels.push_back(action.label);
    } else {
        result.views = state.showsMore ? secondViews : firstViews;
    }
    return result;
}

// Any tag other than secondViews' tag falls back to the first set.
const MossGridTouchBarViewSet& viewSetForTag(int tag) { return tag == secondViews.tag ? secondViews : firstViews; }

std::optional<std::string> viewScript(const MossGridBundle& bundle, std::string_view viewName) {
    // The view name is passed in a one-element JSON array as the script's arguments.
    return MossGridPageScript::call(bundle, viewScriptResourceName, Json::array({viewName}));
}

std::string activateScript(std::int64_t id) {
    // The optional call makes this evaluate to undefined instead of throwing when the page script
    // is not loaded.
    return "window.__mossGridMacTouchBar?.activate(" + std::to_string(id) + ")";
}

void activateContext(const MossGridTouchBarState& state, int segment, MossGridWebView& webView) {
    // The segment comes from the drawn strip and may be stale after the actions changed.
    if (segment < 0 || std::size_t(segment) >= state.actions.size()) return;
    webView.evaluateJavaScript(activateScript(state.actions[std::size_t(segment)].id));
}

void changeView(int tag, int segment, MossGridWebView& webView, const MossGridBundle& bundle,
                std::function<void()> bell) {
    const auto& views = viewSetForTag(tag);
    if (segment < 0 || std::size_t(segment) >= views.viewNames.size()) return;
    const auto script = viewScript(bundle, views.viewNames[std::size_t(segment)]);
    if (!script) {
        g_warning("The control strip's views script is missing; a views tap cannot click the page's link");
        if (bell) bell();
        return;
    }
    // The bell is moved into the completion so it can ring once the page has answered whether the
    // link was clicked.
    webView.evaluateJavaScript(*script, [bell = std::move(bell)](const MossGridResult<Json>& result) {
        if (!isTrue(result) && bell) bell();
    });
}

void configure(MossGridWebViewConfiguration& configuration, std::weak_ptr<MossGridTouchBarController> controller,
               const MossGridBundle& bundle) {
    // The lambda holds the handler by shared pointer, so the handler lives as long as the channel
    // registration.
    auto handler = std::make_shared<MossGridTouchBarMessageHandler>(std::move(controller));
    configuration.addScriptMessageHandler(
        std::string(channelName), [handler](const MossGridScriptMessage& message) { handler->didReceive(message); });
    // The channel is registered even when the script is missing; it then never receives lists, and
    // the strip keeps its views.
    const auto script = bundle.resourceText(scriptResourceName, scriptResourceExtension);
    if (!script) {
        // The strip then shows the views only.
        g_warning("The control strip's page script is missing; dialogs will not offer their buttons");
        return;
    }
    configuration.addUserScript(
        {*script, MossGridUserScriptInjectionTime::atDocumentEnd, MossGridUserScriptFrames::mainFrameOnly});
}

} // namespace MossGridTouchBar

MossGridTouchBarMessageHandler::MossGridTouchBarMessageHandler(std::weak_ptr<MossGridTouchBarController> controller)
    : controller_(std::move(controller)) {}

void MossGridTouchBarMessageHandler::didReceive(const MossGridScriptMessage& message) {
    // The sender is checked before the controller is locked, so refused frames never reach the
    // controller.
    if (!MossGridTouchBar::acceptsSender(message.frameInfo)) return;
    if (auto controller = controller_.lock()) controller->receiveTouchBarContext(message.body);
}

} // namespace mossgrid
