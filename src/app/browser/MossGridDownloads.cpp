// Every download that a web view starts goes to that view's downloads part, which asks where to
// save it, plays a sound when it is done and announces a failure.

#include "browser/MossGridDownloads.h"

#include "browser/MossGridDownloadSound.h"
#include "browser/MossGridDownloadsView.h"
#include "engine/MossGridWebKitEngine.h"
#include "engine/MossGridWebKitErrors.h"
#include "shell/MossGridAlert.h"
#include "support/MossGridGtk.h"

#include <map>
#include <utility>

namespace mossgrid {
namespace {

constexpr const char* downloadFailedTitle = "Le téléchargement a échoué";
constexpr const char* downloadFailedButton = "OK";

// Which part answers for the downloads of each web view. The session reports every download in
// one place; the web view that started it names its part.
std::map<WebKitWebView*, std::weak_ptr<MossGridDownloads>>& downloadHandlers() {
    static auto* handlers = new std::map<WebKitWebView*, std::weak_ptr<MossGridDownloads>>();
    return *handlers;
}

void forgetWebView(gpointer, GObject* finalizedWebView) noexcept {
    downloadHandlers().erase(reinterpret_cast<WebKitWebView*>(finalizedWebView));
}

void routeDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer) noexcept {
    const auto found = downloadHandlers().find(webkit_download_get_web_view(download));
    if (found == downloadHandlers().end()) return;
    if (auto downloads = found->second.lock()) downloads->downloadStarted(download);
}

void listenToSessionDownloads() {
    static const bool listening = [] {
        g_signal_connect(MossGridWebKitEngine::shared().networkSession(), "download-started", G_CALLBACK(routeDownload),
                         nullptr);
        return true;
    }();
    (void)listening;
}

void showDownloadFailure(GtkWindow* window, const MossGridError& error) {
    showAlert(
        window,
        {GTK_MESSAGE_ERROR, downloadFailedTitle, error.description, {{downloadFailedButton, GTK_RESPONSE_OK}}, {}});
}

// What one download's callbacks share.
struct DownloadProgress {
    bool failed = false;
    // Cancelled because no destination was chosen: not a failure worth telling.
    bool cancelledWithoutDestination = false;
    // Cancelled by the user from the toolbar: nor is this.
    bool cancelledByUser = false;
};

} // namespace

std::shared_ptr<MossGridDownloads> MossGridDownloads::create(Dependencies dependencies) {
    return std::shared_ptr<MossGridDownloads>(new MossGridDownloads(std::move(dependencies)));
}

MossGridDownloads::MossGridDownloads(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), view_(MossGridDownloadsView::create()),
      completeSound_(playDownloadCompleteSound) {}

void MossGridDownloads::takeDownloadsOf(WebKitWebView* view) {
    listenToSessionDownloads();
    if (downloadHandlers().find(view) == downloadHandlers().end())
        g_object_weak_ref(G_OBJECT(view), forgetWebView, nullptr);
    downloadHandlers()[view] = weak_from_this();
}

void MossGridDownloads::downloadStarted(WebKitDownload* download) {
    // Cancelled before anything asks where to save it: the user sees nothing of it.
    if (!dependencies_.admitsStart(download)) {
        webkit_download_cancel(download);
        return;
    }
    std::weak_ptr<MossGridDownloads> weakSelf = weak_from_this();
    auto progress = std::make_shared<DownloadProgress>();
    // A download no one can answer for any more saves nothing.
    connectSignalForInstanceLifetime(
        download, "decide-destination",
        [weakSelf, progress](WebKitDownload* download, char* suggestedFilename) -> gboolean {
            auto self = weakSelf.lock();
            auto kept =
                std::make_shared<MossGridObject<WebKitDownload>>(MossGridObject<WebKitDownload>::retain(download));
            auto answer = [kept, progress](std::optional<std::string> path) {
                if (!path) {
                    progress->cancelledWithoutDestination = true;
                    webkit_download_cancel(kept->get());
                    return;
                }
                // The save dialog has already asked before replacing an existing file.
                webkit_download_set_allow_overwrite(kept->get(), TRUE);
                webkit_download_set_destination(kept->get(), path->c_str());
            };
            if (!self) {
                answer(std::nullopt);
                return TRUE;
            }
            self->decideDestination(suggestedFilename ? suggestedFilename : "", answer);
            return TRUE;
        });
    connectSignalForInstanceLifetime(download, "failed", [weakSelf, progress](WebKitDownload* download, GError* error) {
        progress->failed = true;
        if (progress->cancelledWithoutDestination || progress->cancelledByUser) return;
        if (auto self = weakSelf.lock()) self->downloadDidFail(download, error);
    });
    // Shown in the toolbar once its file exists, until it ends.
    connectSignalForInstanceLifetime(
        download, "created-destination", [weakSelf, progress](WebKitDownload* download, char*) {
            auto self = weakSelf.lock();
            if (!self) return;
            auto kept =
                std::make_shared<MossGridObject<WebKitDownload>>(MossGridObject<WebKitDownload>::retain(download));
            std::weak_ptr<DownloadProgress> weakProgress = progress;
            self->view_->downloadRunning(download, [kept, weakProgress] {
                auto cancelled = weakProgress.lock();
                if (!cancelled || cancelled->failed) return;
                cancelled->cancelledByUser = true;
                webkit_download_cancel(kept->get());
            });
        });
    // The engine reports a failed download as finished too, after the failure.
    connectSignalForInstanceLifetime(download, "finished", [weakSelf, progress](WebKitDownload* download) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->view_->downloadEnded(download);
        if (!progress->failed) self->downloadDidFinish(download);
    });
}

void MossGridDownloads::downloadRefused(const MossGridUrl& url) {
    if (refusalListener_) refusalListener_(url);
}

void MossGridDownloads::decideDestination(const std::string& suggestedFilename,
                                          std::function<void(std::optional<std::string>)> answer) {
    GtkWindow* window = dependencies_.presentingWindow();
    if (!window) {
        answer(std::nullopt);
        return;
    }
    auto chooser = std::make_shared<MossGridObject<GtkFileChooserNative>>(MossGridObject<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(nullptr, window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr)));
    GtkFileChooserNative* native = chooser->get();
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), suggestedFilename.c_str());
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(native), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    connectSignalForInstanceLifetime(native, "response", [chooser, answer](GtkNativeDialog* dialog, int response) {
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
            auto file = MossGridObject<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
            if (file)
                if (MossGridChars chosen(g_file_get_path(file.get())); chosen) path = chosen.get();
        }
        answer(path);
        chooser->reset();
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void MossGridDownloads::downloadDidFinish(WebKitDownload* download) {
    if (completeSound_) completeSound_();
    if (const char* destination = webkit_download_get_destination(download)) view_->showFinished(destination);
}

void MossGridDownloads::downloadDidFail(WebKitDownload* download, const GError* error) {
    std::optional<std::string> address;
    if (WebKitURIRequest* request = webkit_download_get_request(download))
        if (const char* uri = webkit_uri_request_get_uri(request)) address = uri;
    const MossGridError failure = errorFromWebKit(error, address);
    const auto url = address ? MossGridUrl::parseLenient(*address) : std::nullopt;
    dependencies_.journalFailure(failure, url);
    if (failureListener_) failureListener_(failure, url);
    // No resume data is kept: a failed download starts again from the page.
    if (GtkWindow* window = dependencies_.presentingWindow()) showDownloadFailure(window, failure);
}

} // namespace mossgrid
