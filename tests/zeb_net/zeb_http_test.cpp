// Background uploads against real HTTP servers on 127.0.0.1: the request
// on the wire, the statuses and messages the callback gets, failures before
// and during the transfer, a proxy, cancellation and many uploads at once.

#include "local_servers.h"
#include "temp_dir.h"
#include "zeb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zebnet::ClosedPort;
using zebnet::PatternBytes;
using zebnet::RecordingServer;
using zebnet::Request;
using zebnet::SlowReader;
using zebnet::TempDir;

// What one completion callback received.
struct Outcome {
    void* handle = nullptr;
    // Still -1 when Upload returns early without a callback, a value that no test here expects.
    int status = -1;
    std::optional<std::string> message;  // empty optional for a null message
    // Taken on entry to the callback, before the lock, so that waiting for the mutex does not make
    // it later.
    Clock::time_point at;
};

// Collects the callbacks of uploads that pass it as their user value.
class Completion {
public:
    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // userptr and has to outlive the upload. The text is copied into a string here, so the tests
    // do not depend on how long the library keeps message.
    static void Callback(void* handle, int status, const char* message, void* userptr)
    {
        auto* self = static_cast<Completion*>(userptr);
        Outcome outcome{handle, status, std::nullopt, Clock::now()};
        if (message)
            outcome.message = message;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_outcomes.push_back(outcome);
        // Notifying under the lock means a waiter cannot leave Wait, and perhaps destroy this
        // object, before notify_all has finished with it.
        self->m_changed.notify_all();
    }

    // Waits until count callbacks have arrived, at most timeout.
    bool Wait(size_t count = 1, std::chrono::seconds timeout = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before sleeping, so callbacks that came earlier count too. More
        // than count also satisfies it, which is why callers check the exact number afterwards.
        // The result is false on a timeout.
        return m_changed.wait_for(lock, timeout, [&] { return m_outcomes.size() >= count; });
    }

    std::vector<Outcome> outcomes()
    {
        // Hands out a copy made under the lock, so a test can look at it while callbacks may still
        // be arriving.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
};

// Makes a FIFO at path and returns path.
std::string MakeFifo(const std::string& path)
{
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
}

// Runs one upload to its end and returns what the callback got.
Outcome Upload(const std::string& file, const std::string& url, const char* proxy = nullptr,
               const char* option = "file", const char* name = "scan.jpg")
{
    // The upload holds a raw pointer to this local object, so Delete has to come before the
    // function returns.
    Completion done;
    void* handle = ZEB_Http_Create(file.c_str(), url.c_str(), proxy, option, name,
                                   Completion::Callback, &done);
    EXPECT_NE(handle, nullptr);
    if (!handle)
        return {};
    // Waiting comes first because Delete cancels a transfer that is still running, which would
    // turn a good upload into a failure.
    EXPECT_TRUE(done.Wait());
    EXPECT_EQ(ZEB_Http_Delete(handle), 0);
    // Read after Delete rather than right after Wait, so that a second callback arriving in
    // between is counted as well.
    const auto outcomes = done.outcomes();
    EXPECT_EQ(outcomes.size(), 1u) << "exactly one callback per upload";
    if (outcomes.empty())
        return {};
    EXPECT_EQ(outcomes[0].handle, handle);
    return outcomes[0];
}

// Checks that request is the form post of one file part carrying bytes.
void ExpectFilePost(const Request& request, const std::string& option, const std::string& name,
                    const std::string& bytes)
{
    EXPECT_EQ(request.method, "POST");
    // rfind with position 0 can match at the very start alone, so this is a prefix test; the
    // boundary after it is left open.
    EXPECT_EQ(request.content_type.rfind("multipart/form-data; boundary=", 0), 0u)
        << request.content_type;
    EXPECT_FALSE(request.content_length.empty()) << "the size is announced, not chunked";
    EXPECT_FALSE(request.has_expect);
    EXPECT_FALSE(request.has_accept);
    // A failed ASSERT leaves this helper but not the test that called it; it is needed because the
    // lines below index parts[0].
    ASSERT_EQ(request.parts.size(), 1u);
    EXPECT_EQ(request.parts[0].field, option);
    EXPECT_EQ(request.parts[0].filename, name);
    // The part itself is expected to carry this type too, not just the request around it.
    EXPECT_EQ(request.parts[0].content_type, "multipart/form-data");
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of megabytes of
    // binary data.
    EXPECT_TRUE(request.parts[0].content == bytes)
        << "content of " << request.parts[0].content.size() << " bytes, expected "
        << bytes.size();
}

TEST(ZebHttp, PostsTheFileAsOneNamedPartWithItsExactBytes)
{
    TempDir dir;
    RecordingServer server;
    // 3145745 bytes: the odd 17 at the end leave a partly filled last block for power-of-two
    // buffers, so a lost tail would show.
    const std::string bytes = PatternBytes(3 * 1024 * 1024 + 17);
    const std::string file = dir.write("page.bin", bytes);

    const Outcome outcome = Upload(file, server.url("/upload"), nullptr, "scanfile", "page 1.jpg");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.message, "OK");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/upload");
    ExpectFilePost(requests[0], "scanfile", "page 1.jpg", bytes);
}

TEST(ZebHttp, StatusAndMessageFollowTheServersAnswer)
{
    struct Case {
        const char* path;
        int status;
        std::optional<std::string> message;
    };
    // Status 200 is reported as 0 and the others unchanged. The chunked answer shows that the
    // message is the last piece received, not the joined body: "first" and "second" are gone. An
    // answer without a body gives a null message, not an empty text.
    const Case cases[] = {
        {"/status/200", 0, "body of 200"},
        {"/status/201", 201, "body of 201"},
        {"/status/204", 204, std::nullopt},
        {"/status/404", 404, "body of 404"},
        {"/status/500", 500, "body of 500"},
        {"/chunks", 0, "last chunk"},
        {"/redirect", 302, "moved"},  // not followed
    };
    TempDir dir;
    RecordingServer server;
    const std::string file = dir.write("small.txt", "hello");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome outcome = Upload(file, server.url(c.path));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, c.message);
    }
    // One request per case also proves that the redirect was not followed: its target is on this
    // same server and would have been recorded as an extra request.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(ZebHttp, UnusableLocalFilesFailBeforeAnyRequest)
{
    TempDir dir;
    RecordingServer server;
    struct Case {
        const char* what;
        std::string file;
        int status;
    };
    // These errors arrive through the callback, not from Create: Upload expects a handle in each
    // case. The empty file can be opened and fails at the size step instead, hence its different
    // code.
    const Case cases[] = {
        {"missing file", dir.file("absent.bin"), ZEB_ERR_fopen},
        {"missing folder", dir.file("absent/x.bin"), ZEB_ERR_fopen},
        {"empty file", dir.write("empty.bin", ""), ZEB_ERR_ftell},
        // Only a regular file is sent: a folder or a FIFO is no file to
        // upload, and a FIFO must not stall the worker waiting for a writer.
        {"folder", dir.path().string(), ZEB_ERR_fopen},
        {"FIFO", MakeFifo(dir.file("fifo")), ZEB_ERR_fopen},
        {"device", "/dev/zero", ZEB_ERR_fopen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Upload(c.file, server.url("/upload"));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, std::nullopt);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(ZebHttp, ClosedPortFailsWithTheClientsErrorText)
{
    TempDir dir;
    const std::string file = dir.write("small.txt", "hello");
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/upload";

    const Outcome outcome = Upload(file, url);
    EXPECT_EQ(outcome.status, ZEB_ERR_curl_easy_perform);
    ASSERT_TRUE(outcome.message.has_value());
    EXPECT_FALSE(outcome.message->empty()) << "the client's error text";
}

TEST(ZebHttp, ServerCertificateIsVerified)
{
    TempDir dir;
    RecordingServer::Tls tls{dir.file("cert.pem"), dir.file("key.pem")};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        tls.key_file + "' -out '" + tls.cert_file + "' 2>/dev/null";
    // The server is given just the two paths, so the files have to exist before it is constructed.
    ASSERT_EQ(std::system(command.c_str()), 0);
    RecordingServer server(RecordingServer::Mode::Origin, &tls);
    const std::string file = dir.write("f.txt", "secret scan");

    // A certificate that no trusted authority signed ends the upload.
    const Outcome outcome = Upload(file, server.url("/upload"));
    EXPECT_EQ(outcome.status, ZEB_ERR_curl_easy_perform);
    ASSERT_TRUE(outcome.message.has_value());
    EXPECT_NE(outcome.message->find("certificate"), std::string::npos) << *outcome.message;
    // The handshake fails before any HTTP is sent, so the server has no request to record.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ZebHttp, ProxyCarriesTheRequestToTheServer)
{
    TempDir dir;
    RecordingServer origin;
    RecordingServer proxy(RecordingServer::Mode::Proxy);
    const std::string bytes = PatternBytes(100000, 7);
    const std::string file = dir.write("p.bin", bytes);
    // Plain host and port without a scheme.
    const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());

    // A 404 with its own body, unlike the default 200 "OK", shows that the answer came from the
    // origin and passed back through the proxy unchanged.
    const Outcome outcome =
        Upload(file, origin.url("/status/404"), proxy_address.c_str(), "f", "p.bin");
    EXPECT_EQ(outcome.status, 404);
    EXPECT_EQ(outcome.message, "body of 404");

    // A client that ignored the proxy would still get the 404, but would leave this list empty.
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, origin.url("/status/404")) << "absolute form, as to a proxy";
    ExpectFilePost(seen[0], "f", "p.bin", bytes);
    const auto reached = origin.requests();
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].parts.size(), 1u);
}

TEST(ZebHttp, LongArgumentsAreCutToTheirRoom)
{
    TempDir dir;
    RecordingServer server;

    // A URL longer than 1023 characters loses its tail.
    const std::string base = server.url("/");
    const std::string path(1100, 'u');
    const std::string file = dir.write("f.txt", "x");
    // Status 0 is expected even for the cut URL, since the server answers 200 to any path it has
    // no special answer for.
    EXPECT_EQ(Upload(file, base + path).status, 0);

    // A file path longer than 255 characters names its first 255.
    const std::string dir_part = dir.path().string() + "/";
    // Keeps the unsigned subtraction below from wrapping and leaves a leaf of more than 55
    // characters.
    ASSERT_LT(dir_part.size(), 200u);
    // Pads the path to exactly 255 characters: a directory part of 19, for example, gets a leaf of
    // 236.
    const std::string leaf(255 - dir_part.size(), 'p');
    const std::string kept = dir.write(leaf, "the cut path");
    // No file exists under the longer name, so success is possible only if the tail was dropped.
    EXPECT_EQ(Upload(kept + "-ignored-tail", server.url("/short")).status, 0);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The request line holds the URL from its path on, so the expected text starts at the slash
    // that ends base. With a base of 23 characters it starts at index 22 and runs for 1023 - 23 +
    // 1 = 1001: the slash and 1000 of the 1100 letters.
    EXPECT_EQ(requests[0].target, (base + path).substr(base.size() - 1, 1023 - base.size() + 1));
    ASSERT_EQ(requests[1].parts.size(), 1u);
    EXPECT_EQ(requests[1].parts[0].content, "the cut path");
}

TEST(ZebHttp, DeleteDuringASlowTransferCancelsIt)
{
    TempDir dir;
    SlowReader server;
    // Large enough not to fit into the socket buffers, so the upload cannot complete while the
    // peer hardly reads.
    const std::string file = dir.write("big.bin", std::string(16 * 1024 * 1024, 'b'));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/upload";

    Completion done;
    void* handle = ZEB_Http_Create(file.c_str(), url.c_str(), nullptr, "file", "big.bin",
                                   Completion::Callback, &done);
    ASSERT_NE(handle, nullptr);
    // Bounded wait until the transfer is under way.
    for (int i = 0; i < 6000 && server.received() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // Without a byte received, Delete might hit the upload before its transfer began, and the test
    // would not show a cancellation in mid-transfer.
    ASSERT_GT(server.received(), 0u);
    EXPECT_TRUE(done.outcomes().empty()) << "the transfer cannot have ended yet";

    const auto start = Clock::now();
    EXPECT_EQ(ZEB_Http_Delete(handle), 0);
    const auto returned = Clock::now();

    // The callback has run, with 14, before Delete returned.
    const auto outcomes = done.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].handle, handle);
    EXPECT_EQ(outcomes[0].status, ZEB_ERR_curl_easy_perform);
    EXPECT_TRUE(outcomes[0].message.has_value());
    EXPECT_LE(outcomes[0].at, returned);
    // Without the cancellation Delete would wait until the server gives up
    // after a minute.
    EXPECT_LT(returned - start, 30s) << "the transfer was cancelled, not waited for";
    // Confirms that the transfer was cut short and did not finish just before the cancellation.
    EXPECT_LT(server.received(), 16u * 1024 * 1024);
}

TEST(ZebHttp, ThirtyTwoUploadsAtOnce)
{
    constexpr int kUploads = 32;
    TempDir dir;
    RecordingServer server;
    std::vector<std::string> contents;
    // One collector shared by all uploads; their callbacks may arrive in any order and from
    // several threads, which its mutex allows.
    Completion done;
    std::vector<void*> handles;
    for (int i = 0; i < kUploads; ++i) {
        // Sizes run from 20000 to 51000 and seeds from 100 to 131, so content mixed up between two
        // uploads differs in both length and bytes.
        contents.push_back(PatternBytes(20000 + static_cast<size_t>(i) * 1000, 100 + i));
        const std::string name = "part" + std::to_string(i);
        const std::string file = dir.write(name, contents.back());
        // The strings behind these pointers die by the end of the iteration, the URL even with
        // this statement, while the upload may still run. The test therefore relies on Create not
        // needing them once it has returned.
        handles.push_back(ZEB_Http_Create(file.c_str(), server.url("/upload").c_str(), nullptr,
                                          name.c_str(), name.c_str(), Completion::Callback,
                                          &done));
        ASSERT_NE(handles.back(), nullptr);
    }
    // All callbacks are awaited before the first Delete, which would otherwise cancel uploads
    // still in progress.
    EXPECT_TRUE(done.Wait(kUploads, 60s));
    for (void* handle : handles)
        EXPECT_EQ(ZEB_Http_Delete(handle), 0);

    const auto outcomes = done.outcomes();
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(kUploads));
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.message, "OK");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kUploads));
    // Requests are recorded in no fixed order, so each is matched by the number in its field name:
    // "part17" gives 17. With 32 requests and no number seen twice, every upload has arrived once.
    std::vector<bool> seen(kUploads, false);
    for (const Request& request : requests) {
        ASSERT_EQ(request.parts.size(), 1u);
        const int i = std::stoi(request.parts[0].field.substr(4));
        ASSERT_LT(i, kUploads);
        EXPECT_FALSE(seen[i]);
        seen[i] = true;
        ExpectFilePost(request, "part" + std::to_string(i), "part" + std::to_string(i),
                       contents[i]);
    }
}

TEST(ZebHttp, NullArgumentsGiveNoHandleAndNoCallback)
{
    TempDir dir;
    const std::string file = dir.write("f.txt", "x");
    const char* f = file.c_str();
    // Just has to be a well-formed URL: no upload is expected to start.
    const char* url = "http://127.0.0.1:9/";
    Completion done;
    const HTTP_CALLBACK cb = Completion::Callback;
    struct Case {
        const char* what;
        const char *filename, *url, *option, *name;
        HTTP_CALLBACK callback;
    };
    // Each case nulls one argument and keeps the others valid, so a refusal can be traced to that
    // argument. The proxy is not among them because null there means a direct connection, as other
    // tests use it.
    const Case cases[] = {
        {"filename", nullptr, url, "o", "n", cb},
        {"url", f, nullptr, "o", "n", cb},
        {"option", f, url, nullptr, "n", cb},
        {"name", f, url, "o", nullptr, cb},
        {"callback", f, url, "o", "n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZEB_Http_Create(c.filename, c.url, nullptr, c.option, c.name, c.callback, &done),
                  nullptr);
    }
    EXPECT_EQ(ZEB_Http_Delete(nullptr), ZEB_ERR_Invalid_Handle);
    // Gives a stray callback from a wrongly started upload time to arrive before the list is
    // checked for being empty.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(done.outcomes().empty());
}

}  // namespace
