#pragma once

#include "support/MossGridGtk.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// The menu bar and the application's actions ("app.*") with their shortcuts. The items that act
// on the focused widget are handled here; every other item calls the handler given for its action.
class MossGridMenuBar {
public:
    using Handlers = std::map<std::string, std::function<void()>, std::less<>>;

    MossGridMenuBar(GtkApplication* application, Handlers handlers);
    ~MossGridMenuBar();
    MossGridMenuBar(const MossGridMenuBar&) = delete;
    MossGridMenuBar& operator=(const MossGridMenuBar&) = delete;

    // The items that act on the main window's browser work only while it exists.
    void setMainBrowserAvailable(bool available);
    // The updates item is enabled as the updates controller says; disabled until told.
    void setUpdateCheckEnabled(bool enabled);
    // Shows a check item on or off.
    void setChecked(std::string_view name, bool checked);
    // Shows the menu bar in the window when it shows the service. Editing keys typed in the
    // window go to its page or text field first, as they would without a menu; the editing
    // items act on the widget that last had the focus in it.
    void watchWindow(GtkWindow* window);

    GMenuModel* model() const { return G_MENU_MODEL(model_.get()); }

    // The about box, modal on the given window when there is one.
    static void showAbout(GtkWindow* parent);

private:
    void addAction(std::string_view name, bool checkable);
    void activate(std::string_view name);
    void edit(std::string_view name);

    GtkApplication* application_;
    Handlers handlers_;
    bool mainBrowserAvailable_ = false;
    bool updateCheckEnabled_ = false;
    MossGridObject<GMenu> model_;
    std::vector<MossGridObject<GSimpleAction>> actions_;
    std::vector<MossGridSignalConnection> connections_;
};

} // namespace mossgrid
