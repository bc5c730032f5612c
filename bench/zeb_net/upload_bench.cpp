// Throughput of one 256 MiB upload against curl sending the same form to the
// same local server, and the growth of this process's resident memory while
// the upload runs. Goals: a ratio of at least 0.9 and a growth below 16 MiB.
//
// The reference is the transfer that `curl -F` makes (the options its
// --libcurl dump shows for this command line), run with libcurl in this
// process with the same upload buffer as libzeb's. The curl command line
// itself is measured too; its process start (curl uploading a one-byte file)
// is timed apart and taken out of its figure.
//
//   taskset -c 4-7 zeb_upload_bench
//
// The server runs in a child process (forked before any thread exists) so
// that its buffers do not count against this process. It reads each request
// whole, throws the body away and answers 200.

#include "bench_report.h"
#include "zeb.h"

#include <curl/curl.h>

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
constexpr long kUploadBuffer = 512L * 1024;  // libzeb's upload buffer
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

size_t Discard(char*, size_t size, size_t items, void*)
{
    return size * items;
}

// The transfer of `curl -F 'file=@FILE;filename=big.bin;type=multipart/form-data'
// -H 'Expect:' -H 'Accept:'` as libcurl calls, with libzeb's upload buffer.
Run LibcurlUpload(const std::string& file, const std::string& url)
{
    const auto start = Clock::now();
    CURL* h = curl_easy_init();
    curl_mime* form = curl_mime_init(h);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_filedata(part, file.c_str());
    curl_mime_name(part, "file");
    curl_mime_filename(part, "big.bin");
    curl_mime_type(part, "multipart/form-data");
    curl_slist* headers = curl_slist_append(curl_slist_append(nullptr, "Expect:"), "Accept:");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 102400L);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    const std::chrono::duration<double> took = Clock::now() - start;
    return {took.count(), 0, rc == CURLE_OK && status == 200 ? 0 : 1};
}

// The curl command line uploading file.
Run CurlUpload(const std::string& file, const std::string& url)
{
    const std::string command = "curl -s -f -o /dev/null -H 'Expect:' -H 'Accept:' -F 'file=@" + file +
                                ";filename=big.bin;type=multipart/form-data' '" + url + "'";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const std::chrono::duration<double> took = Clock::now() - start;
    return {took.count(), 0, rc};
}

}  // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    pid_t server = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(StartServer(server)) + "/upload";

    std::string dir_template = (std::filesystem::temp_directory_path() / "zebup-XXXXXX").string();
    if (!mkdtemp(dir_template.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = dir_template + "/big.bin";
    const std::string tiny = dir_template + "/tiny.bin";
    std::ofstream(tiny, std::ios::binary) << 'x';
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        for (size_t done = 0; done < kFileSize; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

    // Each round runs every upload once, in the same order, so a change in the
    // machine's load falls on all of them.
    std::vector<double> zeb, libcurl, curl, curl_start, ratios;
    long growth = 0;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        const Run l = LibcurlUpload(file, url);
        const Run z = ZebUpload(file, url);
        const Run c = CurlUpload(file, url);
        const Run s = CurlUpload(tiny, url);
        ok = ok && l.status == 0 && z.status == 0 && c.status == 0 && s.status == 0;
        libcurl.push_back(l.seconds);
        zeb.push_back(z.seconds);
        curl.push_back(c.seconds);
        curl_start.push_back(s.seconds);
        ratios.push_back(l.seconds / z.seconds);
        growth = std::max(growth, z.growth);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir_template);

    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    const bench::Spread z = bench::SpreadOf(zeb), l = bench::SpreadOf(libcurl);
    const bench::Spread c = bench::SpreadOf(curl), s = bench::SpreadOf(curl_start);
    const bench::Spread ratio = bench::SpreadOf(ratios);
    const double curl_transfer = std::max(c.median - s.median, 1e-9);
    std::printf("upload of %.0f MiB to 127.0.0.1, upload buffer %ld KiB, medians of %d rounds (min-max)%s\n",
                mib, kUploadBuffer / 1024, kRounds, ok ? "" : "  (SOME UPLOADS FAILED)");
    std::printf("  libzeb                       %s s, %.1f MiB/s\n", bench::Show(z).c_str(), mib / z.median);
    std::printf("  curl -F's transfer, libcurl  %s s, %.1f MiB/s\n", bench::Show(l).c_str(), mib / l.median);
    std::printf("  ratio libcurl / libzeb time  %s\n", bench::Show(ratio, 1, 2).c_str());
    std::printf("  curl -F command line       %8.1f MiB/s without its start (%.1f ms, timed apart), "
                "%.1f MiB/s with it; ratio %.2fx\n",
                mib / curl_transfer, s.median * 1e3, mib / c.median, curl_transfer / z.median);
    std::printf("  resident growth during upload %.1f MiB (largest of the rounds)\n",
                static_cast<double>(growth) / (1 << 20));
    bench::Goals goals;
    goals.AtLeast("libcurl / libzeb upload time, median", ratio.median, 0.9);
    goals.Check("resident growth during upload below 16 MiB", growth < 16L * (1 << 20));
    curl_global_cleanup();
    if (!ok)
        return 1;
    return goals.ExitStatus();
}
