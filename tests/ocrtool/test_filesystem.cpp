// FileSystem over a small real directory tree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "SharedTools/AbbyyException.h"
#include "SharedTools/FileSystem.h"

using ocrtool_test::TempDir;

namespace {

void touch(const std::string& path)
{
	std::ofstream(path) << "x";
}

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
	const mode_t previousMask = umask(022);
	EXPECT_TRUE(FileSystem::CreateDirectory(path("new")));
	umask(previousMask);

	struct stat status;
	ASSERT_EQ(stat((dir / "new").c_str(), &status), 0);
	EXPECT_TRUE(S_ISDIR(status.st_mode));
	EXPECT_EQ(status.st_mode & 0777, 0755u);

	const char* refused[] = { "new", "folder", "file.txt", "missing/parent", "dangling" };
	for (const char* name : refused) {
		SCOPED_TRACE(name);
		EXPECT_FALSE(FileSystem::CreateDirectory(path(name)));
	}
}

TEST_F(FileSystemTest, PathsWithoutNarrowFormThrowBeforeTouchingTheDisk)
{
	const char* previous = std::setlocale(LC_ALL, nullptr);
	const std::string saved = previous ? previous : "C";
	std::setlocale(LC_ALL, "C");
	const CBstr wide = CBstr(CBstr((dir.path()).c_str()) + CBstr(L"/caf\u00e9"));
	auto description = [](auto action) -> std::wstring {
		try {
			action();
		} catch (CAbbyyException& e) {
			return e.Description();
		}
		return L"<nothing thrown>";
	};
	const std::wstring expected = L"Invalid wide char to char conversion.";
	EXPECT_EQ(description([&] { FileSystem::CheckIfDirExists(wide); }), expected);
	EXPECT_EQ(description([&] { FileSystem::CreateDirectory(wide); }), expected);
	EXPECT_EQ(description([&] { FileSystem::GetFileNames(wide, nullptr); }), expected);
	std::setlocale(LC_ALL, saved.c_str());
	EXPECT_EQ(access((dir / "caf\xc3\xa9").c_str(), F_OK), -1);
}

} // namespace
