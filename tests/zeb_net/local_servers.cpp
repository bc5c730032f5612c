#include "local_servers.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zebnet {

namespace {

Request Describe(const httplib::Request& req)
{
    Request r;
    r.method = req.method;
    r.target = req.target;
    r.content_type = req.get_header_value("Content-Type");
    r.content_length = req.get_header_value("Content-Length");
    r.has_expect = req.has_header("Expect");
    r.has_accept = req.has_header("Accept");
    for (const auto& [field, file] : req.files)
        r.parts.push_back({field, file.filename, file.content_type, file.content});
    return r;
}

void Answer(const httplib::Request& req, httplib::Response& res)
{
    const std::string prefix = "/status/";
    if (req.path.rfind(prefix, 0) == 0) {
        res.status = std::stoi(req.path.substr(prefix.size()));
        if (res.status != 204)
            res.set_content("body of " + std::to_string(res.status), "text/plain");
    } else if (req.path == "/redirect") {
        res.set_redirect("/status/200", 302);
        res.set_content("moved", "text/plain");
    } else if (req.path == "/chunks") {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            for (const char* chunk : {"first", "second", "last chunk"}) {
                sink.write(chunk, std::char_traits<char>::length(chunk));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            sink.done();
            return true;
        });
    } else {
        res.set_content("OK", "text/plain");
    }
}

// Sends the file parts of req on to the absolute URL of its target.
void Forward(const httplib::Request& req, httplib::Response& res)
{
    const std::string scheme = "http://";
    const size_t path_at = req.target.find('/', scheme.size());
    if (req.target.rfind(scheme, 0) != 0 || path_at == std::string::npos) {
        res.status = 400;
        return;
    }
    httplib::Client origin(req.target.substr(0, path_at));
    httplib::MultipartFormDataItems items;
    for (const auto& [field, file] : req.files)
        items.push_back({field, file.content, file.filename, file.content_type});
    const auto answer = origin.Post(req.target.substr(path_at), items);
    if (!answer) {
        res.status = 502;
        return;
    }
    res.status = answer->status;
    res.set_content(answer->body, "text/plain");
}

sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int BoundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(addr.sin_port);
}

}  // namespace

std::unique_ptr<httplib::Server> MakeServer(const RecordingServer::Tls* tls)
{
    if (!tls)
        return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    if (!server->is_valid())
        throw std::runtime_error("cannot load the test certificate");
    return server;
}

RecordingServer::RecordingServer(Mode mode, const Tls* tls)
    : m_server(MakeServer(tls)), m_scheme(tls ? "https" : "http")
{
    m_server->Post(R"(.*)", [this, mode](const httplib::Request& req, httplib::Response& res) {
        Record(Describe(req));
        if (mode == Mode::Proxy)
            Forward(req, res);
        else
            Answer(req, res);
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind the test server");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingServer::~RecordingServer()
{
    m_server->stop();
    m_thread.join();
}

std::string RecordingServer::url(const std::string& path) const
{
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<Request> RecordingServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RecordingServer::Record(Request request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
}

SlowReader::SlowReader()
{
    m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window keeps the bytes in flight few.
    const int small = 4096;
    setsockopt(m_listen_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr = Loopback(0);
    if (m_listen_fd < 0 || bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen_fd, 4) != 0)
        throw std::runtime_error("cannot listen");
    m_port = BoundPort(m_listen_fd);
    m_thread = std::thread([this] { Serve(); });
}

SlowReader::~SlowReader()
{
    m_stop = true;
    m_thread.join();
    close(m_listen_fd);
}

void SlowReader::Serve()
{
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    int fd = -1;
    while (!m_stop && Clock::now() < give_up) {
        pollfd p{fd < 0 ? m_listen_fd : fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        if (fd < 0) {
            fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            continue;
        }
        char buf[64];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) {
            m_peer_closed = true;
            break;
        }
        m_received += static_cast<size_t>(got);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd >= 0)
        close(fd);
}

int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind");
    const int port = BoundPort(fd);
    close(fd);
    return port;
}

}  // namespace zebnet
