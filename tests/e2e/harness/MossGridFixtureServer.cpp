/*
 * Runs the local fixture service on libsoup. Every request passes through serve, which records it
 * as a MossGridFixtureRequest and answers it from a trickled response, a handler, or a file under
 * the fixture folders, in that order. Responses that must stop midway or drip out slowly are
 * written by hand on a connection taken from libsoup and kept in held_ until resetHeldConnections
 * closes them with a reset. start must succeed before anything is served. The destructor removes
 * the trickle timers first, then shuts down accepted sockets, so that disconnecting does not wait
 * on silent TLS handshakes.
 */
#include "MossGridFixtureServer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>

namespace mossgrid::e2e {
namespace {

constexpr const char* fixtureErrorDomain = "MossGridFixture";

// Every fixture error uses code 1 in the fixture domain, with an empty last field.
MossGridError fixtureError(const std::string& description) { return {fixtureErrorDomain, 1, description, {}}; }

// Takes the text by value and returns the changed copy; g_ascii_tolower changes only ASCII
// letters, so the current locale plays no part.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return text;
}

std::string contentTypeFor(const std::string& path) {
    const struct {
        const char* suffix;
        const char* type;
    } types[] = {{".html", "text/html; charset=utf-8"},
                 {".js", "text/javascript; charset=utf-8"},
                 {".css", "text/css; charset=utf-8"},
                 {".json", "application/json"},
                 {".pdf", "application/pdf"},
                 {".svg", "image/svg+xml"},
                 {".png", "image/png"},
                 {".txt", "text/plain; charset=utf-8"}};
    // The first suffix that ends the path wins. For example "/a/b.json" gives application/json,
    // because it does not end in ".js". A name with no listed suffix falls through to
    // octet-stream.
    for (const auto& entry : types) {
        const std::string suffix = entry.suffix;
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            return entry.type;
    }
    return "application/octet-stream";
}

// The path is the one libsoup hands the handler, not one re-read from the URI. A missing host or
// query becomes an empty string.
MossGridFixtureRequest readRequest(SoupServerMessage* message, const char* path) {
    MossGridFixtureRequest request;
    request.method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    request.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    request.port = g_uri_get_port(uri);
    request.path = path;
    request.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
    SoupMessageHeadersIter iterator;
    soup_message_headers_iter_init(&iterator, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iterator, &name, &value)) {
        // Names are folded to lower case, so "Accept" and "accept" share one entry. Repeats are
        // joined: "a" and then "b" give "a, b".
        auto& entry = request.headers[lowercased(name)];
        entry = entry.empty() ? std::string(value) : entry + ", " + value;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    // Flattening joins the body's chunks into one GBytes. An empty body may give null data, which
    // leaves request.body empty.
    MossGridBytes bytes(soup_message_body_flatten(body));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    if (data) request.body.assign(data, size);
    return request;
}

// Returns 0 when the local address cannot be read or is not an internet address; the error itself
// is dropped.
int localPort(GSocket* socket) {
    auto address = MossGridObject<GSocketAddress>::adopt(g_socket_get_local_address(socket, nullptr));
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address.get())) return 0;
    return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address.get()));
}

// Stopping the service closes its connections, and closing a TLS connection first waits for
// its handshake to end, which happens only when the client speaks or leaves. A client that
// does neither (one still connecting when its process was stopped, or one in this very
// process that waits on the main loop, which no longer runs when the service stops) would
// hold the executable's end for ever. A connection shut down underneath ends its handshake at
// once. The service keeps no list of the connections it accepted, so they are found among the
// process's open sockets by their local port.
void shutDownAcceptedConnections(SoupServer* server) {
    // Collects the local port of each listener first; an accepted connection carries its
    // listener's local port.
    std::set<int> ports;
    GSList* listeners = soup_server_get_listeners(server);
    for (GSList* listener = listeners; listener; listener = listener->next)
        ports.insert(localPort(G_SOCKET(listener->data)));
    g_slist_free(listeners);
    std::error_code error;
    // With the error_code overload, an unreadable /proc/self/fd yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int descriptor = -1;
        try {
            // Entries whose name is not a number are skipped.
            descriptor = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        // Skips descriptors that are not sockets, where getsockopt fails, and the listening
        // sockets themselves.
        if (getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) continue;
        sockaddr_in local{};
        size = sizeof local;
        // Only IPv4 is checked, since every listener is bound to 127.0.0.1.
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
            continue;
        // A client socket in this process that connects to the service has an ephemeral local
        // port, so only the service's own ends normally match.
        if (ports.contains(ntohs(local.sin_port))) shutdown(descriptor, SHUT_RDWR);
    }
}

} // namespace

MossGridFixtureServer::MossGridFixtureServer(std::vector<std::string> fixtureFolders)
    : fixtureFolders_(std::move(fixtureFolders)) {}

// If start never ran, only the timers need removing. The shutdown comes before disconnect so that
// closing each connection finds its handshake already ended.
MossGridFixtureServer::~MossGridFixtureServer() {
    // The trickle callbacks never remove themselves, so each timer lasts until here. Removing it
    // runs its destroy notify, which frees its Trickle state.
    for (const guint timer : trickles_)
        g_source_remove(timer);
    if (!server_) return;
    shutDownAcceptedConnections(server_.get());
    soup_server_disconnect(server_.get());
}

MossGridStatus MossGridFixtureServer::start(MossGridFixturePorts ports) {
    const char* certificatePath = std::getenv("MOSSGRID_TEST_CERTIFICATE");
    const char* keyPath = std::getenv("MOSSGRID_TEST_KEY");
    // Both variables are required; one without the other fails here.
    if (!certificatePath || !keyPath)
        return fixtureError("No test certificate: run the end-to-end tests inside scripts/with-test-environment.sh");
    GError* rawError = nullptr;
    auto certificate =
        MossGridObject<GTlsCertificate>::adopt(g_tls_certificate_new_from_files(certificatePath, keyPath, &rawError));
    // The handle takes ownership of rawError, which is also fine when no error was set.
    MossGridErrorHandle certificateError(rawError);
    if (!certificate)
        return fixtureError("The test certificate cannot be read: " + errorMessage(certificateError.get()));

    // One certificate serves every HTTPS listener. The plain listener, with no options, does not
    // use TLS.
    server_ = MossGridObject<SoupServer>::adopt(soup_server_new("tls-certificate", certificate.get(), nullptr));
    // A null path registers serve for every path.
    soup_server_add_handler(server_.get(), nullptr, serve, this, nullptr);
    const std::pair<int, SoupServerListenOptions> listeners[] = {
        {ports.secure, SOUP_SERVER_LISTEN_HTTPS}, {ports.second, SOUP_SERVER_LISTEN_HTTPS}, {ports.plain, {}}};
    // A port of 0 lets the system choose. If one listen fails, the earlier listeners stay open
    // until the destructor runs.
    for (const auto& [port, options] : listeners) {
        auto address = MossGridObject<GSocketAddress>::adopt(g_inet_socket_address_new_from_string("127.0.0.1", port));
        if (!soup_server_listen(server_.get(), address.get(), options, &rawError)) {
            MossGridErrorHandle listenError(rawError);
            return fixtureError("The fixture service cannot listen on port " + std::to_string(port) + ": " +
                                errorMessage(listenError.get()));
        }
        // The secure port is the first one listened on.
        if (boundSecurePort_ == 0) {
            // boundSecurePort_ is still 0 only after the first listen, so the list then holds just
            // that listener. With ports.secure = 0, this yields the port the system chose.
            GSList* only = soup_server_get_listeners(server_.get());
            boundSecurePort_ = only ? localPort(G_SOCKET(only->data)) : 0;
            g_slist_free(only);
        }
    }
    return {};
}

// Matches the path exactly, ignoring the query, and keeps the order of arrival.
std::vector<MossGridFixtureRequest> MossGridFixtureServer::requestsFor(const std::string& path) const {
    std::vector<MossGridFixtureRequest> matching;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
                 [&](const MossGridFixtureRequest& request) { return request.path == path; });
    return matching;
}

void MossGridFixtureServer::serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                                  gpointer data) noexcept {
    auto* self = static_cast<MossGridFixtureServer*>(data);
    auto request = readRequest(message, path);
    // A trickled path takes precedence over a handler or file for the same path. In every branch
    // the request is recorded only after it has been answered.
    if (const auto trickled = self->trickled_.find(request.path); trickled != self->trickled_.end()) {
        self->trickle(message, trickled->second.first, trickled->second.second);
        self->requests_.push_back(request);
        if (self->onServed) self->onServed(request, trickled->second.first.status);
        return;
    }
    const auto response = self->respond(request);
    // Only a handler can set holdAfterBodyBytes, because serveFile always leaves it empty.
    if (response.holdAfterBodyBytes) {
        self->holdMidway(message, response);
        self->requests_.push_back(request);
        if (self->onServed) self->onServed(request, response.status);
        return;
    }
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // SOUP_MEMORY_COPY makes libsoup keep its own copy, since response is destroyed when serve
    // returns.
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
    self->requests_.push_back(request);
    if (self->onServed) self->onServed(request, response.status);
}

// Content-Length announces the whole body even when fewer bytes go out. For example, a 10-byte
// body held after 4 bytes sends 4 bytes, and the client waits for 6 more.
MossGridObject<GIOStream> MossGridFixtureServer::answerByHand(SoupServerMessage* message,
                                                              const MossGridFixtureResponse& response,
                                                              std::size_t bodyBytes) {
    // Written by hand on the connection taken from the server, which would otherwise always
    // send the whole body at once.
    auto stream = MossGridObject<GIOStream>::adopt(soup_server_message_steal_connection(message));
    // If libsoup gives no connection, the empty handle is returned and both callers skip the
    // response.
    if (!stream) return stream;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       soup_status_get_phrase(static_cast<guint>(response.status)) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // substr clamps, so a bodyBytes value larger than the body sends the whole body.
    head += "\r\n" + response.body.substr(0, bodyBytes);
    GOutputStream* output = g_io_stream_get_output_stream(stream.get());
    // Write and flush errors are ignored, because the connection is only kept for later.
    g_output_stream_write_all(output, head.data(), head.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(output, nullptr, nullptr);
    return stream;
}

void MossGridFixtureServer::holdMidway(SoupServerMessage* message, const MossGridFixtureResponse& response) {
    auto stream = answerByHand(message, response, *response.holdAfterBodyBytes);
    // Keeping the stream in held_ keeps the connection open with its transfer unfinished.
    if (stream) held_.push_back(std::move(stream));
}

void MossGridFixtureServer::trickle(SoupServerMessage* message, const MossGridFixtureResponse& response,
                                    double secondsPerByte) {
    // Only the head goes out at once, because bodyBytes is 0.
    auto stream = answerByHand(message, response, 0);
    if (!stream) return;
    struct Trickle {
        MossGridObject<GIOStream> stream;
        std::string rest;
    };
    // The state holds its own reference to the stream and the whole body still to send. It is
    // owned by the timer source and deleted by its destroy notify.
    auto* state = new Trickle{MossGridObject<GIOStream>::retain(stream.get()), response.body};
    held_.push_back(std::move(stream));
    // The interval is truncated to whole milliseconds: 0.05 s per byte gives 50 ms, and anything
    // below 0.001 gives 0.
    trickles_.push_back(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(secondsPerByte * 1000),
        [](gpointer data) noexcept -> gboolean {
            auto* trickling = static_cast<Trickle*>(data);
            // Once the body is sent or the stream is closed, the timer keeps firing but does
            // nothing.
            if (trickling->rest.empty() || g_io_stream_is_closed(trickling->stream.get())) return G_SOURCE_CONTINUE;
            GOutputStream* output = g_io_stream_get_output_stream(trickling->stream.get());
            // The byte is removed only after it has been written, so a failed write retries the
            // same byte on the next tick.
            if (g_output_stream_write(output, trickling->rest.data(), 1, nullptr, nullptr) == 1)
                trickling->rest.erase(0, 1);
            g_output_stream_flush(output, nullptr, nullptr);
            return G_SOURCE_CONTINUE;
        },
        state, [](gpointer data) noexcept { delete static_cast<Trickle*>(data); }));
}

void MossGridFixtureServer::resetHeldConnections() {
    // exchange empties held_ first; each stream is then released as its loop turn ends.
    for (auto& stream : std::exchange(held_, {})) {
        // A reset rather than an orderly close: clients take a short body that ends cleanly
        // as complete.
        GIOStream* base = stream.get();
        // A TLS stream wraps the socket connection. g_object_get returns a new reference, and the
        // other branch adds one, so the adopt below balances in both cases.
        if (G_IS_TLS_CONNECTION(base))
            g_object_get(stream.get(), "base-io-stream", &base, nullptr);
        else
            g_object_ref(base);
        auto connection = MossGridObject<GIOStream>::adopt(base);
        if (!G_IS_SOCKET_CONNECTION(connection.get())) continue;
        GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection.get()));
        // Lingering on with a zero timeout makes the close send a reset and drop any unsent data.
        const struct linger immediately { 1, 0 };
        setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        g_socket_close(socket, nullptr);
    }
}

MossGridFixtureResponse MossGridFixtureServer::respond(const MossGridFixtureRequest& request) const {
    // Handlers match the exact path, whatever the host or port.
    if (const auto found = handlers_.find(request.path); found != handlers_.end()) return found->second(request);
    return serveFile(request);
}

MossGridFixtureResponse MossGridFixtureServer::serveFile(const MossGridFixtureRequest& request) const {
    const MossGridFixtureResponse notFound{404, "text/plain; charset=utf-8", "Not found", {}, std::nullopt};
    // Refuses any path containing "..", even "/a..b", and any host containing '/', so the lookup
    // stays inside the folder.
    if (request.path.find("..") != std::string::npos || request.host.find('/') != std::string::npos) return notFound;
    // Folders are tried in the given order, and within each folder the host's own directory before
    // "any". For example, host example.test and path /x.css try folder/example.test/x.css, then
    // folder/any/x.css.
    for (const auto& folder : fixtureFolders_) {
        for (const std::string& site : {request.host, std::string("any")}) {
            std::string file = folder + "/" + site + request.path;
            // A folder is replaced by its index.html; "/" gives folder/host//index.html, which
            // still resolves.
            if (g_file_test(file.c_str(), G_FILE_TEST_IS_DIR)) file += "/index.html";
            gchar* contents = nullptr;
            gsize size = 0;
            if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) continue;
            MossGridChars owned(contents);
            // The content type comes from the final file name, so a folder answers as text/html.
            return {200, contentTypeFor(file), std::string(contents, size), {}, std::nullopt};
        }
    }
    return notFound;
}

} // namespace mossgrid::e2e
