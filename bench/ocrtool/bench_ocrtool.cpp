// Measures ocrtool against the tesseract command line on the same page and
// prints the ratios next to their goals:
//
//   - one page, plain text in English: wall time <= 1.05x, peak memory of
//     one recogniser (FRENGINE_THREADS=1) <= 1.2x (the pool's is reported),
//     character error rate no worse than tesseract's;
//   - character error rate: clean 300 dpi page <= 1 %, camera-like <= 3 %;
//   - eight ocrtool runs at once: total wall time <= 1.2x the sum of single
//     runs divided by the core count, on all cores and on two;
//   - a scan's text and PDF (two runs on one camera-like JPEG, as a host
//     asks for them) on four pinned cores: <= 1.15x one run; the clean PNG
//     page is reported beside it.
//
// The reference is tesseract on one thread (OMP_THREAD_LIMIT=1); tesseract
// with its own OpenMP threads is reported beside it. "All cores" are the
// cores the benchmark may run on (taskset), never more. ocrtool's runs keep
// no layouts (FRENGINE_CACHE_MB=0) except in the scan measurement, which
// starts each time from an empty cache.
//
//   bench_ocrtool [--repeat N] [--keep DIR]

#include "bench_report.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string ocrtoolPath = OCRTOOL_PATH;
const std::string tesseractPath = TESSERACT_PATH;
const std::string convertPath = CONVERT_PATH;
const std::string fontPath = FONT_PATH;

const std::vector<std::string> pageLines = {
	"Scanning with a document camera turns a printed page into text.",
	"The quick brown fox jumps over the lazy dog near the river bank.",
	"Invoice 2026-118: 14 boxes of paper, 3 toner cartridges, 1 stapler.",
	"Please return the signed form before Friday, 18 December 2026.",
	"Our office opens at 8:30 and closes at 17:00 on working days.",
	"Questions about the order go to the sales team at extension 4471.",
	"Each sheet is read in one pass; the result is saved as plain text.",
	"A clear, evenly lit page gives the best recognition results.",
};

struct Run {
	double seconds = 0;
	long peakKiB = 0;
	bool ok = false;
};

using Clock = std::chrono::steady_clock;

/// Environment settings of the runs to come: NAME=VALUE.
std::vector<std::string> settings;

/// Starts @p argv in @p dir with output to /dev/null, pinned to @p cpus when
/// it is not empty.
pid_t start(const std::vector<std::string>& argv, const std::string& dir, const cpu_set_t* cpus)
{
	std::vector<std::string> args = argv;
	std::vector<char*> argp;
	for (std::string& a : args)
		argp.push_back(a.data());
	argp.push_back(nullptr);

	std::fflush(stdout);
	const pid_t pid = fork();
	if (pid == 0) {
		for (const std::string& setting : settings) {
			const size_t eq = setting.find('=');
			setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
		}
		if (cpus)
			sched_setaffinity(0, sizeof(*cpus), cpus);
		const int devNull = open("/dev/null", O_WRONLY);
		if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0 || dup2(devNull, STDERR_FILENO) < 0 ||
		    chdir(dir.c_str()) != 0)
			_exit(126);
		execv(argp[0], argp.data());
		_exit(127);
	}
	return pid;
}

Run finish(pid_t pid, Clock::time_point began)
{
	int status = 0;
	rusage usage{};
	Run run;
	if (wait4(pid, &status, 0, &usage) == pid) {
		run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
		run.peakKiB = usage.ru_maxrss;
	}
	run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
	return run;
}

Run runOnce(const std::vector<std::string>& argv, const std::string& dir, const cpu_set_t* cpus)
{
	const auto began = Clock::now();
	return finish(start(argv, dir, cpus), began);
}

/// Wall time of @p count copies of @p argv started together.
double runTogether(const std::vector<std::string>& argv, const std::string& dir, int count,
		   const cpu_set_t* cpus, bool& allOk)
{
	const auto began = Clock::now();
	std::vector<pid_t> pids;
	for (int i = 0; i < count; ++i) {
		std::vector<std::string> a = argv;
		a.back() += '.';
		a.back() += std::to_string(i);
		pids.push_back(start(a, dir, cpus));
	}
	allOk = true;
	for (pid_t pid : pids)
		allOk = finish(pid, began).ok && allOk;
	return std::chrono::duration<double>(Clock::now() - began).count();
}

bool render(const std::vector<std::string>& argv)
{
	return runOnce(argv, ".", nullptr).ok;
}

std::string readFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

/// Words of @p text joined by single spaces.
std::string normalise(const std::string& text)
{
	std::istringstream in(text);
	std::string word, result;
	while (in >> word)
		result += (result.empty() ? "" : " ") + word;
	return result;
}

/// Character error rate: edit distance over the reference's length, both
/// texts normalised to single spaces.
double characterErrorRate(const std::string& reference, const std::string& recognised)
{
	const std::string a = normalise(reference), b = normalise(recognised);
	std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
	for (size_t j = 0; j <= b.size(); ++j)
		previous[j] = j;
	for (size_t i = 1; i <= a.size(); ++i) {
		current[0] = i;
		for (size_t j = 1; j <= b.size(); ++j)
			current[j] = std::min({ previous[j] + 1, current[j - 1] + 1,
						previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1) });
		std::swap(previous, current);
	}
	return a.empty() ? 0.0 : static_cast<double>(previous[b.size()]) / a.size();
}

double median(const std::vector<double>& values)
{
	return bench::SpreadOf(values).median;
}

/// Every goal's verdict; a missed one makes the benchmark's exit status 1.
bench::Goals goals;

struct Comparison {
	double ocrtoolSeconds, tesseractSeconds, tesseractThreadsSeconds;
	long ocrtoolKiB, tesseractKiB, ocrtoolPoolKiB;
	double ocrtoolOneSeconds;  // one recogniser
};

/// Runs @p argv with @p setting added to the settings.
Run runWith(const std::string& setting, const std::vector<std::string>& argv, const std::string& dir,
	    const cpu_set_t* cpus)
{
	const std::vector<std::string> saved = settings;
	settings.push_back(setting);
	const Run run = runOnce(argv, dir, cpus);
	settings = saved;
	return run;
}

/// Alternates runs of ocrtool, tesseract on one thread and tesseract with its
/// own threads on @p page, @p repeat times each.
Comparison compare(const std::string& dir, const std::string& page, int repeat, const cpu_set_t* cpus)
{
	std::vector<double> o, t, tt, o1;
	long oKiB = 0, tKiB = 0, poolKiB = 0;
	for (int i = 0; i < repeat; ++i) {
		const Run a = runOnce({ ocrtoolPath, "English", "6", page, "out.txt" }, dir, cpus);
		// Memory is compared for one recogniser: each further one of the
		// engine's pool holds its own language data (reported beside it).
		const Run one = runWith("FRENGINE_THREADS=1", { ocrtoolPath, "English", "6", page, "out.txt" }, dir, cpus);
		const Run b = runWith("OMP_THREAD_LIMIT=1", { tesseractPath, page, "out", "-l", "eng" }, dir, cpus);
		const Run c = runOnce({ tesseractPath, page, "out", "-l", "eng" }, dir, cpus);
		if (!a.ok || !b.ok || !c.ok || !one.ok) {
			std::fprintf(stderr, "a run failed (ocrtool %d, tesseract %d and %d)\n", a.ok, b.ok, c.ok);
			std::exit(1);
		}
		o.push_back(a.seconds);
		o1.push_back(one.seconds);
		t.push_back(b.seconds);
		tt.push_back(c.seconds);
		oKiB = std::max(oKiB, one.peakKiB);
		poolKiB = std::max(poolKiB, a.peakKiB);
		tKiB = std::max(tKiB, b.peakKiB);
	}
	std::printf("  ocrtool %s s, one recogniser %s s, tesseract one thread %s s, its threads %s s\n",
		    bench::Show(bench::SpreadOf(o)).c_str(), bench::Show(bench::SpreadOf(o1)).c_str(),
		    bench::Show(bench::SpreadOf(t)).c_str(), bench::Show(bench::SpreadOf(tt)).c_str());
	return { median(o), median(t), median(tt), oKiB, tKiB, poolKiB, median(o1) };
}

/// A scan's text and then its PDF, as a host asks for them, against the text
/// alone; each time from an empty cache of layouts. Returns the ratio of the
/// medians.
double scanAgainstOneRun(const std::string& dir, const std::string& page, int repeat, const cpu_set_t* cpus)
{
	const std::vector<std::string> saved = settings;
	std::vector<double> one, both;
	for (int i = 0; i < repeat; ++i) {
		for (int scan = 0; scan < 2; ++scan) {
			const std::string cache = dir + "/scan-cache";
			std::filesystem::remove_all(cache);
			settings = { "XDG_CACHE_HOME=" + cache };
			const Run text = runOnce({ ocrtoolPath, "English", "6", page, "scan.txt" }, dir, cpus);
			double seconds = text.seconds;
			bool ok = text.ok;
			if (scan == 1) {
				const Run pdf = runOnce({ ocrtoolPath, "English", "4", page, "scan.pdf" }, dir, cpus);
				seconds += pdf.seconds;
				ok = ok && pdf.ok;
			}
			if (!ok) {
				std::fprintf(stderr, "a scan run failed\n");
				std::exit(1);
			}
			(scan == 0 ? one : both).push_back(seconds);
		}
	}
	settings = saved;
	std::printf("  text alone %s s, text and PDF %s s\n", bench::Show(bench::SpreadOf(one)).c_str(),
		    bench::Show(bench::SpreadOf(both)).c_str());
	return median(both) / median(one);
}

void verdict(const char* what, double value, double goal, const char* unit = "x")
{
	std::printf("  %-44s %8.3f%s  (goal <= %.3f%s)\n", what, value, unit, goal, unit);
	goals.AtMost(what, value, goal);
}

void concurrency(const std::string& dir, const std::string& page, const cpu_set_t* cpus, int cores,
		 double single)
{
	bool ok = false;
	const double together = runTogether({ ocrtoolPath, "English", "6", page, "par.txt" }, dir, 8, cpus, ok);
	if (!ok) {
		std::fprintf(stderr, "a concurrent run failed\n");
		std::exit(1);
	}
	const double ideal = 8 * single / cores;
	std::printf("  eight at once on %d cores: %.3f s, single (one recogniser) %.3f s, 8 x single / cores %.3f s\n", cores,
		    together, single, ideal);
	verdict("eight at once / (8 x single / cores)", together / ideal, 1.2);
	if (cores > 8) {
		// Eight runs cannot use more than eight cores.
		verdict("eight at once / single (cores beyond 8 idle)", together / single, 1.2);
	}
}

} // namespace

int main(int argc, char** argv)
{
	int repeat = 5;
	std::string keep;
	for (int i = 1; i < argc; ++i) {
		if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
			repeat = std::max(1, std::atoi(argv[++i]));
		else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
			keep = argv[++i];
	}

	std::string pattern = (std::filesystem::temp_directory_path() / "bench-ocrtool-XXXXXX").string();
	const std::string dir = keep.empty() ? std::string(mkdtemp(pattern.data())) : keep;
	std::filesystem::create_directories(dir);

	std::string text;
	for (const std::string& line : pageLines)
		text += line + "\n";

	const std::string clean = dir + "/page.png";
	const std::string camera = dir + "/camera.jpg";
	if (!render({ convertPath, "-units", "PixelsPerInch", "-density", "300", "-size", "2480x1100",
		      "xc:white", "-font", fontPath, "-pointsize", "12", "-fill", "black",
		      "-interline-spacing", "18", "-annotate", "+150+200", text, clean }) ||
	    !render({ convertPath, clean, "-background", "white", "-rotate", "1.7",
		      "-blur", "0x1.2", "(", "-size", "1180x2600", "gradient:white-gray60", "-rotate", "90",
		      ")", "-gravity", "center", "-compose", "multiply", "-composite",
		      "-attenuate", "0.4", "+noise", "Gaussian", "-resize", "50%",
		      "-units", "PixelsPerInch", "-density", "150", "-quality", "70", camera })) {
		std::fprintf(stderr, "could not render the pages\n");
		return 1;
	}

	cpu_set_t all;
	sched_getaffinity(0, sizeof(all), &all);
	const int cores = CPU_COUNT(&all);
	cpu_set_t two;
	CPU_ZERO(&two);
	for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu)
		if (CPU_ISSET(cpu, &all)) {
			CPU_SET(cpu, &two);
			++picked;
		}

	// Every ocrtool run recognises; its engines' claims on cores are the
	// benchmark's own.
	settings = { "FRENGINE_CACHE_MB=0", "XDG_CACHE_HOME=" + dir + "/cache" };

	std::printf("ocrtool versus tesseract, median of %d runs each, %d cores\n", repeat, cores);
	const Comparison c = compare(dir, clean, repeat, nullptr);
	std::printf("  ocrtool %.3f s, %ld KiB; tesseract on one thread %.3f s, %ld KiB; tesseract with its threads %.3f s\n",
		    c.ocrtoolSeconds, c.ocrtoolKiB, c.tesseractSeconds, c.tesseractKiB, c.tesseractThreadsSeconds);
	verdict("wall time ocrtool / tesseract (one thread)", c.ocrtoolSeconds / c.tesseractSeconds, 1.05);
	std::printf("  %-44s %8.3fx  (reported, no goal)\n", "wall time ocrtool / tesseract (its threads)",
		    c.ocrtoolSeconds / c.tesseractThreadsSeconds);
	verdict("peak memory ocrtool (one recogniser) / tesseract", double(c.ocrtoolKiB) / c.tesseractKiB, 1.2);
	std::printf("  %-44s %8.3fx  (reported, no goal)\n", "peak memory ocrtool (its pool) / tesseract",
		    double(c.ocrtoolPoolKiB) / c.tesseractKiB);

	std::printf("character error rates\n");
	for (const std::string& page : { clean, camera }) {
		const bool isClean = page == clean;
		runOnce({ ocrtoolPath, "English", "6", page, "ours.txt" }, dir, nullptr);
		runWith("OMP_THREAD_LIMIT=1", { tesseractPath, page, "theirs", "-l", "eng" }, dir, nullptr);
		const double ours = characterErrorRate(text, readFile(dir + "/ours.txt"));
		const double theirs = characterErrorRate(text, readFile(dir + "/theirs.txt"));
		std::printf("  %s page: ocrtool %.2f %%, tesseract %.2f %%  %s\n",
			    isClean ? "clean 300 dpi" : "camera-like 150 dpi", 100 * ours, 100 * theirs,
			    ours <= theirs ? "no worse" : "WORSE");
		verdict(isClean ? "ocrtool CER, clean page" : "ocrtool CER, camera-like page", 100 * ours,
			isClean ? 1.0 : 3.0, " %");
	}

	std::printf("concurrent runs\n");
	// Eight runs share the cores: the bound is eight runs of one recogniser
	// each, one after the other, spread over the cores.
	concurrency(dir, clean, nullptr, cores, c.ocrtoolOneSeconds);
	if (cores > 2) {
		const Comparison pinned = compare(dir, clean, std::max(1, repeat / 2), &two);
		concurrency(dir, clean, &two, 2, pinned.ocrtoolOneSeconds);
	}

	if (cores >= 4) {
		cpu_set_t four;
		CPU_ZERO(&four);
		std::string named;
		for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 4; ++cpu)
			if (CPU_ISSET(cpu, &all)) {
				CPU_SET(cpu, &four);
				named += picked++ ? "," : "";
				named += std::to_string(cpu);
			}
		// A scan is the camera's JPEG; the clean PNG page (the PDF has to
		// encode its picture) is reported beside it.
		std::printf("a scan's text and PDF on 4 pinned cores (CPUs %s), camera-like JPEG page\n", named.c_str());
		verdict("text and PDF / text alone", scanAgainstOneRun(dir, camera, repeat, &four), 1.15);
		std::printf("the same for the clean PNG page\n");
		std::printf("  %-44s %8.3fx  (reported, no goal)\n", "text and PDF / text alone",
			    scanAgainstOneRun(dir, clean, repeat, &four));
	}

	if (keep.empty())
		std::filesystem::remove_all(dir);
	return goals.ExitStatus();
}
