// scan-to-text: a host application built on the kit.
//
// Opens the scanner, saves a preview frame, takes a photo, saves the original
// and its laser image, recognises the original with ocrtool (plain text and a
// searchable PDF), logs every step, and optionally uploads the PDF.
//
//   scan-to-text --out DIR [--ocrtool PATH] [--lang LANGS] [--upload URL]
//                [--vid HEX] [--pid HEX] [--timeout SECONDS]
//
// Every failure ends with one line on standard error and a non-zero exit
// status; files are written under a temporary name and renamed into place only
// when complete, so nothing half-written is left under the output names.

#include <cls_decl_export.h>
#include <zeb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Exit statuses, one per way the job can fail.
enum Exit : int {
    kOk = 0,
    kUsage = 2,
    kNoScanner = 3,
    kOpenFailed = 4,
    kNoFrame = 5,
    kNoPair = 6,
    kOcrFailed = 7,
    kUploadFailed = 8,
    kIoFailed = 9,
};

/// A failure of the job: its exit status and the one line that explains it.
struct JobError : std::runtime_error {
    JobError(Exit s, const std::string& what) : std::runtime_error(what), status(s) {}
    Exit status;
};

struct Options {
    fs::path out;
    std::string ocrtool = "ocrtool";
    std::string languages = "English";
    std::string upload_url;
    int vid = 0x04fc;
    int pid = 0x1101;
    int timeout_s = 10;
};

void usage(FILE* to) {
    std::fputs("usage: scan-to-text --out DIR [--ocrtool PATH] [--lang LANGS] [--upload URL]\n"
               "                    [--vid HEX] [--pid HEX] [--timeout SECONDS]\n",
               to);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            std::exit(kOk);
        }
        if (i + 1 >= argc)
            throw JobError(kUsage, "option " + arg + " needs a value");
        const std::string value = argv[++i];
        try {
            if (arg == "--out") o.out = value;
            else if (arg == "--ocrtool") o.ocrtool = value;
            else if (arg == "--lang") o.languages = value;
            else if (arg == "--upload") o.upload_url = value;
            else if (arg == "--vid") o.vid = std::stoi(value, nullptr, 16);
            else if (arg == "--pid") o.pid = std::stoi(value, nullptr, 16);
            else if (arg == "--timeout") o.timeout_s = std::stoi(value);
            else throw JobError(kUsage, "unknown option " + arg);
        } catch (const std::logic_error&) {
            throw JobError(kUsage, "bad value '" + value + "' for " + arg);
        }
    }
    if (o.out.empty())
        throw JobError(kUsage, "--out DIR is required");
    if (o.timeout_s <= 0)
        throw JobError(kUsage, "--timeout must be positive");
    return o;
}

/// The job's log file, one line per step, also echoed to standard output.
class StepLog {
public:
    explicit StepLog(const fs::path& path) : handle_(ZEB_Log_Create(path.c_str())) {
        if (!handle_)
            throw JobError(kIoFailed, "cannot create log file " + path.string());
    }
    ~StepLog() { ZEB_Log_Delete(handle_); }
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    void step(const std::string& text) {
        ZEB_Log_Print(handle_, "%s", text.c_str());
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

private:
    void* handle_;
};

/// Writes `data` to `path` through a temporary file beside it.
void write_whole_file(const fs::path& path, const char* data, std::size_t size) {
    const fs::path part = path.string() + ".part";
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        f.write(data, static_cast<std::streamsize>(size));
        f.close();
        if (!f) {
            std::error_code ec;
            fs::remove(part, ec);
            throw JobError(kIoFailed, "cannot write " + path.string());
        }
    }
    fs::rename(part, path);
}

/// The length of the JPEG at the start of a zero-filled frame buffer: up to and
/// including the last end-of-image marker.
std::size_t jpeg_length(const std::vector<char>& buf) {
    for (std::size_t i = buf.size(); i >= 2; --i) {
        if (static_cast<unsigned char>(buf[i - 2]) == 0xFF &&
            static_cast<unsigned char>(buf[i - 1]) == 0xD9)
            return i;
    }
    return 0;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

/// The open scanner: freed on every way out.
class Scanner {
public:
    Scanner(const Options& o, const fs::path& laser_file) {
        char flag[5] = {};
        const int rc = opencam(o.vid, o.pid, flag, const_cast<char*>(laser_file.c_str()));
        if (rc == -1)
            throw JobError(kNoScanner, "no scanner " + hex(o.vid) + ":" + hex(o.pid) + " on the USB bus");
        if (rc == -51)
            throw JobError(kOpenFailed, "the scanner offers no 1536x1152 MJPEG stream (error -51)");
        if (rc == -5)
            throw JobError(kOpenFailed, "the scanner has no streaming endpoint (error -5)");
        if (rc == -11)
            throw JobError(kOpenFailed,
                           "cannot open the scanner: too many streams stuck in libuvc, restart the program (error -11)");
        if (rc != 0)
            throw JobError(kOpenFailed, "cannot open the scanner (error " + std::to_string(rc) + ")");
        std::memcpy(flag_, flag, sizeof flag);
    }
    ~Scanner() { freedevice(); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    std::string flag_hex() const {
        std::string s;
        char b[4];
        for (unsigned char c : flag_) {
            std::snprintf(b, sizeof b, "%02x", c);
            s += b;
        }
        return s;
    }

    /// Waits for the first preview frame; returns its JPEG bytes.
    std::vector<char> first_frame(std::chrono::seconds limit) {
        std::vector<char> buf(2 << 20);
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const int rc = getframe(buf.data(), buf.size());
            if (rc == 0) {
                buf.resize(jpeg_length(buf));
                if (!buf.empty())
                    return buf;
                buf.resize(2 << 20);
            } else if (rc == -3) {
                buf.resize(buf.size() * 2);
                continue;
            } else if (!getUSBConnectStatus()) {
                throw JobError(kNoFrame, "scanner unplugged while waiting for the first preview frame");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw JobError(kNoFrame, "no preview frame within " + std::to_string(limit.count()) + " s");
    }

    /// Takes a photo and waits for its pair of original and laser image.
    /// A still the stream lost (libuvc hands its callback only the newest
    /// frame, so a host slowed down by load can miss one) is photographed
    /// again every few seconds until `limit` has passed; a pair that comes
    /// late from an earlier photo is as good as any.
    std::pair<std::vector<char>, std::vector<char>> capture_pair(std::chrono::seconds limit) {
        constexpr auto kRetake = std::chrono::seconds(3);
        const auto deadline = Clock::now() + limit;
        auto retake = Clock::now();
        int polls = 0;
        while (Clock::now() < deadline) {
            if (Clock::now() >= retake) {
                capture();
                retake = Clock::now() + kRetake;
            }
            unsigned long src = 0, laser = 0;
            getstillsize(src, laser);
            if (src != 0 && laser != 0) {
                std::vector<char> original(src), laser_image(laser);
                getstilldata(original.data(), laser_image.data());
                return {std::move(original), std::move(laser_image)};
            }
            if (++polls % 20 == 0 && !getUSBConnectStatus())
                throw JobError(kNoPair, "scanner unplugged while waiting for the still pair");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw JobError(kNoPair, "no still pair within " + std::to_string(limit.count()) + " s of the capture");
    }

private:
    static std::string hex(int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%04x", v & 0xffff);
        return b;
    }
    unsigned char flag_[5] = {};
};

/// Runs `argv` and waits for it; returns its exit status, or -1.
int run_program(const std::vector<std::string>& args, const fs::path& output_log) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Recognises `image` with ocrtool into `result` in export format `format`.
/// ocrtool reports recognition failures on its standard output and still
/// exits with 0, so success is judged by the result file it leaves.
void recognise(const Options& o, const fs::path& image, int format, const fs::path& result,
               const fs::path& tool_log) {
    const fs::path part = result.parent_path() / (".part-" + result.filename().string());
    std::error_code ec;
    fs::remove(part, ec);
    const int status = run_program({o.ocrtool, o.languages, std::to_string(format), image.string(), part.string()},
                                   tool_log);
    if (status != 0 || !fs::exists(part) || fs::file_size(part) == 0) {
        fs::remove(part, ec);
        throw JobError(kOcrFailed, "ocrtool failed on " + image.string() + " (format " + std::to_string(format) +
                                       "; see " + tool_log.string() + ")");
    }
    fs::rename(part, result);
}

/// Uploads one file in the background and waits for the completion callback.
class Upload {
public:
    int run(const fs::path& file, const std::string& url) {
        void* h = ZEB_Http_Create(file.c_str(), url.c_str(), nullptr, "file", file.filename().c_str(),
                                  &Upload::done, this);
        if (!h)
            throw JobError(kUploadFailed, "cannot start the upload of " + file.string());
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return finished_; });
        }
        ZEB_Http_Delete(h);
        return status_;
    }
    const std::string& message() const { return message_; }

private:
    static void done(void*, int status, const char* message, void* self) {
        auto* up = static_cast<Upload*>(self);
        std::lock_guard lock(up->mutex_);
        up->status_ = status;
        up->message_ = message ? message : "";
        up->finished_ = true;
        up->cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
    int status_ = -1;
    std::string message_;
};

/// Output files of one run.
struct Outputs {
    explicit Outputs(const fs::path& dir)
        : preview(dir / "preview.jpg"), original(dir / "original.jpg"), laser(dir / "laser.jpg"),
          text(dir / "page.txt"), pdf(dir / "page.pdf"), log(dir / "scan.log"), ocr_log(dir / "ocrtool.log"),
          laser_file(dir / "laser.data") {}
    fs::path preview, original, laser, text, pdf, log, ocr_log, laser_file;
};

int run(const Options& o) {
    std::error_code ec;
    fs::create_directories(o.out, ec);
    if (ec)
        throw JobError(kIoFailed, "cannot create " + o.out.string() + ": " + ec.message());
    const Outputs out(o.out);
    // Results of an earlier run in the same folder must not pass for this one's.
    for (const auto* p : {&out.preview, &out.original, &out.laser, &out.text, &out.pdf})
        fs::remove(*p, ec);
    StepLog log(out.log);
    const auto limit = std::chrono::seconds(o.timeout_s);
    char line[256];

    auto t = Clock::now();
    std::optional<Scanner> scanner;
    scanner.emplace(o, out.laser_file);
    std::snprintf(line, sizeof line, "open: scanner %04x:%04x open, device flag %s (%.0f ms)", o.vid, o.pid,
                  scanner->flag_hex().c_str(), ms_since(t));
    log.step(line);

    t = Clock::now();
    const auto frame = scanner->first_frame(limit);
    write_whole_file(out.preview, frame.data(), frame.size());
    std::snprintf(line, sizeof line, "preview: %zu bytes saved to %s (%.0f ms)", frame.size(), out.preview.c_str(),
                  ms_since(t));
    log.step(line);

    t = Clock::now();
    const auto [original, laser] = scanner->capture_pair(limit);
    write_whole_file(out.original, original.data(), original.size());
    write_whole_file(out.laser, laser.data(), laser.size());
    std::snprintf(line, sizeof line, "capture: original %zu bytes, laser image %zu bytes (%.0f ms)", original.size(),
                  laser.size(), ms_since(t));
    log.step(line);
    scanner.reset();

    t = Clock::now();
    recognise(o, out.original, 6, out.text, out.ocr_log);
    recognise(o, out.original, 4, out.pdf, out.ocr_log);
    std::snprintf(line, sizeof line, "ocr: text and searchable PDF written (%.0f ms)", ms_since(t));
    log.step(line);

    if (!o.upload_url.empty()) {
        t = Clock::now();
        Upload up;
        const int status = up.run(out.pdf, o.upload_url);
        if (status != 0) {
            std::snprintf(line, sizeof line, "upload: failed with status %d", status);
            log.step(line);
            throw JobError(kUploadFailed, "upload of " + out.pdf.string() + " failed with status " +
                                              std::to_string(status) +
                                              (up.message().empty() ? "" : ": " + up.message()));
        }
        std::snprintf(line, sizeof line, "upload: %s accepted the PDF (%.0f ms)", o.upload_url.c_str(), ms_since(t));
        log.step(line);
    }

    std::printf("\nFiles:\n");
    for (const auto* p : {&out.preview, &out.original, &out.laser, &out.text, &out.pdf, &out.log})
        std::printf("  %s\n", p->c_str());
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse_options(argc, argv));
    } catch (const JobError& e) {
        std::fprintf(stderr, "scan-to-text: %s\n", e.what());
        if (e.status == kUsage)
            usage(stderr);
        return e.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan-to-text: %s\n", e.what());
        return kIoFailed;
    }
}
