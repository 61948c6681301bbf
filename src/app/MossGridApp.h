#pragma once

#include "MossGridBrowserController.h"
#include "MossGridGtk.h"
#include "MossGridInquiryWindows.h"
#include "support/MossGridUrl.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace mossgrid {

// The application: it builds the main window around one browser controller, loads the
// service's home page, and quits when the last window closes.
class MossGridApp {
public:
    static constexpr const char* applicationId = "fr.mossgrid.MossGrid";
    static constexpr const char* mainWindowAutosaveName = "MossGridMainWindow";
    static constexpr int mainWindowWidth = 1280;
    static constexpr int mainWindowHeight = 820;
    static constexpr int mainWindowMinimumWidth = 820;
    static constexpr int mainWindowMinimumHeight = 560;
    // Forgets every remembered account through the main window's browser ("app." in menus).
    static constexpr const char* forgetSavedCredentialsAction = "forget-saved-credentials";

    // An anonymous instance has no identity on the session bus: tests run several of them in
    // one process, beside a real instance.
    enum class Identity { registered, anonymous };
    explicit MossGridApp(Identity identity = Identity::registered);
    ~MossGridApp();
    MossGridApp(const MossGridApp&) = delete;
    MossGridApp& operator=(const MossGridApp&) = delete;

    // Runs the main loop until the application quits; returns 0 then.
    int run(int argc, char** argv);

    void applicationDidFinishLaunching();
    // Addresses the desktop asks the application to open ("mossgrid" links).
    void applicationOpen(const std::vector<std::string>& addresses);
    // Runs exactly once, when the application is about to end.
    void applicationWillTerminate();

    GtkApplication* application() const { return application_.get(); }

    GtkWindow* window = nullptr;
    std::shared_ptr<MossGridBrowserController> browser;
    // Inquiry addresses that arrived before the main window existed, in arrival order.
    std::vector<MossGridUrl> pendingInquiries;
    // The inquiry windows that may still be on screen, oldest first.
    std::vector<std::unique_ptr<MossGridInquiryWindow>> inquiryWindows;

private:
    void createMainWindow();
    void addForgetSavedCredentialsAction();
    void saveMainWindowFrame();
    void reportFirstLoadWhenAsked();
    void openInquiry(const MossGridUrl& url);
    void tidyInquiryWindows();

    MossGridObject<GtkApplication> application_;
    std::vector<MossGridSignalConnection> connections_;
    bool terminated_ = false;
};

} // namespace mossgrid
