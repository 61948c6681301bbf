// The page's requests answered by the browser controller on the real engine: new windows,
// alerts and confirmations, the file chooser, and downloads with their save dialog.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"
#include "browser/MossGridDownloadsView.h"
#include "engine/MossGridWebKitEngine.h"
#include "engine/MossGridWebKitErrors.h"
#include "shell/MossGridAlert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace mossgrid::e2e {
namespace {

// The fixture page with the links, inputs and buttons these tests click by id; each test starts on
// it.
const std::string dialogsPage = "https://mossgrid.test/dialogs/index.html";

// Reads the dialog's secondary-text property into an owned string; an unset text gives "".
std::string secondaryText(GtkMessageDialog* dialog) {
    MossGridChars text;
    g_object_get(dialog, "secondary-text", &text, nullptr);
    return text ? text.get() : "";
}

// Walks depth first: the widget itself, then each child before its later siblings. found is only
// appended to, so callers pass an empty vector.
void collectDescendants(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collectDescendants(child, type, found);
}

// GTK 4.8's file chooser lists a folder's files in a tree view. The tree view is deprecated
// from GTK 4.10, whose chooser no longer uses one; these tests run on Debian 12's GTK 4.8.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// Chooses every file of the folder in an open dialog, as a person selecting them all would.
::testing::AssertionResult selectAllFilesIn(GtkFileChooserDialog* dialog, const std::string& folder, int count) {
    auto directory = MossGridObject<GFile>::adopt(g_file_new_for_path(folder.c_str()));
    // Setting the folder can fail at once; otherwise the listing fills in asynchronously, hence
    // the wait below.
    if (!gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), directory.get(), nullptr))
        return ::testing::AssertionFailure() << "cannot show " << folder;
    GtkTreeView* list = nullptr;
    // A tree view counts as the file list once its model has exactly count top-level rows, and the
    // last match found wins. For count 2, a model with 2 rows matches, while one still at 0 rows
    // does not.
    const bool listed = runUntil([&] {
        std::vector<GtkWidget*> views;
        collectDescendants(GTK_WIDGET(dialog), GTK_TYPE_TREE_VIEW, views);
        for (GtkWidget* view : views) {
            GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
            if (model && gtk_tree_model_iter_n_children(model, nullptr) == count) list = GTK_TREE_VIEW(view);
        }
        return list != nullptr;
    });
    if (!listed) return ::testing::AssertionFailure() << "the dialog does not list the folder's files";
    // Selecting every row selects every file, because the folder holds only the files the test
    // wrote.
    gtk_tree_selection_select_all(gtk_tree_view_get_selection(list));
    return ::testing::AssertionSuccess();
}
G_GNUC_END_IGNORE_DEPRECATIONS

// One folder for the files that tests choose and save, emptied after each test. It is never
// removed while the tests run: the file chooser opens in the folder it showed last, and a
// missing one would stop it from saving. It lives in the run's private home.
std::string choicesFolder() {
    // Built once, on first use; create_directories does nothing when the folder already exists,
    // and later calls return the same path.
    static const std::string folder = [] {
        MossGridChars path(g_build_filename(g_get_user_cache_dir(), "mossgrid-e2e-choices", nullptr));
        std::filesystem::create_directories(path.get());
        return std::string(path.get());
    }();
    return folder;
}

class MossGridBrowserDialogsTest : public ::testing::Test {
protected:
    // The desktop opener, the completion sound and the failure listener are replaced by recorders,
    // so nothing leaves the process and each test can count what would have.
    void SetUp() override {
        fixtureServer().clearRequests();
        controller = MossGridBrowserController::create();
        controller->setDesktopOpener([this](const MossGridUrl& url) { opened.push_back(url.absoluteString()); });
        controller->downloads().setCompleteSound([this] { ++sounds; });
        controller->downloads().setFailureListener(
            [this](const MossGridError& error, const std::optional<MossGridUrl>& url) {
                failures.emplace_back(error, url);
            });
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        folder = choicesFolder();
        // The folder must start empty, which the previous test's TearDown ensures; counts of files
        // in it depend on this.
        ASSERT_TRUE(std::filesystem::is_empty(folder));
        // Every new-window request the engine makes, whatever the controller does with it.
        createProbe = connectSignal(controller->webView()->webKitWebView(), "create",
                                    [this](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
                                        // Records the address of every window the engine asks for;
                                        // returning nullptr makes no view from this handler.
                                        requestedWindows.emplace_back(
                                            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                                        return nullptr;
                                    });
        // Every test starts with the dialogs page loaded.
        ASSERT_TRUE(loadAndWait(*controller->webView(), dialogsPage));
    }
    void TearDown() override {
        // Disconnected first, so no window request made during teardown reaches the fixture's
        // members.
        createProbe.disconnect();
        // A failed test may leave its dialogs open; they must not answer for the next one.
        for (GtkWindow* shown : toplevels()) {
            // Message dialogs are destroyed outright; visible file choosers get a cancel response
            // instead, so whoever waits on them receives a cancellation.
            if (GTK_IS_MESSAGE_DIALOG(shown)) gtk_window_destroy(shown);
            if (GTK_IS_FILE_CHOOSER_DIALOG(shown) && gtk_widget_get_visible(GTK_WIDGET(shown)))
                gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
        }
        // The window goes before the controller whose view it holds.
        window.reset();
        controller.reset();
        fixtureServer().removeHandler("/dialogs/report.bin");
        // Errors go into ignored so that a vanished entry does not throw during teardown; the
        // folder itself stays.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }

    // Runs the script after the current evaluation returns, so that a dialog it opens does not
    // hold up the test's own evaluation.
    void runLater(const std::string& script) {
        // setTimeout with 0 queues the script as a task, so evaluate returns true before an alert
        // or a chooser that the script opens can block the page.
        ASSERT_TRUE(evaluate(*controller->webView(), "setTimeout(() => { " + script + " }, 0); true").ok());
    }

    // Counts all toplevel windows, dialogs included, to detect any window that was added.
    std::size_t toplevelCount() const { return toplevels().size(); }

    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    std::string folder;
    // Addresses handed to the desktop opener, in order.
    std::vector<std::string> opened;
    // Addresses of every window the engine requested, filled by createProbe.
    std::vector<std::string> requestedWindows;
    // Times the completion sound would have played.
    int sounds = 0;
    // Each download failure with its address, as the failure listener received them.
    std::vector<std::pair<MossGridError, std::optional<MossGridUrl>>> failures;
    MossGridSignalConnection createProbe;
};

TEST_F(MossGridBrowserDialogsTest, ANewWindowLinkOnTheServiceOpensInTheSameView) {
    const std::size_t windowsBefore = toplevelCount();
    // The link asks for a new window for a page of the same site, and the controller loads it in
    // the current view, so the test waits for that load.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] {
        ASSERT_TRUE(evaluate(*controller->webView(), "document.getElementById('blank').click(); true").ok());
    }));
    EXPECT_EQ(controller->webView()->url()->absoluteString(), "https://mossgrid.test/dialogs/target.html");
    // Exactly one window request reached the engine, no toplevel was added and the desktop got
    // nothing.
    EXPECT_EQ(requestedWindows, std::vector<std::string>{"https://mossgrid.test/dialogs/target.html"});
    EXPECT_EQ(toplevelCount(), windowsBefore);
    EXPECT_TRUE(opened.empty());
}

TEST_F(MossGridBrowserDialogsTest, NewWindowsElsewhereGoToTheDesktopOrNowhereAndThePageStays) {
    // One address a second reaches the desktop; each row lets a second pass.
    auto now = std::chrono::steady_clock::time_point{};
    // The controller's hand-off clock is replaced by now, which starts at steady_clock's epoch and
    // is moved one second per row, so each row's address is the first of its second.
    controller->setHandOffClockForTesting([&now] { return now; });
    ASSERT_TRUE(evaluate(*controller->webView(), "window.marker = 'resté'; true").ok());
    // Only the address of another https site and the mailto address reach the desktop. The
    // same-site, subdomain, file and sftp addresses go nowhere, and the page stays in every row.
    const struct {
        const char* address;
        std::vector<std::string> expectedOpened;
    } rows[] = {
        {"https://other.test/ailleurs.html?q=1", {"https://other.test/ailleurs.html?q=1"}},
        {"mailto:contact@other.test", {"mailto:contact@other.test"}},
        {"https://mossgrid.test/test/espace.html", {}},
        {"https://app.mossgrid.test/test/", {}},
        {"file:///etc/passwd", {}},
        {"sftp://other.test/partage/fichier.txt", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        // Every record is emptied at the start of each row, so each row is judged alone.
        opened.clear();
        requestedWindows.clear();
        fixtureServer().clearRequests();
        now += std::chrono::seconds(1);
        // A window reaches the desktop only from a user's action: a key pressed on the page.
        ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(window->window()); }));
        gtk_widget_grab_focus(controller->webView()->widget());
        // The key handler proves the page received the press, so it counts as a user action before
        // window.open runs.
        ASSERT_TRUE(
            evaluate(*controller->webView(), "window.keysSeen = 0; onkeydown = () => ++window.keysSeen; true").ok());
        ASSERT_TRUE(pressKey("x"));
        // The page saw it, so the view has counted it.
        ASSERT_TRUE(runUntil([&] { return evaluate(*controller->webView(), "window.keysSeen").value() == 1; }));
        // window.open with '_blank' raises the engine's create request, which createProbe records.
        ASSERT_TRUE(
            evaluate(*controller->webView(), std::string("window.open('") + row.address + "', '_blank'); true").ok());
        // The engine asked for the window: the controller has answered by the time it returns.
        ASSERT_TRUE(runUntil([&] { return !requestedWindows.empty(); }));
        EXPECT_EQ(requestedWindows.front(), row.address);
        EXPECT_EQ(opened, row.expectedOpened);
        EXPECT_EQ(evaluate(*controller->webView(), "window.marker").value(), "resté");
        EXPECT_EQ(controller->webView()->url()->absoluteString(), dialogsPage);
        // No request reached the server, so the address was not loaded in the view either.
        EXPECT_TRUE(fixtureServer().requests().empty());
    }
}

TEST_F(MossGridBrowserDialogsTest, AlertShowsOkAndCancelAndEitherButtonLetsThePageGoOn) {
    // The same check runs for both buttons: the alert answers the page whichever one is clicked.
    for (const int response : {MossGridPageDialogs::firstButtonResponse, MossGridPageDialogs::secondButtonResponse}) {
        SCOPED_TRACE(response);
        // alert returns undefined, so one undefined entry lands in window.answers; it is popped
        // below, which leaves the array empty for the next round.
        runLater("window.answers.push(alert('Le dossier est enregistré.'));");
        GtkMessageDialog* dialog = nullptr;
        // The alert's title is "MossGrid"; the page's message is its secondary text.
        ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog("MossGrid")) != nullptr; }));
        EXPECT_EQ(secondaryText(dialog), "Le dossier est enregistré.");
        // buttonLabels is given the first button's response; the expected order is "OK", then
        // "Annuler".
        EXPECT_EQ(buttonLabels(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse),
                  (std::vector<std::string>{"OK", "Annuler"}));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window());
        clickButton(GTK_DIALOG(dialog), response);
        // Waits for this dialog to close, so the next round cannot find the old one.
        ASSERT_TRUE(runUntil([&] { return messageDialog("MossGrid") == nullptr; }));
        ASSERT_TRUE(runUntil([&] { return evaluate(*controller->webView(), "window.answers.length").value() == 1; }));
        EXPECT_EQ(evaluate(*controller->webView(), "window.answers.pop() === undefined").value(), true);
    }
}

TEST_F(MossGridBrowserDialogsTest, ConfirmationIsTrueOnlyForConfirmer) {
    // The first button makes confirm return true; the second makes it return false.
    for (const auto& [response, expected] : {std::pair{MossGridPageDialogs::firstButtonResponse, true},
                                             std::pair{MossGridPageDialogs::secondButtonResponse, false}}) {
        SCOPED_TRACE(response);
        runLater("window.answers.push(confirm('Supprimer la demande ?'));");
        GtkMessageDialog* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog("MossGrid")) != nullptr; }));
        EXPECT_EQ(secondaryText(dialog), "Supprimer la demande ?");
        EXPECT_EQ(buttonLabels(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse),
                  (std::vector<std::string>{"Confirmer", "Annuler"}));
        clickButton(GTK_DIALOG(dialog), response);
        ASSERT_TRUE(runUntil([&] { return evaluate(*controller->webView(), "window.answers.length").value() == 1; }));
        EXPECT_EQ(evaluate(*controller->webView(), "window.answers.pop()").value(), expected);
    }
}

TEST_F(MossGridBrowserDialogsTest, AConfirmationWithoutAWindowIsAnsweredAsCancelled) {
    // The view leaves its window: nothing can be shown modally, so the page gets its answer at once.
    auto keep = MossGridObject<GtkWidget>::retain(controller->view());
    // keep holds the test's own reference, so the view stays alive after the window releases it as
    // its child.
    gtk_window_set_child(window->window(), nullptr);
    // With no window above the view, the controller has nothing to present a dialog on.
    ASSERT_EQ(controller->presentingWindow(), nullptr);
    runLater("window.answers.push(confirm('Sans fenêtre ?'));");
    ASSERT_TRUE(runUntil([&] { return evaluate(*controller->webView(), "window.answers.length").value() == 1; }));
    // The page gets false at once, as for a cancelled confirmation, and no dialog opens.
    EXPECT_EQ(evaluate(*controller->webView(), "window.answers.pop()").value(), false);
    EXPECT_EQ(messageDialog("MossGrid"), nullptr);
}

TEST_F(MossGridBrowserDialogsTest, AMultipleFileInputGetsTheChosenFiles) {
    // Each file holds its own name as content.
    for (const char* name : {"devis.pdf", "photo.png"})
        std::ofstream(folder + "/" + name) << name;
    runLater("document.getElementById('many').click();");
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = fileChooserDialog()) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window());
    // Both files of the folder are selected before accepting; 2 is the number written above.
    ASSERT_TRUE(selectAllFilesIn(dialog, folder, 2));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // window.chosen starts as null and becomes the list of chosen names; the names are sorted
    // because the order of the chooser is not the test's.
    ASSERT_TRUE(runUntil([&] { return evaluate(*controller->webView(), "window.chosen !== null").value() == true; }));
    EXPECT_EQ(evaluate(*controller->webView(), "window.chosen.sort()").value(),
              (nlohmann::json{"devis.pdf", "photo.png"}));
}

TEST_F(MossGridBrowserDialogsTest, ASingleFileInputAllowsOneFileAndACancelledChooserGivesNone) {
    runLater("document.getElementById('one').click();");
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = fileChooserDialog()) != nullptr; }));
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    // Cancelling still answers the page: window.chosen becomes an empty array, and the input keeps
    // no file.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return evaluate(*controller->webView(), "window.chosen !== null").value() == true; }));
    EXPECT_EQ(evaluate(*controller->webView(), "window.chosen").value(), nlohmann::json::array());
    EXPECT_EQ(evaluate(*controller->webView(), "document.getElementById('one').files.length").value(), 0);
}

// Adds the engine's download lifecycle to the dialog fixture: the latest started download is kept,
// and its failure message is recorded.
class MossGridBrowserDownloadsTest : public MossGridBrowserDialogsTest {
protected:
    void SetUp() override {
        MossGridBrowserDialogsTest::SetUp();
        // Connected on the shared network session, so it sees downloads started by any view of the
        // engine.
        downloadProbe = connectSignal(MossGridWebKitEngine::shared().networkSession(), "download-started",
                                      [this](WebKitNetworkSession*, WebKitDownload* download) {
                                          // started holds the newest download; each start replaces
                                          // it and reassigns downloadEnd.
                                          started = MossGridObject<WebKitDownload>::retain(download);
                                          downloadEnd =
                                              connectSignal(download, "failed", [this](WebKitDownload*, GError* error) {
                                                  // endError is set on any failure, cancellation
                                                  // included; a null error gives "".
                                                  endError = error ? error->message : "";
                                              });
                                      });
    }
    void TearDown() override {
        // Disconnected in reverse order of connection, before the base fixture destroys the
        // controller.
        downloadEnd.disconnect();
        downloadProbe.disconnect();
        started.reset();
        MossGridBrowserDialogsTest::TearDown();
    }

    // The whole report, or only its first bytes until the test breaks the transfer off.
    void serveReport(std::optional<std::size_t> holdAfter = std::nullopt) {
        // Serves the 300000-byte report as an attachment named "rapport mensuel.bin". With
        // holdAfter set, the server stops after that many body bytes and holds the connection
        // until resetHeldConnections.
        fixtureServer().handle("/dialogs/report.bin", [this, holdAfter](const MossGridFixtureRequest&) {
            MossGridFixtureResponse response;
            response.contentType = "application/octet-stream";
            response.body = report;
            response.headers = {{"Content-Disposition", "attachment; filename=\"rapport mensuel.bin\""}};
            response.holdAfterBodyBytes = holdAfter;
            return response;
        });
    }

    // Queued, so the click runs after evaluate returns and the save dialog cannot block it.
    void startDownload() { runLater("document.getElementById('report').click();"); }

    // Returns nullptr when no file chooser appears within runUntil's wait; callers assert on it.
    GtkFileChooserDialog* waitForSaveDialog() {
        GtkFileChooserDialog* dialog = nullptr;
        runUntil([&] { return (dialog = fileChooserDialog()) != nullptr; });
        return dialog;
    }

    // Types the whole path into the dialog's name field and saves, once the dialog names that file.
    void chooseDestination(GtkFileChooserDialog* dialog, const std::string& name) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        const std::string wanted = folder + "/" + name;
        // The name field gets the whole path. The loop waits until the chooser resolves it to
        // exactly that file before accepting, so the save goes to the intended place.
        gtk_file_chooser_set_current_name(chooser, wanted.c_str());
        ASSERT_TRUE(runUntil([&] {
            auto file = MossGridObject<GFile>::adopt(gtk_file_chooser_get_file(chooser));
            MossGridChars path(file ? g_file_get_path(file.get()) : nullptr);
            return path && wanted == path.get();
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }

    // Binary bytes, zeros included, large enough to travel in several pieces.
    const std::string report = [] {
        std::string bytes;
        // Byte index is (index * 7) % 256: index 0 gives 0, and index 37 gives 259 % 256 = 3. As 7
        // and 256 share no factor, every 256th byte is zero.
        for (int index = 0; index < 300000; ++index)
            bytes.push_back(static_cast<char>((index * 7) % 256));
        return bytes;
    }();
    // The last download the session started, held so that its destination and byte count stay
    // readable.
    MossGridObject<WebKitDownload> started;
    // Set once the download fails; it stays empty while the download runs or after it finishes.
    std::optional<std::string> endError;
    MossGridSignalConnection downloadProbe;
    MossGridSignalConnection downloadEnd;
};

TEST_F(MossGridBrowserDownloadsTest, ADownloadSavedToTheChosenPathHasItsBytesAndPlaysTheSoundOnce) {
    serveReport();
    startDownload();
    GtkFileChooserDialog* dialog = waitForSaveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SAVE);
    // The proposed name comes from the Content-Disposition filename, space kept, not from the
    // address's last segment.
    MossGridChars proposed(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
    EXPECT_STREQ(proposed.get(), "rapport mensuel.bin");
    EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(dialog)));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window());

    const std::string destination = folder + "/rapport.bin";
    chooseDestination(dialog, "rapport.bin");
    // The completion sound marks the end of the download, and the contents are compared only then.
    ASSERT_TRUE(runUntil([&] { return sounds > 0; }));
    const std::string saved = fileContents(destination);
    EXPECT_EQ(saved.size(), report.size());
    // Compared whole after the sizes, so a size mismatch shows up without printing 300000 bytes.
    EXPECT_TRUE(saved == report);
    EXPECT_EQ(sounds, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(endError.has_value());
    EXPECT_EQ(messageDialog("Le téléchargement a échoué"), nullptr);
    // The page stays where it was.
    EXPECT_EQ(controller->webView()->url()->absoluteString(), dialogsPage);
}

TEST_F(MossGridBrowserDownloadsTest, ACancelledSaveDialogSavesNothingAndSaysNothing) {
    serveReport();
    startDownload();
    GtkFileChooserDialog* dialog = waitForSaveDialog();
    ASSERT_NE(dialog, nullptr);
    // Cancelling the save dialog ends the download as a failure, which endError catches, while the
    // failure listener and the alert stay silent.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return endError.has_value(); }));
    // No destination was ever set.
    EXPECT_EQ(webkit_download_get_destination(started.get()), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(messageDialog("Le téléchargement a échoué"), nullptr);
}

TEST_F(MossGridBrowserDownloadsTest, AFailingDownloadShowsTheFailureAndIsJournalledWithItsAddress) {
    // The server sends 4096 bytes and holds; breaking the held connection mid-transfer makes the
    // download fail.
    serveReport(4096);
    startDownload();
    GtkFileChooserDialog* dialog = waitForSaveDialog();
    ASSERT_NE(dialog, nullptr);
    chooseDestination(dialog, "rapport.bin");
    // Waits until all 4096 bytes have arrived, so the failure comes from the reset.
    ASSERT_TRUE(runUntil([&] { return webkit_download_get_received_data_length(started.get()) == 4096; }));
    fixtureServer().resetHeldConnections();
    GtkMessageDialog* alert = nullptr;
    ASSERT_TRUE(runUntil([&] { return (alert = messageDialog("Le téléchargement a échoué")) != nullptr; }));
    EXPECT_FALSE(secondaryText(alert).empty());
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), window->window());
    ASSERT_EQ(failures.size(), 1u);
    const auto& [error, url] = failures.front();
    // The alert shows the same description the failure listener got.
    EXPECT_EQ(secondaryText(alert), error.description);
    // A broken transfer keeps an engine domain; as MossGridWebKitErrorsTest shows, only
    // cancellations map to NSURLErrorDomain.
    EXPECT_NE(error.domain, "NSURLErrorDomain");
    // The failing address is kept as a parsed URL in the error, and the listener also receives it
    // on its own.
    ASSERT_NE(error.info(NSURLErrorFailingURLErrorKey), nullptr);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->absoluteString(), "https://mossgrid.test/dialogs/report.bin");
    EXPECT_EQ(sounds, 0);
}

TEST_F(MossGridBrowserDownloadsTest, AFrameOfAnotherOriginSavesNothingByItself) {
    // The same bytes with no Content-Disposition, so any proposed name comes from the address.
    fixtureServer().handle("/boundary/report.bin", [this](const MossGridFixtureRequest&) {
        MossGridFixtureResponse response;
        response.contentType = "application/octet-stream";
        response.body = report;
        return response;
    });
    std::vector<std::string> refused;
    // Each download the controller refuses is recorded with its address.
    controller->downloads().setRefusalListener(
        [&refused](const MossGridUrl& url) { refused.push_back(url.absoluteString()); });
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/downloads.html"));
    // The page sets window.expectedTries and adds each attempt to window.tried; the test waits
    // until all attempts were made and prints them on failure.
    ASSERT_TRUE(runUntil([&] {
        return evaluate(*controller->webView(), "window.tried.length === window.expectedTries").value() == true;
    })) << evaluate(*controller->webView(), "window.tried.join(' ')").value();
    // Frames of the subdomain save a file of their site, a blob and a data address that the engine
    // cannot show; a sandboxed frame allowed to download, a data link. None asks where to save.
    ASSERT_TRUE(runUntil([&] { return refused.size() == 4 || fileChooserDialog() != nullptr; }))
        << ::testing::PrintToString(refused);
    // The wait above ends on four refusals or on a save dialog, whichever comes first; no dialog
    // must be open.
    EXPECT_EQ(fileChooserDialog(), nullptr);
    EXPECT_EQ(refused.size(), 4u) << ::testing::PrintToString(refused);

    // The page's own link saves as ever.
    runLater("document.getElementById('page').click();");
    GtkFileChooserDialog* dialog = waitForSaveDialog();
    ASSERT_NE(dialog, nullptr);
    MossGridChars proposed(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
    // With no Content-Disposition, the proposed name "page.bin" comes from the page's link.
    EXPECT_STREQ(proposed.get(), "page.bin");
    chooseDestination(dialog, "page.bin");
    ASSERT_TRUE(runUntil([&] { return sounds > 0; }));
    EXPECT_EQ(fileContents(folder + "/page.bin"), report);
    EXPECT_EQ(refused.size(), 4u);
    // Exactly one file is in the folder: the refused downloads wrote nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    // The page moves itself to a file of the subdomain, which it saves; a frame of the subdomain
    // then saves the very same file by itself: the page's save gives the frame no right to it.
    const int soundsBefore = sounds;
    // soundsBefore lets the wait look only for a new completion. A top-level navigation to a file
    // of the subdomain downloads it, and the query makes its address differ from the earlier
    // tries.
    runLater("location.href = 'https://app.mossgrid.test/boundary/report.bin?again';");
    dialog = waitForSaveDialog();
    ASSERT_NE(dialog, nullptr);
    chooseDestination(dialog, "again.bin");
    ASSERT_TRUE(runUntil([&] { return sounds > soundsBefore; }));
    EXPECT_EQ(fileContents(folder + "/again.bin"), report);
    // The iframe's page tries to save the same file on its own. It is refused, which makes five
    // refusals, and the folder still holds only page.bin and again.bin.
    runLater("const frame = document.createElement('iframe');"
             "frame.src = 'https://app.mossgrid.test/boundary/downloader.html?again';"
             "document.body.append(frame);");
    ASSERT_TRUE(runUntil([&] { return refused.size() == 5 || fileChooserDialog() != nullptr; }))
        << ::testing::PrintToString(refused);
    EXPECT_EQ(fileChooserDialog(), nullptr);
    EXPECT_EQ(refused.size(), 5u) << ::testing::PrintToString(refused);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
    fixtureServer().removeHandler("/boundary/report.bin");
}

// The widgets under `root` that a person would find by their tooltip or label, in order.
std::vector<GtkWidget*> widgetsNamed(GtkWidget* root, const std::string& name) {
    // Keeps the visible widgets whose tooltip equals name, or buttons whose label does; a tooltip
    // match keeps a widget of any type. The order is collectDescendants' order, root included.
    std::vector<GtkWidget*> widgets;
    collectDescendants(root, GTK_TYPE_WIDGET, widgets);
    std::erase_if(widgets, [&](GtkWidget* widget) {
        if (!gtk_widget_is_visible(widget)) return true;
        const char* tooltip = gtk_widget_get_tooltip_text(widget);
        if (tooltip && name == tooltip) return false;
        return !(GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
                 name == gtk_button_get_label(GTK_BUTTON(widget)));
    });
    return widgets;
}

// The tooltip of each download's cancel button in the toolbar.
constexpr const char* cancelDownloadTitle = "Annuler le téléchargement";

// A file manager of the session bus that only writes down what it was asked to show.
class RecordingFileManager {
public:
    // Connects to the session bus, registers the object, then asks for the name; DO_NOT_QUEUE
    // makes the request fail at once instead of waiting if another owner holds the name.
    RecordingFileManager() {
        GError* rawError = nullptr;
        bus_ = MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
        // The handle takes ownership of any error from g_bus_get_sync.
        MossGridErrorHandle error(rawError);
        node_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        // Static because GDBus keeps the vtable's address while the object stays registered; only
        // method calls are handled, with no properties.
        static const GDBusInterfaceVTable table{&RecordingFileManager::call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/FileManager1",
                                                          node_->interfaces[0], &table, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(
            bus_.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const char*, gpointer self) noexcept {
                // Set only when the bus grants the name, so tests wait on owned before relying on
                // this manager.
                static_cast<RecordingFileManager*>(self)->owned = true;
            },
            nullptr, this, nullptr);
    }
    // Releases the name first, then the object, then the introspection data the object was
    // registered with.
    ~RecordingFileManager() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_.get(), registration_);
        g_dbus_node_info_unref(node_);
    }
    // Copies are deleted because the registration and the name callback hold this object's
    // address.
    RecordingFileManager(const RecordingFileManager&) = delete;
    RecordingFileManager& operator=(const RecordingFileManager&) = delete;

    bool owned = false;
    // The URIs of each ShowItems call, in call order.
    std::vector<std::vector<std::string>> shown;

private:
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) noexcept {
        auto* self = static_cast<RecordingFileManager*>(data);
        if (g_strcmp0(method, "ShowItems") == 0) {
            MossGridHandle<char*, g_strfreev> uris;
            const char* startup = nullptr;
            // "(^as&s)": ^as copies the URI array into a string vector that the handle frees, and
            // &s points into parameters without copying.
            g_variant_get(parameters, "(^as&s)", &uris, &startup);
            std::vector<std::string> items;
            for (char** uri = uris.get(); uri && *uri; ++uri)
                items.emplace_back(*uri);
            self->shown.push_back(items);
        }
        // Every call, whether the method is known or not, gets an empty reply, so the caller is
        // not left waiting.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    MossGridObject<GDBusConnection> bus_;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
};

// Makes a script the desktop's default application for a content type; it writes each address
// it is given to a file that the test reads back.
std::filesystem::path recordDefaultApplication(const std::string& contentType, const std::string& name) {
    // Everything goes under the run's user data and config directories, where desktop entries and
    // mimeapps.list are looked up.
    const std::filesystem::path data = g_get_user_data_dir();
    const std::filesystem::path record = data / (name + ".txt");
    const std::filesystem::path handler = data / (name + ".sh");
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(g_get_user_config_dir());
    // An old record is removed, so a test reads only the addresses given to it.
    std::filesystem::remove(record);
    // The script appends its first argument and a newline; the Exec line's %u passes one address.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    // 0755 makes the script executable.
    std::filesystem::permissions(handler, std::filesystem::perms(0755));
    std::ofstream(data / "applications" / (name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << handler.string()
        << " %u\nMimeType=" << contentType << ";\n";
    // One list for the whole run, written afresh with every default registered so far.
    static std::map<std::string, std::string> defaults;
    // The list file is rewritten from the static map on each call; writing only the new type would
    // drop the defaults set earlier in the run.
    defaults[contentType] = name + ".desktop";
    std::ofstream list(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const auto& [type, entry] : defaults)
        list << type << "=" << entry << "\n";
    return record;
}

// The path a recorded address or path names.
std::string recordedPath(const std::filesystem::path& record) {
    std::string recorded = fileContents(record);
    // Empty until the record holds a whole line ending in a newline; a partial write reads as
    // nothing yet, so runUntil keeps waiting.
    if (recorded.empty() || !recorded.ends_with("\n")) return {};
    recorded.pop_back();
    // The recorded argument may be a URI or a path: g_file_new_for_commandline_arg accepts either,
    // and g_file_get_path turns it into a local path, or "" if it has none.
    auto opened = MossGridObject<GFile>::adopt(g_file_new_for_commandline_arg(recorded.c_str()));
    MossGridChars path(g_file_get_path(opened.get()));
    return path ? path.get() : "";
}

// Adds lookups in the toolbar and in the downloads' message area, and a helper that stops a
// download at a given byte count.
class MossGridDownloadProgressTest : public MossGridBrowserDownloadsTest {
protected:
    GtkWidget* toolbar() const { return controller->toolbar(); }
    // Only buttons count, since the same tooltip may be on other widgets.
    std::vector<GtkWidget*> cancelButtons() const {
        std::vector<GtkWidget*> buttons = widgetsNamed(toolbar(), cancelDownloadTitle);
        std::erase_if(buttons, [](GtkWidget* widget) { return !GTK_IS_BUTTON(widget); });
        return buttons;
    }
    GtkWidget* messageButton(const char* label) const {
        const auto found = widgetsNamed(controller->view(), label);
        // Returns the widget only when exactly one matches, and nullptr otherwise, so an ambiguous
        // label fails the test instead of picking one.
        return found.size() == 1 ? found.front() : nullptr;
    }
    // Starts one download, answers its save dialog and waits until its transfer is held.
    void startHeldDownload(const std::string& name, std::size_t heldBytes) {
        startDownload();
        GtkFileChooserDialog* dialog = waitForSaveDialog();
        ASSERT_NE(dialog, nullptr);
        chooseDestination(dialog, name);
        // started is the latest download, so the wait checks the one this call began.
        ASSERT_TRUE(runUntil([&] { return webkit_download_get_received_data_length(started.get()) == heldBytes; }));
    }
};

TEST_F(MossGridDownloadProgressTest, ARunningDownloadShowsItsProgressAndCancellingItLeavesNoFileAndNoAlert) {
    // 100000 of the 300000 bytes arrive, so the bar should read about 0.333, between 0.3 and 0.4.
    serveReport(100000);
    GtkWidget* indicators = controller->downloads().view().indicators();
    EXPECT_FALSE(gtk_widget_is_visible(indicators));
    startHeldDownload("rapport.bin", 100000);
    const std::string destination = folder + "/rapport.bin";

    // The indicators sit inside the toolbar.
    ASSERT_TRUE(gtk_widget_is_ancestor(indicators, toolbar()));
    EXPECT_TRUE(gtk_widget_is_visible(indicators));
    const auto buttons = cancelButtons();
    ASSERT_EQ(buttons.size(), 1u);
    std::vector<GtkWidget*> bars;
    collectDescendants(indicators, GTK_TYPE_PROGRESS_BAR, bars);
    ASSERT_EQ(bars.size(), 1u);
    // A third of the report has arrived, and the bar says so.
    ASSERT_TRUE(runUntil([&] { return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bars[0])) > 0.3; }));
    EXPECT_LT(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bars[0])), 0.4);
    // The indicator names the saved file, not the proposed name.
    EXPECT_EQ(widgetsNamed(indicators, "rapport.bin").size(), 1u);

    // Cancelling through the indicator ends the download as a failure that endError sees, with no
    // alert, no sound, no file and no finished message.
    g_signal_emit_by_name(buttons[0], "clicked");
    ASSERT_TRUE(runUntil([&] { return endError.has_value() && !gtk_widget_is_visible(indicators); }));
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(messageDialog("Le téléchargement a échoué"), nullptr);
    EXPECT_EQ(sounds, 0);
    EXPECT_FALSE(controller->downloads().view().isMessageShown());
    // Releases the held connection before the next test.
    fixtureServer().resetHeldConnections();
}

TEST_F(MossGridDownloadProgressTest, ManyRunningDownloadsShowAFewIndicatorsAndACountOfTheOthers) {
    // Every download stops at 50000 bytes, so all six stay running.
    serveReport(50000);
    constexpr int downloads = 6;
    for (int index = 0; index < downloads; ++index)
        startHeldDownload("rapport-" + std::to_string(index) + ".bin", 50000);
    // At most maximumIndicators downloads get an indicator; the others are counted in a "+" label,
    // "+" followed by 6 - shown.
    const int shown = MossGridDownloadsView::maximumIndicators;
    EXPECT_EQ(cancelButtons().size(), static_cast<std::size_t>(shown));
    int width = 0;
    // The natural width of the whole indicator area.
    gtk_widget_measure(controller->downloads().view().indicators(), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width,
                       nullptr, nullptr);
    EXPECT_GT(width, 0);
    // A few indicators and a count, never a row that grows with the downloads.
    EXPECT_LT(width, gtk_widget_get_width(toolbar()) / 3);
    EXPECT_EQ(controller->downloads().view().runningCount(), downloads);
    EXPECT_EQ(controller->downloads().view().waitingCount(), downloads - shown);
    const std::string waiting = "+" + std::to_string(downloads - shown);
    std::vector<GtkWidget*> labels;
    collectDescendants(toolbar(), GTK_TYPE_LABEL, labels);
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(),
                            [&](GtkWidget* label) {
                                return gtk_widget_is_visible(label) && waiting == gtk_label_get_text(GTK_LABEL(label));
                            }),
              1);

    // Each cancelled one makes room for one that waited, until none is left.
    for (int left = downloads; left > 0; --left) {
        SCOPED_TRACE(left);
        const auto buttons = cancelButtons();
        // For left = 6 there are min(6, shown) buttons; after the click runningCount drops to 5
        // and waitingCount to max(0, 5 - shown).
        ASSERT_EQ(buttons.size(), static_cast<std::size_t>(std::min(left, shown)));
        g_signal_emit_by_name(buttons.front(), "clicked");
        ASSERT_TRUE(runUntil([&] { return controller->downloads().view().runningCount() == left - 1; }));
        EXPECT_EQ(cancelButtons().size(), static_cast<std::size_t>(std::min(left - 1, shown)));
        EXPECT_EQ(controller->downloads().view().waitingCount(), std::max(0, left - 1 - shown));
    }
    EXPECT_FALSE(gtk_widget_is_visible(controller->downloads().view().indicators()));
    // Cancelled downloads leave no partial files.
    EXPECT_TRUE(runUntil([&] { return std::filesystem::is_empty(folder); }));
    EXPECT_TRUE(failures.empty());
    fixtureServer().resetHeldConnections();
}

TEST_F(MossGridDownloadProgressTest, AFinishedDownloadOffersItsFileToTheFileManagerOrElseItsFolderToTheDesktop) {
    // Registers a recording handler for folders; it is used only when no file manager is on the
    // bus.
    const auto folders = recordDefaultApplication("inode/directory", "mossgrid-test-folders");
    serveReport();
    startDownload();
    GtkFileChooserDialog* dialog = waitForSaveDialog();
    ASSERT_NE(dialog, nullptr);
    chooseDestination(dialog, "rapport.bin");
    const std::string destination = folder + "/rapport.bin";
    // The finished message appears along with the completion sound, and the indicators are hidden
    // by then.
    ASSERT_TRUE(runUntil([&] { return controller->downloads().view().isMessageShown(); }));
    EXPECT_EQ(sounds, 1);
    EXPECT_FALSE(gtk_widget_is_visible(controller->downloads().view().indicators()));
    EXPECT_EQ(controller->downloads().view().messageText(), "« rapport.bin » est téléchargé.");
    ASSERT_NE(messageButton("Ouvrir"), nullptr);
    GtkWidget* showInFolder = messageButton("Afficher dans le dossier");
    ASSERT_NE(showInFolder, nullptr);
    EXPECT_EQ(fileContents(destination).size(), report.size());

    {
        // A file manager answers: it is asked to show the file itself.
        RecordingFileManager fileManager;
        // Waits until the name is owned, so the controller's call reaches this manager.
        ASSERT_TRUE(runUntil([&] { return fileManager.owned; }));
        g_signal_emit_by_name(showInFolder, "clicked");
        ASSERT_TRUE(runUntil([&] { return !fileManager.shown.empty(); }));
        MossGridChars uri(g_filename_to_uri(destination.c_str(), nullptr, nullptr));
        // Exactly one call, naming the file itself by its file URI.
        EXPECT_EQ(fileManager.shown, (std::vector<std::vector<std::string>>{{uri.get()}}));
        EXPECT_FALSE(controller->downloads().view().isMessageShown());
        // The folders handler was not used, and the click closed the message.
        EXPECT_FALSE(std::filesystem::exists(folders));
    }

    // Without one, the folder goes to the desktop's handler of folders.
    controller->downloads().view().showFinished(destination);
    showInFolder = messageButton("Afficher dans le dossier");
    ASSERT_NE(showInFolder, nullptr);
    g_signal_emit_by_name(showInFolder, "clicked");
    ASSERT_TRUE(runUntil([&] { return !recordedPath(folders).empty(); }));
    // Compared as paths: the folder handler received the download's folder.
    EXPECT_EQ(std::filesystem::path(recordedPath(folders)), std::filesystem::path(folder));
}

TEST_F(MossGridDownloadProgressTest, OpeningAFinishedDownloadHandsTheFileToItsDefaultApplication) {
    // The recording script becomes the default for application/octet-stream, the type the report
    // is served with.
    const auto opened = recordDefaultApplication("application/octet-stream", "mossgrid-test-files");
    serveReport();
    startDownload();
    GtkFileChooserDialog* dialog = waitForSaveDialog();
    ASSERT_NE(dialog, nullptr);
    chooseDestination(dialog, "rapport.bin");
    ASSERT_TRUE(runUntil([&] { return controller->downloads().view().isMessageShown(); }));
    GtkWidget* open = messageButton("Ouvrir");
    ASSERT_NE(open, nullptr);
    g_signal_emit_by_name(open, "clicked");
    ASSERT_TRUE(runUntil([&] { return !recordedPath(opened).empty(); }));
    // The handler received the saved file, and opening it closed the message.
    EXPECT_EQ(std::filesystem::path(recordedPath(opened)), std::filesystem::path(folder) / "rapport.bin");
    EXPECT_FALSE(controller->downloads().view().isMessageShown());
}

// How an alert goes, as the person or the application makes it go.
enum class AlertEnding { firstButton, secondButton, escape, parentDestroyed };

// Each row ends one alert in a different way and expects exactly one answer. The escape and
// parentDestroyed rows both expect unanswered, the value passed to showAlert last.
TEST(MossGridAlertTest, AnswersExactlyOnceHoweverTheAlertGoes) {
    constexpr int first = 1;
    constexpr int second = 2;
    constexpr int unanswered = -100;
    const struct {
        AlertEnding ending;
        int expected;
    } rows[] = {{AlertEnding::firstButton, first},
                {AlertEnding::secondButton, second},
                {AlertEnding::escape, unanswered},
                {AlertEnding::parentDestroyed, unanswered}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.ending));
        GtkWidget* parent = gtk_window_new();
        gtk_window_present(GTK_WINDOW(parent));
        std::vector<int> answers;
        bool alertGoneWhenAnswered = false;
        showAlert(
            GTK_WINDOW(parent),
            {GTK_MESSAGE_QUESTION,
             "Une question d’essai",
             "Le détail",
             {{"Premier", first}, {"Second", second}},
             second},
            [&](int response) {
                answers.push_back(response);
                // Records whether the dialog was already gone when the callback ran.
                alertGoneWhenAnswered = messageDialog("Une question d’essai") == nullptr;
            },
            unanswered);
        GtkMessageDialog* alert = nullptr;
        ASSERT_TRUE(runUntil([&] { return (alert = messageDialog("Une question d’essai")) != nullptr; }));
        EXPECT_EQ(buttonLabels(GTK_DIALOG(alert), first), (std::vector<std::string>{"Premier", "Second"}));
        switch (row.ending) {
        case AlertEnding::firstButton:
            clickButton(GTK_DIALOG(alert), first);
            break;
        case AlertEnding::secondButton:
            clickButton(GTK_DIALOG(alert), second);
            break;
        case AlertEnding::escape:
            // What Escape does.
            g_signal_emit_by_name(alert, "close");
            break;
        case AlertEnding::parentDestroyed:
            gtk_window_destroy(GTK_WINDOW(parent));
            // Cleared, so the destroy after the answer is skipped for this row.
            parent = nullptr;
            break;
        }
        ASSERT_TRUE(runUntil([&] { return !answers.empty() && messageDialog("Une question d’essai") == nullptr; }));
        EXPECT_EQ(answers, std::vector<int>{row.expected});
        EXPECT_TRUE(alertGoneWhenAnswered);
        // In the other rows the parent is destroyed after the answer, and the loop below then
        // drains every pending event.
        if (parent) gtk_window_destroy(GTK_WINDOW(parent));
        // Nothing answers a second time once the windows are gone.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // Still one answer after the drain: destroying the windows did not answer again.
        EXPECT_EQ(answers.size(), 1u);
    }
}

// Cancellations in the network and download domains become NSURLErrorDomain -999, and the policy
// interruption becomes WebKitErrorDomain 102; the other errors keep their engine domain name and
// code.
TEST(MossGridWebKitErrorsTest, TranslatesTheEngineErrorsThatTheRulesCompare) {
    const struct {
        GQuark domain;
        int code;
        const char* expectedDomain;
        long expectedCode;
    } rows[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "NSURLErrorDomain", -999},
        {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER, "NSURLErrorDomain", -999},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, "WebKitErrorDomain", 102},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, "WebKitNetworkError", WEBKIT_NETWORK_ERROR_TRANSPORT},
        {WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK, "WebKitDownloadError", WEBKIT_DOWNLOAD_ERROR_NETWORK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expectedDomain);
        MossGridErrorHandle error(g_error_new_literal(row.domain, row.code, "Le serveur ne répond pas."));
        // An address that does not parse is kept as text under the string key.
        const auto translated = errorFromWebKit(error.get(), "https://mossgrid.test:99999/rapport.bin");
        EXPECT_EQ(translated.domain, row.expectedDomain);
        EXPECT_EQ(translated.code, row.expectedCode);
        EXPECT_EQ(translated.description, "Le serveur ne répond pas.");
        EXPECT_EQ(translated.info(NSURLErrorFailingURLErrorKey), nullptr);
        const auto* failing = translated.info(NSURLErrorFailingURLStringErrorKey);
        ASSERT_NE(failing, nullptr);
        // Kept as text, exactly as given.
        EXPECT_EQ(std::get<std::string>(*failing), "https://mossgrid.test:99999/rapport.bin");
    }
    // An empty engine message still yields a non-empty description.
    MossGridErrorHandle error(g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, ""));
    const auto parsed = errorFromWebKit(error.get(), "https://mossgrid.test/rapport.bin");
    // An address that parses is stored under NSURLErrorFailingURLErrorKey as a MossGridUrl.
    EXPECT_EQ(std::get<MossGridUrl>(*parsed.info(NSURLErrorFailingURLErrorKey)).absoluteString(),
              "https://mossgrid.test/rapport.bin");
    EXPECT_FALSE(parsed.description.empty());
    // With no address, there is no failing-URL entry.
    EXPECT_EQ(errorFromWebKit(error.get(), std::nullopt).info(NSURLErrorFailingURLErrorKey), nullptr);
}

} // namespace
} // namespace mossgrid::e2e
