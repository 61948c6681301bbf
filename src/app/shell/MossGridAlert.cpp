/*
 * Builds modal message dialogs and turns their two ways of ending, a response or the window's
 * destruction, into a single call of the caller's answer. buildAlert makes the window from the
 * content. showAlert adds two handlers that share the pending answer. Whichever handler runs first
 * takes the answer out, so the other finds nothing to call.
 */
#include "shell/MossGridAlert.h"

#include "support/MossGridGtk.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace mossgrid {

// Taken from GTK's own translation domain, so the label matches the toolkit's buttons in the
// user's language.
const char* okButtonLabel() { return g_dgettext("gtk40", "_OK"); }

GtkWidget* buildAlert(GtkWindow* parent, const MossGridAlertContent& content) {
    // DESTROY_WITH_PARENT makes the alert go with its parent; the destroy handler in showAlert
    // then reports `unanswered`.
    GtkWidget* alert = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              content.kind, GTK_BUTTONS_NONE, "%s", content.title.c_str());
    if (!content.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", content.detail.c_str());
    for (const auto& button : content.buttons)
        gtk_dialog_add_button(GTK_DIALOG(alert), button.label, button.response);
    if (content.defaultResponse) gtk_dialog_set_default_response(GTK_DIALOG(alert), *content.defaultResponse);
    return alert;
}

void showAlert(GtkWindow* parent, MossGridAlertContent content, std::function<void(int response)> answered,
               int unanswered) {
    GtkWidget* alert = buildAlert(parent, content);

    // Shared by the two ways the alert can go; whichever comes first takes the answer.
    auto pending = std::make_shared<std::function<void(int)>>(std::move(answered));
    // The responses of the offered buttons. Any other response, such as GTK_RESPONSE_DELETE_EVENT
    // from Escape, is reported as `unanswered`.
    std::vector<int> offered;
    for (const auto& button : content.buttons)
        offered.push_back(button.response);
    connectSignalForInstanceLifetime(alert, "response", [pending, offered, unanswered](GtkDialog* shown, int response) {
        // The handler goes with the dialog: what it still needs is taken first.
        auto answer = std::exchange(*pending, nullptr);
        const bool chosen = std::find(offered.begin(), offered.end(), response) != offered.end();
        const int given = chosen ? response : unanswered;
        // Destroyed before the answer runs, so the answer may open another alert. The destroy
        // handler that follows finds the answer already taken.
        gtk_window_destroy(GTK_WINDOW(shown));
        if (answer) answer(given);
    });
    connectSignalForInstanceLifetime(alert, "destroy", [pending, unanswered](GtkWidget*) {
        // Calls the answer only when no response came first, for example when the parent window
        // took the alert down with it.
        if (auto answer = std::exchange(*pending, nullptr)) answer(unanswered);
    });
    gtk_window_present(GTK_WINDOW(alert));
}

} // namespace mossgrid
