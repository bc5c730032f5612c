/*
 * Runs an external program over page images on a pool of worker threads and puts its results into
 * the page's files. Jobs wait in a deque guarded by one mutex; a worker takes the oldest, marks
 * the page as working, makes the text and then the PDF, and records done or error. Each job
 * carries the generation of the image it was queued for, and results move to their final names
 * only while the page still has that generation. The callback given to the constructor runs on the
 * workers, so it must stand calls from several threads at once.
 */
#include "recognizer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace station {

namespace fs = std::filesystem;

// One core gives 1, eight give 7. A count of 0, which the standard library reports when it cannot
// tell, also gives 1 instead of wrapping below zero.
unsigned default_workers(unsigned cores) { return cores > 1 ? cores - 1 : 1; }

namespace {

/// Runs `args` with standard output and error into a pipe; returns the exit
/// status (-1 when it could not run or died) and what it printed.
std::pair<int, std::string> run_capturing(const std::vector<std::string>& args) {
    int p[2];
    // Close-on-exec keeps both ends out of programs that other workers start at the same moment; a
    // stray copy of the write end would delay the end of file below. The copies made by dup2 lack
    // the flag, so this child keeps its output.
    if (pipe2(p, O_CLOEXEC) != 0) return {-1, "cannot make a pipe"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, p[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The station's own write end has to go before reading, or read() would never report the end
    // of the output.
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return {-1, "cannot run " + args[0] + ": " + std::strerror(rc)};
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(p[0], buf, sizeof buf);
        if (n > 0) {
            // Past 1 MiB the output is still read but thrown away, since a child facing a full
            // pipe would block forever.
            if (out.size() < (1u << 20)) out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

/// ocrtool's description of what failed: the last line that is neither an
/// echoed argument nor a progress line.
std::string ocrtool_message(const std::string& out, const std::vector<std::string>& args) {
    std::istringstream in(out);
    std::string line, last;
    std::size_t n = 0;
    while (std::getline(in, line)) {
        if (++n <= 3) continue;  // the echoed arguments
        if (line.empty() || line.ends_with("...")) continue;
        last = line;
    }
    return last.empty() ? "ocrtool failed (" + args[0] + ")" : last;
}

}  // namespace

std::optional<std::string> run_ocrtool(const std::string& ocrtool, const std::string& languages, int format,
                                       const fs::path& image, const fs::path& result) {
    // A result "text.3" is first written as ".text.3.part" in the same folder, so the rename stays
    // within one directory and readers never see a half-written file.
    const fs::path part = result.parent_path() / ("." + result.filename().string() + ".part");
    std::error_code ec;
    // A leftover from an interrupted run would otherwise pass for this run's result.
    fs::remove(part, ec);
    const std::vector<std::string> args{ocrtool, languages, std::to_string(format), image.string(), part.string()};
    const auto [status, out] = run_capturing(args);
    if (status != 0 || !fs::exists(part) || fs::file_size(part, ec) == 0) {
        fs::remove(part, ec);
        if (status == -1 && out.starts_with("cannot run")) return out;
        return ocrtool_message(out, args);
    }
    fs::rename(part, result, ec);
    if (ec) return "cannot store the result: " + ec.message();
    return std::nullopt;
}

Recognizer::Recognizer(std::string ocrtool, unsigned workers, Changed changed)
    : ocrtool_(std::move(ocrtool)), changed_(std::move(changed)) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) threads_.emplace_back([this] { work(); });
}

// Jobs still queued are dropped, but a job already running is waited for, including the programs
// it starts.
Recognizer::~Recognizer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void Recognizer::enqueue(std::shared_ptr<Document> doc, const Page& page, std::string languages) {
    {
        std::lock_guard lock(mutex_);
        // An older image of the same page need not be recognised any more.
        std::erase_if(jobs_, [&](const Job& j) { return j.doc == doc && j.id == page.id; });
        // The removal above compares against doc, so it must come before doc is moved from.
        jobs_.push_back({std::move(doc), page.id, page.generation, std::move(languages)});
    }
    cv_.notify_one();
}

void Recognizer::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so enqueue() and the other workers need not wait for a
        // recognition.
        run(job);
    }
}

void Recognizer::run(const Job& job) {
    Document& doc = *job.doc;
    if (!doc.set_status(job.id, job.generation, PageStatus::working)) return;
    changed_(job.doc, job.id);
    const fs::path image = doc.file(job.id, PageFile::original);
    // Results go to names of this image's own, so that a newer image of the
    // page (retake, rotation) is never paired with an older result.
    const std::string tag = "." + std::to_string(job.generation);
    const fs::path text = doc.file(job.id, PageFile::text), pdf = doc.file(job.id, PageFile::pdf);
    const fs::path text_tmp = text.string() + tag, pdf_tmp = pdf.string() + tag;
    std::error_code ec;
    // The text is shown as soon as it is there; the PDF follows.
    std::optional<std::string> error = run_ocrtool(ocrtool_, job.languages, 6, image, text_tmp);
    if (!error) {
        // The page may have been removed or given a new image during the run; then the text keeps
        // its tagged name and is deleted below.
        if (const auto current = doc.page(job.id); current && current->generation == job.generation) {
            fs::rename(text_tmp, text, ec);
            if (ec) error = "cannot store the result: " + ec.message();
            else changed_(job.doc, job.id);
        }
    }
    if (!error) error = run_ocrtool(ocrtool_, job.languages, 4, image, pdf_tmp);
    if (const auto current = doc.page(job.id); current && current->generation == job.generation && !error) {
        fs::rename(pdf_tmp, pdf, ec);
        if (ec) error = "cannot store the result: " + ec.message();
    }
    fs::remove(text_tmp, ec);
    fs::remove(pdf_tmp, ec);
    // A failed PDF marks the page as error even when its text is already in place.
    if (doc.set_status(job.id, job.generation, error ? PageStatus::error : PageStatus::done, error.value_or("")))
        changed_(job.doc, job.id);
}

}  // namespace station
