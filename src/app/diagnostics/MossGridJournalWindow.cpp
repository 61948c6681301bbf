/*
 * Builds and runs the journal window: a read-only monospace text of recent diagnostics events, a
 * state label, and copy, export and reread buttons. A read goes through reader_, which refuses to
 * start while one is under way, to the store's report call. applyRead hands the result, with the
 * current selection and scroll place, back to reader_, which returns the text, the selection and
 * whether to follow the end. A repeating timer rereads while the window is visible and not
 * minimized. Copy and export fetch the whole journal through withReport, and export writes it on a
 * serial queue before reporting back on the main queue.
 */
#include "diagnostics/MossGridJournalWindow.h"

#include "shell/MossGridAlert.h"
#include "shell/MossGridRememberedFrames.h"
#include "support/MossGridGtk.h"
#include "support/MossGridMainQueue.h"
#include "support/MossGridSerialQueue.h"

#include <algorithm>
#include <ctime>

namespace mossgrid {
namespace {

namespace Text = MossGridJournalWindowText;

// Pixel spacing around the content, between the rows, between the buttons, above the state label
// and inside the text.
constexpr int marginTop = 18;
constexpr int marginSides = 20;
constexpr int marginBottom = 14;
constexpr int rowSpacing = 12;
constexpr int buttonSpacing = 8;
constexpr int stateSpacing = 10;
constexpr int textMargin = 12;

// Name of the text mark that holdScrollPlace moves to the buffer's end and scrolls to.
constexpr const char* endMarkName = "mossgrid-journal-end";

// Exports are written off the main thread, one after the other.
MossGridSerialQueue& exportQueue() {
    // A function-local static, built on first use and shared by every export, so two exports never
    // write at the same time.
    static MossGridSerialQueue queue("fr.mossgrid.diagnostics.export");
    return queue;
}

// The time of day as the user's locale writes it.
std::string localTimeText() {
    // %X is the locale's time format; when formatting gives null, the text is empty.
    MossGridHandle<GDateTime, g_date_time_unref> now(g_date_time_new_now_local());
    MossGridChars text(g_date_time_format(now.get(), "%X"));
    return text ? text.get() : "";
}

std::string exportName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct rather than a shared static one.
    localtime_r(&now, &local);
    return mossGridJournalExportName(local);
}

// Character offsets, widened to the type of the place fields.
int64_t offsetOf(const GtkTextIter& iter) { return gtk_text_iter_get_offset(&iter); }

} // namespace

// build runs only after the shared_ptr exists, because its signal handlers need weak_from_this,
// which is still empty inside the constructor.
std::shared_ptr<MossGridJournalWindow> MossGridJournalWindow::create(GtkApplication* application,
                                                                     MossGridDiagnosticsStore& store) {
    std::shared_ptr<MossGridJournalWindow> journal(new MossGridJournalWindow(application, store));
    journal->build();
    return journal;
}

MossGridJournalWindow::MossGridJournalWindow(GtkApplication* application, MossGridDiagnosticsStore& store)
    : application_(application), store_(store) {}

MossGridJournalWindow::~MossGridJournalWindow() {
    stopTimer();
    connections_.clear();
    // The native save dialog is kept across exports, so it is destroyed here.
    if (saveDialog_) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(saveDialog_.get()));
    // The application may have destroyed it already when it ended.
    if (!destroyed_) gtk_window_destroy(window_.get());
}

void MossGridJournalWindow::build() {
    window_ = MossGridObject<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()));
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, std::string(Text::title).c_str());
    gtk_widget_set_size_request(GTK_WIDGET(window), Text::minimumWidth, Text::minimumHeight);
    // Restores the remembered frame, or the default width and height, before anything is shown.
    restoreWindowFrame(window, Text::autosaveName, Text::width, Text::height);
    // One window per run: closing only hides it, with its text.
    gtk_window_set_hide_on_close(window, TRUE);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_top(content, marginTop);
    gtk_widget_set_margin_start(content, marginSides);
    gtk_widget_set_margin_end(content, marginSides);
    gtk_widget_set_margin_bottom(content, marginBottom);

    GtkWidget* explanation = gtk_label_new(std::string(Text::explanation).c_str());
    gtk_label_set_wrap(GTK_LABEL(explanation), TRUE);
    gtk_label_set_xalign(GTK_LABEL(explanation), 0.0f);
    gtk_widget_add_css_class(explanation, "dim-label");
    gtk_box_append(GTK_BOX(content), explanation);

    GtkWidget* buttons = buildButtons();
    gtk_widget_set_margin_top(buttons, rowSpacing);
    gtk_box_append(GTK_BOX(content), buttons);

    // observeScrolling needs the scroller and its vertical adjustment, so it runs after the text
    // view has become the scroller's child.
    scroller_ = MossGridObject<GtkWidget>::sink(gtk_scrolled_window_new());
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_.get()), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_.get()), buildTextView());
    observeScrolling();
    GtkWidget* frameBox = gtk_frame_new(nullptr);
    gtk_frame_set_child(GTK_FRAME(frameBox), scroller_.get());
    // The text takes every pixel the window gains.
    gtk_widget_set_vexpand(frameBox, TRUE);
    gtk_widget_set_margin_top(frameBox, rowSpacing);
    gtk_box_append(GTK_BOX(content), frameBox);

    // Starts with the reading text; applyRead, copy and export replace it.
    stateLabel_ = MossGridObject<GtkWidget>::sink(gtk_label_new(std::string(Text::reading).c_str()));
    gtk_label_set_xalign(GTK_LABEL(stateLabel_.get()), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(stateLabel_.get()), PANGO_ELLIPSIZE_END);
    gtk_widget_add_css_class(stateLabel_.get(), "dim-label");
    gtk_widget_set_margin_top(stateLabel_.get(), stateSpacing);
    gtk_box_append(GTK_BOX(content), stateLabel_.get());

    gtk_window_set_child(window, content);

    // destroy sets destroyed_, so the destructor does not destroy the window a second time.
    // close-request saves the frame and leaves the window to the default close, which only hides
    // it.
    connections_.push_back(connectSignal(window, "destroy", weak_from_this(), &MossGridJournalWindow::windowDestroyed));
    connections_.push_back(
        connectSignal(window, "close-request", weak_from_this(), &MossGridJournalWindow::closeRequested));
}

GtkWidget* MossGridJournalWindow::buildButtons() {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, buttonSpacing);
    std::weak_ptr<MossGridJournalWindow> weakSelf = weak_from_this();
    // Each button is kept in its member, and its click calls the given member function through a
    // weak reference, so a click after this object is gone does nothing.
    const auto add = [&](MossGridObject<GtkWidget>& button, std::string_view title,
                         void (MossGridJournalWindow::*action)()) {
        button = MossGridObject<GtkWidget>::sink(gtk_button_new_with_label(std::string(title).c_str()));
        connections_.push_back(connectSignal(button.get(), "clicked", [weakSelf, action](GtkButton*) {
            if (auto self = weakSelf.lock()) ((*self).*action)();
        }));
        gtk_box_append(GTK_BOX(row), button.get());
    };
    add(copyButton_, Text::copyButton, &MossGridJournalWindow::copyJournal);
    add(exportButton_, Text::exportButton, &MossGridJournalWindow::exportJournal);
    add(refreshButton_, Text::refreshButton, &MossGridJournalWindow::refreshJournal);
    return row;
}

GtkWidget* MossGridJournalWindow::buildTextView() {
    textView_ = MossGridObject<GtkWidget>::sink(gtk_text_view_new());
    GtkTextView* view = textView();
    gtk_text_view_set_editable(view, FALSE);
    gtk_text_view_set_cursor_visible(view, FALSE);
    gtk_text_view_set_monospace(view, TRUE);
    gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(view, textMargin);
    gtk_text_view_set_right_margin(view, textMargin);
    gtk_text_view_set_top_margin(view, textMargin);
    gtk_text_view_set_bottom_margin(view, textMargin);
    gtk_widget_add_css_class(textView_.get(), "mossgrid-journal-text");
    gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   std::string(Text::textLabel).c_str(), -1);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    // FALSE gives the mark right gravity, so text inserted at its place goes before it.
    gtk_text_buffer_create_mark(buffer, endMarkName, &end, FALSE);
    return textView_.get();
}

void MossGridJournalWindow::observeScrolling() {
    // The adjustment's changed signal fires when its range or page size moves, as it does while
    // new text is laid out; holdScrollPlace then puts the view back.
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(scrolledWindow());
    connections_.push_back(
        connectSignal(scroll, "changed", weak_from_this(), &MossGridJournalWindow::scrollRangeChanged));
    std::weak_ptr<MossGridJournalWindow> weakSelf = weak_from_this();
    // The user's own scrolling, with the wheel, the touchpad or the keys, ends the holding.
    const auto release = [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->followingEnd_ = false;
            self->heldTop_.reset();
        }
    };
    GtkEventController* wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    // The capture phase lets the scroller see the user's wheel and keys before the text view. The
    // handlers return FALSE, so the scroll or key still takes effect.
    gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(scroller_.get(), wheel);
    connections_.push_back(connectSignal(wheel, "scroll", [release](GtkEventControllerScroll*, double, double) {
        release();
        return FALSE;
    }));
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(scroller_.get(), keys);
    connections_.push_back(
        connectSignal(keys, "key-pressed", [release](GtkEventControllerKey*, guint, guint, GdkModifierType) {
            release();
            return FALSE;
        }));
}

void MossGridJournalWindow::setScrollValue(double value) {
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(scrolledWindow());
    if (gtk_adjustment_get_value(scroll) != value) gtk_adjustment_set_value(scroll, value);
}

void MossGridJournalWindow::holdScrollPlace() {
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(scrolledWindow());
    // The highest possible top, floored at zero. Example: upper 1200 and page size 500 give 700; a
    // held top of 900 is clamped to 700, while a held top of 300 stays at 300. With neither
    // following nor a held top, the view is left alone.
    const double end = std::max(0.0, gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll));
    if (followingEnd_) {
        // The text view lays out the lines around the mark before scrolling to it, which a plain
        // scroll to the estimated end would not wait for.
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(textView());
        GtkTextIter last;
        gtk_text_buffer_get_end_iter(buffer, &last);
        GtkTextMark* mark = gtk_text_buffer_get_mark(buffer, endMarkName);
        gtk_text_buffer_move_mark(buffer, mark, &last);
        // use_align with a yalign of 1.0 puts the mark's line at the bottom of the view.
        gtk_text_view_scroll_to_mark(textView(), mark, 0.0, TRUE, 0.0, 1.0);
    } else if (heldTop_)
        setScrollValue(std::min(*heldTop_, end));
}

std::string MossGridJournalWindow::stateText() const { return gtk_label_get_text(GTK_LABEL(stateLabel_.get())); }

void MossGridJournalWindow::setState(const std::string& text) {
    gtk_label_set_text(GTK_LABEL(stateLabel_.get()), text.c_str());
}

void MossGridJournalWindow::showJournal() {
    // A hidden journal is no window of the application, so that it keeps nothing running.
    if (!gtk_window_get_application(window_.get())) gtk_window_set_application(window_.get(), application_);
    gtk_window_present(window_.get());
    startRead();
    // Starts the timer only when it is not running, so repeated showing never adds a second timer.
    if (!refreshTimer_.active()) startTimer();
}

void MossGridJournalWindow::refreshJournal() { startRead(); }

void MossGridJournalWindow::startRead() {
    // reader_ refuses a read while another is under way, and readsStarted_ counts only the reads
    // that started. Only the newest Text::shownEvents events are asked for.
    if (!reader_.startRead()) return;
    ++readsStarted_;
    std::weak_ptr<MossGridJournalWindow> weakSelf = weak_from_this();
    store_.report(Text::shownEvents, [weakSelf](MossGridResult<std::string> report) {
        if (auto self = weakSelf.lock()) self->applyRead(report);
    });
}

MossGridJournalViewPlace MossGridJournalWindow::place() const {
    MossGridJournalViewPlace place;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(textView());
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    place.selectionStart = offsetOf(start);
    place.selectionEnd = offsetOf(end);
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(scrolledWindow());
    // Example: a value of 400 and a page size of 300 give a visibleBottom of 700; with an upper of
    // 700, documentBottom is also 700, so the last line is in view.
    place.visibleBottom = gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll);
    place.documentBottom = gtk_adjustment_get_upper(scroll);
    return place;
}

void MossGridJournalWindow::applyRead(const MossGridResult<std::string>& report) {
    const auto update = reader_.finishRead(report, place(), localTimeText());
    if (update.text) {
        GtkTextView* view = textView();
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
        // Read before set_text, which replaces the whole buffer and with it the scroll range.
        const double top = gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(scrolledWindow()));
        gtk_text_buffer_set_text(buffer, update.text->c_str(), static_cast<int>(update.text->size()));
        GtkTextIter selectionStart;
        GtkTextIter selectionEnd;
        // The reader's offsets put the selection back in the new text; GTK takes them as int.
        gtk_text_buffer_get_iter_at_offset(buffer, &selectionStart, static_cast<int>(update.selectionStart));
        gtk_text_buffer_get_iter_at_offset(buffer, &selectionEnd, static_cast<int>(update.selectionEnd));
        gtk_text_buffer_select_range(buffer, &selectionStart, &selectionEnd);
        // The text view lays long texts out over several turns of the main loop, changing the
        // scroll range as it goes; the view is held in place until the user scrolls.
        followingEnd_ = update.scroll == MossGridJournalViewUpdate::Scroll::followEnd;
        heldTop_ = followingEnd_ ? std::nullopt : std::optional(top);
        holdScrollPlace();
    }
    // The state label is updated whether or not the text changed.
    setState(update.stateLabel);
}

void MossGridJournalWindow::startTimer() {
    // Repeats at Text::refreshMilliseconds; through the weak reference, a tick after this object
    // is gone does nothing.
    refreshTimer_ =
        ScopedSource::repeating(std::chrono::milliseconds(Text::refreshMilliseconds), [weakSelf = weak_from_this()] {
            if (auto self = weakSelf.lock()) self->tick();
        });
}

void MossGridJournalWindow::stopTimer() { refreshTimer_.reset(); }

void MossGridJournalWindow::tick() {
    GtkWindow* window = window_.get();
    // A hidden or minimized window skips the read but keeps the timer, so rereading resumes when
    // it is shown again.
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || isMinimized(window)) return;
    startRead();
}

void MossGridJournalWindow::windowDestroyed(GtkWidget*) { destroyed_ = true; }

gboolean MossGridJournalWindow::closeRequested(GtkWindow*) {
    closed();
    // FALSE lets the default close go on, which hides the window because of hide-on-close.
    return FALSE;
}

void MossGridJournalWindow::scrollRangeChanged(GtkAdjustment*) { holdScrollPlace(); }

void MossGridJournalWindow::closed() {
    stopTimer();
    saveFrame();
    // Leaving the application keeps a hidden journal from holding the application running;
    // showJournal adds it back.
    if (gtk_window_get_application(window_.get())) gtk_application_remove_window(application_, window_.get());
}

void MossGridJournalWindow::saveFrame() { rememberWindowFrame(window_.get(), Text::autosaveName); }

void MossGridJournalWindow::copyJournal() {
    std::weak_ptr<MossGridJournalWindow> weakSelf = weak_from_this();
    withReport([weakSelf](std::string report) {
        // The clipboard is set even when the window is gone; only the state label needs the
        // window.
        gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), report.c_str());
        if (auto self = weakSelf.lock()) self->setState(std::string(Text::copied));
    });
}

void MossGridJournalWindow::exportJournal() {
    // Stops a second show while the dialog is on screen. The proposed name is refreshed at each
    // export, from the current local time.
    if (exportDialogOpen_) return;
    // One save dialog, kept with the window: making and dropping file choosers in quick
    // succession races with their own folder loading.
    if (!saveDialog_) createSaveDialog();
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(saveDialog_.get()), exportName().c_str());
    exportDialogOpen_ = true;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(saveDialog_.get()));
}

void MossGridJournalWindow::createSaveDialog() {
    saveDialog_ = MossGridObject<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        "Exporter le journal", window_.get(), GTK_FILE_CHOOSER_ACTION_SAVE, "Exporter", "Annuler"));
    GtkFileChooserNative* dialog = saveDialog_.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileFilter* plainText = gtk_file_filter_new();
    gtk_file_filter_set_name(plainText, std::string(Text::plainTextFilter).c_str());
    gtk_file_filter_add_mime_type(plainText, "text/plain");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), plainText);
    // Adding the filter gives the chooser its own reference, so the local one is dropped.
    g_object_unref(plainText);

    std::weak_ptr<MossGridJournalWindow> weakSelf = weak_from_this();
    connections_.push_back(connectSignal(dialog, "response", [weakSelf](GtkNativeDialog* shown, int response) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Any response clears the flag, so the next export can open the dialog. Only accept with a
        // file that has a local path leads to a save.
        self->exportDialogOpen_ = false;
        if (response != GTK_RESPONSE_ACCEPT) return;
        auto file = MossGridObject<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(shown)));
        MossGridChars chosen(file ? g_file_get_path(file.get()) : nullptr);
        if (chosen) self->saveReportTo(chosen.get());
    }));
}

// Three hops: the store builds the report, the export queue writes it, and the main queue shows
// the result. Each hop holds only a weak reference, so the file is still written after the window
// is gone, but nobody is told.
void MossGridJournalWindow::saveReportTo(std::string path) {
    std::weak_ptr<MossGridJournalWindow> weakSelf = weak_from_this();
    withReport([weakSelf, path = std::move(path)](std::string report) {
        exportQueue().async([weakSelf, path, report = std::move(report)] {
            auto written = mossGridWriteJournalExport(path, report);
            dispatchToMainQueue([weakSelf, written = std::move(written)] {
                auto self = weakSelf.lock();
                if (!self) return;
                if (written.ok())
                    self->setState(std::string(Text::exported));
                else
                    self->showFailure(written.error());
            });
        });
    });
}

void MossGridJournalWindow::withReport(std::function<void(std::string)> action) {
    std::weak_ptr<MossGridJournalWindow> weakSelf = weak_from_this();
    // The whole journal is read and its report built on the store's queue, never here.
    store_.report(std::nullopt, [weakSelf, action = std::move(action)](MossGridResult<std::string> report) {
        if (report.ok()) {
            action(std::move(report).value());
            return;
        }
        if (auto self = weakSelf.lock()) self->showFailure(report.error());
    });
}

void MossGridJournalWindow::showFailure(const MossGridError& error) {
    // A warning alert on the journal window with the description of the error from the store or
    // the writer.
    showAlert(window_.get(), {GTK_MESSAGE_WARNING,
                              std::string(Text::unavailable),
                              error.description,
                              {{okButtonLabel(), GTK_RESPONSE_OK}},
                              {}});
}

} // namespace mossgrid
