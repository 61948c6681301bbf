// The credentials bridge of the real browser controller and application: the fixture login page
// speaks to it through the real engine and the web-process extension, and the accounts land in
// the private GNOME Keyring of the test environment.

#include "MossGridE2E.h"
#include "MossGridTestKeyring.h"
#include "browser/MossGridBrowserController.h"
#include "shell/MossGridApp.h"

#include "credentials/MossGridCredentialStore.h"
#include "engine/MossGridScriptMessageDecoding.h"
#include "engine/MossGridScriptMessageWire.h"
#include "support/MossGridMainQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* loginAddress = "https://mossgrid.test/login.html";
constexpr const char* otherPathAddress = "https://mossgrid.test/compte/login.html";
constexpr const char* failureText = "Impossible d’accéder aux identifiants dans le Trousseau macOS.";

MossGridCredentialStore& store() { return MossGridCredentialStore::shared(); }

// Notes the id of every credentials request that reaches the application. The note is taken
// before the channel's handler runs and becomes visible on the main queue after it, so a test
// that sees an id knows that the handler has already accepted or refused that request.
class MossGridRequestsSeen {
public:
    MossGridRequestsSeen() {
        // The signal exists once the class does, which may be before any web view.
        webViewClass_ = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
        signal_ = g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW);
        hook_ = g_signal_add_emission_hook(signal_, 0, note, this, nullptr);
    }
    ~MossGridRequestsSeen() {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(webViewClass_);
    }
    MossGridRequestsSeen(const MossGridRequestsSeen&) = delete;
    MossGridRequestsSeen& operator=(const MossGridRequestsSeen&) = delete;

    bool sawAll(const std::vector<std::string>& ids) const {
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return seen_->contains(id); });
    }

private:
    static gboolean note(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) noexcept {
        if (count < 2) return TRUE;
        auto* message = WEBKIT_USER_MESSAGE(g_value_get_object(&values[1]));
        if (!message || std::strcmp(webkit_user_message_get_name(message), wire::scriptMessageName) != 0) return TRUE;
        const auto decoded =
            decodeScriptMessage(webkit_user_message_get_parameters(message), MossGridNavigationPolicy::serviceHost());
        if (!decoded || decoded->name != "mossgridCredentials" || !decoded->body.is_object()) return TRUE;
        const auto id = decoded->body.find("id");
        if (id == decoded->body.end() || !id->is_string()) return TRUE;
        dispatchToMainQueue([seen = static_cast<MossGridRequestsSeen*>(data)->seen_, id = id->get<std::string>()] {
            seen->insert(id);
        });
        return TRUE;
    }

    gpointer webViewClass_ = nullptr;
    guint signal_ = 0;
    gulong hook_ = 0;
    std::shared_ptr<std::set<std::string>> seen_ = std::make_shared<std::set<std::string>>();
};

// Waits until the work already on the store's queue, and what it handed to the main queue, has
// run: afterwards every reply to the requests seen so far has been delivered or dropped.
void settleCredentialWork() {
    store().queue().sync([] {});
    bool flushed = false;
    dispatchToMainQueue([&flushed] { flushed = true; });
    ASSERT_TRUE(runUntil([&] { return flushed; }));
}

// Holds the store's queue until released (at the latest when it goes out of scope).
class MossGridQueueHold {
public:
    MossGridQueueHold() {
        store().queue().async([released = released_.get_future().share()] { released.wait(); });
    }
    ~MossGridQueueHold() { release(); }
    MossGridQueueHold(const MossGridQueueHold&) = delete;
    MossGridQueueHold& operator=(const MossGridQueueHold&) = delete;
    void release() {
        if (std::exchange(held_, false)) released_.set_value();
    }

private:
    std::promise<void> released_;
    bool held_ = true;
};

Json savePayload(const std::string& username, const std::string& password) {
    return {{"consent", true}, {"username", username}, {"password", password}};
}

// The private keyring's side of every test: it must be the test environment's own, unlocked
// and without our item at the start; each test leaves it so.
class MossGridKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv(keyringPasswordVariable), nullptr) << "run inside scripts/with-test-environment.sh";
        ASSERT_FALSE(keyring.defaultCollectionLocked());
        ASSERT_TRUE(store().forget().ok());
        ASSERT_TRUE(keyring.items().empty());
        fixtureServer().clearRequests();
    }
    void TearDown() override {
        if (std::getenv(keyringPasswordVariable) == nullptr) return;
        if (keyring.defaultCollectionLocked()) keyring.unlockDefaultCollection();
        EXPECT_TRUE(store().forget().ok());
        EXPECT_TRUE(keyring.items().empty());
    }

    // The accounts in the keyring item as libsecret reads it: usernames, most recent first.
    std::vector<std::string> keyringUsernames() {
        const auto items = keyring.items();
        if (items.empty()) return {};
        EXPECT_EQ(items.size(), 1u);
        const auto data = Json::parse(items[0].secret.value_or("{}"), nullptr, false);
        std::vector<std::string> names;
        for (const auto& account : data.value("accounts", Json::array()))
            names.push_back(account.value("username", ""));
        return names;
    }

    MossGridTestKeyring keyring{std::string(MossGridCredentialStore::defaultService)};
    MossGridRequestsSeen seen;
};

// The login page's side: what it posts and what it receives.
class MossGridLoginPage {
public:
    explicit MossGridLoginPage(MossGridWebView& webView) : webView_(webView) {}

    // Posts the request from the page's top-level window and gives its id.
    std::string send(const std::string& action, const std::optional<Json>& payload = std::nullopt) {
        const std::string arguments = "'" + action + "'" + (payload ? ", " + payload->dump() : "");
        const auto id = evaluate(webView_, "loginPage.send(" + arguments + ")");
        EXPECT_TRUE(id.ok() && id.value().is_string()) << (id.ok() ? id.value().dump() : id.error().description);
        return id.ok() && id.value().is_string() ? id.value().get<std::string>() : std::string();
    }

    // The page's reply to the request, once it has arrived; null when none came in time.
    Json replyTo(const std::string& id) {
        Json reply;
        runUntil([&] {
            const auto found = evaluate(webView_, "loginPage.replyFor(" + Json(id).dump() + ")");
            if (found.ok()) reply = found.value();
            return !reply.is_null();
        });
        return reply;
    }

    Json value(const std::string& expression) {
        const auto result = evaluate(webView_, expression);
        EXPECT_TRUE(result.ok()) << expression << ": " << (result.ok() ? "" : result.error().description);
        return result.ok() ? result.value() : Json();
    }

private:
    MossGridWebView& webView_;
};

class MossGridCredentialsBridgeTest : public MossGridKeyringTest {
protected:
    void SetUp() override {
        MossGridKeyringTest::SetUp();
        controller = MossGridBrowserController::create();
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
    }
    void TearDown() override {
        window.reset();
        controller.reset();
        MossGridKeyringTest::TearDown();
    }

    void open(const std::string& address) { ASSERT_TRUE(loadAndWait(*controller->webView(), address)) << address; }

    void saveThroughThePage(const std::string& username, const std::string& password) {
        const auto id = page().send("save", savePayload(username, password));
        ASSERT_EQ(page().replyTo(id), (Json{{"id", id}, {"ok", true}}));
    }

    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    MossGridLoginPage page() { return MossGridLoginPage(*controller->webView()); }
};

TEST_F(MossGridCredentialsBridgeTest, TheLoginPageSavesListsAndLoadsAccountsKeptInTheKeyring) {
    open(loginAddress);
    EXPECT_EQ(page().value("loginPage.bridgeAvailable()"), true);
    EXPECT_EQ(page().value("JSON.parse(JSON.stringify(window.MossGridDesktop))"),
              (Json{{"platform", "macos"}, {"version", "1.1.3"}, {"credentialsVersion", 2}}));
    EXPECT_EQ(page().value("(() => { const d = Object.getOwnPropertyDescriptor(window, 'MossGridDesktop');"
                           " return [d.writable, d.enumerable, d.configurable, Object.isFrozen(d.value)]; })()"),
              (Json{false, false, false, true}));

    saveThroughThePage("anne@example.fr", "première clé");
    saveThroughThePage("bruno@example.fr", "seconde 🔑");

    const auto list = page().send("list");
    EXPECT_EQ(page().replyTo(list),
              (Json{{"id", list},
                    {"ok", true},
                    {"credentials",
                     {{"accounts", {{{"username", "bruno@example.fr"}}, {{"username", "anne@example.fr"}}}}}}}));
    EXPECT_EQ(page().value("loginPage.shownAccounts()"), (Json{"bruno@example.fr", "anne@example.fr"}));

    const auto named = page().send("load", Json{{"username", "anne@example.fr"}});
    EXPECT_EQ(page().replyTo(named),
              (Json{{"id", named},
                    {"ok", true},
                    {"credentials", {{"username", "anne@example.fr"}, {"password", "première clé"}}}}));
    const auto latest = page().send("load");
    EXPECT_EQ(page().replyTo(latest)["credentials"],
              (Json{{"username", "bruno@example.fr"}, {"password", "seconde 🔑"}}));

    // A refused save answers with the failure and leaves the keyring as it was.
    const auto refused = page().send("save", Json{{"username", "chloe@example.fr"}, {"password", "x"}});
    EXPECT_EQ(page().replyTo(refused), (Json{{"id", refused}, {"ok", false}, {"error", failureText}}));

    const auto items = keyring.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Identifiants MossGrid");
    EXPECT_EQ(items[0].attributes.at("service"), "fr.mossgrid.mac.credentials");
    EXPECT_EQ(items[0].attributes.at("account"), "mossgrid.test");
    EXPECT_EQ(keyringUsernames(), (std::vector<std::string>{"bruno@example.fr", "anne@example.fr"}));
}

TEST_F(MossGridCredentialsBridgeTest, TheLoginPageIsServedWithAQueryOrAFragment) {
    for (const char* address :
         {"https://mossgrid.test/login.html?retour=%2Faccueil", "https://mossgrid.test/login.html#connexion",
          "https://mossgrid.test/login.html?retour=%2Faccueil&x=1#connexion",
          "https://mossgrid.test/login.html?next=a|b"}) {
        SCOPED_TRACE(address);
        open(address);
        EXPECT_EQ(page().value("loginPage.bridgeAvailable()"), true);
        const auto list = page().send("list");
        EXPECT_EQ(page().replyTo(list),
                  (Json{{"id", list}, {"ok", true}, {"credentials", {{"accounts", Json::array()}}}}));
    }
}

// Every action, the destructive ones included; none may reach the keyring from where they come.
const std::vector<std::pair<std::string, std::optional<Json>>> everyAction = {
    {"list", std::nullopt},
    {"load", std::nullopt},
    {"load", Json{{"username", "anne@example.fr"}}},
    {"save", savePayload("intrus@example.fr", "volé")},
    {"forget", Json{{"username", "anne@example.fr"}}},
    {"forget", std::nullopt},
};

TEST_F(MossGridCredentialsBridgeTest, FramesInsideTheLoginPageGetNoReplyAndChangeNothing) {
    open(loginAddress);
    saveThroughThePage("anne@example.fr", "secret");
    open(std::string(loginAddress) + "?frames");
    ASSERT_TRUE(runUntil([&] { return page().value("Object.keys(window.frameLoads).length") == 3; }));

    Json requests = Json::array();
    for (const auto& [action, payload] : everyAction)
        requests.push_back(payload ? Json{action, *payload} : Json{action});
    for (const char* frame : {"same", "subdomain", "otherPort"}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(page().value("askFrame('" + std::string(frame) + "', " + requests.dump() + "); true"), true);
        Json report;
        ASSERT_TRUE(runUntil([&] {
            report = page().value("window.frameReports['" + std::string(frame) + "'] ?? null");
            return !report.is_null();
        }));
        EXPECT_EQ(report["marker"], false) << "the marker belongs to the top-level login page only";
        // A frame's requests never leave its web process: the channel refuses them there,
        // before reading them. The frame reports after its calls, so they are over.
        ASSERT_EQ(report["ids"].size(), everyAction.size());
    }
    settleCredentialWork();

    // Replies are evaluated in the top-level page: none may be there, nor in the frames.
    EXPECT_EQ(page().value("loginPage.replies.length"), 0);
    EXPECT_EQ(keyringUsernames(), std::vector<std::string>{"anne@example.fr"});
    // The page itself is still served.
    const auto list = page().send("list");
    EXPECT_EQ(page().replyTo(list)["credentials"], (Json{{"accounts", {{{"username", "anne@example.fr"}}}}}));
}

TEST_F(MossGridCredentialsBridgeTest, OtherPagesOfTheServiceGetNoReplyAndChangeNothing) {
    open(loginAddress);
    saveThroughThePage("anne@example.fr", "secret");
    // The marker tells any top-level page of the service origin that the bridge exists; only
    // the login page is served.
    const struct {
        const char* address;
        bool marker;
        // A page that rewrote its address into the login page's with the history API.
        const char* rewrittenTo;
    } pages[] = {{"https://mossgrid.test:8443/login.html", false, nullptr},
                 {"https://app.mossgrid.test/login.html", false, nullptr},
                 {otherPathAddress, true, nullptr},
                 {otherPathAddress, true, "/login.html"},
                 {otherPathAddress, true, "https://mossgrid.test/login.html?next=a|b"}};
    // The service's login page over plain http never shows in the main view: it goes to the
    // browser, and the login page stays.
    std::vector<std::string> opened;
    controller->setDesktopOpener([&opened](const MossGridUrl& url) { opened.push_back(url.absoluteString()); });
    // The load ends refused, which the controller does not show as a failure.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "http://mossgrid.test/login.html"));
    EXPECT_EQ(opened, std::vector<std::string>{"http://mossgrid.test/login.html"});
    EXPECT_EQ(page().value("location.href"), loginAddress);
    for (const auto& [address, marker, rewrittenTo] : pages) {
        SCOPED_TRACE(std::string(address) + (rewrittenTo ? std::string(" as ") + rewrittenTo : ""));
        open(address);
        if (rewrittenTo) {
            ASSERT_EQ(
                page().value("history.replaceState(null, '', " + Json(rewrittenTo).dump() + "); location.pathname"),
                "/login.html");
        } else {
            ASSERT_EQ(page().value("location.href"), address);
        }
        EXPECT_EQ(page().value("loginPage.bridgeAvailable()"), marker);
        std::vector<std::string> ids;
        for (const auto& [action, payload] : everyAction)
            ids.push_back(page().send(action, payload));
        // The service's own pages reach the gate, which refuses them; the others are refused
        // in their web process. Either way the requests are over once the page's calls are.
        if (marker) {
            ASSERT_TRUE(runUntil([&] { return seen.sawAll(ids); }));
        }
        settleCredentialWork();
        EXPECT_EQ(page().value("loginPage.replies.length"), 0);
        EXPECT_EQ(keyringUsernames(), std::vector<std::string>{"anne@example.fr"});
    }
}

TEST_F(MossGridCredentialsBridgeTest, APasswordNeverReachesThePageShownAfterTheLoginPageLeft) {
    open(loginAddress);
    saveThroughThePage("anne@example.fr", "ne-doit-pas-fuir");
    // Another address of the login page itself, and another page that would listen for replies.
    for (const char* next : {"https://mossgrid.test/login.html?apres", otherPathAddress}) {
        SCOPED_TRACE(next);
        open(loginAddress);
        {
            MossGridQueueHold hold;
            const auto load = page().send("load");
            ASSERT_TRUE(runUntil([&] { return seen.sawAll({load}); }));
            // The reply is built only once the new page has committed.
            open(next);
            hold.release();
        }
        settleCredentialWork();
        EXPECT_EQ(page().value("loginPage.replies.length"), 0);
        EXPECT_EQ(page().value("document.documentElement.outerHTML.includes('ne-doit-pas-fuir')"), false);
    }
    // A request from the new login page is answered there.
    open("https://mossgrid.test/login.html?apres");
    const auto load = page().send("load");
    EXPECT_EQ(page().replyTo(load)["credentials"]["password"], "ne-doit-pas-fuir");
}

// The application action acts on the main window's browser.
class MossGridForgetActionTest : public MossGridKeyringTest {
protected:
    void SetUp() override {
        MossGridKeyringTest::SetUp();
        app = std::make_unique<MossGridApp>(MossGridApp::Identity::anonymous);
        GError* rawError = nullptr;
        const bool registered = g_application_register(G_APPLICATION(app->application()), nullptr, &rawError);
        MossGridErrorHandle error(rawError);
        ASSERT_TRUE(registered) << errorMessage(error.get());
        g_application_activate(G_APPLICATION(app->application()));
        ASSERT_NE(app->window(), nullptr);
        ASSERT_TRUE(runUntil(
            [&] { return !fixtureServer().requestsFor("/").empty() && !app->browser()->webView()->isLoading(); }));
    }
    void TearDown() override {
        if (app) {
            app->applicationWillTerminate();
            if (app->window()) gtk_window_destroy(app->window());
            app.reset();
        }
        MossGridKeyringTest::TearDown();
    }

    MossGridWebKitWebView& webView() { return *app->browser()->webView(); }

    void openWithTwoAccounts(const std::string& address) {
        MossGridLoginPage login(webView());
        ASSERT_TRUE(loadAndWait(webView(), loginAddress));
        for (const char* username : {"anne@example.fr", "bruno@example.fr"}) {
            const auto id = login.send("save", savePayload(username, "secret"));
            ASSERT_EQ(login.replyTo(id)["ok"], true);
        }
        const auto list = login.send("list");
        ASSERT_EQ(login.replyTo(list)["ok"], true);
        ASSERT_EQ(keyringUsernames().size(), 2u);
        if (address != loginAddress) {
            ASSERT_TRUE(loadAndWait(webView(), address));
        }
    }

    void forget() {
        g_action_group_activate_action(G_ACTION_GROUP(app->application()), MossGridApp::forgetSavedCredentialsAction,
                                       nullptr);
    }

    // The alert that the application shows on the main window, if any.
    GtkWidget* alertOnMainWindow() const {
        GList* toplevels = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* link = toplevels; link; link = link->next) {
            auto* candidate = GTK_WIDGET(link->data);
            if (GTK_IS_MESSAGE_DIALOG(candidate) && gtk_widget_get_visible(candidate) &&
                gtk_window_get_transient_for(GTK_WINDOW(candidate)) == app->window())
                found = candidate;
        }
        g_list_free(toplevels);
        return found;
    }

    std::unique_ptr<MossGridApp> app;
};

TEST_F(MossGridForgetActionTest, OnTheLoginPageItForgetsEveryAccountAndTellsThePage) {
    openWithTwoAccounts(loginAddress);
    MossGridLoginPage login(webView());
    ASSERT_EQ(login.value("loginPage.shownAccounts().length"), 2);
    forget();
    EXPECT_TRUE(runUntil([&] { return login.value("loginPage.forgottenEvents") == 1; }));
    EXPECT_TRUE(keyring.items().empty());
    EXPECT_EQ(login.value("loginPage.shownAccounts()"), Json::array());
    EXPECT_EQ(alertOnMainWindow(), nullptr);
}

TEST_F(MossGridForgetActionTest, OnAnotherPageItForgetsEveryAccountSilently) {
    // A page that listens for the event as the login page does, at another address.
    openWithTwoAccounts(otherPathAddress);
    forget();
    // The action queued its work at once: once the queue and the main queue have run it, the
    // accounts are gone and whatever the page would hear has been evaluated.
    settleCredentialWork();
    EXPECT_TRUE(keyring.items().empty());
    MossGridLoginPage other(webView());
    EXPECT_EQ(other.value("loginPage.forgottenEvents"), 0);
    EXPECT_EQ(alertOnMainWindow(), nullptr);
}

TEST_F(MossGridForgetActionTest, WhenTheKeyringRefusesAnAlertShowsOnTheMainWindow) {
    openWithTwoAccounts(loginAddress);
    keyring.lockDefaultCollection();
    forget();
    GtkWidget* alert = nullptr;
    ASSERT_TRUE(runUntil([&] { return (alert = alertOnMainWindow()) != nullptr; }, 90.0));

    char* rawTitle = nullptr;
    char* rawText = nullptr;
    g_object_get(alert, "text", &rawTitle, "secondary-text", &rawText, nullptr);
    const MossGridChars title(rawTitle);
    const MossGridChars text(rawText);
    EXPECT_STREQ(title.get(), "Identifiants conservés");
    EXPECT_STREQ(text.get(), "Le trousseau de clés n’a pas permis l’oubli des identifiants. Réessayez.");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
    EXPECT_EQ(MossGridLoginPage(webView()).value("loginPage.forgottenEvents"), 0);

    keyring.unlockDefaultCollection();
    EXPECT_EQ(keyringUsernames().size(), 2u) << "the accounts stay when forgetting fails";
    gtk_dialog_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    EXPECT_TRUE(runUntil([&] { return alertOnMainWindow() == nullptr; }));
}

} // namespace
} // namespace mossgrid::e2e
