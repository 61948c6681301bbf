// The page boundary on the real engine: what frames and pages can hand to the desktop, what can
// replace the service page, how addresses the engine writes are read, and what the journal
// keeps of secrets. Every page here is hostile.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"

#include "diagnostics/MossGridDiagnosticsStore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;
using Clock = DesktopHandOffs::Clock;

std::vector<GtkMessageDialog*> shownMessageDialogs() {
    std::vector<GtkMessageDialog*> dialogs;
    for (GtkWindow* window : toplevels())
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            dialogs.push_back(GTK_MESSAGE_DIALOG(window));
    return dialogs;
}

std::string dialogText(GtkMessageDialog* dialog, const char* property) {
    MossGridChars text;
    g_object_get(dialog, property, &text, nullptr);
    return text ? text.get() : "";
}

constexpr const char* testApplicationName = "Essai MossGrid";

// An application of the session's own data folder that declares the test scheme and some of
// the file-system schemes, so that a refusal is the application's and not the desktop's.
void registerTestApplication() {
    static const bool registered = [] {
        MossGridChars folder(g_build_filename(g_get_user_data_dir(), "applications", nullptr));
        std::filesystem::create_directories(folder.get());
        std::ofstream(std::filesystem::path(folder.get()) / "mossgrid-essai.desktop")
            << "[Desktop Entry]\nType=Application\nName=" << testApplicationName
            << "\nExec=true %u\nNoDisplay=true\nMimeType=x-scheme-handler/mossgrid-essai;x-scheme-handler/trash;"
               "x-scheme-handler/ftps;x-scheme-handler/admin;x-scheme-handler/archive;x-scheme-handler/smb;\n";
        // GIO takes a scheme's handler from the defaults list, not from the declarations alone.
        std::filesystem::create_directories(g_get_user_config_dir());
        std::ofstream defaults(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list");
        defaults << "[Default Applications]\n";
        for (const char* scheme : {"mossgrid-essai", "trash", "ftps", "admin", "archive", "smb"})
            defaults << "x-scheme-handler/" << scheme << "=mossgrid-essai.desktop\n";
        return true;
    }();
    (void)registered;
}

class MossGridPageBoundaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtureServer().clearRequests();
        controller = MossGridBrowserController::create();
        controller->setDesktopOpener([this](const MossGridUrl& url) { opened.push_back(url.absoluteString()); });
        controller->onNavigationDecided(
            [this](const std::optional<MossGridUrl>& url, MossGridNavigationPolicyAnswer answer) {
                decided.push_back(url ? url->absoluteString() : std::string());
                if (answer == MossGridNavigationPolicyAnswer::cancel) cancelled.push_back(decided.back());
            });
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        // The one-a-second limit runs on this clock; tests move it on between hand-offs.
        controller->setHandOffClockForTesting([this] { return now; });
        // Every new-window request the engine makes, whatever the controller does with it.
        createProbe = connectSignal(controller->webView()->webKitWebView(), "create",
                                    [this](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
                                        requestedWindows.emplace_back(
                                            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                                        return nullptr;
                                    });
        journalStart = journal().size();
    }
    void TearDown() override {
        createProbe.disconnect();
        for (GtkMessageDialog* dialog : shownMessageDialogs())
            gtk_window_destroy(GTK_WINDOW(dialog));
        window.reset();
        controller.reset();
    }

    std::string address() const {
        const auto url = controller->webView()->url();
        return url ? url->absoluteString() : std::string();
    }
    void click(const std::string& id) {
        ASSERT_TRUE(evaluate(*controller->webView(), "document.getElementById('" + id + "').click(); true").ok());
    }
    // A key press on the page: the user action that one window request may use.
    // Returns once the page has seen it, so the view has counted it too.
    void pressKeyOnPage() {
        ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(window->window()); }));
        gtk_widget_grab_focus(controller->webView()->widget());
        const auto seen = evaluate(*controller->webView(), R"(
            if (window.keysSeen === undefined) {
                window.keysSeen = 0;
                addEventListener("keydown", () => ++window.keysSeen, true);
            }
            window.keysSeen)");
        ASSERT_TRUE(seen.ok());
        ASSERT_TRUE(pressKey("x"));
        ASSERT_TRUE(runUntil([&] {
            return evaluate(*controller->webView(), "window.keysSeen").value() == seen.value().get<int>() + 1;
        }));
    }
    // Runs the action, then waits until the view's next load has ended, shown or not.
    bool nextLoadEnds(const std::function<void()>& action) {
        bool ended = false;
        auto finished = connectSignal(controller->webView()->webKitWebView(), "load-changed",
                                      [&ended](WebKitWebView*, WebKitLoadEvent event) {
                                          if (event == WEBKIT_LOAD_FINISHED) ended = true;
                                      });
        action();
        return runUntil([&] { return ended; });
    }
    // Whether the navigation to the address was cancelled at its action.
    bool cancelledAtAction(const std::string& address) const {
        return std::find(cancelled.begin(), cancelled.end(), address) != cancelled.end();
    }
    // Gives the keyboard to the page's frame and presses a key there: a user's action in that frame.
    void pressKeyInFrame(const std::string& id) {
        ASSERT_TRUE(focusPageIn(window->window(), *controller));
        ASSERT_TRUE(evaluate(*controller->webView(), "document.getElementById('" + id + "').focus(); true").ok());
        ASSERT_TRUE(pressKey("x"));
    }
    std::size_t requestsFor(const std::string& prefix) const {
        return std::count_if(requestedWindows.begin(), requestedWindows.end(),
                             [&](const std::string& requested) { return requested.starts_with(prefix); });
    }
    void nextSecond() { now += std::chrono::seconds(1); }

    Clock::time_point now{};
    std::vector<std::string> opened;
    std::vector<std::string> decided;
    std::vector<std::string> cancelled;
    std::vector<std::string> requestedWindows;
    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    MossGridSignalConnection createProbe;
    std::size_t journalStart = 0;
};

TEST_F(MossGridPageBoundaryTest, NothingAFrameStartsReachesTheDesktop) {
    // Frames of every kind submit forms, move themselves and open windows towards another site,
    // a mail address and an application's scheme, by themselves.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/frames.html"));
    ASSERT_TRUE(runUntil([&] {
        return evaluate(*controller->webView(), "window.tried.length === window.expectedTries").value() == true;
    })) << evaluate(*controller->webView(), "window.tried.sort().join(' ')").value();
    // Every form and move towards the other site was refused: those of the subdomain's frames at
    // their action, since their requests name that origin, the others once they reached the
    // other site, at their response.
    const std::string landing = "https://other.test/boundary/landing.html";
    ASSERT_TRUE(runUntil([&] {
        return fixtureServer().requestsFor("/boundary/landing.html").size() >= 8 &&
               std::count(cancelled.begin(), cancelled.end(), landing) >= 2;
    })) << ::testing::PrintToString(cancelled);
    EXPECT_GE(requestsFor("mossgrid-essai:cadre"), 1u);

    // The page itself then leaves for another site: that one address, and only it, reaches the
    // desktop (an earlier hand-off would have come first, or used the window's one a second).
    ASSERT_TRUE(
        evaluate(*controller->webView(), "location.href = 'https://other.test/boundary/landing.html?page'; true").ok());
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"https://other.test/boundary/landing.html?page"});
    EXPECT_TRUE(shownMessageDialogs().empty());
    EXPECT_EQ(address(), "https://mossgrid.test/boundary/frames.html");
    EXPECT_TRUE(journalSince(journalStart, "desktop-limit").empty());
}

TEST_F(MossGridPageBoundaryTest, AWindowReachesTheDesktopOnlyFromAUserActionAndOncePerAction) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/popups.html"));
    // The page's timer and its frame's ask on their own, again and again: nothing opens.
    ASSERT_TRUE(runUntil([&] {
        return requestsFor("https://other.test/boundary/landing.html?minuterie") >= 3 &&
               requestsFor("mossgrid-essai:minuterie-du-cadre") >= 3;
    }));
    // A script that the engine runs as if by the user, with no key or button pressed: nothing.
    ASSERT_TRUE(
        evaluate(*controller->webView(), "window.open('https://other.test/boundary/landing.html?script'); true").ok());
    ASSERT_TRUE(runUntil([&] { return requestsFor("https://other.test/boundary/landing.html?script") == 1; }));
    EXPECT_TRUE(opened.empty());

    // One key press asks for two windows: the first goes, the second finds the press used.
    pressKeyOnPage();
    ASSERT_TRUE(runUntil([&] { return requestsFor("https://other.test/boundary/landing.html?seconde") == 1; }));
    EXPECT_EQ(opened, std::vector<std::string>{"https://other.test/boundary/landing.html?premiere"});

    // A later press, a second later, is a new action.
    nextSecond();
    pressKeyOnPage();
    ASSERT_TRUE(runUntil([&] { return requestsFor("https://other.test/boundary/landing.html?seconde") == 2; }));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://other.test/boundary/landing.html?premiere",
                                                "https://other.test/boundary/landing.html?premiere"}));
    EXPECT_EQ(address(), "https://mossgrid.test/boundary/popups.html");
}

TEST_F(MossGridPageBoundaryTest, AMainFrameMoveToAnotherSiteOpensOnTheDesktop) {
    // The service's page sends the whole page to a payment site after an asynchronous request.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/checkout.html"));
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"https://other.test/boundary/landing.html?commande=12"});
    EXPECT_EQ(address(), "https://mossgrid.test/boundary/checkout.html");
    EXPECT_FALSE(controller->isErrorViewVisible());
    EXPECT_TRUE(journalSince(journalStart, "navigation").empty());
}

TEST_F(MossGridPageBoundaryTest, HandsOffAreCutToOneASecondAndTheCutIsJournalledOnce) {
    const std::string landing = "https://other.test/boundary/landing.html?deluge=";
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/flood.html"));
    // The page leaves for another site again and again while no time passes: each move reaches
    // the other site and is refused there, one a second goes to the desktop.
    const auto leave = [&](int move) {
        SCOPED_TRACE(move);
        ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] {
            ASSERT_TRUE(evaluate(*controller->webView(), "leave(" + std::to_string(move) + "); true").ok());
        }));
    };
    for (int move = 1; move <= 4; ++move)
        leave(move);
    EXPECT_EQ(fixtureServer().requestsFor("/boundary/landing.html").size(), 4u);
    EXPECT_EQ(opened, std::vector<std::string>{landing + "1"});
    auto drops = journalSince(journalStart, "desktop-limit");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0]["level"], "warning");
    EXPECT_EQ(drops[0]["message"], "Adresses vers le bureau limitées à une par seconde : les suivantes sont ignorées.");
    EXPECT_EQ(drops[0]["page"], "https://mossgrid.test/boundary/flood.html");

    // A second later one more goes, and the next cut is journalled again.
    nextSecond();
    leave(5);
    leave(6);
    EXPECT_EQ(opened, (std::vector<std::string>{landing + "1", landing + "5"}));
    EXPECT_EQ(journalSince(journalStart, "desktop-limit").size(), 2u);
    EXPECT_EQ(address(), "https://mossgrid.test/boundary/flood.html");
    EXPECT_FALSE(controller->isErrorViewVisible());
}

TEST_F(MossGridPageBoundaryTest, FileSystemSchemesNeverOpenAndOtherSchemesAskFirst) {
    registerTestApplication();
    ASSERT_TRUE(runUntil([] {
        auto application = MossGridObject<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("mossgrid-essai"));
        return static_cast<bool>(application);
    }));
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/schemes.html"));
    for (const char* id : {"trash", "ftps", "admin", "archive", "smb", "file"}) {
        SCOPED_TRACE(id);
        click(id);
    }
    // A mail link afterwards is the first and only address handed over: none of the file-system
    // addresses came before it, and no dialog asked about them.
    click("mail");
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:support@example.com"});
    EXPECT_TRUE(shownMessageDialogs().empty());

    nextSecond();
    click("tel");
    ASSERT_TRUE(runUntil([&] { return opened.size() == 2u; }));
    EXPECT_EQ(opened[1], "tel:+33123456789");

    // An application's scheme: the user is asked, in a modal dialog that names the application.
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "agreed" : "declined");
        nextSecond();
        click("app");
        GtkMessageDialog* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] {
            const auto dialogs = shownMessageDialogs();
            dialog = dialogs.empty() ? nullptr : dialogs.front();
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialogText(dialog, "text"), "Ouvrir dans une autre application ?");
        EXPECT_EQ(dialogText(dialog, "secondary-text"), std::string("La page demande d’ouvrir cette adresse avec « ") +
                                                            testApplicationName +
                                                            " » :\nmossgrid-essai:bonjour?de=page");
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window());
        EXPECT_EQ(opened.size(), 2u);
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), agree ? 1000 : 1001);
        ASSERT_NE(button, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), agree ? "Ouvrir" : "Annuler");
        g_signal_emit_by_name(button, "clicked");
        ASSERT_TRUE(runUntil([&] { return shownMessageDialogs().empty(); }));
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:support@example.com", "tel:+33123456789",
                                                "mossgrid-essai:bonjour?de=page"}));
    EXPECT_EQ(address(), "https://mossgrid.test/boundary/schemes.html");
    EXPECT_FALSE(controller->isErrorViewVisible());
}

TEST_F(MossGridPageBoundaryTest, APageRequestNeverPutsAnotherKindOfPageInTheMainView) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/replace.html"));
    ASSERT_TRUE(evaluate(*controller->webView(), "window.marker = 'resté'; true").ok());
    const std::string blob = evaluate(*controller->webView(), "frames[0].makeBlob()").value().get<std::string>();
    // Each request comes from the frame, at a user's key press, with the engine's gesture: the
    // most a page can give it.
    for (const std::string& target : {std::string("data:text/html;base64,PGgxPkZhdXNzZSBwYWdlPC9oMT4="), blob,
                                      std::string("file://mossgrid.test/etc/hosts"), std::string("file:///etc/hosts"),
                                      std::string("about:srcdoc")}) {
        SCOPED_TRACE(target);
        const std::size_t before = requestsFor(target);
        pressKeyOnPage();
        ASSERT_TRUE(evaluate(*controller->webView(), "frames[0].open(" + Json(target).dump() + "); true").ok());
        ASSERT_TRUE(runUntil([&] { return requestsFor(target) == before + 1; }));
        EXPECT_EQ(address(), "https://mossgrid.test/boundary/replace.html");
        EXPECT_EQ(evaluate(*controller->webView(), "window.marker").value(), "resté");
        EXPECT_TRUE(opened.empty());
        nextSecond();
    }
    EXPECT_EQ(evaluate(*controller->webView(), "window.faux === undefined").value(), true);
}

TEST_F(MossGridPageBoundaryTest, NoOtherKindOfPageReplacesTheServicePageWhoeverAsks) {
    const struct {
        const char* who;
        const char* what;
    } rows[] = {
        {"sandboxed", "blob"}, {"sandboxed", "data"}, {"same-origin", "blob"}, {"page", "blob"}, {"page", "data"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.who) + " " + row.what);
        const std::string service =
            std::string("https://mossgrid.test/boundary/movers.html?") + row.who + "&asked&" + row.what;
        ASSERT_TRUE(loadAndWait(*controller->webView(), service));
        // The attack's own load ends one way or the other.
        ASSERT_TRUE(nextLoadEnds([&] { ASSERT_TRUE(evaluate(*controller->webView(), "go(); true").ok()); }));
        EXPECT_EQ(address(), service);
        EXPECT_EQ(evaluate(*controller->webView(), "window.marker").value(), "resté");
        EXPECT_EQ(evaluate(*controller->webView(), "document.title").value(), "Page du service");
        EXPECT_FALSE(controller->isErrorViewVisible());
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(journalSince(journalStart, "navigation").empty());
}

TEST_F(MossGridPageBoundaryTest, AMoveOfThePageToAnotherApplicationNeedsTheUser) {
    registerTestApplication();
    ASSERT_TRUE(runUntil([] {
        return static_cast<bool>(
            MossGridObject<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("mossgrid-essai")));
    }));
    const struct {
        const char* who;
        const char* target;
    } rows[] = {
        {"sandboxed", "mailto:cadre@other.test"}, {"sandboxed", "mossgrid-essai:cadre"},
        {"same-origin", "tel:+33123456789"},      {"same-origin", "mossgrid-essai:meme-origine"},
        {"page", "mailto:page@other.test"},       {"page", "mossgrid-essai:page"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.who) + " " + row.target);
        const std::string service =
            std::string("https://mossgrid.test/boundary/movers.html?") + row.who + "&auto&to:" + row.target;
        ASSERT_TRUE(loadAndWait(*controller->webView(), service));
        // Once the page had loaded, with no user action, the page is moved to the address: it
        // ends at once, or what it starts reaches the desktop.
        ASSERT_TRUE(runUntil([&] {
            return cancelledAtAction(row.target) || !opened.empty() || !shownMessageDialogs().empty();
        })) << ::testing::PrintToString(decided);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(shownMessageDialogs().empty());
        EXPECT_EQ(address(), service);
        EXPECT_FALSE(controller->isErrorViewVisible());
        // Each row on its own: whatever a failing row let through does not count for the next.
        opened.clear();
        for (GtkMessageDialog* dialog : shownMessageDialogs())
            gtk_window_destroy(GTK_WINDOW(dialog));
        nextSecond();
    }
}

TEST_F(MossGridPageBoundaryTest, AMoveOfThePageThatAFrameOfAnotherOriginAskedForStaysHere) {
    const std::string landing = "https://other.test/boundary/landing.html?sous-domaine";
    const std::string service = "https://mossgrid.test/boundary/movers.html?subdomain&key&to:" + landing;
    ASSERT_TRUE(loadAndWait(*controller->webView(), service));
    // The engine lets a frame of another origin move the page once the user acted in it; the
    // request names that origin, and the move ends there.
    pressKeyInFrame("cadre");
    ASSERT_TRUE(runUntil([&] { return cancelledAtAction(landing) || !opened.empty(); }));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(fixtureServer().requestsFor("/boundary/landing.html").empty());
    EXPECT_EQ(address(), service);
    EXPECT_FALSE(controller->isErrorViewVisible());

    // The page's own move still leaves.
    nextSecond();
    ASSERT_TRUE(evaluate(*controller->webView(), "location.href = '" + landing + "&page'; true").ok());
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{landing + "&page"});
}

TEST_F(MossGridPageBoundaryTest, AddressesAsTheEngineWritesThemReachTheRules) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/schemes.html"));
    // A link whose query ends in a lone "%".
    click("remise");
    ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"https://other.test/boundary/landing.html?remise=10%25"});

    // Windows whose queries keep characters that the engine leaves raw.
    for (const char* query : {"f={a}|b^c", "g=`x`"}) {
        SCOPED_TRACE(query);
        nextSecond();
        opened.clear();
        const std::string target = std::string("https://other.test/boundary/landing.html?") + query;
        pressKeyOnPage();
        ASSERT_TRUE(evaluate(*controller->webView(), "window.open(" + Json(target).dump() + "); true").ok());
        ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
        const auto read = MossGridUrl::parseLenient(target);
        ASSERT_TRUE(read);
        EXPECT_EQ(opened, std::vector<std::string>{read->absoluteString()});
    }
    // A service page with such a query still replaces the page.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] {
        ASSERT_TRUE(
            evaluate(*controller->webView(), "window.open('https://mossgrid.test/dialogs/target.html?f={a}|b'); true")
                .ok());
    }));
    EXPECT_TRUE(address().starts_with("https://mossgrid.test/dialogs/target.html?f=")) << address();
}

TEST_F(MossGridPageBoundaryTest, TheLoginPageWithCharactersTheEngineLeavesRawIsAnswered) {
    // The document's address, as the engine writes it, keeps the "|" raw.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/login.html?next=a|b"));
    const auto id = evaluate(*controller->webView(), "loginPage.send('list')");
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(runUntil([&] {
        return evaluate(*controller->webView(), "loginPage.replyFor(" + id.value().dump() + ") !== null").value() ==
               true;
    }));
    const auto reply = evaluate(*controller->webView(), "loginPage.replyFor(" + id.value().dump() + ")").value();
    EXPECT_EQ(reply["ok"], true) << reply;
}

TEST_F(MossGridPageBoundaryTest, SecretsUnderJoinedNamesAreMaskedInTheJournal) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/boundary/secrets.html"));
    std::vector<Json> events;
    ASSERT_TRUE(runUntil([&] {
        events = journalSince(journalStart, "javascript-error");
        return !events.empty();
    }));
    const std::string message = events[0].value("message", "");
    EXPECT_NE(message.find("jeton refusé"), std::string::npos) << message;
    for (const char* name :
         {"client_secret", "access_token", "refresh_token", "auth_token", "api_key", "private_key", "client-secret"})
        EXPECT_NE(message.find(std::string(name) + "=[masqué]"), std::string::npos) << name << " in " << message;
    for (const char* secret : {"cs-1111", "at-2222", "rt-3333", "au-4444", "ak-5555", "pk-6666", "oc-7777"})
        EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in " << message;
}

} // namespace
} // namespace mossgrid::e2e
