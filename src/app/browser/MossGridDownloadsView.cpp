/*
 * Shows the window's downloads: a toolbar strip of progress indicators while they run, and a
 * message with open, show-in-folder and close buttons when one finishes. It also hands finished
 * files to the desktop. downloadRunning stores a Running record (retained download, cancel
 * callback, indicator widget, progress connection) and calls refresh. downloadEnded drops the
 * record and refreshes again. refresh rebuilds the strip from running_ in order, so only the first
 * maximumIndicators downloads get an indicator and the rest are counted in a "+N" label.
 * showFinished sets the path that the message buttons act on, and hideMessage clears it.
 */
#include "browser/MossGridDownloadsView.h"

#include "support/MossGridOnceCallback.h"

#include <algorithm>

namespace mossgrid {
namespace {

constexpr const char* cancelTitle = "Annuler le téléchargement";
constexpr const char* cancelSymbol = "process-stop-symbolic";
constexpr const char* progressTitle = "Téléchargement";
constexpr const char* openTitle = "Ouvrir";
constexpr const char* showInFolderTitle = "Afficher dans le dossier";
constexpr const char* closeTitle = "Fermer";
constexpr const char* closeSymbol = "window-close-symbolic";
constexpr int indicatorWidth = 56;
constexpr int indicatorSpacing = 2;
constexpr int messageSpacing = 8;
constexpr int fileManagerTimeoutMilliseconds = 5000;

constexpr const char* fileManagerName = "org.freedesktop.FileManager1";
constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";

std::string baseName(const std::string& path) {
    MossGridChars name(g_path_get_basename(path.c_str()));
    return name.get();
}

std::string displayName(WebKitDownload* download) {
    // A download with no destination yet gets an empty name, and makeIndicator then falls back to
    // the bare progress title.
    if (const char* destination = webkit_download_get_destination(download)) return baseName(destination);
    return {};
}

void launchDefault(const std::string& uri) {
    // Failures are only logged, so a file no application can open leaves nothing visible to the
    // user.
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) noexcept {
            GError* rawError = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &rawError)) {
                MossGridErrorHandle error(rawError);
                g_debug("No application opened the downloaded file or its folder: %s",
                        errorMessage(error.get()).c_str());
            }
        },
        nullptr);
}

void openFolderOf(const std::string& path) {
    MossGridChars folder(g_path_get_dirname(path.c_str()));
    MossGridChars uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
    // If the folder cannot be turned into a file URI, nothing is launched.
    if (uri) launchDefault(uri.get());
}

GtkWidget* flatButton(const char* title, const char* symbol) {
    // The button shows only an icon, so its title goes into both the tooltip and the accessible
    // label.
    GtkWidget* button = gtk_button_new_from_icon_name(symbol);
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    gtk_widget_set_tooltip_text(button, title);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

} // namespace

void openFileWithDefaultApplication(const std::string& path) {
    // The user's own saved file, opened at the user's request: no page chose this address.
    MossGridChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (uri) launchDefault(uri.get());
}

void showFileInFolder(const std::string& path) {
    MossGridChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return;
    GError* rawError = nullptr;
    // Without a session bus there is no file manager to ask, so the folder is opened directly.
    auto bus = MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    MossGridErrorHandle busError(rawError);
    if (!bus) {
        openFolderOf(path);
        return;
    }
    const char* uris[] = {uri.get(), nullptr};
    // The path is copied into the callback because the reply arrives after this function has
    // returned and the caller's string may be gone.
    OnceCallback done([path](GObject* source, GAsyncResult* result) {
        GError* rawError = nullptr;
        MossGridVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError));
        MossGridErrorHandle error(rawError);
        // Any reply counts as shown; an error, or no answer within fileManagerTimeoutMilliseconds,
        // falls back to opening the folder.
        if (reply) return;
        g_debug("No file manager showed the download (%s); opening its folder instead",
                errorMessage(error.get()).c_str());
        openFolderOf(path);
    });
    // ShowItems takes an array of URIs and a startup id, here empty; the bus name doubles as the
    // interface name.
    g_dbus_connection_call(bus.get(), fileManagerName, fileManagerPath, fileManagerName, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           fileManagerTimeoutMilliseconds, nullptr, done.callback(), done.release());
}

std::shared_ptr<MossGridDownloadsView> MossGridDownloadsView::create() {
    // The constructor is private and build needs weak_from_this, which only works once a
    // shared_ptr owns the view, so build runs here after construction.
    auto view = std::shared_ptr<MossGridDownloadsView>(new MossGridDownloadsView());
    view->build();
    return view;
}

// The default hand-overs are the free functions above; tests may replace openFile and
// showInFolder.
MossGridDownloadsView::MossGridDownloadsView()
    : openFile(openFileWithDefaultApplication), showInFolder(showFileInFolder),
      indicators_(MossGridObject<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, indicatorSpacing))),
      waitingLabel_(MossGridObject<GtkWidget>::sink(gtk_label_new(""))),
      message_(MossGridObject<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, messageSpacing))),
      messageLabel_(MossGridObject<GtkWidget>::sink(gtk_label_new(""))) {}

void MossGridDownloadsView::build() {
    gtk_widget_add_css_class(indicators_.get(), "mossgrid-downloads");
    gtk_widget_set_valign(indicators_.get(), GTK_ALIGN_CENTER);
    gtk_widget_set_visible(indicators_.get(), FALSE);
    gtk_widget_add_css_class(waitingLabel_.get(), "mossgrid-downloads-waiting");

    gtk_widget_add_css_class(message_.get(), "app-notification");
    gtk_widget_add_css_class(message_.get(), "mossgrid-download-message");
    gtk_widget_set_halign(message_.get(), GTK_ALIGN_CENTER);
    gtk_widget_set_valign(message_.get(), GTK_ALIGN_START);
    gtk_widget_set_visible(message_.get(), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(messageLabel_.get()), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(messageLabel_.get()), 48);
    gtk_box_append(GTK_BOX(message_.get()), messageLabel_.get());

    // Button handlers hold only a weak reference, so a click after the view is gone does nothing.
    std::weak_ptr<MossGridDownloadsView> weakSelf = weak_from_this();
    // act is a plain function pointer, so each action passed below must be a lambda without
    // captures.
    const auto addButton = [&](GtkWidget* button, void (*act)(MossGridDownloadsView&)) {
        gtk_box_append(GTK_BOX(message_.get()), button);
        actions_.push_back(connectSignal(button, "clicked", [weakSelf, act](GtkButton*) {
            if (auto self = weakSelf.lock()) act(*self);
        }));
    };
    addButton(gtk_button_new_with_label(openTitle), [](MossGridDownloadsView& self) {
        // The path is copied first because hideMessage clears finishedPath_.
        const std::string path = self.finishedPath_;
        self.hideMessage();
        if (self.openFile) self.openFile(path);
    });
    addButton(gtk_button_new_with_label(showInFolderTitle), [](MossGridDownloadsView& self) {
        const std::string path = self.finishedPath_;
        self.hideMessage();
        if (self.showInFolder) self.showInFolder(path);
    });
    addButton(flatButton(closeTitle, closeSymbol), [](MossGridDownloadsView& self) { self.hideMessage(); });
}

GtkWidget* MossGridDownloadsView::makeIndicator(WebKitDownload* download, const std::function<void()>& cancel) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, indicatorSpacing);
    gtk_widget_add_css_class(box, "mossgrid-download");
    const std::string name = displayName(download);
    gtk_widget_set_tooltip_text(box, name.c_str());
    GtkWidget* bar = gtk_progress_bar_new();
    // The bar carries its value; its name says which file it is about.
    const std::string barTitle = name.empty() ? progressTitle : std::string(progressTitle) + " de « " + name + " »";
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, barTitle.c_str(), -1);
    gtk_widget_set_size_request(bar, indicatorWidth, -1);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    // The starting fraction is set here so that a download already under way does not begin with
    // an empty bar.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), webkit_download_get_estimated_progress(download));
    gtk_box_append(GTK_BOX(box), bar);
    GtkWidget* button = flatButton(cancelTitle, cancelSymbol);
    gtk_widget_add_css_class(button, "mossgrid-toolbar-button");
    gtk_box_append(GTK_BOX(box), button);
    connectSignalForInstanceLifetime(button, "clicked", [cancel](GtkButton*) { cancel(); });
    return box;
}

void MossGridDownloadsView::downloadRunning(WebKitDownload* download, std::function<void()> cancel) {
    auto running = std::make_unique<Running>();
    running->download = MossGridObject<WebKitDownload>::retain(download);
    running->cancel = cancel;
    running->indicator = MossGridObject<GtkWidget>::sink(makeIndicator(download, cancel));
    // The bar is the indicator's first child because makeIndicator appends it before the cancel
    // button.
    GtkWidget* bar = gtk_widget_get_first_child(running->indicator.get());
    // The bar pointer is captured raw. This is sound because progress is declared after indicator
    // in Running, so it is disconnected before the indicator is released.
    running->progress = connectSignal(download, "notify::estimated-progress", [bar](GObject* source, GParamSpec*) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar),
                                      webkit_download_get_estimated_progress(WEBKIT_DOWNLOAD(source)));
    });
    // Position in running_ decides which downloads get an indicator and which are only counted.
    running_.push_back(std::move(running));
    refresh();
}

void MossGridDownloadsView::downloadEnded(WebKitDownload* download) {
    // An unknown download erases nothing, but the strip is still rebuilt.
    std::erase_if(running_, [&](const auto& running) { return running->download.get() == download; });
    refresh();
}

void MossGridDownloadsView::refresh() {
    // This removes waitingLabel_ too, so it is appended again only while there are more downloads
    // than indicators.
    while (GtkWidget* child = gtk_widget_get_first_child(indicators_.get()))
        gtk_box_remove(GTK_BOX(indicators_.get()), child);
    const int count = static_cast<int>(running_.size());
    // With 5 running and maximumIndicators 3, the first three get indicators and the label reads
    // "+2".
    for (int index = 0; index < std::min(count, maximumIndicators); ++index)
        gtk_box_append(GTK_BOX(indicators_.get()), running_[index]->indicator.get());
    if (count > maximumIndicators) {
        // Built in two steps: GCC 12 at -O2 warns (-Wrestrict) on "+" + a temporary string.
        std::string waiting = "+";
        waiting += std::to_string(count - maximumIndicators);
        gtk_label_set_text(GTK_LABEL(waitingLabel_.get()), waiting.c_str());
        const std::string tooltip = std::to_string(count - maximumIndicators) + " autres téléchargements en cours";
        gtk_widget_set_tooltip_text(waitingLabel_.get(), tooltip.c_str());
        gtk_accessible_update_property(GTK_ACCESSIBLE(waitingLabel_.get()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       tooltip.c_str(), -1);
        gtk_box_append(GTK_BOX(indicators_.get()), waitingLabel_.get());
    }
    // With no downloads running, the whole strip is hidden.
    gtk_widget_set_visible(indicators_.get(), count > 0);
}

int MossGridDownloadsView::waitingCount() const {
    // The count is never negative: with 2 running it is 0.
    return std::max(0, static_cast<int>(running_.size()) - maximumIndicators);
}

void MossGridDownloadsView::showFinished(const std::string& path) {
    // A later finished download replaces both the path and the text of the earlier one.
    finishedPath_ = path;
    const std::string text = "« " + baseName(path) + " » est téléchargé.";
    gtk_label_set_text(GTK_LABEL(messageLabel_.get()), text.c_str());
    gtk_widget_set_visible(message_.get(), TRUE);
}

void MossGridDownloadsView::hideMessage() {
    gtk_widget_set_visible(message_.get(), FALSE);
    // Clearing the path leaves the buttons with an empty path until the next showFinished.
    finishedPath_.clear();
}

} // namespace mossgrid
