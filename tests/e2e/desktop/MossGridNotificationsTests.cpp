// The service's web notifications on a real notification server (dunst) on the run's private
// session bus: the permission dialog, the desktop notification and its click, its withdrawal,
// other origins refused without a question, and a flood kept off the desktop.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"
#include "browser/MossGridDesktopNotifications.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace mossgrid::e2e {
namespace {

const std::string servicePage = "https://mossgrid.test/notifications/index.html";
constexpr const char* askTitle = "Autoriser MossGrid à afficher des notifications ?";

// Runs a command to its end; its standard output, or absent when it failed.
std::optional<std::string> commandOutput(const std::vector<std::string>& arguments) {
    auto run = runProgram(arguments, defaultTimeoutSeconds, MossGridProgramOutput::captured,
                          MossGridProgramFailure::isAnAnswer);
    if (!run) return std::nullopt;
    return std::move(run.output);
}

MossGridHandle<GVariant, g_variant_unref> callBus(const char* method, GVariant* parameters, const char* replyType) {
    auto bus = MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return nullptr;
    return MossGridHandle<GVariant, g_variant_unref>(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

bool nameHasOwner(const char* name) {
    const auto reply = callBus("NameHasOwner", g_variant_new("(s)", name), "(b)");
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// The process that owns the name on the session bus, or 0.
guint32 nameOwnerProcess(const char* name) {
    const auto reply = callBus("GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
    guint32 process = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &process);
    return process;
}

// A real notification server for one test, started with a configuration where notifications
// stay until closed, however many there are.
class NotificationServer {
public:
    NotificationServer() {
        const std::filesystem::path config = std::filesystem::path(g_get_user_config_dir()) / "dunst-test.conf";
        std::ofstream(config) << "[global]\n    notification_limit = 0\n    idle_threshold = 0\n"
                                 "    sticky_history = yes\n    history_length = 1000\n"
                                 "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n"
                                 "[urgency_critical]\n    timeout = 0\n";
        GError* rawError = nullptr;
        process_ = MossGridObject<GSubprocess>::adopt(g_subprocess_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE, &rawError,
                                                                       "dunst", "-config", config.c_str(), nullptr));
        MossGridErrorHandle error(rawError);
        if (error) g_printerr("dunst did not start: %s\n", error->message);
    }
    ~NotificationServer() {
        if (!process_) return;
        g_subprocess_send_signal(process_.get(), SIGTERM);
        g_subprocess_wait(process_.get(), nullptr, nullptr);
        runUntil([] { return !nameHasOwner("org.freedesktop.Notifications"); });
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // True once this test's own server answers for notifications, not one the bus started.
    bool ready() const {
        if (!process_ || !runUntil([] { return nameHasOwner("org.freedesktop.Notifications"); })) return false;
        const char* identifier = g_subprocess_get_identifier(process_.get());
        return identifier && std::to_string(nameOwnerProcess("org.freedesktop.Notifications")) == identifier;
    }
    // Waits until the server has handled every call the process made before: it answers one
    // connection's calls in order.
    void settle() const {
        auto bus = MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus) return;
        MossGridHandle<GVariant, g_variant_unref> reply(
            g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr));
    }
    // Notifications on the desktop: shown or waiting to be.
    int onDesktop() const { return count("displayed") + count("waiting"); }
    // Clicks the newest notification on the desktop, as a person would.
    bool clickNewest() const { return commandOutput({"dunstctl", "action", "0"}).has_value(); }
    // Every notification the server has closed, newest first: summary and body.
    // Read over the bus rather than with dunstctl, whose history command needs systemd's busctl.
    std::vector<std::pair<std::string, std::string>> closedNotifications() const {
        std::vector<std::pair<std::string, std::string>> closed;
        auto bus = MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus) return closed;
        MossGridHandle<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.dunstproject.cmd0",
            "NotificationListHistory", nullptr, G_VARIANT_TYPE("(aa{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
            nullptr, nullptr));
        if (!reply) return closed;
        MossGridHandle<GVariant, g_variant_unref> entries(g_variant_get_child_value(reply.get(), 0));
        for (gsize index = 0; index < g_variant_n_children(entries.get()); ++index) {
            MossGridHandle<GVariant, g_variant_unref> entry(g_variant_get_child_value(entries.get(), index));
            const char* summary = "";
            const char* body = "";
            g_variant_lookup(entry.get(), "summary", "&s", &summary);
            g_variant_lookup(entry.get(), "body", "&s", &body);
            closed.emplace_back(summary, body);
        }
        return closed;
    }
    bool closeAll() const { return commandOutput({"dunstctl", "close-all"}).has_value(); }

private:
    int count(const char* which) const {
        const auto output = commandOutput({"dunstctl", "count", which});
        return output ? std::atoi(output->c_str()) : -1;
    }
    MossGridObject<GSubprocess> process_;
};

class MossGridNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready());
        // Notifications are the application's: the process needs one registered on the bus.
        application = MossGridObject<GtkApplication>::adopt(
            gtk_application_new("fr.mossgrid.MossGridTests.Notifications", G_APPLICATION_NON_UNIQUE));
        ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
        controller = MossGridBrowserController::create();
        controller->setDesktopOpener([this](const MossGridUrl& url) { opened.push_back(url.absoluteString()); });
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        ASSERT_TRUE(loadAndWait(*controller->webView(), servicePage));
    }
    void TearDown() override {
        for (GtkWindow* shown : toplevels())
            if (GTK_IS_MESSAGE_DIALOG(shown)) gtk_window_destroy(shown);
        window.reset();
        controller.reset();
        // Withdrawals of the page's last notifications reach this test's server, not one the
        // bus would start for them once it is gone.
        // The engine closes a gone page's notifications.
        ASSERT_TRUE(runUntil([] {
            const auto& notifications = MossGridDesktopNotifications::shared();
            return notifications.shownForTesting().empty() && notifications.isIdleForTesting();
        }));
        server.settle();
    }

    nlohmann::json page(const std::string& script) {
        auto value = evaluate(*controller->webView(), script);
        EXPECT_TRUE(value.ok()) << script;
        return value.ok() ? value.value() : nlohmann::json();
    }
    bool pageEventsInclude(const std::string& event) {
        return runUntil([&] {
            const auto events = page("window.events");
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }
    std::optional<MossGridNotificationAnswer> remembered() const {
        return controller->notifications().permissions().answerFor("https://mossgrid.test");
    }

    NotificationServer server;
    MossGridObject<GtkApplication> application;
    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    std::vector<std::string> opened;
};

TEST_F(MossGridNotificationsTest, TheServiceAsksOnceThenItsNotificationsReachTheDesktopAndComeBackWhenClicked) {
    ASSERT_EQ(remembered(), std::nullopt);
    page("ask()");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog(askTitle)) != nullptr; }));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window());
    EXPECT_EQ(buttonLabels(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse),
              (std::vector<std::string>{"Ne pas autoriser", "Autoriser"}));
    clickButton(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse);
    ASSERT_TRUE(runUntil([&] { return page("window.answer") == "granted"; }));
    EXPECT_EQ(remembered(), MossGridNotificationAnswer::granted);
    EXPECT_EQ(std::filesystem::status(controller->notifications().permissions().path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    page("post('Nouveau message', 'Vous avez reçu une demande de devis.', '')");
    ASSERT_TRUE(runUntil([&] { return server.onDesktop() == 1; }));
    EXPECT_TRUE(pageEventsInclude("show:Nouveau message"));

    {
        // Another window is in front when the user clicks the notification.
        MossGridTestWindow other(gtk_label_new("Autre fenêtre"));
        gtk_window_present(other.window());
        ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(other.window()); }));
        ASSERT_TRUE(server.clickNewest());
        EXPECT_TRUE(pageEventsInclude("click:Nouveau message"));
        EXPECT_TRUE(runUntil([&] { return gtk_window_is_active(window->window()); }));
    }
    ASSERT_TRUE(server.closeAll());
    ASSERT_TRUE(runUntil([&] { return server.onDesktop() == 0; }));
    const auto closed = server.closedNotifications();
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.front().first, "Nouveau message");
    EXPECT_EQ(closed.front().second, "Vous avez reçu une demande de devis.");

    // A notification the page closes leaves the desktop.
    page("post('Rappel', 'Réunion à 15 h', '')");
    ASSERT_TRUE(runUntil([&] { return server.onDesktop() == 1; }));
    page("closeNotification('Rappel')");
    EXPECT_TRUE(runUntil([&] { return server.onDesktop() == 0; }));

    // The page asks again: the answer is remembered, no dialog.
    page("window.answer = null; ask()");
    ASSERT_TRUE(runUntil([&] { return page("window.answer") == "granted"; }));
    EXPECT_EQ(messageDialog(askTitle), nullptr);
}

TEST_F(MossGridNotificationsTest, ACrossOriginFrameIsNeverAskedAboutNorGrantedWithTheService) {
    // The other site's frame asks first; only the service's own request reaches the user.
    ASSERT_TRUE(runUntil([&] { return page("window.frameReady === 'https://app.mossgrid.test'"); }));
    page("document.getElementById('other').contentWindow.postMessage('ask', '*'); true");
    page("ask()");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog(askTitle)) != nullptr; }));
    std::size_t questions = 0;
    for (GtkWindow* shown : toplevels())
        if (GTK_IS_MESSAGE_DIALOG(shown) && gtk_widget_get_visible(GTK_WIDGET(shown))) ++questions;
    EXPECT_EQ(questions, 1u);
    clickButton(GTK_DIALOG(dialog), MossGridPageDialogs::firstButtonResponse);
    ASSERT_TRUE(runUntil([&] { return page("window.answer") == "granted"; }));

    // The service may notify; the frame may not, and asks no one. The frame answers its
    // messages in order: once it told its state, its notification was made.
    page("document.getElementById('other').contentWindow.postMessage('post', '*'); true");
    page("document.getElementById('other').contentWindow.postMessage('state', '*'); true");
    ASSERT_TRUE(runUntil([&] { return page("typeof window.framePermission === 'string'"); }));
    EXPECT_EQ(page("window.frameAnswers"), nlohmann::json::array({"denied"}));
    EXPECT_NE(page("window.framePermission"), "granted");
    EXPECT_EQ(messageDialog(askTitle), nullptr);
    page("post('Pour le service', 'Seul le service notifie.', '')");
    ASSERT_TRUE(runUntil([&] { return server.onDesktop() == 1; }));
    ASSERT_TRUE(server.closeAll());
    ASSERT_TRUE(runUntil([&] { return server.onDesktop() == 0; }));
    const auto closed = server.closedNotifications();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed.front().first, "Pour le service");
}

TEST_F(MossGridNotificationsTest, FramesWithoutAnOriginOfTheirOwnAreRefusedWithoutAQuestion) {
    // A sandboxed frame and a data: frame, both opaque origins inside the service's page.
    ASSERT_TRUE(runUntil([&] { return page("(window.opaqueReady || 0) >= 2"); }));
    page("for (const id of ['sandboxed', 'data']) document.getElementById(id).contentWindow.postMessage('ask', '*');"
         "true");
    ASSERT_TRUE(runUntil([&] { return page("(window.frameAnswers || []).length") == 2; }));
    EXPECT_EQ(page("window.frameAnswers"), nlohmann::json::array({"denied", "denied"}));
    EXPECT_EQ(messageDialog(askTitle), nullptr);
    EXPECT_EQ(remembered(), std::nullopt);
}

TEST_F(MossGridNotificationsTest, APopupOfAnotherOriginIsRefusedWithoutAQuestion) {
    // The service's new window on its subdomain opens in this view: another origin on top.
    const std::string popup = "https://app.mossgrid.test/notifications/popup.html";
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { page("window.open('" + popup + "'); true"); }));
    ASSERT_EQ(controller->webView()->url()->absoluteString(), popup);
    page("Notification.requestPermission().then(answer => { window.answer = answer; }); true");
    ASSERT_TRUE(runUntil([&] { return page("window.answer") == "denied"; }));
    EXPECT_EQ(messageDialog(askTitle), nullptr);
    EXPECT_EQ(remembered(), std::nullopt);
    page("const notification = new Notification('Intrus', { body: 'Ne doit pas paraître' });"
         "notification.onerror = () => window.events.push('error'); true");
    ASSERT_TRUE(runUntil([&] { return page("window.events.includes('error')"); }));
    EXPECT_EQ(server.onDesktop(), 0);
    EXPECT_TRUE(opened.empty());
}

TEST_F(MossGridNotificationsTest, ARefusalIsRememberedAndNothingReachesTheDesktop) {
    page("ask()");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = messageDialog(askTitle)) != nullptr; }));
    clickButton(GTK_DIALOG(dialog), MossGridPageDialogs::secondButtonResponse);
    ASSERT_TRUE(runUntil([&] { return page("window.answer") == "denied"; }));
    EXPECT_EQ(remembered(), MossGridNotificationAnswer::denied);

    page("post('Refusée', 'Ne doit pas paraître', '')");
    EXPECT_TRUE(pageEventsInclude("error:Refusée"));
    page("window.answer = null; ask()");
    ASSERT_TRUE(runUntil([&] { return page("window.answer") == "denied"; }));
    EXPECT_EQ(messageDialog(askTitle), nullptr);
    EXPECT_EQ(server.onDesktop(), 0);
    EXPECT_TRUE(server.closedNotifications().empty());
}

TEST_F(MossGridNotificationsTest, AFloodOfNotificationsKeepsAFewOnTheDesktop) {
    // Agreed in an earlier run.
    ASSERT_TRUE(controller->notifications()
                    .permissions()
                    .remember("https://mossgrid.test", MossGridNotificationAnswer::granted)
                    .ok());
    page("ask()");
    ASSERT_TRUE(runUntil([&] { return page("window.answer") == "granted"; }));
    EXPECT_EQ(messageDialog(askTitle), nullptr);

    page("for (let i = 0; i < 40; ++i) post('Message ' + i, 'Corps ' + i, 'fil-' + i); "
         "for (let i = 0; i < 20; ++i) post('Suivi ' + i, 'Corps', 'suivi'); true");
    // Every notification but the last three was closed for the page, and the desktop keeps three.
    ASSERT_TRUE(runUntil([&] {
        const auto events = page("window.events.filter(e => e.startsWith('close:')).length");
        return events == 57;
    }));
    ASSERT_TRUE(runUntil([&] { return server.onDesktop() == 3; }));
    EXPECT_EQ(MossGridDesktopNotifications::shared().shownForTesting().size(), 3u);
    ASSERT_TRUE(server.closeAll());
    ASSERT_TRUE(runUntil([&] { return server.onDesktop() == 0; }));
    // The newest ones are those that stayed: the last tagged thread and the messages before it.
    std::vector<std::string> summaries;
    for (const auto& [summary, body] : server.closedNotifications())
        summaries.push_back(summary);
    ASSERT_GE(summaries.size(), 3u);
    summaries.resize(3);
    std::sort(summaries.begin(), summaries.end());
    EXPECT_EQ(summaries, (std::vector<std::string>{"Message 38", "Message 39", "Suivi 19"}));
}

} // namespace
} // namespace mossgrid::e2e
