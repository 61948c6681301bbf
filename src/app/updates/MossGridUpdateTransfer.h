#pragma once

#include "support/MossGridGtk.h"

#include "support/MossGridError.h"
#include "support/MossGridScopedSource.h"
#include "updates/MossGridUpdaterError.h"
#include "updates/MossGridUpdaterSession.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mossgrid {

// One GET over https to the service host, into memory or into a file: only the addresses and
// redirects that checkUpdateAddress() and followUpdateRedirect() allow, the system's TLS trust,
// a body limit that stops the transfer as soon as it is passed, and an overall deadline, since
// the session's own limits apply to each read and a server that sends a byte now and then would
// pass them for ever. Keeps itself alive until it has finished; `finished` runs exactly once, on
// the main thread, unless the transfer is destroyed with its session first.
class MossGridUpdateTransfer final : public MossGridUpdateFetch,
                                     public std::enable_shared_from_this<MossGridUpdateTransfer> {
public:
    using Request = MossGridUpdateFetchRequest;

    static std::shared_ptr<MossGridUpdateTransfer> start(SoupSession* session, Request request);
    // Stops the transfer; `finished` then reports the cancellation.
    void cancel() override;

    ~MossGridUpdateTransfer() override;

private:
    explicit MossGridUpdateTransfer(SoupSession* session, Request request);
    void send(const std::string& url);
    void sent(GAsyncResult* result);
    void readNext();
    void received(GAsyncResult* result);
    MossGridStatus keep(const void* data, std::size_t size);
    void finish(MossGridResult<std::string> result);
    // The deadline passed before the transfer finished.
    void overran();

    MossGridObject<SoupSession> session_;
    Request request_;
    MossGridObject<GCancellable> cancellable_;
    MossGridObject<SoupMessage> message_;
    MossGridObject<GInputStream> body_;
    std::string current_;
    int redirects_ = 0;
    std::uint64_t receivedBytes_ = 0;
    std::optional<std::uint64_t> announced_;
    std::string text_;
    int fd_ = -1;
    bool finished_ = false;
    // The whole transfer's deadline, stopped when it finishes.
    ScopedSource deadline_;
};

// The session every update transfer uses: the system's TLS trust, this copy's user agent.
MossGridObject<SoupSession> makeUpdateSession(const std::string& version);

} // namespace mossgrid
