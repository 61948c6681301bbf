// The update framework end to end: the application in this process (its real updates controller,
// page and dialogs) against release feeds and artefacts served by the fixture service and signed
// with minisign at test time; the new version is an installed copy of this build.

#include "MossGridE2E.h"
#include "shell/MossGridApp.h"
#include "updates/MossGridUpdateDialogs.h"
#include "updates/MossGridUpdateRelaunch.h"

#include "support/MossGridBundle.h"
#include "updates/MossGridUpdateSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the update framework end to end against the fixture HTTPS service. Helpers install
// portable copies of this build with CMake, pack them with tar and zstd, sign them with minisign
// and describe them in a JSON feed that the service answers at feedPath. Each test builds a
// MossGridApp, points its updater at a copy under a fresh temporary folder through configure, and
// then waits on the main loop with runUntil for the dialogs, files and requests the updater should
// produce. The fixture class clears recorded requests in SetUp. TearDown releases held
// connections, removes the feed handler and every path listed in servedPaths_, ends any relaunched
// process and deletes the temporary folder.
const std::string feedPath = "/desktop/linux/releases.json";
// The page the application opens at start; showsHome compares the web view's URL with this exact
// text, trailing slash included.
const std::string home = "https://mossgrid.test/";
// The alert text and its two buttons are matched exactly as displayed, so any change to the
// application's wording must be made here too.
constexpr const char* postponedAlert = "Mise à jour prête, relance différée";
constexpr const char* resumeButton = "Installer la mise à jour";
constexpr const char* keepWorkingButton = "Continuer mon travail";

// The version this process reports. Copies installed for the tests are given this version so that
// only the served release counts as newer.
std::string runningVersion() { return MossGridBundle::main().shortVersion().value(); }

// A version above the running one, whatever the project's version is.
std::string newerVersion() { return std::to_string(std::stoi(runningVersion()) + 1) + ".0.0"; }

::testing::AssertionResult run(const std::vector<std::string>& words) {
    // Installing the build tree or packing a release takes a while on a loaded machine.
    const auto ran = runProgram(words, 300, MossGridProgramOutput::captured, MossGridProgramFailure::isAnAnswer);
    if (ran) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ran.failure;
}

// std::ofstream does not create missing folders, so the parent is made first. The file is opened
// in binary mode and truncated, so it holds exactly the given text with no newline translation.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string sha256(const std::string& bytes) {
    // GLib returns a newly allocated hex string of the digest; MossGridChars takes it, and the
    // text is copied out before that holder goes away.
    MossGridChars digest(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return digest.get();
}

// This build installed as the portable folder is laid out, carrying the given version.
::testing::AssertionResult installPortableCopy(const fs::path& folder, const std::string& version) {
    // Two installs into the same prefix: the stripped default install, then the "portable"
    // component on top of it. The version file is written last, so the copy reports the given
    // version whatever the build installed.
    const std::string build = MOSSGRID_E2E_BUILD_DIR;
    if (auto installed = run({MOSSGRID_E2E_CMAKE, "--install", build, "--prefix", folder.string(), "--strip"});
        !installed)
        return installed;
    if (auto script =
            run({MOSSGRID_E2E_CMAKE, "--install", build, "--prefix", folder.string(), "--component", "portable"});
        !script)
        return script;
    writeFile(folder / "share" / "mossgrid" / "version", version + "\n");
    return ::testing::AssertionSuccess();
}

// Returns the file's whole contents, trailing newline included, which is why the tests compare it
// with a version followed by "\n".
std::string versionIn(const fs::path& root) { return fileContents(root / "share" / "mossgrid" / "version"); }

// A signed release as the feed describes it.
struct Release {
    // The version the feed announces for this release. It can differ from the version named in the
    // signature or found inside the archive.
    std::string version;
    // The artefact's exact contents. feedEntry derives the announced size and sha256 from these
    // bytes.
    std::string bytes;
    // The text of the detached .minisig file, published in the feed entry.
    std::string signature;
    // The name it is published under, which its signature names.
    std::string fileName;
};

// For version "4.0.0" this gives "mossgrid-4.0.0-x86_64.tar.zst" and "mossgrid_4.0.0_amd64.deb".
std::string portableFileName(const std::string& version) { return "mossgrid-" + version + "-x86_64.tar.zst"; }
std::string packageFileName(const std::string& version) { return "mossgrid_" + version + "_amd64.deb"; }

// Signs the file with the build's test key, naming the release as given, and describes it.
::testing::AssertionResult signRelease(const fs::path& file, const std::string& version, const std::string& fileName,
                                       Release& release, const std::string& signedVersion = {}) {
    // The trusted comment reads "file:<name> version:<v>". A non-empty signedVersion replaces only
    // the signed version. With version "4.0.0" and signedVersion "0.9.0", the comment says
    // "version:0.9.0" while the feed still announces 4.0.0.
    const std::string comment = "file:" + fileName + " version:" + (signedVersion.empty() ? version : signedVersion);
    // minisign -S signs with the secret key given by -s, over the file given by -m. It writes the
    // signature to the path given by -x and puts the text given by -t into it as the trusted
    // comment.
    if (auto signed_ = run({MOSSGRID_E2E_MINISIGN, "-S", "-s", MOSSGRID_UPDATE_TEST_SECRET_KEY, "-m", file.string(),
                            "-x", file.string() + ".minisig", "-t", comment});
        !signed_)
        return signed_;
    // The release takes the announced version, not signedVersion, and takes the given file name,
    // not the file's own name on disk.
    release = {version, fileContents(file), fileContents(file.string() + ".minisig"), fileName};
    return ::testing::AssertionSuccess();
}

// The release tarball of a portable copy with the version, signed with the build's test key.
::testing::AssertionResult makeRelease(const fs::path& work, const std::string& version, Release& release) {
    // The staged copy's folder is named like the tarball's stem, so the archive unpacks to one top
    // folder with that name.
    const std::string name = "mossgrid-" + version + "-x86_64";
    const fs::path staging = work / "release";
    // Any failure is returned before packing. Leftovers stay under work, which TearDown deletes.
    if (auto installed = installPortableCopy(staging / name, version); !installed) return installed;
    const fs::path tarball = work / (name + ".tar.zst");
    // -C makes the archive hold paths relative to staging, so its only top entry is the named
    // folder.
    if (auto packed = run({MOSSGRID_E2E_TAR, "--zstd", "-cf", tarball.string(), "-C", staging.string(), name}); !packed)
        return packed;
    // The signature names the published portable file name and not the tarball's path under work.
    if (auto signed_ = signRelease(tarball, version, portableFileName(version), release); !signed_) return signed_;
    // The staging tree is removed only once signing has succeeded. Only the tarball and its
    // signature stay under work.
    fs::remove_all(staging);
    return ::testing::AssertionSuccess();
}

// Builds one release of the feed. kind names the single artefact, "portable" or "deb", and its URL
// points at the /updates/ path where serveRelease answers. Because size and sha256 come from
// release.bytes, a test that serves other bytes produces a mismatch with the feed.
nlohmann::json feedEntry(const Release& release, const std::string& kind = "portable") {
    return {{"version", release.version},
            {"build", "900"},
            {"date", "2026-12-16"},
            {"notes", "Corrections et améliorations."},
            {"artefacts",
             {{kind,
               {{"url", "https://mossgrid.test/updates/" + release.fileName},
                {"size", release.bytes.size()},
                {"sha256", sha256(release.bytes)},
                {"minisign", release.signature}}}}}};
}

MossGridFixtureResponse jsonResponse(const std::string& body) {
    // A plain successful JSON answer. The last field is left empty here, while the response that
    // never ends in a later test sets it to zero.
    return {200, "application/json", body, {}, std::nullopt};
}

// Buttons anywhere under the widget, found by their label as a person reads them.
GtkWidget* findButton(GtkWidget* root, const std::string& label) {
    // The search is depth first and returns the first match. A hidden button is never matched, but
    // its children are still searched.
    if (!root) return nullptr;
    if (GTK_IS_BUTTON(root) && gtk_widget_get_visible(root)) {
        // A button can carry its text as its label property or as a GtkLabel child, so both are
        // compared.
        const char* text = gtk_button_get_label(GTK_BUTTON(root));
        if (text && label == text) return root;
        GtkWidget* child = gtk_button_get_child(GTK_BUTTON(root));
        if (child && GTK_IS_LABEL(child) && label == gtk_label_get_text(GTK_LABEL(child))) return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findButton(child, label)) return found;
    return nullptr;
}

// The ASSERT only leaves this helper. The caller carries on, and the failure is recorded in the
// test.
void click(GtkWidget* button) {
    ASSERT_NE(button, nullptr);
    // Emitting "clicked" runs the button's handlers synchronously, the same as a click, without
    // needing focus or pointer events.
    g_signal_emit_by_name(button, "clicked");
}

std::string secondaryText(GtkMessageDialog* dialog) {
    MossGridChars text;
    // g_object_get hands out a newly allocated copy of the string property, which MossGridChars
    // owns. A dialog without secondary text yields null, which becomes the empty string.
    g_object_get(dialog, "secondary-text", &text, nullptr);
    return text ? text.get() : "";
}

GtkWidget* resumeNotice(const MossGridApp& app) {
    // Only the window's title bar is searched, where the updater puts its resume button. With no
    // window, there is no notice.
    return app.window() ? findButton(gtk_window_get_titlebar(app.window()), resumeButton) : nullptr;
}

::testing::AssertionResult launched(MossGridApp& app) {
    // The application is activated only once registration has succeeded, and the registration
    // result is returned either way.
    auto done = registered(app);
    if (done) g_application_activate(G_APPLICATION(app.application()));
    return done;
}

bool showsHome(const MossGridApp& app) {
    // A page that is still loading never counts, so a test only goes on once the home page has
    // finished loading.
    if (!app.browser() || !app.browser()->webView() || app.browser()->webView()->isLoading()) return false;
    const auto url = app.browser()->webView()->url();
    return url && url->absoluteString() == home;
}

// The page has a dialog open: it is not safe to quit it.
void openPageDialog(MossGridApp& app) {
    // Appends an element with id "modal" and class "active" to the body. The trailing true gives
    // the script a plain value to return, so evaluate reports success.
    ASSERT_TRUE(evaluate(*app.browser()->webView(), "document.body.insertAdjacentHTML('beforeend', "
                                                    "'<div id=\"modal\" class=\"active\">Dossier ouvert</div>'); true")
                    .ok());
}

void closePageDialog(MossGridApp& app) {
    // The element is found by its id, so this closes the one dialog openPageDialog added. Called
    // twice, the script throws and the assertion fails.
    ASSERT_TRUE(evaluate(*app.browser()->webView(), "document.getElementById('modal').remove(); true").ok());
}

// kill with signal 0 sends nothing and only checks the process. ESRCH means no such process
// exists.
bool processEnded(GPid pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Whether the process has a connection to the session bus.
bool onSessionBus(GPid pid) {
    // g_bus_get_sync returns a new reference to the session connection, which adopt takes over.
    // Errors are ignored, and a missing bus means the process is not on it.
    MossGridObject<GDBusConnection> bus =
        MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    // ListNames returns every name on the bus, well-known and unique, as an array of strings in a
    // one-element tuple.
    MossGridVariant names(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!names) return false;
    MossGridVariant list(g_variant_get_child_value(names.get(), 0));
    for (gsize index = 0; index < g_variant_n_children(list.get()); ++index) {
        MossGridVariant name(g_variant_get_child_value(list.get(), index));
        const char* text = g_variant_get_string(name.get(), nullptr);
        // Only unique names, which start with ':', stand for connections. Well-known names are
        // skipped so that each connection is asked about once.
        if (text[0] != ':') continue;
        // The bus daemon reports which process opened the connection. A call that fails leaves
        // found at zero and is skipped.
        MossGridVariant owner(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                          g_variant_new("(s)", text), G_VARIANT_TYPE("(u)"),
                                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        guint32 found = 0;
        if (owner) g_variant_get(owner.get(), "(u)", &found);
        if (owner && static_cast<GPid>(found) == pid) return true;
    }
    return false;
}

// Every test gets its own temporary folder for the installed copy, the settings file, the cache
// and built releases.
class MossGridUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Earlier tests' requests are dropped, so counts such as feedRequests start from zero.
        fixtureServer().clearRequests();
        // g_dir_make_tmp creates a new folder in the system's temporary directory, with the X's
        // replaced so the name is unique.
        MossGridChars folder(g_dir_make_tmp("mossgrid-updates-XXXXXX", nullptr));
        ASSERT_TRUE(folder);
        work_ = folder.get();
    }

    void TearDown() override {
        // Connections held open by trickling or endless responses are released first, so nothing
        // is still being answered while handlers are removed.
        fixtureServer().resetHeldConnections();
        fixtureServer().removeHandler(feedPath);
        for (const auto& path : servedPaths_)
            fixtureServer().removeHandler(path);
        // A process the updater relaunched is asked to end with SIGTERM. The test fails if it is
        // still there after the wait.
        if (relaunched_ > 0 && !processEnded(relaunched_)) {
            kill(relaunched_, SIGTERM);
            EXPECT_TRUE(runUntil([&] { return processEnded(relaunched_); }, 30));
        }
        // Errors while deleting are ignored so that a half-removed folder does not fail a test
        // that otherwise passed.
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }

    // The application's updater made for a copy installed in the given way, with its own
    // settings and download folders.
    void configure(MossGridApp& app, MossGridInstallKind kind, const fs::path& root) {
        // Must be called before the application launches, since the updater is made from this
        // configuration.
        auto& configuration = app.updaterConfiguration();
        // The install is described by its kind, its root folder and the version file the updater
        // reads under it.
        configuration.session.location = {kind, root, root / "share" / "mossgrid" / "version"};
        // Settings and downloads live under work_, so runs never touch the user's own files and
        // always start empty.
        configuration.session.settingsFile = work_ / "config" / "updates.ini";
        configuration.session.cacheFolder = work_ / "cache" / "updates";
        configuration.session.relaunchArguments = {};
        // Records the new process's id, so the test can inspect it and TearDown can end it.
        configuration.relaunched = [this](GPid pid) { relaunched_ = pid; };
    }

    // Automatic checks off: the feed is only asked when the test checks.
    void checkOnlyWhenAsked() {
        // Only automaticChecks differs from the defaults. It takes effect only when this runs
        // before launched, as every caller does.
        MossGridUpdateSettings manual;
        manual.automaticChecks = false;
        ASSERT_TRUE(manual.save(work_ / "config" / "updates.ini").ok());
    }

    void serveFeed(const nlohmann::json& feed) {
        // The feed is serialised once and the text captured by value, so every request gets the
        // same body.
        const std::string body = feed.dump();
        fixtureServer().handle(feedPath, [body](const MossGridFixtureRequest&) { return jsonResponse(body); });
    }

    void serveRelease(const Release& release, std::string bytes) {
        // Recorded in servedPaths_, so TearDown removes the handler.
        const std::string path = "/updates/" + release.fileName;
        servedPaths_.push_back(path);
        // The bytes are moved into the handler, so they can differ from those feedEntry measured.
        fixtureServer().handle(path, [bytes = std::move(bytes)](const MossGridFixtureRequest&) {
            return MossGridFixtureResponse{200, "application/zstd", bytes, {}, std::nullopt};
        });
    }

    // Counts feed requests since the last clearRequests, including those from background checks.
    std::size_t feedRequests() const { return fixtureServer().requestsFor(feedPath).size(); }

    // The temporary folder made in SetUp; every path of a test lives under it.
    fs::path work_;
    // Zero until the updater relaunches. It then holds the new process's id.
    GPid relaunched_ = 0;
    // Paths whose handlers TearDown removes; the feed path is removed separately.
    std::vector<std::string> servedPaths_;
};

TEST_F(MossGridUpdatesTest, APortableCopyIsUpdatedAndRelaunchedOnceThePageAllows) {
    const std::string newVersion = newerVersion();
    const fs::path root = work_ / "opt" / "mossgrid";
    ASSERT_TRUE(installPortableCopy(root, runningVersion()));
    Release release;
    ASSERT_TRUE(makeRelease(work_, newVersion, release));
    serveFeed({{"releases", {feedEntry(release)}}});
    serveRelease(release, release.bytes);

    // This process stands for the running instance on the session bus, as a registered
    // application would: the new version must wait for it to leave instead of handing over.
    struct Name {
        // Set from the name-acquired callback while the main loop runs.
        bool acquired = false;
    } name;
    // Owning the application id on the session bus makes this process look like a running
    // instance. The name is given up only at g_bus_unown_name below, once the relaunched process
    // has been seen on the bus.
    const guint owner = g_bus_own_name(
        G_BUS_TYPE_SESSION, MossGridApp::applicationId, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char*, gpointer data) noexcept { static_cast<Name*>(data)->acquired = true; },
        nullptr, &name, nullptr);
    ASSERT_TRUE(runUntil([&] { return name.acquired; }));

    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, root);
    // Set at the end of the callback, because an ASSERT failure inside it only leaves the lambda.
    // Checking it afterwards shows that every step ran.
    bool reachedTheEnd = false;
    // Download, checks, the page asked twice and the relaunch: more than a menu test needs.
    constexpr unsigned updateRunLimitSeconds = 150;
    EXPECT_TRUE(runApplication(
        app,
        [&] {
            // The page must have loaded before its dialog can be opened by script.
            ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
            openPageDialog(app);

            // The background check at the delayed start offers the update.
            GtkMessageDialog* offer = nullptr;
            // The offer comes from the background check, so the test never asks; it waits up to 30
            // seconds.
            ASSERT_TRUE(runUntil([&] { return (offer = messageDialog(updateDialogs::offerTitle)) != nullptr; }, 30));
            EXPECT_EQ(buttonLabels(GTK_DIALOG(offer), updateDialogs::install),
                      (std::vector<std::string>{"Ignorer cette version", "Plus tard", "Installer"}));
            EXPECT_NE(secondaryText(offer).find(newVersion), std::string::npos) << secondaryText(offer);
            EXPECT_NE(secondaryText(offer).find("Corrections et améliorations."), std::string::npos);
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(offer)));
            // Accepting starts the download, verification and unpacking while the page dialog
            // stays open.
            clickButton(GTK_DIALOG(offer), updateDialogs::install);

            // Downloaded, verified and unpacked beside the folder; the page has a dialog open, so
            // the relaunch waits and the user is told.
            GtkMessageDialog* alert = nullptr;
            ASSERT_TRUE(runUntil([&] { return (alert = messageDialog(postponedAlert)) != nullptr; }, 60));
            // Exactly one download of the artefact, the only path in servedPaths_.
            EXPECT_EQ(fixtureServer().requestsFor(servedPaths_.front()).size(), 1u);
            EXPECT_EQ(versionIn(root), runningVersion() + "\n");
            // The new copy is staged beside the root, and the root is left untouched.
            EXPECT_EQ(versionIn(updateRelaunch::stagingFolder(root)), newVersion + "\n");
            // The downloaded tarball is removed from the cache once it has been unpacked.
            EXPECT_FALSE(fs::exists(work_ / "cache" / "updates" / ("mossgrid-" + newVersion + ".tar.zst")));
            EXPECT_EQ(relaunched_, 0);
            // The header-bar notice is there while the relaunch waits.
            ASSERT_NE(resumeNotice(app), nullptr);
            // Choosing to keep working closes the alert but swaps and relaunches nothing.
            click(findButton(GTK_WIDGET(alert), keepWorkingButton));
            ASSERT_TRUE(runUntil([&] { return messageDialog(postponedAlert) == nullptr; }));
            EXPECT_EQ(versionIn(root), runningVersion() + "\n");

            // The work is done: the button in the header bar installs, and the application quits.
            fixtureServer().clearRequests();
            // The page dialog is closed before the notice is clicked, so the page now allows the
            // quit.
            closePageDialog(app);
            // Set before the click, because the click ends in the application quitting and
            // runApplication returning.
            reachedTheEnd = true;
            click(resumeNotice(app));
        },
        updateRunLimitSeconds));
    ASSERT_TRUE(reachedTheEnd);
    // The relaunch callback ran before the old instance finished.
    ASSERT_GT(relaunched_, 0);
    // The new process is on the bus while the old instance still holds the name; it must wait.
    EXPECT_TRUE(runUntil([&] { return onSessionBus(relaunched_) || processEnded(relaunched_); }, 30));
    // Only now may the new process take the name and become the application.
    g_bus_unown_name(owner);

    // The folders were swapped, and the new version runs from the folder the user installed.
    EXPECT_EQ(versionIn(root), newVersion + "\n");
    // Requests from the new version end with this user-agent suffix, which tells them apart from
    // the old instance's requests.
    const std::string agent = " MossGridMac/" + newVersion;
    EXPECT_TRUE(runUntil(
        [&] {
            // requestsFor("/") gives requests for the home page, which the new version loads on
            // start.
            for (const auto& request : fixtureServer().requestsFor("/"))
                if (request.header("user-agent").ends_with(agent)) return true;
            return false;
        },
        60))
        << "no request from the new version";
    // readlink does not add a terminating NUL. The zeroed buffer and the length of size minus one
    // keep the text terminated.
    char target[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(relaunched_) + "/exe";
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    // The new process runs the binary in the user's folder, not the staged or previous one, which
    // proves the folders were swapped.
    EXPECT_EQ(fs::path(target), root / "bin" / "mossgrid");
    // Once started, the new version removes the old one's folder.
    EXPECT_TRUE(runUntil([&] { return !fs::exists(updateRelaunch::previousFolder(root)); }, 30));
    EXPECT_FALSE(fs::exists(updateRelaunch::stagingFolder(root)));
    // It became the application instead of handing over to the one that was leaving.
    EXPECT_FALSE(processEnded(relaunched_));
    finish(app);
}

// A user check, as the menu item starts it.
void checkForUpdates(MossGridApp& app) {
    // Unlike a background check, a user check also reports up-to-date and failed checks with a
    // dialog.
    ASSERT_NE(app.updates(), nullptr);
    app.updates()->checkForUpdates();
}

// False before the updater exists, so a wait does not pass during start-up.
bool updaterIdle(const MossGridApp& app) { return app.updater() && !app.updater()->sessionInProgress(); }

TEST_F(MossGridUpdatesTest, ATamperedTarballIsRefusedAndNothingChanges) {
    const std::string newVersion = newerVersion();
    const fs::path root = work_ / "opt" / "mossgrid";
    ASSERT_TRUE(installPortableCopy(root, runningVersion()));
    Release release;
    ASSERT_TRUE(makeRelease(work_, newVersion, release));
    serveFeed({{"releases", {feedEntry(release)}}});
    // The artefact path the feed announces; each row installs its own handler there.
    const std::string path = "/updates/" + portableFileName(newVersion);
    servedPaths_.push_back(path);
    servedPaths_.push_back("/elsewhere/release.tar.zst");
    // The redirect target serves the genuine bytes, so following the redirect would yield a valid
    // release. The test checks that it is never requested.
    fixtureServer().handle("/elsewhere/release.tar.zst", [release](const MossGridFixtureRequest&) {
        return MossGridFixtureResponse{200, "application/zstd", release.bytes, {}, std::nullopt};
    });

    std::string tampered = release.bytes;
    // Flipping bit 0x20 of the middle byte keeps the size the feed announced. For a 1000-byte
    // tarball, byte 500 changes. Only the hash or signature can catch it.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
    struct Row {
        std::string name;
        MossGridFixtureHandler answer;
        std::string detail;
    };
    // Each row pairs a response with a fragment the failure dialog's secondary text must contain.
    const std::vector<Row> rows = {
        {"one byte changed, same size",
         [tampered](const MossGridFixtureRequest&) {
             return MossGridFixtureResponse{200, "application/zstd", tampered, {}, std::nullopt};
         },
         "refusé"},
        {"more bytes than announced",
         [release](const MossGridFixtureRequest&) {
             return MossGridFixtureResponse{200, "application/zstd", release.bytes + "trailing", {}, std::nullopt};
         },
         "dépasse la taille permise"},
        {"redirected to another host",
         [](const MossGridFixtureRequest&) {
             return MossGridFixtureResponse::redirect("https://other.test/elsewhere/release.tar.zst");
         },
         "redirigé"},
    };

    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, root);
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    // The first row's offer comes from the background check at the delayed start. std::exchange
    // returns true once and sets the flag false, so later rows ask for themselves.
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixtureServer().clearRequests();
        // Replaces the artefact's handler, so each row answers the same URL in its own way.
        fixtureServer().handle(path, row.answer);
        // The background check at the delayed start offers it first; the user asks after that.
        if (!std::exchange(first, false)) checkForUpdates(app);
        GtkMessageDialog* offer = nullptr;
        ASSERT_TRUE(runUntil([&] { return (offer = messageDialog(updateDialogs::offerTitle)) != nullptr; }, 30));
        clickButton(GTK_DIALOG(offer), updateDialogs::install);

        GtkMessageDialog* failure = nullptr;
        ASSERT_TRUE(
            runUntil([&] { return (failure = messageDialog(updateDialogs::updateFailedTitle)) != nullptr; }, 60));
        EXPECT_NE(secondaryText(failure).find(row.detail), std::string::npos) << secondaryText(failure);
        // One request per row, since requests are cleared at the start of each row; the download
        // was not retried.
        EXPECT_EQ(fixtureServer().requestsFor(path).size(), 1u);
        EXPECT_TRUE(fixtureServer().requestsFor("/elsewhere/release.tar.zst").empty());
        EXPECT_EQ(versionIn(root), runningVersion() + "\n");
        EXPECT_FALSE(fs::exists(updateRelaunch::stagingFolder(root)));
        EXPECT_FALSE(fs::exists(updateRelaunch::previousFolder(root)));
        // The cache folder exists but holds no partial or refused download.
        EXPECT_TRUE(fs::is_empty(work_ / "cache" / "updates"));
        EXPECT_EQ(messageDialog(postponedAlert), nullptr);
        EXPECT_EQ(resumeNotice(app), nullptr);
        EXPECT_EQ(relaunched_, 0);
        // Dismissing the failure and waiting for the updater to go idle keeps the next row's offer
        // apart from this row's session.
        gtk_dialog_response(GTK_DIALOG(failure), GTK_RESPONSE_OK);
        ASSERT_TRUE(runUntil([&] { return updaterIdle(app) && !messageDialog(updateDialogs::updateFailedTitle); }));
    }
    finish(app);
}

// A folder laid out like /usr with the package's version file, for the running version.
fs::path systemPrefix(const fs::path& work) {
    // Only the version file is written; the prefix has no binaries, so only the version watch and
    // relaunch logic take part.
    const fs::path prefix = work / "usr";
    writeFile(prefix / "share" / "mossgrid" / "version", runningVersion() + "\n");
    return prefix;
}

// Replaces the version file as the package manager does: a new file renamed over it.
void replaceVersionFile(const fs::path& prefix, const std::string& version) {
    const fs::path file = prefix / "share" / "mossgrid" / "version";
    // Writing a sibling and renaming it over the file gives the version file a new inode, as dpkg
    // does. A watcher on the path sees a rename rather than an in-place write. rename replaces the
    // target in one step on the same filesystem.
    writeFile(file.string() + ".dpkg-new", version + "\n");
    fs::rename(file.string() + ".dpkg-new", file);
}

TEST_F(MossGridUpdatesTest, AReplacedVersionFileOfTheSystemPackageAsksThePageBeforeRelaunching) {
    const fs::path prefix = systemPrefix(work_);
    // The feed has nothing newer: only the package manager brings the new version.
    serveFeed({{"releases", nlohmann::json::array()}});
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::systemPackage, prefix);
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    // The framework started at the delayed start and checked the feed in the background.
    ASSERT_TRUE(runUntil([&] { return feedRequests() == 1; }, 30));
    // With the page's dialog open, the relaunch has to wait, which the test can then see as the
    // postponed alert.
    openPageDialog(app);

    // A rewrite with the same version or an older one is no reason to relaunch.
    replaceVersionFile(prefix, runningVersion());
    replaceVersionFile(prefix, "0.1");
    replaceVersionFile(prefix, newerVersion());
    ASSERT_TRUE(runUntil([&] { return messageDialog(postponedAlert) != nullptr; }, 30));
    EXPECT_NE(resumeNotice(app), nullptr);
    EXPECT_EQ(relaunched_, 0);
    // The new version came from the package, not the feed, so nothing is offered.
    EXPECT_EQ(messageDialog(updateDialogs::offerTitle), nullptr);
    finish(app);
}

TEST_F(MossGridUpdatesTest, APageThatNeverAnswersIsCutOffAndTheRelaunchWaits) {
    const fs::path prefix = systemPrefix(work_);
    // An empty feed, so the only new version is the one the version file brings.
    serveFeed({{"releases", nlohmann::json::array()}});
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::systemPackage, prefix);
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    ASSERT_TRUE(runUntil([&] { return feedRequests() == 1; }, 30));

    // The page's thread waits for a response that never ends: it cannot answer anything.
    servedPaths_.push_back("/updates/never");
    // The last field of zero makes the response never finish, which keeps the connection held
    // until resetHeldConnections.
    fixtureServer().handle("/updates/never", [](const MossGridFixtureRequest&) {
        return MossGridFixtureResponse{200, "text/plain", "0123456789", {}, std::size_t(0)};
    });
    // A synchronous XMLHttpRequest blocks the page's thread. setTimeout 0 lets evaluate return
    // before the block starts, so the test is not stuck itself.
    ASSERT_TRUE(evaluate(*app.browser()->webView(), "setTimeout(function () {"
                                                    "  var request = new XMLHttpRequest();"
                                                    "  request.open('GET', '/updates/never', false);"
                                                    "  request.send();"
                                                    "}, 0); true")
                    .ok());
    // The server has seen the request, so the page is blocked before the version changes.
    ASSERT_TRUE(runUntil([&] { return !fixtureServer().requestsFor("/updates/never").empty(); }));
    replaceVersionFile(prefix, newerVersion());
    // Though the page cannot answer, the question is cut off and the relaunch is postponed within
    // 30 seconds instead of hanging.
    ASSERT_TRUE(runUntil([&] { return messageDialog(postponedAlert) != nullptr; }, 30));
    EXPECT_NE(resumeNotice(app), nullptr);
    EXPECT_EQ(relaunched_, 0);
    // Releases the blocked page, so the application can finish.
    fixtureServer().resetHeldConnections();
    finish(app);
}

// A release that would be offered if it came through: valid in every field.
Release lure() {
    // A newer version and its file name, 1024 bytes, and a fixed signature text not produced by
    // minisign here. Since feedEntry measures the bytes, the entry is consistent in size and hash.
    // It is used where the update is stopped before verification.
    return {newerVersion(), std::string(1024, 'x'), "untrusted comment: none\nRUQ=\ntrusted comment: none\nAA==\n",
            portableFileName(newerVersion())};
}

TEST_F(MossGridUpdatesTest, HostileFeedsOfferNothing) {
    // The feed the hostile rows redirect to; it offers the lure.
    const nlohmann::json goodFeed = {{"releases", {feedEntry(lure())}}};
    fixtureServer().handle("/hostile/feed.json",
                           [goodFeed](const MossGridFixtureRequest&) { return jsonResponse(goodFeed.dump()); });
    servedPaths_.push_back("/hostile/feed.json");

    struct Row {
        std::string name;
        MossGridFixtureHandler answer;
        std::string dialogTitle;
        std::string detail;
    };
    // Appending this padding to a full feed makes the body longer than maximumFeedBytes by the
    // feed's own length.
    const std::string padding(MossGridLinuxUpdater::maximumFeedBytes, ' ');
    const std::vector<Row> rows = {
        {"feed over plain http",
         [](const MossGridFixtureRequest&) {
             // Same host and path but plain http: the scheme alone is what gets refused.
             return MossGridFixtureResponse::redirect("http://mossgrid.test/hostile/feed.json");
         },
         updateDialogs::checkFailedTitle, "redirigé"},
        {"redirect to another host",
         [](const MossGridFixtureRequest&) {
             return MossGridFixtureResponse::redirect("https://other.test/hostile/feed.json");
         },
         updateDialogs::checkFailedTitle, "redirigé"},
        {"redirect to another port",
         [](const MossGridFixtureRequest&) {
             return MossGridFixtureResponse::redirect("https://mossgrid.test:8443/hostile/feed.json");
         },
         updateDialogs::checkFailedTitle, "redirigé"},
        {"feed over 1 MiB",
         [goodFeed, padding](const MossGridFixtureRequest&) { return jsonResponse(goodFeed.dump() + padding); },
         updateDialogs::checkFailedTitle, "dépasse la taille permise"},
        {"downgrade and re-offer of the running version",
         [](const MossGridFixtureRequest&) {
             // The running version and an older one, which must both be treated as nothing new;
             // the up-to-date dialog names the running version.
             Release same{runningVersion(), "x", "x", portableFileName(runningVersion())};
             Release older{"0.9.0", "x", "x", portableFileName("0.9.0")};
             return jsonResponse(nlohmann::json{{"releases", {feedEntry(same), feedEntry(older)}}}.dump());
         },
         updateDialogs::upToDateTitle, runningVersion()},
        // The same redirect within the service is followed, and its newer version offered: the
        // rows above are refused for what they are, not for redirecting at all.
        {"redirect within the service",
         [](const MossGridFixtureRequest&) { return MossGridFixtureResponse::redirect("/hostile/feed.json"); },
         updateDialogs::offerTitle, newerVersion()},
    };

    // Before launch the feed offers nothing, so the delayed start's background check stays quiet.
    serveFeed({{"releases", nlohmann::json::array()}});
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, work_ / "opt" / "mossgrid");
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    // The delayed start's background check is over before the rows' checks.
    ASSERT_TRUE(runUntil([&] { return feedRequests() == 1 && updaterIdle(app); }, 30));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixtureServer().clearRequests();
        // Each row replaces the feed handler and then asks as the user would.
        fixtureServer().handle(feedPath, row.answer);
        checkForUpdates(app);
        GtkMessageDialog* told = nullptr;
        ASSERT_TRUE(runUntil([&] { return (told = messageDialog(row.dialogTitle)) != nullptr; }));
        EXPECT_NE(secondaryText(told).find(row.detail), std::string::npos) << secondaryText(told);
        if (row.dialogTitle != updateDialogs::offerTitle) {
            EXPECT_EQ(messageDialog(updateDialogs::offerTitle), nullptr);
        }
        // No request may reach other.test or any port besides the service's secure one, so a
        // refused redirect was never followed.
        for (const auto& request : fixtureServer().requests()) {
            EXPECT_NE(request.host, "other.test") << request.path;
            EXPECT_EQ(request.port, MossGridFixtureServer::securePort) << request.path;
        }
        // No row reaches the download, not even the followed redirect, whose offer is put off.
        EXPECT_TRUE(fixtureServer().requestsFor("/updates/" + portableFileName(newerVersion())).empty());
        // The offer is answered with "later" and the other dialogs with OK, so each row ends with
        // the updater idle.
        gtk_dialog_response(GTK_DIALOG(told), row.dialogTitle == updateDialogs::offerTitle ? int(updateDialogs::later)
                                                                                           : int(GTK_RESPONSE_OK));
        ASSERT_TRUE(runUntil([&] { return updaterIdle(app) && messageDialog(row.dialogTitle) == nullptr; }));
    }
    finish(app);
}

TEST_F(MossGridUpdatesTest, ACopyRunFromItsBuildTreeExplainsThatItCannotInstall) {
    serveFeed({{"releases", {feedEntry(lure())}}});
    MossGridApp app(MossGridApp::Identity::anonymous);
    // The build-tree folder need not exist; the refusal comes from the install kind alone.
    configure(app, MossGridInstallKind::buildTree, work_ / "build");
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    checkForUpdates(app);
    GtkMessageDialog* offer = nullptr;
    ASSERT_TRUE(runUntil([&] { return (offer = messageDialog(updateDialogs::offerTitle)) != nullptr; }));
    // Installing is offered but refused once chosen, with a dialog whose text mentions the build.
    clickButton(GTK_DIALOG(offer), updateDialogs::install);
    GtkMessageDialog* told = nullptr;
    ASSERT_TRUE(runUntil([&] { return (told = messageDialog(updateDialogs::notInstalledTitle)) != nullptr; }));
    EXPECT_NE(secondaryText(told).find("compilation"), std::string::npos) << secondaryText(told);
    EXPECT_TRUE(fixtureServer().requestsFor("/updates/" + portableFileName(newerVersion())).empty());
    // Nothing was downloaded, so the cache folder was never created.
    EXPECT_FALSE(fs::exists(work_ / "cache" / "updates"));
    finish(app);
}

TEST_F(MossGridUpdatesTest, SkippingAVersionKeepsItFromBackgroundChecks) {
    serveFeed({{"releases", {feedEntry(lure())}}});
    // An earlier run skipped the newer version.
    MossGridUpdateSettings earlier;
    earlier.skippedVersion = newerVersion();
    // Saved before launch, so the first background check already reads the skip.
    ASSERT_TRUE(earlier.save(work_ / "config" / "updates.ini").ok());

    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, work_ / "opt" / "mossgrid");
    ASSERT_TRUE(launched(app));
    // The background check finds it and keeps quiet: an offer would keep the session open.
    ASSERT_TRUE(runUntil([&] { return feedRequests() == 1 && updaterIdle(app); }, 30));
    EXPECT_EQ(messageDialog(updateDialogs::offerTitle), nullptr);

    // The user who asks still sees it, and can skip it again, which is remembered.
    ASSERT_TRUE(MossGridUpdateSettings{}.save(work_ / "config" / "updates.ini").ok());
    checkForUpdates(app);
    GtkMessageDialog* offer = nullptr;
    ASSERT_TRUE(runUntil([&] { return (offer = messageDialog(updateDialogs::offerTitle)) != nullptr; }));
    EXPECT_NE(secondaryText(offer).find(newerVersion()), std::string::npos);
    clickButton(GTK_DIALOG(offer), updateDialogs::skip);
    ASSERT_TRUE(runUntil([&] { return updaterIdle(app); }));
    // The skip is written to the settings file by the time the updater is idle.
    const auto saved = MossGridUpdateSettings::load(work_ / "config" / "updates.ini");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().skippedVersion, newerVersion());
    finish(app);
}

TEST_F(MossGridUpdatesTest, TheInformationProbeReportsANewerVersionWithoutOfferingIt) {
    serveFeed({{"releases", {feedEntry(lure())}}});
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, work_ / "opt" / "mossgrid");
    // The framework starts at the delayed start without checking.
    ASSERT_NO_FATAL_FAILURE(checkOnlyWhenAsked());
    ASSERT_TRUE(launched(app));
    // launch().started() shows the framework is up; with automatic checks off, it must not have
    // asked the feed.
    ASSERT_TRUE(runUntil([&] { return app.updater() && app.updates()->launch().started(); }, 30));
    EXPECT_EQ(feedRequests(), 0u);
    EXPECT_FALSE(app.updater()->automaticallyChecksForUpdates());

    // The outer optional tells whether the probe has answered; the inner one holds the release it
    // found, or nothing.
    std::optional<std::optional<MossGridRelease>> answer;
    app.updater()->probe([&](std::optional<MossGridRelease> release) { answer = std::move(release); });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->version, newerVersion());
    EXPECT_EQ(feedRequests(), 1u);
    // The probe leaves no session open and shows no dialog.
    EXPECT_TRUE(updaterIdle(app));
    EXPECT_EQ(messageDialog(updateDialogs::offerTitle), nullptr);
    finish(app);
}

// A Debian package whose control file says the version, signed as the given release.
::testing::AssertionResult makePackage(const fs::path& work, const std::string& controlVersion,
                                       const std::string& offeredVersion, Release& release) {
    // The tree is removed first, so files from an earlier row's package never end up in the next
    // one.
    const fs::path tree = work / "package";
    fs::remove_all(tree);
    // The control file carries controlVersion, while the package is named and signed as
    // offeredVersion; the rows use this to make the two differ.
    writeFile(tree / "DEBIAN" / "control", "Package: mossgrid\nVersion: " + controlVersion +
                                               "\nArchitecture: amd64\nMaintainer: MossGrid <support@mossgrid.test>\n"
                                               "Description: MossGrid\n");
    writeFile(tree / "usr" / "share" / "mossgrid" / "version", controlVersion + "\n");
    const fs::path package = work / packageFileName(offeredVersion);
    // --root-owner-group makes the packed files root-owned without running as root.
    if (auto built = run({MOSSGRID_E2E_DPKG_DEB, "--root-owner-group", "--build", tree.string(), package.string()});
        !built)
        return built;
    // Signed under the package's file name, announced as offeredVersion.
    return signRelease(package, offeredVersion, packageFileName(offeredVersion), release);
}

// A portable release of only what the updater reads before the relaunch, signed as given.
::testing::AssertionResult makeSmallRelease(const fs::path& work, const std::string& inside,
                                            const std::string& offeredVersion, const std::string& signedName,
                                            const std::string& signedVersion, Release& release) {
    // The archive's top folder and version file carry the inside version, which can differ from
    // the one offered and signed.
    const std::string top = "mossgrid-" + inside + "-x86_64";
    const fs::path tree = work / "small-release";
    fs::remove_all(tree);
    writeFile(tree / top / "share" / "mossgrid" / "version", inside + "\n");
    // The "small-" prefix keeps these tarballs apart from full releases under work. Rows with the
    // same signed name overwrite the same file.
    const fs::path tarball = work / ("small-" + signedName);
    if (auto packed = run({MOSSGRID_E2E_TAR, "--zstd", "-cf", tarball.string(), "-C", tree.string(), top}); !packed)
        return packed;
    // signRelease sets fileName to signedName; callers may replace it with the published name
    // afterwards.
    return signRelease(tarball, offeredVersion, signedName, release, signedVersion);
}

// What every refused release leaves: nothing downloaded, staged, swapped or relaunched, and the
// user told why.
void expectRefused(MossGridApp& app, const fs::path& root, const std::string& detail) {
    GtkMessageDialog* failure = nullptr;
    // The failure can take up to 60 seconds, since the download and checks come first.
    ASSERT_TRUE(runUntil([&] { return (failure = messageDialog(updateDialogs::updateFailedTitle)) != nullptr; }, 60));
    EXPECT_NE(secondaryText(failure).find("refusé et supprimé"), std::string::npos) << secondaryText(failure);
    EXPECT_NE(secondaryText(failure).find(detail), std::string::npos) << secondaryText(failure);
    // The cache folder is read from the configuration, so this holds for any install kind.
    EXPECT_TRUE(fs::is_empty(app.updaterConfiguration().session.cacheFolder));
    EXPECT_FALSE(fs::exists(updateRelaunch::stagingFolder(root)));
    EXPECT_EQ(versionIn(root), runningVersion() + "\n");
    EXPECT_EQ(messageDialog(postponedAlert), nullptr);
    // A refused package must not be handed to the system either.
    EXPECT_EQ(messageDialog(updateDialogs::systemUpdatesTitle), nullptr);
    gtk_dialog_response(GTK_DIALOG(failure), GTK_RESPONSE_OK);
    // The dialog is answered and the session left idle before the next row starts.
    ASSERT_TRUE(runUntil([&] { return updaterIdle(app) && !messageDialog(updateDialogs::updateFailedTitle); }));
}

void acceptOffer(const std::string& version) {
    GtkMessageDialog* offer = nullptr;
    // The offer must name the version the feed announced, whatever the archive really holds.
    ASSERT_TRUE(runUntil([&] { return (offer = messageDialog(updateDialogs::offerTitle)) != nullptr; }, 30));
    EXPECT_NE(secondaryText(offer).find(version), std::string::npos) << secondaryText(offer);
    clickButton(GTK_DIALOG(offer), updateDialogs::install);
}

TEST_F(MossGridUpdatesTest, OnlyTheOfferedVersionIsStagedForTheRelaunch) {
    const std::string offered = newerVersion();
    const std::string older = "0.9.0";
    const fs::path root = work_ / "opt" / "mossgrid";
    // Only the version file is written: small releases contain nothing else, and the right
    // release's relaunch never runs.
    writeFile(root / "share" / "mossgrid" / "version", runningVersion() + "\n");
    struct Row {
        std::string name;
        // The version inside the tarball, the name and version its signature gives, and the name
        // the feed publishes it under.
        std::string inside;
        // The file name the signature's trusted comment gives.
        std::string signedName;
        // The version the signature's trusted comment gives.
        std::string signedVersion;
        // The name the feed publishes and the service serves it under.
        std::string publishedName;
        // A fragment the refusal must contain; empty for the release that must be staged.
        std::string detail;
    };
    // The right release comes last: once staged, its relaunch waits and no check runs again.
    const std::vector<Row> rows = {
        {"a genuine older release offered as a newer one", older, portableFileName(older), older,
         portableFileName(older), "la version " + older},
        {"the offered version under another file's signature", offered, portableFileName(offered + "-debug"), offered,
         portableFileName(offered), portableFileName(offered + "-debug")},
        {"signed as the offer, an older copy inside", older, portableFileName(offered), offered,
         portableFileName(offered), "version " + older},
        {"the offered version", offered, portableFileName(offered), offered, portableFileName(offered), ""},
    };

    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, root);
    // Automatic checks are off, so every offer here comes from the row's own check.
    ASSERT_NO_FATAL_FAILURE(checkOnlyWhenAsked());
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    // The page is at work, so that the right release's relaunch waits where the test sees it.
    openPageDialog(app);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Release release;
        // Every row is announced as the offered version, whatever it holds or was signed as.
        ASSERT_TRUE(makeSmallRelease(work_, row.inside, offered, row.signedName, row.signedVersion, release));
        // Replaces the name the signature gave, so the feed URL and served path use the published
        // name.
        release.fileName = row.publishedName;
        serveFeed({{"releases", {feedEntry(release)}}});
        serveRelease(release, release.bytes);
        checkForUpdates(app);
        ASSERT_NO_FATAL_FAILURE(acceptOffer(offered));
        if (!row.detail.empty()) {
            ASSERT_NO_FATAL_FAILURE(expectRefused(app, root, row.detail));
            continue;
        }
        // Reached only by the last row: staged and waiting for the page.
        ASSERT_TRUE(runUntil([&] { return messageDialog(postponedAlert) != nullptr; }, 60));
        EXPECT_EQ(versionIn(updateRelaunch::stagingFolder(root)), offered + "\n");
        EXPECT_EQ(versionIn(root), runningVersion() + "\n");
        EXPECT_TRUE(fs::is_empty(work_ / "cache" / "updates"));
        EXPECT_EQ(relaunched_, 0);
    }
    finish(app);
}

TEST_F(MossGridUpdatesTest, ASystemPackageGoesToTheSystemOnlyWhenItIsTheOfferedVersion) {
    // No system bus here, so no PackageKit: nothing on this machine is ever installed by a test.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (work_ / "no-system-bus").string()).c_str(), TRUE);
    const std::string offered = newerVersion();
    struct Row {
        std::string name;
        std::string controlVersion;
        // Empty: handed over.
        std::string detail;
    };
    const std::vector<Row> rows = {
        {"another version in the control file, signed as the offer", "0.9.0", "version 0.9.0"},
        {"the offered version", offered, ""},
    };
    const fs::path prefix = systemPrefix(work_);
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::systemPackage, prefix);
    ASSERT_NO_FATAL_FAILURE(checkOnlyWhenAsked());
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixtureServer().clearRequests();
        Release release;
        ASSERT_TRUE(makePackage(work_, row.controlVersion, offered, release));
        // The artefact is listed under the "deb" kind, which a system install downloads.
        serveFeed({{"releases", {feedEntry(release, "deb")}}});
        serveRelease(release, release.bytes);
        checkForUpdates(app);
        ASSERT_NO_FATAL_FAILURE(acceptOffer(offered));
        if (!row.detail.empty()) {
            ASSERT_NO_FATAL_FAILURE(expectRefused(app, prefix, row.detail));
            continue;
        }
        GtkMessageDialog* told = nullptr;
        // A matching package goes to the system's software updates, which the dialog names.
        ASSERT_TRUE(runUntil([&] { return (told = messageDialog(updateDialogs::systemUpdatesTitle)) != nullptr; }, 30));
        EXPECT_NE(secondaryText(told).find("mises à jour logicielles du système"), std::string::npos);
        // Downloaded and verified, then left to the system: nothing stays in the cache, nothing
        // under the prefix changed, and no relaunch is asked for.
        EXPECT_EQ(fixtureServer().requestsFor("/updates/" + release.fileName).size(), 1u);
        EXPECT_TRUE(fs::is_empty(work_ / "cache" / "updates"));
        // The prefix keeps the running version: nothing was installed here.
        EXPECT_EQ(versionIn(prefix), runningVersion() + "\n");
        EXPECT_EQ(messageDialog(postponedAlert), nullptr);
        EXPECT_EQ(messageDialog(updateDialogs::updateFailedTitle), nullptr);
    }
    finish(app);
}

TEST_F(MossGridUpdatesTest, BackgroundChecksComeAgainOnceADay) {
    serveFeed({{"releases", nlohmann::json::array()}});
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, work_ / "opt" / "mossgrid");
    // Whole seconds, as the settings file keeps them.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The clock is captured by reference, so moving now below is what the updater sees on its next
    // look.
    app.updaterConfiguration().now = [&now] { return now; };
    // The updater looks every second whether a daily check is due, so the fake clock's jump is
    // noticed quickly.
    app.updaterConfiguration().dailyCheckPollSeconds = 1;
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return feedRequests() == 1 && updaterIdle(app); }, 30));
    const auto first = MossGridUpdateSettings::load(work_ / "config" / "updates.ini");
    ASSERT_TRUE(first.ok());
    // The background check saves the fake time as its last check.
    EXPECT_EQ(first.value().lastBackgroundCheck, now);

    // A day later the next look finds the check due.
    now += std::chrono::hours(24) + std::chrono::minutes(1);
    ASSERT_TRUE(runUntil([&] { return feedRequests() == 2 && updaterIdle(app); }, 30));
    const auto second = MossGridUpdateSettings::load(work_ / "config" / "updates.ini");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value().lastBackgroundCheck, now);
    finish(app);
}

TEST_F(MossGridUpdatesTest, TheMenuItemComesBackAfterEveryQuietBackgroundCheck) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, work_ / "opt" / "mossgrid");
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    app.updaterConfiguration().now = [&now] { return now; };
    app.updaterConfiguration().dailyCheckPollSeconds = 1;
    MossGridUpdateSettings skipping;
    skipping.skippedVersion = newerVersion();
    ASSERT_TRUE(skipping.save(work_ / "config" / "updates.ini").ok());
    struct Row {
        std::string name;
        MossGridFixtureHandler feed;
    };
    const std::vector<Row> rows = {
        {"nothing newer", [](const MossGridFixtureRequest&) { return jsonResponse(R"({"releases": []})"); }},
        {"only the version the user skipped",
         [](const MossGridFixtureRequest&) {
             return jsonResponse(nlohmann::json{{"releases", {feedEntry(lure())}}}.dump());
         }},
        {"no feed at all",
         [](const MossGridFixtureRequest&) {
             return MossGridFixtureResponse{404, "text/plain", "absent", {}, std::nullopt};
         }},
    };

    // Every change of the item, as the menu shows it; the test never moves the focus.
    std::vector<bool> changes;
    MossGridSignalConnection watched;
    // Registration comes first, so the action exists before the signal is connected.
    ASSERT_TRUE(registered(app));
    // The detailed signal fires only for the check-for-updates action; each change records the new
    // enabled state.
    watched = connectSignal(app.application(), "action-enabled-changed::check-for-updates",
                            [&](GActionGroup*, const char*, gboolean enabled) { changes.push_back(enabled); });
    // The first row's feed is in place before activation, so the delayed start's check gets it.
    fixtureServer().handle(feedPath, rows.front().feed);
    g_application_activate(G_APPLICATION(app.application()));
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].name);
        fixtureServer().handle(feedPath, rows[index].feed);
        // Only the changes of this row's check are kept.
        changes.clear();
        // The delayed start checks first; each later row is the next day's check.
        if (index > 0) now += std::chrono::hours(24) + std::chrono::minutes(1);
        // Requests are never cleared in this test, so after row index the feed has been asked
        // index+1 times.
        ASSERT_TRUE(runUntil([&] { return feedRequests() == index + 1 && updaterIdle(app); }, 30));
        EXPECT_EQ(messageDialog(updateDialogs::offerTitle), nullptr);
        // Not even the missing feed gives a dialog on a background check.
        EXPECT_EQ(messageDialog(updateDialogs::checkFailedTitle), nullptr);
        // Greyed while the check ran, and back once it quietly ended.
        EXPECT_TRUE(runUntil(
            [&] { return g_action_group_get_action_enabled(G_ACTION_GROUP(app.application()), "check-for-updates"); }));
        ASSERT_FALSE(changes.empty());
        // The item was disabled when the check began and enabled again when it ended.
        EXPECT_FALSE(changes.front());
        EXPECT_TRUE(changes.back());
    }
    finish(app);
}

TEST_F(MossGridUpdatesTest, AFeedOrADownloadThatTricklesIsCutOffAtItsDeadline) {
    const Release release = lure();
    const std::string artefactPath = "/updates/" + release.fileName;
    servedPaths_.push_back(artefactPath);
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, work_ / "opt" / "mossgrid");
    // Far shorter than the real ones; a byte a second never lets a single read time out.
    app.updaterConfiguration().session.checkDeadlineSeconds = 3;
    app.updaterConfiguration().session.downloadDeadlineSeconds = 3;
    ASSERT_NO_FATAL_FAILURE(checkOnlyWhenAsked());
    // The lure is used: the download is cut off before its signature is checked.
    const std::string feed = nlohmann::json{{"releases", {feedEntry(release)}}}.dump();
    struct Row {
        std::string name;
        std::function<void()> serve;
        bool offered;
        const char* title;
    };
    const std::vector<Row> rows = {
        {"the feed", [&] { fixtureServer().handleTrickling(feedPath, jsonResponse(feed), 1.0); }, false,
         updateDialogs::checkFailedTitle},
        {"the download",
         [&] {
             // The trickling feed handler is dropped, and the feed is served at once, so only the
             // download trickles.
             fixtureServer().removeHandler(feedPath);
             serveFeed(nlohmann::json::parse(feed));
             fixtureServer().handleTrickling(
                 artefactPath, MossGridFixtureResponse{200, "application/zstd", release.bytes, {}, std::nullopt}, 1.0);
         },
         true, updateDialogs::updateFailedTitle},
    };
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.serve();
        checkForUpdates(app);
        // Only when the feed gets through is there an offer to accept.
        if (row.offered) {
            ASSERT_NO_FATAL_FAILURE(acceptOffer(release.version));
        }
        GtkMessageDialog* told = nullptr;
        ASSERT_TRUE(runUntil([&] { return (told = messageDialog(row.title)) != nullptr; }));
        // Both failures name the time limit in their secondary text.
        EXPECT_NE(secondaryText(told).find("temps permis"), std::string::npos) << secondaryText(told);
        EXPECT_EQ(messageDialog(postponedAlert), nullptr);
        if (row.offered) {
            // A download cut off midway leaves nothing in the cache.
            EXPECT_TRUE(fs::is_empty(work_ / "cache" / "updates"));
        }
        // The trickling connection is released before the next row.
        fixtureServer().resetHeldConnections();
        gtk_dialog_response(GTK_DIALOG(told), GTK_RESPONSE_OK);
        ASSERT_TRUE(runUntil([&] { return updaterIdle(app) && !messageDialog(row.title); }));
    }
    finish(app);
}

// Holds one step of the checks and unpacking on the updater's worker until the test lets it go.
class StepGate {
public:
    // A gate holds only one step, given here; it opens once and then stays open.
    explicit StepGate(MossGridReleasePreparationStep step) : step_(step) {}

    // On the worker. Never for ever: the gate gives up after a while, and the test then fails.
    void arrive(MossGridReleasePreparationStep step) {
        // Other steps pass without locking.
        if (step != step_) return;
        std::unique_lock lock(mutex_);
        held_ = true;
        // The predicate covers spurious wake-ups and an open that came before the wait. If the
        // gate is never opened, the worker goes on after 30 seconds.
        released_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }
    bool held() {
        // Read from the main thread while the worker may be writing it, so the mutex guards it.
        std::lock_guard lock(mutex_);
        return held_;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock and notified after it is released, so the woken worker can take
            // the lock at once.
            open_ = true;
        }
        released_.notify_all();
    }

private:
    const MossGridReleasePreparationStep step_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool open_ = false;
};

std::string progressText(GtkWidget* widget) {
    // Returns the text of the first progress bar found depth first that has any text, or empty.
    if (!widget) return {};
    if (GTK_IS_PROGRESS_BAR(widget)) {
        const char* text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(widget));
        return text ? text : "";
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (auto text = progressText(child); !text.empty()) return text;
    return {};
}

TEST_F(MossGridUpdatesTest, TheWindowAnswersWhileTheReleaseIsCheckedAndUnpackedAndAnnulerStopsBoth) {
    const std::string offered = newerVersion();
    const fs::path root = work_ / "opt" / "mossgrid";
    writeFile(root / "share" / "mossgrid" / "version", runningVersion() + "\n");
    struct Row {
        const char* name;
        MossGridReleasePreparationStep step;
        const char* shown;
    };
    const Row rows[] = {
        {"checking", MossGridReleasePreparationStep::verifying, updateDialogs::verifyingText},
        {"unpacking", MossGridReleasePreparationStep::unpacking, updateDialogs::unpackingText},
    };
    std::shared_ptr<StepGate> gate;
    std::mutex gateMutex;
    MossGridApp app(MossGridApp::Identity::anonymous);
    configure(app, MossGridInstallKind::portable, root);
    // Called on the worker at each preparation step. The gate is copied under gateMutex, so the
    // worker keeps it alive while the test replaces it for the next row.
    app.updaterConfiguration().preparationStepForTesting = [&](MossGridReleasePreparationStep step) {
        std::shared_ptr<StepGate> current;
        {
            std::lock_guard lock(gateMutex);
            current = gate;
        }
        if (current) current->arrive(step);
    };
    ASSERT_NO_FATAL_FAILURE(checkOnlyWhenAsked());
    ASSERT_TRUE(launched(app));
    ASSERT_TRUE(runUntil([&] { return showsHome(app); }));
    Release release;
    // A small release that passes every check, so each row's session reaches the step being held.
    ASSERT_TRUE(makeSmallRelease(work_, offered, offered, portableFileName(offered), offered, release));
    serveFeed({{"releases", {feedEntry(release)}}});
    serveRelease(release, release.bytes);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(gateMutex);
            // A fresh, closed gate per row for that row's step.
            gate = std::make_shared<StepGate>(row.step);
        }
        checkForUpdates(app);
        ASSERT_NO_FATAL_FAILURE(acceptOffer(offered));
        GtkMessageDialog* progress = nullptr;
        ASSERT_TRUE(runUntil([&] {
            progress = messageDialog(updateDialogs::downloadTitle);
            // The gate is held and the progress dialog shows that step's text, so the worker is
            // stopped at the step.
            return gate->held() && progress && progressText(GTK_WIDGET(progress)) == row.shown;
        })) << progressText(GTK_WIDGET(progress));
        // The step is held on the worker, and the window still answers: the page runs its script.
        const auto answered = evaluate(*app.browser()->webView(), "6 * 7");
        ASSERT_TRUE(answered.ok());
        EXPECT_EQ(answered.value(), 42);
        // The cancel is sent while the worker is still held; only then is the gate opened, so the
        // step resumes after the cancel.
        gtk_dialog_response(GTK_DIALOG(progress), GTK_RESPONSE_CANCEL);
        gate->open();
        // The session must end and its progress dialog close before the next row's check.
        ASSERT_TRUE(runUntil([&] { return updaterIdle(app) && !messageDialog(updateDialogs::downloadTitle); }));
        // Stopped by the user: nothing kept, nothing staged, nothing to tell.
        EXPECT_EQ(messageDialog(updateDialogs::updateFailedTitle), nullptr);
        EXPECT_EQ(messageDialog(postponedAlert), nullptr);
        EXPECT_TRUE(fs::is_empty(work_ / "cache" / "updates"));
        EXPECT_FALSE(fs::exists(updateRelaunch::stagingFolder(root)));
        EXPECT_EQ(versionIn(root), runningVersion() + "\n");
        EXPECT_EQ(relaunched_, 0);
    }
    finish(app);
}

} // namespace
} // namespace mossgrid::e2e
