// ocrtool ended by a signal while it saves its result, and the temporary
// files that ended runs left behind: neither may stay beside the result.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

using namespace ocrtool_test;
namespace fs = std::filesystem;

namespace {

const std::string ocrtoolPath = OCRTOOL_PATH;

/// A page of a few lines of text at 300 dpi.
void renderPage(const std::string& path)
{
	ASSERT_TRUE(runQuietly({ CONVERT_PATH, "-units", "PixelsPerInch", "-density", "300", "-size", "1700x600",
				 "xc:white", "-font", FONT_PATH, "-pointsize", "14", "-fill", "black", "-annotate",
				 "+60+130", "The quick brown fox jumps over the lazy dog", "-annotate", "+60+330",
				 "Pack my box with five dozen liquor jugs", path }));
}

/// The engine's temporary files in @p dir: hidden names ending in ".part".
std::vector<std::string> temporaries(const std::string& dir)
{
	std::vector<std::string> found;
	for (const auto& entry : fs::directory_iterator(dir)) {
		const std::string name = entry.path().filename().string();
		if (name.size() > 5 && name[0] == '.' && name.ends_with(".part"))
			found.push_back(name);
	}
	return found;
}

/// Runs ocrtool and sends it @p signal as soon as it says it saves; returns
/// the wait status.
int runAndSignalWhileSaving(const std::vector<std::string>& args, const std::string& dir, int signal)
{
	int out[2];
	if (pipe(out) != 0)
		return -1;
	const pid_t child = fork();
	if (child == 0) {
		dup2(out[1], STDOUT_FILENO);
		close(out[0]);
		close(out[1]);
		// As a shell starts it, whatever the test run ignores or holds back.
		for (int s : { SIGTERM, SIGINT, SIGHUP })
			std::signal(s, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		if (chdir(dir.c_str()) != 0)
			_exit(127);
		setenv("LC_ALL", "C.UTF-8", 1);
		setenv("FRENGINE_CACHE_MB", "0", 1);
		std::vector<char*> argv = { const_cast<char*>(ocrtoolPath.c_str()) };
		for (const auto& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(out[1]);
	std::string seen;
	bool signalled = false;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
	while (std::chrono::steady_clock::now() < deadline) {
		pollfd p { out[0], POLLIN, 0 };
		if (poll(&p, 1, 1000) <= 0)
			continue;
		char buffer[256];
		const ssize_t got = read(out[0], buffer, sizeof buffer);
		if (got <= 0)
			break;
		seen.append(buffer, static_cast<std::size_t>(got));
		if (!signalled && seen.find("Saving results...") != std::string::npos) {
			kill(child, signal);
			signalled = true;
		}
	}
	close(out[0]);
	int status = 0;
	waitpid(child, &status, 0);
	EXPECT_TRUE(signalled) << seen;
	return status;
}

TEST(InterruptedSave, SignalsWhileSavingLeaveNoTemporaryFile)
{
	TempDir dir;
	renderPage(dir / "page.png");
	// XPS and PDF take the longest to write.
	const struct {
		int signal;
		const char* format;
		const char* result;
	} cases[] = {
		{ SIGTERM, "15", "out.xps" }, { SIGINT, "4", "out.pdf" }, { SIGHUP, "15", "out.xps" },
		{ SIGTERM, "4", "out.pdf" },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + c.result);
		fs::remove(dir / c.result);
		const int status = runAndSignalWhileSaving({ "English", c.format, dir / "page.png", c.result }, dir.path(),
							   c.signal);
		// The signal ends the program, once the save is over.
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
		EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
		// The result is whole or absent: the signal came after the save or before it.
		if (fs::exists(dir / c.result)) {
			EXPECT_GT(fs::file_size(dir / c.result), 1000u);
		}
	}
}

/// Sets the modification time of @p path @p seconds into the past.
void age(const std::string& path, long seconds)
{
	const timespec then { std::time(nullptr) - seconds, 0 };
	const timespec times[2] = { then, then };
	ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(InterruptedSave, StaleTemporaryFilesBesideAResultAreRemoved)
{
	TempDir dir;
	renderPage(dir / "page.png");
	const std::string stale = ".out.txt.0123456789ab.part";  // an ended run's, two hours ago
	const std::string staleOther = ".notes.pdf.fedcba987654.part";
	const std::string fresh = ".out.txt.00000000abcd.part";  // a run that is saving right now
	const std::string foreign = ".out.txt.part";              // not of the engine's naming
	const std::string uppercase = ".out.txt.0123456789AB.part";
	for (const auto& name : { stale, staleOther, fresh, foreign, uppercase })
		std::ofstream(dir / name) << "partial";
	for (const auto& name : { stale, staleOther, foreign, uppercase })
		age(dir / name, 2 * 3600);
	fs::create_directory(dir / ".folder.txt.aaaaaaaaaaaa.part");
	age(dir / ".folder.txt.aaaaaaaaaaaa.part", 2 * 3600);

	const ProcessResult r = runProcess({ ocrtoolPath, "English", "6", dir / "page.png", dir / "out.txt" },
					   { { "LC_ALL", "C.UTF-8" }, { "FRENGINE_CACHE_MB", "0" } });
	ASSERT_EQ(r.exitStatus, 0) << r.out;
	ASSERT_TRUE(fs::exists(dir / "out.txt")) << r.out;
	EXPECT_FALSE(fs::exists(dir / stale));
	EXPECT_FALSE(fs::exists(dir / staleOther));
	EXPECT_TRUE(fs::exists(dir / fresh));
	EXPECT_TRUE(fs::exists(dir / foreign));
	EXPECT_TRUE(fs::exists(dir / uppercase));
	EXPECT_TRUE(fs::is_directory(dir / ".folder.txt.aaaaaaaaaaaa.part"));
}

} // namespace
