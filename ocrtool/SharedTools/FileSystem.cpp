// FileSystem: directory status, creation and listing.

#include "FileSystem.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace FileSystem {

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
	void operator()(DIR* dir) const { closedir(dir); }
};

using DirHandle = std::unique_ptr<DIR, DirCloser>;

} // namespace

bool CheckIfDirExists(const CBstr& path)
{
	struct stat status;
	if (stat(path.ConvertToString(), &status) != 0)
		return false;
	return S_ISDIR(status.st_mode);
}

bool CreateDirectory(const CBstr& path)
{
	// A path that already exists also gives false.
	return mkdir(path.ConvertToString(), 0777) == 0;
}

void GetFileNames(CBstr directoryPath, IStringsCollection* strings)
{
	DirHandle dir(opendir(directoryPath.ConvertToString()));
	if (!dir)
		return;
	while (const dirent* entry = readdir(dir.get())) {
		CBstr name(entry->d_name);
		// Drops "." and "..", and with them short names such as "abc"; "a.md" has four characters
		// and is added.
		if (name.Length() > 3)
			strings->Add(name);
	}
}

} // namespace FileSystem
