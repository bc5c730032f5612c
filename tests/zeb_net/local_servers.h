// Servers on 127.0.0.1 that the upload tests talk to: an HTTP server that
// records every request and answers by its path, a second one that acts as
// an HTTP proxy, and a raw listener that accepts a connection and then reads
// it very slowly.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zebnet {

// One file part of a multipart request, as the server parsed it.
struct Part {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string content;
};

// What the server saw of one request.
struct Request {
    std::string method;
    std::string target;        // as on the request line
    std::string content_type;  // of the whole request
    std::string content_length;
    bool has_expect = false;
    bool has_accept = false;
    std::vector<Part> parts;
};

// An HTTP server on an ephemeral port of 127.0.0.1. Answers to a POST:
//   /status/N  status N with the body "body of N" (none for 204)
//   /chunks    200 with a chunked body "first", "second", "last chunk"
//   /redirect  302 to /status/200 with the body "moved"
//   anything else  200 with the body "OK"
// With tls it speaks HTTPS with the certificate and key in those PEM files.
// As a proxy (Mode::Proxy) it records the request, forwards a POST whose
// target is an absolute http URL to that server with the same file parts,
// and passes the answer back.
class RecordingServer {
public:
    enum class Mode { Origin, Proxy };
    struct Tls {
        std::string cert_file;
        std::string key_file;
    };
    explicit RecordingServer(Mode mode = Mode::Origin, const Tls* tls = nullptr);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const;

    std::vector<Request> requests() const;

private:
    void Record(Request request);

    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

// A listener that accepts connections, reads a little and then only a few
// bytes now and then, so that a large upload stalls until the client gives
// up. Closes everything when destroyed.
class SlowReader {
public:
    SlowReader();
    ~SlowReader();
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    int port() const { return m_port; }
    size_t received() const { return m_received.load(); }
    // Whether the peer has closed the connection.
    bool peer_closed() const { return m_peer_closed.load(); }

private:
    void Serve();

    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_received{0};
    std::atomic<bool> m_peer_closed{false};
    std::thread m_thread;
};

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort();

}  // namespace zebnet
