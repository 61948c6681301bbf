// The answers to the page's own requests for a dialog: alerts, confirmations, the leave-page
// question, the file chooser and its own print calls.

#include "browser/MossGridPageDialogs.h"

#include "shell/MossGridAlert.h"

#include <utility>

namespace mossgrid {
namespace {

constexpr const char* alertTitle = "MossGrid";
constexpr const char* alertConfirmButton = "OK";
constexpr const char* confirmationConfirmButton = "Confirmer";
constexpr const char* cancelButton = "Annuler";
constexpr const char* leavePageTitle = "Quitter cette page ?";
constexpr const char* leavePageButton = "Quitter";
constexpr const char* stayOnPageButton = "Rester sur la page";

std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    auto files = MossGridObject<GListModel>::adopt(gtk_file_chooser_get_files(chooser));
    if (!files) return paths;
    const guint count = g_list_model_get_n_items(files.get());
    for (guint index = 0; index < count; ++index) {
        auto file = MossGridObject<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), index)));
        // Only files with a local path can be handed to the page.
        if (MossGridChars path(g_file_get_path(file.get())); path) paths.emplace_back(path.get());
    }
    return paths;
}

void answerFileChooser(WebKitFileChooserRequest* request, const std::vector<std::string>& paths) {
    if (paths.empty()) {
        webkit_file_chooser_request_cancel(request);
        return;
    }
    std::vector<const char*> files;
    for (const auto& path : paths)
        files.push_back(path.c_str());
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, files.data());
}

} // namespace

std::shared_ptr<MossGridPageDialogs> MossGridPageDialogs::create(std::function<GtkWindow*()> presentingWindow) {
    return std::shared_ptr<MossGridPageDialogs>(new MossGridPageDialogs(std::move(presentingWindow)));
}

MossGridPageDialogs::MossGridPageDialogs(std::function<GtkWindow*()> presentingWindow)
    : presentingWindow_(std::move(presentingWindow)) {}

void MossGridPageDialogs::answerRequestsOf(WebKitWebView* view) {
    requests_.push_back(connectSignal(view, "script-dialog", weak_from_this(), &MossGridPageDialogs::runScriptDialog));
    // A page's own print call opens nothing, from whichever frame: its dialog would cover the
    // whole page for a frame and freeze the page's script while open. The service prints
    // through its print channel.
    requests_.push_back(connectSignal(view, "print", [](WebKitWebView*, WebKitPrintOperation*) {
        g_debug("Ignored a page's own print call");
        return true;
    }));
    requests_.push_back(
        connectSignal(view, "run-file-chooser", weak_from_this(), &MossGridPageDialogs::runFileChooser));
}

bool MossGridPageDialogs::runScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return askToLeavePage(dialog);
    // Prompts keep the engine's own dialog.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
    const bool confirmation = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    if (!presentingWindow_()) {
        // Answered at once, as cancelled. The engine closes a dialog answered within the
        // signal itself; closing it here too would release it twice.
        if (confirmation) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        return true;
    }
    std::shared_ptr<WebKitScriptDialog> pending(webkit_script_dialog_ref(dialog), webkit_script_dialog_unref);
    const char* message = webkit_script_dialog_get_message(dialog);
    showJavaScriptAlert(message ? message : "", confirmation ? confirmationConfirmButton : alertConfirmButton,
                        [pending, confirmation](bool firstButtonChosen) {
                            if (confirmation)
                                webkit_script_dialog_confirm_set_confirmed(pending.get(), firstButtonChosen);
                            webkit_script_dialog_close(pending.get());
                        });
    return true;
}

void MossGridPageDialogs::showJavaScriptAlert(const std::string& message, const char* confirmButton,
                                              std::function<void(bool firstButtonChosen)> completion) {
    GtkWindow* window = presentingWindow_();
    if (!window) {
        completion(false);
        return;
    }
    // Closed with its window, the dialog still answers, as cancelled.
    showAlert(window,
              {GTK_MESSAGE_OTHER,
               alertTitle,
               message,
               {{confirmButton, firstButtonResponse}, {cancelButton, secondButtonResponse}},
               firstButtonResponse},
              [completion = std::move(completion)](int response) { completion(response == firstButtonResponse); });
}

bool MossGridPageDialogs::askToLeavePage(WebKitScriptDialog* dialog) {
    GtkWindow* window = presentingWindow_();
    if (!window) {
        // Nobody can be asked about a page in no window; it goes, as its window already did.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return true;
    }
    std::shared_ptr<WebKitScriptDialog> pending(webkit_script_dialog_ref(dialog), webkit_script_dialog_unref);
    // The engine passes the page's own text only where it has one.
    const char* message = webkit_script_dialog_get_message(dialog);
    ++openLeavePageQuestions_;
    std::weak_ptr<MossGridPageDialogs> weakSelf = weak_from_this();
    // Return keeps the page's work.
    showAlert(window,
              {GTK_MESSAGE_QUESTION,
               leavePageTitle,
               message ? message : "",
               {{stayOnPageButton, secondButtonResponse}, {leavePageButton, firstButtonResponse}},
               secondButtonResponse},
              [pending, weakSelf](int response) {
                  const bool leave = response == firstButtonResponse;
                  auto self = weakSelf.lock();
                  if (self && !leave) ++self->leavePageRefusals_;
                  if (self) --self->openLeavePageQuestions_;
                  webkit_script_dialog_confirm_set_confirmed(pending.get(), leave);
                  webkit_script_dialog_close(pending.get());
              });
    return true;
}

bool MossGridPageDialogs::runFileChooser(WebKitWebView*, WebKitFileChooserRequest* request) {
    GtkWindow* window = presentingWindow_();
    if (!window) {
        webkit_file_chooser_request_cancel(request);
        return true;
    }
    // Files only: the engine does not say whether the page accepts folders.
    auto chooser = std::make_shared<MossGridObject<GtkFileChooserNative>>(MossGridObject<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(nullptr, window, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr)));
    GtkFileChooserNative* native = chooser->get();
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native),
                                         webkit_file_chooser_request_get_select_multiple(request));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

    auto pending = std::make_shared<MossGridObject<WebKitFileChooserRequest>>(
        MossGridObject<WebKitFileChooserRequest>::retain(request));
    connectSignalForInstanceLifetime(native, "response", [chooser, pending](GtkNativeDialog* dialog, int response) {
        const auto paths =
            response == GTK_RESPONSE_ACCEPT ? chosenPaths(GTK_FILE_CHOOSER(dialog)) : std::vector<std::string>();
        answerFileChooser(pending->get(), paths);
        // The chooser was kept alive only until its answer.
        chooser->reset();
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    return true;
}

} // namespace mossgrid
