// Throughput of one 256 MiB upload against the curl command line sending
// the same form to the same local server, and the growth of this process's
// resident memory while the upload runs. Goals: a ratio of at least 0.9 and
// a growth below 16 MiB.
//
// The server runs in a child process (forked before any thread exists) so
// that its buffers do not count against this process. It reads each request
// whole, throws the body away and answers 200.

#include "zeb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = 256u << 20;
constexpr int kRounds = 7;

// ---- the sink server -------------------------------------------------------

bool ReadRequestHead(int fd, std::string& head, std::string& rest)
{
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0)
            return false;
        head.append(buf, static_cast<size_t>(got));
    }
    const size_t end = head.find("\r\n\r\n") + 4;
    rest = head.substr(end);
    head.resize(end);
    return true;
}

size_t HeaderNumber(const std::string& head, const char* name)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const size_t at = lower.find(name);
    return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + strlen(name), nullptr, 10);
}

void Serve(int listen_fd)
{
    std::vector<char> buf(1 << 20);
    for (;;) {
        const int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string head, rest;
        if (ReadRequestHead(fd, head, rest)) {
            if (head.find("100-continue") != std::string::npos) {
                const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                (void)!write(fd, go, sizeof go - 1);
            }
            size_t left = HeaderNumber(head, "\ncontent-length:");
            left -= std::min(left, rest.size());
            while (left > 0) {
                const ssize_t got = read(fd, buf.data(), std::min(left, buf.size()));
                if (got <= 0)
                    break;
                left -= static_cast<size_t>(got);
            }
            const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
            (void)!write(fd, ok, sizeof ok - 1);
        }
        close(fd);
    }
}

// Starts the server process; returns its port.
int StartServer(pid_t& child)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    child = fork();
    if (child == 0) {
        Serve(fd);
        _exit(0);
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// ---- measurements ----------------------------------------------------------

long ResidentBytes()
{
    long pages_total = 0, pages_resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages_total >> pages_resident;
    return pages_resident * sysconf(_SC_PAGESIZE);
}

struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    int status = -1;

    static void Callback(void*, int status, const char*, void* userptr)
    {
        auto* self = static_cast<Done*>(userptr);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->status = status;
        self->finished = true;
        self->changed.notify_all();
    }
};

struct Run {
    double seconds;
    long growth;  // peak resident bytes over the start, while uploading
    int status;
};

Run ZebUpload(const std::string& file, const std::string& url)
{
    Done done;
    std::atomic<bool> sampling{true};
    const long base = ResidentBytes();
    std::atomic<long> peak{base};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const auto start = Clock::now();
    void* handle = ZEB_Http_Create(file.c_str(), url.c_str(), nullptr, "file", "big.bin",
                                   Done::Callback, &done);
    {
        std::unique_lock<std::mutex> lock(done.mutex);
        done.changed.wait(lock, [&] { return done.finished; });
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    ZEB_Http_Delete(handle);
    sampling = false;
    sampler.join();
    return {took.count(), peak - base, done.status};
}

Run CurlUpload(const std::string& file, const std::string& url)
{
    const std::string command = "curl -s -o /dev/null -H 'Expect:' -H 'Accept:' -F 'file=@" + file +
                                ";filename=big.bin;type=multipart/form-data' '" + url + "'";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const std::chrono::duration<double> took = Clock::now() - start;
    return {took.count(), 0, rc};
}

}  // namespace

int main()
{
    pid_t server = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(StartServer(server)) + "/upload";

    std::string dir_template = (std::filesystem::temp_directory_path() / "zebup-XXXXXX").string();
    if (!mkdtemp(dir_template.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = dir_template + "/big.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        for (size_t done = 0; done < kFileSize; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

    double zeb = 1e9, curl = 1e9;
    long growth = 0;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        const Run c = CurlUpload(file, url);
        const Run z = ZebUpload(file, url);
        ok = ok && c.status == 0 && z.status == 0;
        curl = std::min(curl, c.seconds);
        zeb = std::min(zeb, z.seconds);
        growth = std::max(growth, z.growth);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir_template);

    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    std::printf("upload of %.0f MiB to 127.0.0.1, best of %d%s\n", mib, kRounds,
                ok ? "" : "  (SOME UPLOADS FAILED)");
    std::printf("  libzeb    %8.1f MiB/s\n", mib / zeb);
    std::printf("  curl -F   %8.1f MiB/s\n", mib / curl);
    std::printf("  ratio     %8.2fx  (goal >= 0.90x)\n", curl / zeb);
    std::printf("  resident growth during upload %.1f MiB  (goal < 16 MiB)\n",
                static_cast<double>(growth) / (1 << 20));
    return ok ? 0 : 1;
}
