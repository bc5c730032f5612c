// Uploads against a scripted HTTP peer on 127.0.0.1 that reads the whole
// request and then answers with exact bytes: what the completion callback
// gets for answers the ordinary servers never give (a zero byte in the body,
// a body cut short, an empty error page), and texts longer than their room.

#include "local_servers.h"
#include "temp_dir.h"
#include "zeb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zebnet::RecordingServer;
using zebnet::TempDir;

// Accepts one connection, reads one request with its body (by its
// Content-Length), writes answer and closes. Gives up after a minute.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::string answer) : m_answer(std::move(answer))
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_fd, 1) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    ~ScriptedPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/up"; }

    // The request as received, once the answer has gone out.
    std::string request()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request;
    }

private:
    // Reads until the headers and the announced body are in, or time is up.
    static std::string ReadRequest(int fd, const Clock::time_point deadline)
    {
        std::string got;
        size_t wanted = std::string::npos;
        while (Clock::now() < deadline && got.size() < wanted) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[16384];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
            const size_t end = got.find("\r\n\r\n");
            if (wanted == std::string::npos && end != std::string::npos) {
                const size_t at = got.find("Content-Length: ");
                const size_t body = at == std::string::npos || at > end
                                        ? 0
                                        : std::stoul(got.substr(at + 16));
                wanted = end + 4 + body;
            }
        }
        return got;
    }

    void Serve()
    {
        const auto deadline = Clock::now() + 60s;
        while (!m_stop && Clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request = ReadRequest(fd, deadline);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_request = std::move(request);
            }
            for (size_t sent = 0; sent < m_answer.size();) {
                const ssize_t n = write(fd, m_answer.data() + sent, m_answer.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            close(fd);
            return;
        }
    }

    const std::string m_answer;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_request;
    std::thread m_thread;
};

// What the one completion callback of an upload received. The worker fills
// it in and then counts the call; the test reads it after seeing the count.
struct Outcome {
    std::atomic<int> calls{0};
    int status = -1;
    std::optional<std::string> message;
};

void Record(void*, int status, const char* message, void* userptr)
{
    auto* outcome = static_cast<Outcome*>(userptr);
    outcome->status = status;
    if (message)
        outcome->message = message;
    ++outcome->calls;
}

struct Result {
    int calls = 0;
    int status = -1;
    std::optional<std::string> message;
};

// Runs one upload to its end; ZEB_Http_Delete returns after the callback.
Result Upload(const std::string& file, const std::string& url,
              const std::string& option = "file", const std::string& name = "page.jpg")
{
    Outcome outcome;
    void* handle = ZEB_Http_Create(file.c_str(), url.c_str(), nullptr, option.c_str(),
                                   name.c_str(), Record, &outcome);
    EXPECT_NE(handle, nullptr);
    if (!handle)
        return {};
    // Bounded wait for the worker to finish on its own, then join it.
    for (int i = 0; i < 6000 && outcome.calls == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ZEB_Http_Delete(handle), ZEB_ERR_ok);
    EXPECT_EQ(outcome.calls, 1);
    return {outcome.calls, outcome.status, outcome.message};
}

std::string Answer(const std::string& status_line, const std::string& head,
                   const std::string& body)
{
    return "HTTP/1.1 " + status_line + "\r\n" + head + "Connection: close\r\n\r\n" + body;
}

TEST(ZebUploadAnswers, CallbackGetsTheStatusAndTheTextOfTheAnswer)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string answer;
        int status;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"body text ends at its first zero byte",
         Answer("200 OK", "Content-Length: 9\r\n", "abc\0defgh"s), 0, "abc"},
        {"body that starts with a zero byte is an empty text",
         Answer("200 OK", "Content-Length: 3\r\n", "\0xy"s), 0, ""},
        {"error page without a body has no text",
         Answer("500 Internal Server Error", "Content-Length: 0\r\n", ""), 500, std::nullopt},
        {"any status but 200 comes as it is",
         Answer("202 Accepted", "Content-Length: 7\r\n", "pending"), 202, "pending"},
        {"status 200 without a body has no text",
         Answer("200 OK", "Content-Length: 0\r\n", ""), 0, std::nullopt},
    };
    TempDir dir;
    const std::string file = dir.write("page.jpg", "the page");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.answer);
        const Result outcome = Upload(file, peer.url());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_NE(peer.request().find("the page"), std::string::npos) << "the file was sent";
    }
}

TEST(ZebUploadAnswers, BrokenAnswerIsATransferFailureWithTheClientsText)
{
    // The body stops long before its announced length: the part that came
    // is not the message, the client's error text is.
    const std::string answers[] = {
        Answer("200 OK", "Content-Length: 1000\r\n", "partial body"),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n",
        "this is not HTTP at all\r\n\r\n",
        "",
    };
    TempDir dir;
    const std::string file = dir.write("page.jpg", "the page");
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        ScriptedPeer peer(answer);
        const Result outcome = Upload(file, peer.url());
        EXPECT_EQ(outcome.status, ZEB_ERR_curl_easy_perform);
        ASSERT_TRUE(outcome.message.has_value());
        EXPECT_FALSE(outcome.message->empty());
        EXPECT_EQ(outcome.message->find("partial body"), std::string::npos) << *outcome.message;
        EXPECT_EQ(outcome.message->find("first"), std::string::npos) << *outcome.message;
    }
}

TEST(ZebUploadAnswers, FieldAndFileNamesAreCutTo1023Characters)
{
    TempDir dir;
    RecordingServer server;
    const std::string file = dir.write("f.txt", "named");
    const std::string option(1100, 'o');
    const std::string name = std::string(1030, 'n') + ".jpg";

    EXPECT_EQ(Upload(file, server.url("/upload"), option, name).status, 0);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].parts.size(), 1u);
    EXPECT_EQ(requests[0].parts[0].field, option.substr(0, 1023));
    EXPECT_EQ(requests[0].parts[0].filename, name.substr(0, 1023));
    EXPECT_EQ(requests[0].parts[0].content, "named");
}

}  // namespace
