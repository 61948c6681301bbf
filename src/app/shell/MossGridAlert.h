#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid {

struct MossGridAlertButton {
    const char* label;
    int response;
};

// What a modal alert says: its main text, the secondary text (none when empty), its buttons from
// left to right, and the one Return presses.
struct MossGridAlertContent {
    GtkMessageType kind = GTK_MESSAGE_INFO;
    std::string title;
    std::string detail;
    std::vector<MossGridAlertButton> buttons;
    std::optional<int> defaultResponse;
};

// GTK's own "OK", in the user's language, for alerts that only tell.
const char* okButtonLabel();

// The alert's window, not yet shown nor connected, for a dialog that lives longer than an answer
// (a progress); showAlert builds every other one with it.
GtkWidget* buildAlert(GtkWindow* parent, const MossGridAlertContent& content);

// The one way the application asks or tells the user something in a modal alert over `parent`.
// `answered` is called exactly once: with the response of the button chosen, or with
// `unanswered` when the alert goes without one (Escape, or its window destroyed under it). The
// alert is off screen by the time `answered` runs, so an answer may open the next one.
void showAlert(GtkWindow* parent, MossGridAlertContent content, std::function<void(int response)> answered = {},
               int unanswered = GTK_RESPONSE_NONE);

} // namespace mossgrid
