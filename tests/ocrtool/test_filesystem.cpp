// FileSystem over a small real directory tree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SharedTools/AbbyyException.h"
#include "SharedTools/FileSystem.h"
#include "UnitHelpers.h"

using ocrtool_test::LocaleScope;
using ocrtool_test::TempDir;
using ocrtool_test::thrownDescription;

namespace {

void touch(const std::string& path)
{
	std::ofstream(path) << "x";
}

// Each test gets a fresh tree with a folder, a file, a link to each, and a link whose target
// "gone" is never created.
class FileSystemTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
		touch(dir / "file.txt");
		ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "link-to-folder").c_str()), 0);
		ASSERT_EQ(symlink((dir / "file.txt").c_str(), (dir / "link-to-file").c_str()), 0);
		ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
	}

	CBstr path(const std::string& name) const { return CBstr((dir / name).c_str()); }

	TempDir dir;
};

TEST_F(FileSystemTest, CheckIfDirExistsFollowsLinksAndAnswersOnlyForDirectories)
{
	// "absent" lacks the last component, whereas "file.txt/below" fails earlier because a file
	// stands where a directory is needed.
	const std::pair<std::string, bool> cases[] = {
		{ "folder", true },
		{ "link-to-folder", true },
		{ "file.txt", false },
		{ "link-to-file", false },
		{ "dangling", false },
		{ "absent", false },
		{ "file.txt/below", false },
	};
	for (const auto& [name, expected] : cases) {
		SCOPED_TRACE(name);
		EXPECT_EQ(FileSystem::CheckIfDirExists(path(name)), expected);
	}
	EXPECT_FALSE(FileSystem::CheckIfDirExists(CBstr(L"")));
}

TEST_F(FileSystemTest, CreateDirectoryMakesOneLevelWithTheMaskApplied)
{
	// The mask belongs to the whole process, so it is fixed for this one call and then restored.
	// Under 022 a requested mode of 0777 becomes 0777 & ~022 = 0755, the value checked below.
	const mode_t previousMask = umask(022);
	EXPECT_TRUE(FileSystem::CreateDirectory(path("new")));
	umask(previousMask);

	struct stat status;
	ASSERT_EQ(stat((dir / "new").c_str(), &status), 0);
	EXPECT_TRUE(S_ISDIR(status.st_mode));
	EXPECT_EQ(status.st_mode & 0777, 0755u);

	// The names are refused for different reasons: three are taken by a directory or file,
	// "missing/parent" has no parent directory, and "dangling" is taken by the link itself, since
	// mkdir does not follow it.
	const char* refused[] = { "new", "folder", "file.txt", "missing/parent", "dangling" };
	for (const char* name : refused) {
		SCOPED_TRACE(name);
		EXPECT_FALSE(FileSystem::CreateDirectory(path(name)));
	}
}

TEST_F(FileSystemTest, PathsWithoutNarrowFormThrowBeforeTouchingTheDisk)
{
	{
		// The "C" locale has no narrow form for the accented letter. The scope ends with this
		// block, before the disk is checked.
		LocaleScope locale("C");
		const CBstr wide = CBstr(dir.path().c_str()) + CBstr(L"/caf\u00e9");
		const std::wstring expected = L"Invalid wide char to char conversion.";
		EXPECT_EQ(thrownDescription([&] { FileSystem::CheckIfDirExists(wide); }), expected);
		EXPECT_EQ(thrownDescription([&] { FileSystem::CreateDirectory(wide); }), expected);
		// The null collection shows that the conversion has to throw before any name is delivered.
		EXPECT_EQ(thrownDescription([&] { FileSystem::GetFileNames(wide, nullptr); }), expected);
	}
	// This is the UTF-8 spelling of the name CreateDirectory was given; it must not exist.
	EXPECT_EQ(access((dir / "caf\xc3\xa9").c_str(), F_OK), -1);
}

} // namespace

namespace {

/// A strings collection that keeps what it is given, as the engine's does.
class Collected : public IStringsCollection {
public:
	HRESULT QueryInterface(const IID&, void** object) override
	{
		*object = nullptr;
		return E_NOINTERFACE;
	}
	// The object lives on the test's stack, so the counts are constants and Release frees nothing.
	ULONG AddRef() override { return 1; }
	ULONG Release() override { return 1; }
// Supplies one stub per reserved position; the interface's list macro expands it for each of them.
#define OCRTOOL_TEST_RESERVED(n) \
	HRESULT Reserved##n() override { return E_NOTIMPL; }
	FRENGINE_ISTRINGSCOLLECTION_RESERVED(OCRTOOL_TEST_RESERVED)
#undef OCRTOOL_TEST_RESERVED
	HRESULT Add(BSTR value) override
	{
		names.emplace_back(value);
		return S_OK;
	}

	std::vector<std::wstring> names;
};

// The iterator's own descriptor is counted too, equally in every call, so only differences between
// two counts mean something.
int openDescriptors()
{
	int count = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
		++count;
	return count;
}

TEST_F(FileSystemTest, GetFileNamesListsNamesLongerThanThreeCharacters)
{
	// Names are converted by the current locale, so the multibyte ones below need a UTF-8 locale.
	LocaleScope locale("C.UTF-8");

	TempDir listed;
	// The first non-ASCII name has three characters in nine bytes and the second four in twelve,
	// so a limit applied to bytes would wrongly let the first through.
	for (const char* name : { "abcde", "abcd", "abc", "ab", "\xe9\xa1\xb5\xe4\xb8\x80\xe4\xba\x8c",
				  "\xe9\xa1\xb5\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89" })
		touch(listed / name);
	ASSERT_EQ(mkdir((listed / "subdir").c_str(), 0755), 0);

	Collected collected;
	FileSystem::GetFileNames(CBstr(listed.path().c_str()), &collected);
	// Directory order is unspecified, so the names are sorted before the comparison.
	std::sort(collected.names.begin(), collected.names.end());
	// Three wide characters are too short however many bytes they take; a
	// directory counts like a file.
	const std::vector<std::wstring> expected = { L"abcd", L"abcde", L"subdir", L"\u9875\u4e00\u4e8c\u4e09" };
	EXPECT_EQ(collected.names, expected);
}

TEST_F(FileSystemTest, GetFileNamesClosesTheDirectoryOnEveryWayOut)
{
	LocaleScope locale("C.UTF-8");

	TempDir listed;
	touch(listed / "good-name");
	// The byte 0xff never occurs in valid UTF-8, so this name fails to convert while the directory
	// is open. Whether "good-name" is delivered first depends on directory order, so the collected
	// names are not checked.
	touch(listed / "bad-\xff-name");
	const int before = openDescriptors();

	Collected collected;
	EXPECT_EQ(thrownDescription([&] { FileSystem::GetFileNames(CBstr(listed.path().c_str()), &collected); }),
		  L"Invalid char to wide char conversion.");
	EXPECT_EQ(openDescriptors(), before);

	Collected none;
	// Neither path can be opened as a directory; both calls must return quietly with nothing
	// added.
	FileSystem::GetFileNames(path("absent"), &none);
	FileSystem::GetFileNames(path("file.txt"), &none);
	EXPECT_TRUE(none.names.empty());
	EXPECT_EQ(openDescriptors(), before);
}

} // namespace
