// The station's HTTP side (cpp-httplib): the page's files, the JSON API,
// the live preview as multipart/x-mixed-replace JPEG and the events as
// Server-Sent Events.
#pragma once

#include "station.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace station {

struct ServerConfig {
    std::string host = "127.0.0.1";
    int port = 8080;                   ///< 0: any free port
    std::optional<std::string> token;  ///< set: every request must carry it
    std::filesystem::path www;         ///< the page's files
};

class HttpServer {
public:
    HttpServer(Station& station, ServerConfig cfg);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds the address; returns the port (throws std::runtime_error when it cannot).
    int bind();
    /// Serves until stop() is called.
    void serve();
    /// Ends serve(): long-lived streams notice within a second.
    void stop();

private:
    void routes();
    bool allowed(const void* request, void* response);

    Station& station_;
    ServerConfig cfg_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> stopping_{false};
};

}  // namespace station
