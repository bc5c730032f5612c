// Runs a program as a child process with its output captured.

#pragma once

#include <map>
#include <string>
#include <vector>

namespace ocrtool_test {

/// What a finished child left behind.
struct ProcessResult {
	int exitStatus = -1;      ///< exit status, or -1 when it did not exit normally
	int signal = 0;           ///< the signal that ended it, or 0
	std::string out;          ///< everything it wrote to standard output
	std::string err;          ///< everything it wrote to standard error
};

/// Runs @p argv (argv[0] is the program's path) in @p workDir with this
/// process's environment changed by @p env: a value sets the variable, an
/// absent std::string ("\x01unset") removes it. Waits for the end.
ProcessResult runProcess(const std::vector<std::string>& argv,
			 const std::map<std::string, std::string>& env = {},
			 const std::string& workDir = {});

/// The value that removes a variable in runProcess's environment changes.
inline const std::string unsetVariable = "\x01unset";

/// Lines of @p text, split at line feeds; a last line without one counts.
std::vector<std::string> splitLines(const std::string& text);

/// A fresh private directory that is removed with its content on destruction.
class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;

	const std::string& path() const { return path_; }
	std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

/// Runs a shell-free command line given as arguments; true on exit status 0.
bool runQuietly(const std::vector<std::string>& argv);

} // namespace ocrtool_test
