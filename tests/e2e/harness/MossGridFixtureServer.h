#pragma once

#include "support/MossGridError.h"
#include "support/MossGridGLib.h"

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mossgrid::e2e {

// One request as the fixture service saw it.
struct MossGridFixtureRequest {
    std::string method;
    std::string host;
    int port = 0;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers; // names in lower case; repeated headers joined by ", "
    std::string body;

    std::string header(const std::string& lowerCaseName) const {
        const auto found = headers.find(lowerCaseName);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct MossGridFixtureResponse {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // e.g. {"Set-Cookie", "a=b"}
    // When set, only this many bytes of the body are sent, although the headers announce all
    // of it, and the connection then waits for resetHeldConnections(): a transfer broken off
    // midway.
    std::optional<std::size_t> holdAfterBodyBytes;

    static MossGridFixtureResponse redirect(const std::string& location, int status = 302) {
        return {status, "text/plain", "", {{"Location", location}}, std::nullopt};
    }
};

// Where the fixture service listens; 0 lets the system choose (for a second service beside the
// first).
struct MossGridFixturePorts {
    int secure = 443;
    int second = 8443;
    int plain = 80;
};

using MossGridFixtureHandler = std::function<MossGridFixtureResponse(const MossGridFixtureRequest&)>;

// The local HTTPS service that end-to-end tests talk to. It listens on 127.0.0.1, port 443 and
// a second port, with the certificate that the test environment made, and on port 80 in plain
// HTTP for pages that must be seen without TLS. It answers every port alike:
//   - a path given a handler with that handler (any host, any port);
//   - otherwise the file <fixtures>/<host>/<path>, else <fixtures>/any/<path> ("index.html" for
//     a folder), else 404.
// Every request is recorded, in order.
class MossGridFixtureServer {
public:
    static constexpr int securePort = MossGridFixturePorts{}.secure;
    static constexpr int secondPort = MossGridFixturePorts{}.second;
    static constexpr int plainPort = MossGridFixturePorts{}.plain;

    explicit MossGridFixtureServer(std::vector<std::string> fixtureFolders);
    ~MossGridFixtureServer();
    MossGridFixtureServer(const MossGridFixtureServer&) = delete;
    MossGridFixtureServer& operator=(const MossGridFixtureServer&) = delete;

    // Reads the certificate named by $MOSSGRID_TEST_CERTIFICATE and $MOSSGRID_TEST_KEY and
    // starts listening on the three ports.
    MossGridStatus start(MossGridFixturePorts ports = {});
    // The port that start() asked for as `ports.secure`, as it was bound.
    int boundSecurePort() const { return boundSecurePort_; }

    void handle(const std::string& path, MossGridFixtureHandler handler) { handlers_[path] = std::move(handler); }
    // Answers the path with the response whose body goes out one byte per `secondsPerByte`,
    // although its headers announce all of it at once: a server that never lets a read time out
    // and takes for ever to finish. It stops at resetHeldConnections().
    void handleTrickling(const std::string& path, MossGridFixtureResponse response, double secondsPerByte) {
        trickled_[path] = {std::move(response), secondsPerByte};
    }
    void removeHandler(const std::string& path) {
        handlers_.erase(path);
        trickled_.erase(path);
    }

    const std::vector<MossGridFixtureRequest>& requests() const { return requests_; }
    std::vector<MossGridFixtureRequest> requestsFor(const std::string& path) const;
    void clearRequests() { requests_.clear(); }

    // Breaks off the transfers held by holdAfterBodyBytes with a connection reset.
    void resetHeldConnections();

    // Called after each request was answered (for tools that print what they served).
    std::function<void(const MossGridFixtureRequest&, int status)> onServed;

private:
    static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) noexcept;
    // Takes the connection from the server and writes the head and the first bytes by hand.
    MossGridObject<GIOStream> answerByHand(SoupServerMessage* message, const MossGridFixtureResponse& response,
                                           std::size_t bodyBytes);
    void holdMidway(SoupServerMessage* message, const MossGridFixtureResponse& response);
    void trickle(SoupServerMessage* message, const MossGridFixtureResponse& response, double secondsPerByte);
    MossGridFixtureResponse respond(const MossGridFixtureRequest& request) const;
    MossGridFixtureResponse serveFile(const MossGridFixtureRequest& request) const;

    std::vector<std::string> fixtureFolders_;
    MossGridObject<SoupServer> server_;
    int boundSecurePort_ = 0;
    std::map<std::string, MossGridFixtureHandler> handlers_;
    std::map<std::string, std::pair<MossGridFixtureResponse, double>> trickled_;
    std::vector<MossGridFixtureRequest> requests_;
    std::vector<MossGridObject<GIOStream>> held_;
    // The trickling answers' timers, stopped with the server.
    std::vector<guint> trickles_;
};

} // namespace mossgrid::e2e
