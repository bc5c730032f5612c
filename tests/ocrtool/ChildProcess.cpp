// ChildProcess: fork/exec with captured output, temporary directories.

#include "ChildProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ocrtool_test {

namespace {

std::string readFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

// Merges through a map, so each name appears once and the result is sorted by name. Entries are
// split at their first '=', which lets values contain more of them; entries without one are
// dropped.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& env)
{
	std::map<std::string, std::string> merged;
	for (char** entry = environ; *entry; ++entry) {
		std::string text(*entry);
		const size_t equals = text.find('=');
		if (equals != std::string::npos)
			merged[text.substr(0, equals)] = text.substr(equals + 1);
	}
	for (const auto& [name, value] : env) {
		if (value == unsetVariable)
			merged.erase(name);
		else
			merged[name] = value;
	}
	std::vector<std::string> result;
	for (const auto& [name, value] : merged)
		result.push_back(name + "=" + value);
	return result;
}

// The pointers borrow the strings' buffers, so the vector must outlive the result and stay
// unchanged while it is in use.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
	std::vector<char*> result;
	for (std::string& s : strings)
		result.push_back(s.data());
	result.push_back(nullptr);
	return result;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
			 const std::map<std::string, std::string>& env,
			 const std::string& workDir)
{
	// Output goes to files rather than pipes, so the child can write any amount while the parent
	// just waits. The folder vanishes on return, which is why both files are read into the result
	// first.
	TempDir capture;
	const std::string outPath = capture / "stdout";
	const std::string errPath = capture / "stderr";

	// Argument and environment arrays are built before the fork, leaving the child only system
	// calls on ready data.
	std::vector<std::string> args = argv;
	std::vector<std::string> envStrings = childEnvironment(env);
	std::vector<char*> argp = pointers(args);
	std::vector<char*> envp = pointers(envStrings);

	const pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int in = open("/dev/null", O_RDONLY);
		// Status 126 means the setup failed and 127 that the exec did. _exit skips the exit
		// handlers and stream buffers copied from the parent.
		if (out < 0 || err < 0 || in < 0)
			_exit(126);
		dup2(in, STDIN_FILENO);
		dup2(out, STDOUT_FILENO);
		dup2(err, STDERR_FILENO);
		if (!workDir.empty() && chdir(workDir.c_str()) != 0)
			_exit(126);
		// execve does not search PATH, and it runs after chdir, so a relative argv[0] is resolved
		// against workDir.
		execve(argp[0], argp.data(), envp.data());
		_exit(127);
	}

	int status = 0;
	// A signal handled by the parent can interrupt the wait, which is then repeated.
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	ProcessResult result;
	if (WIFEXITED(status))
		result.exitStatus = WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		result.signal = WTERMSIG(status);
	result.out = readFile(outPath);
	result.err = readFile(errPath);
	return result;
}

std::vector<std::string> splitLines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	// "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", because start then equals the size;
	// empty text gives no lines.
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return lines;
}

TempDir::TempDir()
{
	std::string pattern = (std::filesystem::temp_directory_path() / "ocrtool-test-XXXXXX").string();
	if (!mkdtemp(pattern.data()))
		throw std::runtime_error("mkdtemp failed");
	path_ = pattern;
}

TempDir::~TempDir()
{
	std::error_code ignored;
	std::filesystem::remove_all(path_, ignored);
}

bool runQuietly(const std::vector<std::string>& argv)
{
	const ProcessResult result = runProcess(argv);
	return result.exitStatus == 0;
}

} // namespace ocrtool_test
