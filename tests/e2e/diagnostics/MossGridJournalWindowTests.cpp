// The journal window on the display: reading and rereading a journal that grows during the test,
// where the view stands afterwards, copying and exporting, and failures.

#include "MossGridE2E.h"
#include "diagnostics/MossGridJournalWindow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace mossgrid::e2e {
namespace {

// Drives the journal window over a diagnostics store kept in a folder of its own for each test,
// under the user cache directory. SetUp recreates that folder and the store; recordEvents writes
// numbered page errors and flushes them; open creates the window and waits until it is mapped.
// Reads and layout finish later on the main loop, so the tests poll the text buffer, the vertical
// adjustment and the state text through runUntil. TearDown closes any dialogs left open before it
// releases the window and the store and deletes the folder.
const std::string refreshedPrefix = "Journal local · actualisé à ";

// As a person clicking it: the button says "clicked" at once.
void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

class MossGridJournalWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the current test gives each test its own journal, and removing
        // it first drops whatever an earlier run left behind.
        folder = std::filesystem::path(g_get_user_cache_dir()) /
                 ("journal-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        store = std::make_unique<MossGridDiagnosticsStore>(folder / "logs");
    }
    void TearDown() override {
        // Alerts are destroyed and a visible file chooser is cancelled, so a dialog left open by a
        // failed test does not stay on screen into the next one.
        for (GtkWindow* shown : toplevels()) {
            if (GTK_IS_MESSAGE_DIALOG(shown)) gtk_window_destroy(shown);
            if (GTK_IS_FILE_CHOOSER_DIALOG(shown) && gtk_widget_get_visible(GTK_WIDGET(shown)))
                gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
        }
        journal.reset();
        store.reset();
        // With the error_code overload, a failed cleanup is ignored instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Events the page might have sent, numbered so that each one can be found in the text.
    void recordEvents(int from, int count) {
        for (int number = from; number < from + count; ++number)
            store->record(
                {{"kind", "page-error"}, {"level", "error"}, {"message", "Erreur numéro " + std::to_string(number)}});
        // Flushed so that the window's next read sees these events.
        store->flush();
    }

    void open() {
        journal = MossGridJournalWindow::create(nullptr, *store);
        journal->showJournal();
        // Sizes and scroll values are only checked after this, once the window is on screen.
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(journal->window())); }));
    }

    std::string text() const {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(journal->textView());
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        // gtk_text_buffer_get_text returns a newly allocated string; MossGridChars holds it while
        // it is copied into the returned std::string.
        MossGridChars shown(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
        return shown.get();
    }

    // Requiring a newline, or the very end of the text, keeps a number from matching a longer one:
    // "Erreur numéro 1" is a prefix of "Erreur numéro 12", but "Erreur numéro 1\n" is not.
    bool showsEvent(int number) const {
        return text().find("Erreur numéro " + std::to_string(number) + "\n") != std::string::npos ||
               text().ends_with("Erreur numéro " + std::to_string(number));
    }

    GtkAdjustment* scroll() const { return gtk_scrolled_window_get_vadjustment(journal->scrolledWindow()); }
    // Pixels between the bottom of the visible area and the end of the text, 0 when scrolled fully
    // down; the tests count up to 24 as being at the end.
    double fromEnd() const {
        return gtk_adjustment_get_upper(scroll()) - gtk_adjustment_get_value(scroll()) -
               gtk_adjustment_get_page_size(scroll());
    }
    // The view has laid out its text and scrolled where it was asked to.
    bool settled() const {
        // Upper above the page size means the text is taller than the view, the only case where
        // the scroll position says anything.
        return gtk_adjustment_get_upper(scroll()) > gtk_adjustment_get_page_size(scroll()) &&
               gtk_widget_get_mapped(GTK_WIDGET(journal->window()));
    }

    std::filesystem::path folder;
    std::unique_ptr<MossGridDiagnosticsStore> store;
    std::shared_ptr<MossGridJournalWindow> journal;
};

TEST_F(MossGridJournalWindowTest, TheWindowShowsTheNewestEventsAndFollowsTheEndAsTheJournalGrows) {
    // 320 events while 300 are shown, so events 21 to 320 should appear and 1 to 20 should not.
    recordEvents(1, 320);
    open();
    GtkWindow* window = journal->window();
    EXPECT_STREQ(gtk_window_get_title(window), "Journal des erreurs MossGrid");
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(std::pair(width, height), std::pair(960, 640));
    gtk_widget_get_size_request(GTK_WIDGET(window), &width, &height);
    EXPECT_EQ(std::pair(width, height), std::pair(650, 380));
    EXPECT_TRUE(gtk_window_get_hide_on_close(window));
    GtkTextView* view = journal->textView();
    EXPECT_FALSE(gtk_text_view_get_editable(view));
    EXPECT_TRUE(gtk_text_view_get_monospace(view));
    EXPECT_EQ(gtk_text_view_get_wrap_mode(view), GTK_WRAP_WORD_CHAR);
    EXPECT_EQ(gtk_text_view_get_left_margin(view), 12);
    EXPECT_EQ(gtk_text_view_get_top_margin(view), 12);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(journal->copyButton())), "Copier");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(journal->exportButton())), "Exporter…");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(journal->refreshButton())), "Actualiser");

    // The first read shows the last 300 events and the end of the text.
    ASSERT_TRUE(runUntil([&] { return showsEvent(320); }));
    // 320 − 300 = 20: event 20 is the last one left out and event 21 the first one shown.
    EXPECT_FALSE(showsEvent(20));
    EXPECT_TRUE(showsEvent(21));
    EXPECT_TRUE(journal->stateText().starts_with(refreshedPrefix)) << journal->stateText();
    ASSERT_TRUE(runUntil([&] { return settled() && fromEnd() <= 24.0; })) << fromEnd();

    // New events arrive on the periodic reread, and the view follows them.
    recordEvents(321, 5);
    // No click here, so the new events must come from the window's own periodic reread, hence the
    // longer wait.
    ASSERT_TRUE(runUntil([&] { return showsEvent(325); }, 10.0));
    EXPECT_TRUE(runUntil([&] { return fromEnd() <= 24.0; })) << fromEnd();
}

TEST_F(MossGridJournalWindowTest, ScrolledUpTheViewKeepsItsPlaceWhenNewEventsArrive) {
    recordEvents(1, 120);
    open();
    ASSERT_TRUE(runUntil([&] { return showsEvent(120) && settled() && fromEnd() <= 24.0; }));
    // Scrolls away from the end; the wait below makes sure the adjustment took the value before it
    // is used as the reference.
    gtk_adjustment_set_value(scroll(), 600.0);
    ASSERT_TRUE(runUntil([&] { return gtk_adjustment_get_value(scroll()) == 600.0; }));
    const double before = gtk_adjustment_get_value(scroll());

    recordEvents(121, 10);
    click(journal->refreshButton());
    ASSERT_TRUE(runUntil([&] { return showsEvent(130) && !journal->isReading(); }));
    // The text above did not change, so the same lines stay in view.
    EXPECT_TRUE(runUntil([&] { return std::abs(gtk_adjustment_get_value(scroll()) - before) < 20.0; }))
        << gtk_adjustment_get_value(scroll()) << " instead of " << before;
    // Still away from the end: the view did not jump to the new lines.
    EXPECT_GT(fromEnd(), 24.0);
}

TEST_F(MossGridJournalWindowTest, ASelectionIsKeptEvenAtTheEnd) {
    recordEvents(1, 80);
    open();
    ASSERT_TRUE(runUntil([&] { return showsEvent(80) && settled() && fromEnd() <= 24.0; }));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(journal->textView());
    GtkTextIter start;
    GtkTextIter end;
    // Characters 100 to 140 lie in the old text, and the refresh only appends after them, so the
    // same offsets must still bound the selection afterwards.
    gtk_text_buffer_get_iter_at_offset(buffer, &start, 100);
    gtk_text_buffer_get_iter_at_offset(buffer, &end, 140);
    gtk_text_buffer_select_range(buffer, &start, &end);
    const double before = gtk_adjustment_get_value(scroll());

    recordEvents(81, 10);
    click(journal->refreshButton());
    ASSERT_TRUE(runUntil([&] { return showsEvent(90) && !journal->isReading(); }));
    ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(buffer, &start, &end));
    EXPECT_EQ(gtk_text_iter_get_offset(&start), 100);
    EXPECT_EQ(gtk_text_iter_get_offset(&end), 140);
    EXPECT_TRUE(runUntil([&] { return std::abs(gtk_adjustment_get_value(scroll()) - before) < 20.0; }))
        << gtk_adjustment_get_value(scroll()) << " instead of " << before;
    // The new lines are below the view, once laid out.
    EXPECT_TRUE(runUntil([&] { return fromEnd() > 24.0; })) << fromEnd();
}

TEST_F(MossGridJournalWindowTest, TheSameTextLeavesTheViewUntouchedAndOneReadAtATime) {
    recordEvents(1, 10);
    open();
    ASSERT_TRUE(runUntil([&] { return showsEvent(10) && !journal->isReading(); }));
    // Counts buffer changes, to show that a reread giving identical text does not touch the
    // buffer.
    int changes = 0;
    auto watch =
        connectSignal(gtk_text_view_get_buffer(journal->textView()), "changed", [&](GtkTextBuffer*) { ++changes; });
    const int readsBefore = journal->readsStartedForTesting();
    // Pressing "Actualiser" again and again while a read is under way starts no further read.
    for (int press = 0; press < 5; ++press)
        click(journal->refreshButton());
    EXPECT_EQ(journal->readsStartedForTesting(), readsBefore + 1);
    ASSERT_TRUE(runUntil([&] { return !journal->isReading(); }));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(journal->stateText().starts_with(refreshedPrefix));
}

TEST_F(MossGridJournalWindowTest, ClosingHidesTheWindowAndStopsRereadingUntilItIsShownAgain) {
    recordEvents(1, 3);
    open();
    ASSERT_TRUE(runUntil([&] { return showsEvent(3); }));
    EXPECT_TRUE(journal->isRefreshTimerRunning());
    GtkWindow* window = journal->window();
    // The window hides on close (checked in the first test) instead of being destroyed, so
    // showJournal brings back the same window.
    gtk_window_close(window);
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
    EXPECT_FALSE(journal->isRefreshTimerRunning());
    // Hidden, it keeps its text.
    EXPECT_TRUE(showsEvent(3));
    const int readsWhileClosed = journal->readsStartedForTesting();
    recordEvents(4, 1);
    // This runUntil must time out after 3.0: no read starts while the window is hidden, even with
    // a new event waiting.
    EXPECT_FALSE(runUntil([&] { return journal->readsStartedForTesting() != readsWhileClosed; }, 3.0));

    journal->showJournal();
    EXPECT_EQ(journal->window(), window);
    EXPECT_TRUE(journal->isRefreshTimerRunning());
    EXPECT_TRUE(runUntil([&] { return showsEvent(4); }));
}

TEST_F(MossGridJournalWindowTest, CopyPutsTheWholeRetainedJournalOnTheClipboard) {
    recordEvents(1, 350);
    open();
    ASSERT_TRUE(runUntil([&] { return showsEvent(350); }));
    // The view keeps only the last 300 of the 350 events, so event 1 is missing here, while the
    // copy must still hold it.
    EXPECT_EQ(text().find("Erreur numéro 1\n"), std::string::npos);
    click(journal->copyButton());
    ASSERT_TRUE(runUntil([&] { return journal->stateText() == "Journal copié."; }));
    const auto copied = clipboardText();
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->find("Événements conservés : 350\n"), std::string::npos);
    EXPECT_NE(copied->find("Erreur numéro 1\n"), std::string::npos);
    EXPECT_NE(copied->find("Système : "), std::string::npos);
}

TEST_F(MossGridJournalWindowTest, ExportWritesTheWholeJournalOwnerOnlyAndCancelWritesNothing) {
    recordEvents(1, 310);
    open();
    ASSERT_TRUE(runUntil([&] { return showsEvent(310) && !journal->isReading(); }));
    const std::string shownState = journal->stateText();

    // Cancelled: nothing written, nothing said.
    click(journal->exportButton());
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = fileChooserDialog()) != nullptr; }));
    // A cancelled export must leave the state text as it was.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return fileChooserDialog() == nullptr; }));
    EXPECT_EQ(journal->stateText(), shownState);

    click(journal->exportButton());
    ASSERT_TRUE(runUntil([&] { return (dialog = fileChooserDialog()) != nullptr; }));
    MossGridChars suggested(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
    // The suggested name carries a four-digit year, month, day and a six-digit time.
    EXPECT_TRUE(std::regex_match(suggested.get(), std::regex(R"(MossGrid-erreurs-\d{4}-\d{2}-\d{2}-\d{6}\.txt)")))
        << suggested.get();
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), journal->window());
    // Typed into the name field as a full path, as a person may; the chooser takes it once parsed.
    const std::string wanted = (folder / suggested.get()).string();
    // The loop below waits until the chooser reports this same path as its file before accepting.
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), wanted.c_str());
    ASSERT_TRUE(runUntil([&] {
        auto file = MossGridObject<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        MossGridChars path(file ? g_file_get_path(file.get()) : nullptr);
        return path && wanted == path.get();
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(runUntil([&] {
        // If the error alert appears, the wait ends at once and reports the alert's secondary
        // text, instead of running until it times out.
        if (GtkMessageDialog* alert = messageDialog("Journal indisponible")) {
            MossGridChars why;
            g_object_get(alert, "secondary-text", &why, nullptr);
            ADD_FAILURE() << "export failed: " << (why ? why.get() : "");
            return true;
        }
        return journal->stateText() == "Journal exporté.";
    }));
    ASSERT_EQ(journal->stateText(), "Journal exporté.");

    const auto exported = folder / suggested.get();
    const std::string content = fileContents(exported);
    EXPECT_NE(content.find("Événements conservés : 310\n"), std::string::npos);
    EXPECT_NE(content.find("Erreur numéro 1\n"), std::string::npos);
    EXPECT_TRUE(g_utf8_validate(content.data(), static_cast<gssize>(content.size()), nullptr));
    struct stat status {};
    ASSERT_EQ(::stat(exported.c_str(), &status), 0);
    // Permission bits masked with 07777 must be exactly 0600: read and write for the owner only.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Only the export itself is in the folder: no temporary file is left.
    std::size_t files = 0;
    // The store's logs folder is a directory and is not counted, so a single regular file means
    // only the export is there.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(MossGridJournalWindowTest, AnUnreadableJournalSaysSoAndCopyShowsTheAlert) {
    // A file where the journal folder should be: nothing can be read.
    { std::ofstream blocker(folder / "blocked"); }
    // Replaces the store made in SetUp before open, so the window reads from the blocked path.
    store = std::make_unique<MossGridDiagnosticsStore>(folder / "blocked" / "logs");
    open();
    ASSERT_TRUE(runUntil([&] { return journal->stateText().starts_with("Lecture impossible : "); }));
    EXPECT_TRUE(journal->stateText().ends_with(" — Réessayez avec Actualiser.")) << journal->stateText();
    // A failed read leaves the text empty.
    EXPECT_EQ(text(), "");

    // With nothing read, copy must show the alert and not the copied state.
    click(journal->copyButton());
    GtkMessageDialog* alert = nullptr;
    ASSERT_TRUE(runUntil([&] { return (alert = messageDialog("Journal indisponible")) != nullptr; }));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), journal->window());
    EXPECT_NE(journal->stateText(), "Journal copié.");
}

} // namespace
} // namespace mossgrid::e2e
