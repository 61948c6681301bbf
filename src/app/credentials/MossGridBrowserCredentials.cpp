// The browser controller's part of the credentials bridge: installing it in the web view's
// configuration, and forgetting every remembered account from the menu.

#include "browser/MossGridBrowserController.h"

#include "shell/MossGridAlert.h"

#include "credentials/MossGridCredentialStore.h"
#include "credentials/MossGridCredentialsBridge.h"
#include "support/MossGridBundle.h"

namespace mossgrid {
namespace {

constexpr const char* forgetFailureTitle = "Identifiants conservés";
constexpr const char* forgetFailureText = "Le trousseau de clés n’a pas permis l’oubli des identifiants. Réessayez.";

} // namespace

void MossGridBrowserController::configureCredentialsBridge(MossGridWebViewConfiguration& configuration) {
    MossGridCredentialsBridge::configure(configuration, MossGridCredentialStore::shared(), MossGridBundle::main());
}

void MossGridBrowserController::forgetSavedCredentials() {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    MossGridCredentialsBridge::forgetSavedCredentials(MossGridCredentialStore::shared(), webView_, [weakSelf] {
        if (auto self = weakSelf.lock()) self->showForgetFailureAlert();
    });
}

void MossGridBrowserController::showForgetFailureAlert() {
    // Without a window there is nobody to tell: the accounts simply stay.
    GtkRoot* root = view_ ? gtk_widget_get_root(view_.get()) : nullptr;
    if (!root || !GTK_IS_WINDOW(root)) return;
    showAlert(GTK_WINDOW(root), {GTK_MESSAGE_WARNING,
                                 forgetFailureTitle,
                                 forgetFailureText,
                                 {{okButtonLabel(), GTK_RESPONSE_OK}},
                                 GTK_RESPONSE_OK});
}

} // namespace mossgrid
