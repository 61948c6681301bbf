// The browser controller's part of the credentials bridge: installing it in the web view's
// configuration, and forgetting every remembered account from the menu.

#include "MossGridBrowserController.h"

#include "credentials/MossGridCredentialStore.h"
#include "credentials/MossGridCredentialsBridge.h"
#include "support/MossGridBundle.h"

namespace mossgrid {
namespace {

constexpr const char* forgetFailureTitle = "Identifiants conservés";
constexpr const char* forgetFailureText = "Le trousseau de clés n’a pas permis l’oubli des identifiants. Réessayez.";

void closeDialog(GtkDialog* dialog, int, gpointer) noexcept { gtk_window_destroy(GTK_WINDOW(dialog)); }

} // namespace

void MossGridBrowserController::configureCredentialsBridge(MossGridWebViewConfiguration& configuration) {
    MossGridCredentialsBridge::configure(configuration, MossGridCredentialStore::shared(), MossGridBundle::main());
}

void MossGridBrowserController::forgetSavedCredentials() {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    MossGridCredentialsBridge::forgetSavedCredentials(MossGridCredentialStore::shared(), webView, [weakSelf] {
        if (auto self = weakSelf.lock()) self->showForgetFailureAlert();
    });
}

void MossGridBrowserController::showForgetFailureAlert() {
    // Without a window there is nobody to tell: the accounts simply stay.
    GtkRoot* root = view_ ? gtk_widget_get_root(view_.get()) : nullptr;
    if (!root || !GTK_IS_WINDOW(root)) return;
    GtkWidget* alert =
        gtk_message_dialog_new(GTK_WINDOW(root), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", forgetFailureTitle);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", forgetFailureText);
    gtk_dialog_set_default_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    // The window owns the alert until it is answered.
    g_signal_connect(alert, "response", G_CALLBACK(closeDialog), nullptr);
    gtk_window_present(GTK_WINDOW(alert));
}

} // namespace mossgrid
