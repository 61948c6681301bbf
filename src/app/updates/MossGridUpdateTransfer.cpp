/*
 * Fetches one update resource with a GET through libsoup, either into a string or into a file.
 * start() builds the transfer, fills in the host from the address when none was given, arms the
 * optional deadline and calls send(). send() checks each address, including every redirect target.
 * sent() follows redirects by hand, rejects bad statuses and announced oversizes, and opens the
 * file. readNext() and received() then loop over 64 KiB reads, and keep() stores each chunk. Every
 * path ends in finish(), which acts only once and hands the result to `finished`.
 */
#include "updates/MossGridUpdateTransfer.h"

#include "support/MossGridOnceCallback.h"
#include "updates/MossGridUpdateAddress.h"
#include "updates/MossGridUpdateArtefact.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace mossgrid {
namespace {

// Each read asks for at most this many bytes, so the body limit in received() is checked at least
// once per 64 KiB.
constexpr gsize readChunkBytes = 64 * 1024;
// Used for both the session's "timeout" and "idle-timeout"; these bound single operations, not the
// whole transfer.
constexpr unsigned transferTimeoutSeconds = 60;

} // namespace

MossGridObject<SoupSession> makeUpdateSession(const std::string& version) {
    // For example, version "2.0" gives the agent "MossGrid/2.0 (Linux)".
    const std::string agent = "MossGrid/" + version + " (Linux)";
    // The default TLS database is the system's trust store.
    return MossGridObject<SoupSession>::adopt(soup_session_new_with_options("user-agent", agent.c_str(), "timeout",
                                                                            transferTimeoutSeconds, "idle-timeout",
                                                                            transferTimeoutSeconds, nullptr));
}

// Each transfer has its own cancellable, so cancel() stops only this transfer's pending send or
// read.
MossGridUpdateTransfer::MossGridUpdateTransfer(SoupSession* session, Request request)
    : session_(MossGridObject<SoupSession>::retain(session)), request_(std::move(request)),
      cancellable_(MossGridObject<GCancellable>::adopt(g_cancellable_new())) {}

MossGridUpdateTransfer::~MossGridUpdateTransfer() {
    // Reached with an open descriptor only when finish() never ran; finish() sets fd_ to -1, so
    // the descriptor is not closed twice.
    if (fd_ >= 0) close(fd_);
}

std::shared_ptr<MossGridUpdateTransfer> MossGridUpdateTransfer::start(SoupSession* session, Request request) {
    // Plain new rather than std::make_shared, because the constructor is private.
    std::shared_ptr<MossGridUpdateTransfer> transfer(new MossGridUpdateTransfer(session, std::move(request)));
    // Every redirect is later checked against this host, so an empty host is derived from the
    // first address.
    if (transfer->request_.host.empty()) transfer->request_.host = updateAddressHost(transfer->request_.url);
    if (transfer->request_.deadlineSeconds > 0) {
        // The timer holds only a weak pointer: it does not keep the transfer alive, and it does
        // nothing once the transfer is gone. A deadline of zero or less arms no timer.
        std::weak_ptr<MossGridUpdateTransfer> weak = transfer;
        transfer->deadline_ =
            ScopedSource::once(std::chrono::duration<double>(transfer->request_.deadlineSeconds), [weak] {
                if (auto self = weak.lock()) self->overran();
            });
    }
    const std::string url = transfer->request_.url;
    transfer->send(url);
    return transfer;
}

void MossGridUpdateTransfer::cancel() { g_cancellable_cancel(cancellable_.get()); }

// The timer can still fire after finish(); the guard keeps the first result.
void MossGridUpdateTransfer::overran() {
    if (finished_) return;
    char seconds[32];
    // "%g" drops trailing zeros: 30.0 prints "30", 2.5 prints "2.5".
    std::snprintf(seconds, sizeof seconds, "%g", request_.deadlineSeconds);
    // finish() runs before cancel(), so the reported error is the time-out rather than the
    // cancellation that follows.
    finish(updaterError(MossGridUpdaterErrorCode::timedOut,
                        std::string("Le service des mises à jour n’a pas tout envoyé dans le temps permis (") +
                            seconds + " secondes) : la connexion est trop lente ou interrompue."));
    // The read under way ends as cancelled, which the finished transfer ignores.
    cancel();
}

void MossGridUpdateTransfer::send(const std::string& url) {
    // Runs again for every redirect target, always against the same request_.host.
    if (auto allowed = checkUpdateAddress(url, request_.host); !allowed) {
        finish(allowed.error());
        return;
    }
    MossGridUri uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    // Kept so followUpdateRedirect() can resolve the next Location against the address that
    // answered.
    current_ = url;
    message_ = MossGridObject<SoupMessage>::adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    // Redirects are followed by hand, so that none leaves the service host or https.
    soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
    // The call holds the transfer until it answers.
    OnceCallback done([self = shared_from_this()](GObject*, GAsyncResult* result) { self->sent(result); });
    soup_session_send_async(session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(), done.callback(),
                            done.release());
}

// A null stream means the send failed; a cancellation, whether from cancel() or from overran(), is
// reported apart from other failures.
void MossGridUpdateTransfer::sent(GAsyncResult* result) {
    GError* rawError = nullptr;
    body_ = MossGridObject<GInputStream>::adopt(soup_session_send_finish(session_.get(), result, &rawError));
    MossGridErrorHandle error(rawError);
    if (!body_) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            finish(updaterError(MossGridUpdaterErrorCode::cancelled, "Le téléchargement a été annulé."));
        else
            finish(updaterError(MossGridUpdaterErrorCode::unreachable,
                                "Le service des mises à jour est injoignable : " + errorMessage(error.get())));
        return;
    }
    const unsigned status = soup_message_get_status(message_.get());
    // The number of redirects already followed is passed on, together with a Location that may be
    // absent. The redirect's own body is dropped before the next request.
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
        const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(message_.get()), "Location");
        auto next = followUpdateRedirect(current_, location ? std::optional<std::string>(location) : std::nullopt,
                                         request_.host, redirects_);
        if (!next) {
            finish(next.error());
            return;
        }
        ++redirects_;
        body_.reset();
        send(next.value());
        return;
    }
    // Any other status ends the transfer, for example 404 gives "l’erreur 404".
    if (status != SOUP_STATUS_OK) {
        finish(updaterError(MossGridUpdaterErrorCode::httpStatus,
                            "Le service des mises à jour a répondu par l’erreur " + std::to_string(status) + "."));
        return;
    }
    const goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(message_.get()));
    // A length of zero or less leaves announced_ empty; the limit is then enforced only while
    // reading.
    if (length > 0) announced_ = static_cast<std::uint64_t>(length);
    // Rejects early, before any byte is read: for example, 5000000 announced against a maximum of
    // 1000000.
    if (announced_ && *announced_ > request_.maximumBytes) {
        finish(updaterError(MossGridUpdaterErrorCode::responseTooLarge,
                            "La réponse du service des mises à jour dépasse la taille permise (" +
                                std::to_string(*announced_) + " octets pour " + std::to_string(request_.maximumBytes) +
                                " au plus)."));
        return;
    }
    if (request_.file) {
        // The file is opened only after the response passed every check. O_TRUNC replaces old
        // content, O_NOFOLLOW refuses a symbolic link as the final component, and 0600 restricts
        // it to the owner.
        fd_ = g_open(request_.file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // errno is saved before finish() can run other calls that change it.
            const int saved = errno;
            finish(updaterError(MossGridUpdaterErrorCode::cannotSave,
                                "Le fichier de la mise à jour ne peut pas être écrit : " +
                                    std::string(g_strerror(saved))));
            return;
        }
    }
    readNext();
}

void MossGridUpdateTransfer::readNext() {
    // Only one read is in flight at a time; received() asks for the next read only after the chunk
    // is stored.
    OnceCallback done([self = shared_from_this()](GObject*, GAsyncResult* result) { self->received(result); });
    g_input_stream_read_bytes_async(body_.get(), readChunkBytes, G_PRIORITY_DEFAULT, cancellable_.get(),
                                    done.callback(), done.release());
}

void MossGridUpdateTransfer::received(GAsyncResult* result) {
    GError* rawError = nullptr;
    MossGridBytes bytes(g_input_stream_read_bytes_finish(body_.get(), result, &rawError));
    MossGridErrorHandle error(rawError);
    if (!bytes) {
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            finish(updaterError(MossGridUpdaterErrorCode::cancelled, "Le téléchargement a été annulé."));
        else
            finish(updaterError(MossGridUpdaterErrorCode::unreachable,
                                "Le téléchargement a été interrompu : " + errorMessage(error.get())));
        return;
    }
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes.get(), &size);
    // A zero-length chunk marks the end of the stream. text_ is the result, and it stays empty
    // when writing to a file.
    if (size == 0) {
        finish(std::move(text_));
        return;
    }
    // Checked before storing: with a maximum of 100 and 90 already received, a 20-byte chunk gives
    // 110 and ends the transfer without writing those bytes.
    if (receivedBytes_ + size > request_.maximumBytes) {
        finish(updaterError(MossGridUpdaterErrorCode::responseTooLarge,
                            "La réponse du service des mises à jour dépasse la taille permise (" +
                                std::to_string(request_.maximumBytes) + " octets)."));
        return;
    }
    if (auto kept = keep(data, size); !kept) {
        finish(kept.error());
        return;
    }
    receivedBytes_ += size;
    // The callback gets the running total and the announced size, which may be absent.
    if (request_.progress) request_.progress(receivedBytes_, announced_);
    readNext();
}

// Appends to text_ when no file is open; otherwise loops until write() has taken every byte,
// advancing past partial writes.
MossGridStatus MossGridUpdateTransfer::keep(const void* data, std::size_t size) {
    if (fd_ < 0) {
        text_.append(static_cast<const char*>(data), size);
        return {};
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd_, bytes, size);
        // An interrupted write is retried; a write of zero bytes counts as a failure, so the loop
        // cannot spin without progress.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int saved = errno;
            return updaterError(MossGridUpdaterErrorCode::cannotSave,
                                "Le fichier de la mise à jour ne peut pas être écrit : " +
                                    std::string(g_strerror(saved)));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

void MossGridUpdateTransfer::finish(MossGridResult<std::string> result) {
    // Only the first call has any effect, whichever path makes it.
    if (finished_) return;
    finished_ = true;
    // Stops the deadline timer so overran() cannot fire later.
    deadline_.reset();
    if (fd_ >= 0) {
        // A failed close turns a success into cannotSave, since the data may not all have reached
        // the file; an earlier error is kept.
        if (close(std::exchange(fd_, -1)) != 0 && result.ok())
            result = updaterError(MossGridUpdaterErrorCode::cannotSave, "Le fichier de la mise à jour est incomplet.");
    }
    // On any failure the target path is removed, so no partial update is left behind.
    if (!result.ok() && request_.file) g_remove(request_.file->c_str());
    body_.reset();
    // The callback is moved out and cleared before it runs, so it cannot run twice.
    if (request_.finished) std::exchange(request_.finished, nullptr)(std::move(result));
}

} // namespace mossgrid
