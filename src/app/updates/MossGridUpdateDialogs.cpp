/*
 * Builds the update dialogs on top of the shared alert helper. showOffer maps the alert's response
 * to an update choice, and showMessage shows a single OK button and reports nothing back.
 * ProgressDialog keeps one dialog alive for a download, updating its bar with byte counts and then
 * with step text, until its destruction closes it without running cancel. byteCount formats sizes
 * in binary units with a decimal comma.
 */
#include "updates/MossGridUpdateDialogs.h"

#include "shell/MossGridAlert.h"
#include "support/MossGridGtk.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace mossgrid::updateDialogs {
namespace {

// Example: version 2.1, build 340, no date, running 2.0 gives "MossGrid 2.1 (build 340), remplace
// la version 2.0.", then a blank line and the notes, if there are any.
std::string offerText(const MossGridRelease& release, const std::string& runningVersion) {
    std::string text = "MossGrid " + release.version;
    if (!release.build.empty()) text += " (build " + release.build + ")";
    if (!release.date.empty()) text += ", publiée le " + release.date;
    text += ", remplace la version " + runningVersion + ".";
    if (!release.notes.empty()) text += "\n\n" + release.notes;
    return text;
}

} // namespace

// Thresholds and divisors are powers of 1024. For example, 12900000 bytes is 12.30 MiB and gives
// "12,3 Mo", 1100 bytes gives "1 Ko", and anything below 1024 is shown exactly.
std::string byteCount(std::uint64_t bytes) {
    char text[64];
    if (bytes >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f Mo", static_cast<double>(bytes) / (1024.0 * 1024.0));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.0f Ko", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%llu octets", static_cast<unsigned long long>(bytes));
    std::string result(text);
    // French writes the decimal comma.
    for (char& character : result)
        if (character == '.') character = ',';
    return result;
}

void showOffer(GtkWindow* parent, const MossGridRelease& release, const std::string& runningVersion,
               std::function<void(MossGridUpdateChoice)> answered) {
    // Gone with its window, the offer counts as put off.
    showAlert(parent,
              {GTK_MESSAGE_INFO,
               offerTitle,
               offerText(release, runningVersion),
               {{skipButton, skip}, {laterButton, later}, {installButton, install}},
               install},
              [answered = std::move(answered)](int response) {
                  // Any other response, including "Plus tard" and a close without an answer,
                  // counts as dismiss.
                  answered(response == install ? MossGridUpdateChoice::install
                           : response == skip  ? MossGridUpdateChoice::skip
                                               : MossGridUpdateChoice::dismiss);
              });
}

void showMessage(GtkWindow* parent, const std::string& title, const std::string& detail) {
    showAlert(parent, {GTK_MESSAGE_INFO, title, detail, {{"OK", GTK_RESPONSE_OK}}, {}});
}

ProgressDialog::ProgressDialog(GtkWindow* parent, const std::string& version, std::uint64_t total,
                               std::function<void()> cancel)
    : total_(total) {
    // The alert is only built here. The extra reference keeps dialog_ valid until the destructor,
    // which destroys the window and then releases that reference.
    dialog_ = buildAlert(parent, {GTK_MESSAGE_OTHER, downloadTitle, "MossGrid " + version, {}, {}});
    g_object_ref(dialog_);
    bar_ = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar_), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog_))), bar_);
    gtk_dialog_add_button(GTK_DIALOG(dialog_), cancelButton, GTK_RESPONSE_CANCEL);
    // cancel sits in a shared slot that is cleared on first use, so repeated responses run it at
    // most once.
    auto cancelOnce = std::make_shared<std::function<void()>>(std::move(cancel));
    connectSignalForInstanceLifetime(dialog_, "response", [cancelOnce](GtkDialog*, int) {
        if (*cancelOnce) std::exchange(*cancelOnce, nullptr)();
    });
    // The bar shows "0 octets sur …" before the dialog is first presented.
    update(0);
    gtk_window_present(GTK_WINDOW(dialog_));
}

ProgressDialog::~ProgressDialog() {
    // The cancel handler must not run for a dialog closed because the download ended.
    g_signal_handlers_disconnect_matched(dialog_, G_SIGNAL_MATCH_ID, g_signal_lookup("response", GTK_TYPE_DIALOG), 0,
                                         nullptr, nullptr, nullptr);
    gtk_window_destroy(GTK_WINDOW(dialog_));
    g_object_unref(dialog_);
}

void ProgressDialog::update(std::uint64_t received) {
    const std::string text = byteCount(received) + " sur " + byteCount(total_);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), text.c_str());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_),
                                  total_ ? std::min(1.0, static_cast<double>(received) / static_cast<double>(total_))
                                         : 0);
}

void ProgressDialog::showStep(const char* text) {
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar_), text);
    // A step shows a full bar, since the download it follows has ended.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), 1.0);
}

} // namespace mossgrid::updateDialogs
