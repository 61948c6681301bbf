#pragma once

#include "support/MossGridGtk.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mossgrid {

// The page's own requests for a dialog: alerts, confirmations, the leave-page question, the
// file chooser and its print calls. Dialogs are modal on the window that shows the page; with no
// such window they answer as cancelled.
//
// Shared, because an alert can outlive the window that opened it: its answer finds the part
// through a weak reference and only counts while the part is there.
class MossGridPageDialogs : public std::enable_shared_from_this<MossGridPageDialogs> {
public:
    static constexpr int firstButtonResponse = 1000;
    static constexpr int secondButtonResponse = 1001;

    // `presentingWindow` finds the window that dialogs are modal on, or null.
    static std::shared_ptr<MossGridPageDialogs> create(std::function<GtkWindow*()> presentingWindow);
    MossGridPageDialogs(const MossGridPageDialogs&) = delete;
    MossGridPageDialogs& operator=(const MossGridPageDialogs&) = delete;

    // From now on, the requests of this web view's pages come here.
    void answerRequestsOf(WebKitWebView* view);

    void showJavaScriptAlert(const std::string& message, const char* confirmButton,
                             std::function<void(bool firstButtonChosen)> completion);
    // How many times the user chose to stay on a page that asked before being left.
    int leavePageRefusals() const { return leavePageRefusals_; }
    // Whether the page's leave-page question is on screen, waiting for the user.
    bool isAskingToLeavePage() const { return openLeavePageQuestions_ > 0; }

private:
    explicit MossGridPageDialogs(std::function<GtkWindow*()> presentingWindow);
    bool runScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog);
    // The page's leave-page handler asks whether to leave it: "Rester sur la page" or "Quitter".
    bool askToLeavePage(WebKitScriptDialog* dialog);
    bool runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request);

    std::function<GtkWindow*()> presentingWindow_;
    std::vector<MossGridSignalConnection> requests_;
    int leavePageRefusals_ = 0;
    int openLeavePageQuestions_ = 0;
};

} // namespace mossgrid
