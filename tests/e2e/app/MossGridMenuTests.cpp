// The menu bar, its shortcuts and quitting, on the real application and engine, driven from the
// keyboard of the virtual display as a person would.

#include "MossGridE2E.h"
#include "shell/MossGridApp.h"
#include "touchbar/MossGridBrowserTouchBar.h"

#include "diagnostics/MossGridDiagnosticsStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

const std::string home = "https://mossgrid.test/";
const std::string editingPage = "https://mossgrid.test/menu/editing.html";
const std::string keepWorkPage = "https://mossgrid.test/menu/keep-work.html";
const std::string hangingPage = "https://mossgrid.test/menu/hang-on-leave.html";

// Returns the first top-level window whose title matches exactly and that is visible, or null if
// there is none. A window with no title is skipped, because comparing a std::string with a null
// char pointer would be undefined.
GtkWindow* visibleWindowTitled(const std::string& title) {
    for (GtkWindow* window : toplevels()) {
        const char* shown = gtk_window_get_title(window);
        if (shown && title == shown && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
    }
    return nullptr;
}

// Depth-first search over the widget tree, starting with the widget itself, so a window that is
// itself of the type also counts. It stops at the first match.
bool containsDescendant(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return true;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (containsDescendant(child, type)) return true;
    return false;
}

// Activates an application-scope action by its bare name with no parameter, as choosing the menu
// item would. Keyboard focus plays no part in reaching the action, so this separates what the
// action does from how a shortcut is routed.
void activateAction(MossGridApp& app, const char* name) {
    g_action_group_activate_action(G_ACTION_GROUP(app.application()), name, nullptr);
}

// Reports the enabled flag the menu uses to grey out an item, read from the application's action
// group rather than from any window.
bool actionEnabled(MossGridApp& app, const char* name) {
    return g_action_group_get_action_enabled(G_ACTION_GROUP(app.application()), name);
}

// Types a letter into the page's field, as a person at work in the page.
bool workInPage(MossGridApp& app) {
    // Each step returns false on failure rather than asserting, so a caller can wrap the whole
    // helper in ASSERT_TRUE.
    if (!focusPageIn(app.window(), *app.browser())) return false;
    if (!evaluate(*app.browser()->webView(), "document.getElementById('field').focus(); true").ok()) return false;
    // The value is recorded before the key is pressed, so success means the field changed from
    // this value, not that it holds a particular text.
    const auto before = evaluate(*app.browser()->webView(), "document.getElementById('field').value");
    if (!before.ok() || !pressKey("x")) return false;
    // Polls until the engine reports a different value. That proves the keystroke went through the
    // engine as real input, which is what makes the page count as worked in.
    return runUntil([&] {
        const auto now = evaluate(*app.browser()->webView(), "document.getElementById('field').value");
        return now.ok() && now.value() != before.value();
    });
}

// An empty fixture, so every test below gets the setup and teardown of MossGridApplicationTest
// unchanged.
class MossGridMenuTest : public MossGridApplicationTest {};

TEST_F(MossGridMenuTest, TheMenuBarShowsFourMenusInTheMainAndInquiryWindows) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    GMenuModel* bar = gtk_application_get_menubar(app.application());
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    for (int index = 0; index < g_menu_model_get_n_items(bar); ++index) {
        MossGridChars label;
        // A missing label leaves label empty. The empty string pushed below keeps the item count
        // right, so a bad bar shows up as a mismatch rather than a crash.
        g_menu_model_get_item_attribute(bar, index, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        titles.emplace_back(label ? label.get() : "");
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"MossGrid", "Édition", "Navigation", "Diagnostic"}));
    // Each window shows it, under the toolbar.
    for (GtkWindow* window : {app.window(), app.inquiryWindows().front()->window()}) {
        EXPECT_TRUE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(window)));
        EXPECT_TRUE(containsDescendant(GTK_WIDGET(window), GTK_TYPE_POPOVER_MENU_BAR));
    }
    // Shortcuts as the menu shows them.
    const std::vector<std::pair<const char*, std::vector<std::string>>> accelerators{
        {"app.quit", {"<Control>q"}},
        {"app.reload", {"<Control>r", "F5"}},
        {"app.reload-from-server", {"<Shift><Control>r", "<Shift>F5"}},
        {"app.go-home", {"<Control>0"}},
        {"app.show-diagnostics", {"<Control><Alt>j"}},
        {"app.copy", {"<Control>c"}},
        {"app.redo", {"<Shift><Control>z"}},
        {"app.show-action-bar", {"F9"}},
    };
    for (const auto& [action, expected] : accelerators) {
        SCOPED_TRACE(action);
        // GTK returns a null-terminated string array owned by the caller, and the handle frees it
        // with g_strfreev. The comparison below is ordered, so alternate shortcuts must come in
        // the listed order.
        MossGridHandle<char*, g_strfreev> set(gtk_application_get_accels_for_action(app.application(), action));
        std::vector<std::string> shown;
        for (char** accelerator = set.get(); accelerator && *accelerator; ++accelerator)
            shown.emplace_back(*accelerator);
        EXPECT_EQ(shown, expected);
    }
    finish(app);
}

TEST_F(MossGridMenuTest, ShortcutsActOnTheMainBrowserWithAnInquiryWindowInFront) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    // Clearing first makes the running count in expected start at zero, whatever requests the
    // launch made.
    fixtureServer().clearRequests();
    const struct {
        const char* keys;
        bool fromServer;
    } reloads[] = {{"ctrl+r", false}, {"F5", false}, {"shift+ctrl+r", true}, {"shift+F5", true}};
    std::size_t expected = 0;
    for (const auto& row : reloads) {
        SCOPED_TRACE(row.keys);
        ASSERT_TRUE(pressKey(row.keys));
        ++expected;
        // Each key must raise the number of requests for the root by exactly one before the next
        // row runs. Waiting for the load to finish as well keeps two reloads from overlapping.
        ASSERT_TRUE(runUntil([&] { return fixtureServer().requestsFor("/").size() == expected; }));
        const auto cacheControl = fixtureServer().requestsFor("/").back().header("cache-control");
        // Only the reload-from-server rows should carry no-cache. For example, F5 must give a
        // header without it, and shift+F5 one with it. The header is streamed into the failure
        // message.
        EXPECT_EQ(cacheControl.find("no-cache") != std::string::npos, row.fromServer) << cacheControl;
        ASSERT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));
    }
    // The inquiry window in front was never the target.
    EXPECT_TRUE(fixtureServer().requestsFor(inquiryPath).empty());

    // Moving away from home first makes the Ctrl+0 step observable: if the browser were already at
    // home, the check below would pass without the key doing anything.
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), editingPage));
    ASSERT_TRUE(pressKey("ctrl+0"));
    EXPECT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));

    ASSERT_TRUE(pressKey("ctrl+alt+j"));
    EXPECT_TRUE(runUntil([&] { return visibleWindowTitled("Journal des erreurs MossGrid") != nullptr; }));
    EXPECT_TRUE(fixtureServer().requestsFor(inquiryPath).empty());
    finish(app);
}

TEST_F(MossGridMenuTest, WithoutTheMainWindowItsItemsWaitForTheNextActivation) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    // These items need the main browser; the second list must stay usable with no main window at
    // all.
    const std::vector<const char*> mainBrowserItems{
        "forget-saved-credentials", "reload", "reload-from-server", "go-home", "show-diagnostics", "export-diagnostics",
        "open-diagnostics-folder"};
    const std::vector<const char*> alwaysItems{
        "about",   "quit",     "undo",       "redo",           "cut",        "copy",           "paste", "find",
        "zoom-in", "zoom-out", "zoom-reset", "show-shortcuts", "select-all", "show-action-bar"};
    for (const char* item : mainBrowserItems)
        EXPECT_TRUE(actionEnabled(app, item)) << item;
    // The update framework has not started yet: choosing the item starts it.
    EXPECT_TRUE(actionEnabled(app, "check-for-updates"));

    gtk_window_close(app.window());
    // Closing is asynchronous, so the test waits until the application has dropped its main window
    // before checking the items.
    ASSERT_TRUE(runUntil([&] { return app.window() == nullptr; }));
    for (const char* item : mainBrowserItems)
        EXPECT_FALSE(actionEnabled(app, item)) << item;
    for (const char* item : alwaysItems)
        EXPECT_TRUE(actionEnabled(app, item)) << item;
    // A shortcut typed meanwhile reaches nothing.
    fixtureServer().clearRequests();
    ASSERT_TRUE(focusPageIn(app.inquiryWindows().front()->window(), *app.inquiryWindows().front()->browser()));
    ASSERT_TRUE(pressKey("ctrl+alt+j"));
    // A bounded negative check: the journal must still be absent after two seconds of polling, so
    // runUntil is expected to time out here.
    EXPECT_FALSE(runUntil([&] { return visibleWindowTitled("Journal des erreurs MossGrid") != nullptr; }, 2.0));

    // Launching the application again from the desktop opens a new main window.
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_NE(app.window(), nullptr);
    for (const char* item : mainBrowserItems)
        EXPECT_TRUE(actionEnabled(app, item)) << item;
    EXPECT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));
    finish(app);
}

TEST_F(MossGridMenuTest, TheActionBarItemShowsTheStripInEveryWindow) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    const auto inquiry = app.inquiryWindows().front()->browser();
    // A missing state counts as unchecked, so the lambda never dereferences a null variant.
    auto checked = [&] {
        MossGridHandle<GVariant, g_variant_unref> state(
            g_action_group_get_action_state(G_ACTION_GROUP(app.application()), "show-action-bar"));
        return state && g_variant_get_boolean(state.get());
    };
    const bool before = checked();
    EXPECT_EQ(app.browser()->touchBar().isShown(), before);
    EXPECT_EQ(inquiry->touchBar().isShown(), before);
    // Two presses: the first flips the strip to the opposite of the starting state, and the second
    // restores it. Each time, the action state and both windows' strips must agree.
    for (const bool shown : {!before, before}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        ASSERT_TRUE(pressKey("F9"));
        ASSERT_TRUE(runUntil([&] { return checked() == shown; }));
        EXPECT_EQ(app.browser()->touchBar().isShown(), shown);
        EXPECT_EQ(inquiry->touchBar().isShown(), shown);
    }
    finish(app);
}

TEST_F(MossGridMenuTest, EditingKeysReachThePageAndEditingItemsActWhereTheFocusIs) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), editingPage));
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    // The key presses below go to whatever element has focus, so the test waits until the field is
    // the active element.
    ASSERT_TRUE(
        runUntil([&] { return evaluate(*app.browser()->webView(), "document.activeElement.id").value() == "field"; }));

    // The page gets the editing keys as usual, and the engine edits with them.
    ASSERT_TRUE(pressKey("ctrl+a"));
    ASSERT_TRUE(pressKey("ctrl+c"));
    // The page counts its own copy events. A count of 1 shows the engine performed the copy that
    // Ctrl+C asked for.
    ASSERT_TRUE(runUntil([&] { return evaluate(*app.browser()->webView(), "window.copies").value() == 1; }));
    EXPECT_EQ(evaluate(*app.browser()->webView(), "window.keys").value(), nlohmann::json::array({"a", "c"}));
    // Ctrl+A selected the whole field, so the clipboard holds its full value.
    EXPECT_EQ(clipboardText(), "bonjour le monde");

    // The menu's own shortcuts reach the menu first: the page never sees Ctrl+R.
    fixtureServer().clearRequests();
    ASSERT_TRUE(pressKey("ctrl+r"));
    ASSERT_TRUE(runUntil([&] {
        // Exactly one request for the page and a finished load show that Ctrl+R was taken by the
        // menu's reload.
        return fixtureServer().requestsFor("/menu/editing.html").size() == 1 && showsLoaded(app.browser(), editingPage);
    }));
    // The list read after the reload is the same two keys as before, so r never reached the page's
    // key handler.
    EXPECT_EQ(evaluate(*app.browser()->webView(), "window.seenKeys()").value(), nlohmann::json::array({"a", "c"}));

    // The menu's "Copier" copies the page's selection.
    ASSERT_TRUE(evaluate(*app.browser()->webView(),
                         "const f = document.getElementById('field'); f.focus(); f.setSelectionRange(0, 7); true")
                    .ok());
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    activateAction(app, "copy");
    // The reload restarted the page's counter, so one copy again reads as 1.
    ASSERT_TRUE(runUntil([&] { return evaluate(*app.browser()->webView(), "window.copies").value() == 1; }));
    EXPECT_EQ(clipboardText(), "bonjour");

    // In the journal window, the same items act on its text view.
    activateAction(app, "show-diagnostics");
    GtkWindow* journal = nullptr;
    // The assignment inside the lambda keeps the found window for the activity check below.
    ASSERT_TRUE(runUntil([&] { return (journal = visibleWindowTitled("Journal des erreurs MossGrid")) != nullptr; }));
    GtkTextView* text = app.journalWindow().textView();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(text);
    // The text view is focused only once the journal has text and is the active window. Otherwise
    // select-all and copy could act on the window that was in front before.
    ASSERT_TRUE(runUntil([&] { return gtk_text_buffer_get_char_count(buffer) > 0 && gtk_window_is_active(journal); }));
    gtk_widget_grab_focus(GTK_WIDGET(text));
    activateAction(app, "select-all");
    GtkTextIter start;
    GtkTextIter end;
    // This fails if nothing is selected. The offsets then show that select-all covered the buffer
    // from 0 to its character count.
    ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(buffer, &start, &end));
    EXPECT_EQ(gtk_text_iter_get_offset(&start), 0);
    EXPECT_EQ(gtk_text_iter_get_offset(&end), gtk_text_buffer_get_char_count(buffer));
    activateAction(app, "copy");
    // The selected text is read from the buffer and compared with the clipboard, since the
    // journal's content is not fixed.
    MossGridChars shown(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    EXPECT_TRUE(runUntil([&] { return clipboardText() == std::string(shown.get()); }));
    finish(app);
}

TEST_F(MossGridMenuTest, AboutIsModalOnTheWindowInFrontWithTheVersionAndHome) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    activateAction(app, "about");
    GtkAboutDialog* about = nullptr;
    // The dialog is found by type among the visible top-level windows, because its title is not
    // known here.
    ASSERT_TRUE(runUntil([&] {
        for (GtkWindow* window : toplevels())
            if (GTK_IS_ABOUT_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
                about = GTK_ABOUT_DIALOG(window);
        return about != nullptr;
    }));
    EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "MossGrid");
    EXPECT_STREQ(gtk_about_dialog_get_version(about), "1.1.3");
    EXPECT_STREQ(gtk_about_dialog_get_website(about), "https://mossgrid.test/");
    EXPECT_STREQ(gtk_about_dialog_get_logo_icon_name(about), MossGridApp::applicationId);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(about)));
    // The inquiry window is in front after launch, so the dialog must be attached to it and not to
    // the main window.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(about)), app.inquiryWindows().front()->window());
    gtk_window_destroy(GTK_WINDOW(about));
    finish(app);
}

TEST_F(MossGridMenuTest, OpeningTheJournalFolderHandsItsAddressToTheDefaultHandlerOfFolders) {
    // A handler of folders that only writes down what it was given.
    const std::filesystem::path data = g_get_user_data_dir();
    // The script appends its first argument and a newline to this file, so each opening leaves one
    // line behind.
    const std::filesystem::path record = data / "opened-folders.txt";
    const std::filesystem::path handler = data / "record-folder.sh";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(g_get_user_config_dir());
    {
        std::ofstream script(handler);
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    }
    // Mode 0755 makes the script executable, as the desktop entry that starts it requires.
    std::filesystem::permissions(handler, std::filesystem::perms(0755));
    {
        std::ofstream entry(data / "applications" / "mossgrid-test-folders.desktop");
        // With %u in the Exec line, the handler receives the folder as its single argument. The
        // MimeType line lets it claim directories.
        entry << "[Desktop Entry]\nType=Application\nName=Dossiers\nExec=" << handler.string()
              << " %u\nMimeType=inode/directory;\n";
        std::ofstream defaults(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list");
        // This user-level defaults file makes the entry above the default handler for directories.
        defaults << "[Default Applications]\ninode/directory=mossgrid-test-folders.desktop\n";
    }

    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    // The store must expose a folder address; the assertion stops the test before it is
    // dereferenced at the end.
    const auto folder = MossGridDiagnosticsStore::shared().directoryURL();
    ASSERT_TRUE(folder);
    MossGridDiagnosticsStore::shared().flush();
    activateAction(app, "open-diagnostics-folder");
    std::string recorded;
    // The whole file is re-read on each poll. It becomes non-empty once the handler has run.
    EXPECT_TRUE(runUntil([&] {
        std::ifstream input(record);
        recorded.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        return !recorded.empty();
    }));
    // The desktop gives a handler of local folders the address or the path; either names the folder.
    ASSERT_TRUE(recorded.ends_with("\n"));
    // Drops the newline the script's printf added.
    recorded.pop_back();
    // g_file_new_for_commandline_arg accepts either a URI or a local path, so both forms lead to
    // the same file. g_file_get_path then gives a local path, and a null result fails the
    // assertion.
    auto opened = MossGridObject<GFile>::adopt(g_file_new_for_commandline_arg(recorded.c_str()));
    MossGridChars openedPath(g_file_get_path(opened.get()));
    ASSERT_TRUE(openedPath);
    EXPECT_EQ(std::filesystem::path(openedPath.get()), *folder);
    // The journal window is not involved.
    EXPECT_EQ(visibleWindowTitled("Journal des erreurs MossGrid"), nullptr);
    finish(app);
}

TEST_F(MossGridMenuTest, ExportingFromTheMenuShowsTheJournalWithItsSaveDialog) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    activateAction(app, "export-diagnostics");
    GtkWindow* journal = nullptr;
    ASSERT_TRUE(runUntil([&] { return (journal = visibleWindowTitled("Journal des erreurs MossGrid")) != nullptr; }));
    GtkWindow* chooser = nullptr;
    // The chooser must be attached to the journal, which export brings up first, and not to the
    // window in front.
    ASSERT_TRUE(runUntil([&] { return (chooser = GTK_WINDOW(fileChooserDialog())) != nullptr; }));
    EXPECT_EQ(gtk_window_get_transient_for(chooser), journal);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(chooser)); }));
    // One journal window per run: showing it again brings back the same one.
    gtk_window_close(journal);
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(journal)); }));
    activateAction(app, "show-diagnostics");
    EXPECT_TRUE(runUntil([&] { return visibleWindowTitled("Journal des erreurs MossGrid") == journal; }));
    finish(app);
}

TEST_F(MossGridMenuTest, QuittingWithoutLeavePageHandlersEndsTheApplication) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    bool asked = false;
    // runApplication runs the real main loop around the lambda and must return true. ASSERT
    // failures only leave the lambda, so asked proves it got as far as pressing Ctrl+Q.
    EXPECT_TRUE(runApplication(app, [&] {
        ASSERT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));
        ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
        asked = true;
        ASSERT_TRUE(pressKey("ctrl+q"));
    }));
    EXPECT_TRUE(asked);
    // No leave-page prompt may remain, since this page was never worked in.
    EXPECT_EQ(messageDialog("Quitter cette page ?"), nullptr);
}

TEST_F(MossGridMenuTest, APageWithUnsavedWorkAsksAndStayingKeepsTheApplication) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    bool stayed = false;
    EXPECT_TRUE(runApplication(app, [&] {
        ASSERT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));
        ASSERT_TRUE(loadAndWait(*app.browser()->webView(), keepWorkPage));
        // The engine asks only pages that the user has worked in.
        ASSERT_TRUE(workInPage(app));
        const auto work = evaluate(*app.browser()->webView(), "document.getElementById('field').value").value();

        activateAction(app, "quit");
        GtkMessageDialog* dialog = nullptr;
        // The prompt is found by its text. Its buttons are read starting from firstButtonResponse
        // and must come in this order.
        ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog("Quitter cette page ?")) != nullptr; }));
        EXPECT_EQ(buttonLabels(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse),
                  (std::vector<std::string>{"Rester sur la page", "Quitter"}));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), app.window());
        // In these tests secondButtonResponse is the choice that keeps the page, and
        // firstButtonResponse the one that leaves.
        clickButton(GTK_DIALOG(dialog), MossGridPageDialogs::secondButtonResponse);
        ASSERT_TRUE(runUntil([&] { return messageDialog("Quitter cette page ?") == nullptr; }));
        // The page keeps its work and the application runs on, waiting for no one.
        EXPECT_EQ(evaluate(*app.browser()->webView(), "document.getElementById('field').value").value(), work);
        // After staying, the closing object still exists but is unfinished, and the main window
        // remains open.
        ASSERT_NE(app.pageClosingForTesting(), nullptr);
        EXPECT_FALSE(app.pageClosingForTesting()->isFinished());
        ASSERT_NE(app.window(), nullptr);
        stayed = true;

        // Asked again, the user leaves.
        ASSERT_TRUE(pressKey("ctrl+q"));
        ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog("Quitter cette page ?")) != nullptr; }));
        clickButton(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse);
    }));
    EXPECT_TRUE(stayed);
}

TEST_F(MossGridMenuTest, ClosingTheMainWindowAsksItsPageFirst) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    bool stayed = false;
    EXPECT_TRUE(runApplication(app, [&] {
        ASSERT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));
        ASSERT_TRUE(loadAndWait(*app.browser()->webView(), keepWorkPage));
        ASSERT_TRUE(workInPage(app));

        // Closing the window goes through the page's leave prompt just as quitting does.
        gtk_window_close(app.window());
        GtkMessageDialog* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog("Quitter cette page ?")) != nullptr; }));
        clickButton(GTK_DIALOG(dialog), MossGridPageDialogs::secondButtonResponse);
        ASSERT_TRUE(runUntil([&] { return messageDialog("Quitter cette page ?") == nullptr; }));
        ASSERT_NE(app.window(), nullptr);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.window())));
        stayed = true;

        gtk_window_close(app.window());
        ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog("Quitter cette page ?")) != nullptr; }));
        clickButton(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse);
        // The last window goes, and with it the application.
    }));
    EXPECT_TRUE(stayed);
    // Once the run ends, the application no longer holds a main window.
    EXPECT_EQ(app.window(), nullptr);
}

TEST_F(MossGridMenuTest, AHangingLeavePageHandlerCannotHoldTheApplicationOpen) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    // No dialog is answered here. The run must still end, and runApplication return true, even
    // though the page's leave handler never returns.
    EXPECT_TRUE(runApplication(app, [&] {
        ASSERT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));
        ASSERT_TRUE(loadAndWait(*app.browser()->webView(), hangingPage));
        ASSERT_TRUE(workInPage(app));
        activateAction(app, "quit");
    }));
}

} // namespace
} // namespace mossgrid::e2e
